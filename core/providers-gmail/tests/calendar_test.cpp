/*
 * Pins the calendar conversions in both directions: JSON text is read into records, records are
 * mapped to domain events, and events are written back as a request body. The first group of tests
 * covers the records alone, with their required, unset and repeated keys, and the second covers
 * the mapping rules built on them. Bodies and descriptions are compared as whole strings, so a
 * changed key order, escape or separator fails a test. The round trip joins the two directions by
 * feeding written text back into the reader.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixture.hpp"
#include "tovrin_providers_gmail/calendar.hpp"
#include "tovrin_wire/codec.hpp"

using namespace gmail_test;
using namespace tovrin_providers_gmail;
namespace dom = tovrin_domain;
using namespace std::chrono;

namespace {

// The reader's fault text without its position.
template <class T>
std::string read_error(const std::string& json) {
  try {
    (void)tovrin_wire::from_json<T>(json);
  } catch (const tovrin_wire::JsonError& e) {
    // Copies the text out, because the exception object is gone once the handler ends.
    return std::string(e.message());
  }
  // Reached only when the read succeeds; callers compare against this exact text to tell success
  // from failure. Exceptions of other types are not caught here and fail the running test.
  return "no error";
}

// Does no validation, so callers must pass a real calendar date. The optional time parts are
// simply added to midnight UTC.
dom::Timestamp at_utc(int y, unsigned m, unsigned d, int hh = 0, int mm = 0, int ss = 0) {
  return dom::Timestamp{sys_days{year{y} / month{m} / day{d}}} + hours{hh} + minutes{mm} + seconds{ss};
}

const dom::AccountId kAccount = dom::AccountId::parse("00000000-0000-4000-8000-000000000001");

dom::CalendarEvent mapped(const std::string& json) {
  auto e = map_event(read_gcal_answer<GCalEventDto>(json), kAccount, "cal@x");
  // A non-fatal check, since a helper that returns a value cannot use ASSERT. When mapping yields
  // nothing, the failure is recorded with its JSON and the caller goes on with a default event
  // instead of dereferencing an empty optional.
  EXPECT_TRUE(e.has_value()) << json;
  return e.value_or(dom::CalendarEvent{});
}

}  // namespace

// Start carries a dateTime and end a date, so both forms are read in one event. The nested "extra"
// object must not make the read fail, and the sequence of -3 shows that negative numbers are
// accepted.
TEST(GoogleCalendarRecords, EventReadsFullAndMinimal) {
  const auto full = read_gcal_answer<GCalEventDto>(R"({
    "id":"e1","summary":"S","description":"D","location":"L",
    "start":{"dateTime":"2024-05-01T10:00:00+02:00","timeZone":"Europe/Berlin"},
    "end":{"date":"2024-05-02"},
    "attendees":[{"email":"a@x","displayName":"A","responseStatus":"accepted","optional":true}],
    "organizer":{"email":"o@x","displayName":"O"},
    "transparency":"transparent","status":"confirmed","iCalUID":"u@google.com",
    "conferenceData":{"conferenceSolution":{"name":"Meet","iconUri":"x"},
      "entryPoints":[{"entryPointType":"video","uri":"https://m/x","label":"m/x","pin":"1"}],
      "notes":"n","conferenceId":"abc"},
    "hangoutLink":"https://m/x","sequence":-3,"kind":"calendar#event","extra":{"deep":[1,2]}})");
  EXPECT_EQ(full.id, "e1");
  EXPECT_EQ(full.start->date_time, "2024-05-01T10:00:00+02:00");
  EXPECT_EQ(full.end->date, "2024-05-02");
  // Fatal on purpose: the next line dereferences the list and takes its first element.
  ASSERT_TRUE(full.attendees && full.attendees->size() == 1);
  EXPECT_EQ((*full.attendees)[0], (GCalAttendeeDto{"a@x", "A", "accepted", true}));
  EXPECT_EQ(full.conference_data->conference_solution->name, "Meet");
  EXPECT_EQ(full.conference_data->entry_points->at(0).pin, "1");
  EXPECT_EQ(full.ical_uid, "u@google.com");
  EXPECT_EQ(full.sequence, -3);

  // Absent and null alike.
  const auto bare = read_gcal_answer<GCalEventDto>(R"({"id":"e2"})");
  const auto nulls = read_gcal_answer<GCalEventDto>(
      R"({"id":"e2","summary":null,"start":null,"attendees":null,"conferenceData":null,"sequence":null})");
  EXPECT_EQ(bare, nulls);
  GCalEventDto only_id;
  only_id.id = "e2";
  EXPECT_EQ(bare, only_id);
}

TEST(GoogleCalendarRecords, ReadFailures) {
  struct Case {
    std::string json, message;
  };
  // An empty message means the read must fail but its wording is not pinned. A repeated key is
  // refused even when the second value is null, so the check looks at the key's presence, not its
  // value. 2147483648 is one more than a signed 32-bit integer can hold.
  for (const Case& c : std::vector<Case>{
           {R"({"summary":"x"})", "missing field `id`"},
           {R"({"id":"a","id":"b"})", "duplicate field `id`"},
           {R"({"id":"a","summary":"x","summary":null})", "duplicate field `summary`"},
           {R"({"id":null})", "invalid type: null, expected a string"},
           {R"({"id":"a","sequence":2147483648})", ""},
           {R"({"id":"a","start":{"date":"x","date":"y"}})", "duplicate field `date`"},
           {R"([])", ""},
       }) {
    const std::string got = read_error<GCalEventDto>(c.json);
    EXPECT_NE(got, "no error") << c.json;
    if (!c.message.empty()) {
      EXPECT_EQ(got, c.message) << c.json;
    }
  }
  // Required fields are enforced inside list items too, and the message names just the inner
  // field, with no path to the item.
  EXPECT_EQ(read_error<GCalCalendarListPage>(R"({"items":[{"summary":"x"}]})"), "missing field `id`");
  EXPECT_EQ(read_error<GCalOofListPage>(R"({"items":[{"id":"o","outOfOfficeProperties":{}}]})"),
            "missing field `autoDeclineMode`");
  // A list that is empty when absent still refuses null.
  EXPECT_NE(read_error<GCalEventListPage>(R"({"items":null})"), "no error");
  // A failed body surfaces as the provider's parse failure.
  try {
    (void)read_gcal_answer<GCalEventDto>("{}");
    // Runs only if reading "{}" did not throw; without it, a reader that accepted a missing id
    // would pass unnoticed.
    ADD_FAILURE();
  } catch (const dom::ProviderError& e) {
    EXPECT_EQ(e.kind(), Kind::ParseFailed);
  }
}

TEST(GoogleCalendarRecords, PagesAndSmallRecords) {
  // A page without an items key gives an empty list rather than an unset one, so callers can loop
  // over it directly.
  const auto page = read_gcal_answer<GCalEventListPage>(R"({"nextSyncToken":"s"})");
  EXPECT_TRUE(page.items.empty());
  EXPECT_EQ(page.next_sync_token, "s");

  const auto cals = read_gcal_answer<GCalCalendarListPage>(
      R"({"items":[{"id":"c1","primary":true,"hidden":null,"accessRole":"owner"}],"nextPageToken":"p"})");
  EXPECT_EQ(cals.items.at(0), (GCalCalendarListItem{"c1", {}, {}, "owner", true, {}}));
  EXPECT_EQ(cals.next_page_token, "p");

  // Calendar addresses are map keys, not record fields, so a repeat is no error here. The later
  // entry replaces the earlier one whole: "s1" does not survive beside "e2", which a merge would
  // have kept.
  const auto fb = read_gcal_answer<GCalFreeBusyResponse>(
      R"({"calendars":{"a@x":{"busy":[{"start":"s1"}],"errors":[]},"a@x":{"busy":[{"end":"e2"}]},"b@x":{}}})");
  ASSERT_TRUE(fb.calendars);
  EXPECT_EQ(fb.calendars->size(), 2u);
  EXPECT_EQ(fb.calendars->at("a@x").busy->at(0), (GCalFreeBusySlot{{}, "e2"}));  // the later one wins

  const auto err = read_gcal_answer<GCalApiErrorEnvelope>(R"({"error":{"code":404,"message":"Not Found"}})");
  // The numeric code in the answer has no place in this record; only the message is set.
  EXPECT_EQ(err.error, (GCalApiErrorBody{"Not Found", {}}));

  const auto oof = read_gcal_answer<GCalOofListPage>(
      R"({"items":[{"id":"o","summary":"x","outOfOfficeProperties":{"autoDeclineMode":"declineNone"}}]})");
  EXPECT_EQ(oof.items.at(0), (GCalOofEventRead{"o", GCalOofProperties{"declineNone", {}}}));
}

// Unset optionals are written as explicit nulls instead of being left out, and keys come in a
// fixed order. The payload tests further down compare whole bodies and depend on both.
TEST(GoogleCalendarRecords, WrittenWithEveryKeyInOrder) {
  EXPECT_EQ(tovrin_wire::to_json(GCalDateTimeDto{}), R"({"date":null,"dateTime":null,"timeZone":null})");
  EXPECT_EQ(tovrin_wire::to_json(GCalOofProperties{"declineNone", {}}),
            R"({"autoDeclineMode":"declineNone","declineMessage":null})");
  GCalEventPayload p;
  p.summary = "T";
  p.attendees = std::vector<GCalAttendeePayload>{{"a@x", false, "accepted"}};
  EXPECT_EQ(tovrin_wire::to_json(p),
            R"({"summary":"T","description":null,"location":null,)"
            R"("start":{"date":null,"dateTime":null,"timeZone":null},)"
            R"("end":{"date":null,"dateTime":null,"timeZone":null},)"
            R"("attendees":[{"email":"a@x","optional":false,"responseStatus":"accepted"}],"transparency":null})");
}

TEST(GoogleCalendarMapping, Times) {
  struct Case {
    std::string text;
    std::optional<dom::Timestamp> want;
  };
  // The offset is subtracted to reach UTC: 10:00+02:00 becomes 08:00, and 08:00-00:30 becomes
  // 08:30. An offset or Z is required, and a fraction needs at least one digit after the dot. The
  // limits are the last whole seconds that fit a signed 64-bit nanosecond count.
  // 2262-04-12T01:47:17+02:00 is 23:47:17Z on the day before, one second past the limit, so the
  // range applies to the UTC result and not to the written local time.
  for (const Case& c : std::vector<Case>{
           {"2024-05-01T10:00:00+02:00", at_utc(2024, 5, 1, 8)},
           {"2024-05-01T10:00:00+0200", at_utc(2024, 5, 1, 8)},
           {"2024-05-01T08:00:00Z", at_utc(2024, 5, 1, 8)},
           {"2024-05-01T08:00:00.250Z", at_utc(2024, 5, 1, 8) + milliseconds{250}},
           {"2024-05-01T08:00:00-00:30", at_utc(2024, 5, 1, 8, 30)},
           {"2024-05-01T08:00:00", std::nullopt},
           {"2024-02-30T08:00:00Z", std::nullopt},
           {"2024-05-01T24:00:00Z", std::nullopt},
           {"2024-05-01T08:00:00.Z", std::nullopt},
           {"2024-05-01", std::nullopt},
           {"", std::nullopt},
           // Years a timestamp cannot hold.
           {"2262-04-11T23:47:16Z", dom::timestamp_from_unix(9223372036)},
           {"2262-04-12T01:47:17+02:00", std::nullopt},
           {"1677-09-21T00:12:44Z", dom::timestamp_from_unix(-9223372036)},
           {"1677-09-21T00:12:43Z", std::nullopt},
           {"9999-12-31T23:59:59Z", std::nullopt},
           {"0000-01-01T00:00:00Z", std::nullopt},
       }) {
    EXPECT_EQ(parse_iso8601(c.text), c.want) << c.text;
  }
  // Holds two different days so the result shows which field was used: date wins over dateTime.
  const GCalDateTimeDto day{"2024-05-01", "2024-06-01T00:00:00Z", {}};
  EXPECT_EQ(parse_when(day, std::nullopt), at_utc(2024, 5, 1));
  EXPECT_EQ(parse_when(std::nullopt, day), at_utc(2024, 5, 1));
  // The second argument is used only when the first is absent. A first record that is present but
  // has a malformed date, no time at all or a date out of range gives nothing, and a malformed
  // date does not fall back to its own dateTime either.
  EXPECT_EQ(parse_when(GCalDateTimeDto{"2024-5-1", "2024-06-01T00:00:00Z", {}}, day), std::nullopt);
  EXPECT_EQ(parse_when(GCalDateTimeDto{{}, {}, "UTC"}, day), std::nullopt);
  EXPECT_EQ(parse_when(GCalDateTimeDto{"9999-12-31", {}, {}}, day), std::nullopt);
}

TEST(GoogleCalendarMapping, EventFields) {
  // Four attendees go in and two come out: the one with a blank address and the one with none are
  // dropped. Addresses are trimmed, and an unknown response such as "weird" leaves the attendee as
  // if no response had been given. "Transparent" is matched without regard to case.
  const auto e = mapped(R"({"id":"e1","start":{"date":"2024-05-01"},"end":{"date":"2024-05-02"},
    "transparency":"Transparent","status":"cancelled","location":"",
    "organizer":{"email":"  o@x ","displayName":"O"},
    "attendees":[{"email":" a@x","responseStatus":"declined","optional":true},{"email":" "},{"displayName":"n"},
                 {"email":"b@x","responseStatus":"weird"}],"iCalUID":"u","sequence":2})");
  EXPECT_EQ(e.id, (dom::CalendarEventId{kAccount, "cal@x", "e1"}));
  EXPECT_EQ(e.provider_event_id, "e1");
  EXPECT_EQ(e.title, "(no title)");
  EXPECT_EQ(e.start, at_utc(2024, 5, 1));
  EXPECT_EQ(e.end, at_utc(2024, 5, 2));
  EXPECT_TRUE(e.all_day);
  EXPECT_EQ(e.time_zone, std::nullopt);
  EXPECT_EQ(e.show_as, "free");
  // An empty location becomes unset, whereas an empty summary, tested below, stays an empty title.
  // The "(no title)" text is used only when the summary is absent.
  EXPECT_EQ(e.location, std::nullopt);
  EXPECT_EQ(e.event_status, "cancelled");
  EXPECT_EQ(e.organizer, (dom::MailAddress{"O", "o@x"}));
  ASSERT_EQ(e.attendees.size(), 2u);
  EXPECT_EQ(e.attendees[0], (dom::CalendarAttendee{{{}, "a@x"}, dom::MeetingResponseStatus::declined, true}));
  EXPECT_EQ(e.attendees[1], dom::CalendarAttendee::from_address({{}, "b@x"}));
  EXPECT_EQ(e.ical_uid, "u");
  EXPECT_EQ(e.ical_sequence, 2);

  const auto t = mapped(R"({"id":"e","summary":"","start":{"dateTime":"2024-05-01T10:00:00+02:00"},
    "end":{"dateTime":"2024-05-01T11:00:00+02:00","timeZone":"Europe/Berlin"}})");
  EXPECT_EQ(t.title, "");
  // The start names no zone here, so the one on the end is taken.
  EXPECT_EQ(t.time_zone, "Europe/Berlin");
  EXPECT_FALSE(t.all_day);
  EXPECT_EQ(t.show_as, "busy");
  // Only a start: the end equals it.
  EXPECT_EQ(mapped(R"({"id":"e","start":{"dateTime":"2024-05-01T08:00:00Z"}})").end, at_utc(2024, 5, 1, 8));
  // A start record without a time is not mapped, even with a readable end.
  EXPECT_FALSE(map_event(read_gcal_answer<GCalEventDto>(
                             R"({"id":"e","start":{"timeZone":"UTC"},"end":{"dateTime":"2024-05-01T08:00:00Z"}})"),
                         kAccount, "c"));
}

TEST(GoogleCalendarMapping, Descriptions) {
  const std::string times = R"("start":{"dateTime":"2024-05-01T08:00:00Z"})";
  struct Case {
    std::string extra;
    std::optional<std::string> want;
  };
  // Generated joining text comes first, then a rule, then the event's own description with
  // newlines turned into breaks. If conferenceData is present, even empty, hangoutLink is ignored.
  // Web, mail and phone targets become links, while sip, javascript and data ones stay escaped
  // text. An entry with neither label nor uri is skipped. The phone link is built from the label,
  // not the uri: " +1 650-555-0100 " is trimmed for display and loses its inner space in
  // tel:+1650-555-0100. One row uses the j raw-string delimiter because its text contains a
  // parenthesis followed by a quote.
  for (const Case& c : std::vector<Case>{
           {"", std::nullopt},
           {R"("description":"")", std::nullopt},
           {R"("description":"line one\nb & c")", "line one<br>b &amp; c"},
           // Text that looks like HTML is shown, never run.
           {R"("description":"a < b <script>x</script>")", "a &lt; b &lt;script&gt;x&lt;/script&gt;"},
           {R"("hangoutLink":"https://meet/x?a=1&b=2")",
            R"(Join: <a href="https://meet/x?a=1&amp;b=2">https://meet/x?a=1&amp;b=2</a><hr>)"},
           {R"j("hangoutLink":"javascript:alert(1)","description":"d")j", "Join: javascript:alert(1)<hr>d"},
           {R"("conferenceData":{},"hangoutLink":"https://meet/x")", std::nullopt},
           {R"("conferenceData":{"conferenceSolution":{"name":""}})", "<strong></strong><hr>"},
           {R"("conferenceData":{"entryPoints":[
               {"entryPointType":"video","uri":"https://meet/x"},
               {"entryPointType":"phone","label":" +1 650-555-0100 ","uri":"tel:+1-650","pin":"12<3"},
               {"entryPointType":"sip","uri":"sip:1@x"},
               {"entryPointType":"more","uri":"HTTPS://more"},
               {"entryPointType":"video"},
               {"uri":"mailto:a@x"},
               {"entryPointType":"other","uri":"data:text/html,<b>"}],
             "conferenceId":"abc","notes":"n\"q"},"description":"own")",
            "Join: <a href=\"https://meet/x\">https://meet/x</a><br>"
            "Phone: <a href=\"tel:+1650-555-0100\">+1 650-555-0100</a><br>PIN: 12&lt;3<br>"
            "SIP: sip:1@x<br>More joining options: <a href=\"HTTPS://more\">HTTPS://more</a><br>"
            "<a href=\"mailto:a@x\">mailto:a@x</a><br>data:text/html,&lt;b&gt;<br>"
            "Meeting ID: abc<br>n&quot;q<hr>own"},
       }) {
    // The comma is added only when there is an extra key, since a trailing one would make the JSON
    // invalid.
    const std::string json = R"({"id":"e",)" + times + (c.extra.empty() ? "" : "," + c.extra) + "}";
    EXPECT_EQ(mapped(json).description, c.want) << c.extra;
  }
  // Single quotes pass through unchanged, so escaped text fits only attributes written in double
  // quotes, as the generated links are.
  EXPECT_EQ(esc_html(R"(a&<b>"c'd)"), "a&amp;&lt;b&gt;&quot;c'd");
}

TEST(GoogleCalendarMapping, PayloadShapes) {
  dom::CalendarEvent e;
  e.title = "T";
  e.start = at_utc(2024, 5, 1, 9, 30);
  e.end = at_utc(2024, 5, 1, 10);
  // Writing matches "free" exactly, unlike reading: upper case gives a null transparency here, and
  // the lower-case value below gives "transparent".
  e.show_as = "FREE";
  // The attendee with an empty address is left out of the body.
  e.attendees = {dom::CalendarAttendee::from_address({{}, ""}), dom::CalendarAttendee::from_address({"N", "a@x"})};
  EXPECT_EQ(event_payload(e),
            R"({"summary":"T","description":null,"location":null,)"
            R"("start":{"date":null,"dateTime":"2024-05-01T09:30:00.000Z","timeZone":"UTC"},)"
            R"("end":{"date":null,"dateTime":"2024-05-01T10:00:00.000Z","timeZone":"UTC"},)"
            R"("attendees":[{"email":"a@x","optional":false,"responseStatus":null}],"transparency":null})");
  // An all-day event is written with dates alone and no zone. The end date goes out as stored,
  // with no day added or removed, and an emptied attendee list becomes null rather than an empty
  // array.
  e.all_day = true;
  e.end = at_utc(2024, 5, 2);
  e.time_zone = "";
  e.show_as = "free";
  e.attendees.clear();
  e.location = "L";
  EXPECT_EQ(event_payload(e), R"({"summary":"T","description":null,"location":"L",)"
                              R"("start":{"date":"2024-05-01","dateTime":null,"timeZone":null},)"
                              R"("end":{"date":"2024-05-02","dateTime":null,"timeZone":null},)"
                              R"("attendees":null,"transparency":"transparent"})");
}

// Read an event, map it, write it back: the service gets its own values again, and a
// second round gives the same body (nothing generated piles up in the description).
TEST(GoogleCalendarMapping, RoundTrip) {
  struct Case {
    std::string event, payload;
  };
  for (const Case& c : std::vector<Case>{
           {R"({"id":"e","summary":"S","description":"two\nlines & <b>tags</b> \"q\" &amp;",
                "start":{"dateTime":"2024-05-01T10:00:00+02:00","timeZone":"Europe/Berlin"},
                "end":{"dateTime":"2024-05-01T11:00:00+02:00","timeZone":"Europe/Berlin"},
                "attendees":[{"email":"a@x","optional":true,"responseStatus":"tentative"},{"email":"b@x"}],
                "conferenceData":{"entryPoints":[{"entryPointType":"video","uri":"https://meet/x"}]}})",
            R"({"summary":"S","description":"two\nlines & <b>tags</b> \"q\" &amp;","location":null,)"
            R"("start":{"date":null,"dateTime":"2024-05-01T08:00:00.000Z","timeZone":"Europe/Berlin"},)"
            R"("end":{"date":null,"dateTime":"2024-05-01T09:00:00.000Z","timeZone":"Europe/Berlin"},)"
            R"("attendees":[{"email":"a@x","optional":true,"responseStatus":"tentative"},)"
            R"({"email":"b@x","optional":false,"responseStatus":null}],"transparency":null})"},
           {R"({"id":"e","summary":"S","hangoutLink":"https://meet/y","transparency":"transparent",
                "start":{"date":"2024-05-01"},"end":{"date":"2024-05-03"}})",
            R"({"summary":"S","description":null,"location":null,)"
            R"("start":{"date":"2024-05-01","dateTime":null,"timeZone":null},)"
            R"("end":{"date":"2024-05-03","dateTime":null,"timeZone":null},)"
            R"("attendees":null,"transparency":"transparent"})"},
       }) {
    const auto on_server = read_gcal_answer<GCalEventDto>(c.event);
    // The event as the service holds it is passed along so that the generated joining text can be
    // told apart from the user's own. In the second case the description consists only of
    // generated text, so null is written.
    const std::string body = event_payload(mapped(c.event), &on_server);
    EXPECT_EQ(body, c.payload);
    // The answer to the update carries the same conference data; its own text must not grow.
    auto again = read_gcal_answer<GCalEventDto>(c.event);
    // The body has no id, which the reader requires, so its opening brace is swapped for one
    // followed by a placeholder id. Only the description of this record is used.
    auto written = tovrin_wire::from_json<GCalEventDto>(
        R"({"id":"x",)" + body.substr(1));  // the written keys read back as an event
    again.description = written.description;
    auto second = map_event(again, kAccount, "cal@x");
    ASSERT_TRUE(second);
    // The second body must equal the first exactly; a joining block left in the description, or
    // text escaped twice, would show up here.
    EXPECT_EQ(event_payload(*second, &again), body);
  }
}

TEST(GoogleCalendarMapping, CalendarListAndFreeBusy) {
  struct Case {
    GCalCalendarListItem item;
    dom::CalendarListEntry want;
  };
  using K = dom::CalendarListKind;
  // A blank third field still hides the summary, and the name then falls back to the id: "Team"
  // with " " gives "c1". Roles are matched without regard to case, as "OWNER" shows. An id that
  // equals the account's address apart from case does not make a calendar owned when its role is
  // only freeBusyReader.
  for (const Case& c : std::vector<Case>{
           {{"c1", "Team", " ", {}, {}, {}}, {"c1", "c1", {}, {}, false, false, K::sharedWithMe}},
           {{"c2", " Board Room 4 ", {}, "reader", {}, {}}, {"c2", "Board Room 4", {}, {}, false, false, K::resource}},
           {{"me@x", "Mine", {}, "OWNER", true, {}}, {"me@x", "Mine", {}, "me@x", true, true, K::owned}},
           {{"ME@X", "Other", {}, "freeBusyReader", {}, {}}, {"ME@X", "Other", {}, {}, false, false, K::sharedWithMe}},
           {{"z", "Z", {}, "freeBusyReader", false, {}}, {"z", "Z", {}, {}, false, false, K::other}},
           {{"w", {}, {}, "writer", {}, {}}, {"w", "w", {}, {}, true, false, K::sharedWithMe}},
       }) {
    EXPECT_EQ(map_calendar_list_entry(c.item, "me@x"), c.want) << c.item.id;
  }

  // An interval needs both ends readable, so the "bad" start and the missing end are each dropped
  // without losing the valid interval beside them. A calendar with no busy list still gets an
  // entry, with no intervals.
  const auto fb = map_free_busy(read_gcal_answer<GCalFreeBusyResponse>(
      R"({"calendars":{"a@x":{"busy":[{"start":"2024-05-01T08:00:00Z","end":"2024-05-01T09:00:00Z"},
        {"start":"bad","end":"2024-05-01T09:00:00Z"},{"start":"2024-05-01T08:00:00Z"}]},"b@x":{}}})"));
  ASSERT_EQ(fb.size(), 2u);
  EXPECT_EQ(fb[0].email, "a@x");
  ASSERT_EQ(fb[0].busy_intervals.size(), 1u);
  EXPECT_EQ(fb[0].busy_intervals[0], std::make_pair(at_utc(2024, 5, 1, 8), at_utc(2024, 5, 1, 9)));
  EXPECT_TRUE(fb[1].busy_intervals.empty());
  EXPECT_EQ(gcal_path_encode("a b@c"), "a%20b%40c");
  // Encoding works byte by byte with upper-case hex digits, so a two-byte UTF-8 character becomes
  // two escapes.
  EXPECT_EQ(gcal_path_encode("\xC3\xA9:+"), "%C3%A9%3A%2B");
}
