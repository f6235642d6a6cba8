#pragma once
// Graph calendar wire records, their mapping to the core's calendar records, and the
// calendar operations object.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tovrin_domain/calendar.hpp"
#include "tovrin_domain/ids.hpp"
#include "tovrin_domain/provider_results.hpp"
#include "tovrin_domain/time.hpp"
#include "tovrin_providers_graph/graph/ops.hpp"
#include "tovrin_wire/reader.hpp"

namespace tovrin_providers_graph::graph::calendar {

struct GraphEmailDto {
  std::optional<std::string> name;
  std::optional<std::string> address;
};

struct GraphDateTimeDto {
  std::string date_time;  // required
  std::optional<std::string> time_zone;
};

// Only the content is read; see `event_payload` for how markup is written back.
struct GraphBodyDto {
  std::optional<std::string> content;
};

struct GraphLocationDto {
  std::optional<std::string> display_name;
};

// The organiser of an event.
struct GraphRecipientDto {
  std::optional<GraphEmailDto> email_address;
};

// One attendee; type and response status are not read.
struct GraphAttendeeDto {
  std::optional<GraphEmailDto> email_address;
};

// A calendar's owner.
struct GraphEmailWrapper {
  std::optional<GraphEmailDto> email_address;
};

struct GraphEventDto {
  std::optional<std::string> id;
  std::optional<std::string> subject;
  std::optional<GraphBodyDto> body;
  std::optional<GraphDateTimeDto> start;
  std::optional<GraphDateTimeDto> end;
  std::optional<GraphLocationDto> location;
  std::optional<bool> is_all_day;
  std::optional<std::string> show_as;
  std::optional<GraphRecipientDto> organizer;
  std::optional<std::vector<GraphAttendeeDto>> attendees;
  std::optional<std::string> ical_uid;
  std::optional<std::int32_t> sequence;
};

struct ODataEventList {
  std::vector<GraphEventDto> value;  // required
  std::optional<std::string> next_link;
};

struct GraphCalendarDto {
  std::string id;  // required
  std::optional<std::string> name;
  std::optional<bool> can_edit;
  std::optional<bool> is_default_calendar;
  std::optional<GraphEmailWrapper> owner;
};

struct ODataCalendarList {
  std::vector<GraphCalendarDto> value;  // required
  std::optional<std::string> next_link;
};

// One entry of a schedule; its status is not read, so every entry counts as busy.
struct GraphScheduleBusyItem {
  std::optional<GraphDateTimeDto> start;
  std::optional<GraphDateTimeDto> end;
};

struct GraphScheduleItem {
  std::optional<std::string> schedule_id;
  std::optional<std::string> availability_view;
  std::optional<std::int32_t> availability_view_interval;
  std::optional<std::vector<GraphScheduleBusyItem>> schedule_items;
};

struct GraphScheduleResponse {
  std::optional<std::vector<GraphScheduleItem>> value;
};

struct GraphUserLookupRow {
  std::optional<std::string> id;
};

struct GraphUserLookupPage {
  std::vector<GraphUserLookupRow> value;  // required
};

// Record readers (throw tovrin_wire::JsonError).
void read(tovrin_wire::Reader& r, GraphEmailDto& v);
void read(tovrin_wire::Reader& r, GraphDateTimeDto& v);
void read(tovrin_wire::Reader& r, GraphBodyDto& v);
void read(tovrin_wire::Reader& r, GraphLocationDto& v);
void read(tovrin_wire::Reader& r, GraphRecipientDto& v);
void read(tovrin_wire::Reader& r, GraphAttendeeDto& v);
void read(tovrin_wire::Reader& r, GraphEmailWrapper& v);
void read(tovrin_wire::Reader& r, GraphEventDto& v);
void read(tovrin_wire::Reader& r, ODataEventList& v);
void read(tovrin_wire::Reader& r, GraphCalendarDto& v);
void read(tovrin_wire::Reader& r, ODataCalendarList& v);
void read(tovrin_wire::Reader& r, GraphScheduleBusyItem& v);
void read(tovrin_wire::Reader& r, GraphScheduleItem& v);
void read(tovrin_wire::Reader& r, GraphScheduleResponse& v);
void read(tovrin_wire::Reader& r, GraphUserLookupRow& v);
void read(tovrin_wire::Reader& r, GraphUserLookupPage& v);

// Whole reply bodies; a reading failure is ProviderError::ParseFailed with the reader's text.
GraphEventDto read_event(std::string_view body);
ODataEventList read_event_list(std::string_view body);
ODataCalendarList read_calendar_list(std::string_view body);
GraphScheduleResponse read_schedule_response(std::string_view body);
GraphUserLookupPage read_user_lookup_page(std::string_view body);

// A Graph date-time text as UTC: all-day values by their date alone; otherwise RFC 3339
// with an offset, or a local "YYYY-MM-DDTHH:MM:SS[.f]" taken as UTC.
std::optional<tovrin_domain::Timestamp> parse_graph_datetime(const std::optional<std::string>& value, bool all_day);
// All-day: the UTC date; otherwise RFC 3339 UTC with milliseconds and "Z". The time zone
// text does not change the written value.
std::string format_graph_datetime(tovrin_domain::Timestamp value, bool all_day, std::string_view time_zone);

// The create/update body of an event (keys in ascending order). Timed events are written
// in UTC and labelled "UTC"; a description that is HTML markup is sent as "html".
std::string event_payload(const tovrin_domain::CalendarEvent& event);
// Whether a description read from Graph is an HTML document rather than plain text.
bool looks_like_html(std::string_view description);

std::optional<tovrin_domain::CalendarEvent> map_event(const GraphEventDto& dto, const tovrin_domain::AccountId& account,
                                                      const std::string& calendar_id);
std::optional<tovrin_domain::MailAddress> map_email(const GraphEmailDto& dto);
// `account_email` trimmed and ASCII-lower-cased by the caller.
tovrin_domain::CalendarListEntry map_calendar_list_entry(const GraphCalendarDto& dto, std::string_view account_email);
std::optional<tovrin_domain::FreeBusyResult> map_free_busy(GraphScheduleItem item);

// "/users/" + user id + "/calendars".
std::string user_calendars_path(std::string_view user_id);

class GraphCalendarOps : public GraphOps {
public:
  explicit GraphCalendarOps(tovrin_providers_common::ProviderContext context);
  // Reads "now" for the sync window; tests pin it.
  GraphCalendarOps(tovrin_providers_common::ProviderContext context, tovrin_domain::Clock clock);

  std::vector<tovrin_domain::CalendarListEntry> list_calendars(const std::string& account_email) const;
  tovrin_domain::CalendarSyncResult sync_calendar(const tovrin_domain::AccountId& account,
                                                  const std::string& calendar_id) const;
  tovrin_domain::CalendarEvent create_event(const tovrin_domain::CalendarEvent& event) const;
  tovrin_domain::CalendarEvent update_event(const tovrin_domain::CalendarEvent& event) const;
  void delete_event(const tovrin_domain::CalendarEvent& event) const;
  std::vector<tovrin_domain::FreeBusyResult> get_free_busy(const std::vector<std::string>& addresses,
                                                           tovrin_domain::Timestamp start,
                                                           tovrin_domain::Timestamp end) const;
  void subscribe_to_shared_calendar(const std::string& input, const std::string& account_email) const;
  void unsubscribe_from_calendar(const std::string& calendar_id) const;
  void respond_to_meeting_invitation(const tovrin_domain::CalendarEvent& event,
                                     tovrin_domain::MeetingInvitationReply reply,
                                     const std::optional<std::string>& comment) const;
  void decline_invitation_proposing_new_time(const tovrin_domain::CalendarEvent& event,
                                             tovrin_domain::Timestamp proposed_start,
                                             tovrin_domain::Timestamp proposed_end,
                                             const std::optional<std::string>& comment) const;

private:
  tovrin_domain::Clock clock_;
};

}  // namespace tovrin_providers_graph::graph::calendar
