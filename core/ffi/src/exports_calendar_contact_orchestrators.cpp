// C exports of CoreCalendarSyncOrchestrator and CoreContactSyncOrchestrator, and of the two
// calendar merge rules offered to the application as free functions.
#include "orchestrator_exports.hpp"
#include "tovrin_core.h"
#include "tovrin_domain/provider_error.hpp"
#include "tovrin_ffi/buffer.hpp"
#include "tovrin_ffi/call.hpp"
#include "tovrin_ffi/callback.hpp"
#include "tovrin_ffi/handle.hpp"
#include "tovrin_ffi/provider_builders.hpp"
#include "tovrin_ffi/runtime.hpp"
#include "tovrin_sync/calendar_contact_json.hpp"
#include "tovrin_sync/calendar_sync_orchestrator.hpp"
#include "tovrin_sync/contact_sync.hpp"

using namespace tovrin_ffi;
using tovrin_ffi::orchestrator_exports::Self;
using tovrin_ffi::orchestrator_exports::sync_errors;

namespace {

using tovrin_sync::ProviderType;

// The orchestrators build their providers where the sessions build theirs.
class CallbackCalendarProviderFactory final : public tovrin_sync::CalendarProviderFactory {
 public:
  explicit CallbackCalendarProviderFactory(std::shared_ptr<AccountSecretsCallback> secrets)
      : secrets_(std::move(secrets)) {}
  std::shared_ptr<const tovrin_providers_common::CalendarProvider> build_calendar_provider(
      const tovrin_sync::AccountId& account, ProviderType type) override {
    return provider_builders::build_calendar_provider(account, type, secrets_);
  }

 private:
  std::shared_ptr<AccountSecretsCallback> secrets_;
};

class CallbackContactProviderFactory final : public tovrin_sync::ContactProviderFactory {
 public:
  explicit CallbackContactProviderFactory(std::shared_ptr<AccountSecretsCallback> secrets)
      : secrets_(std::move(secrets)) {}
  std::shared_ptr<const tovrin_providers_common::ContactProvider> build_contact_provider(
      const tovrin_sync::AccountId& account, ProviderType type) override {
    return provider_builders::build_contact_provider(account, type, secrets_);
  }

 private:
  std::shared_ptr<AccountSecretsCallback> secrets_;
};

using Calendar = tovrin_sync::CoreCalendarSyncOrchestrator;
using Contacts = tovrin_sync::CoreContactSyncOrchestrator;
using CalendarObj = Counted<std::unique_ptr<Calendar>>;
using ContactsObj = Counted<std::unique_ptr<Contacts>>;

}  // namespace

// ---- free functions

TovrinString tovrin_core_fn_func_merge_calendar_collection_sync_json(TovrinString input_json,
                                                                    TovrinCoreCallStatus* status) {
  ArgBuffer a0(input_json);
  return guarded_call<SyncBridgeError>(status, [&] {
    auto text = a0.text("input_json");
    return make_buffer(sync_errors([&] { return tovrin_sync::merge_calendar_collection_sync_json(text); }));
  });
}

TovrinString tovrin_core_fn_func_protected_calendar_events_for_full_replace_json(TovrinString input_json,
                                                                                TovrinCoreCallStatus* status) {
  ArgBuffer a0(input_json);
  return guarded_call<SyncBridgeError>(status, [&] {
    auto text = a0.text("input_json");
    return make_buffer(
        sync_errors([&] { return tovrin_sync::protected_calendar_events_for_full_replace_json(text); }));
  });
}

// ---- CoreCalendarSyncOrchestrator

TovrinHandle tovrin_core_fn_clone_core_calendar_sync_orchestrator(TovrinHandle handle, TovrinCoreCallStatus* status) {
  return guarded_call<NoDeclaredError>(status, [&] { return CalendarObj::clone(handle); });
}

void tovrin_core_fn_free_core_calendar_sync_orchestrator(TovrinHandle handle, TovrinCoreCallStatus* status) {
  guarded_call<NoDeclaredError>(status, [&] { CalendarObj::release(handle); });
}

TovrinHandle tovrin_core_fn_constructor_core_calendar_sync_orchestrator_new(TovrinString store_path,
                                                                           TovrinCallbackHandle secrets,
                                                                           TovrinCoreCallStatus* status) {
  ArgBuffer a0(store_path);
  return guarded_call<SyncBridgeError>(status, [&] {
    // Wrapped first, so that any failure below releases the application's handle.
    auto callback = wrap_callback_handle(secrets);
    auto path = a0.string("store_path");
    auto factory = std::make_shared<CallbackCalendarProviderFactory>(std::move(callback));
    return CalendarObj::create(std::make_unique<Calendar>(std::move(path), std::move(factory)));
  });
}

void tovrin_core_fn_method_core_calendar_sync_orchestrator_configure_json(TovrinHandle handle,
                                                                         TovrinString snapshot_json,
                                                                         TovrinCoreCallStatus* status) {
  ArgBuffer a0(snapshot_json);
  guarded_call<SyncBridgeError>(status, [&] {
    Self<Calendar> self(handle);
    auto json = a0.text("snapshot_json");
    sync_errors([&] { self->configure_json(json); });
  });
}

TovrinString tovrin_core_fn_method_core_calendar_sync_orchestrator_execute_account_sync_json(
    TovrinHandle handle, TovrinString request_json, TovrinCoreCallStatus* status) {
  ArgBuffer a0(request_json);
  return guarded_call<SyncBridgeError>(status, [&] {
    Self<Calendar> self(handle);
    auto json = a0.text("request_json");
    auto text =
        sync_bridge::run_async([&] { return sync_errors([&] { return self->execute_account_sync_json(json); }); });
    return make_buffer(text);
  });
}

TovrinString tovrin_core_fn_method_core_calendar_sync_orchestrator_plan_sync_all_json(TovrinHandle handle,
                                                                                     TovrinCoreCallStatus* status) {
  return guarded_call<SyncBridgeError>(status, [&] {
    Self<Calendar> self(handle);
    return make_buffer(sync_errors([&] { return self->plan_sync_all_json(); }));
  });
}

TovrinString tovrin_core_fn_method_core_calendar_sync_orchestrator_plan_user_refresh_json(
    TovrinHandle handle, TovrinCoreCallStatus* status) {
  return guarded_call<SyncBridgeError>(status, [&] {
    Self<Calendar> self(handle);
    return make_buffer(sync_errors([&] { return self->plan_user_refresh_json(); }));
  });
}

// ---- CoreContactSyncOrchestrator

TovrinHandle tovrin_core_fn_clone_core_contact_sync_orchestrator(TovrinHandle handle, TovrinCoreCallStatus* status) {
  return guarded_call<NoDeclaredError>(status, [&] { return ContactsObj::clone(handle); });
}

void tovrin_core_fn_free_core_contact_sync_orchestrator(TovrinHandle handle, TovrinCoreCallStatus* status) {
  guarded_call<NoDeclaredError>(status, [&] { ContactsObj::release(handle); });
}

TovrinHandle tovrin_core_fn_constructor_core_contact_sync_orchestrator_new(TovrinString store_path,
                                                                          TovrinCallbackHandle secrets,
                                                                          TovrinCoreCallStatus* status) {
  ArgBuffer a0(store_path);
  return guarded_call<SyncBridgeError>(status, [&] {
    auto callback = wrap_callback_handle(secrets);
    auto path = a0.string("store_path");
    auto factory = std::make_shared<CallbackContactProviderFactory>(std::move(callback));
    return ContactsObj::create(std::make_unique<Contacts>(std::move(path), std::move(factory)));
  });
}

void tovrin_core_fn_method_core_contact_sync_orchestrator_configure_json(TovrinHandle handle,
                                                                        TovrinString accounts_json,
                                                                        TovrinCoreCallStatus* status) {
  ArgBuffer a0(accounts_json);
  guarded_call<SyncBridgeError>(status, [&] {
    Self<Contacts> self(handle);
    auto json = a0.text("accounts_json");
    sync_errors([&] { self->configure_json(json); });
  });
}

TovrinString tovrin_core_fn_method_core_contact_sync_orchestrator_execute_account_sync_json(
    TovrinHandle handle, TovrinString account_id, TovrinCoreCallStatus* status) {
  ArgBuffer a0(account_id);
  return guarded_call<SyncBridgeError>(status, [&] {
    Self<Contacts> self(handle);
    auto id = a0.text("account_id");
    auto text = sync_bridge::run_async([&] { return sync_errors([&] { return self->execute_account_sync_json(id); }); });
    return make_buffer(text);
  });
}

TovrinString tovrin_core_fn_method_core_contact_sync_orchestrator_plan_sync_all_json(TovrinHandle handle,
                                                                                    TovrinCoreCallStatus* status) {
  return guarded_call<SyncBridgeError>(status, [&] {
    Self<Contacts> self(handle);
    return make_buffer(sync_errors([&] { return self->plan_sync_all_json(); }));
  });
}
