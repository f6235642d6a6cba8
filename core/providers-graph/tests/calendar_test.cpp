// Graph calendar records, event mapping and the calendar provider against the fixture server.
#include <gtest/gtest.h>

#include <chrono>

#include "graph_fixture.hpp"
#include "tovrin_providers_graph/calendar_provider.hpp"
#include "tovrin_providers_graph/graph/request.hpp"
#include "tovrin_wire/reader.hpp"

using namespace tovrin_providers_graph;
using namespace tovrin_providers_graph::graph::calendar;
using namespace graph_test;
using namespace std::chrono;
using tovrin_domain::CalendarEvent;
using tovrin_domain::CalendarListKind;
using tovrin_domain::ProviderError;
using tovrin_domain::Timestamp;
using tovrin_test::Reply;
using Kind = ProviderError::Kind;

namespace {

// Timestamps are built as a UTC day plus an offset into it, so leaving out the second argument
// gives midnight UTC, the form the all-day expectations use.
Timestamp at(sys_days day, nanoseconds in_day = {}) { return Timestamp{day} + in_day; }

template <class T>
T read_whole(std::string_view json) {
  return tovrin_wire::from_json<T>(json);
}

// Turns a failed read into its message so that cases can be compared as text. Input that parses
// without error returns "no error", which matches no expected message and so fails the case.
// Exceptions other than ProviderError pass through and fail the calling test.
std::string read_error(std::string_view json) {
  try {
    read_event_list(json);
  } catch (const ProviderError& e) {
    EXPECT_EQ(e.kind(), Kind::ParseFailed);
    return e.message();
  }
  return "no error";
}

// Runs the read and map steps together, under the fixed calendar id "cal1". The check is EXPECT
// because a gtest ASSERT needs a void function; a dropped event is reported with its JSON and the
// caller goes on with a default-constructed event.
CalendarEvent mapped(std::string_view event_json) {
  auto dto = read_event(event_json);
  auto account = graph_context().account_id;
  auto e = map_event(dto, account, "cal1");
  EXPECT_TRUE(e.has_value()) << event_json;
  return e.value_or(CalendarEvent{});
}

}  // namespace

TEST(GraphCalendarRecords, MinimalEventMaps) {
  CalendarEvent e = mapped(
      R"({"id":"E1","start":{"dateTime":"2024-06-01T08:00:00.0000000","timeZone":"UTC"},)"
      R"("end":{"dateTime":"2024-06-01T09:00:00.0000000","timeZone":"UTC"}})");
  EXPECT_EQ(e.provider_event_id, "E1");
  EXPECT_EQ(e.id.provider_event_id, "E1");
  EXPECT_EQ(e.id.calendar_id, "cal1");
  EXPECT_EQ(e.calendar_id, "cal1");
  // A missing subject gets this placeholder, while a subject that is present but empty stays
  // empty, as the full-event test shows.
  EXPECT_EQ(e.title, "(no title)");
  EXPECT_EQ(e.start, at(2024y / 6 / 1, 8h));
  EXPECT_EQ(e.end, at(2024y / 6 / 1, 9h));
  EXPECT_FALSE(e.all_day);
  // The JSON has no showAs, so this is the mapper's default.
  EXPECT_EQ(e.show_as, "busy");
  EXPECT_EQ(e.time_zone, "UTC");
  EXPECT_FALSE(e.organizer);
  EXPECT_TRUE(e.attendees.empty());
  EXPECT_FALSE(e.description);
  EXPECT_FALSE(e.location);
  EXPECT_FALSE(e.recurrence_rule);
  EXPECT_FALSE(e.event_status);

  // The end of an all-day event is exclusive: one day on 1 June runs from midnight on the 1st to
  // midnight on the 2nd. Neither time names a zone here, and the event still maps.
  CalendarEvent d = mapped(R"({"id":"E2","isAllDay":true,"start":{"dateTime":"2024-06-01T00:00:00.0000000"},)"
                           R"("end":{"dateTime":"2024-06-02T00:00:00.0000000"}})");
  EXPECT_TRUE(d.all_day);
  EXPECT_EQ(d.start, at(2024y / 6 / 1));
  EXPECT_EQ(d.end, at(2024y / 6 / 2));
}

TEST(GraphCalendarRecords, FullEventMaps) {
  // Packs the edge cases of many fields into one event: empty strings, an explicit offset, padded
  // addresses, unusable attendees and two keys that differ only in letter case.
  CalendarEvent e = mapped(R"({"id":"E","subject":"","body":{"contentType":"html","content":"<p>x</p>"},)"
                           R"("start":{"dateTime":"2024-06-01T10:00:00+02:00","timeZone":"W. Europe Standard Time"},)"
                           R"("end":{"dateTime":"2024-06-01T09:30:00Z","timeZone":"Ignored"},)"
                           R"("location":{"displayName":""},"showAs":"Free",)"
                           R"("organizer":{"emailAddress":{"name":" Ann ","address":"  ann@x.test "}},)"
                           R"("attendees":[{"emailAddress":null},{},{"emailAddress":{"address":"  "}},)"
                           R"({"type":"required","emailAddress":{"address":"bob@x.test"}}],)"
                           R"("iCalUId":"uid-1","iCalUID":"skipped","sequence":-1})");
  EXPECT_EQ(e.title, "");
  EXPECT_EQ(e.description, "<p>x</p>");
  // The offset written in the text decides the instant: 10:00 at +02:00 is 08:00 UTC. The zone
  // name next to it is kept as a label and does not shift the time again.
  EXPECT_EQ(e.start, at(2024y / 6 / 1, 8h));
  EXPECT_EQ(e.end, at(2024y / 6 / 1, 9h + 30min));
  // The label is taken from the start time; the different zone on the end is not used.
  EXPECT_EQ(e.time_zone, "W. Europe Standard Time");
  // An empty display name counts as no location, unlike the empty subject above, which is kept.
  EXPECT_FALSE(e.location);
  EXPECT_EQ(e.show_as, "free");
  ASSERT_TRUE(e.organizer);
  // The address is trimmed but the organizer's name keeps its spaces.
  EXPECT_EQ(e.organizer->email, "ann@x.test");
  EXPECT_EQ(e.organizer->name, " Ann ");
  // Of the four attendees, the ones with a null address object, no address object and a blank
  // address are dropped without failing the event. Only bob is left.
  ASSERT_EQ(e.attendees.size(), 1u);
  EXPECT_EQ(e.attendees[0].address.email, "bob@x.test");
  EXPECT_EQ(e.attendees[0].response_status, tovrin_domain::MeetingResponseStatus::unknown);
  EXPECT_FALSE(e.attendees[0].is_optional);
  // Keys are matched by exact case: iCalUId fills the field, and iCalUID is skipped as unknown
  // instead of overwriting it or counting as a duplicate.
  EXPECT_EQ(e.ical_uid, "uid-1");
  EXPECT_EQ(e.ical_sequence, -1);
}

TEST(GraphCalendarRecords, ShowAsAndDroppedEvents) {
  const std::string times = R"("start":{"dateTime":"2024-06-01T08:00:00"},"end":{"dateTime":"2024-06-01T09:00:00"})";
  // Only "free" survives, in lower case; the other statuses tried here collapse to "busy". The
  // first element spells out std::pair so that the list's type can be deduced and the braced ones
  // convert to it.
  for (auto [show, expected] : {std::pair{"Free", "free"}, {"tentative", "busy"}, {"oof", "busy"}, {"busy", "busy"}}) {
    EXPECT_EQ(mapped(R"({"id":"E",)" + times + R"(,"showAs":")" + show + "\"}").show_as, expected) << show;
  }
  auto account = graph_context().account_id;
  // Each input parses as a record but cannot become an event: no id, no end, a start that is not a
  // time, and a start with extra text after a valid time. The last one shows that the whole string
  // must be consumed.
  for (const std::string& json : std::vector<std::string>{"{" + times + "}",  // no id
                           R"({"id":"E","start":{"dateTime":"2024-06-01T08:00:00"}})",
                           R"({"id":"E","start":{"dateTime":"not a time"},"end":{"dateTime":"2024-06-01T09:00:00"}})",
                           R"({"id":"E","start":{"dateTime":"2024-06-01T08:00:00 UTC"},)"
                           R"("end":{"dateTime":"2024-06-01T09:00:00"}})"}) {
    // An event that cannot be mapped gives an empty result, not an exception, which lets a list
    // reader skip it and keep the rest.
    EXPECT_FALSE(map_event(read_event(json), account, "c")) << json;
  }
}

TEST(GraphCalendarRecords, ReadingFailuresAndForms) {
  struct Case {
    std::string json;
    // Only the beginning is compared, because the reader adds the position of the error after it.
    std::string message_start;
  };
  // Optional fields tolerate absence but not a wrong type. A null first "id" still counts as seen,
  // so the second is a duplicate; 2147483648 is one above the largest i32; and a record may be
  // given as an array, but then it needs every element.
  const std::vector<Case> cases{
      {R"({"value":[{"id":"E","start":{"timeZone":"UTC"}}]})", "missing field `dateTime`"},
      {R"({"value":[{"id":null,"id":"E"}]})", "duplicate field `id`"},
      {R"({"value":[{"sequence":1.5}]})", "invalid type: floating point `1.5`, expected i32"},
      {R"({"value":[{"sequence":2147483648}]})", "invalid value: integer `2147483648`, expected i32"},
      {R"({"value":[{"isAllDay":"true"}]})", "invalid type: string \"true\", expected a boolean"},
      {R"({})", "missing field `value`"},
      {R"({"value":null})", "invalid type: null, expected a sequence"},
      {R"({"value":[{"organizer":{"emailAddress":["n"]}}]})",
       "invalid length 1, expected struct GraphEmailDto with 2 elements"},
      {R"({"value":[]} x)", "trailing characters"},
      {"", "EOF while parsing a value"},
  };
  for (const Case& c : cases) {
    std::string message = read_error(c.json);
    // rfind with position 0 can match only at the start of the string, so a result of 0 means the
    // message begins with the expected text.
    EXPECT_EQ(message.rfind(c.message_start, 0), 0u) << c.json << " -> " << message;
    EXPECT_NE(message.find(" at line "), std::string::npos) << message;
  }
  // A null next link reads the same as a missing one, so both mean that there is no further page.
  ODataEventList empty = read_event_list(R"({"value":[],"@odata.nextLink":null})");
  EXPECT_TRUE(empty.value.empty());
  EXPECT_FALSE(empty.next_link);
  // Null attendees read as absent while an empty array reads as a present, empty list; the record
  // keeps the two apart.
  EXPECT_FALSE(read_event(R"({"attendees":null})").attendees);
  EXPECT_TRUE(read_event(R"({"attendees":[]})").attendees->empty());
  // Array form fills the fields by position, here name and then address, so the order of fields in
  // the record is part of what the reader accepts.
  auto email = read_whole<GraphEmailDto>(R"(["n",null])");
  EXPECT_EQ(email.name, "n");
  EXPECT_FALSE(email.address);
  // The positions are id, name, canEdit, isDefaultCalendar and owner. Reordering the record's
  // fields would change what this array means.
  auto cal = read_calendar_list(R"({"value":[["A","Work",true,false,null]]})").value.at(0);
  EXPECT_EQ(cal.id, "A");
  EXPECT_EQ(cal.name, "Work");
  EXPECT_EQ(cal.can_edit, true);
  EXPECT_EQ(cal.is_default_calendar, false);
  EXPECT_FALSE(cal.owner);
  // The owner's name and address belong inside an emailAddress object. Placed directly on the
  // owner they are unknown keys: they are skipped without error and the owner is present but has
  // no address.
  auto owner = read_calendar_list(R"({"value":[{"id":"A","owner":{"name":"n","address":"a@x"}}]})").value.at(0).owner;
  ASSERT_TRUE(owner);
  EXPECT_FALSE(owner->email_address);
  // A user without an id is readable, so the code that looks users up has to check for it.
  EXPECT_FALSE(read_user_lookup_page(R"({"value":[{"displayName":"d","mail":"m"}]})").value.at(0).id);
}

TEST(GraphCalendarRecords, CalendarListEntries) {
  struct Case {
    std::string json;
    std::string display_name;
    CalendarListKind kind;
    bool can_edit;
    std::optional<std::string> owner_email;
  };
  const std::vector<Case> cases{
      {R"({"id":"c","name":"  "})", "Calendar", CalendarListKind::owned, true, std::nullopt},
      {R"({"id":"c","name":" Work ","owner":{"emailAddress":{"address":"ME@X.test"}}})", "Work",
       CalendarListKind::owned, true, "ME@X.test"},
      {R"({"id":"c","name":"Shared","owner":{"emailAddress":{"address":"Big-ROOM@x.test"}}})", "Shared",
       CalendarListKind::resource, false, "Big-ROOM@x.test"},
      {R"({"id":"c","name":"Conference B","owner":{"emailAddress":{"address":"b@x.test"}}})", "Conference B",
       CalendarListKind::resource, false, "b@x.test"},
      {R"({"id":"c","name":"Team","owner":{"emailAddress":{"address":"res-12@x.test"}}})", "Team",
       CalendarListKind::resource, false, "res-12@x.test"},
      {R"({"id":"c","name":"Bob","canEdit":true,"owner":{"emailAddress":{"name":" Bob ","address":" bob@x.test "}}})",
       "Bob", CalendarListKind::sharedWithMe, true, "bob@x.test"},
  };
  for (const Case& c : cases) {
    auto dto = read_whole<GraphCalendarDto>(c.json);
    auto entry = map_calendar_list_entry(dto, "me@x.test");
    EXPECT_EQ(entry.display_name, c.display_name) << c.json;
    EXPECT_EQ(entry.kind, c.kind) << c.json;
    EXPECT_EQ(entry.can_edit, c.can_edit) << c.json;
    EXPECT_EQ(entry.owner_email, c.owner_email) << c.json;
    // None of the cases sets isDefaultCalendar, and being owned does not by itself make a calendar
    // primary.
    EXPECT_FALSE(entry.is_primary);
  }
  auto bob = map_calendar_list_entry(read_whole<GraphCalendarDto>(cases.back().json), "me@x.test");
  // Here the owner's name is trimmed, whereas the organizer's name of an event keeps its spaces.
  EXPECT_EQ(bob.owner_name, "Bob");
}

TEST(GraphCalendarRecords, FreeBusyItems) {
  // The first schedule has no scheduleId. The second has three items: a complete one, one whose
  // end is not a time, and one with no end.
  auto response = read_schedule_response(
      R"({"value":[{"availabilityView":"0"},)"
      R"({"scheduleId":"a@x.test","availabilityViewInterval":30,"scheduleItems":[)"
      R"({"status":"tentative","start":{"dateTime":"2024-06-01T08:00:00.0000000","timeZone":"UTC"},)"
      R"("end":{"dateTime":"2024-06-01T09:00:00.0000000","timeZone":"UTC"}},)"
      R"({"start":{"dateTime":"2024-06-01T10:00:00"},"end":{"dateTime":"later"}},)"
      R"({"start":{"dateTime":"2024-06-01T11:00:00Z"}}]}]})");
  ASSERT_TRUE(response.value);
  // Without a scheduleId the result could not be tied to an address, so the whole entry maps to
  // nothing.
  EXPECT_FALSE(map_free_busy((*response.value)[0]));
  auto result = map_free_busy((*response.value)[1]);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->email, "a@x.test");
  // Items lacking a usable start or end are skipped one by one, leaving a single interval. Its
  // status is "tentative", which still counts as busy.
  ASSERT_EQ(result->busy_intervals.size(), 1u);
  EXPECT_EQ(result->busy_intervals[0].first, at(2024y / 6 / 1, 8h));
  EXPECT_EQ(result->busy_intervals[0].second, at(2024y / 6 / 1, 9h));
  // A missing value list is accepted here, while the event list treats it as an error.
  EXPECT_FALSE(read_schedule_response("{}").value);
  // The interval is an integer field, and 30.0 is refused because it is written as a floating
  // point number, even though its value is whole.
  EXPECT_THROW(read_schedule_response(R"({"value":[{"availabilityViewInterval":30.0}]})"), ProviderError);
}

TEST(GraphCalendarPayload, TimesZonesAndBodies) {
  // The expected payloads are compared as exact text, so they also pin the alphabetical key order
  // and the three-digit milliseconds, such as 09:30:00.750Z.
  CalendarEvent timed;
  timed.title = "Plan";
  timed.start = at(2024y / 6 / 1, 8h + 30min);
  timed.end = at(2024y / 6 / 1, 9h + 30min + 750ms);
  timed.time_zone = "Pacific Standard Time";
  // A description of one space is sent as it is; only an empty one is left out, as the all-day
  // case below shows.
  timed.description = " ";
  timed.location = "Room 1";
  // The instant goes out in UTC, so it is labelled UTC whatever zone the event came from.
  EXPECT_EQ(event_payload(timed),
            R"({"body":{"content":" ","contentType":"text"},)"
            R"("end":{"dateTime":"2024-06-01T09:30:00.750Z","timeZone":"UTC"},"isAllDay":false,)"
            R"("location":{"displayName":"Room 1"},)"
            R"("start":{"dateTime":"2024-06-01T08:30:00.000Z","timeZone":"UTC"},"subject":"Plan"})");

  // All-day times go out as bare dates with a null zone, and the end stays exclusive. The empty
  // description and location produce no keys at all.
  CalendarEvent day;
  day.title = "Off";
  day.all_day = true;
  day.start = at(2024y / 6 / 1);
  day.end = at(2024y / 6 / 2);
  day.description = "";
  day.location = "";
  EXPECT_EQ(event_payload(day), R"({"end":{"dateTime":"2024-06-02","timeZone":null},"isAllDay":true,)"
                                R"("start":{"dateTime":"2024-06-01","timeZone":null},"subject":"Off"})");

  struct Case {
    std::string description;
    bool html;
  };
  // Angle brackets alone do not make a text HTML: "<laptop>" inside a sentence, the unknown tag
  // "<agenda>" and plain comparisons stay text. Line breaks before the first real tag do not
  // matter. The payload's contentType has to agree with looks_like_html for each sample.
  for (const Case& c : std::vector<Case>{
           {"<html><head></head><body><p>Agenda</p></body></html>", true},
           {"\r\n<div>Agenda<br></div>\r\n", true},
           {"<p>One</p>", true},
           {"Bring <laptop> please", false},
           {"<agenda>", false},
           {"a < b and c > d", false},
       }) {
    timed.description = c.description;
    EXPECT_EQ(looks_like_html(c.description), c.html) << c.description;
    EXPECT_NE(event_payload(timed).find(c.html ? R"("contentType":"html")" : R"("contentType":"text")"),
              std::string::npos)
        << c.description;
  }
  // The zone argument does not shift or relabel a timed value; 08:30 UTC is written as 08:30Z even
  // with Tokyo passed in.
  EXPECT_EQ(format_graph_datetime(at(2024y / 6 / 1, 8h + 30min), false, "Tokyo Standard Time"),
            "2024-06-01T08:30:00.000Z");
  // For all-day values the written date wins. Converting 23:59 at -05:00 to UTC would give 04:59
  // on 2 June and move the event by a day. Surrounding spaces are ignored.
  EXPECT_EQ(parse_graph_datetime(std::string(" 2024-06-01T23:59:00-05:00 "), true), at(2024y / 6 / 1));
  // Timestamps hold nanoseconds, so fraction digits after the ninth are cut off: .123456789123
  // becomes 123456789 ns.
  EXPECT_EQ(parse_graph_datetime(std::string("2024-06-01T08:00:00.123456789123"), false),
            at(2024y / 6 / 1, 8h + 123456789ns));
  EXPECT_FALSE(parse_graph_datetime(std::nullopt, false));
  EXPECT_FALSE(parse_graph_datetime(std::string("2024-06"), true));
  // Years a timestamp cannot hold read as no date, not as an overflowed one.
  EXPECT_FALSE(parse_graph_datetime(std::string("1012-03-05T10:00:00Z"), false));
  EXPECT_FALSE(parse_graph_datetime(std::string("9999-12-31"), true));
}

// ---- against the fixture server ----

namespace {

// The milliseconds are deliberate input: they reappear in the sync window's query, which shows
// that the fraction is carried through.
const Timestamp kNow = at(2024y / 3 / 2, 12h + 123ms);

// Gives each test a provider on a fixed clock, so that time windows computed from "now" can be
// compared as exact text.
class GraphCalendarOpsTest : public GraphTest {
protected:
  GraphCalendarProvider provider_{graph_context(), tovrin_domain::fixed_clock(kNow)};
  tovrin_domain::AccountId account_ = graph_context().account_id;

  // Next links are absolute URLs, and the server's address is known only at run time, so they
  // cannot be literals.
  std::string link(const std::string& path) const { return server->base_url() + path; }
};

// Builds one page whose ids run from first to first + count - 1; calendars_page(20, 20, ...) holds
// cal20 to cal39. Passing no next link leaves the key out, which ends the paging.
std::string calendars_page(int first, int count, const std::optional<std::string>& next) {
  std::string json = R"({"value":[)";
  for (int i = 0; i < count; ++i) {
    if (i) json += ',';
    json += R"({"id":"cal)" + std::to_string(first + i) + R"(","name":"C)" + std::to_string(first + i) + "\"}";
  }
  json += "]";
  if (next) json += R"(,"@odata.nextLink":")" + *next + "\"";
  return json + "}";
}

const char* kEventA = R"({"id":"A","subject":"a","start":{"dateTime":"2024-03-05T10:00:00.0000000","timeZone":"UTC"},)"
                      R"("end":{"dateTime":"2024-03-05T11:00:00.0000000","timeZone":"UTC"}})";
const char* kEventB = R"({"id":"B","subject":"b","start":{"dateTime":"2024-03-06T10:00:00.0000000","timeZone":"UTC"},)"
                      R"("end":{"dateTime":"2024-03-06T11:00:00.0000000","timeZone":"UTC"}})";

}  // namespace

TEST_F(GraphCalendarOpsTest, ListCalendarsFollowsPagesAndKeepsFifty) {
  // Three pages of 20 offer 60 calendars. The third page is needed to reach 50, and its last ten
  // entries are then dropped, so the list ends at cal49.
  server->on("GET", "/v1.0/me/calendars", Reply::json(calendars_page(0, 20, link("/v1.0/cals/p2"))));
  server->on("GET", "/v1.0/cals/p2", Reply::json(calendars_page(20, 20, link("/v1.0/cals/p3"))));
  server->on("GET", "/v1.0/cals/p3", Reply::json(calendars_page(40, 20, std::nullopt)));
  auto list = provider_.list_calendars(account_, " ME@x.test ");
  ASSERT_EQ(list.size(), 50u);
  EXPECT_EQ(list.front().id, "cal0");
  EXPECT_EQ(list.back().id, "cal49");
  auto requests = server->requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].target, "/v1.0/me/calendars?$select=id,name,canEdit,isDefaultCalendar,owner&$top=50");
  for (const auto& r : requests) {
    EXPECT_EQ(r.header("Authorization"), "Bearer G1");
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    EXPECT_FALSE(r.header("Prefer"));
  }
}

TEST_F(GraphCalendarOpsTest, SyncWindowAcrossPages) {
  server->on("GET", "/v1.0/me/calendars/AQ=/calendarView",
             Reply::json(std::string(R"({"value":[)") + kEventA + R"(,{"subject":"no id"}],"@odata.nextLink":")" +
                         link("/v1.0/me/calendars/AQ=/calendarView?$skip=100") + "\"}"));
  // Both pages share one path and the handler tells them apart by the query, as the next link
  // differs from the first request only there.
  server->on("GET", "/v1.0/me/calendars/AQ=/calendarView", [&](const tovrin_test::RecordedRequest& r) {
    if (r.query == "$skip=100") return Reply::json(std::string(R"({"value":[)") + kEventB + "]}");
    return Reply::json(std::string(R"({"value":[)") + kEventA + R"(,{"subject":"no id"}],"@odata.nextLink":")" +
                       link("/v1.0/me/calendars/AQ=/calendarView?$skip=100") + "\"}");
  });
  // The token passed in has no effect: the request below is a full window read, and the result
  // carries neither a new token nor a list of removed ids.
  auto result = provider_.sync_calendar(account_, " AQ= ", tovrin_domain::SyncToken{"ignored"});
  ASSERT_EQ(result.events.size(), 2u);
  EXPECT_EQ(result.events[0].provider_event_id, "A");
  EXPECT_EQ(result.events[1].provider_event_id, "B");
  // The id is trimmed for the URL, but events carry the calendar id exactly as the caller gave it.
  EXPECT_EQ(result.events[0].calendar_id, " AQ= ");
  EXPECT_FALSE(result.next_sync_token);
  EXPECT_FALSE(result.removed_provider_event_ids);
  auto requests = server->requests();
  ASSERT_EQ(requests.size(), 2u);
  // The window runs from 90 days before the fixed clock to 450 days after it, both with the
  // clock's time of day. The "=" of the calendar id is percent-encoded in the path.
  EXPECT_EQ(requests[0].target,
            "/v1.0/me/calendars/AQ%3D/calendarView?startDateTime=2023-12-03T12%3A00%3A00.123Z"
            "&endDateTime=2025-05-26T12%3A00%3A00.123Z&$top=100");
  // The next link is followed as given; the window parameters are not added to it again.
  EXPECT_EQ(requests[1].query, "$skip=100");
}

TEST_F(GraphCalendarOpsTest, SyncFailsWholeOnALaterPage) {
  server->on("GET", "/v1.0/me/calendars/c/calendarView", [&](const tovrin_test::RecordedRequest& r) {
    if (r.query == "p=2") return Reply::json(R"({"error":"boom"})", 500);
    return Reply::json(std::string(R"({"value":[)") + kEventA + R"(],"@odata.nextLink":")" +
                       link("/v1.0/me/calendars/c/calendarView?p=2") + "\"}");
  });
  // The event already read from the first page is not returned. A partial result would look like a
  // complete calendar, and a caller could take the missing events as deleted.
  auto e = error_of([&] { provider_.sync_calendar(account_, "c", std::nullopt); });
  EXPECT_EQ(e.kind(), Kind::ServerRejected);
  EXPECT_EQ(e.message(), R"(HTTP 500: {"error":"boom"})");
}

TEST_F(GraphCalendarOpsTest, NextLinksStayOnTheGraphHost) {
  // Same port but another host name, so the link is refused by its written host even though
  // localhost normally leads to the same machine.
  const std::string elsewhere = "https://localhost:" + std::to_string(server->port()) + "/v1.0/steal";
  // The other links fail for plain http, for not being a URL and for carrying user information
  // before the host.
  for (const std::string& next : {elsewhere, "http://127.0.0.1:" + std::to_string(server->port()) + "/v1.0/x",
                                  std::string("not a url"),
                                  "https://user@127.0.0.1:" + std::to_string(server->port()) + "/v1.0/x"}) {
    // Clears the previous pass, so that the request count below covers this link alone.
    server->reset();
    server->on("GET", "/v1.0/me/calendars/c/calendarView",
               Reply::json(R"({"value":[],"@odata.nextLink":")" + next + "\"}"));
    auto e = error_of([&] { provider_.sync_calendar(account_, "c", std::nullopt); });
    EXPECT_EQ(e.kind(), Kind::ServerRejected) << next;
    // One request means that the bad link was refused before anything, including the bearer token,
    // was sent to it.
    EXPECT_EQ(server->request_count(), 1u) << next;
  }
  graph::GraphOps ops(graph_context(), graph::graph_v1_root());
  // The second argument is the number of pages so far. A valid link is returned unchanged below
  // the limit and refused once kMaxGraphPages is reached, so a server that keeps returning links
  // cannot hold the loop forever.
  EXPECT_EQ(ops.next_page_url(link("/v1.0/x?y=1"), 1), link("/v1.0/x?y=1"));
  EXPECT_EQ(error_of([&] { ops.next_page_url(link("/v1.0/x"), graph::kMaxGraphPages); }).kind(),
            Kind::ServerRejected);
}

// The event has a calendar id with a slash and a blank event id. Creating fails on the calendar
// id, while update and delete address the event directly and fail on the event id. The slash must
// be refused because it would change the path of the request.
TEST_F(GraphCalendarOpsTest, BadIdsSendNothing) {
  CalendarEvent e;
  e.calendar_id = "a/b";
  e.provider_event_id = "   ";
  EXPECT_EQ(error_of([&] { provider_.sync_calendar(account_, "a/b", std::nullopt); }).message(),
            "invalid Graph resource id");
  EXPECT_EQ(error_of([&] { provider_.create_event(e); }).message(), "invalid Graph resource id");
  EXPECT_EQ(error_of([&] { provider_.delete_event(e); }).message(), "empty Graph resource id");
  EXPECT_EQ(error_of([&] { provider_.update_event(e); }).message(), "empty Graph resource id");
  EXPECT_EQ(error_of([&] { provider_.unsubscribe_from_calendar(account_, "  "); }).message(), "Missing calendar id");
  EXPECT_EQ(error_of([&] { provider_.subscribe_to_shared_calendar(account_, " ", "me@x"); }).message(),
            "Enter an email address");
  GraphCalendarProvider no_token(context_with({}));
  // With no token the call fails as an authentication error before any connection is made, which
  // the zero count below confirms.
  EXPECT_EQ(error_of([&] { no_token.sync_calendar(account_, "c", std::nullopt); }).kind(), Kind::AuthFailed);
  EXPECT_EQ(server->request_count(), 0u);
}

// Reads an event, changes its title and writes it back, to show that the fields the user did not
// touch survive the trip.
TEST_F(GraphCalendarOpsTest, ReadUpdateRoundTrip) {
  const char* stored =
      R"({"id":"EV=","subject":"Review","isAllDay":false,)"
      R"("body":{"contentType":"html","content":"<html><body><div>Agenda</div></body></html>"},)"
      R"("start":{"dateTime":"2024-03-05T09:00:00.0000000","timeZone":"Pacific Standard Time"},)"
      R"("end":{"dateTime":"2024-03-05T10:00:00.0000000","timeZone":"Pacific Standard Time"},)"
      R"("location":{"displayName":"Room 7"},"organizer":{"emailAddress":{"name":"Ann","address":"ann@x.test"}}})";
  server->on("GET", "/v1.0/me/calendars/c/calendarView", Reply::json(std::string(R"({"value":[)") + stored + "]}"));
  server->on("PATCH", "/v1.0/me/events/EV=", Reply::json(stored));
  auto events = provider_.sync_calendar(account_, "c", std::nullopt).events;
  ASSERT_EQ(events.size(), 1u);
  CalendarEvent event = events[0];
  event.title = "Review 2";
  CalendarEvent saved = provider_.update_event(event);
  EXPECT_EQ(saved.provider_event_id, "EV=");
  // The stored reply names no calendar, so the id is carried over from the event that was passed
  // in.
  EXPECT_EQ(saved.calendar_id, "c");
  // Index 0 is the sync request; the update is the second one.
  auto patch = server->requests().at(1);
  EXPECT_EQ(patch.method, "PATCH");
  EXPECT_EQ(patch.target, "/v1.0/me/events/EV=");
  // The markup stays HTML and the times keep their instant.
  EXPECT_EQ(patch.body,
            R"({"body":{"content":"<html><body><div>Agenda</div></body></html>","contentType":"html"},)"
            R"("end":{"dateTime":"2024-03-05T10:00:00.000Z","timeZone":"UTC"},"isAllDay":false,)"
            R"("location":{"displayName":"Room 7"},)"
            R"("start":{"dateTime":"2024-03-05T09:00:00.000Z","timeZone":"UTC"},"subject":"Review 2"})");
}

TEST_F(GraphCalendarOpsTest, CreateAndDelete) {
  server->on("POST", "/v1.0/me/calendars/c1/events", Reply::json(kEventA, 201));
  server->on("DELETE", "/v1.0/me/events/A", Reply::json("", 204));
  CalendarEvent e;
  e.account_id = account_;
  e.calendar_id = "c1";
  e.title = "a";
  e.start = at(2024y / 3 / 5, 10h);
  e.end = at(2024y / 3 / 5, 11h);
  CalendarEvent created = provider_.create_event(e);
  EXPECT_EQ(created.provider_event_id, "A");
  EXPECT_EQ(created.account_id, account_);
  EXPECT_EQ(created.start, e.start);
  provider_.delete_event(created);
  auto requests = server->requests();
  ASSERT_EQ(requests.size(), 2u);
  // Fields that were not set, such as the description and location, have no key in the body.
  EXPECT_EQ(requests[0].body, R"({"end":{"dateTime":"2024-03-05T11:00:00.000Z","timeZone":"UTC"},"isAllDay":false,)"
                              R"("start":{"dateTime":"2024-03-05T10:00:00.000Z","timeZone":"UTC"},"subject":"a"})");
  EXPECT_EQ(requests[1].method, "DELETE");

  // Registering the route again replaces its reply. The server answers 201, but a reply without an
  // id cannot be mapped, so create_event throws although the request itself went through. The
  // update below does the same with an empty object.
  server->on("POST", "/v1.0/me/calendars/c1/events", Reply::json(R"({"subject":"no id"})", 201));
  EXPECT_EQ(error_of([&] { provider_.create_event(e); }).message(), "Graph create event mapping");
  server->on("PATCH", "/v1.0/me/events/A", Reply::json("{}"));
  EXPECT_EQ(error_of([&] { provider_.update_event(created); }).message(), "Graph patch event mapping");
}

TEST_F(GraphCalendarOpsTest, MeetingResponses) {
  CalendarEvent e;
  e.provider_event_id = "M1";
  e.time_zone = "Tokyo Standard Time";
  struct Case {
    tovrin_domain::MeetingInvitationReply reply;
    std::optional<std::string> comment;
    std::string path;
    std::string body;
  };
  // Each reply has its own path. Comments are trimmed, and a blank comment is sent as null just
  // like a missing one; the key itself stays in the body.
  const std::vector<Case> cases{
      {tovrin_domain::MeetingInvitationReply::accept, std::string(" See you "), "/v1.0/me/events/M1/accept",
       R"({"comment":"See you","sendResponse":true})"},
      {tovrin_domain::MeetingInvitationReply::tentative, std::string("   "), "/v1.0/me/events/M1/tentativelyAccept",
       R"({"comment":null,"sendResponse":true})"},
      {tovrin_domain::MeetingInvitationReply::decline, std::nullopt, "/v1.0/me/events/M1/decline",
       R"({"comment":null,"sendResponse":true})"},
  };
  for (const Case& c : cases) {
    server->reset();
    server->on("POST", c.path, Reply::json("", 202));
    provider_.respond_to_meeting_invitation(e, c.reply, c.comment);
    ASSERT_EQ(server->request_count(), 1u);
    EXPECT_EQ(server->requests()[0].body, c.body);
  }

  server->reset();
  server->on("POST", "/v1.0/me/events/M1/decline", Reply::json("", 202));
  // Proposing a new time uses the ordinary decline path; only the added proposedNewTime object
  // sets the body apart.
  provider_.decline_invitation_proposing_new_time(e, at(2024y / 3 / 5, 10h), at(2024y / 3 / 5, 11h),
                                                  std::string("later?"));
  EXPECT_EQ(server->requests().at(0).body,
            R"({"comment":"later?","proposedNewTime":{"end":{"dateTime":"2024-03-05T11:00:00.000Z","timeZone":"UTC"},)"
            R"("start":{"dateTime":"2024-03-05T10:00:00.000Z","timeZone":"UTC"}},"sendResponse":true})");

  server->reset();
  // Equal times are refused too: the end must be strictly later than the start.
  auto same = at(2024y / 3 / 5, 10h);
  EXPECT_EQ(error_of([&] { provider_.decline_invitation_proposing_new_time(e, same, same, std::nullopt); }).message(),
            "Proposed end must be after proposed start");
  // The times are still equal here, so the different message shows that the all-day check comes
  // before the check on the times.
  e.all_day = true;
  EXPECT_EQ(error_of([&] { provider_.decline_invitation_proposing_new_time(e, same, same, std::nullopt); }).message(),
            "Graph decline with proposed time does not apply to all-day events");
  EXPECT_EQ(server->request_count(), 0u);
}

TEST_F(GraphCalendarOpsTest, FreeBusy) {
  GraphCalendarProvider no_token(context_with({}));
  // With no addresses to look up, the call returns before it needs a token; otherwise this
  // provider would throw.
  EXPECT_TRUE(no_token.get_free_busy({}, kNow, kNow).empty());

  server->on("POST", "/v1.0/me/calendar/getSchedule",
             Reply::json(R"({"value":[{"scheduleId":"a@x.test","scheduleItems":[{"start":{"dateTime":)"
                         R"("2024-06-01T08:00:00.0000000"},"end":{"dateTime":"2024-06-01T09:00:00.0000000"}}]},)"
                         R"({"availabilityView":"000"}]})"));
  // The half second in the start is dropped: these times are written in whole seconds, 08:00:00Z,
  // unlike the milliseconds in event payloads.
  auto results = provider_.get_free_busy({"a@x.test", "B@x.test"}, at(2024y / 6 / 1, 8h + 500ms), at(2024y / 6 / 1, 18h));
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].busy_intervals.size(), 1u);
  EXPECT_EQ(server->requests().at(0).body,
            R"({"availabilityViewInterval":30,"endTime":{"dateTime":"2024-06-01T18:00:00Z","timeZone":"UTC"},)"
            R"("schedules":["a@x.test","B@x.test"],"startTime":{"dateTime":"2024-06-01T08:00:00Z","timeZone":"UTC"}})");

  // A failed lookup must not read as "everyone is free".
  server->on("POST", "/v1.0/me/calendar/getSchedule", Reply::json(R"({"error":{"code":"ErrorAccessDenied"}})", 403));
  auto e = error_of([&] { provider_.get_free_busy({"a@x.test"}, kNow, kNow + 1h); });
  EXPECT_EQ(e.kind(), Kind::ServerRejected);
  EXPECT_EQ(e.message().rfind("HTTP 403: ", 0), 0u);
}

TEST_F(GraphCalendarOpsTest, SubscribeAndUnsubscribe) {
  server->on("GET", "/v1.0/me/calendars",
             Reply::json(R"({"value":[{"id":"c1","name":"Mine"},)"
                         R"({"id":"c2","name":"Ann","owner":{"emailAddress":{"address":"Ann@X.test"}}}]})"));
  // Ann's calendar is already in the list. The address matches after trimming and without regard
  // to case, so the call succeeds after the single list request.
  provider_.subscribe_to_shared_calendar(account_, "  ann@x.TEST ", "me@x.test");
  EXPECT_EQ(server->request_count(), 1u);

  server->on("GET", "/v1.0/users", Reply::json(R"({"value":[{"id":"U-1","displayName":"O'Neil"}]})"));
  server->on("GET", "/v1.0/users/U-1/calendars", Reply::json(R"({"value":[]})"));
  // An address not in the list goes through three requests: the own calendar list, the user lookup
  // and that user's calendars. The call still ends in an error, because the calendar has to show
  // up in the own list first.
  auto e = error_of([&] { provider_.subscribe_to_shared_calendar(account_, "O'Neil@x.test", "me@x.test"); });
  EXPECT_EQ(e.kind(), Kind::ServerRejected);
  EXPECT_EQ(e.message(),
            "The calendar is not in your list yet. After it is shared in Outlook, tap Refresh on the Calendar screen.");
  auto requests = server->requests();
  // The first request belongs to the earlier call for Ann, and the other three to this one.
  ASSERT_EQ(requests.size(), 4u);
  // The address is lowercased, and its quote is doubled as OData string literals require before
  // encoding: O'Neil becomes o''neil and then o%27%27neil. A single quote would end the literal
  // early and break the filter.
  EXPECT_EQ(requests[2].target,
            "/v1.0/users?$filter=mail%20eq%20%27o%27%27neil%40x.test%27%20or%20userPrincipalName%20eq%20"
            "%27o%27%27neil%40x.test%27&$select=id,displayName,mail&$top=1");
  EXPECT_EQ(requests[3].target, "/v1.0/users/U-1/calendars");

  // A user record with an empty id is treated as no match, since the id is needed to build the
  // next path.
  server->on("GET", "/v1.0/users", Reply::json(R"({"value":[{"id":""}]})"));
  EXPECT_EQ(error_of([&] { provider_.subscribe_to_shared_calendar(account_, "x@x.test", "me@x.test"); }).message(),
            "No Microsoft 365 user found for that address.");

  server->on("DELETE", "/v1.0/me/calendars/c2", Reply::json("", 204));
  provider_.unsubscribe_from_calendar(account_, " c2 ");
  EXPECT_EQ(server->requests().back().method, "DELETE");
}
