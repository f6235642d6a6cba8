// C exports of CoreMailSession: every method runs on its own per-call runtime with a
// provider built for the call.
#include "tovrin_core.h"
#include "tovrin_ffi/buffer.hpp"
#include "tovrin_ffi/call.hpp"
#include "tovrin_ffi/callback.hpp"
#include "tovrin_ffi/handle.hpp"
#include "tovrin_ffi/mail_session.hpp"

using namespace tovrin_ffi;

namespace {

using Obj = Counted<CoreMailSession>;
using Self = MethodRef<CoreMailSession>;

}  // namespace

// Handles are typed only by the export that receives them: clone, free, the constructor and the
// methods all go through CoreMailSession, here by way of Obj. A handle made for another class must
// not be passed in, because the handle type itself is the same for all of them and the C++
// compiler cannot tell them apart.
TovrinHandle tovrin_core_fn_clone_core_mail_session(TovrinHandle handle, TovrinCoreCallStatus* status) {
  return guarded_call<NoDeclaredError>(status, [&] { return Obj::clone(handle); });
}

// Counterpart of the constructor and of clone, working through the same Obj. The lambda returns
// nothing, so any outcome other than normal completion can reach the caller only through status.
void tovrin_core_fn_free_core_mail_session(TovrinHandle handle, TovrinCoreCallStatus* status) {
  guarded_call<NoDeclaredError>(status, [&] { Obj::release(handle); });
}

TovrinHandle tovrin_core_fn_constructor_core_mail_session_new(TovrinString account_id, TovrinString provider_type,
                                                             TovrinCallbackHandle secrets,
                                                             TovrinCoreCallStatus* status) {
  // The argument buffers are locals of the export rather than of the lambda, so they outlive the
  // whole guarded call, and whatever is read from them inside it stays backed until the export
  // returns.
  ArgBuffer a0(account_id);
  ArgBuffer a1(provider_type);
  return guarded_call<MailBridgeError>(status, [&] {
    // Wrapped first, so that any failure below releases the application's handle.
    auto callback = wrap_callback_handle(secrets);
    // Both texts are decoded before create is called, so a fault in either of them leaves no
    // session behind. The callback is moved only in the last step, and until then the local owns
    // it.
    auto id = a0.text("account_id");
    auto type = a1.text("provider_type");
    return Obj::create(id, type, std::move(callback));
  });
}

void tovrin_core_fn_method_core_mail_session_delete_message_json(TovrinHandle handle, TovrinString message_id_json,
                                                                TovrinCoreCallStatus* status) {
  ArgBuffer a0(message_id_json);
  guarded_call<MailBridgeError>(status, [&] {
    // The session reference is taken before the argument is decoded and lives until the lambda
    // ends, so it covers both the decoding and the method call. The other methods below keep this
    // order.
    Self self(handle);
    self->delete_message_json(a0.text("message_id_json"));
  });
}

TovrinString tovrin_core_fn_method_core_mail_session_fetch_message_json(TovrinHandle handle,
                                                                       TovrinString message_id_json,
                                                                       TovrinCoreCallStatus* status) {
  ArgBuffer a0(message_id_json);
  return guarded_call<MailBridgeError>(status, [&] {
    Self self(handle);
    // The result is turned into an outgoing buffer inside the guarded call, so a failure while
    // building that buffer takes the same path as a failure of the fetch itself.
    return make_buffer(self->fetch_message_json(a0.text("message_id_json")));
  });
}

TovrinString tovrin_core_fn_method_core_mail_session_invoke_json(TovrinHandle handle, TovrinString operation,
                                                                TovrinString payload_json,
                                                                TovrinCoreCallStatus* status) {
  ArgBuffer a0(operation);
  ArgBuffer a1(payload_json);
  return guarded_call<MailBridgeError>(status, [&] {
    Self self(handle);
    // Named locals fix the decoding order: operation first, then payload_json. Decoded directly in
    // the argument list of invoke_json, the two could run in either order, and with two bad
    // arguments the one reported would be unspecified.
    auto name = a0.text("operation");
    auto payload = a1.text("payload_json");
    return make_buffer(self->invoke_json(name, payload));
  });
}

TovrinString tovrin_core_fn_method_core_mail_session_list_mailboxes_json(TovrinHandle handle,
                                                                        TovrinCoreCallStatus* status) {
  return guarded_call<MailBridgeError>(status, [&] {
    // With no arguments to decode, the handle is the one input; no ArgBuffer is needed.
    Self self(handle);
    return make_buffer(self->list_mailboxes_json());
  });
}

void tovrin_core_fn_method_core_mail_session_move_message_json(TovrinHandle handle, TovrinString message_id_json,
                                                              TovrinString target_mailbox_id_json,
                                                              TovrinCoreCallStatus* status) {
  ArgBuffer a0(message_id_json);
  ArgBuffer a1(target_mailbox_id_json);
  guarded_call<MailBridgeError>(status, [&] {
    Self self(handle);
    // The message id is decoded before the target mailbox, and both before the move starts, so a
    // malformed target cannot leave a move half requested.
    auto id = a0.text("message_id_json");
    auto target = a1.text("target_mailbox_id_json");
    self->move_message_json(id, target);
  });
}

TovrinString tovrin_core_fn_method_core_mail_session_send_message_json(TovrinHandle handle, TovrinString draft_json,
                                                                      TovrinCoreCallStatus* status) {
  ArgBuffer a0(draft_json);
  return guarded_call<MailBridgeError>(status, [&] {
    Self self(handle);
    return make_buffer(self->send_message_json(a0.text("draft_json")));
  });
}

TovrinString tovrin_core_fn_method_core_mail_session_sync_mailbox_json(TovrinHandle handle,
                                                                      TovrinString mailbox_id_json,
                                                                      TovrinOptionalString sync_token,
                                                                      TovrinCoreCallStatus* status) {
  ArgBuffer a0(mailbox_id_json);
  ArgBuffer a1(sync_token);
  return guarded_call<MailBridgeError>(status, [&] {
    Self self(handle);
    auto mailbox = a0.text("mailbox_id_json");
    // The token is the one optional argument of this class. It is handed on as an optional, so an
    // absent token stays distinct from a token that is present but empty.
    auto token = a1.optional_string("sync_token");
    return make_buffer(self->sync_mailbox_json(mailbox, token));
  });
}

void tovrin_core_fn_method_core_mail_session_update_flags_json(TovrinHandle handle, TovrinString message_id_json,
                                                              TovrinString flags_json, TovrinCoreCallStatus* status) {
  ArgBuffer a0(message_id_json);
  ArgBuffer a1(flags_json);
  guarded_call<MailBridgeError>(status, [&] {
    Self self(handle);
    // Both texts are complete before update_flags_json runs. The call returns no data, so the
    // caller learns of success through status alone.
    auto id = a0.text("message_id_json");
    auto flags = a1.text("flags_json");
    self->update_flags_json(id, flags);
  });
}
