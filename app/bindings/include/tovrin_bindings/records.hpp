#pragma once
// The seven typed records that cross the core interface in buffers (the rest travels as JSON
// text). Plain values; fields in wire order; equality and hashing over every field.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tovrin_bindings/runtime.hpp"

namespace tovrin_bindings {

// Answer of the bearer HTTP callback (application to core).
struct BearerHttpBridgeResponse {
  std::uint16_t statusCode = 0;
  Bytes body;
  friend bool operator==(const BearerHttpBridgeResponse&, const BearerHttpBridgeResponse&) = default;
};

struct ParsedAttachmentFFI {
  std::string filename;
  std::string mimeType;
  std::int64_t sizeBytes = 0;
  std::optional<std::int32_t> partIndex;
  friend bool operator==(const ParsedAttachmentFFI&, const ParsedAttachmentFFI&) = default;
};

struct ParsedAttendeeFFI {
  std::string email;
  std::optional<std::string> name;
  std::string responseStatus;
  bool isOptional = false;
  friend bool operator==(const ParsedAttendeeFFI&, const ParsedAttendeeFFI&) = default;
};

struct ParsedBodiesFFI {
  std::optional<std::string> textPlain;
  std::optional<std::string> textHtml;
  std::vector<ParsedAttachmentFFI> attachments;
  friend bool operator==(const ParsedBodiesFFI&, const ParsedBodiesFFI&) = default;
};

// The first event of an iCalendar text. When the text cannot be read, `error` holds the reason
// and every other field is absent, false or empty.
struct ParsedEventFFI {
  std::optional<std::string> uid;
  std::optional<std::string> summary;
  std::optional<std::string> method;
  std::optional<std::string> description;
  std::optional<std::string> location;
  std::optional<std::string> dtStartRfc3339;
  std::optional<std::string> dtEndRfc3339;
  bool allDay = false;
  std::optional<std::string> recurrenceIdRfc3339;
  std::optional<std::string> tzid;
  std::optional<std::string> rrule;
  std::vector<std::string> exdatesRfc3339;
  std::optional<std::string> calendarMethod;
  std::optional<std::string> eventStatus;
  std::optional<std::int32_t> sequence;
  std::optional<std::string> organizerEmail;
  std::optional<std::string> organizerName;
  std::vector<ParsedAttendeeFFI> attendees;
  std::optional<std::string> error;
  friend bool operator==(const ParsedEventFFI&, const ParsedEventFFI&) = default;
};

struct WriteMeetingRequestInputFFI {
  std::string uid;
  std::string summary;
  std::optional<std::string> description;
  std::optional<std::string> location;
  std::optional<std::string> roomResourceEmail;
  std::string organizerEmail;
  std::optional<std::string> organizerName;
  std::string startRfc3339;
  std::string endRfc3339;
  std::optional<std::string> recurrenceRule;
  std::optional<std::string> onlineMeetingUrl;
  friend bool operator==(const WriteMeetingRequestInputFFI&, const WriteMeetingRequestInputFFI&) = default;
};

struct WriteMeetingReplyInputFFI {
  std::string uid;
  std::int32_t sequence = 0;
  std::string organizerEmail;
  std::optional<std::string> organizerName;
  std::string attendeeEmail;
  std::optional<std::string> attendeeName;
  std::string partstat;
  std::optional<std::string> proposedStartRfc3339;
  std::optional<std::string> proposedEndRfc3339;
  // The invitation being answered, as received.
  std::optional<std::string> invitationIcs;
  // Without an invitation naming one: the start of the one occurrence of a series answered.
  std::optional<std::string> occurrenceStartRfc3339;
  bool occurrenceAllDay = false;
  friend bool operator==(const WriteMeetingReplyInputFFI&, const WriteMeetingReplyInputFFI&) = default;
};

// Nested forms: the fields in declaration order. A failed read yields no record.
BearerHttpBridgeResponse readBearerHttpBridgeResponse(Reader& r);
void writeRecord(Writer& w, const BearerHttpBridgeResponse& v);
ParsedAttachmentFFI readParsedAttachmentFFI(Reader& r);
void writeRecord(Writer& w, const ParsedAttachmentFFI& v);
ParsedAttendeeFFI readParsedAttendeeFFI(Reader& r);
void writeRecord(Writer& w, const ParsedAttendeeFFI& v);
ParsedBodiesFFI readParsedBodiesFFI(Reader& r);
void writeRecord(Writer& w, const ParsedBodiesFFI& v);
ParsedEventFFI readParsedEventFFI(Reader& r);
void writeRecord(Writer& w, const ParsedEventFFI& v);
WriteMeetingRequestInputFFI readWriteMeetingRequestInputFFI(Reader& r);
void writeRecord(Writer& w, const WriteMeetingRequestInputFFI& v);
WriteMeetingReplyInputFFI readWriteMeetingReplyInputFFI(Reader& r);
void writeRecord(Writer& w, const WriteMeetingReplyInputFFI& v);

// Sequences of the element records.
std::vector<ParsedAttendeeFFI> readSequenceParsedAttendeeFFI(Reader& r);
void writeSequence(Writer& w, const std::vector<ParsedAttendeeFFI>& v);
std::vector<ParsedAttachmentFFI> readSequenceParsedAttachmentFFI(Reader& r);
void writeSequence(Writer& w, const std::vector<ParsedAttachmentFFI>& v);

// Whole forms (a buffer holding exactly one record).
template <class Record>
OwnedBuffer lowerRecord(const Record& v) {
  return lowerWhole([&](Writer& w) { writeRecord(w, v); });
}

}  // namespace tovrin_bindings

#define TOVRIN_BINDINGS_RECORD_HASH(Record)                                  \
  template <>                                                                \
  struct std::hash<tovrin_bindings::Record> {                                \
    std::size_t operator()(const tovrin_bindings::Record& v) const noexcept; \
  };
TOVRIN_BINDINGS_RECORD_HASH(BearerHttpBridgeResponse)
TOVRIN_BINDINGS_RECORD_HASH(ParsedAttachmentFFI)
TOVRIN_BINDINGS_RECORD_HASH(ParsedAttendeeFFI)
TOVRIN_BINDINGS_RECORD_HASH(ParsedBodiesFFI)
TOVRIN_BINDINGS_RECORD_HASH(ParsedEventFFI)
TOVRIN_BINDINGS_RECORD_HASH(WriteMeetingRequestInputFFI)
TOVRIN_BINDINGS_RECORD_HASH(WriteMeetingReplyInputFFI)
#undef TOVRIN_BINDINGS_RECORD_HASH
