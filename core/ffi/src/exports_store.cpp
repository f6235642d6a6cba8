// C exports of CoreMailStoreHandle.
#include "tovrin_core.h"
#include "tovrin_ffi/buffer.hpp"
#include "tovrin_ffi/call.hpp"
#include "tovrin_ffi/codec.hpp"
#include "tovrin_ffi/handle.hpp"
#include "tovrin_ffi/store_handle.hpp"

using namespace tovrin_ffi;
using tovrin_ffi::store_bridge::CoreMailStoreHandle;

namespace {
using Obj = Counted<CoreMailStoreHandle>;
using Self = MethodRef<CoreMailStoreHandle>;

// Encodes the optional through ByteWriter instead of handing the text over bare, so that a missing
// value and an empty string need not look alike to the caller. Only load_sync_token returns
// through it; the other text results go straight to make_buffer.
TovrinCoreBuffer optional_text(const std::optional<std::string>& s) {
  ByteWriter w;
  w.put_optional_string(s);
  return make_buffer(w.bytes());
}
}  // namespace

// Works through Obj alone: no Self is made and no store method runs, which is why no
// StoreBridgeError is declared here.
TovrinHandle tovrin_core_fn_clone_core_mail_store_handle(TovrinHandle handle, TovrinCoreCallStatus* status) {
  return guarded_call<NoDeclaredError>(status, [&] { return Obj::clone(handle); });
}

// Hands the handle to Obj::release, the counterpart of clone and of the create call in the
// constructor. There is no result, so a failure can only show in status.
void tovrin_core_fn_free_core_mail_store_handle(TovrinHandle handle, TovrinCoreCallStatus* status) {
  guarded_call<NoDeclaredError>(status, [&] { Obj::release(handle); });
}

TovrinHandle tovrin_core_fn_constructor_core_mail_store_handle_open(TovrinString path, TovrinCoreCallStatus* status) {
  ArgBuffer a_path(path);
  return guarded_call<StoreBridgeError>(status, [&] {
    auto p = a_path.string("path");
    // Both arguments use p, and C++ does not fix which is evaluated first, so p must not be moved
    // into create here: open_store could then see an emptied path. When open_store throws, create
    // is not called and no handle comes into being.
    return Obj::create(CoreMailStoreHandle::open_store(p), p);
  });
}

void tovrin_core_fn_method_core_mail_store_handle_delete_message_json(TovrinHandle handle, TovrinString message_id_json,
                                                                     TovrinCoreCallStatus* status) {
  // Declared before the guarded body because its text is read inside: the buffer has to outlive
  // the store call that uses it. The methods below keep the same order.
  ArgBuffer a0(message_id_json);
  guarded_call<StoreBridgeError>(status, [&] {
    // Made inside the guarded body, so that a handle it refuses is dealt with by guarded_call like
    // any other error and does not throw through the C function.
    Self self(handle);
    self->delete_message_json(a0.text("message_id_json"));
  });
}

void tovrin_core_fn_method_core_mail_store_handle_enqueue_mail_op_json(TovrinHandle handle, TovrinString op_json,
                                                                      TovrinCoreCallStatus* status) {
  ArgBuffer a0(op_json);
  guarded_call<StoreBridgeError>(status, [&] {
    Self self(handle);
    self->enqueue_mail_op_json(a0.text("op_json"));
  });
}

TovrinString tovrin_core_fn_method_core_mail_store_handle_invoke_json(TovrinHandle handle, TovrinString operation,
                                                                     TovrinOptionalString payload_json,
                                                                     TovrinCoreCallStatus* status) {
  ArgBuffer a0(operation);
  ArgBuffer a1(payload_json);
  return guarded_call<StoreBridgeError>(status, [&] {
    Self self(handle);
    // Read into a local of its own rather than inside the call, because C++ leaves the order of
    // arguments open. This way operation is decoded before payload_json, and if both were
    // malformed the fault in operation would be the one reported.
    auto op = a0.text("operation");
    // Read in place: a message body's payload carries its whole source.
    const auto payload = a1.optional_text("payload_json");
    // A payload that was not given stays an empty optional down to invoke_json, so it is not the
    // same call as one with an empty string as payload.
    return make_buffer(self->invoke_json(op, payload));
  });
}

TovrinString tovrin_core_fn_method_core_mail_store_handle_list_accounts_json(TovrinHandle handle,
                                                                            TovrinCoreCallStatus* status) {
  return guarded_call<StoreBridgeError>(status, [&] {
    Self self(handle);
    return make_buffer(self->list_accounts_json());
  });
}

TovrinString tovrin_core_fn_method_core_mail_store_handle_list_mailboxes_json(TovrinHandle handle,
                                                                             TovrinString account_id,
                                                                             TovrinCoreCallStatus* status) {
  ArgBuffer a0(account_id);
  return guarded_call<StoreBridgeError>(status, [&] {
    Self self(handle);
    return make_buffer(self->list_mailboxes_json(a0.text("account_id")));
  });
}

TovrinString tovrin_core_fn_method_core_mail_store_handle_list_messages_json(TovrinHandle handle,
                                                                            TovrinString mailbox_id_json,
                                                                            TovrinCoreCallStatus* status) {
  ArgBuffer a0(mailbox_id_json);
  return guarded_call<StoreBridgeError>(status, [&] {
    Self self(handle);
    return make_buffer(self->list_messages_json(a0.text("mailbox_id_json")));
  });
}

TovrinString tovrin_core_fn_method_core_mail_store_handle_load_message_json(TovrinHandle handle,
                                                                           TovrinString message_id_json,
                                                                           TovrinCoreCallStatus* status) {
  ArgBuffer a0(message_id_json);
  return guarded_call<StoreBridgeError>(status, [&] {
    Self self(handle);
    return make_buffer(self->load_message_json(a0.text("message_id_json")));
  });
}

TovrinOptionalString tovrin_core_fn_method_core_mail_store_handle_load_sync_token(TovrinHandle handle,
                                                                                 TovrinString mailbox_id_json,
                                                                                 TovrinCoreCallStatus* status) {
  ArgBuffer a0(mailbox_id_json);
  return guarded_call<StoreBridgeError>(status, [&] {
    Self self(handle);
    // An absent token and an empty one stay distinct up to the encoder: the first reaches
    // optional_text as std::nullopt, the second as a string of length 0.
    return optional_text(self->load_sync_token(a0.text("mailbox_id_json")));
  });
}

void tovrin_core_fn_method_core_mail_store_handle_save_sync_token(TovrinHandle handle, TovrinString mailbox_id_json,
                                                                 TovrinString token, TovrinCoreCallStatus* status) {
  ArgBuffer a0(mailbox_id_json);
  ArgBuffer a1(token);
  guarded_call<StoreBridgeError>(status, [&] {
    Self self(handle);
    // Id first, then token, as separate statements: both are decoded before save_sync_token runs,
    // so a malformed token means that nothing is saved.
    auto id = a0.text("mailbox_id_json");
    auto t = a1.text("token");
    self->save_sync_token(id, t);
  });
}

int32_t tovrin_core_fn_method_core_mail_store_handle_schema_version(TovrinHandle handle,
                                                                   TovrinCoreCallStatus* status) {
  return guarded_call<StoreBridgeError>(status, [&] {
    Self self(handle);
    // A plain int32_t has no room for an error, so a caller can tell a failure from a version
    // number by status alone.
    return self->schema_version();
  });
}

TovrinString tovrin_core_fn_method_core_mail_store_handle_search_messages_json(TovrinHandle handle,
                                                                              TovrinString account_id,
                                                                              TovrinString query, int32_t limit,
                                                                              TovrinCoreCallStatus* status) {
  ArgBuffer a0(account_id);
  ArgBuffer a1(query);
  return guarded_call<StoreBridgeError>(status, [&] {
    Self self(handle);
    auto id = a0.text("account_id");
    auto q = a1.text("query");
    // The limit goes on as given: no lower or upper bound is applied here, so 0 or -1 reaches
    // search_messages_json unchanged.
    return make_buffer(self->search_messages_json(id, q, limit));
  });
}

void tovrin_core_fn_method_core_mail_store_handle_upsert_account_json(TovrinHandle handle, TovrinString account_json,
                                                                     TovrinCoreCallStatus* status) {
  ArgBuffer a0(account_json);
  guarded_call<StoreBridgeError>(status, [&] {
    Self self(handle);
    // Like the two upserts below, this returns nothing; the caller learns of success through
    // status only.
    self->upsert_account_json(a0.text("account_json"));
  });
}

void tovrin_core_fn_method_core_mail_store_handle_upsert_mailbox_json(TovrinHandle handle, TovrinString mailbox_json,
                                                                     TovrinCoreCallStatus* status) {
  ArgBuffer a0(mailbox_json);
  guarded_call<StoreBridgeError>(status, [&] {
    Self self(handle);
    self->upsert_mailbox_json(a0.text("mailbox_json"));
  });
}

void tovrin_core_fn_method_core_mail_store_handle_upsert_message_json(TovrinHandle handle, TovrinString message_json,
                                                                     TovrinCoreCallStatus* status) {
  ArgBuffer a0(message_json);
  guarded_call<StoreBridgeError>(status, [&] {
    Self self(handle);
    self->upsert_message_json(a0.text("message_json"));
  });
}
