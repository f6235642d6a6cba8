// C exports of the parsing and meeting-writing functions: message bodies, attachment
// lists and invitations read from mail, and the iCalendar parts of meeting mail. No
// state, no runtime, no callback.
#include <optional>
#include <string>
#include <vector>

#include "tovrin_core.h"
#include "tovrin_ffi/buffer.hpp"
#include "tovrin_ffi/call.hpp"
#include "tovrin_ffi/codec.hpp"
#include "tovrin_mime/attachments.hpp"
#include "tovrin_mime/ical.hpp"
#include "tovrin_mime/rfc822.hpp"
#include "tovrin_wire/reader.hpp"

using namespace tovrin_ffi;
namespace d = tovrin_domain;
namespace ical = tovrin_mime::ical;

namespace {

// ---- date-times ----------------------------------------------------------------------------

// RFC 3339 in UTC with the offset written +00:00; a fraction only when not zero.
std::string rfc3339(d::Timestamp t) {
  const auto ns = t.time_since_epoch().count();
  // The count is in nanoseconds, and C++ division rounds toward zero, so times before 1970 leave a
  // negative remainder that is corrected below.
  std::int64_t seconds = ns / 1'000'000'000;
  std::int64_t nanos = ns % 1'000'000'000;
  // Borrows one second so that nanos lies in 0 to 999,999,999, as the unsigned cast needs. A count
  // of -1 splits into 0 seconds and -1 nanos, and becomes -1 seconds and 999,999,999 nanos, the
  // last nanosecond of 1969.
  if (nanos < 0) {
    nanos += 1'000'000'000;
    --seconds;
  }
  std::string out = tovrin_wire::format_time({seconds, static_cast<std::uint32_t>(nanos)});
  // Swaps only a trailing Z for the numeric offset: 2024-05-01T09:00:00Z becomes
  // 2024-05-01T09:00:00+00:00. Text that is empty or ends otherwise is left as it is.
  if (!out.empty() && out.back() == 'Z') out.replace(out.size() - 1, 1, "+00:00");
  return out;
}

// Lets an absent time pass through as an absent string, so the record writer can treat optional
// dates like any other optional text.
std::optional<std::string> rfc3339(const std::optional<d::Timestamp>& t) {
  if (!t) return std::nullopt;
  return rfc3339(*t);
}

// Any offset, held in UTC; none when the text does not read.
std::optional<d::Timestamp> read_rfc3339(std::string_view text) {
  tovrin_wire::TimeValue value;
  const char* reason = nullptr;
  // The parser's reason is dropped, so callers learn only that there is no time. Each then decides
  // what that means: the reply ignores it, the request refuses a bad start but tolerates a bad
  // end.
  if (!tovrin_wire::parse_time(text, value, reason)) return std::nullopt;
  // A year a timestamp cannot hold reads as no time.
  return d::checked_timestamp_from_unix(value.seconds, value.nanos);
}

std::optional<d::Timestamp> read_optional_rfc3339(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return read_rfc3339(std::string_view(*text));
}

// ---- records -------------------------------------------------------------------------------

void put_optional_i32(ByteWriter& w, const std::optional<std::int32_t>& v) {
  // A presence byte comes first and the number follows only when there is one. An absent value
  // therefore takes a single 0 byte, and a reader must not expect a number after it.
  w.put_u8(v ? 1 : 0);
  if (v) w.put_i32(*v);
}

// Writes the count before the elements, so an empty list is just a zero length.
void put_strings(ByteWriter& w, const std::vector<std::string>& list) {
  w.put_length(list.size());
  for (const auto& s : list) w.put_string(s);
}

// Writes a positional record: fields carry no names, so their order and kinds are the contract
// with the reader. An ICalError does not escape; it produces a record of the same shape with empty
// fields and the error text in the last one. Other exceptions pass on to the caller's guarded
// call.
TovrinRecordBuffer parsed_event_record(std::string_view ics) {
  ByteWriter w;
  try {
    const ical::ParsedEvent e = ical::parse_first_event(ics);
    w.put_optional_string(e.uid);
    w.put_optional_string(e.summary);
    // The event's own method wins and the calendar's fills in. With no event method and a calendar
    // method of REQUEST, this field and the separate calendar method field further down both hold
    // REQUEST.
    w.put_optional_string(e.method ? e.method : e.calendar_method);
    w.put_optional_string(e.description);
    w.put_optional_string(e.location);
    w.put_optional_string(rfc3339(e.dt_start));
    w.put_optional_string(rfc3339(e.dt_end));
    w.put_bool(e.all_day);
    w.put_optional_string(rfc3339(e.recurrence_id));
    w.put_optional_string(e.tzid);
    w.put_optional_string(e.rrule);
    // Excluded dates are formatted first because put_strings takes finished strings. They use the
    // same +00:00 form as the start and end.
    std::vector<std::string> exdates;
    for (const auto& t : e.exdates) exdates.push_back(rfc3339(t));
    put_strings(w, exdates);
    w.put_optional_string(e.calendar_method);
    w.put_optional_string(e.event_status);
    put_optional_i32(w, e.sequence);
    // Organizer email and name are two separate optional fields. Without an organizer both are
    // absent; an organizer without a name gives an email and an absent name.
    w.put_optional_string(e.organizer ? std::optional(e.organizer->email) : std::nullopt);
    w.put_optional_string(e.organizer ? e.organizer->name : std::nullopt);
    w.put_length(e.attendees.size());
    for (const auto& a : e.attendees) {
      w.put_string(a.address.email);
      w.put_optional_string(a.address.name);
      w.put_string(a.response_status);
      w.put_bool(a.is_optional);
    }
    // The last field is the error text, so its absence is what marks a successful parse.
    w.put_optional_string(std::nullopt);
  } catch (const ical::ICalError& error) {
    // Starts from an empty writer, so nothing written before the exception can remain in front of
    // the substitute fields.
    w = ByteWriter{};
    for (int i = 0; i < 7; ++i) w.put_optional_string(std::nullopt);  // uid .. dt_end
    w.put_bool(false);
    for (int i = 0; i < 3; ++i) w.put_optional_string(std::nullopt);  // recurrence id, tzid, rrule
    // From here: no excluded dates, no calendar method, status, sequence, organizer email or
    // organizer name, and no attendees. The sequence must match the success branch field by field;
    // a field added to one branch and not the other shifts everything a reader takes after it.
    w.put_length(0);
    w.put_optional_string(std::nullopt);
    w.put_optional_string(std::nullopt);
    put_optional_i32(w, std::nullopt);
    w.put_optional_string(std::nullopt);
    w.put_optional_string(std::nullopt);
    w.put_length(0);
    w.put_optional_string(std::string(error.what()));
  }
  return make_buffer(w.bytes());
}

// Missing bodies stay absent instead of becoming empty text, so the caller can tell a message
// without HTML from one with an empty HTML part. Each attachment repeats the same four fields
// after the count.
TovrinRecordBuffer parsed_bodies_record(const tovrin_mime::ParsedMime& parsed) {
  ByteWriter w;
  w.put_optional_string(parsed.text_plain);
  w.put_optional_string(parsed.text_html);
  w.put_length(parsed.attachments.size());
  for (const auto& a : parsed.attachments) {
    w.put_string(a.filename);
    w.put_string(a.mime_type);
    w.put_i64(a.size_bytes);
    put_optional_i32(w, a.part_index);
  }
  return make_buffer(w.bytes());
}

// Reads an input record that must fill its buffer; a fault names the argument.
template <class F>
auto read_input(const ArgBuffer& buffer, F&& read) {
  // The reader works on this view of the buffer, so the buffer must outlive the read. Fetching it
  // sits outside the try block: only LiftError raised while reading is renamed to an ArgError for
  // the input argument.
  std::string_view raw = buffer.bytes("input");
  try {
    ByteReader r(reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size());
    auto value = read(r);
    // Called after all fields are read and inside the try block, so leftover bytes are reported in
    // the same way as a field that does not read.
    r.finish();
    return value;
  } catch (const LiftError& e) {
    throw ArgError("input", e.what());
  }
}

// The reads follow the record's field order and must all take place, whatever the values turn out
// to be, because read_input requires the buffer to be used up.
ical::MeetingReplyInput reply_input(ByteReader& r) {
  ical::MeetingReplyInput in;
  in.uid = r.get_string();
  in.sequence = r.get_i32();
  in.organizer.email = r.get_string();
  in.organizer.name = r.get_optional_string();
  in.attendee_email = r.get_string();
  in.attendee_name = r.get_optional_string();
  in.partstat = r.get_string();
  auto proposed_start = r.get_optional_string();
  auto proposed_end = r.get_optional_string();
  // A proposed time that does not read is no proposal.
  in.proposed_start = read_optional_rfc3339(proposed_start);
  // Start and end are judged separately: a readable start with an unreadable end still gives a
  // proposed start alone.
  in.proposed_end = read_optional_rfc3339(proposed_end);
  // The invitation answered: each changed occurrence of it is answered as that occurrence, with
  // the zones their times name.
  if (auto invitation = r.get_optional_string()) {
    auto answered = ical::invitation_occurrences(*invitation);
    in.recurrence_ids = std::move(answered.occurrences);
    in.time_zones = std::move(answered.time_zones);
    // Carried along with the occurrences, so the reply writer can tell that the list it receives
    // hit a limit.
    in.too_many_occurrences = answered.too_many;
  }
  // Without an invitation that names one, the occurrence of a series the reply is for, by its start.
  auto occurrence = r.get_optional_string();
  // Read even when the invitation already supplied occurrences and the flag goes unused; skipping
  // it would leave a byte behind and make the record fail.
  const bool occurrence_all_day = r.get_bool();
  // The fallback applies both when no invitation was sent and when the invitation yielded no
  // occurrence. An unreadable start here adds nothing, and the reply then names no occurrence.
  if (in.recurrence_ids.empty())
    if (auto at = read_optional_rfc3339(occurrence)) {
      // The occurrence is written in UTC, for example 20240501T090000Z. For an all-day one the
      // first eight characters, 20240501, are kept and marked as DATE, so the date is that of the
      // instant in UTC.
      std::string value = ical::format_utc_z(*at);
      if (occurrence_all_day)
        in.recurrence_ids.push_back(ical::OccurrenceId{value.substr(0, 8), std::nullopt, std::string("DATE")});
      else
        in.recurrence_ids.push_back(ical::OccurrenceId{std::move(value), std::nullopt, std::nullopt});
    }
  return in;
}

// Keeps start and end as text beside the input under construction, because the export, not the
// record reader, decides what an unreadable time means. The times inside input are not usable
// until the export has set them.
struct RequestFields {
  ical::MeetingRequestInput input;
  std::string start;
  std::string end;
};

RequestFields request_input(ByteReader& r) {
  RequestFields f;
  f.input.uid = r.get_string();
  f.input.summary = r.get_string();
  f.input.description = r.get_optional_string();
  f.input.location = r.get_optional_string();
  f.input.room_resource_email = r.get_optional_string();
  f.input.organizer.email = r.get_string();
  f.input.organizer.name = r.get_optional_string();
  f.start = r.get_string();
  f.end = r.get_string();
  f.input.recurrence_rule = r.get_optional_string();
  f.input.online_meeting_url = r.get_optional_string();
  return f;
}

}  // namespace

TovrinRecordBuffer tovrin_core_fn_func_parse_ics_event(TovrinString ics, TovrinCoreCallStatus* status) {
  ArgBuffer a0(ics);
  // Unreadable calendar text is not an error of the call: parsed_event_record reports it inside
  // the record, so the caller has to look at the record's error field.
  return guarded_call<NoDeclaredError>(status, [&] { return parsed_event_record(a0.text("ics")); });
}

TovrinRecordBuffer tovrin_core_fn_func_parse_rfc822_bodies(TovrinBytes raw, TovrinCoreCallStatus* status) {
  ArgBuffer a0(raw);
  return guarded_call<NoDeclaredError>(status, [&] {
    return parsed_bodies_record(tovrin_mime::attachments::parsed_mime_with_attachments(a0.byte_view("raw")));
  });
}

TovrinString tovrin_core_fn_func_parse_rfc822_plain_text(TovrinBytes raw, TovrinCoreCallStatus* status) {
  ArgBuffer a0(raw);
  return guarded_call<NoDeclaredError>(status, [&] {
    // The bytes are held in a local so that the span handed to the parser stays valid during the
    // parse.
    auto bytes = a0.byte_array("raw");
    auto parsed = tovrin_mime::rfc822::parse_rfc822(std::span<const std::uint8_t>(bytes));
    // A message without a plain text part gives an empty string, which the caller cannot tell from
    // a plain part that is empty. parse_rfc822_bodies keeps the two apart.
    return make_buffer(parsed.text_plain.value_or(std::string()));
  });
}

TovrinString tovrin_core_fn_func_write_meeting_reply_ics_ffi(TovrinRecordBuffer input, TovrinCoreCallStatus* status) {
  ArgBuffer a0(input);
  return guarded_call<NoDeclaredError>(status, [&] {
    // Decoding finishes before any calendar text is written, so a malformed record never yields a
    // partial reply.
    auto in = read_input(a0, reply_input);
    return make_buffer(ical::write_meeting_reply_ics(in));
  });
}

TovrinString tovrin_core_fn_func_write_meeting_request_ics_ffi(TovrinRecordBuffer input,
                                                              TovrinCoreCallStatus* status) {
  ArgBuffer a0(input);
  return guarded_call<NoDeclaredError>(status, [&] {
    auto fields = read_input(a0, request_input);
    // An unreadable start is refused: a meeting silently moved to "now" would go out to
    // every attendee with the wrong time.
    auto start = read_rfc3339(fields.start);
    // The fault is raised under the argument name input, since start is a field of that record and
    // not an argument of its own.
    if (!start) throw ArgError("input", "start_rfc3339 is not an RFC 3339 date-time");
    fields.input.start = *start;
    // An unreadable end falls back to the start: a start of 09:00 with an end of "later" gives a
    // meeting from 09:00 to 09:00. The end is not checked against the start here.
    fields.input.end = read_rfc3339(fields.end).value_or(*start);
    return make_buffer(ical::write_meeting_request_ics(fields.input));
  });
}
