/*
 * Plain value records mirror the JSON of calendar answers and request bodies, each with an
 * overloaded read or write function chosen by argument type. Events, calendars, free/busy times,
 * errors and out-of-office entries are read; event payloads, their attendees and out-of-office
 * properties are written. Timestamps, statuses and roles stay as text here, so their meaning is
 * left to the code that uses the records. The answer template is only declared in this header, so
 * a new T also needs an instantiation where it is defined.
 */
#pragma once
// The Google Calendar wire records, with their strict readers and the writers of the
// records that go back into request bodies.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tovrin_wire/reader.hpp"
#include "tovrin_wire/writer.hpp"

namespace tovrin_providers_gmail {

using OptText = std::optional<std::string>;

// Used in both directions. An all-day event sets date, a timed one date_time; the type itself does
// not enforce the choice. Google's end is exclusive: a one-day event on the 3rd has end date the
// 4th.
struct GCalDateTimeDto {
  OptText date;
  OptText date_time;
  OptText time_zone;
  // Compares the raw text, so one instant written with two different UTC offsets counts as
  // unequal.
  friend bool operator==(const GCalDateTimeDto&, const GCalDateTimeDto&) = default;
};

struct GCalAttendeeDto {
  OptText email;
  OptText display_name;
  OptText response_status;
  // Three states: absent and false are unequal, though both usually mean a required attendee.
  std::optional<bool> optional;
  friend bool operator==(const GCalAttendeeDto&, const GCalAttendeeDto&) = default;
};

struct GCalOrganizerDto {
  OptText email;
  OptText display_name;
  friend bool operator==(const GCalOrganizerDto&, const GCalOrganizerDto&) = default;
};

struct GCalConferenceSolutionDto {
  OptText name;
  friend bool operator==(const GCalConferenceSolutionDto&, const GCalConferenceSolutionDto&) = default;
};

struct GCalEntryPointDto {
  OptText entry_point_type;
  OptText uri;
  OptText label;
  OptText pin;
  friend bool operator==(const GCalEntryPointDto&, const GCalEntryPointDto&) = default;
};

// Each level is optional, so check conference_data, then entry_points, before reading a link. An
// absent list and an empty one compare unequal.
struct GCalConferenceDataDto {
  std::optional<GCalConferenceSolutionDto> conference_solution;
  std::optional<std::vector<GCalEntryPointDto>> entry_points;
  OptText notes;
  OptText conference_id;
  friend bool operator==(const GCalConferenceDataDto&, const GCalConferenceDataDto&) = default;
};

// Only id is a plain string. Google can send a cancelled event in an incremental listing with
// little more than its id, so code must not count on start, end or summary.
struct GCalEventDto {
  std::string id;
  OptText summary;
  OptText description;
  OptText location;
  std::optional<GCalDateTimeDto> start;
  std::optional<GCalDateTimeDto> end;
  std::optional<std::vector<GCalAttendeeDto>> attendees;
  std::optional<GCalOrganizerDto> organizer;
  OptText transparency;
  OptText status;
  OptText ical_uid;
  std::optional<GCalConferenceDataDto> conference_data;
  OptText hangout_link;
  std::optional<std::int32_t> sequence;
  friend bool operator==(const GCalEventDto&, const GCalEventDto&) = default;
};

struct GCalEventListPage {
  std::vector<GCalEventDto> items;  // absent: empty; null is an error
  OptText next_page_token;
  // Google sends this on the last page only, while earlier pages carry next_page_token; a sync has
  // to follow the pages to the end to get it.
  OptText next_sync_token;
  friend bool operator==(const GCalEventListPage&, const GCalEventListPage&) = default;
};

struct GCalCalendarListItem {
  std::string id;
  OptText summary;
  // The name the user gave the calendar, which Google keeps apart from the owner's summary.
  OptText summary_override;
  OptText access_role;
  std::optional<bool> primary;
  std::optional<bool> hidden;
  friend bool operator==(const GCalCalendarListItem&, const GCalCalendarListItem&) = default;
};

struct GCalCalendarListPage {
  std::vector<GCalCalendarListItem> items;  // absent: empty; null is an error
  OptText next_page_token;
  friend bool operator==(const GCalCalendarListPage&, const GCalCalendarListPage&) = default;
};

struct GCalFreeBusySlot {
  OptText start;
  OptText end;
  friend bool operator==(const GCalFreeBusySlot&, const GCalFreeBusySlot&) = default;
};

// An absent busy list stays distinct from an empty one, so "nothing reported" need not be taken
// for "free all the time".
struct GCalFreeBusyCalendar {
  std::optional<std::vector<GCalFreeBusySlot>> busy;
  friend bool operator==(const GCalFreeBusyCalendar&, const GCalFreeBusyCalendar&) = default;
};

// The map orders calendars by key, not by their place in the answer, so look results up by
// calendar id.
struct GCalFreeBusyResponse {
  // A member name given twice keeps the later value.
  std::optional<std::map<std::string, GCalFreeBusyCalendar>> calendars;
  friend bool operator==(const GCalFreeBusyResponse&, const GCalFreeBusyResponse&) = default;
};

struct GCalApiErrorBody {
  OptText message;
  OptText status;
  friend bool operator==(const GCalApiErrorBody&, const GCalApiErrorBody&) = default;
};

// Both error and its message may be absent; test each before building an error text.
struct GCalApiErrorEnvelope {
  std::optional<GCalApiErrorBody> error;
  friend bool operator==(const GCalApiErrorEnvelope&, const GCalApiErrorEnvelope&) = default;
};

// Both read and written. A default-built record has an empty auto_decline_mode, so set it before
// writing.
struct GCalOofProperties {
  std::string auto_decline_mode;
  OptText decline_message;
  friend bool operator==(const GCalOofProperties&, const GCalOofProperties&) = default;
};

struct GCalOofEventRead {
  std::string id;
  std::optional<GCalOofProperties> out_of_office_properties;
  friend bool operator==(const GCalOofEventRead&, const GCalOofEventRead&) = default;
};

// Holds no page token, so a further page cannot be followed from this record.
struct GCalOofListPage {
  std::vector<GCalOofEventRead> items;  // absent: empty; null is an error
  friend bool operator==(const GCalOofListPage&, const GCalOofListPage&) = default;
};

// Record bodies written to the calendar service.
struct GCalAttendeePayload {
  std::string email;
  std::optional<bool> optional;
  OptText response_status;
  friend bool operator==(const GCalAttendeePayload&, const GCalAttendeePayload&) = default;
};

// Carries no event id. The start and end objects are always present, even when their own fields
// are unset.
struct GCalEventPayload {
  std::string summary;
  OptText description;
  OptText location;
  GCalDateTimeDto start;
  GCalDateTimeDto end;
  std::optional<std::vector<GCalAttendeePayload>> attendees;
  OptText transparency;
  friend bool operator==(const GCalEventPayload&, const GCalEventPayload&) = default;
};

void read(tovrin_wire::Reader& r, GCalDateTimeDto& v);
void read(tovrin_wire::Reader& r, GCalAttendeeDto& v);
void read(tovrin_wire::Reader& r, GCalOrganizerDto& v);
void read(tovrin_wire::Reader& r, GCalConferenceSolutionDto& v);
void read(tovrin_wire::Reader& r, GCalEntryPointDto& v);
void read(tovrin_wire::Reader& r, GCalConferenceDataDto& v);
void read(tovrin_wire::Reader& r, GCalEventDto& v);
void read(tovrin_wire::Reader& r, GCalEventListPage& v);
void read(tovrin_wire::Reader& r, GCalCalendarListItem& v);
void read(tovrin_wire::Reader& r, GCalCalendarListPage& v);
void read(tovrin_wire::Reader& r, GCalFreeBusySlot& v);
void read(tovrin_wire::Reader& r, GCalFreeBusyCalendar& v);
void read(tovrin_wire::Reader& r, GCalFreeBusyResponse& v);
void read(tovrin_wire::Reader& r, GCalApiErrorBody& v);
void read(tovrin_wire::Reader& r, GCalApiErrorEnvelope& v);
void read(tovrin_wire::Reader& r, GCalOofProperties& v);
void read(tovrin_wire::Reader& r, GCalOofEventRead& v);
void read(tovrin_wire::Reader& r, GCalOofListPage& v);

// Every key always, in declared order; absent values as null.
void write(tovrin_wire::Writer& w, const GCalDateTimeDto& v);
void write(tovrin_wire::Writer& w, const GCalAttendeePayload& v);
void write(tovrin_wire::Writer& w, const GCalEventPayload& v);
// Records without a write overload are read-only: a GCalAttendeeDto must become a
// GCalAttendeePayload, with a definite email, before it can be sent.
void write(tovrin_wire::Writer& w, const GCalOofProperties& v);

// Reads one whole body; a malformed one throws ProviderError parseFailed with the reader's text.
template <class T>
T read_gcal_answer(std::string_view body);

}  // namespace tovrin_providers_gmail
