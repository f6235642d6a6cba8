// The fourteen object wrappers: each method is one export call through callMethod.
#include "tovrin_bindings/objects.hpp"

#include "call_support.hpp"

namespace tovrin_bindings {

namespace detail {

namespace {

// Clone and release are reference counting only: no entry check (a wrapper may well be released
// on the GUI thread), and any failure is a broken contract.
template <class Call>
auto countingCall(const ObjectOps& ops, const char* what, Call&& call) {
  // A wrapper can be built from a raw handle without a core call, so the load check has to run
  // here too. After the first run it only reads the stored result, and it stops the process on a
  // mismatch before clone or free is reached.
  ensureCoreInterfaceInitialized();
  TovrinCoreCallStatus status{0, {0, 0, nullptr}};
  // The result is kept aside until the status has been checked. Because it is stored in a
  // variable, the callable must return a value; a void one would not compile.
  auto result = call(&status);
  try {
    checkCallStatus(status, nullptr);
  } catch (const std::exception& e) {
    // Stops instead of rethrowing, since the release path runs in a destructor, which is noexcept
    // by default: an exception leaving it would end the process without this text. For a
    // CoreTaskSession the message starts "releasing a CoreTaskSession failed: ".
    stopProcess(std::string(what) + " a " + ops.name + " failed: " + e.what());
  }
  return result;
}

}  // namespace

// Gives back the one reference this wrapper owns. Handles returned by clone are separate
// references and are not touched here.
ObjectPointer::~ObjectPointer() {
  // A wrapper built with the NoPointer tag holds null and owns nothing. Leaving before
  // countingCall also means that destroying it does not trigger the load check.
  if (pointer_ == nullptr) return;
  countingCall(*ops_, "releasing", [&](TovrinCoreCallStatus* status) {
    ops_->free(pointer_, status);
    // A dummy value, because countingCall has to store something; it is dropped by the destructor.
    return 0;
  });
}

// Produces a further reference to the same core object and leaves pointer_ as it is. The wrapper
// methods hand this to callMethod as a callable and not as a ready handle, so no clone exists
// before callMethod asks for one.
TovrinHandle ObjectPointer::clone() const {
  // Done ahead of the null test, so an interface mismatch is the failure reported first, even for
  // a wrapper without a core object. The repeat inside countingCall only reads the stored result.
  ensureCoreInterfaceInitialized();
  // Unlike the destructor, clone cannot treat null as nothing to do, because its caller needs a
  // handle. For an empty CoreRulesSession the text reads "a CoreRulesSession without a core object
  // was called".
  if (pointer_ == nullptr) stopProcess(std::string("a ") + ops_->name + " without a core object was called");
  return countingCall(*ops_, "cloning", [&](TovrinCoreCallStatus* status) { return ops_->clone(pointer_, status); });
}

}  // namespace detail

namespace {
// Each table ties a class name, used in the stop messages, to that class's clone and free exports.
// The function pointers have the same types for all classes, so pairing a name with another
// class's export would compile; compare the three entries by eye when adding a table.
const detail::ObjectOps kCoreCalendarSessionOps{"CoreCalendarSession", &tovrin_core_fn_clone_core_calendar_session,
                                                &tovrin_core_fn_free_core_calendar_session};
const detail::ObjectOps kCoreCalendarSyncOrchestratorOps{"CoreCalendarSyncOrchestrator",
                                                         &tovrin_core_fn_clone_core_calendar_sync_orchestrator,
                                                         &tovrin_core_fn_free_core_calendar_sync_orchestrator};
const detail::ObjectOps kCoreContactSessionOps{"CoreContactSession", &tovrin_core_fn_clone_core_contact_session,
                                               &tovrin_core_fn_free_core_contact_session};
const detail::ObjectOps kCoreContactSyncOrchestratorOps{"CoreContactSyncOrchestrator",
                                                        &tovrin_core_fn_clone_core_contact_sync_orchestrator,
                                                        &tovrin_core_fn_free_core_contact_sync_orchestrator};
const detail::ObjectOps kCoreDirectorySessionOps{"CoreDirectorySession", &tovrin_core_fn_clone_core_directory_session,
                                                 &tovrin_core_fn_free_core_directory_session};
const detail::ObjectOps kCoreMailSessionOps{"CoreMailSession", &tovrin_core_fn_clone_core_mail_session,
                                            &tovrin_core_fn_free_core_mail_session};
// The one class here whose handles come from an export named open instead of new; clone and free
// work as for the rest.
const detail::ObjectOps kCoreMailStoreHandleOps{"CoreMailStoreHandle", &tovrin_core_fn_clone_core_mail_store_handle,
                                                &tovrin_core_fn_free_core_mail_store_handle};
const detail::ObjectOps kCoreMailSyncOrchestratorOps{"CoreMailSyncOrchestrator",
                                                     &tovrin_core_fn_clone_core_mail_sync_orchestrator,
                                                     &tovrin_core_fn_free_core_mail_sync_orchestrator};
const detail::ObjectOps kCoreMeetingSessionOps{"CoreMeetingSession", &tovrin_core_fn_clone_core_meeting_session,
                                               &tovrin_core_fn_free_core_meeting_session};
const detail::ObjectOps kCoreOutOfOfficeSessionOps{"CoreOutOfOfficeSession",
                                                   &tovrin_core_fn_clone_core_out_of_office_session,
                                                   &tovrin_core_fn_free_core_out_of_office_session};
const detail::ObjectOps kCoreRulesSessionOps{"CoreRulesSession", &tovrin_core_fn_clone_core_rules_session,
                                             &tovrin_core_fn_free_core_rules_session};
const detail::ObjectOps kCoreSecurityScannerOps{"CoreSecurityScanner", &tovrin_core_fn_clone_core_security_scanner,
                                                &tovrin_core_fn_free_core_security_scanner};
const detail::ObjectOps kCoreSyncSessionOps{"CoreSyncSession", &tovrin_core_fn_clone_core_sync_session,
                                            &tovrin_core_fn_free_core_sync_session};
const detail::ObjectOps kCoreTaskSessionOps{"CoreTaskSession", &tovrin_core_fn_clone_core_task_session,
                                            &tovrin_core_fn_free_core_task_session};
}  // namespace

// ---- CoreCalendarSession ----

CoreCalendarSession::CoreCalendarSession(const std::string& accountId, const std::string& providerType,
                                         std::shared_ptr<AccountSecretsCallback> secrets)
    : pointer_(kCoreCalendarSessionOps,
               detail::callFunction(throwMailBridgeError, &tovrin_core_fn_constructor_core_calendar_session_new,
                                    accountId, providerType, secrets)) {}

// Takes over the handle as it stands. No clone is made, so the reference passes to the wrapper and
// its destructor frees it. Giving the same handle to two wrappers would free it twice; clone it
// first if the giver must keep a reference.
CoreCalendarSession::CoreCalendarSession(UnsafeFromRawPointer, TovrinHandle pointer) noexcept
    : pointer_(kCoreCalendarSessionOps, pointer) {}

// Builds a wrapper with no core object behind it. Destroying it does nothing, but asking it for a
// handle through clonePointer stops the process.
CoreCalendarSession::CoreCalendarSession(NoPointer) noexcept : pointer_(kCoreCalendarSessionOps, nullptr) {}

// The caller owns the returned reference. The wrapper's own handle is not given away, so the
// wrapper stays usable afterwards.
TovrinHandle CoreCalendarSession::clonePointer() const { return pointer_.clone(); }

// One general export serves many operations, chosen by name. Neither string is parsed or checked
// here, so bad JSON or an unknown operation only comes to light in the core, and failures are
// reported through throwMailBridgeError.
std::string CoreCalendarSession::invokeJson(const std::string& operation, const std::string& payloadJson) const {
  // callMethod finishes before liftString starts, so only the value of a call that returned
  // normally is turned into a std::string.
  return liftString(detail::callMethod(
      pointer_.ops(), [this] { return clonePointer(); }, throwMailBridgeError,
      &tovrin_core_fn_method_core_calendar_session_invoke_json, operation, payloadJson));
}

// ---- CoreCalendarSyncOrchestrator ----

CoreCalendarSyncOrchestrator::CoreCalendarSyncOrchestrator(const std::string& storePath,
                                                           std::shared_ptr<AccountSecretsCallback> secrets)
    : pointer_(
          kCoreCalendarSyncOrchestratorOps,
          detail::callFunction(throwSyncBridgeError, &tovrin_core_fn_constructor_core_calendar_sync_orchestrator_new,
                               storePath, secrets)) {}

// The handle must already belong to a calendar sync orchestrator. TovrinHandle is the same type
// for all the classes, so the compiler cannot catch a handle of another kind, and the wrong free
// function would then run on it.
CoreCalendarSyncOrchestrator::CoreCalendarSyncOrchestrator(UnsafeFromRawPointer, TovrinHandle pointer) noexcept
    : pointer_(kCoreCalendarSyncOrchestratorOps, pointer) {}

// Makes no core call and so can be noexcept, unlike the ordinary constructor, which reports
// failures through throwSyncBridgeError.
CoreCalendarSyncOrchestrator::CoreCalendarSyncOrchestrator(NoPointer) noexcept
    : pointer_(kCoreCalendarSyncOrchestratorOps, nullptr) {}

// Goes through countingCall, so a failed clone stops the process instead of surfacing as a sync
// error that a caller could catch.
TovrinHandle CoreCalendarSyncOrchestrator::clonePointer() const { return pointer_.clone(); }

// Const covers the wrapper alone: its handle does not change, while the core object behind it may.
// There is no value to lift, so returning without an exception is the only sign of success.
void CoreCalendarSyncOrchestrator::configureJson(const std::string& snapshotJson) const {
  detail::callMethod(
      pointer_.ops(), [this] { return clonePointer(); }, throwSyncBridgeError,
      &tovrin_core_fn_method_core_calendar_sync_orchestrator_configure_json, snapshotJson);
}

// Takes a request document, where the contact orchestrator's method of the same name takes an
// account id. Both are plain strings, so passing the wrong kind compiles and reaches the core.
std::string CoreCalendarSyncOrchestrator::executeAccountSyncJson(const std::string& requestJson) const {
  return liftString(detail::callMethod(
      pointer_.ops(), [this] { return clonePointer(); }, throwSyncBridgeError,
      &tovrin_core_fn_method_core_calendar_sync_orchestrator_execute_account_sync_json, requestJson));
}

// Nothing but the handle goes into the call, so what the plan covers is decided by the core and
// not by the caller.
std::string CoreCalendarSyncOrchestrator::planSyncAllJson() const {
  return liftString(detail::callMethod(
      pointer_.ops(), [this] { return clonePointer(); }, throwSyncBridgeError,
      &tovrin_core_fn_method_core_calendar_sync_orchestrator_plan_sync_all_json));
}

// Has the same shape as planSyncAllJson but is bound to another export. With no arguments and
// equal return types, swapping the two export names would compile without notice.
std::string CoreCalendarSyncOrchestrator::planUserRefreshJson() const {
  return liftString(detail::callMethod(
      pointer_.ops(), [this] { return clonePointer(); }, throwSyncBridgeError,
      &tovrin_core_fn_method_core_calendar_sync_orchestrator_plan_user_refresh_json));
}

// ---- CoreContactSession ----

CoreContactSession::CoreContactSession(const std::string& accountId, const std::string& providerType,
                                       std::shared_ptr<AccountSecretsCallback> secrets)
    : pointer_(kCoreContactSessionOps,
               detail::callFunction(throwMailBridgeError, &tovrin_core_fn_constructor_core_contact_session_new,
                                    accountId, providerType, secrets)) {}

// Only stores the handle, without testing it for null; a null passed in gives the same state as
// the NoPointer constructor.
CoreContactSession::CoreContactSession(UnsafeFromRawPointer, TovrinHandle pointer) noexcept
    : pointer_(kCoreContactSessionOps, pointer) {}

CoreContactSession::CoreContactSession(NoPointer) noexcept : pointer_(kCoreContactSessionOps, nullptr) {}

// Adds one reference to the core's count, so a caller that drops the returned handle without
// releasing it keeps the core object alive after this wrapper is gone.
TovrinHandle CoreContactSession::clonePointer() const { return pointer_.clone(); }

// Errors go through the mail error function although this is the contact session, so code that
// catches failures must expect the mail bridge kind. The contact orchestrator reports the sync
// kind instead.
std::string CoreContactSession::invokeJson(const std::string& operation, const std::string& payloadJson) const {
  return liftString(detail::callMethod(
      pointer_.ops(), [this] { return clonePointer(); }, throwMailBridgeError,
      &tovrin_core_fn_method_core_contact_session_invoke_json, operation, payloadJson));
}

// ---- CoreContactSyncOrchestrator ----

CoreContactSyncOrchestrator::CoreContactSyncOrchestrator(const std::string& storePath,
                                                         std::shared_ptr<AccountSecretsCallback> secrets)
    : pointer_(
          kCoreContactSyncOrchestratorOps,
          detail::callFunction(throwSyncBridgeError, &tovrin_core_fn_constructor_core_contact_sync_orchestrator_new,
                               storePath, secrets)) {}

// In the ordinary constructor the core call comes first, so if it throws, pointer_ is never built
// and there is nothing to free. Here the handle already exists, and its release becomes the
// destructor's duty at once.
CoreContactSyncOrchestrator::CoreContactSyncOrchestrator(UnsafeFromRawPointer, TovrinHandle pointer) noexcept
    : pointer_(kCoreContactSyncOrchestratorOps, pointer) {}

CoreContactSyncOrchestrator::CoreContactSyncOrchestrator(NoPointer) noexcept
    : pointer_(kCoreContactSyncOrchestratorOps, nullptr) {}

TovrinHandle CoreContactSyncOrchestrator::clonePointer() const { return pointer_.clone(); }

// The calendar and mail orchestrators call this argument snapshotJson, this one accountsJson. The
// text is passed on unchecked, so a document of the wrong shape is not noticed on this side.
void CoreContactSyncOrchestrator::configureJson(const std::string& accountsJson) const {
  detail::callMethod(
      pointer_.ops(), [this] { return clonePointer(); }, throwSyncBridgeError,
      &tovrin_core_fn_method_core_contact_sync_orchestrator_configure_json, accountsJson);
}

// Despite the Json in the name, the argument is the account id itself, and no quotes or other
// encoding are added here.
std::string CoreContactSyncOrchestrator::executeAccountSyncJson(const std::string& accountId) const {
  return liftString(detail::callMethod(
      pointer_.ops(), [this] { return clonePointer(); }, throwSyncBridgeError,
      &tovrin_core_fn_method_core_contact_sync_orchestrator_execute_account_sync_json, accountId));
}

// Code written over all three orchestrators cannot count on the same plan methods: contacts have
// this one alone, calendar also has planUserRefreshJson, and mail has the latter but no
// planSyncAllJson.
std::string CoreContactSyncOrchestrator::planSyncAllJson() const {
  return liftString(detail::callMethod(
      pointer_.ops(), [this] { return clonePointer(); }, throwSyncBridgeError,
      &tovrin_core_fn_method_core_contact_sync_orchestrator_plan_sync_all_json));
}

// ---- CoreDirectorySession ----

CoreDirectorySession::CoreDirectorySession(const std::string& accountId, const std::string& providerType,
                                           std::shared_ptr<AccountSecretsCallback> secrets)
    : pointer_(kCoreDirectorySessionOps,
               detail::callFunction(throwMailBridgeError, &tovrin_core_fn_constructor_core_directory_session_new,
                                    accountId, providerType, secrets)) {}

// If the handle comes from another wrapper, take it from that wrapper's clonePointer, so that each
// of the two has its own reference to free.
CoreDirectorySession::CoreDirectorySession(UnsafeFromRawPointer, TovrinHandle pointer) noexcept
    : pointer_(kCoreDirectorySessionOps, pointer) {}

CoreDirectorySession::CoreDirectorySession(NoPointer) noexcept : pointer_(kCoreDirectorySessionOps, nullptr) {}

TovrinHandle CoreDirectorySession::clonePointer() const { return pointer_.clone(); }

// The operation name selects the work inside the core, so a new directory operation needs no new
// wrapper method. The price is that a misspelt name compiles.
std::string CoreDirectorySession::invokeJson(const std::string& operation, const std::string& payloadJson) const {
  return liftString(detail::callMethod(
      pointer_.ops(), [this] { return clonePointer(); }, throwMailBridgeError,
      &tovrin_core_fn_method_core_directory_session_invoke_json, operation, payloadJson));
}

// ---- CoreMailSession ----

CoreMailSession::CoreMailSession(const std::string& accountId, const std::string& providerType,
                                 std::shared_ptr<AccountSecretsCallback> secrets)
    : pointer_(kCoreMailSessionOps,
               detail::callFunction(throwMailBridgeError, &tovrin_core_fn_constructor_core_mail_session_new, accountId,
                                    providerType, secrets)) {}

// Asks for no account id, provider type or secrets callback, because these were settled when the
// core object was made.
CoreMailSession::CoreMailSession(UnsafeFromRawPointer, TovrinHandle pointer) noexcept
    : pointer_(kCoreMailSessionOps, pointer) {}

CoreMailSession::CoreMailSession(NoPointer) noexcept : pointer_(kCoreMailSessionOps, nullptr) {}

TovrinHandle CoreMailSession::clonePointer() const { return pointer_.clone(); }

// Nothing is returned, so a caller that must report the outcome has to catch the exception raised
// through throwMailBridgeError.
void CoreMailSession::deleteMessageJson(const std::string& messageIdJson) const {
  detail::callMethod(
      pointer_.ops(), [this] { return clonePointer(); }, throwMailBridgeError,
      &tovrin_core_fn_method_core_mail_session_delete_message_json, messageIdJson);
}

// Gives CoreText by way of liftText, while the other text results in this class become std::string
// by way of liftString. The return type and the lift function belong together and have to be
// changed together.
CoreText CoreMailSession::fetchMessageJson(const std::string& messageIdJson) const {
  return liftText(detail::callMethod(
      pointer_.ops(), [this] { return clonePointer(); }, throwMailBridgeError,
      &tovrin_core_fn_method_core_mail_session_fetch_message_json, messageIdJson));
}

// The general route beside dedicated calls such as sendMessageJson. Both use the same handle and
// the same error function, so callers can treat their failures alike.
std::string CoreMailSession::invokeJson(const std::string& operation, const std::string& payloadJson) const {
  return liftString(detail::callMethod(
      pointer_.ops(), [this] { return clonePointer(); }, throwMailBridgeError,
      &tovrin_core_fn_method_core_mail_session_invoke_json, operation, payloadJson));
}

// The session is the only input. To list another account's mailboxes, use a session constructed
// for that account.
std::string CoreMailSession::listMailboxesJson() const {
  return liftString(detail::callMethod(
      pointer_.ops(), [this] { return clonePointer(); }, throwMailBridgeError,
      &tovrin_core_fn_method_core_mail_session_list_mailboxes_json));
}

// Message first, target mailbox second, which is also the order the export receives. Both are
// strings, so exchanged arguments compile and reach the core the wrong way round.
void CoreMailSession::moveMessageJson(const std::string& messageIdJson, const std::string& targetMailboxIdJson) const {
  detail::callMethod(
      pointer_.ops(), [this] { return clonePointer(); }, throwMailBridgeError,
      &tovrin_core_fn_method_core_mail_session_move_message_json, messageIdJson, targetMailboxIdJson);
}

// Unlike the delete, move and flag calls, this one returns text from the core, so a caller that
// ignores the result loses that answer.
std::string CoreMailSession::sendMessageJson(const std::string& draftJson) const {
  return liftString(detail::callMethod(
      pointer_.ops(), [this] { return clonePointer(); }, throwMailBridgeError,
      &tovrin_core_fn_method_core_mail_session_send_message_json, draftJson));
}

// An absent token and an empty string are different values. The optional is passed on whole;
// unwrapping it here with a default would merge the two cases.
std::string CoreMailSession::syncMailboxJson(const std::string& mailboxIdJson,
                                             const std::optional<std::string>& syncToken) const {
  return liftString(detail::callMethod(
      pointer_.ops(), [this] { return clonePointer(); }, throwMailBridgeError,
      &tovrin_core_fn_method_core_mail_session_sync_mailbox_json, mailboxIdJson, syncToken));
}

// The message id and the flags are forwarded as two separate documents. The wrapper keeps no copy
// of the flags, so there is no local state to bring up to date after the call.
void CoreMailSession::updateFlagsJson(const std::string& messageIdJson, const std::string& flagsJson) const {
  detail::callMethod(
      pointer_.ops(), [this] { return clonePointer(); }, throwMailBridgeError,
      &tovrin_core_fn_method_core_mail_session_update_flags_json, messageIdJson, flagsJson);
}

// ---- CoreMailStoreHandle ----

std::shared_ptr<CoreMailStoreHandle> CoreMailStoreHandle::open(const std::string& path) {
  // The core call comes before any wrapper exists, so a failed open leaves through the store error
  // function without creating an object. Until the next statement adopts it, the handle has no
  // owner; put nothing between the two that can throw or return.
  TovrinHandle pointer =
      detail::callFunction(throwStoreBridgeError, &tovrin_core_fn_constructor_core_mail_store_handle_open, path);
  // The tag selects the adopting constructor, so the reference from the core moves in without a
  // clone. When the last shared_ptr goes, the wrapper is destroyed and frees it.
  return std::make_shared<CoreMailStoreHandle>(UnsafeFromRawPointer{}, pointer);
}

// Used by open once the core has returned a handle; it does not open anything by itself.
CoreMailStoreHandle::CoreMailStoreHandle(UnsafeFromRawPointer, TovrinHandle pointer) noexcept
    : pointer_(kCoreMailStoreHandleOps, pointer) {}

CoreMailStoreHandle::CoreMailStoreHandle(NoPointer) noexcept : pointer_(kCoreMailStoreHandleOps, nullptr) {}

// A clone is another reference to the same store object and not a second open of its path. It
// remains valid after this wrapper has released its own reference.
TovrinHandle CoreMailStoreHandle::clonePointer() const { return pointer_.clone(); }

// Shares its name and argument with the mail session's method but calls another export on another
// object, and reports store errors instead of mail errors. Neither wrapper calls the other.
void CoreMailStoreHandle::deleteMessageJson(const std::string& messageIdJson) const {
  detail::callMethod(
      pointer_.ops(), [this] { return clonePointer(); }, throwStoreBridgeError,
      &tovrin_core_fn_method_core_mail_store_handle_delete_message_json, messageIdJson);
}

// A normal return says that the export succeeded. No id or text comes back by which the caller
// could follow the operation later.
void CoreMailStoreHandle::enqueueMailOpJson(const std::string& opJson) const {
  detail::callMethod(
      pointer_.ops(), [this] { return clonePointer(); }, throwStoreBridgeError,
      &tovrin_core_fn_method_core_mail_store_handle_enqueue_mail_op_json, opJson);
}

// The payload is optional here, unlike in the sessions' invokeJson, so an operation without input
// can pass nullopt instead of an empty document. invokeJsonTaking suits a payload that is present
// and can be given up.
std::string CoreMailStoreHandle::invokeJson(const std::string& operation,
                                            const std::optional<std::string>& payloadJson) const {
  return liftString(detail::callMethod(
      pointer_.ops(), [this] { return clonePointer(); }, throwStoreBridgeError,
      &tovrin_core_fn_method_core_mail_store_handle_invoke_json, operation, payloadJson));
}

// Reaches the same export as invokeJson while holding fewer copies of a big payload. The by-value
// parameter lets the caller move the text in: a 20 MB payload then exists twice while it is being
// lowered and once when callMethod starts. A caller that passes an lvalue keeps its own copy as
// well, which cancels the saving.
std::string CoreMailStoreHandle::invokeJsonTaking(const std::string& operation, std::string payloadJson) const {
  // Copied once, straight into the core's buffer; the text goes before the core reads it.
  detail::LoweredArg payload{lowerOptionalText(payloadJson)};
  // Swapping with an empty temporary hands the allocation to that temporary, which frees it at the
  // end of the statement; clear() could leave the capacity allocated during the call. Lowering has
  // to come before this line, since payloadJson is empty afterwards.
  std::string().swap(payloadJson);
  // The payload goes in already lowered, in place of the optional string that invokeJson passes,
  // while operation is still an ordinary string argument.
  return liftString(detail::callMethod(
      pointer_.ops(), [this] { return clonePointer(); }, throwStoreBridgeError,
      &tovrin_core_fn_method_core_mail_store_handle_invoke_json, operation, payload));
}

std::string CoreMailStoreHandle::listAccountsJson() const {
  return liftString(detail::callMethod(
      pointer_.ops(), [this] { return clonePointer(); }, throwStoreBridgeError,
      &tovrin_core_fn_method_core_mail_store_handle_list_accounts_json));
}

// The account id is plain text, while the mailbox and message ids of the neighbouring methods are
// passed as JSON.
std::string CoreMailStoreHandle::listMailboxesJson(const std::string& accountId) const {
  return liftString(detail::callMethod(
      pointer_.ops(), [this] { return clonePointer(); }, throwStoreBridgeError,
      &tovrin_core_fn_method_core_mail_store_handle_list_mailboxes_json, accountId));
}

// There is no limit argument as in searchMessagesJson, so the core decides how much comes back,
// and the whole result is held in memory as one string.
std::string CoreMailStoreHandle::listMessagesJson(const std::string& mailboxIdJson) const {
  return liftString(detail::callMethod(
      pointer_.ops(), [this] { return clonePointer(); }, throwStoreBridgeError,
      &tovrin_core_fn_method_core_mail_store_handle_list_messages_json, mailboxIdJson));
}

// Returns std::string, whereas the mail session's fetchMessageJson returns CoreText, so code that
// accepts a message from either source has to deal with two types.
std::string CoreMailStoreHandle::loadMessageJson(const std::string& messageIdJson) const {
  return liftString(detail::callMethod(
      pointer_.ops(), [this] { return clonePointer(); }, throwStoreBridgeError,
      &tovrin_core_fn_method_core_mail_store_handle_load_message_json, messageIdJson));
}

// Keeps a missing token apart from a failure: nullopt means that none came back, while a store
// error throws. The result can go straight into CoreMailSession::syncMailboxJson, which accepts
// the same optional type.
std::optional<std::string> CoreMailStoreHandle::loadSyncToken(const std::string& mailboxIdJson) const {
  return liftOptionalString(detail::callMethod(
      pointer_.ops(), [this] { return clonePointer(); }, throwStoreBridgeError,
      &tovrin_core_fn_method_core_mail_store_handle_load_sync_token, mailboxIdJson));
}

// Takes a definite string and not an optional, so this call cannot express the absence of a token.
// The mailbox id comes first and the token second, and the compiler would accept them swapped.
void CoreMailStoreHandle::saveSyncToken(const std::string& mailboxIdJson, const std::string& token) const {
  detail::callMethod(
      pointer_.ops(), [this] { return clonePointer(); }, throwStoreBridgeError,
      &tovrin_core_fn_method_core_mail_store_handle_save_sync_token, mailboxIdJson, token);
}

// An integer needs no lift step, so the value from callMethod is returned directly.
std::int32_t CoreMailStoreHandle::schemaVersion() const {
  return detail::callMethod(
      pointer_.ops(), [this] { return clonePointer(); }, throwStoreBridgeError,
      &tovrin_core_fn_method_core_mail_store_handle_schema_version);
}

// The limit is signed and goes on unchecked, so zero and negative values reach the core too.
// Account id and query are both strings, and swapping them compiles.
std::string CoreMailStoreHandle::searchMessagesJson(const std::string& accountId, const std::string& query,
                                                    std::int32_t limit) const {
  return liftString(detail::callMethod(
      pointer_.ops(), [this] { return clonePointer(); }, throwStoreBridgeError,
      &tovrin_core_fn_method_core_mail_store_handle_search_messages_json, accountId, query, limit));
}

// None of the three upsert methods returns the stored record or tells whether it was new; a caller
// that needs this has to read it back.
void CoreMailStoreHandle::upsertAccountJson(const std::string& accountJson) const {
  detail::callMethod(
      pointer_.ops(), [this] { return clonePointer(); }, throwStoreBridgeError,
      &tovrin_core_fn_method_core_mail_store_handle_upsert_account_json, accountJson);
}

void CoreMailStoreHandle::upsertMailboxJson(const std::string& mailboxJson) const {
  detail::callMethod(
      pointer_.ops(), [this] { return clonePointer(); }, throwStoreBridgeError,
      &tovrin_core_fn_method_core_mail_store_handle_upsert_mailbox_json, mailboxJson);
}

// Each document costs its own core call, so storing 100 messages this way makes 100 of them.
void CoreMailStoreHandle::upsertMessageJson(const std::string& messageJson) const {
  detail::callMethod(
      pointer_.ops(), [this] { return clonePointer(); }, throwStoreBridgeError,
      &tovrin_core_fn_method_core_mail_store_handle_upsert_message_json, messageJson);
}

// ---- CoreMailSyncOrchestrator ----

CoreMailSyncOrchestrator::CoreMailSyncOrchestrator(const std::string& storePath,
                                                   std::shared_ptr<AccountSecretsCallback> secrets)
    : pointer_(kCoreMailSyncOrchestratorOps,
               detail::callFunction(throwSyncBridgeError, &tovrin_core_fn_constructor_core_mail_sync_orchestrator_new,
                                    storePath, secrets)) {}

CoreMailSyncOrchestrator::CoreMailSyncOrchestrator(UnsafeFromRawPointer, TovrinHandle pointer) noexcept
    : pointer_(kCoreMailSyncOrchestratorOps, pointer) {}

CoreMailSyncOrchestrator::CoreMailSyncOrchestrator(NoPointer) noexcept
    : pointer_(kCoreMailSyncOrchestratorOps, nullptr) {}

TovrinHandle CoreMailSyncOrchestrator::clonePointer() const { return pointer_.clone(); }

// The wrapper stores no copy of the snapshot. Two wrappers that hold references to one core object
// share what this call sets, since a clone is only a further reference.
void CoreMailSyncOrchestrator::configureJson(const std::string& snapshotJson) const {
  detail::callMethod(
      pointer_.ops(), [this] { return clonePointer(); }, throwSyncBridgeError,
      &tovrin_core_fn_method_core_mail_sync_orchestrator_configure_json, snapshotJson);
}

// The result is unsigned, so subtracting a larger number from it wraps round instead of going
// negative. The profile is free text, and a misspelt one is not caught by the compiler.
std::uint64_t CoreMailSyncOrchestrator::deferredRolesDelaySecs(const std::string& powerProfile) const {
  return detail::callMethod(
      pointer_.ops(), [this] { return clonePointer(); }, throwSyncBridgeError,
      &tovrin_core_fn_method_core_mail_sync_orchestrator_deferred_roles_delay_secs, powerProfile);
}

// Uses liftText like CoreMailSession::fetchMessageJson, while the plan methods of this class
// return std::string.
CoreText CoreMailSyncOrchestrator::executeWorkItemJson(const std::string& itemJson) const {
  return liftText(detail::callMethod(
      pointer_.ops(), [this] { return clonePointer(); }, throwSyncBridgeError,
      &tovrin_core_fn_method_core_mail_sync_orchestrator_execute_work_item_json, itemJson));
}

// Has the same types as deferredRolesDelaySecs, so only the export name tells them apart; a
// copying slip would compile and return the wrong number of seconds.
std::uint64_t CoreMailSyncOrchestrator::foregroundRefreshMinimumSecs(const std::string& powerProfile) const {
  return detail::callMethod(
      pointer_.ops(), [this] { return clonePointer(); }, throwSyncBridgeError,
      &tovrin_core_fn_method_core_mail_sync_orchestrator_foreground_refresh_minimum_secs, powerProfile);
}

// Passes nullptr where most methods of this class pass throwSyncBridgeError, and runs the call
// inside orStop. Callers should therefore not rely on catching a sync error from it.
void CoreMailSyncOrchestrator::closeIdleStores() const {
  detail::orStop("CoreMailSyncOrchestrator.close_idle_stores", [&] {
    detail::callMethod(
        pointer_.ops(), [this] { return clonePointer(); }, nullptr,
        &tovrin_core_fn_method_core_mail_sync_orchestrator_close_idle_stores);
  });
}

// The value passes through two returns, from the inner lambda to orStop and from there to the
// caller. It is in seconds, so a timer that counts milliseconds needs it converted: 30 becomes
// 30000.
std::uint64_t CoreMailSyncOrchestrator::mailOpQueuePollIntervalSecs() const {
  // The label uses the core's spelling of the method, matching the end of the export name. Keep
  // the two in step when renaming, as the compiler does not compare them.
  return detail::orStop("CoreMailSyncOrchestrator.mail_op_queue_poll_interval_secs", [&] {
    return detail::callMethod(
        pointer_.ops(), [this] { return clonePointer(); }, nullptr,
        &tovrin_core_fn_method_core_mail_sync_orchestrator_mail_op_queue_poll_interval_secs);
  });
}

// Unlike the poll interval above, planning reports typed errors, so a timer handler that calls
// both needs a catch for this one.
std::string CoreMailSyncOrchestrator::planBackgroundTickJson() const {
  return liftString(detail::callMethod(
      pointer_.ops(), [this] { return clonePointer(); }, throwSyncBridgeError,
      &tovrin_core_fn_method_core_mail_sync_orchestrator_plan_background_tick_json));
}

// Nothing in this wrapper waits for the time that deferredRolesDelaySecs returns; the two calls
// are independent, and the caller has to arrange the timing.
std::string CoreMailSyncOrchestrator::planDeferredRolesSyncJson(const std::string& rolesJson) const {
  return liftString(detail::callMethod(
      pointer_.ops(), [this] { return clonePointer(); }, throwSyncBridgeError,
      &tovrin_core_fn_method_core_mail_sync_orchestrator_plan_deferred_roles_sync_json, rolesJson));
}

// The flag is only passed on; nothing is deferred on this side.
std::string CoreMailSyncOrchestrator::planLaunchMessageSyncJson(bool deferNonInbox) const {
  return liftString(detail::callMethod(
      pointer_.ops(), [this] { return clonePointer(); }, throwSyncBridgeError,
      &tovrin_core_fn_method_core_mail_sync_orchestrator_plan_launch_message_sync_json, deferNonInbox));
}

// Takes the same flag and returns the same type as planLaunchMessageSyncJson, so callers have to
// choose by name, and a mix-up shows only in the content of the plan.
std::string CoreMailSyncOrchestrator::planLaunchSyncJson(bool deferNonInbox) const {
  return liftString(detail::callMethod(
      pointer_.ops(), [this] { return clonePointer(); }, throwSyncBridgeError,
      &tovrin_core_fn_method_core_mail_sync_orchestrator_plan_launch_sync_json, deferNonInbox));
}

// The two ids differ in form: the account id is plain text and the mailbox id is JSON. Swapping
// them still compiles.
std::string CoreMailSyncOrchestrator::planPushNotificationJson(const std::string& accountId,
                                                               const std::string& mailboxIdJson) const {
  return liftString(detail::callMethod(
      pointer_.ops(), [this] { return clonePointer(); }, throwSyncBridgeError,
      &tovrin_core_fn_method_core_mail_sync_orchestrator_plan_push_notification_json, accountId, mailboxIdJson));
}

std::string CoreMailSyncOrchestrator::planUserRefreshJson() const {
  return liftString(detail::callMethod(
      pointer_.ops(), [this] { return clonePointer(); }, throwSyncBridgeError,
      &tovrin_core_fn_method_core_mail_sync_orchestrator_plan_user_refresh_json));
}

// A separate export from planUserRefreshJson with an equal signature. Each is its own core call,
// and neither result is derived from the other here.
std::string CoreMailSyncOrchestrator::planUserRefreshMessageSyncJson() const {
  return liftString(detail::callMethod(
      pointer_.ops(), [this] { return clonePointer(); }, throwSyncBridgeError,
      &tovrin_core_fn_method_core_mail_sync_orchestrator_plan_user_refresh_message_sync_json));
}

// Takes a bare account id in spite of the suffix, and returns nothing. One call names one account,
// so several accounts need a call each.
void CoreMailSyncOrchestrator::pruneMailSyncWindowJson(const std::string& accountId) const {
  detail::callMethod(
      pointer_.ops(), [this] { return clonePointer(); }, throwSyncBridgeError,
      &tovrin_core_fn_method_core_mail_sync_orchestrator_prune_mail_sync_window_json, accountId);
}

// Passes the sync error function even though it returns nothing, so an input handler that calls
// this has to be ready for an exception.
void CoreMailSyncOrchestrator::recordUserActivity() const {
  detail::callMethod(
      pointer_.ops(), [this] { return clonePointer(); }, throwSyncBridgeError,
      &tovrin_core_fn_method_core_mail_sync_orchestrator_record_user_activity);
}

// ---- CoreMeetingSession ----

CoreMeetingSession::CoreMeetingSession(const std::string& accountId, const std::string& service,
                                       std::shared_ptr<AccountSecretsCallback> secrets)
    : pointer_(kCoreMeetingSessionOps,
               detail::callFunction(throwMailBridgeError, &tovrin_core_fn_constructor_core_meeting_session_new,
                                    accountId, service, secrets)) {}

// The ordinary constructor takes a service string in the position where the other account sessions
// take a provider type. With an adopted handle that choice has already been made.
CoreMeetingSession::CoreMeetingSession(UnsafeFromRawPointer, TovrinHandle pointer) noexcept
    : pointer_(kCoreMeetingSessionOps, pointer) {}

CoreMeetingSession::CoreMeetingSession(NoPointer) noexcept : pointer_(kCoreMeetingSessionOps, nullptr) {}

TovrinHandle CoreMeetingSession::clonePointer() const { return pointer_.clone(); }

// The result text is not parsed here, so the caller must know from the operation it named what
// shape to expect.
std::string CoreMeetingSession::invokeJson(const std::string& operation, const std::string& payloadJson) const {
  return liftString(detail::callMethod(
      pointer_.ops(), [this] { return clonePointer(); }, throwMailBridgeError,
      &tovrin_core_fn_method_core_meeting_session_invoke_json, operation, payloadJson));
}

// ---- CoreOutOfOfficeSession ----

CoreOutOfOfficeSession::CoreOutOfOfficeSession(const std::string& accountId, const std::string& providerType,
                                               std::shared_ptr<AccountSecretsCallback> secrets)
    : pointer_(kCoreOutOfOfficeSessionOps,
               detail::callFunction(throwMailBridgeError, &tovrin_core_fn_constructor_core_out_of_office_session_new,
                                    accountId, providerType, secrets)) {}

CoreOutOfOfficeSession::CoreOutOfOfficeSession(UnsafeFromRawPointer, TovrinHandle pointer) noexcept
    : pointer_(kCoreOutOfOfficeSessionOps, pointer) {}

// Does not touch the core, so not even the load check runs; clonePointer would run it and then
// stop on the null handle.
CoreOutOfOfficeSession::CoreOutOfOfficeSession(NoPointer) noexcept : pointer_(kCoreOutOfOfficeSessionOps, nullptr) {}

TovrinHandle CoreOutOfOfficeSession::clonePointer() const { return pointer_.clone(); }

// Shares its error function with the calendar, contact, directory, mail, meeting, rules and task
// sessions, so one handler for mail bridge errors covers them all.
std::string CoreOutOfOfficeSession::invokeJson(const std::string& operation, const std::string& payloadJson) const {
  return liftString(detail::callMethod(
      pointer_.ops(), [this] { return clonePointer(); }, throwMailBridgeError,
      &tovrin_core_fn_method_core_out_of_office_session_invoke_json, operation, payloadJson));
}

// ---- CoreRulesSession ----

CoreRulesSession::CoreRulesSession(const std::string& accountId, const std::string& providerType,
                                   std::shared_ptr<AccountSecretsCallback> secrets)
    : pointer_(kCoreRulesSessionOps,
               detail::callFunction(throwMailBridgeError, &tovrin_core_fn_constructor_core_rules_session_new, accountId,
                                    providerType, secrets)) {}

CoreRulesSession::CoreRulesSession(UnsafeFromRawPointer, TovrinHandle pointer) noexcept
    : pointer_(kCoreRulesSessionOps, pointer) {}

CoreRulesSession::CoreRulesSession(NoPointer) noexcept : pointer_(kCoreRulesSessionOps, nullptr) {}

TovrinHandle CoreRulesSession::clonePointer() const { return pointer_.clone(); }

// The text of a call that succeeded is not inspected. An outcome that the core describes inside
// the JSON has to be read by the caller, because it raises no exception here.
std::string CoreRulesSession::invokeJson(const std::string& operation, const std::string& payloadJson) const {
  return liftString(detail::callMethod(
      pointer_.ops(), [this] { return clonePointer(); }, throwMailBridgeError,
      &tovrin_core_fn_method_core_rules_session_invoke_json, operation, payloadJson));
}

// ---- CoreSecurityScanner ----

CoreSecurityScanner::CoreSecurityScanner()
    : pointer_(kCoreSecurityScannerOps, detail::orStop("CoreSecurityScanner.new", [] {
                 // Uses coreCall directly, as there is neither an argument to lower nor a typed
                 // error function to pass. The handle is obtained before pointer_ is constructed,
                 // so a failure here leaves no half-built wrapper to release.
                 return coreCall([](TovrinCoreCallStatus* status) {
                   return tovrin_core_fn_constructor_core_security_scanner_new(status);
                 });
               })) {}

CoreSecurityScanner::CoreSecurityScanner(UnsafeFromRawPointer, TovrinHandle pointer) noexcept
    : pointer_(kCoreSecurityScannerOps, pointer) {}

// The tag matters because the constructor without arguments does create a core scanner; this one
// leaves the handle null.
CoreSecurityScanner::CoreSecurityScanner(NoPointer) noexcept : pointer_(kCoreSecurityScannerOps, nullptr) {}

TovrinHandle CoreSecurityScanner::clonePointer() const { return pointer_.clone(); }

// Either body may be absent, and nullopt is passed on as such. HTML comes before plain text; both
// have the same type, so reversed arguments compile and feed the wrong body into each position.
std::string CoreSecurityScanner::computeBodyHash(const std::optional<std::string>& html,
                                                 const std::optional<std::string>& plain,
                                                 const std::string& fromEmail) const {
  // liftString runs inside the orStop lambda too, so turning the result into a string is covered
  // along with the core call itself.
  return detail::orStop("CoreSecurityScanner.compute_body_hash", [&] {
    return liftString(detail::callMethod(
        pointer_.ops(), [this] { return clonePointer(); }, nullptr,
        &tovrin_core_fn_method_core_security_scanner_compute_body_hash, html, plain, fromEmail));
  });
}

std::int32_t CoreSecurityScanner::scanEngineVersion() const {
  return detail::orStop("CoreSecurityScanner.scan_engine_version", [&] {
    return detail::callMethod(
        pointer_.ops(), [this] { return clonePointer(); }, nullptr,
        &tovrin_core_fn_method_core_security_scanner_scan_engine_version);
  });
}

// The one scanner method with a typed error, reported through throwSecurityBridgeError; the other
// two pass nullptr and run inside orStop. Callers need a handler for this call only.
std::string CoreSecurityScanner::scanMessage(const std::string& messageJson, const std::string& configJson) const {
  return liftString(detail::callMethod(
      pointer_.ops(), [this] { return clonePointer(); }, throwSecurityBridgeError,
      &tovrin_core_fn_method_core_security_scanner_scan_message, messageJson, configJson));
}

// ---- CoreSyncSession ----

CoreSyncSession::CoreSyncSession(const std::string& storePath, const std::string& accountId,
                                 const std::string& providerType, std::shared_ptr<AccountSecretsCallback> secrets)
    : pointer_(kCoreSyncSessionOps,
               detail::callFunction(throwSyncBridgeError, &tovrin_core_fn_constructor_core_sync_session_new, storePath,
                                    accountId, providerType, secrets)) {}

// The ordinary constructor takes three strings in a row, store path, account id and provider type,
// whose order the compiler cannot check. This overload needs none of them.
CoreSyncSession::CoreSyncSession(UnsafeFromRawPointer, TovrinHandle pointer) noexcept
    : pointer_(kCoreSyncSessionOps, pointer) {}

CoreSyncSession::CoreSyncSession(NoPointer) noexcept : pointer_(kCoreSyncSessionOps, nullptr) {}

TovrinHandle CoreSyncSession::clonePointer() const { return pointer_.clone(); }

// Has the same signature as processMailOpQueueOnce but its own export. There is no loop on this
// side in either method, so how much of the queue one call handles is decided in the core.
std::string CoreSyncSession::drainMailOpQueue() const {
  return liftString(detail::callMethod(
      pointer_.ops(), [this] { return clonePointer(); }, throwSyncBridgeError,
      &tovrin_core_fn_method_core_sync_session_drain_mail_op_queue));
}

std::string CoreSyncSession::listEwsItemIdsJson(const std::string& mailboxIdJson) const {
  return liftString(detail::callMethod(
      pointer_.ops(), [this] { return clonePointer(); }, throwSyncBridgeError,
      &tovrin_core_fn_method_core_sync_session_list_ews_item_ids_json, mailboxIdJson));
}

std::string CoreSyncSession::processMailOpQueueOnce() const {
  return liftString(detail::callMethod(
      pointer_.ops(), [this] { return clonePointer(); }, throwSyncBridgeError,
      &tovrin_core_fn_method_core_sync_session_process_mail_op_queue_once));
}

// Limits the request to the mailbox given as JSON; refreshMailboxesJson takes no argument at all.
std::string CoreSyncSession::refreshMailboxJson(const std::string& mailboxIdJson) const {
  return liftString(detail::callMethod(
      pointer_.ops(), [this] { return clonePointer(); }, throwSyncBridgeError,
      &tovrin_core_fn_method_core_sync_session_refresh_mailbox_json, mailboxIdJson));
}

// Its name differs from refreshMailboxJson by two letters, but the missing argument makes a
// confused call fail to compile.
std::string CoreSyncSession::refreshMailboxesJson() const {
  return liftString(detail::callMethod(
      pointer_.ops(), [this] { return clonePointer(); }, throwSyncBridgeError,
      &tovrin_core_fn_method_core_sync_session_refresh_mailboxes_json));
}

// The token is the only argument and may be absent, so a first call can be made before any token
// exists.
std::string CoreSyncSession::syncEwsFolderHierarchyJson(const std::optional<std::string>& syncToken) const {
  return liftString(detail::callMethod(
      pointer_.ops(), [this] { return clonePointer(); }, throwSyncBridgeError,
      &tovrin_core_fn_method_core_sync_session_sync_ews_folder_hierarchy_json, syncToken));
}

// The mailbox is required and only the token is optional. Nothing here loops over pages or
// remembers a token, so a caller that wants more than one page has to call again.
std::string CoreSyncSession::syncEwsMailboxPageJson(const std::string& mailboxIdJson,
                                                    const std::optional<std::string>& syncToken) const {
  return liftString(detail::callMethod(
      pointer_.ops(), [this] { return clonePointer(); }, throwSyncBridgeError,
      &tovrin_core_fn_method_core_sync_session_sync_ews_mailbox_page_json, mailboxIdJson, syncToken));
}

// ---- CoreTaskSession ----

CoreTaskSession::CoreTaskSession(const std::string& accountId, const std::string& providerType,
                                 std::shared_ptr<AccountSecretsCallback> secrets)
    : pointer_(kCoreTaskSessionOps,
               detail::callFunction(throwMailBridgeError, &tovrin_core_fn_constructor_core_task_session_new, accountId,
                                    providerType, secrets)) {}

CoreTaskSession::CoreTaskSession(UnsafeFromRawPointer, TovrinHandle pointer) noexcept
    : pointer_(kCoreTaskSessionOps, pointer) {}

CoreTaskSession::CoreTaskSession(NoPointer) noexcept : pointer_(kCoreTaskSessionOps, nullptr) {}

// Does not show in the wrapper's own state: pointer_ keeps its reference, and the destructor later
// frees that one only.
TovrinHandle CoreTaskSession::clonePointer() const { return pointer_.clone(); }

// The handle is requested anew through clonePointer for this call, so calling it on a wrapper made
// with NoPointer stops the process when callMethod asks for the handle, instead of throwing a mail
// error.
std::string CoreTaskSession::invokeJson(const std::string& operation, const std::string& payloadJson) const {
  return liftString(detail::callMethod(
      pointer_.ops(), [this] { return clonePointer(); }, throwMailBridgeError,
      &tovrin_core_fn_method_core_task_session_invoke_json, operation, payloadJson));
}

}  // namespace tovrin_bindings
