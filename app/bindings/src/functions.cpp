// The free functions: one export call each.
#include "tovrin_bindings/functions.hpp"

#include "call_support.hpp"

namespace tovrin_bindings {

namespace {

// The shared path for exports that take one text and return one. The input is lowered into a core
// buffer that the export consumes, status 1 is thrown as SyncBridgeError, and the answer's buffer
// is freed by liftString.
std::string syncTextCall(TovrinString (*fn)(TovrinString, TovrinCoreCallStatus*), const std::string& input) {
  return liftString(detail::callFunction(throwSyncBridgeError, fn, input));
}

}  // namespace

// Without a thrower, a status 1 would surface as unexpectedCoreCallError.
std::string coreVersion() { return liftString(detail::callFunction(nullptr, &tovrin_core_fn_func_core_version)); }

std::string mailboxFolderRulesJson(const std::string& mailboxesJson) {
  return syncTextCall(&tovrin_core_fn_func_mailbox_folder_rules_json, mailboxesJson);
}

std::string mergeCalendarCollectionSyncJson(const std::string& inputJson) {
  return syncTextCall(&tovrin_core_fn_func_merge_calendar_collection_sync_json, inputJson);
}

std::string protectedCalendarEventsForFullReplaceJson(const std::string& inputJson) {
  return syncTextCall(&tovrin_core_fn_func_protected_calendar_events_for_full_replace_json, inputJson);
}

// Two texts do not fit syncTextCall. They are lowered in order, and if lowering context throws,
// the buffer of value is freed and the export does not run.
std::string validateImapWireStringJson(const std::string& value, const std::string& context) {
  return liftString(
      detail::callFunction(throwSyncBridgeError, &tovrin_core_fn_func_validate_imap_wire_string_json, value, context));
}

std::string validateSmtpMailboxJson(const std::string& address) {
  return syncTextCall(&tovrin_core_fn_func_validate_smtp_mailbox_json, address);
}

std::string withPreservedLocalMetadataJson(const std::string& inputJson) {
  return syncTextCall(&tovrin_core_fn_func_with_preserved_local_metadata_json, inputJson);
}

// The calls below declare no error. A failure all the same is thrown as InterfaceInternalError
// (they read outside input; stopping the application would be worse).

ParsedEventFFI parseIcsEvent(const std::string& ics) {
  // The record must fill the answer exactly; leftover bytes throw incompleteData.
  return liftWhole(detail::callFunction(nullptr, &tovrin_core_fn_func_parse_ics_event, ics), readParsedEventFFI);
}

ParsedBodiesFFI parseRfc822Bodies(const Bytes& raw) {
  return liftWhole(makeCoreCall(
                       [&](TovrinCoreCallStatus* status) {
                         // lowerArg has no overload for Bytes, so this call goes to makeCoreCall
                         // directly. Lowering inside the lambda puts it after the load-time gate,
                         // which matters because the buffer is allocated by the core.
                         OwnedBuffer bytes = lowerData(raw);
                         // release() hands the buffer to the export, so the destructor of bytes
                         // has nothing left to free.
                         return tovrin_core_fn_func_parse_rfc822_bodies(bytes.release(), status);
                       },
                       nullptr),
                   readParsedBodiesFFI);
}

std::string parseRfc822PlainText(const Bytes& raw) {
  return liftString(makeCoreCall(
      [&](TovrinCoreCallStatus* status) {
        // If this throws, the export is not called and the exception reaches the caller unchanged.
        OwnedBuffer bytes = lowerData(raw);
        return tovrin_core_fn_func_parse_rfc822_plain_text(bytes.release(), status);
      },
      nullptr));
}

std::string writeMeetingReplyIcsFfi(const WriteMeetingReplyInputFFI& input) {
  return liftString(makeCoreCall(
      [&](TovrinCoreCallStatus* status) {
        // The whole input crosses as one buffer, not field by field.
        OwnedBuffer record = lowerRecord(input);
        return tovrin_core_fn_func_write_meeting_reply_ics_ffi(record.release(), status);
      },
      nullptr));
}

std::string writeMeetingRequestIcsFfi(const WriteMeetingRequestInputFFI& input) {
  return liftString(makeCoreCall(
      [&](TovrinCoreCallStatus* status) {
        // A local owner frees the record if anything throws before release().
        OwnedBuffer record = lowerRecord(input);
        return tovrin_core_fn_func_write_meeting_request_ics_ffi(record.release(), status);
      },
      nullptr));
}

}  // namespace tovrin_bindings
