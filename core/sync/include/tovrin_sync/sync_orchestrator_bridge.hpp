#pragma once
// The object through which the application drives mail synchronisation: JSON in, JSON out.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tovrin_store/checkpoints.hpp"
#include "tovrin_store/store.hpp"
#include "tovrin_sync/mail_fetch_pipeline.hpp"
#include "tovrin_sync/mail_provider_factory.hpp"
#include "tovrin_sync/mail_sync_orchestrator.hpp"
#include "tovrin_sync/sync_bridge_error.hpp"

namespace tovrin_sync {

struct OrchestratorInner {
  MailSyncOrchestrator orchestrator;
  std::map<std::string, ProviderType> account_provider_types;
};

class CoreMailSyncOrchestrator {
 public:
  // Opens (creating and migrating) the store once to check it; throws SyncBridgeError OpenFailed.
  CoreMailSyncOrchestrator(std::string store_path, std::shared_ptr<MailProviderFactory> providers,
                           Clock clock = system_clock());

  void configure_json(std::string_view snapshot_json);
  void record_user_activity();
  std::string plan_launch_sync_json(bool defer_non_inbox);
  std::string plan_launch_message_sync_json(bool defer_non_inbox);
  std::string plan_user_refresh_json();
  std::string plan_user_refresh_message_sync_json();
  std::string plan_background_tick_json();
  std::string plan_push_notification_json(std::string_view account_id, std::string_view mailbox_id_json);
  std::string plan_deferred_roles_sync_json(std::string_view roles_json);

  std::string execute_work_item_json(std::string_view item_json);
  void prune_mail_sync_window_json(std::string_view account_id);
  // Closes the connections kept for the next call, but those a folder's next run needs (its
  // bodies carried, its checkpoints made beside it): once mail work has settled, what they hold
  // (the parsed schema, the prepared statements, the log's buffers) goes back; the next call
  // opens one again.
  void close_idle_stores();

  static std::uint64_t deferred_roles_delay_secs(std::string_view power_profile);
  static std::uint64_t foreground_refresh_minimum_secs(std::string_view power_profile);
  static std::uint64_t mail_op_queue_poll_interval_secs() { return 5; }

  // Runs `body` on the planner under the lock. A failure other than SyncBridgeError escaping
  // the body poisons the lock for the life of the object.
  template <class F>
  auto with_inner(F&& body) {
    std::lock_guard lock(mutex_);
    if (poisoned_) throw SyncBridgeError::sync_failed("orchestrator lock poisoned");
    struct Poison {
      bool& flag;
      bool done = false;
      ~Poison() {
        if (!done) flag = true;
      }
    } guard{poisoned_};
    try {
      if constexpr (std::is_void_v<decltype(body(inner_))>) {
        body(inner_);
        guard.done = true;
      } else {
        auto result = body(inner_);
        guard.done = true;
        return result;
      }
    } catch (const SyncBridgeError&) {
      guard.done = true;
      throw;
    }
  }

  const std::string& store_path() const { return store_path_; }

 private:
  // A connection to the store, and while a folder's bodies are still coming in (run after run)
  // the thread that makes its commits' checkpoints beside it (ended before the connection) and
  // the bodies the last run fetched for the next.
  struct PooledStore {
    std::unique_ptr<tovrin_store::MailStore> store;
    std::unique_ptr<tovrin_store::BackgroundCheckpoints> checkpoints;
    std::optional<CarriedBodies> carried;
  };
  std::string plan(const std::function<SyncTickResult(const MailSyncOrchestrator&)>& call);
  // A connection to the store for one call: an idle one kept from an earlier call, else a new one.
  PooledStore borrow_store();
  // Kept for the next call (opening, migration checks and statement preparation are paid once).
  void give_back_store(PooledStore store);
  template <class F>
  auto with_store(F&& body);

  std::string store_path_;
  std::shared_ptr<MailProviderFactory> providers_;
  Clock clock_;
  std::mutex mutex_;
  bool poisoned_ = false;
  OrchestratorInner inner_;
  std::mutex stores_mutex_;
  std::vector<PooledStore> idle_stores_;
  std::map<std::string, std::size_t> answer_sizes_;  // by folder: the last answer's length
};

// Any UUID text; ParseFailed with the UUID reader's text otherwise.
AccountId parse_account_id(std::string_view text);

}  // namespace tovrin_sync
