// C exports of CoreMailSyncOrchestrator: the planner calls run directly, executions and
// prune on a per-call runtime.
#include "orchestrator_exports.hpp"
#include "tovrin_core.h"
#include "tovrin_domain/provider_error.hpp"
#include "tovrin_ffi/buffer.hpp"
#include "tovrin_ffi/call.hpp"
#include "tovrin_ffi/callback.hpp"
#include "tovrin_ffi/handle.hpp"
#include "tovrin_ffi/mail_provider.hpp"
#include "tovrin_ffi/runtime.hpp"
#include "tovrin_sync/ews_page_adapter.hpp"
#include "tovrin_sync/sync_orchestrator_bridge.hpp"

using namespace tovrin_ffi;
using tovrin_ffi::orchestrator_exports::Self;
using tovrin_ffi::orchestrator_exports::sync_errors;

namespace {

// Builds the account providers of the orchestrator's executions from the application's
// callback, through the one provider builder of the core interface.
class CallbackMailProviderFactory final : public tovrin_sync::MailProviderFactory {
 public:
  // Takes shared ownership of the application's callback. The factory itself is later moved into
  // the orchestrator, so the callback lives at least as long as the factory does.
  explicit CallbackMailProviderFactory(std::shared_ptr<AccountSecretsCallback> secrets)
      : secrets_(std::move(secrets)) {}

  // Hands the same callback to each provider built, whatever the account, and the account id
  // passed alongside is what sets the accounts apart. Nothing is cached here: two calls for one
  // account run the builder twice.
  std::shared_ptr<tovrin_providers_common::MailProvider> build_provider(const tovrin_sync::AccountId& account,
                                                                        tovrin_sync::ProviderType type) override {
    return mail_invoke::build_provider(account, type, secrets_);
  }
  // Takes no provider type, since the EWS builder is chosen by the method itself. The adapter
  // receives the freshly built provider, and the caller becomes the sole owner of the adapter
  // through the unique_ptr.
  std::unique_ptr<tovrin_sync::EwsMailboxPagePort> build_ews_page_port(const tovrin_sync::AccountId& account) override {
    return std::make_unique<tovrin_sync::EwsPageAdapter>(mail_invoke::build_ews_provider(account, secrets_));
  }

 private:
  // Shared by everything this factory builds, so it must stay set for the factory's whole life; no
  // method here reassigns or moves it after construction.
  std::shared_ptr<AccountSecretsCallback> secrets_;
};

using Orchestrator = tovrin_sync::CoreMailSyncOrchestrator;
using Obj = Counted<std::unique_ptr<Orchestrator>>;

}  // namespace

// Obj counts a unique_ptr to the orchestrator, not the orchestrator itself. Clone, free and the
// constructor have to agree on that type, because each reads the handle as one of those counted
// objects.
TovrinHandle tovrin_core_fn_clone_core_mail_sync_orchestrator(TovrinHandle handle, TovrinCoreCallStatus* status) {
  return guarded_call<NoDeclaredError>(status, [&] { return Obj::clone(handle); });
}

// Uses the same Obj as the constructor. Instantiating Counted with the plain orchestrator type
// here would read the handle as a different object.
void tovrin_core_fn_free_core_mail_sync_orchestrator(TovrinHandle handle, TovrinCoreCallStatus* status) {
  guarded_call<NoDeclaredError>(status, [&] { Obj::release(handle); });
}

TovrinHandle tovrin_core_fn_constructor_core_mail_sync_orchestrator_new(TovrinString store_path,
                                                                       TovrinCallbackHandle secrets,
                                                                       TovrinCoreCallStatus* status) {
  ArgBuffer a0(store_path);
  return guarded_call<SyncBridgeError>(status, [&] {
    // Wrapped first, so that any failure below releases the application's handle.
    auto callback = wrap_callback_handle(secrets);
    // The path is read after the callback has been wrapped and before the factory exists, so a bad
    // path ends the call without an orchestrator and without opening a store.
    auto path = a0.string("store_path");
    // An empty name would open a private temporary database whose writes vanish.
    if (path.empty()) throw SyncBridgeError::open_failed("store path is empty");
    // The factory takes over the callback, and the next step moves the factory into the
    // orchestrator. From then on the orchestrator reaches the application's secrets through the
    // factory.
    auto factory = std::make_shared<CallbackMailProviderFactory>(std::move(callback));
    // Only the creation runs under sync_errors. The empty-path case above already throws
    // SyncBridgeError, the type this guarded call declares, and needs no such wrapping.
    return sync_errors([&] { return Obj::create(std::make_unique<Orchestrator>(path, std::move(factory))); });
  });
}

void tovrin_core_fn_method_core_mail_sync_orchestrator_close_idle_stores(TovrinHandle handle,
                                                                      TovrinCoreCallStatus* status) {
  // No error type is declared, and the call is accordingly not wrapped in sync_errors. If
  // close_idle_stores gains failures the caller must tell apart, both the type here and the
  // wrapping have to change.
  guarded_call<NoDeclaredError>(status, [&] {
    Self<Orchestrator> self(handle);
    self->close_idle_stores();
  });
}

void tovrin_core_fn_method_core_mail_sync_orchestrator_configure_json(TovrinHandle handle, TovrinString snapshot_json,
                                                                     TovrinCoreCallStatus* status) {
  ArgBuffer a0(snapshot_json);
  guarded_call<SyncBridgeError>(status, [&] {
    Self<Orchestrator> self(handle);
    // Arguments are decoded outside sync_errors, here and in the methods below. A malformed
    // argument is thus handled by guarded_call directly, while sync_errors sees just what the
    // orchestrator throws.
    auto json = a0.text("snapshot_json");
    sync_errors([&] { self->configure_json(json); });
  });
}

uint64_t tovrin_core_fn_method_core_mail_sync_orchestrator_deferred_roles_delay_secs(TovrinHandle handle,
                                                                                    TovrinString power_profile,
                                                                                    TovrinCoreCallStatus* status) {
  ArgBuffer a0(power_profile);
  return guarded_call<SyncBridgeError>(status, [&] {
    Self<Orchestrator> self(handle);
    auto profile = a0.text("power_profile");
    // The delay is computed by a static function from the profile alone, so two orchestrators give
    // the same answer for the same profile unless the function reads some shared state. The handle
    // is still opened first, as in the instance methods.
    return sync_errors([&] { return Orchestrator::deferred_roles_delay_secs(profile); });
  });
}

TovrinString tovrin_core_fn_method_core_mail_sync_orchestrator_execute_work_item_json(TovrinHandle handle,
                                                                                     TovrinString item_json,
                                                                                     TovrinCoreCallStatus* status) {
  ArgBuffer a0(item_json);
  return guarded_call<SyncBridgeError>(status, [&] {
    Self<Orchestrator> self(handle);
    auto json = a0.text("item_json");
    // sync_errors sits inside run_async, right around the orchestrator call, so errors are dealt
    // with before they cross the runtime boundary. The lambdas capture self and json by reference,
    // which requires run_async to finish before this scope ends; the returned text shows that it
    // waits for the result.
    auto text = sync_bridge::run_async([&] { return sync_errors([&] { return self->execute_work_item_json(json); }); });
    // The buffer is built after the runtime call has returned, and text is moved since nothing
    // reads it afterwards.
    return make_buffer(std::move(text));
  });
}

uint64_t tovrin_core_fn_method_core_mail_sync_orchestrator_foreground_refresh_minimum_secs(
    TovrinHandle handle, TovrinString power_profile, TovrinCoreCallStatus* status) {
  ArgBuffer a0(power_profile);
  return guarded_call<SyncBridgeError>(status, [&] {
    Self<Orchestrator> self(handle);
    auto profile = a0.text("power_profile");
    // Static like the deferred-roles delay: self takes no part in the computation, and the profile
    // text is the one input that matters. The two exports differ only in the function they call.
    return sync_errors([&] { return Orchestrator::foreground_refresh_minimum_secs(profile); });
  });
}

uint64_t tovrin_core_fn_method_core_mail_sync_orchestrator_mail_op_queue_poll_interval_secs(
    TovrinHandle handle, TovrinCoreCallStatus* status) {
  return guarded_call<NoDeclaredError>(status, [&] {
    Self<Orchestrator> self(handle);
    // Takes neither instance state nor arguments, so there is nothing to translate and no declared
    // error. The caller still needs a handle to ask.
    return Orchestrator::mail_op_queue_poll_interval_secs();
  });
}

TovrinString tovrin_core_fn_method_core_mail_sync_orchestrator_plan_background_tick_json(TovrinHandle handle,
                                                                                        TovrinCoreCallStatus* status) {
  return guarded_call<SyncBridgeError>(status, [&] {
    Self<Orchestrator> self(handle);
    // The plan is computed on the calling thread under sync_errors, and the buffer is made outside
    // it. The plan exports below follow the same nesting.
    return make_buffer(sync_errors([&] { return self->plan_background_tick_json(); }));
  });
}

TovrinString tovrin_core_fn_method_core_mail_sync_orchestrator_plan_deferred_roles_sync_json(
    TovrinHandle handle, TovrinString roles_json, TovrinCoreCallStatus* status) {
  ArgBuffer a0(roles_json);
  return guarded_call<SyncBridgeError>(status, [&] {
    Self<Orchestrator> self(handle);
    // Decoded into a local that the inner lambda captures by reference; it has to outlive the
    // sync_errors call, which it does because that call completes within this statement block.
    auto json = a0.text("roles_json");
    return make_buffer(sync_errors([&] { return self->plan_deferred_roles_sync_json(json); }));
  });
}

TovrinString tovrin_core_fn_method_core_mail_sync_orchestrator_plan_launch_message_sync_json(
    TovrinHandle handle, int8_t defer_non_inbox, TovrinCoreCallStatus* status) {
  return guarded_call<SyncBridgeError>(status, [&] {
    Self<Orchestrator> self(handle);
    // The flag crosses the C boundary as int8_t and not as bool. lift_bool converts it and is
    // given the argument name, and it runs before any planning starts.
    bool defer = lift_bool(defer_non_inbox, "defer_non_inbox");
    return make_buffer(sync_errors([&] { return self->plan_launch_message_sync_json(defer); }));
  });
}

TovrinString tovrin_core_fn_method_core_mail_sync_orchestrator_plan_launch_sync_json(TovrinHandle handle,
                                                                                    int8_t defer_non_inbox,
                                                                                    TovrinCoreCallStatus* status) {
  return guarded_call<SyncBridgeError>(status, [&] {
    Self<Orchestrator> self(handle);
    bool defer = lift_bool(defer_non_inbox, "defer_non_inbox");
    // Differs from the message-sync variant above just in the planner method called. Flag handling
    // and error nesting must stay alike in both, since they accept the same argument.
    return make_buffer(sync_errors([&] { return self->plan_launch_sync_json(defer); }));
  });
}

TovrinString tovrin_core_fn_method_core_mail_sync_orchestrator_plan_push_notification_json(
    TovrinHandle handle, TovrinString account_id, TovrinString mailbox_id_json, TovrinCoreCallStatus* status) {
  ArgBuffer a0(account_id);
  ArgBuffer a1(mailbox_id_json);
  return guarded_call<SyncBridgeError>(status, [&] {
    Self<Orchestrator> self(handle);
    // The account id is decoded first and the mailbox second, in separate statements, so the order
    // does not depend on how the compiler evaluates call arguments.
    auto id = a0.text("account_id");
    auto box = a1.text("mailbox_id_json");
    return make_buffer(sync_errors([&] { return self->plan_push_notification_json(id, box); }));
  });
}

TovrinString tovrin_core_fn_method_core_mail_sync_orchestrator_plan_user_refresh_json(TovrinHandle handle,
                                                                                     TovrinCoreCallStatus* status) {
  return guarded_call<SyncBridgeError>(status, [&] {
    Self<Orchestrator> self(handle);
    // Needs no input beyond the handle: what the refresh covers is decided by the state of the
    // orchestrator.
    return make_buffer(sync_errors([&] { return self->plan_user_refresh_json(); }));
  });
}

TovrinString tovrin_core_fn_method_core_mail_sync_orchestrator_plan_user_refresh_message_sync_json(
    TovrinHandle handle, TovrinCoreCallStatus* status) {
  return guarded_call<SyncBridgeError>(status, [&] {
    Self<Orchestrator> self(handle);
    return make_buffer(sync_errors([&] { return self->plan_user_refresh_message_sync_json(); }));
  });
}

void tovrin_core_fn_method_core_mail_sync_orchestrator_prune_mail_sync_window_json(TovrinHandle handle,
                                                                                  TovrinString account_id,
                                                                                  TovrinCoreCallStatus* status) {
  ArgBuffer a0(account_id);
  guarded_call<SyncBridgeError>(status, [&] {
    Self<Orchestrator> self(handle);
    auto id = a0.text("account_id");
    // Runs on a per-call runtime like the work item execution, but returns nothing, so both
    // lambdas are void and completion without an error is the whole result.
    sync_bridge::run_async([&] { sync_errors([&] { self->prune_mail_sync_window_json(id); }); });
  });
}

void tovrin_core_fn_method_core_mail_sync_orchestrator_record_user_activity(TovrinHandle handle,
                                                                           TovrinCoreCallStatus* status) {
  guarded_call<SyncBridgeError>(status, [&] {
    Self<Orchestrator> self(handle);
    // Changes the orchestrator rather than producing a plan, and does so directly on the calling
    // thread. Unlike close_idle_stores it declares SyncBridgeError, hence the sync_errors
    // wrapping.
    sync_errors([&] { self->record_user_activity(); });
  });
}
