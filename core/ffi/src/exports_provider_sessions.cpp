// C exports of the calendar, contact, task, rules, directory, out-of-office and meeting
// sessions and of the phishing scanner.
#include "tovrin_core.h"
#include "tovrin_ffi/buffer.hpp"
#include "tovrin_ffi/call.hpp"
#include "tovrin_ffi/callback.hpp"
#include "tovrin_ffi/handle.hpp"
#include "tovrin_ffi/provider_sessions.hpp"

using namespace tovrin_ffi;
using namespace tovrin_ffi::provider_sessions;

namespace {

// Shared body of the constructors for the session kinds. K selects both the factory and the
// counted type, so the handle returned must be used only with clone, free and invoke instantiated
// for the same K.
template <SessionKind K>
TovrinHandle construct(TovrinString account_id, TovrinString provider_type, TovrinCallbackHandle secrets,
                       TovrinCoreCallStatus* status) {
  ArgBuffer a0(account_id);
  ArgBuffer a1(provider_type);
  return guarded_call<MailBridgeError>(status, [&] {
    // Wrapped first, so that any failure below releases the application's handle.
    auto callback = wrap_callback_handle(secrets);
    // Both strings are read before the session is made, in a fixed order, so a bad account id is
    // met before a bad provider type. The callback stays with the local until it is moved into
    // make_provider_session.
    auto id = a0.string("account_id");
    auto type = a1.string("provider_type");
    // The finished session is passed to create, so a failure in make_provider_session means no
    // handle is ever made.
    return Counted<ProviderSession<K>>::create(make_provider_session<K>(id, type, std::move(callback)));
  });
}

// Shared body of the invoke exports. The operation is chosen by its text at run time, while K
// fixes at compile time which kind of session the handle is taken to be.
template <SessionKind K>
TovrinString invoke(TovrinHandle handle, TovrinString operation, TovrinString payload_json,
                    TovrinCoreCallStatus* status) {
  ArgBuffer a0(operation);
  ArgBuffer a1(payload_json);
  return guarded_call<MailBridgeError>(status, [&] {
    // Reads the handle as a counted ProviderSession of this K. Nothing in the handle's C++ type
    // records the kind, so the wrapper calling this must have picked the right one.
    MethodRef<ProviderSession<K>> self(handle);
    auto operation_text = a0.text("operation");
    auto payload = a1.text("payload_json");
    // invoke_json is a free function that takes the session by reference here, unlike the member
    // of the same name on the meeting session. self stays alive until the result has been put in
    // its buffer.
    return make_buffer(invoke_json(*self, operation_text, payload));
  });
}

// Takes the full session type instead of a kind, which lets the meeting session and the scanner,
// which are not ProviderSession instances, share it.
template <class T>
TovrinHandle clone(TovrinHandle handle, TovrinCoreCallStatus* status) {
  return guarded_call<NoDeclaredError>(status, [&] { return Counted<T>::clone(handle); });
}

// Must be instantiated with the type the handle was created with, for the same reason as clone. It
// gives back one handle and has no result besides status.
template <class T>
void release(TovrinHandle handle, TovrinCoreCallStatus* status) {
  guarded_call<NoDeclaredError>(status, [&] { Counted<T>::release(handle); });
}

}  // namespace

// Defines four C exports for one session class: clone, free, the constructor and invoke_json.
// object is pasted into the symbol names and kind names the SessionKind enumerator. With
// core_calendar_session and calendar, the method becomes
// tovrin_core_fn_method_core_calendar_session_invoke_json and calls invoke with
// SessionKind::calendar. The four share one kind, which is what keeps their handle types in
// agreement.
#define TOVRIN_PROVIDER_SESSION_EXPORTS(object, kind)                                                             \
  TovrinHandle tovrin_core_fn_clone_##object(TovrinHandle handle, TovrinCoreCallStatus* status) {                 \
    return clone<ProviderSession<SessionKind::kind>>(handle, status);                                            \
  }                                                                                                              \
  void tovrin_core_fn_free_##object(TovrinHandle handle, TovrinCoreCallStatus* status) {                          \
    release<ProviderSession<SessionKind::kind>>(handle, status);                                                 \
  }                                                                                                              \
  TovrinHandle tovrin_core_fn_constructor_##object##_new(TovrinString account_id, TovrinString provider_type,     \
                                                         TovrinCallbackHandle secrets, TovrinCoreCallStatus* status) { \
    return construct<SessionKind::kind>(account_id, provider_type, secrets, status);                              \
  }                                                                                                              \
  TovrinString tovrin_core_fn_method_##object##_invoke_json(TovrinHandle handle, TovrinString operation,          \
                                                            TovrinString payload_json, TovrinCoreCallStatus* status) { \
    return invoke<SessionKind::kind>(handle, operation, payload_json, status);                                    \
  }

// The first argument ends up in exported symbol names, so renaming it breaks callers that link to
// them. The second must be spelled exactly like the enumerator, as in outOfOffice. A wrong but
// existing kind would still compile and quietly bind the exports to another session type.
TOVRIN_PROVIDER_SESSION_EXPORTS(core_calendar_session, calendar)
TOVRIN_PROVIDER_SESSION_EXPORTS(core_contact_session, contact)
TOVRIN_PROVIDER_SESSION_EXPORTS(core_task_session, task)
TOVRIN_PROVIDER_SESSION_EXPORTS(core_rules_session, rules)
TOVRIN_PROVIDER_SESSION_EXPORTS(core_directory_session, directory)
TOVRIN_PROVIDER_SESSION_EXPORTS(core_out_of_office_session, outOfOffice)

#undef TOVRIN_PROVIDER_SESSION_EXPORTS

// ---- CoreMeetingSession

TovrinHandle tovrin_core_fn_clone_core_meeting_session(TovrinHandle handle, TovrinCoreCallStatus* status) {
  // The helper templates take any counted type, so only the constructor and the method need code
  // of their own for this class.
  return clone<MeetingSession>(handle, status);
}

void tovrin_core_fn_free_core_meeting_session(TovrinHandle handle, TovrinCoreCallStatus* status) {
  release<MeetingSession>(handle, status);
}

// Written out instead of using construct, because the meeting session has no SessionKind and is
// made from a service name where the others take a provider type.
TovrinHandle tovrin_core_fn_constructor_core_meeting_session_new(TovrinString account_id, TovrinString service,
                                                                TovrinCallbackHandle secrets,
                                                                TovrinCoreCallStatus* status) {
  ArgBuffer a0(account_id);
  ArgBuffer a1(service);
  return guarded_call<MailBridgeError>(status, [&] {
    // Takes ownership of the callback before the strings are read, in the same order as construct,
    // so an unreadable account id or service still lets the handle go.
    auto callback = wrap_callback_handle(secrets);
    auto id = a0.string("account_id");
    auto name = a1.string("service");
    // The session is built in full before it is counted, and the callback is moved into it at this
    // last step.
    return Counted<MeetingSession>::create(make_meeting_session(id, name, std::move(callback)));
  });
}

TovrinString tovrin_core_fn_method_core_meeting_session_invoke_json(TovrinHandle handle, TovrinString operation,
                                                                    TovrinString payload_json,
                                                                    TovrinCoreCallStatus* status) {
  ArgBuffer a0(operation);
  ArgBuffer a1(payload_json);
  return guarded_call<MailBridgeError>(status, [&] {
    MethodRef<MeetingSession> self(handle);
    // Operation is decoded ahead of the payload, as in the other invoke exports, so a caller that
    // passes two bad arguments meets the same one first whichever session it uses.
    auto operation_text = a0.text("operation");
    auto payload = a1.text("payload_json");
    return make_buffer(self->invoke_json(operation_text, payload));
  });
}

// ---- CoreSecurityScanner

TovrinHandle tovrin_core_fn_clone_core_security_scanner(TovrinHandle handle, TovrinCoreCallStatus* status) {
  // The scanner uses the same handle scheme as the sessions, although it is created without an
  // account or a callback.
  return clone<SecurityScanner>(handle, status);
}

void tovrin_core_fn_free_core_security_scanner(TovrinHandle handle, TovrinCoreCallStatus* status) {
  release<SecurityScanner>(handle, status);
}

TovrinHandle tovrin_core_fn_constructor_core_security_scanner_new(TovrinCoreCallStatus* status) {
  // Creation takes no input, so the lambda captures nothing and no error type is declared.
  return guarded_call<NoDeclaredError>(status, [] { return Counted<SecurityScanner>::create(); });
}

TovrinString tovrin_core_fn_method_core_security_scanner_scan_message(TovrinHandle handle, TovrinString message_json,
                                                                      TovrinString config_json,
                                                                      TovrinCoreCallStatus* status) {
  ArgBuffer a0(message_json);
  ArgBuffer a1(config_json);
  // The one export in this file that declares SecurityBridgeError; the scanner's other methods
  // declare no error of their own.
  return guarded_call<SecurityBridgeError>(status, [&] {
    MethodRef<SecurityScanner> self(handle);
    // The message is decoded before the configuration, and both before scanning starts. The
    // configuration comes with each call, so a change to it takes effect on the next scan without
    // a new scanner.
    auto message = a0.text("message_json");
    auto config = a1.text("config_json");
    return make_buffer(self->scan_message(message, config));
  });
}

TovrinString tovrin_core_fn_method_core_security_scanner_compute_body_hash(TovrinHandle handle,
                                                                           TovrinOptionalString html,
                                                                           TovrinOptionalString plain,
                                                                           TovrinString from_email,
                                                                           TovrinCoreCallStatus* status) {
  ArgBuffer a0(html);
  ArgBuffer a1(plain);
  ArgBuffer a2(from_email);
  return guarded_call<NoDeclaredError>(status, [&] {
    MethodRef<SecurityScanner> self(handle);
    // Either body may be absent and is passed on as an absent optional, while the sender address
    // is required.
    auto h = a0.optional_string("html");
    auto p = a1.optional_string("plain");
    auto from = a2.text("from_email");
    // The hash is computed by a static function from the three arguments. The handle is still
    // opened above, but the scanner instance contributes nothing to the result.
    return make_buffer(SecurityScanner::compute_body_hash(h, p, from));
  });
}

int32_t tovrin_core_fn_method_core_security_scanner_scan_engine_version(TovrinHandle handle,
                                                                        TovrinCoreCallStatus* status) {
  return guarded_call<NoDeclaredError>(status, [&] {
    MethodRef<SecurityScanner> self(handle);
    // Also static: the version belongs to the scanner class and not to an instance, so no
    // particular handle has to be used to ask for it.
    return SecurityScanner::scan_engine_version();
  });
}
