#pragma once
// The core's stateless free functions. Texts are UTF-8.
//
// The functions that declare no error report bad input in-band (parseIcsEvent through the
// record's `error`); should the core fail one of them anyway, the caller gets an
// InterfaceInternalError instead of a stopped process: they read outside input.

#include <string>

#include "tovrin_bindings/errors.hpp"
#include "tovrin_bindings/records.hpp"
#include "tovrin_bindings/runtime.hpp"

namespace tovrin_bindings {

std::string coreVersion();
// These throw SyncBridgeError.
std::string mailboxFolderRulesJson(const std::string& mailboxesJson);
std::string mergeCalendarCollectionSyncJson(const std::string& inputJson);
std::string protectedCalendarEventsForFullReplaceJson(const std::string& inputJson);
std::string validateImapWireStringJson(const std::string& value, const std::string& context);
std::string validateSmtpMailboxJson(const std::string& address);
std::string withPreservedLocalMetadataJson(const std::string& inputJson);

ParsedEventFFI parseIcsEvent(const std::string& ics);
ParsedBodiesFFI parseRfc822Bodies(const Bytes& raw);
std::string parseRfc822PlainText(const Bytes& raw);
std::string writeMeetingReplyIcsFfi(const WriteMeetingReplyInputFFI& input);
std::string writeMeetingRequestIcsFfi(const WriteMeetingRequestInputFFI& input);

}  // namespace tovrin_bindings
