/*
 * Exposes the mail orchestrator through text: JSON and id strings come in, plans go out as JSON,
 * and parse or open failures leave as SyncBridgeError. configure_json has to run first, since
 * executing an item looks up its account's provider type there. Orchestrator state is reached
 * through with_inner, while store connections sit in a pool with a mutex of its own, so borrowing
 * one does not involve that state.
 */
#include "tovrin_sync/sync_orchestrator_bridge.hpp"

#include <algorithm>
#include <iterator>
#include <utility>

#include "tovrin_store/store.hpp"
#include "tovrin_sync/orchestrator_json.hpp"
#include "tovrin_wire/reader.hpp"

namespace tovrin_sync {

// Callers parse ids before touching orchestrator state or a store, so a bad id changes nothing.
AccountId parse_account_id(std::string_view text) {
  try {
    return AccountId::parse(text);
  } catch (const tovrin_domain::UuidError& e) {
    throw SyncBridgeError::parse_failed(e.what());
  }
}

// inner_ is built from clock_, and members are initialised in declaration order, so clock_ must
// stay declared before inner_. Construction fails with open_failed if the store cannot be opened.
CoreMailSyncOrchestrator::CoreMailSyncOrchestrator(std::string store_path, std::shared_ptr<MailProviderFactory> providers,
                                                   Clock clock)
    : store_path_(std::move(store_path)),
      providers_(std::move(providers)),
      clock_(std::move(clock)),
      inner_{MailSyncOrchestrator(clock_), {}} {
  // Creates and migrates the database now, so later calls find it ready.
  give_back_store(borrow_store());
}

// The caller owns the result and either gives it back or lets it close. The connection returned
// last goes out first, along with any checkpoints and carried bodies it holds.
CoreMailSyncOrchestrator::PooledStore CoreMailSyncOrchestrator::borrow_store() {
  {
    std::lock_guard lock(stores_mutex_);
    if (!idle_stores_.empty()) {
      auto store = std::move(idle_stores_.back());
      idle_stores_.pop_back();
      return store;
    }
  }
  // Opened after the lock is released, so a slow open does not hold up other calls.
  PooledStore pooled;
  try {
    pooled.store = std::make_unique<tovrin_store::MailStore>(tovrin_store::MailStore::open(store_path_));
  } catch (const tovrin_store::StoreError& e) {
    throw SyncBridgeError::open_failed(e.what());
  }
  return pooled;
}

// `store` must hold an open connection, as it is dereferenced at once.
void CoreMailSyncOrchestrator::give_back_store(PooledStore store) {
  // As many as calls ran at once; a few are plenty.
  constexpr std::size_t kMaxIdle = 4;
  // An idle connection keeps its prepared statements, not its page cache (up to 16 MB each).
  store.store->release_page_cache();
  std::lock_guard lock(stores_mutex_);
  // With four idle already, a fifth is not kept: it closes when the parameter is destroyed, after
  // the lock is released.
  if (idle_stores_.size() < kMaxIdle) idle_stores_.push_back(std::move(store));
}

void CoreMailSyncOrchestrator::close_idle_stores() {
  std::vector<PooledStore> closing;
  {
    std::lock_guard lock(stores_mutex_);
    // Connections still holding checkpoints or carried bodies move to the front and stay, as a
    // later run continues with them. Of three idle ones with one such, two close. Borrowed
    // connections are not in the list and are unaffected.
    auto kept = std::partition(idle_stores_.begin(), idle_stores_.end(),
                               [](const PooledStore& s) { return s.checkpoints || s.carried; });
    std::move(kept, idle_stores_.end(), std::back_inserter(closing));
    idle_stores_.erase(kept, idle_stores_.end());
  }
  // Closed here, outside the lock: a call starting meanwhile opens its own.
}

// The text is parsed before with_inner is entered, so malformed JSON leaves the former
// configuration in force.
void CoreMailSyncOrchestrator::configure_json(std::string_view snapshot_json) {
  OrchestratorConfigureSnapshot snapshot;
  try {
    snapshot = read_configure_snapshot(snapshot_json);
  } catch (const tovrin_wire::JsonError& e) {
    throw SyncBridgeError::parse_failed(e.what());
  }
  with_inner([&](OrchestratorInner& inner) {
    std::map<std::string, ProviderType> types;
    // Must come before the snapshot is moved below. An account listed twice keeps its last type,
    // and one missing from the new snapshot is unknown to execution from then on.
    for (const auto& account : snapshot.accounts) types.insert_or_assign(account_key(account.account_id), account.provider_type);
    inner.account_provider_types = std::move(types);
    inner.orchestrator.configure(std::move(snapshot));
  });
}

void CoreMailSyncOrchestrator::record_user_activity() {
  with_inner([](OrchestratorInner& inner) { inner.orchestrator.record_user_activity(); });
}

// Shared by the planning methods: `call` sees a const orchestrator, and its result is turned into
// text inside with_inner, so only a finished string gets out.
std::string CoreMailSyncOrchestrator::plan(const std::function<SyncTickResult(const MailSyncOrchestrator&)>& call) {
  return with_inner([&](OrchestratorInner& inner) { return write_sync_tick_result(call(inner.orchestrator)); });
}

std::string CoreMailSyncOrchestrator::plan_launch_sync_json(bool defer_non_inbox) {
  return plan([&](const MailSyncOrchestrator& o) { return o.plan_launch_sync(defer_non_inbox); });
}

std::string CoreMailSyncOrchestrator::plan_launch_message_sync_json(bool defer_non_inbox) {
  return plan([&](const MailSyncOrchestrator& o) { return o.plan_launch_message_sync(defer_non_inbox); });
}

std::string CoreMailSyncOrchestrator::plan_user_refresh_json() {
  return plan([](const MailSyncOrchestrator& o) { return o.plan_user_refresh(); });
}

std::string CoreMailSyncOrchestrator::plan_user_refresh_message_sync_json() {
  return plan([](const MailSyncOrchestrator& o) { return o.plan_user_refresh_message_sync(); });
}

std::string CoreMailSyncOrchestrator::plan_background_tick_json() {
  return plan([](const MailSyncOrchestrator& o) { return o.plan_background_tick(); });
}

std::string CoreMailSyncOrchestrator::plan_push_notification_json(std::string_view account_id,
                                                                  std::string_view mailbox_id_json) {
  const AccountId account = parse_account_id(account_id);
  MailboxId mailbox;
  try {
    mailbox = read_mailbox_id(mailbox_id_json);
  } catch (const tovrin_wire::JsonError& e) {
    throw SyncBridgeError::parse_failed(e.what());
  }
  return plan([&](const MailSyncOrchestrator& o) { return o.plan_push_notification(account, mailbox); });
}

// The lambda borrows `roles`, which is fine because plan runs it before returning.
std::string CoreMailSyncOrchestrator::plan_deferred_roles_sync_json(std::string_view roles_json) {
  std::vector<MailboxRole> roles;
  try {
    roles = read_mailbox_roles(roles_json);
  } catch (const tovrin_wire::JsonError& e) {
    throw SyncBridgeError::parse_failed(e.what());
  }
  return plan([&](const MailSyncOrchestrator& o) { return o.plan_deferred_roles_sync(roles); });
}

// Needs no orchestrator state. The match is exact, so "PluggedIn" throws; on battery the delay is
// three times as long, 45 seconds against 15.
std::uint64_t CoreMailSyncOrchestrator::deferred_roles_delay_secs(std::string_view power_profile) {
  if (power_profile == "pluggedIn") return 15;
  if (power_profile == "onBattery") return 45;
  throw SyncBridgeError::parse_failed("unknown power profile: " + std::string(power_profile));
}

std::uint64_t CoreMailSyncOrchestrator::foreground_refresh_minimum_secs(std::string_view power_profile) {
  if (power_profile == "pluggedIn") return 90;
  if (power_profile == "onBattery") return 180;
  throw SyncBridgeError::parse_failed("unknown power profile: " + std::string(power_profile));
}

}  // namespace tovrin_sync
