// C exports of CoreSyncSession. Hydration and the refreshes run on a per-call runtime; the
// queue operations run on the calling thread; the Exchange operations on a per-call runtime.
#include "tovrin_core.h"
#include "tovrin_ffi/buffer.hpp"
#include "tovrin_ffi/call.hpp"
#include "tovrin_ffi/callback.hpp"
#include "tovrin_ffi/handle.hpp"
#include "tovrin_ffi/runtime.hpp"
#include "tovrin_ffi/sync_session.hpp"

using namespace tovrin_ffi;
using tovrin_ffi::sync_bridge::CoreSyncSession;

namespace {
using Obj = Counted<CoreSyncSession>;
using Self = MethodRef<CoreSyncSession>;
}  // namespace

// As with the store handle, only the handle is touched, through Obj; no session method runs, so no
// SyncBridgeError is declared.
TovrinHandle tovrin_core_fn_clone_core_sync_session(TovrinHandle handle, TovrinCoreCallStatus* status) {
  return guarded_call<NoDeclaredError>(status, [&] { return Obj::clone(handle); });
}

// Takes back one handle given out by the constructor or by clone.
void tovrin_core_fn_free_core_sync_session(TovrinHandle handle, TovrinCoreCallStatus* status) {
  guarded_call<NoDeclaredError>(status, [&] { Obj::release(handle); });
}

TovrinHandle tovrin_core_fn_constructor_core_sync_session_new(TovrinString store_path, TovrinString account_id,
                                                             TovrinString provider_type, TovrinCallbackHandle secrets,
                                                             TovrinCoreCallStatus* status) {
  ArgBuffer a0(store_path);
  ArgBuffer a1(account_id);
  ArgBuffer a2(provider_type);
  return guarded_call<SyncBridgeError>(status, [&] {
    // Wrapped first, so that any failure below releases the application's handle.
    auto callback = wrap_callback_handle(secrets);
    // The arguments are read as owned strings, not as text in place, since the session outlives
    // the ArgBuffers of this call. They are read one by one, so the first malformed one in this
    // order is the one reported.
    auto path = a0.string("store_path");
    auto id = a1.string("account_id");
    auto type = a2.string("provider_type");
    // path and callback are moved because this is their last use; nothing below may read them
    // again.
    return Obj::create(std::move(path), id, type, std::move(callback));
  });
}

TovrinString tovrin_core_fn_method_core_sync_session_hydrate_message_json(TovrinHandle handle,
                                                                          TovrinString message_id_json,
                                                                          TovrinCoreCallStatus* status) {
  ArgBuffer a0(message_id_json);
  return guarded_call<SyncBridgeError>(status, [&] {
    Self self(handle);
    // run_async hands back the finished string, so this thread waits for the work to end. That is
    // what lets the lambda capture self and a0 by reference: both are still alive. Work that
    // outlasted run_async would be left with dangling references.
    return make_buffer(sync_bridge::run_async([&] { return self->hydrate_message_json(a0.text("message_id_json")); }));
  });
}

TovrinString tovrin_core_fn_method_core_sync_session_refresh_mailbox_json(TovrinHandle handle,
                                                                          TovrinString mailbox_id_json,
                                                                          TovrinCoreCallStatus* status) {
  ArgBuffer a0(mailbox_id_json);
  return guarded_call<SyncBridgeError>(status, [&] {
    Self self(handle);
    // The id is read inside the lambda, so a malformed one shows only once run_async calls it, and
    // the error has to come back through run_async to reach guarded_call.
    return make_buffer(sync_bridge::run_async([&] { return self->refresh_mailbox_json(a0.text("mailbox_id_json")); }));
  });
}

TovrinString tovrin_core_fn_method_core_sync_session_refresh_mailboxes_json(TovrinHandle handle,
                                                                            TovrinCoreCallStatus* status) {
  return guarded_call<SyncBridgeError>(status, [&] {
    Self self(handle);
    return make_buffer(sync_bridge::run_async([&] { return self->refresh_mailboxes_json(); }));
  });
}

TovrinString tovrin_core_fn_method_core_sync_session_drain_mail_op_queue(TovrinHandle handle,
                                                                         TovrinCoreCallStatus* status) {
  return guarded_call<SyncBridgeError>(status, [&] {
    Self self(handle);
    // No run_async here, so the caller waits inside the session call itself; keep it off a thread
    // that must stay responsive.
    return make_buffer(self->drain_mail_op_queue());
  });
}

TovrinString tovrin_core_fn_method_core_sync_session_process_mail_op_queue_once(TovrinHandle handle,
                                                                               TovrinCoreCallStatus* status) {
  return guarded_call<SyncBridgeError>(status, [&] {
    Self self(handle);
    // Same path as the drain above; the two differ only in the session method they call.
    return make_buffer(self->process_mail_op_queue_once());
  });
}

TovrinString tovrin_core_fn_method_core_sync_session_list_ews_item_ids_json(TovrinHandle handle,
                                                                            TovrinString mailbox_id_json,
                                                                            TovrinCoreCallStatus* status) {
  ArgBuffer a0(mailbox_id_json);
  return guarded_call<SyncBridgeError>(status, [&] {
    Self self(handle);
    return make_buffer(
        sync_bridge::run_async([&] { return self->list_ews_item_ids_json(a0.text("mailbox_id_json")); }));
  });
}

TovrinString tovrin_core_fn_method_core_sync_session_sync_ews_mailbox_page_json(TovrinHandle handle,
                                                                               TovrinString mailbox_id_json,
                                                                               TovrinOptionalString sync_token,
                                                                               TovrinCoreCallStatus* status) {
  ArgBuffer a0(mailbox_id_json);
  ArgBuffer a1(sync_token);
  return guarded_call<SyncBridgeError>(status, [&] {
    Self self(handle);
    // box and token are read before run_async, so a malformed argument fails without a runtime
    // being started. Both are locals of the guarded body, and the lambda's references to them hold
    // because run_async returns only when the page is ready.
    auto box = a0.text("mailbox_id_json");
    // Read as an owned string, while box is text read from a0. An absent token stays an empty
    // optional instead of becoming an empty string, so the session can tell the two apart.
    auto token = a1.optional_string("sync_token");
    return make_buffer(sync_bridge::run_async([&] { return self->sync_ews_mailbox_page_json(box, token); }));
  });
}

TovrinString tovrin_core_fn_method_core_sync_session_sync_ews_folder_hierarchy_json(TovrinHandle handle,
                                                                                   TovrinOptionalString sync_token,
                                                                                   TovrinCoreCallStatus* status) {
  ArgBuffer a0(sync_token);
  return guarded_call<SyncBridgeError>(status, [&] {
    Self self(handle);
    auto token = a0.optional_string("sync_token");
    // The token may be absent, which is no error at this level: the empty optional is passed on as
    // it is.
    return make_buffer(sync_bridge::run_async([&] { return self->sync_ews_folder_hierarchy_json(token); }));
  });
}
