/*
 * Reads, writes and maps calendar data between Graph JSON and the domain types, and runs the
 * calendar requests. Answers pass through a read function into a wire record, then through a map
 * function that checks it and builds the domain value; outgoing events go through event_payload.
 * Lists follow next links until a page has none, and rows that cannot be mapped are dropped there,
 * while a single created or updated event that cannot be mapped is an error. The operations share
 * the base address and token handling of GraphOps, and only the sync window depends on the clock.
 */
#include "tovrin_providers_graph/graph/calendar.hpp"

#include <array>
#include <chrono>

#include "graph_support.hpp"
#include "tovrin_domain/provider_error.hpp"
#include "tovrin_domain/text.hpp"
#include "tovrin_providers_common/http.hpp"
#include "tovrin_providers_graph/graph/request.hpp"
#include "tovrin_wire/codec.hpp"
#include "tovrin_wire/writer.hpp"

namespace tovrin_providers_graph::graph::calendar {

namespace dom = tovrin_domain;
using dom::ProviderError;
using tovrin_providers_common::graph_resource_path;
using tovrin_wire::FieldKind;
using tovrin_wire::read_fields;
using tovrin_wire::Reader;
using tovrin_wire::RecordShape;
using tovrin_wire::Writer;

namespace {

// Marks a key that may be missing from the JSON; shape entries written without it take the default
// field kind.
constexpr FieldKind kOpt = FieldKind::optional;

std::string trimmed(std::string_view s) { return std::string(dom::trim_unicode_whitespace(s)); }

// The caller has already written the key, so a value must follow; an absent string becomes JSON
// null.
void write_opt_string(Writer& w, const std::optional<std::string>& v) {
  if (v) w.string(*v);
  else w.null();
}

// A comment trimmed, or none when absent or blank.
std::optional<std::string> reply_comment(const std::optional<std::string>& comment) {
  if (!comment) return std::nullopt;
  // A comment of only spaces trims to an empty string and so counts as none, which
  // write_opt_string then sends as null.
  std::string t = trimmed(*comment);
  if (t.empty()) return std::nullopt;
  return t;
}

}  // namespace

// ---- readers ----

void read(Reader& r, GraphEmailDto& v) {
  // The shape is static, so it is built once, on the first call. Its names pair with the
  // read_fields arguments by position: a key added or moved here must be added or moved there too.
  // The same holds for the readers below.
  static const RecordShape kShape{"GraphEmailDto", {{"name", kOpt}, {"address", kOpt}}};
  read_fields(r, kShape, v.name, v.address);
}

// The date stays text here, because how it is parsed depends on the event's all-day flag, which
// this record does not know.
void read(Reader& r, GraphDateTimeDto& v) {
  static const RecordShape kShape{"GraphDateTimeDto", {{"dateTime"}, {"timeZone", kOpt}}};
  read_fields(r, kShape, v.date_time, v.time_zone);
}

void read(Reader& r, GraphBodyDto& v) {
  static const RecordShape kShape{"GraphBodyDto", {{"content", kOpt}}};
  read_fields(r, kShape, v.content);
}

void read(Reader& r, GraphLocationDto& v) {
  static const RecordShape kShape{"GraphLocationDto", {{"displayName", kOpt}}};
  read_fields(r, kShape, v.display_name);
}

void read(Reader& r, GraphRecipientDto& v) {
  static const RecordShape kShape{"GraphRecipientDto", {{"emailAddress", kOpt}}};
  read_fields(r, kShape, v.email_address);
}

void read(Reader& r, GraphAttendeeDto& v) {
  static const RecordShape kShape{"GraphAttendeeDto", {{"emailAddress", kOpt}}};
  read_fields(r, kShape, v.email_address);
}

void read(Reader& r, GraphEmailWrapper& v) {
  static const RecordShape kShape{"GraphEmailWrapper", {{"emailAddress", kOpt}}};
  read_fields(r, kShape, v.email_address);
}

// All keys are optional, so an incomplete event does not fail the whole page; map_event decides
// afterwards whether the row is usable.
void read(Reader& r, GraphEventDto& v) {
  static const RecordShape kShape{"GraphEventDto",
                                  {{"id", kOpt},
                                   {"subject", kOpt},
                                   {"body", kOpt},
                                   {"start", kOpt},
                                   {"end", kOpt},
                                   {"location", kOpt},
                                   {"isAllDay", kOpt},
                                   {"showAs", kOpt},
                                   {"organizer", kOpt},
                                   {"attendees", kOpt},
                                   {"iCalUId", kOpt},
                                   {"sequence", kOpt}}};
  read_fields(r, kShape, v.id, v.subject, v.body, v.start, v.end, v.location, v.is_all_day, v.show_as, v.organizer,
              v.attendees, v.ical_uid, v.sequence);
}

// An absent next link is what ends the paging loop in sync_calendar.
void read(Reader& r, ODataEventList& v) {
  static const RecordShape kShape{"ODataEventList", {{"value"}, {"@odata.nextLink", kOpt}}};
  read_fields(r, kShape, v.value, v.next_link);
}

// Apart from the id, the keys may be missing; map_calendar_list_entry supplies the fallbacks.
void read(Reader& r, GraphCalendarDto& v) {
  static const RecordShape kShape{
      "GraphCalendarDto",
      {{"id"}, {"name", kOpt}, {"canEdit", kOpt}, {"isDefaultCalendar", kOpt}, {"owner", kOpt}}};
  read_fields(r, kShape, v.id, v.name, v.can_edit, v.is_default_calendar, v.owner);
}

void read(Reader& r, ODataCalendarList& v) {
  static const RecordShape kShape{"ODataCalendarList", {{"value"}, {"@odata.nextLink", kOpt}}};
  read_fields(r, kShape, v.value, v.next_link);
}

void read(Reader& r, GraphScheduleBusyItem& v) {
  static const RecordShape kShape{"GraphScheduleBusyItem", {{"start", kOpt}, {"end", kOpt}}};
  read_fields(r, kShape, v.start, v.end);
}

void read(Reader& r, GraphScheduleItem& v) {
  static const RecordShape kShape{"GraphScheduleItem",
                                  {{"scheduleId", kOpt},
                                   {"availabilityView", kOpt},
                                   {"availabilityViewInterval", kOpt},
                                   {"scheduleItems", kOpt}}};
  read_fields(r, kShape, v.schedule_id, v.availability_view, v.availability_view_interval, v.schedule_items);
}

// The list itself may be missing here, unlike in the event and calendar pages; get_free_busy then
// returns no results.
void read(Reader& r, GraphScheduleResponse& v) {
  static const RecordShape kShape{"GraphScheduleResponse", {{"value", kOpt}}};
  read_fields(r, kShape, v.value);
}

void read(Reader& r, GraphUserLookupRow& v) {
  static const RecordShape kShape{"GraphUserLookupRow", {{"id", kOpt}}};
  read_fields(r, kShape, v.id);
}

void read(Reader& r, GraphUserLookupPage& v) {
  static const RecordShape kShape{"GraphUserLookupPage", {{"value"}}};
  read_fields(r, kShape, v.value);
}

GraphEventDto read_event(std::string_view body) { return support::read_body<GraphEventDto>(body); }
ODataEventList read_event_list(std::string_view body) { return support::read_body<ODataEventList>(body); }
ODataCalendarList read_calendar_list(std::string_view body) { return support::read_body<ODataCalendarList>(body); }
GraphScheduleResponse read_schedule_response(std::string_view body) {
  return support::read_body<GraphScheduleResponse>(body);
}
GraphUserLookupPage read_user_lookup_page(std::string_view body) {
  return support::read_body<GraphUserLookupPage>(body);
}

// ---- mapping ----

namespace {

// Tries the strict form with an offset first and falls back to a date and time without one, such
// as 2024-05-01T09:00:00.0000000, the form Graph uses when the zone stands in its own key.
std::optional<dom::Timestamp> parse_timed(std::string_view text) {
  std::string_view t = dom::trim_unicode_whitespace(text);
  if (auto v = support::parse_rfc3339(t)) return v;
  return support::parse_local_datetime(t);
}

}  // namespace

std::optional<dom::Timestamp> parse_graph_datetime(const std::optional<std::string>& value, bool all_day) {
  if (!value) return std::nullopt;
  std::string_view t = dom::trim_unicode_whitespace(*value);
  if (all_day) {
    // An all-day value counts only as a date: 2024-05-01T00:00:00 is cut to its first ten
    // characters, 2024-05-01. Text shorter than that cannot hold a date and gives none.
    if (t.size() < 10) return std::nullopt;
    return support::parse_date(t.substr(0, 10));
  }
  return parse_timed(t);
}

// Both forms are written in UTC, and the zone argument does not affect the text.
std::string format_graph_datetime(dom::Timestamp value, bool all_day, std::string_view) {
  return all_day ? support::format_utc_date(value) : support::format_utc_millis(value);
}

// A guess from the text alone: it must begin with < and end with >, and also contain a known tag.
// <b>Hi</b> counts as HTML, while <see notes> has the brackets but no tag and stays plain text.
bool looks_like_html(std::string_view description) {
  std::string_view t = dom::trim_unicode_whitespace(description);
  // The size test comes first because front and back must not be called on an empty view.
  if (t.size() < 3 || t.front() != '<' || t.back() != '>') return false;
  std::string lower = dom::ascii_lower(t);
  // The markers are lower case to match the lowered text. Those without a closing bracket also
  // match tags with attributes; <p> and the form with a space are listed separately so that <pre
  // does not match, and <b> is closed so that other words starting with b do not.
  static constexpr std::array<std::string_view, 16> kMarkers{
      "<!doctype html", "<html", "<head", "<meta", "<body", "<div", "<p>",   "<p ",
      "<br",            "<span", "<table", "<ul", "<ol",  "<font", "<b>",  "<strong"};
  for (std::string_view m : kMarkers) {
    if (lower.find(m) != std::string::npos) return true;
  }
  return false;
}

// Builds the JSON body shared by create_event and update_event. It carries title, times, all-day
// flag, description and location; attendees, organizer and the free or busy state are not sent.
// Each object must be ended before its parent writes the next key.
std::string event_payload(const dom::CalendarEvent& event) {
  // A timed event is sent as the UTC instant it is, so its label is "UTC" whatever zone
  // the event was created in; all-day events carry plain dates and no zone.
  const std::string start = format_graph_datetime(event.start, event.all_day, "UTC");
  const std::string end = format_graph_datetime(event.end, event.all_day, "UTC");
  auto write_time = [&](Writer& w, const std::string& text) {
    auto o = w.object();
    o.key("dateTime");
    w.string(text);
    o.key("timeZone");
    if (event.all_day) w.null();
    else w.string("UTC");
    o.end();
  };
  Writer w;
  auto o = w.object();
  if (event.description && !event.description->empty()) {
    o.key("body");
    auto b = w.object();
    b.key("content");
    w.string(*event.description);
    b.key("contentType");
    // The content type is chosen from the text itself, since the domain event has no field read
    // here that says which kind it is.
    w.string(looks_like_html(*event.description) ? "html" : "text");
    b.end();
  }
  o.key("end");
  write_time(w, end);
  o.key("isAllDay");
  w.boolean(event.all_day);
  if (event.location && !event.location->empty()) {
    o.key("location");
    auto l = w.object();
    l.key("displayName");
    w.string(*event.location);
    l.end();
  }
  o.key("start");
  write_time(w, start);
  o.key("subject");
  w.string(event.title);
  o.end();
  return w.take();
}

// An address is required and is trimmed; a blank one gives none. The name is passed on as
// received, and may be absent.
std::optional<dom::MailAddress> map_email(const GraphEmailDto& dto) {
  if (!dto.address) return std::nullopt;
  std::string address = trimmed(*dto.address);
  if (address.empty()) return std::nullopt;
  return dom::MailAddress{dto.name, std::move(address)};
}

// Gives none when the id, start or end is missing, or when either time does not parse. What that
// means is up to the caller: a sync skips the row, while create and update throw.
std::optional<dom::CalendarEvent> map_event(const GraphEventDto& dto, const dom::AccountId& account,
                                            const std::string& calendar_id) {
  // A missing flag counts as a timed event, so the times are then parsed in full and not cut to a
  // date.
  const bool all_day = dto.is_all_day.value_or(false);
  if (!dto.start || !dto.end) return std::nullopt;
  auto start = parse_graph_datetime(dto.start->date_time, all_day);
  auto end = parse_graph_datetime(dto.end->date_time, all_day);
  if (!start || !end || !dto.id) return std::nullopt;

  dom::CalendarEvent e;
  e.id = dom::CalendarEventId{account, calendar_id, *dto.id};
  e.account_id = account;
  e.calendar_id = calendar_id;
  e.provider_event_id = *dto.id;
  // The placeholder stands in only for an absent subject; an empty one is kept empty.
  e.title = dto.subject.value_or("(no title)");
  if (dto.body) e.description = dto.body->content;
  if (dto.location && dto.location->display_name && !dto.location->display_name->empty()) {
    e.location = dto.location->display_name;
  }
  e.start = *start;
  e.end = *end;
  e.all_day = all_day;
  // Only "free", in any letter case, maps to free. Other states such as "tentative" or "oof", and
  // a missing state, become busy.
  e.show_as = dto.show_as && dom::ascii_lower(*dto.show_as) == "free" ? "free" : "busy";
  e.time_zone = dto.start->time_zone;
  if (dto.organizer && dto.organizer->email_address) e.organizer = map_email(*dto.organizer->email_address);
  if (dto.attendees) {
    for (const GraphAttendeeDto& a : *dto.attendees) {
      if (!a.email_address) continue;
      // An attendee without a usable address is left out, and the rest are kept.
      if (auto address = map_email(*a.email_address)) {
        e.attendees.push_back(dom::CalendarAttendee::from_address(std::move(*address)));
      }
    }
  }
  e.ical_uid = dto.ical_uid;
  e.ical_sequence = dto.sequence;
  return e;
}

// Expects account_email trimmed and in lower case, because only the owner's address is lowered for
// the comparison; list_calendars prepares it that way.
dom::CalendarListEntry map_calendar_list_entry(const GraphCalendarDto& dto, std::string_view account_email) {
  dom::CalendarListEntry entry;
  entry.id = dto.id;
  std::string name = dto.name ? trimmed(*dto.name) : std::string();
  entry.display_name = name.empty() ? "Calendar" : name;

  // Null when there is no owner or no email object in it, so the two blocks below need only one
  // pointer test each.
  const GraphEmailDto* owner = dto.owner && dto.owner->email_address ? &*dto.owner->email_address : nullptr;
  if (owner && owner->address) {
    std::string address = trimmed(*owner->address);
    if (!address.empty()) entry.owner_email = std::move(address);
  }
  if (owner && owner->name) {
    std::string owner_name = trimmed(*owner->name);
    if (!owner_name.empty()) entry.owner_name = std::move(owner_name);
  }

  // The starting assumption is the account's own calendar. It also stands when no owner address is
  // known, so such a calendar is listed as owned.
  bool default_can_edit = true;
  entry.kind = dom::CalendarListKind::owned;
  if (entry.owner_email && dom::ascii_lower(*entry.owner_email) != account_email) {
    default_can_edit = false;
    const std::string lower_name = dom::ascii_lower(entry.display_name);
    const std::string lower_owner = dom::ascii_lower(*entry.owner_email);
    // Rooms and equipment are told from people's calendars by words in the name or address. A
    // calendar called "Conference A" with another owner becomes a resource; one called "Holidays"
    // whose owner address has none of the marks becomes shared. The test is not made for the
    // account's own calendars.
    const bool resource = lower_name.find("room") != std::string::npos ||
                          lower_name.find("resource") != std::string::npos ||
                          lower_name.find("conference") != std::string::npos ||
                          lower_owner.find("room") != std::string::npos || lower_owner.starts_with("res-");
    entry.kind = resource ? dom::CalendarListKind::resource : dom::CalendarListKind::sharedWithMe;
  }
  // An explicit answer from the service wins; the default from the owner check is used only when
  // the key is missing.
  entry.can_edit = dto.can_edit.value_or(default_can_edit);
  entry.is_primary = dto.is_default_calendar.value_or(false);
  return entry;
}

// Takes the item by value because the address is moved out of it. An item without an address gives
// none, as its times could not be assigned to anyone. An address with no busy items still gives a
// result, with an empty interval list.
std::optional<dom::FreeBusyResult> map_free_busy(GraphScheduleItem item) {
  if (!item.schedule_id) return std::nullopt;
  dom::FreeBusyResult result;
  result.email = std::move(*item.schedule_id);
  if (item.schedule_items) {
    for (const GraphScheduleBusyItem& busy : *item.schedule_items) {
      if (!busy.start || !busy.end) continue;
      auto start = parse_timed(busy.start->date_time);
      auto end = parse_timed(busy.end->date_time);
      // An interval is kept only when both of its ends parse, so a half-read one never reaches the
      // result.
      if (start && end) result.busy_intervals.emplace_back(*start, *end);
    }
  }
  return result;
}

std::string user_calendars_path(std::string_view user_id) { return "/users/" + std::string(user_id) + "/calendars"; }

// ---- operations ----

GraphCalendarOps::GraphCalendarOps(tovrin_providers_common::ProviderContext context)
    : GraphCalendarOps(std::move(context), dom::system_clock()) {}

// Taking the clock as an argument lets a caller fix the instant from which sync_calendar works out
// its window.
GraphCalendarOps::GraphCalendarOps(tovrin_providers_common::ProviderContext context, dom::Clock clock)
    : GraphOps(std::move(context), graph_v1_root()), clock_(std::move(clock)) {}

std::vector<dom::CalendarListEntry> GraphCalendarOps::list_calendars(const std::string& account_email) const {
  const std::string email = dom::ascii_lower(dom::trim_unicode_whitespace(account_email));
  std::vector<dom::CalendarListEntry> entries;
  std::string url = base() + "/me/calendars?$select=id,name,canEdit,isDefaultCalendar,owner&$top=50";
  // The counter holds the number of pages fetched so far, starting at one for the first request,
  // and is handed to next_page_url with each link.
  for (std::size_t pages = 1;; ++pages) {
    ODataCalendarList page = read_calendar_list(get_json(url));
    for (const GraphCalendarDto& dto : page.value) entries.push_back(map_calendar_list_entry(dto, email));
    if (!page.next_link) break;
    url = next_page_url(*page.next_link, pages);
  }
  // The $top value limits a page, not the whole listing, so the total is cut here: with 50
  // calendars on the first page and 10 on the second, the last 10 are dropped.
  if (entries.size() > 50) entries.resize(50);
  return entries;
}

// Reads the whole time window on each call and keeps no token. Graph's calendarView returns the
// single occurrences of a recurring series within the window, so the caller gets dated events and
// not recurrence rules.
dom::CalendarSyncResult GraphCalendarOps::sync_calendar(const dom::AccountId& account,
                                                        const std::string& calendar_id) const {
  const std::string id = graph_resource_path(calendar_id);
  // Read once, so that both ends of the window are measured from the same instant.
  const dom::Timestamp now = clock_();
  // The window runs from 90 days back (7,776,000 / 86,400) to 450 days ahead (38,880,000 /
  // 86,400).
  const std::string window_start = support::format_utc_millis(now - std::chrono::seconds(7'776'000));
  const std::string window_end = support::format_utc_millis(now + std::chrono::seconds(38'880'000));
  // The timestamps contain colons, which percent-encoding turns into %3A in the query.
  std::string url = base() + "/me/calendars/" + support::percent_encode(id) +
                    "/calendarView?startDateTime=" + support::percent_encode(window_start) +
                    "&endDateTime=" + support::percent_encode(window_end) + "&$top=100";
  dom::CalendarSyncResult result;
  for (std::size_t pages = 1;; ++pages) {
    ODataEventList page = read_event_list(get_json(url));
    for (const GraphEventDto& dto : page.value) {
      // The event keeps the calendar id the caller passed, not the form made for the path, so it
      // compares equal to the caller's own ids. Rows that do not map are skipped without ending
      // the sync.
      if (auto event = map_event(dto, account, calendar_id)) result.events.push_back(std::move(*event));
    }
    if (!page.next_link) break;
    url = next_page_url(*page.next_link, pages);
  }
  return result;
}

// Returns the event as the service answered it, with its new id, and not the one passed in. The
// path and body are built before the token is requested.
dom::CalendarEvent GraphCalendarOps::create_event(const dom::CalendarEvent& event) const {
  const std::string id = graph_resource_path(event.calendar_id);
  const std::string url = base() + "/me/calendars/" + id + "/events";
  std::string body = event_payload(event);
  const std::string bearer = token();
  GraphEventDto dto = read_event(send("POST", url, bearer, std::move(body)).body);
  auto mapped = map_event(dto, event.account_id, event.calendar_id);
  // The POST has already been answered by now, so this error concerns reading the answer; calling
  // again would send a second create request.
  if (!mapped) throw ProviderError::parse_failed("Graph create event mapping");
  return std::move(*mapped);
}

// The event is addressed by its provider id alone; the calendar id only labels the mapped result.
dom::CalendarEvent GraphCalendarOps::update_event(const dom::CalendarEvent& event) const {
  const std::string id = graph_resource_path(event.provider_event_id);
  const std::string url = base() + "/me/events/" + id;
  std::string body = event_payload(event);
  const std::string bearer = token();
  GraphEventDto dto = read_event(send("PATCH", url, bearer, std::move(body)).body);
  auto mapped = map_event(dto, event.account_id, event.calendar_id);
  if (!mapped) throw ProviderError::parse_failed("Graph patch event mapping");
  return std::move(*mapped);
}

void GraphCalendarOps::delete_event(const dom::CalendarEvent& event) const {
  const std::string id = graph_resource_path(event.provider_event_id);
  const std::string bearer = token();
  send("DELETE", base() + "/me/events/" + id, bearer);
}

std::vector<dom::FreeBusyResult> GraphCalendarOps::get_free_busy(const std::vector<std::string>& addresses,
                                                                 dom::Timestamp start, dom::Timestamp end) const {
  // With nobody to ask about, no token is requested and nothing is sent.
  if (addresses.empty()) return {};
  const std::string url = base() + "/me/calendar/getSchedule";
  auto write_time = [](Writer& w, dom::Timestamp t) {
    auto o = w.object();
    o.key("dateTime");
    w.string(support::format_utc_seconds(t));
    o.key("timeZone");
    w.string("UTC");
    o.end();
  };
  Writer w;
  auto o = w.object();
  o.key("availabilityViewInterval");
  // The slot length in minutes for the availability view. The results are built from the schedule
  // items, so this number does not round the busy intervals.
  w.integer(30);
  o.key("endTime");
  write_time(w, end);
  o.key("schedules");
  auto a = w.array();
  for (const std::string& address : addresses) {
    // Starts each array element, and so must come before its value is written.
    a.next();
    w.string(address);
  }
  a.end();
  o.key("startTime");
  write_time(w, start);
  o.end();
  const std::string bearer = token();
  // A failed request is an error: an empty answer would read as "everyone is free".
  GraphScheduleResponse response = read_schedule_response(send("POST", url, bearer, w.take()).body);
  std::vector<dom::FreeBusyResult> results;
  if (!response.value) return results;
  for (GraphScheduleItem& item : *response.value) {
    // An item without an address is skipped, so the results can be fewer than the addresses asked
    // for; match them by email and not by position.
    if (auto r = map_free_busy(std::move(item))) results.push_back(std::move(*r));
  }
  return results;
}

// Returns normally only when the calendar is already in the account's list. Otherwise it looks the
// user up and ends in an exception that tells the person what to do, since no request here adds a
// calendar.
void GraphCalendarOps::subscribe_to_shared_calendar(const std::string& input, const std::string& account_email) const {
  const std::string typed = trimmed(input);
  if (typed.empty()) throw ProviderError::parse_failed("Enter an email address");
  const std::string x = dom::ascii_lower(typed);
  for (const dom::CalendarListEntry& entry : list_calendars(account_email)) {
    // The input may be an owner's address, a calendar id or a display name. Both sides are
    // lowered, so typing "TEAM" finds a calendar named "Team".
    if ((entry.owner_email && dom::ascii_lower(*entry.owner_email) == x) || dom::ascii_lower(entry.id) == x ||
        dom::ascii_lower(entry.display_name) == x)
      return;
  }
  // The input is quoted as an OData literal first, and the finished filter is percent-encoded
  // afterwards; the two steps protect different layers and cannot be swapped.
  const std::string literal = odata_string_literal(x);
  const std::string filter = "mail eq " + literal + " or userPrincipalName eq " + literal;
  const std::string url =
      base() + "/users?$filter=" + support::percent_encode(filter) + "&$select=id,displayName,mail&$top=1";
  GraphUserLookupPage page = read_user_lookup_page(get_json(url));
  // The query asks for one row, so only the first is looked at. The empty test must come first,
  // because front on an empty vector is undefined.
  if (page.value.empty() || !page.value.front().id || page.value.front().id->empty()) {
    throw ProviderError::parse_failed("No Microsoft 365 user found for that address.");
  }
  const std::string user_id = graph_resource_path(*page.value.front().id);
  // The answer is not used. The call matters for its failure: an exception from it reaches the
  // caller in place of the message below.
  get_json(base() + user_calendars_path(user_id));
  throw ProviderError::server_rejected(
      "The calendar is not in your list yet. After it is shared in Outlook, tap Refresh on the Calendar screen.");
}

void GraphCalendarOps::unsubscribe_from_calendar(const std::string& calendar_id) const {
  // A blank id would leave the path ending at the calendars collection, so it is refused before
  // the request is built.
  if (dom::trim_unicode_whitespace(calendar_id).empty()) throw ProviderError::parse_failed("Missing calendar id");
  const std::string id = graph_resource_path(calendar_id);
  const std::string bearer = token();
  send("DELETE", base() + "/me/calendars/" + id, bearer);
}

void GraphCalendarOps::respond_to_meeting_invitation(const dom::CalendarEvent& event,
                                                     dom::MeetingInvitationReply reply,
                                                     const std::optional<std::string>& comment) const {
  // The action is the last path segment of the request. Starting with decline keeps the pointer
  // set for a value outside the three cases.
  const char* action = "decline";
  switch (reply) {
    case dom::MeetingInvitationReply::accept: action = "accept"; break;
    case dom::MeetingInvitationReply::tentative: action = "tentativelyAccept"; break;
    case dom::MeetingInvitationReply::decline: action = "decline"; break;
  }
  const std::string id = graph_resource_path(event.provider_event_id);
  const std::string url = base() + "/me/events/" + id + "/" + action;
  Writer w;
  auto o = w.object();
  o.key("comment");
  // The comment key is written even without a comment, with null as its value.
  write_opt_string(w, reply_comment(comment));
  o.key("sendResponse");
  // Asks the service to send the reply to the organizer, not just to record it in the calendar.
  w.boolean(true);
  o.end();
  const std::string bearer = token();
  send("POST", url, bearer, w.take());
}

// Uses the same decline action as a plain reply, with a proposed time range added to the body.
// Both checks run before the token is requested, so a refused call sends nothing.
void GraphCalendarOps::decline_invitation_proposing_new_time(const dom::CalendarEvent& event,
                                                             dom::Timestamp proposed_start,
                                                             dom::Timestamp proposed_end,
                                                             const std::optional<std::string>& comment) const {
  if (event.all_day) {
    throw ProviderError::server_rejected("Graph decline with proposed time does not apply to all-day events");
  }
  // Equal times are refused as well: a proposal from 10:00 to 10:00 has no length.
  if (!(proposed_end > proposed_start)) {
    throw ProviderError::server_rejected("Proposed end must be after proposed start");
  }
  const std::string id = graph_resource_path(event.provider_event_id);
  const std::string url = base() + "/me/events/" + id + "/decline";
  // The proposed times are UTC instants and are labelled so.
  auto write_time = [](Writer& w, dom::Timestamp t) {
    auto o = w.object();
    o.key("dateTime");
    w.string(support::format_utc_millis(t));
    o.key("timeZone");
    w.string("UTC");
    o.end();
  };
  Writer w;
  auto o = w.object();
  o.key("comment");
  // Blank comments are treated as in respond_to_meeting_invitation, so both kinds of decline send
  // null for them.
  write_opt_string(w, reply_comment(comment));
  o.key("proposedNewTime");
  auto p = w.object();
  p.key("end");
  write_time(w, proposed_end);
  p.key("start");
  write_time(w, proposed_start);
  p.end();
  o.key("sendResponse");
  w.boolean(true);
  o.end();
  const std::string bearer = token();
  send("POST", url, bearer, w.take());
}

}  // namespace tovrin_providers_graph::graph::calendar
