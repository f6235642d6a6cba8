// Buffer forms and hashing of the typed records.
#include "tovrin_bindings/records.hpp"

#include "hash.hpp"

namespace tovrin_bindings {

// Field order is the wire format: nothing in the buffer names a field, so this reader and the
// writer below must visit the same fields in the same order. Here that is a big-endian u16, then
// the body with its length in front, so status 404 with an empty body is 01 94 00 00 00 00. The
// other records pair up in the same way.
BearerHttpBridgeResponse readBearerHttpBridgeResponse(Reader& r) {
  BearerHttpBridgeResponse v;
  v.statusCode = r.readU16();
  v.body = readData(r);
  return v;
}

void writeRecord(Writer& w, const BearerHttpBridgeResponse& v) {
  w.writeU16(v.statusCode);
  writeData(w, v.body);
}

// Texts are read by their own length prefix, so a wrong length in filename shifts whatever follows
// it. sizeBytes is signed and passes through unchecked, negative values included. partIndex takes
// one byte when absent and five when present.
ParsedAttachmentFFI readParsedAttachmentFFI(Reader& r) {
  ParsedAttachmentFFI v;
  v.filename = readString(r);
  v.mimeType = readString(r);
  v.sizeBytes = r.readI64();
  v.partIndex = readOptionalInt32(r);
  return v;
}

void writeRecord(Writer& w, const ParsedAttachmentFFI& v) {
  writeString(w, v.filename);
  writeString(w, v.mimeType);
  w.writeI64(v.sizeBytes);
  writeOptionalInt32(w, v.partIndex);
}

// A missing name and an empty one stay distinct: 00 gives nullopt, while 01 00 00 00 00 gives an
// empty string. isOptional is an ordinary flag, not the tag of an optional field.
ParsedAttendeeFFI readParsedAttendeeFFI(Reader& r) {
  ParsedAttendeeFFI v;
  v.email = readString(r);
  v.name = readOptionalString(r);
  v.responseStatus = readString(r);
  v.isOptional = r.readBool();
  return v;
}

void writeRecord(Writer& w, const ParsedAttendeeFFI& v) {
  writeString(w, v.email);
  writeOptionalString(w, v.name);
  writeString(w, v.responseStatus);
  w.writeBool(v.isOptional);
}

// Smallest encodings of the element records, for checking counts before reserving.
constexpr std::size_t kMinAttendeeSize = 4 + 1 + 4 + 1;
// An attendee is at least two text lengths of 4, one option tag and one flag, so 10 bytes; an
// attachment is two text lengths of 4, an 8-byte size and one option tag, so 17. Adjust these
// whenever a field is added or removed: a minimum set too high would refuse valid buffers, and one
// set too low loosens the bound on what is reserved.
constexpr std::size_t kMinAttachmentSize = 4 + 4 + 8 + 1;

// readCount has already checked that n elements of the smallest size fit in the rest of the
// buffer, so reserve cannot be driven by an invented count. Each element still checks its own
// lengths and may throw halfway, in which case the partial vector is dropped.
std::vector<ParsedAttendeeFFI> readSequenceParsedAttendeeFFI(Reader& r) {
  const std::size_t n = r.readCount(kMinAttendeeSize);
  std::vector<ParsedAttendeeFFI> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) out.push_back(readParsedAttendeeFFI(r));
  return out;
}

// An empty vector is written as a bare zero count of four bytes. A count above 2147483647 throws
// in writeLength before any element is written.
void writeSequence(Writer& w, const std::vector<ParsedAttendeeFFI>& v) {
  w.writeLength(v.size());
  for (const auto& e : v) writeRecord(w, e);
}

std::vector<ParsedAttachmentFFI> readSequenceParsedAttachmentFFI(Reader& r) {
  const std::size_t n = r.readCount(kMinAttachmentSize);
  std::vector<ParsedAttachmentFFI> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) out.push_back(readParsedAttachmentFFI(r));
  return out;
}

void writeSequence(Writer& w, const std::vector<ParsedAttachmentFFI>& v) {
  w.writeLength(v.size());
  for (const auto& e : v) writeRecord(w, e);
}

// The shortest form is 6 bytes: two absent tags and a zero attachment count. An absent body and a
// present but empty one are kept apart by the tag.
ParsedBodiesFFI readParsedBodiesFFI(Reader& r) {
  ParsedBodiesFFI v;
  v.textPlain = readOptionalString(r);
  v.textHtml = readOptionalString(r);
  v.attachments = readSequenceParsedAttachmentFFI(r);
  return v;
}

void writeRecord(Writer& w, const ParsedBodiesFFI& v) {
  writeOptionalString(w, v.textPlain);
  writeOptionalString(w, v.textHtml);
  writeSequence(w, v.attachments);
}

// Nineteen fields in a fixed order, with no version or field count in front, so inserting,
// dropping or moving one changes the format for both sides. With everything absent or empty the
// record takes 25 bytes: fifteen option tags, one flag, and two counts of four bytes plus the tag
// of sequence.
ParsedEventFFI readParsedEventFFI(Reader& r) {
  ParsedEventFFI v;
  v.uid = readOptionalString(r);
  v.summary = readOptionalString(r);
  v.method = readOptionalString(r);
  v.description = readOptionalString(r);
  v.location = readOptionalString(r);
  v.dtStartRfc3339 = readOptionalString(r);
  v.dtEndRfc3339 = readOptionalString(r);
  v.allDay = r.readBool();
  v.recurrenceIdRfc3339 = readOptionalString(r);
  v.tzid = readOptionalString(r);
  v.rrule = readOptionalString(r);
  // A list has no option tag: none at all and an empty list are the same zero count.
  v.exdatesRfc3339 = readSequenceString(r);
  v.calendarMethod = readOptionalString(r);
  v.eventStatus = readOptionalString(r);
  v.sequence = readOptionalInt32(r);
  v.organizerEmail = readOptionalString(r);
  v.organizerName = readOptionalString(r);
  v.attendees = readSequenceParsedAttendeeFFI(r);
  v.error = readOptionalString(r);
  return v;
}

// Mirrors readParsedEventFFI line by line; compare the two after an edit, since neighbouring
// optional texts have the same shape and a swapped pair would still decode without an error, into
// the wrong fields.
void writeRecord(Writer& w, const ParsedEventFFI& v) {
  writeOptionalString(w, v.uid);
  writeOptionalString(w, v.summary);
  writeOptionalString(w, v.method);
  writeOptionalString(w, v.description);
  writeOptionalString(w, v.location);
  writeOptionalString(w, v.dtStartRfc3339);
  writeOptionalString(w, v.dtEndRfc3339);
  w.writeBool(v.allDay);
  writeOptionalString(w, v.recurrenceIdRfc3339);
  writeOptionalString(w, v.tzid);
  writeOptionalString(w, v.rrule);
  writeSequenceString(w, v.exdatesRfc3339);
  writeOptionalString(w, v.calendarMethod);
  writeOptionalString(w, v.eventStatus);
  writeOptionalInt32(w, v.sequence);
  writeOptionalString(w, v.organizerEmail);
  writeOptionalString(w, v.organizerName);
  writeSequence(w, v.attendees);
  writeOptionalString(w, v.error);
}

// Required texts have a bare length and optional ones a tag before it, so changing a field from
// one kind to the other changes the bytes. The shortest form is 26 bytes: five lengths of 4 and
// six absent tags.
WriteMeetingRequestInputFFI readWriteMeetingRequestInputFFI(Reader& r) {
  WriteMeetingRequestInputFFI v;
  v.uid = readString(r);
  v.summary = readString(r);
  v.description = readOptionalString(r);
  v.location = readOptionalString(r);
  v.roomResourceEmail = readOptionalString(r);
  v.organizerEmail = readString(r);
  v.organizerName = readOptionalString(r);
  v.startRfc3339 = readString(r);
  v.endRfc3339 = readString(r);
  v.recurrenceRule = readOptionalString(r);
  v.onlineMeetingUrl = readOptionalString(r);
  return v;
}

void writeRecord(Writer& w, const WriteMeetingRequestInputFFI& v) {
  writeString(w, v.uid);
  writeString(w, v.summary);
  writeOptionalString(w, v.description);
  writeOptionalString(w, v.location);
  writeOptionalString(w, v.roomResourceEmail);
  writeString(w, v.organizerEmail);
  writeOptionalString(w, v.organizerName);
  writeString(w, v.startRfc3339);
  writeString(w, v.endRfc3339);
  writeOptionalString(w, v.recurrenceRule);
  writeOptionalString(w, v.onlineMeetingUrl);
}

// The date texts and partstat are carried as plain strings; nothing here parses them or checks
// their values.
WriteMeetingReplyInputFFI readWriteMeetingReplyInputFFI(Reader& r) {
  WriteMeetingReplyInputFFI v;
  v.uid = readString(r);
  // A plain i32 of four bytes, unlike the sequence of ParsedEventFFI, which is optional and has a
  // tag in front.
  v.sequence = r.readI32();
  v.organizerEmail = readString(r);
  v.organizerName = readOptionalString(r);
  v.attendeeEmail = readString(r);
  v.attendeeName = readOptionalString(r);
  v.partstat = readString(r);
  v.proposedStartRfc3339 = readOptionalString(r);
  v.proposedEndRfc3339 = readOptionalString(r);
  v.invitationIcs = readOptionalString(r);
  v.occurrenceStartRfc3339 = readOptionalString(r);
  v.occurrenceAllDay = r.readBool();
  return v;
}

void writeRecord(Writer& w, const WriteMeetingReplyInputFFI& v) {
  writeString(w, v.uid);
  w.writeI32(v.sequence);
  writeString(w, v.organizerEmail);
  writeOptionalString(w, v.organizerName);
  writeString(w, v.attendeeEmail);
  writeOptionalString(w, v.attendeeName);
  writeString(w, v.partstat);
  writeOptionalString(w, v.proposedStartRfc3339);
  writeOptionalString(w, v.proposedEndRfc3339);
  writeOptionalString(w, v.invitationIcs);
  writeOptionalString(w, v.occurrenceStartRfc3339);
  w.writeBool(v.occurrenceAllDay);
}

}  // namespace tovrin_bindings

using tovrin_bindings::detail::Hasher;
namespace tb = tovrin_bindings;

// Defined outside the namespace above because a member of a std::hash specialization cannot be
// defined inside an unrelated namespace. These operators are noexcept, so an exception escaping
// from the hasher would end the process.
std::size_t std::hash<tb::BearerHttpBridgeResponse>::operator()(const tb::BearerHttpBridgeResponse& v) const noexcept {
  return Hasher().add(v.statusCode).add(v.body).value();
}
std::size_t std::hash<tb::ParsedAttachmentFFI>::operator()(const tb::ParsedAttachmentFFI& v) const noexcept {
  return Hasher().add(v.filename).add(v.mimeType).add(v.sizeBytes).add(v.partIndex).value();
}
std::size_t std::hash<tb::ParsedAttendeeFFI>::operator()(const tb::ParsedAttendeeFFI& v) const noexcept {
  return Hasher().add(v.email).add(v.name).add(v.responseStatus).add(v.isOptional).value();
}
std::size_t std::hash<tb::ParsedBodiesFFI>::operator()(const tb::ParsedBodiesFFI& v) const noexcept {
  return Hasher().add(v.textPlain).add(v.textHtml).add(v.attachments).value();
}
// Equal records must give equal hashes, so a field may be added here just when equality compares
// it too. Leaving a compared field out is still correct but makes more collisions.
std::size_t std::hash<tb::ParsedEventFFI>::operator()(const tb::ParsedEventFFI& v) const noexcept {
  return Hasher()
      .add(v.uid)
      .add(v.summary)
      .add(v.method)
      .add(v.description)
      .add(v.location)
      .add(v.dtStartRfc3339)
      .add(v.dtEndRfc3339)
      .add(v.allDay)
      .add(v.recurrenceIdRfc3339)
      .add(v.tzid)
      .add(v.rrule)
      .add(v.exdatesRfc3339)
      .add(v.calendarMethod)
      .add(v.eventStatus)
      .add(v.sequence)
      .add(v.organizerEmail)
      .add(v.organizerName)
      .add(v.attendees)
      .add(v.error)
      .value();
}
std::size_t std::hash<tb::WriteMeetingRequestInputFFI>::operator()(
    const tb::WriteMeetingRequestInputFFI& v) const noexcept {
  return Hasher()
      .add(v.uid)
      .add(v.summary)
      .add(v.description)
      .add(v.location)
      .add(v.roomResourceEmail)
      .add(v.organizerEmail)
      .add(v.organizerName)
      .add(v.startRfc3339)
      .add(v.endRfc3339)
      .add(v.recurrenceRule)
      .add(v.onlineMeetingUrl)
      .value();
}
// The chain does not have to follow the buffer order, but it must be the same for each call, since
// these hashes serve lookups within the process and not the wire format.
std::size_t std::hash<tb::WriteMeetingReplyInputFFI>::operator()(
    const tb::WriteMeetingReplyInputFFI& v) const noexcept {
  return Hasher()
      .add(v.uid)
      .add(v.sequence)
      .add(v.organizerEmail)
      .add(v.organizerName)
      .add(v.attendeeEmail)
      .add(v.attendeeName)
      .add(v.partstat)
      .add(v.proposedStartRfc3339)
      .add(v.proposedEndRfc3339)
      .add(v.invitationIcs)
      .add(v.occurrenceStartRfc3339)
      .add(v.occurrenceAllDay)
      .value();
}
