/*
 * Translates between Google Calendar JSON and the record structs. Each answer type pairs a table
 * of JSON names with a read function that hands the members to read_fields, and nested records are
 * read through their own overloads. The write functions go the other way and spell out their keys
 * by hand. read_gcal_answer is the entry for response bodies and turns JSON errors into provider
 * errors, so callers have one error family to handle. A new field needs a change in the table and
 * in the read call together.
 */
#include "tovrin_providers_gmail/calendar_records.hpp"

#include "tovrin_domain/provider_error.hpp"
#include "tovrin_wire/codec.hpp"

namespace tovrin_providers_gmail {

using tovrin_wire::FieldKind;
using tovrin_wire::Reader;
using tovrin_wire::RecordShape;
using tovrin_wire::Writer;
using tovrin_wire::read_fields;

namespace {
// Marks the fields that an answer may leave out. The ids of events and calendars and
// autoDeclineMode are listed without it.
constexpr FieldKind opt = FieldKind::optional;

// Names and members are paired by position alone: the first name here belongs to the first member
// given to read_fields. Exchanging two members of the same type would still compile and would fill
// each with the other's value.
const RecordShape kDateTime{"GCalDateTimeDto", {{"date", opt}, {"dateTime", opt}, {"timeZone", opt}}};
const RecordShape kAttendee{"GCalAttendeeDto",
                            {{"email", opt}, {"displayName", opt}, {"responseStatus", opt}, {"optional", opt}}};
const RecordShape kOrganizer{"GCalOrganizerDto", {{"email", opt}, {"displayName", opt}}};
const RecordShape kSolution{"GCalConferenceSolutionDto", {{"name", opt}}};
const RecordShape kEntryPoint{"GCalEntryPointDto",
                              {{"entryPointType", opt}, {"uri", opt}, {"label", opt}, {"pin", opt}}};
const RecordShape kConference{
    "GCalConferenceDataDto",
    {{"conferenceSolution", opt}, {"entryPoints", opt}, {"notes", opt}, {"conferenceId", opt}}};
// Apart from the id, everything may be missing, so a cancelled item that holds little more than
// its id can still be read and reported as removed.
const RecordShape kEvent{"GCalEventDto",
                         {{"id"},
                          {"summary", opt},
                          {"description", opt},
                          {"location", opt},
                          {"start", opt},
                          {"end", opt},
                          {"attendees", opt},
                          {"organizer", opt},
                          {"transparency", opt},
                          {"status", opt},
                          {"iCalUID", opt},
                          {"conferenceData", opt},
                          {"hangoutLink", opt},
                          {"sequence", opt}}};
const RecordShape kEventListPage{"GCalEventListPage",
                                 {{"items", opt}, {"nextPageToken", opt}, {"nextSyncToken", opt}}};
// These names match the fields parameter in calendar_list_url; a name added only here would never
// arrive from the server.
const RecordShape kCalendarListItem{
    "GCalCalendarListItem",
    {{"id"}, {"summary", opt}, {"summaryOverride", opt}, {"accessRole", opt}, {"primary", opt}, {"hidden", opt}}};
const RecordShape kCalendarListPage{"GCalCalendarListPage", {{"items", opt}, {"nextPageToken", opt}}};
const RecordShape kFreeBusySlot{"GCalFreeBusySlot", {{"start", opt}, {"end", opt}}};
const RecordShape kFreeBusyCalendar{"GCalFreeBusyCalendar", {{"busy", opt}}};
const RecordShape kFreeBusyResponse{"GCalFreeBusyResponse", {{"calendars", opt}}};
const RecordShape kErrorBody{"GCalApiErrorBody", {{"message", opt}, {"status", opt}}};
const RecordShape kErrorEnvelope{"GCalApiErrorEnvelope", {{"error", opt}}};
// Used for reading only. The write function for the same struct repeats both key names, so a
// renamed key has to be changed in both places.
const RecordShape kOofProperties{"GCalOofProperties", {{"autoDeclineMode"}, {"declineMessage", opt}}};
const RecordShape kOofEvent{"GCalOofEventRead", {{"id"}, {"outOfOfficeProperties", opt}}};
const RecordShape kOofListPage{"GCalOofListPage", {{"items", opt}}};
}  // namespace

void read(Reader& r, GCalDateTimeDto& v) { read_fields(r, kDateTime, v.date, v.date_time, v.time_zone); }
void read(Reader& r, GCalAttendeeDto& v) {
  read_fields(r, kAttendee, v.email, v.display_name, v.response_status, v.optional);
}
void read(Reader& r, GCalOrganizerDto& v) { read_fields(r, kOrganizer, v.email, v.display_name); }
void read(Reader& r, GCalConferenceSolutionDto& v) { read_fields(r, kSolution, v.name); }
void read(Reader& r, GCalEntryPointDto& v) {
  read_fields(r, kEntryPoint, v.entry_point_type, v.uri, v.label, v.pin);
}
void read(Reader& r, GCalConferenceDataDto& v) {
  read_fields(r, kConference, v.conference_solution, v.entry_points, v.notes, v.conference_id);
}
// The longest of the pairings: fourteen members in the order of kEvent. Several neighbours are
// plain texts, so a slip in the order would not show up as a type error.
void read(Reader& r, GCalEventDto& v) {
  read_fields(r, kEvent, v.id, v.summary, v.description, v.location, v.start, v.end, v.attendees, v.organizer,
              v.transparency, v.status, v.ical_uid, v.conference_data, v.hangout_link, v.sequence);
}
void read(Reader& r, GCalEventListPage& v) {
  read_fields(r, kEventListPage, v.items, v.next_page_token, v.next_sync_token);
}
void read(Reader& r, GCalCalendarListItem& v) {
  read_fields(r, kCalendarListItem, v.id, v.summary, v.summary_override, v.access_role, v.primary, v.hidden);
}
void read(Reader& r, GCalCalendarListPage& v) { read_fields(r, kCalendarListPage, v.items, v.next_page_token); }
void read(Reader& r, GCalFreeBusySlot& v) { read_fields(r, kFreeBusySlot, v.start, v.end); }
void read(Reader& r, GCalFreeBusyCalendar& v) { read_fields(r, kFreeBusyCalendar, v.busy); }
void read(Reader& r, GCalFreeBusyResponse& v) { read_fields(r, kFreeBusyResponse, v.calendars); }
void read(Reader& r, GCalApiErrorBody& v) { read_fields(r, kErrorBody, v.message, v.status); }
void read(Reader& r, GCalApiErrorEnvelope& v) { read_fields(r, kErrorEnvelope, v.error); }
void read(Reader& r, GCalOofProperties& v) { read_fields(r, kOofProperties, v.auto_decline_mode, v.decline_message); }
void read(Reader& r, GCalOofEventRead& v) { read_fields(r, kOofEvent, v.id, v.out_of_office_properties); }
void read(Reader& r, GCalOofListPage& v) { read_fields(r, kOofListPage, v.items); }

// Both date and dateTime are written, whichever of them is set; the form of an unset value is left
// to tovrin_wire's write.
void write(Writer& w, const GCalDateTimeDto& v) {
  using tovrin_wire::write;
  auto o = w.object();
  o.key("date");
  write(w, v.date);
  o.key("dateTime");
  write(w, v.date_time);
  o.key("timeZone");
  write(w, v.time_zone);
  o.end();
}

void write(Writer& w, const GCalAttendeePayload& v) {
  using tovrin_wire::write;
  auto o = w.object();
  o.key("email");
  write(w, v.email);
  o.key("optional");
  write(w, v.optional);
  o.key("responseStatus");
  write(w, v.response_status);
  o.end();
}

// Inside the body the using declaration hides this namespace's own write overloads from ordinary
// lookup. Those for start, end and the attendees are found through the namespaces of their
// arguments instead, so these record types must stay in the same namespace as their write
// functions.
void write(Writer& w, const GCalEventPayload& v) {
  using tovrin_wire::write;
  auto o = w.object();
  o.key("summary");
  write(w, v.summary);
  o.key("description");
  write(w, v.description);
  o.key("location");
  write(w, v.location);
  o.key("start");
  write(w, v.start);
  o.key("end");
  write(w, v.end);
  o.key("attendees");
  write(w, v.attendees);
  o.key("transparency");
  write(w, v.transparency);
  o.end();
}

// Called from encode_event for the out-of-office body, where it writes one complete object as the
// value of a key already given.
void write(Writer& w, const GCalOofProperties& v) {
  using tovrin_wire::write;
  auto o = w.object();
  o.key("autoDeclineMode");
  write(w, v.auto_decline_mode);
  o.key("declineMessage");
  write(w, v.decline_message);
  o.end();
}

// Parses a response body into T. The JSON error is converted because callers catch ProviderError:
// google_reason relies on this to recognise a body that is not Google's error envelope and to fall
// back to the original error.
template <class T>
T read_gcal_answer(std::string_view body) {
  try {
    return tovrin_wire::from_json<T>(body);
  } catch (const tovrin_wire::JsonError& e) {
    throw tovrin_domain::ProviderError::parse_failed(e.what());
  }
}

// The template is defined in this source file, so other files can link only against the types
// instantiated here. A new answer type needs its own line, or its callers fail at link time.
template GCalEventDto read_gcal_answer<GCalEventDto>(std::string_view);
template GCalEventListPage read_gcal_answer<GCalEventListPage>(std::string_view);
template GCalCalendarListPage read_gcal_answer<GCalCalendarListPage>(std::string_view);
template GCalFreeBusyResponse read_gcal_answer<GCalFreeBusyResponse>(std::string_view);
// Parsed from the bodies of failed requests, unlike the other types here, which are read from
// successful answers.
template GCalApiErrorEnvelope read_gcal_answer<GCalApiErrorEnvelope>(std::string_view);
template GCalOofListPage read_gcal_answer<GCalOofListPage>(std::string_view);

}  // namespace tovrin_providers_gmail
