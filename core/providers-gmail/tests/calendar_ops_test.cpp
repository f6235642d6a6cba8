// The Google Calendar provider against the fixture server.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "fixture.hpp"
#include "tovrin_providers_gmail/calendar_provider.hpp"

using namespace gmail_test;
using namespace tovrin_providers_gmail;
using namespace tovrin_providers_gmail::gmail::calendar;
namespace dom = tovrin_domain;
using namespace std::chrono;

namespace {

dom::Timestamp at_utc(int y, unsigned m, unsigned d, int hh = 0, int mm = 0, int ss = 0) {
  return dom::Timestamp{sys_days{year{y} / month{m} / day{d}}} + hours{hh} + minutes{mm} + seconds{ss};
}

const dom::AccountId kAccount = dom::AccountId::parse("00000000-0000-4000-8000-000000000001");
const dom::Timestamp kNow = at_utc(2024, 5, 1, 12, 0, 0) + milliseconds{250};

GmailCalendarProvider provider(tovrin_providers_common::ProviderContext ctx = signed_in()) {
  return GmailCalendarProvider(std::move(ctx), dom::fixed_clock(kNow));
}

std::string event_json(const std::string& id, const std::string& extra = "") {
  return R"({"id":")" + id +
         R"(","summary":"T","start":{"dateTime":"2024-05-02T09:00:00Z"},"end":{"dateTime":"2024-05-02T10:00:00Z"})" +
         extra + "}";
}

std::string page(const std::vector<std::string>& items, const std::string& tail = "") {
  std::string out = R"({"items":[)";
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? "," : "") + items[i];
  return out + "]" + tail + "}";
}

dom::CalendarEvent an_event(const std::string& calendar = "primary", const std::string& id = "ev1") {
  dom::CalendarEvent e;
  e.account_id = kAccount;
  e.calendar_id = calendar;
  e.provider_event_id = id;
  e.id = dom::CalendarEventId{kAccount, calendar, id};
  e.title = "Plan";
  e.start = at_utc(2024, 5, 2, 9);
  e.end = at_utc(2024, 5, 2, 10);
  e.show_as = "busy";
  return e;
}

std::vector<std::string> ids(const std::vector<dom::CalendarEvent>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) out.push_back(e.provider_event_id);
  return out;
}

// The fixture matches decoded paths; encodings are checked on the request target.
const std::string kListPath = cal("/calendars/team@x.test/events");

}  // namespace

TEST(GoogleCalendarUrls, BuildersEncodeIdsAndValues) {
  const std::string root = server().base_url() + "/calendar/v3";
  EXPECT_EQ(event_collection_url("a b@c"), root + "/calendars/a%20b%40c/events");
  EXPECT_EQ(single_event_url("primary", "x/y"), root + "/calendars/primary/events/x%2Fy");
  EXPECT_EQ(events_list_url("primary", "2024-01-01T00:00:00.000Z", "2025-01-01T00:00:00.000Z", std::string()),
            root + "/calendars/primary/events?timeMin=2024-01-01T00%3A00%3A00.000Z&timeMax=2025-01-01T00%3A00%3A00.000Z"
                   "&singleEvents=true&orderBy=startTime&maxResults=250");
  EXPECT_EQ(events_sync_url("primary", "s+1", std::string("p 2")),
            root + "/calendars/primary/events?syncToken=s%2B1&maxResults=250&showDeleted=true&pageToken=p%202");
  const std::string list = root + "/users/me/calendarList?maxResults=250&fields=items(id,summary,summaryOverride,"
                                  "accessRole,primary,hidden),nextPageToken";
  EXPECT_EQ(calendar_list_url(std::nullopt), list);
  EXPECT_EQ(calendar_list_url(std::string()), list + "&pageToken=");
  for (std::string bad : {"", ".", ".."}) {
    EXPECT_TRUE(fails_with([&] { event_collection_url(bad); }, Kind::ParseFailed, "invalid Google Calendar id"));
    EXPECT_TRUE(fails_with([&] { single_event_url("primary", bad); }, Kind::ParseFailed, "invalid Google Calendar id"));
  }
}

TEST(GoogleCalendarUrls, ProposalComment) {
  const auto start = at_utc(2024, 5, 6, 14);
  const auto end = at_utc(2024, 5, 6, 15);
  const std::string base =
      "Unable to attend at the scheduled time. Proposed alternative: Monday, May 06, 2024 14:00 \u2013 15:00.";
  EXPECT_EQ(proposal_comment(start, end, std::nullopt), base);
  EXPECT_EQ(proposal_comment(start, end, std::string(" \t\n")), base);
  EXPECT_EQ(proposal_comment(start, end, std::string("  Sorry ")), base + "\n\nSorry");
  EXPECT_EQ(proposal_comment(at_utc(2023, 12, 31, 23, 5) + seconds{59}, at_utc(2024, 1, 1, 0, 30), std::nullopt),
            "Unable to attend at the scheduled time. Proposed alternative: Sunday, December 31, 2023 23:05 \u2013 00:30.");
}

TEST_F(GmailServerTest, CalendarListPagesSkipsHiddenAndKeepsFifty) {
  server().on("GET", cal("/users/me/calendarList"), [](const RecordedRequest& r) {
    if (r.params.count("pageToken") == 0) {
      std::vector<std::string> items{R"({"id":"me@x.test","summary":"Me","accessRole":"owner","primary":true})",
                                     R"({"id":"hidden@x.test","hidden":true})"};
      for (int i = 0; i < 30; ++i) items.push_back(R"({"id":"c)" + std::to_string(i) + R"("})");
      return Reply::json(page(items, R"(,"nextPageToken":"n/2")"));
    }
    std::vector<std::string> items;
    for (int i = 30; i < 60; ++i) items.push_back(R"({"id":"c)" + std::to_string(i) + R"(","hidden":false})");
    return Reply::json(page(items));
  });
  const auto list = provider().list_calendars(kAccount, "  ME@X.test ");
  ASSERT_EQ(list.size(), 50u);
  EXPECT_EQ(list[0].id, "me@x.test");
  EXPECT_EQ(list[0].owner_email, "me@x.test");
  EXPECT_EQ(list[0].kind, dom::CalendarListKind::owned);
  EXPECT_EQ(list[1].id, "c0");
  EXPECT_EQ(list[1].kind, dom::CalendarListKind::sharedWithMe);  // no role: reader
  EXPECT_EQ(list[49].id, "c48");
  const auto reqs = server().requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].query,
            "maxResults=250&fields=items(id,summary,summaryOverride,accessRole,primary,hidden),nextPageToken");
  EXPECT_EQ(reqs[1].query, reqs[0].query + "&pageToken=n%2F2");
}

TEST_F(GmailServerTest, CalendarListFailureOnALaterPageDropsEverything) {
  int n = 0;
  server().on("GET", cal("/users/me/calendarList"), [&n](const RecordedRequest&) {
    return ++n == 1 ? Reply::json(page({R"({"id":"a"})"}, R"(,"nextPageToken":"2")")) : Reply::json("oops", 500);
  });
  EXPECT_TRUE(
      fails_with([] { provider().list_calendars(kAccount, "me@x.test"); }, Kind::ServerRejected, "HTTP 500: oops"));
}

TEST_F(GmailServerTest, FirstSyncReadsTheWindowPageByPage) {
  for (std::optional<dom::SyncToken> token :
       {std::optional<dom::SyncToken>{}, std::optional{dom::SyncToken{" 0 "}}, std::optional{dom::SyncToken{"  "}}}) {
    server().reset();
    server().on("GET", kListPath, [](const RecordedRequest& r) {
      auto t = r.params.find("pageToken");
      if (t == r.params.end()) return Reply::json(page({event_json("e1")}, R"(,"nextPageToken":"p2")"));
      if (t->second == "p2") {
        return Reply::json(
            page({event_json("e2", R"(,"status":"cancelled")"), R"({"id":"bad","start":{"timeZone":"UTC"}})"},
                 R"(,"nextPageToken":"p3")"));
      }
      return Reply::json(page({event_json("e3")}, R"(,"nextSyncToken":"sync-1")"));
    });
    const auto result = provider().sync_calendar(kAccount, "team@x.test", token);
    EXPECT_EQ(ids(result.events), (std::vector<std::string>{"e1", "e2", "e3"}));
    EXPECT_EQ(result.events[1].event_status, "cancelled");
    EXPECT_EQ(result.events[0].calendar_id, "team@x.test");
    EXPECT_EQ(result.events[0].account_id, kAccount);
    EXPECT_EQ(result.next_sync_token, dom::SyncToken{"sync-1"});
    EXPECT_FALSE(result.removed_provider_event_ids.has_value());
    const auto reqs = server().requests();
    ASSERT_EQ(reqs.size(), 3u);
    const std::string window =
        "timeMin=2024-02-01T12%3A00%3A00.250Z&timeMax=2025-07-25T12%3A00%3A00.250Z"
        "&singleEvents=true&orderBy=startTime&maxResults=250";
    EXPECT_EQ(reqs[0].query, window);
    EXPECT_EQ(reqs[1].query, window + "&pageToken=p2");
    EXPECT_EQ(reqs[2].query, window + "&pageToken=p3");
  }
}

TEST_F(GmailServerTest, IncrementalSyncSplitsRemovedFromChanged) {
  server().on("GET", kListPath, [](const RecordedRequest& r) {
    if (r.params.count("pageToken") == 0) {
      return Reply::json(page({event_json("gone-1", R"(,"status":"cancelled")"), event_json("c1")},
                              R"(,"nextPageToken":"p2","nextSyncToken":"early")"));
    }
    return Reply::json(page({event_json("c2", R"(,"status":"confirmed")")}, R"(,"nextSyncToken":"sync-2")"));
  });
  auto result = provider().sync_calendar(kAccount, "team@x.test", dom::SyncToken{" sync/1 "});
  EXPECT_EQ(ids(result.events), (std::vector<std::string>{"c1", "c2"}));
  EXPECT_EQ(result.removed_provider_event_ids, (std::vector<std::string>{"gone-1"}));
  EXPECT_EQ(result.next_sync_token, dom::SyncToken{"sync-2"});
  auto reqs = server().requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].query, "syncToken=sync%2F1&maxResults=250&showDeleted=true");
  EXPECT_EQ(reqs[1].query, "syncToken=sync%2F1&maxResults=250&showDeleted=true&pageToken=p2");

  // Nothing removed: the list is absent, not empty.
  server().reset();
  server().on("GET", kListPath, Reply::json(page({event_json("c1")}, R"(,"nextSyncToken":"sync-3")")));
  result = provider().sync_calendar(kAccount, "team@x.test", dom::SyncToken{"sync-2"});
  EXPECT_FALSE(result.removed_provider_event_ids.has_value());
  EXPECT_EQ(result.next_sync_token, dom::SyncToken{"sync-3"});
}

TEST_F(GmailServerTest, ExpiredSyncTokenFallsBackToAFullPass) {
  server().on("GET", kListPath, [](const RecordedRequest& r) {
    if (r.params.count("syncToken")) {
      if (r.params.count("pageToken") == 0) {
        return Reply::json(page({event_json("inc-1")}, R"(,"nextPageToken":"p2")"));
      }
      return Reply::json(R"({"error":{"code":410,"message":"Sync token is no longer valid"}})", 410);
    }
    return Reply::json(page({event_json("full-1")}, R"(,"nextSyncToken":"fresh")"));
  });
  const auto result = provider().sync_calendar(kAccount, "team@x.test", dom::SyncToken{"old"});
  EXPECT_EQ(ids(result.events), (std::vector<std::string>{"full-1"}));
  EXPECT_EQ(result.next_sync_token, dom::SyncToken{"fresh"});
  EXPECT_FALSE(result.removed_provider_event_ids.has_value());
  const auto reqs = server().requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_TRUE(reqs[2].params.count("timeMin"));
  // The token was read once for the whole sync.
  for (const auto& r : reqs) EXPECT_EQ(r.header("Authorization"), "Bearer tok");
}

TEST_F(GmailServerTest, OtherIncrementalFailuresAreReturnedAsTheyAre) {
  struct Case {
    Reply reply;
    Kind kind;
    std::string message;
    std::size_t requests;
  };
  for (const Case& c : std::vector<Case>{
           {Reply::json("server fault", 500), Kind::ServerRejected, "HTTP 500: server fault", 1},
           {Reply::json(R"({"error":"fullSyncRequired"})", 400), Kind::ServerRejected,
            R"(HTTP 400: {"error":"fullSyncRequired"})", 2},
           {Reply::json("[]"), Kind::ParseFailed, "invalid length 0, expected struct GCalEventListPage with 3 elements at line 1 column 2", 1},
       }) {
    server().reset();
    server().on("GET", kListPath, [&c](const RecordedRequest& r) {
      if (r.params.count("syncToken")) return c.reply;
      return Reply::json(page({}, R"(,"nextSyncToken":"fresh")"));
    });
    try {
      const auto result = provider().sync_calendar(kAccount, "team@x.test", dom::SyncToken{"old"});
      EXPECT_EQ(c.requests, 2u) << c.message;  // only the fall-back case succeeds
      EXPECT_EQ(result.next_sync_token, dom::SyncToken{"fresh"});
    } catch (const dom::ProviderError& e) {
      EXPECT_EQ(e.kind(), c.kind);
      EXPECT_EQ(e.message(), c.message);
    }
    EXPECT_EQ(server().request_count(), c.requests) << c.message;
  }
}

TEST_F(GmailServerTest, SyncWithoutTokenSendsNothing) {
  EXPECT_TRUE(fails_with([] { provider(context_with({})).sync_calendar(kAccount, "primary", std::nullopt); },
                         Kind::AuthFailed));
  EXPECT_TRUE(fails_with([] { provider(context_with({})).list_calendars(kAccount, "a@x"); }, Kind::AuthFailed));
  EXPECT_EQ(server().request_count(), 0u);
}

TEST_F(GmailServerTest, CreateUpdateAndDeleteEvents) {
  server().on("POST", cal("/calendars/primary/events"), Reply::json(event_json("new-id")));
  server().on("PATCH", cal("/calendars/primary/events/ev 1"),
              Reply::json(event_json("ev 1", R"(,"attendees":[{"email":"a@x.test","optional":true,"responseStatus":"accepted"}])")));
  server().on("DELETE", cal("/calendars/primary/events/ev 1"), Reply::text("", 204));
  auto p = provider();
  auto event = an_event("primary", "");
  const auto created = p.create_event(event);
  EXPECT_EQ(created.provider_event_id, "new-id");
  EXPECT_EQ(created.id, (dom::CalendarEventId{kAccount, "primary", "new-id"}));

  event = an_event("primary", "ev 1");
  event.attendees.push_back(dom::CalendarAttendee::from_address(dom::MailAddress{std::nullopt, "a@x.test"}));
  event.attendees[0].is_optional = true;
  event.attendees[0].response_status = dom::MeetingResponseStatus::accepted;
  const auto updated = p.update_event(event);
  EXPECT_EQ(updated.provider_event_id, "ev 1");
  ASSERT_EQ(updated.attendees.size(), 1u);
  EXPECT_TRUE(updated.attendees[0].is_optional);
  EXPECT_EQ(updated.attendees[0].response_status, dom::MeetingResponseStatus::accepted);
  p.delete_event(event);

  const auto reqs = server().requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].body,
            R"({"summary":"Plan","description":null,"location":null,)"
            R"("start":{"date":null,"dateTime":"2024-05-02T09:00:00.000Z","timeZone":"UTC"},)"
            R"("end":{"date":null,"dateTime":"2024-05-02T10:00:00.000Z","timeZone":"UTC"},"attendees":null,"transparency":null})");
  EXPECT_EQ(reqs[1].method, "PATCH");
  EXPECT_NE(reqs[1].body.find(R"("attendees":[{"email":"a@x.test","optional":true,"responseStatus":"accepted"}])"),
            std::string::npos)
      << reqs[1].body;
  EXPECT_EQ(reqs[1].target, cal("/calendars/primary/events/ev%201"));
  EXPECT_EQ(reqs[2].method, "DELETE");
  EXPECT_EQ(reqs[2].body, "");
}

TEST_F(GmailServerTest, EventAnswersThatDoNotMapFail) {
  const std::string unreadable = R"({"id":"x","start":{"dateTime":"yesterday"}})";
  server().on("POST", cal("/calendars/primary/events"), Reply::json(unreadable));
  server().on("PATCH", cal("/calendars/primary/events/ev1"), Reply::json(unreadable));
  auto p = provider();
  EXPECT_TRUE(fails_with([&] { p.create_event(an_event()); }, Kind::ParseFailed, "Google create event mapping"));
  EXPECT_TRUE(fails_with([&] { p.update_event(an_event()); }, Kind::ParseFailed, "Google patch event mapping"));
  server().on("POST", cal("/calendars/primary/events"), Reply::json(""));
  EXPECT_TRUE(fails_with([&] { p.create_event(an_event()); }, Kind::ParseFailed, "EOF while parsing a value at line 1 column 0"));
  // An id that URL normalisation would turn into another resource is never sent.
  EXPECT_TRUE(fails_with([&] { p.delete_event(an_event("primary", "..")); }, Kind::ParseFailed,
                         "invalid Google Calendar id"));
  EXPECT_EQ(server().request_count(), 3u);
}

TEST_F(GmailServerTest, FreeBusy) {
  auto p = provider(context_with({}));
  EXPECT_TRUE(p.get_free_busy({}, at_utc(2024, 5, 1), at_utc(2024, 5, 2)).empty());
  EXPECT_EQ(server().request_count(), 0u);

  server().on("POST", cal("/freeBusy"),
              Reply::json(R"({"kind":"calendar#freeBusy","calendars":{"a@x.test":{"busy":[)"
                          R"({"start":"2024-05-01T09:00:00Z","end":"2024-05-01T10:00:00+01:00"},{"start":"bad","end":"x"}]},)"
                          R"("b@x.test":{"errors":[{"reason":"notFound"}]}}})"));
  const auto results =
      provider().get_free_busy({"a@x.test", "b@x.test"}, at_utc(2024, 5, 1, 9) + milliseconds{900}, at_utc(2024, 5, 1, 17));
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].email, "a@x.test");
  ASSERT_EQ(results[0].busy_intervals.size(), 1u);
  EXPECT_EQ(results[0].busy_intervals[0], std::make_pair(at_utc(2024, 5, 1, 9), at_utc(2024, 5, 1, 9)));
  EXPECT_TRUE(results[1].busy_intervals.empty());
  EXPECT_EQ(server().requests()[0].body,
            R"({"timeMin":"2024-05-01T09:00:00Z","timeMax":"2024-05-01T17:00:00Z","items":[{"id":"a@x.test"},{"id":"b@x.test"}]})");
}

TEST_F(GmailServerTest, SubscribeAndUnsubscribe) {
  server().on("POST", cal("/users/me/calendarList"), Reply::json("{}"));
  server().on("DELETE", cal("/users/me/calendarList/team@x.test"), Reply::text("", 204));
  server().on("DELETE", cal("/users/me/calendarList/gone@x.test"), Reply::json("Not Found", 404));
  auto p = provider();
  p.subscribe_to_shared_calendar(kAccount, "  Alice.Smith@Example.COM ", "me@x.test");
  p.subscribe_to_shared_calendar(kAccount, "AbC123_group.calendar.google", "me@x.test");
  p.unsubscribe_from_calendar(kAccount, " team@x.test ");
  EXPECT_TRUE(fails_with([&] { p.unsubscribe_from_calendar(kAccount, "gone@x.test"); }, Kind::ServerRejected,
                         "HTTP 404: Not Found"));
  EXPECT_TRUE(fails_with([&] { p.subscribe_to_shared_calendar(kAccount, " \u00a0", "me@x.test"); }, Kind::ParseFailed,
                         "Enter an email address or calendar ID"));
  EXPECT_TRUE(fails_with([&] { p.unsubscribe_from_calendar(kAccount, "  "); }, Kind::ParseFailed,
                         "Missing calendar id"));
  const auto reqs = server().requests();
  ASSERT_EQ(reqs.size(), 4u);
  EXPECT_EQ(reqs[0].body, R"({"id":"alice.smith@example.com"})");
  EXPECT_EQ(reqs[1].body, R"({"id":"AbC123_group.calendar.google"})");
  EXPECT_EQ(reqs[2].target, cal("/users/me/calendarList/team%40x.test"));
}

TEST_F(GmailServerTest, RepliesToInvitations) {
  server().on("PATCH", cal("/calendars/team@x.test/events/ev1"), Reply::json(event_json("ev1")));
  auto p = provider(with_config(signed_in(), {{"email", " me@x.test "}}));
  p.respond_to_meeting_invitation(an_event("team@x.test"), dom::MeetingInvitationReply::accept, std::nullopt);
  p.respond_to_meeting_invitation(an_event("team@x.test"), dom::MeetingInvitationReply::tentative,
                                  std::string("  maybe  "));
  p.respond_to_meeting_invitation(an_event("team@x.test"), dom::MeetingInvitationReply::decline, std::string(" "));
  const auto reqs = server().requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].target, cal("/calendars/team%40x.test/events/ev1?sendUpdates=all"));
  EXPECT_EQ(reqs[0].body,
            R"({"attendees":[{"email":"me@x.test","responseStatus":"accepted","comment":null}],"attendeesOmitted":true})");
  EXPECT_EQ(reqs[1].body,
            R"({"attendees":[{"email":"me@x.test","responseStatus":"tentative","comment":"maybe"}],"attendeesOmitted":true})");
  EXPECT_EQ(reqs[2].body,
            R"({"attendees":[{"email":"me@x.test","responseStatus":"declined","comment":null}],"attendeesOmitted":true})");
}

TEST_F(GmailServerTest, DeclineWithAProposedTime) {
  server().on("PATCH", cal("/calendars/primary/events/ev1"), Reply::json(event_json("ev1")));
  auto p = provider(with_config(signed_in(), {{"email", "me@x.test"}}));
  p.decline_invitation_proposing_new_time(an_event(), at_utc(2024, 5, 6, 14), at_utc(2024, 5, 6, 15),
                                          std::string("Travel"));
  ASSERT_EQ(server().request_count(), 1u);
  EXPECT_EQ(server().requests()[0].query, "sendUpdates=all");
  EXPECT_EQ(server().requests()[0].body,
            R"({"attendees":[{"email":"me@x.test","responseStatus":"declined","comment":")"
            "Unable to attend at the scheduled time. Proposed alternative: Monday, May 06, 2024 14:00 \u2013 15:00."
            R"(\n\nTravel"}],"attendeesOmitted":true})");

  // Checks in order, before anything is sent: all-day, times, address.
  auto all_day = an_event();
  all_day.all_day = true;
  auto no_email = provider(signed_in());
  EXPECT_TRUE(fails_with([&] { no_email.decline_invitation_proposing_new_time(all_day, at_utc(2024, 5, 6, 15),
                                                                              at_utc(2024, 5, 6, 14), std::nullopt); },
                         Kind::ServerRejected, "Google Calendar decline with proposal does not apply to all-day events"));
  EXPECT_TRUE(fails_with([&] { no_email.decline_invitation_proposing_new_time(an_event(), at_utc(2024, 5, 6, 15),
                                                                              at_utc(2024, 5, 6, 15), std::nullopt); },
                         Kind::ServerRejected, "Proposed end must be after proposed start"));
  EXPECT_TRUE(fails_with([&] { no_email.decline_invitation_proposing_new_time(an_event(), at_utc(2024, 5, 6, 15),
                                                                              at_utc(2024, 5, 6, 16), std::nullopt); },
                         Kind::ParseFailed, "missing account email"));
  for (std::string blank : {"", " "}) {
    auto p2 = provider(with_config(signed_in(), {{"email", blank}}));
    EXPECT_TRUE(fails_with([&] { p2.respond_to_meeting_invitation(an_event(), dom::MeetingInvitationReply::accept,
                                                                  std::nullopt); },
                           Kind::ParseFailed, "missing account email"));
  }
  EXPECT_EQ(server().request_count(), 1u);
}

TEST_F(GmailServerTest, AnEditWritesBackOnlyTheUsersOwnText) {
  const std::string synced = event_json(
      "ev1",
      R"(,"description":"Agenda: a < b & c\nsecond line","conferenceData":{"conferenceSolution":{"name":"Meet"},)"
      R"("entryPoints":[{"entryPointType":"video","uri":"https://meet.example/abc"}]},)"
      R"("attendees":[{"email":"a@x.test","optional":true,"responseStatus":"declined"},{"email":"b@x.test"}])");
  server().on("GET", cal("/calendars/primary/events"), Reply::json(page({synced}, R"(,"nextSyncToken":"s")")));
  server().on("GET", cal("/calendars/primary/events/ev1"), Reply::json(synced));
  server().on("PATCH", cal("/calendars/primary/events/ev1"), Reply::json(synced));
  auto p = provider();
  auto events = p.sync_calendar(kAccount, "primary", std::nullopt).events;
  ASSERT_EQ(events.size(), 1u);
  // The event's own text is shown escaped after the generated block.
  EXPECT_EQ(events[0].description,
            "<strong>Meet</strong><br>Join: <a href=\"https://meet.example/abc\">https://meet.example/abc</a><hr>"
            "Agenda: a &lt; b &amp; c<br>second line");
  events[0].title = "Renamed";
  p.update_event(events[0]);
  const std::string body = server().requests().back().body;
  EXPECT_NE(body.find(R"("description":"Agenda: a < b & c\nsecond line")"), std::string::npos) << body;
  EXPECT_NE(body.find(R"("attendees":[{"email":"a@x.test","optional":true,"responseStatus":"declined"},)"
                      R"({"email":"b@x.test","optional":false,"responseStatus":null}])"),
            std::string::npos)
      << body;
}

// A refused request reads as Google's own reason, in a sentence without the status; answers
// without a reason, and those whose status says it best, keep the status for the application.
TEST_F(GmailServerTest, RefusalsCarryGooglesReason) {
  // Google's envelope is longer than the head of a body a failure carries.
  const std::string details(700, 'x');
  auto envelope = [&](int code, const std::string& message) {
    return R"({"error":{"code":)" + std::to_string(code) + R"(,"message":")" + message + R"(","errors":[{"debug":")" +
           details + R"("}],"status":"PERMISSION_DENIED"}})";
  };
  const std::string hint =
      " If this account signed in before Calendar support, open Tovrin Mail Settings → Accounts and sign in to Google "
      "again, or remove Tovrin Mail at https://myaccount.google.com/permissions. With your own OAuth client, enable "
      "the Google Calendar API for that Cloud project.";
  struct Case {
    Reply reply;
    std::string message;
  };
  const std::vector<Case> cases{
      {Reply::json(envelope(403, "You need to have writer access to this calendar."), 403),
       "Google Calendar could not create the event: You need to have writer access to this calendar." + hint},
      {Reply::json(envelope(403, "Google Calendar API has not been used in project 123 before or it is disabled."), 403),
       "Google Calendar API is disabled for your OAuth client's Cloud project. In Google Cloud Console open APIs & "
       "Services → Enable APIs and Services → enable \"Google Calendar API\" for that project (the message usually "
       "shows the project number). Alternatively clear the custom Google client ID in Tovrin Mail so the built-in "
       "client is used. Then sign in to Google again under Settings → Accounts."},
      {Reply::json(envelope(400, " The specified time range is empty "), 400),
       "Google Calendar could not create the event: The specified time range is empty."},
      {Reply::json(envelope(429, "Rate Limit Exceeded"), 429),
       "Google Calendar could not create the event: Rate Limit Exceeded."},
      {Reply::json(R"({"error":{"code":400}})", 400), R"(HTTP 400: {"error":{"code":400}})"},
      {Reply::text("<html>bad gateway</html>", 502), "HTTP 502: <html>bad gateway</html>"},
      {Reply::json(R"({"error":{"message":"Not Found"}})", 404), R"(HTTP 404: {"error":{"message":"Not Found"}})"},
      {Reply::json(R"({"error":{"message":"Invalid Credentials"}})", 401),
       R"(HTTP 401: {"error":{"message":"Invalid Credentials"}})"},
  };
  auto p = provider();
  for (const Case& c : cases) {
    server().reset();
    server().on("POST", cal("/calendars/primary/events"), c.reply);
    EXPECT_TRUE(fails_with([&] { p.create_event(an_event()); }, Kind::ServerRejected, c.message)) << c.message;
  }
  // Every operation names what it could not do.
  server().reset();
  const Reply refused = Reply::json(envelope(403, "Forbidden"), 403);
  server().on("PATCH", cal("/calendars/primary/events/ev1"), refused);
  server().on("DELETE", cal("/calendars/primary/events/ev1"), refused);
  server().on("GET", cal("/users/me/calendarList"), refused);
  EXPECT_TRUE(fails_with([&] { p.update_event(an_event()); }, Kind::ServerRejected,
                         "Google Calendar could not save the event: Forbidden." + hint));
  EXPECT_TRUE(fails_with([&] { p.delete_event(an_event()); }, Kind::ServerRejected,
                         "Google Calendar could not delete the event: Forbidden." + hint));
  EXPECT_TRUE(fails_with([&] { p.list_calendars(kAccount, "me@x.test"); }, Kind::ServerRejected,
                         "Google Calendar could not list your calendars: Forbidden." + hint));
}

// Only the block this program generated, whole and at the start, is taken off a description, and
// only its own escaping is undone: what the person typed (a rule, an entity, a line break tag) is
// written as typed.
TEST_F(GmailServerTest, DescriptionsAreWrittenAsThePersonTypedThem) {
  const std::string meet = R"(,"conferenceData":{"entryPoints":[{"entryPointType":"video","uri":"https://meet.example/a"}]})";
  const std::string block = R"(Join: <a href="https://meet.example/a">https://meet.example/a</a><hr>)";
  struct Case {
    const char* name;
    std::string on_server;  // extra keys of the event as Google has it; empty: a new event
    std::string description;
    std::string written;  // the JSON of the description sent
  };
  const std::vector<Case> cases{
      {"new, with a rule", "", "Agenda<hr>Notes", R"("Agenda<hr>Notes")"},
      {"new, with entities", "", "AT&amp;T &lt;b&gt; line<br>next", R"("AT&amp;T &lt;b&gt; line<br>next")"},
      {"no block, typed rule", R"(,"description":"Old")", "Agenda<hr>Notes", R"("Agenda<hr>Notes")"},
      {"unchanged", R"(,"description":"a < b & c\nend")" + meet, block + "a &lt; b &amp; c<br>end",
       R"("a < b & c\nend")"},
      {"appended", R"(,"description":"Tom & Jerry")" + meet, block + "Tom &amp; Jerry, &amp; typed<br>",
       R"("Tom & Jerry, &amp; typed<br>")"},
      {"inserted", R"(,"description":"a\nb")" + meet, block + "a<br>x &lt; y<br>b", R"("a\nx &lt; y<br>b")"},
      {"block taken off, own text gone", R"(,"description":"x")" + meet, block, "null"},
      {"block edited away", R"(,"description":"x")" + meet, "Call me<hr>x", R"("Call me<hr>x")"},
  };
  auto p = provider();
  for (const Case& c : cases) {
    server().reset();
    server().on("GET", cal("/calendars/primary/events/ev1"), Reply::json(event_json("ev1", c.on_server)));
    server().on("PATCH", cal("/calendars/primary/events/ev1"), Reply::json(event_json("ev1")));
    server().on("POST", cal("/calendars/primary/events"), Reply::json(event_json("ev1")));
    auto event = an_event();
    event.description = c.description;
    if (c.on_server.empty()) p.create_event(event);
    else p.update_event(event);
    const std::string body = server().requests().back().body;
    EXPECT_NE(body.find(R"("description":)" + c.written + ","), std::string::npos) << c.name << ": " << body;
  }
}
