#pragma once
// Calendar synchronisation: the planner (one job per account and trigger) and the object the
// application drives with JSON, which syncs one account's calendars into the store and into
// the application's working copy of its events.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tovrin_domain/calendar.hpp"
#include "tovrin_domain/provider_results.hpp"
#include "tovrin_sync/calendar_sync.hpp"
#include "tovrin_sync/domain.hpp"
#include "tovrin_sync/sync_bridge_error.hpp"

namespace tovrin_providers_common {
class CalendarProvider;
}
namespace tovrin_store {
class MailStore;
}

namespace tovrin_sync {

enum class CalendarSyncTrigger { userRefresh, launch, accountSync };

struct CalendarSyncWorkItem {
  AccountId account_id;
  CalendarSyncTrigger trigger = CalendarSyncTrigger::accountSync;
  friend bool operator==(const CalendarSyncWorkItem&, const CalendarSyncWorkItem&) = default;
};

struct CalendarSyncTickResult {
  std::vector<CalendarSyncWorkItem> work;
  std::uint64_t next_interval_secs = 300;
};

struct CalendarAccountSnapshot {
  AccountId account_id;
  std::string account_email;
  ProviderType provider_type = ProviderType::microsoftGraph;
  std::vector<std::string> visible_calendar_ids;
  std::vector<std::string> hidden_calendar_ids;
};

struct CalendarOrchestratorConfigureSnapshot {
  std::vector<CalendarAccountSnapshot> accounts;
};

struct ExecuteCalendarAccountRequest {
  CalendarSyncWorkItem item;
  calendar_sync::RecentMutations recent_mutations;
  std::vector<tovrin_domain::CalendarEvent> working_baseline;
};

struct ExecuteCalendarAccountResult {
  std::vector<tovrin_domain::CalendarEvent> events;
  calendar_sync::RecentMutations recent_mutations;
  std::vector<tovrin_domain::CalendarListEntry> calendar_lists;
};

class CalendarSyncOrchestrator {
 public:
  static constexpr std::uint64_t kNextIntervalSecs = 300;

  void configure(CalendarOrchestratorConfigureSnapshot snapshot) { accounts_ = std::move(snapshot.accounts); }
  CalendarSyncTickResult plan_launch() const { return plan(CalendarSyncTrigger::launch); }
  CalendarSyncTickResult plan_sync_all() const { return plan(CalendarSyncTrigger::accountSync); }
  CalendarSyncTickResult plan_user_refresh() const { return plan(CalendarSyncTrigger::userRefresh); }
  std::optional<CalendarAccountSnapshot> account_snapshot(const AccountId& account) const;

 private:
  CalendarSyncTickResult plan(CalendarSyncTrigger trigger) const;
  std::optional<std::vector<CalendarAccountSnapshot>> accounts_;
};

// The seam to the interface layer's calendar provider builder; tests plug fakes in.
class CalendarProviderFactory {
 public:
  virtual ~CalendarProviderFactory() = default;
  // Throws ProviderError when the account's provider cannot be built.
  virtual std::shared_ptr<const tovrin_providers_common::CalendarProvider> build_calendar_provider(
      const AccountId& account, ProviderType type) = 0;
};

namespace calendar_sync_pipeline {

struct CalendarSyncAccountRequest {
  AccountId account_id;
  std::string account_email;
  std::vector<std::string> visible_calendar_ids;
  std::vector<std::string> hidden_calendar_ids;
  std::vector<tovrin_domain::CalendarEvent> working_baseline;
  calendar_sync::RecentMutations recent_mutations;
  std::string store_path;
  ProviderType provider_type = ProviderType::microsoftGraph;
};

// Syncs the account's selected calendars one after another. Throws SyncBridgeError.
ExecuteCalendarAccountResult sync_calendar_account(CalendarSyncAccountRequest request,
                                                   CalendarProviderFactory& providers, const Clock& clock);

}  // namespace calendar_sync_pipeline

class CoreCalendarSyncOrchestrator {
 public:
  // Keeps the path; the store is first opened by an execute.
  CoreCalendarSyncOrchestrator(std::string store_path, std::shared_ptr<CalendarProviderFactory> providers,
                               Clock clock = system_clock());
  ~CoreCalendarSyncOrchestrator();
  CoreCalendarSyncOrchestrator(const CoreCalendarSyncOrchestrator&) = delete;
  CoreCalendarSyncOrchestrator& operator=(const CoreCalendarSyncOrchestrator&) = delete;

  void configure_json(std::string_view snapshot_json);
  std::string plan_sync_all_json();
  std::string plan_user_refresh_json();
  std::string execute_account_sync_json(std::string_view request_json);

  // For tests of the poisoned state: marks the lock as left by a failed holder.
  void poison_for_test();

 private:
  struct Inner;
  std::string store_path_;
  std::shared_ptr<CalendarProviderFactory> providers_;
  Clock clock_;
  std::unique_ptr<Inner> inner_;
};

}  // namespace tovrin_sync
