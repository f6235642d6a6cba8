#include "tovrin_sync/calendar_sync_orchestrator.hpp"

#include <algorithm>
#include <utility>

#include "poisoned_lock.hpp"
#include "tovrin_domain/provider_error.hpp"
#include "tovrin_providers_common/traits.hpp"
#include "tovrin_store/store.hpp"
#include "tovrin_sync/calendar_contact_json.hpp"
#include "tovrin_wire/reader.hpp"

namespace tovrin_sync {

using tovrin_domain::ProviderError;
using tovrin_store::MailStore;
using tovrin_store::StoreError;

std::optional<CalendarAccountSnapshot> CalendarSyncOrchestrator::account_snapshot(const AccountId& account) const {
  if (!accounts_) return std::nullopt;
  for (const auto& a : *accounts_)
    if (a.account_id == account) return a;
  return std::nullopt;
}

CalendarSyncTickResult CalendarSyncOrchestrator::plan(CalendarSyncTrigger trigger) const {
  CalendarSyncTickResult result;
  result.next_interval_secs = kNextIntervalSecs;
  if (!accounts_) return result;
  for (const auto& a : *accounts_)
    if (a.provider_type != ProviderType::imapSmtp) result.work.push_back({a.account_id, trigger});
  return result;
}

namespace calendar_sync_pipeline {

namespace {

template <class F>
auto store_step(F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const StoreError& e) {
    throw SyncBridgeError::sync_failed(e.what());
  }
}

template <class F>
auto provider_step(F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const ProviderError& e) {
    throw SyncBridgeError::sync_failed(e.user_facing_description());
  }
}

}  // namespace

ExecuteCalendarAccountResult sync_calendar_account(CalendarSyncAccountRequest request,
                                                   CalendarProviderFactory& providers, const Clock& clock) {
  std::optional<MailStore> store;
  // An empty name would open a private temporary database whose writes vanish.
  if (request.store_path.empty()) throw SyncBridgeError::parse_failed("store path is empty");
  try {
    store.emplace(MailStore::open(request.store_path));
  } catch (const StoreError& e) {
    throw SyncBridgeError::parse_failed(e.what());
  }
  auto provider =
      provider_step([&] { return providers.build_calendar_provider(request.account_id, request.provider_type); });
  if (!provider) throw SyncBridgeError::sync_failed("no calendar provider for account");

  ExecuteCalendarAccountResult out;
  out.calendar_lists =
      provider_step([&] { return provider->list_calendars(request.account_id, request.account_email); });
  const auto stored = store_step([&] { return store->list_calendar_events(request.account_id); });
  const bool no_stored_events = stored.empty();

  std::vector<std::string> selected;
  for (const auto& c : out.calendar_lists) {
    const auto& visible = request.visible_calendar_ids;
    if (visible.empty() || std::find(visible.begin(), visible.end(), c.id) != visible.end()) selected.push_back(c.id);
  }

  auto working = std::move(request.working_baseline);
  auto marks = std::move(request.recent_mutations);
  for (const auto& calendar_id : selected) {
    auto stored_token = store_step([&] { return store->load_calendar_sync_token(request.account_id, calendar_id); });
    std::optional<tovrin_domain::SyncToken> token;
    if (no_stored_events) {
      token = tovrin_domain::SyncToken{"0"};  // a full listing
    } else if (stored_token && !stored_token->empty()) {
      token = tovrin_domain::SyncToken{*stored_token};
    }
    auto result = provider_step([&] { return provider->sync_calendar(request.account_id, calendar_id, token); });
    provider_step([&] {
      calendar_sync::apply_calendar_sync_result(*store, request.account_id, calendar_id, stored, working, marks, result,
                                                clock);
    });
  }

  std::stable_sort(working.begin(), working.end(),
                   [](const auto& a, const auto& b) { return a.start < b.start; });
  out.events = std::move(working);
  out.recent_mutations = std::move(marks);
  return out;
}

}  // namespace calendar_sync_pipeline

struct CoreCalendarSyncOrchestrator::Inner {
  struct State {
    CalendarSyncOrchestrator planner;
    std::map<std::string, ProviderType> provider_types;
  };
  detail::PoisonedLock<State> lock;
};

CoreCalendarSyncOrchestrator::CoreCalendarSyncOrchestrator(std::string store_path,
                                                           std::shared_ptr<CalendarProviderFactory> providers,
                                                           Clock clock)
    : store_path_(std::move(store_path)),
      providers_(std::move(providers)),
      clock_(std::move(clock)),
      inner_(std::make_unique<Inner>()) {}

CoreCalendarSyncOrchestrator::~CoreCalendarSyncOrchestrator() = default;

void CoreCalendarSyncOrchestrator::poison_for_test() { inner_->lock.poison(); }

void CoreCalendarSyncOrchestrator::configure_json(std::string_view snapshot_json) {
  CalendarOrchestratorConfigureSnapshot snapshot;
  try {
    snapshot = read_calendar_configure_snapshot(snapshot_json);
  } catch (const tovrin_wire::JsonError& e) {
    throw SyncBridgeError::parse_failed(e.what());
  }
  std::map<std::string, ProviderType> types;
  for (const auto& a : snapshot.accounts) types.insert_or_assign(account_key(a.account_id), a.provider_type);
  inner_->lock.with([&](Inner::State& state) {
    state.provider_types = std::move(types);
    state.planner.configure(std::move(snapshot));
  });
}

std::string CoreCalendarSyncOrchestrator::plan_sync_all_json() {
  return inner_->lock.with(
      [](Inner::State& state) { return write_calendar_sync_tick_result(state.planner.plan_sync_all()); });
}

std::string CoreCalendarSyncOrchestrator::plan_user_refresh_json() {
  return inner_->lock.with(
      [](Inner::State& state) { return write_calendar_sync_tick_result(state.planner.plan_user_refresh()); });
}

std::string CoreCalendarSyncOrchestrator::execute_account_sync_json(std::string_view request_json) {
  ExecuteCalendarAccountRequest request;
  try {
    request = read_execute_calendar_account_request(request_json);
  } catch (const tovrin_wire::JsonError& e) {
    throw SyncBridgeError::parse_failed(e.what());
  }
  const std::string store_path = store_path_;
  auto providers = providers_;

  calendar_sync_pipeline::CalendarSyncAccountRequest sync;
  inner_->lock.with([&](Inner::State& state) {
    auto snapshot = state.planner.account_snapshot(request.item.account_id);
    if (!snapshot) throw SyncBridgeError::parse_failed("account not in calendar orchestrator configure snapshot");
    auto it = state.provider_types.find(account_key(request.item.account_id));
    if (it == state.provider_types.end()) throw SyncBridgeError::parse_failed("missing provider type for account");
    sync.account_id = snapshot->account_id;
    sync.account_email = std::move(snapshot->account_email);
    sync.visible_calendar_ids = std::move(snapshot->visible_calendar_ids);
    sync.hidden_calendar_ids = std::move(snapshot->hidden_calendar_ids);
    sync.provider_type = it->second;
  });
  sync.working_baseline = std::move(request.working_baseline);
  sync.recent_mutations = std::move(request.recent_mutations);
  sync.store_path = store_path;

  auto result = calendar_sync_pipeline::sync_calendar_account(std::move(sync), *providers, clock_);
  return write_execute_calendar_account_result(result);
}

}  // namespace tovrin_sync
