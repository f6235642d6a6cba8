// The Gmail vacation responder and the managed out-of-office calendar event.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <string>
#include <vector>

#include "fixture.hpp"
#include "tovrin_providers_gmail/oof_provider.hpp"

using namespace gmail_test;
using namespace tovrin_providers_gmail::gmail;
using namespace tovrin_providers_gmail::gmail::oof;
using tovrin_providers_gmail::GmailOutOfOfficeProvider;
namespace dom = tovrin_domain;
using namespace std::chrono;

namespace {

// The date becomes a count of days since the epoch in UTC and the time of day is added to it, so
// the machine's time zone has no influence.
dom::Timestamp at_utc(int y, unsigned m, unsigned d, int hh = 0, int mm = 0, int ss = 0) {
  return dom::Timestamp{sys_days{year{y} / month{m} / day{d}}} + hours{hh} + minutes{mm} + seconds{ss};
}

const dom::AccountId kAccount = dom::AccountId::parse("00000000-0000-4000-8000-000000000002");
// The extra 750 milliseconds show which format keeps them: the responder's epoch text ends in 750,
// while the calendar event's start is written as 08:00:00Z.
const dom::Timestamp kStart = at_utc(2024, 6, 1, 8) + milliseconds{750};
const dom::Timestamp kEnd = at_utc(2024, 6, 14, 17);
// These are kStart and kEnd as epoch milliseconds and must change together with them: 1717228800
// seconds is 2024-06-01 08:00 UTC, followed by the 750.
const std::string kStartMillis = "1717228800750";
const std::string kEndMillis = "1718384400000";

const std::string kVacationPath = at("/settings/vacation");
const std::string kEventsPath = cal("/calendars/primary/events");
// The property filter is itself a name=value pair, so its inner equals sign has to appear as %3D
// in the query.
const std::string kListTarget =
    cal("/calendars/primary/events?eventTypes=outOfOffice&singleEvents=true&privateExtendedProperty=tovrinMailOOF%3D1"
        "&maxResults=5");

// Settings that call for a calendar event: enabled, declining invitations, and with a start and an
// end. Tests derive their variants by changing single fields, so a change to these defaults
// reaches all of them.
dom::OutOfOfficeSettings away(std::string decline_message = "") {
  dom::OutOfOfficeSettings s;
  s.is_enabled = true;
  s.internal_message = "Away";
  s.external_message = "Away, ext";
  s.audience = dom::OutOfOfficeAudience::internalOnly;
  s.starts_at = kStart;
  s.ends_at = kEnd;
  s.decline_meeting_invitations = true;
  s.decline_meeting_invitation_message = std::move(decline_message);
  return s;
}

// Builds an event list answer from ids. The ids are pasted in without escaping, so they must not
// contain quotes or backslashes. Each event gets an autoDeclineMode because a list whose event
// properties lack it does not parse.
std::string list_of(const std::vector<std::string>& ids) {
  std::string out = R"({"kind":"calendar#events","items":[)";
  for (std::size_t i = 0; i < ids.size(); ++i) {
    out += (i ? "," : "") + std::string(R"({"id":")") + ids[i] +
           R"(","eventType":"outOfOffice","outOfOfficeProperties":{"autoDeclineMode":"declineAllConflictingInvitations"}})";
  }
  return out + "]}";
}

// Reduces the recorded requests to their methods in order of arrival, so that a whole call
// sequence can be compared at once.
std::vector<std::string> methods() {
  std::vector<std::string> out;
  for (const auto& r : server().requests()) out.push_back(r.method);
  return out;
}

using Methods = std::vector<std::string>;

}  // namespace

TEST(GmailVacation, DecodesTheResponder) {
  auto s = decode_vacation("{}");
  EXPECT_EQ(s, dom::OutOfOfficeSettings{});

  // With both bodies present the plain text wins and fills the internal as well as the external
  // message. Restricting to the domain alone is enough for internalOnly.
  s = decode_vacation(
      R"({"enableAutoReply":true,"responseSubject":"x","responseBodyPlainText":"plain","responseBodyHtml":"<b>h</b>",)"
      R"("restrictToContacts":false,"restrictToDomain":true,"startTime":")" +
      kStartMillis + R"(","endTime":null} )" + "\n");
  EXPECT_TRUE(s.is_enabled);
  EXPECT_EQ(s.internal_message, "plain");
  EXPECT_EQ(s.external_message, "plain");
  EXPECT_EQ(s.audience, dom::OutOfOfficeAudience::internalOnly);
  EXPECT_EQ(s.starts_at, kStart);
  EXPECT_FALSE(s.ends_at.has_value());
  // The responder's answer holds nothing about meeting invitations, so declining stays off until
  // the calendar event is merged in by the provider's fetch.
  EXPECT_FALSE(s.decline_meeting_invitations);

  // Without a plain body the HTML is taken as it stands, with tags and entities untouched. Here
  // the contacts restriction alone leads to internalOnly.
  s = decode_vacation(R"({"enableAutoReply":false,"responseBodyHtml":"<p>Hi &amp; bye</p>","restrictToContacts":true})");
  EXPECT_FALSE(s.is_enabled);
  EXPECT_EQ(s.internal_message, "<p>Hi &amp; bye</p>");
  EXPECT_EQ(s.external_message, "<p>Hi &amp; bye</p>");
  EXPECT_EQ(s.audience, dom::OutOfOfficeAudience::internalOnly);
}

// One optional sign followed by digits is accepted and nothing else, not even surrounding spaces.
// Text that cannot be read gives an absent time and no error.
TEST(GmailVacation, WindowTimesReadOnlyAsWholeDecimalMilliseconds) {
  struct Case {
    std::string text;
    std::optional<dom::Timestamp> at;
  };
  // The largest millisecond count whose nanoseconds still fit in a signed 64-bit integer,
  // 9223372036854. It is the last row of the table and must still be accepted.
  const auto ns_limit = std::numeric_limits<std::int64_t>::max() / 1'000'000;
  for (const Case& c : std::vector<Case>{
           {kStartMillis, kStart},
           {"+" + kStartMillis, kStart},
           {"-1", at_utc(1970, 1, 1) - milliseconds{1}},
           {"0", at_utc(1970, 1, 1)},
           {"", std::nullopt},
           {"+", std::nullopt},
           {"-", std::nullopt},
           {" 1", std::nullopt},
           {"1 ", std::nullopt},
           {"17e11", std::nullopt},
           {"+-1", std::nullopt},
           {"1.5", std::nullopt},
           {"9223372036854775807", std::nullopt},   // fits 64 bits, beyond the timestamp range
           {"9223372036854775808", std::nullopt},   // beyond 64 bits
           {"-9223372036854775808", std::nullopt},
           {std::to_string(ns_limit), dom::Timestamp{milliseconds{ns_limit}}},
       }) {
    EXPECT_EQ(parse_epoch_millis(c.text), c.at) << c.text;
    // The same text goes through the whole decoder as well, to show that a bad time leaves only
    // the start absent and does not fail the read.
    const auto s = decode_vacation(R"({"startTime":")" + c.text + R"("})");
    EXPECT_EQ(s.starts_at, c.at) << c.text;
  }
}

// A time given as a JSON number is an error, in contrast to a string with unreadable content,
// which only leaves the time absent. Column 26 is the number's last digit: 13 characters before it
// plus its own 13.
TEST(GmailVacation, UnreadableAnswersFail) {
  for (const auto& [body, text] : std::vector<std::pair<std::string, std::string>>{
           {R"({"startTime":1717228800750})", "invalid type: integer `1717228800750`, expected a string at line 1 column 26"},
           {R"({"enableAutoReply":true,"enableAutoReply":false})", "duplicate field `enableAutoReply` at line 1 column 41"},
           {"", "EOF while parsing a value at line 1 column 0"},
           {"{} x", "trailing characters at line 1 column 4"},
       }) {
    // The init-capture makes a real variable for the lambda, since a structured binding cannot be
    // captured by name before C++20.
    EXPECT_TRUE(fails_with([&body = body] { decode_vacation(body); }, Kind::ParseFailed, text)) << body;
  }
}

TEST(GmailVacation, EncodesTheResponder) {
  auto s = away();
  // internalOnly sets both restriction flags, and the internal message is the one sent. The
  // settings for declining meetings do not appear in this body.
  EXPECT_EQ(encode_vacation(s), R"({"enableAutoReply":true,"responseBodyPlainText":"Away","restrictToContacts":true,)"
                                R"("restrictToDomain":true,"startTime":")" +
                                    kStartMillis + R"(","endTime":")" + kEndMillis + R"("})");
  // An empty internal message falls back to the external one. An absent start leaves its key out
  // entirely instead of writing null.
  s.internal_message = "";
  s.audience = dom::OutOfOfficeAudience::externalOnly;
  s.starts_at.reset();
  EXPECT_EQ(encode_vacation(s), R"({"enableAutoReply":true,"responseBodyPlainText":"Away, ext","restrictToContacts":false,)"
                                R"("restrictToDomain":false,"endTime":")" +
                                    kEndMillis + R"("})");
  // Only a truly empty message triggers the fallback: two spaces count as text and are sent
  // unchanged. The audience all clears both flags, just as externalOnly does.
  s.internal_message = "  ";
  s.audience = dom::OutOfOfficeAudience::all;
  s.ends_at.reset();
  s.is_enabled = false;
  EXPECT_EQ(encode_vacation(s), R"({"enableAutoReply":false,"responseBodyPlainText":"  ","restrictToContacts":false,)"
                                R"("restrictToDomain":false})");
}

TEST(GmailVacation, EncodesTheManagedEvent) {
  // The expected JSON is split around the decline message, the only part that differs between the
  // two cases. The private property at its end is the same marker that the list URL filters on,
  // which is how the event is found again later.
  const std::string head =
      R"({"summary":"Out of office","eventType":"outOfOffice","transparency":"opaque",)"
      R"("start":{"dateTime":"2024-06-01T08:00:00Z","timeZone":"UTC"},"end":{"dateTime":"2024-06-14T17:00:00Z","timeZone":"UTC"},)"
      R"("outOfOfficeProperties":{"autoDeclineMode":"declineOnlyNewConflictingInvitations","declineMessage":)";
  const std::string tail = R"(},"extendedProperties":{"private":{"tovrinMailOOF":"1"}}})";
  // Spaces, tabs and line breaks around the message are trimmed before it is written.
  EXPECT_EQ(calendar_oof::encode_event(away(" \tOn leave\n"), kStart, kEnd), head + R"("On leave")" + tail);
  // U+3000, the ideographic space, counts as whitespace too, so nothing is left after trimming and
  // null is written in place of an empty string.
  EXPECT_EQ(calendar_oof::encode_event(away(" \u3000 "), kStart, kEnd), head + "null" + tail);
  EXPECT_EQ(calendar_oof::list_managed_events_url(), server().base_url() + kListTarget);
}

class GmailOutOfOfficeTest : public GmailServerTest {
protected:
  // Created anew for each test, after the base fixture's constructor but before any SetUp, so
  // signed_in() has to work at that point.
  GmailOutOfOfficeProvider provider_{signed_in()};
};

TEST_F(GmailOutOfOfficeTest, FetchMergesTheManagedEvent) {
  struct Case {
    std::string list;
    bool declining;
    std::string message;
  };
  // Only the first event counts, and its message is returned untrimmed. Declining is off for
  // exactly "declineNone"; another spelling such as "DeclineNone" turns it on. The message is read
  // even when declining is off, and an event without outOfOfficeProperties gives no declining.
  for (const Case& c : std::vector<Case>{
           {R"({"items":[{"id":"a","outOfOfficeProperties":{"autoDeclineMode":"declineOnlyNewConflictingInvitations","declineMessage":" Gone "}},{"id":"b"}]})",
            true, " Gone "},
           {R"({"items":[{"id":"a","outOfOfficeProperties":{"autoDeclineMode":"declineNone","declineMessage":"m"}}]})",
            false, "m"},
           {R"({"items":[{"id":"a","outOfOfficeProperties":{"autoDeclineMode":"DeclineNone"}}]})", true, ""},
           {R"({"items":[{"id":"a"}]})", false, ""},
           {R"({"items":[]})", false, ""},
           {R"({})", false, ""},
           // Unreadable or refused lists leave declining off.
           {R"({"items":[{"id":"a","outOfOfficeProperties":{}}]})", false, ""},
           {R"({"items":[{"outOfOfficeProperties":{"autoDeclineMode":"x"}}]})", false, ""},
           {R"({"items":null})", false, ""},
           {"", false, ""},
       }) {
    // Clears the requests of the previous row, without which the count of 2 below would fail from
    // the second row on.
    server().reset();
    server().on("GET", kVacationPath, Reply::json(R"({"enableAutoReply":true,"responseBodyPlainText":"Away"})"));
    server().on("GET", kEventsPath, Reply::json(c.list));
    const auto s = provider_.fetch_out_of_office(kAccount);
    EXPECT_TRUE(s.is_enabled);
    EXPECT_EQ(s.internal_message, "Away");
    EXPECT_EQ(s.decline_meeting_invitations, c.declining) << c.list;
    EXPECT_EQ(s.decline_meeting_invitation_message, c.message) << c.list;
    // ASSERT guards the index in the next line, which needs a second request to exist.
    ASSERT_EQ(server().request_count(), 2u);
    EXPECT_EQ(server().requests()[1].target, kListTarget);
  }

  server().reset();
  server().on("GET", kVacationPath, Reply::json(R"({"enableAutoReply":true})"));
  // A refused calendar request must not hide the responder's state, so the fetch still succeeds
  // and reports it as enabled.
  server().on("GET", kEventsPath, Reply::json(R"({"error":{"message":"Calendar API has not been used"}})", 403));
  EXPECT_TRUE(provider_.fetch_out_of_office(kAccount).is_enabled);
}

TEST_F(GmailOutOfOfficeTest, FetchFailsOnlyOnTheResponder) {
  server().on("GET", kVacationPath, Reply::json("denied", 403));
  EXPECT_TRUE(fails_with([&] { provider_.fetch_out_of_office(kAccount); }, Kind::ServerRejected, "HTTP 403: denied"));
  // An array is a valid form for the responder, so reading gets as far as the first element and
  // fails there, because the flag expects a boolean.
  server().on("GET", kVacationPath, Reply::json("[1]"));
  EXPECT_TRUE(fails_with([&] { provider_.fetch_out_of_office(kAccount); }, Kind::ParseFailed,
                         "invalid type: integer `1`, expected a boolean at line 1 column 2"));
  // The calendar is never asked after a failed responder read.
  EXPECT_EQ(methods(), (Methods{"GET", "GET"}));
  // Both recorded requests are GETs, so the path is needed to show that the second one was the
  // repeated responder read.
  EXPECT_EQ(server().requests()[1].path, kVacationPath);

  // With no token both operations fail before sending, so the count stays at the 2 requests made
  // above.
  GmailOutOfOfficeProvider signed_out(context_with({}));
  EXPECT_TRUE(fails_with([&] { signed_out.fetch_out_of_office(kAccount); }, Kind::AuthFailed));
  EXPECT_TRUE(fails_with([&] { signed_out.apply_out_of_office(kAccount, away()); }, Kind::AuthFailed));
  EXPECT_EQ(server().request_count(), 2u);
}

// The event is wanted only if the responder is enabled, declining is on and an end is set. The
// list is requested in either case: a wanted event is patched if one exists and created if not,
// and an unwanted one is deleted if found.
TEST_F(GmailOutOfOfficeTest, ApplyWritesTheResponderThenFollowsWithTheEvent) {
  struct Case {
    const char* name;
    dom::OutOfOfficeSettings settings;
    std::vector<std::string> listed;
    Methods expected;
  };
  auto disabled = away();
  disabled.is_enabled = false;
  auto no_declining = away();
  no_declining.decline_meeting_invitations = false;
  auto no_end = away();
  no_end.ends_at.reset();
  for (const Case& c : std::vector<Case>{
           {"wanted, none yet", away(), {}, {"PUT", "GET", "POST"}},
           {"wanted, one there", away(), {"a b"}, {"PUT", "GET", "PATCH"}},
           {"wanted, several", away(), {"a b", "second"}, {"PUT", "GET", "PATCH"}},
           {"disabled", disabled, {"a b"}, {"PUT", "GET", "DELETE"}},
           {"declining off", no_declining, {"a b", "second"}, {"PUT", "GET", "DELETE"}},
           {"no end", no_end, {"a b"}, {"PUT", "GET", "DELETE"}},
           {"not wanted, none", disabled, {}, {"PUT", "GET"}},
       }) {
    server().reset();
    server().on("PUT", kVacationPath, Reply::json("{}"));
    server().on("GET", kEventsPath, Reply::json(list_of(c.listed)));
    server().on("POST", kEventsPath, Reply::json(R"({"id":"new"})"));
    // The id contains a space so that the encoding of the path is tested: the route uses the
    // decoded form and the target check below expects %20.
    server().on("PATCH", kEventsPath + "/a b", Reply::json(R"({"id":"a b"})"));
    server().on("DELETE", kEventsPath + "/a b", Reply::text("", 204));
    provider_.apply_out_of_office(kAccount, c.settings);
    ASSERT_EQ(methods(), c.expected) << c.name;
    const auto reqs = server().requests();
    EXPECT_EQ(reqs[0].body, encode_vacation(c.settings)) << c.name;
    EXPECT_EQ(reqs[1].target, kListTarget);
    // The row where nothing is wanted and nothing is listed stops after two requests, so there is
    // no third one to check.
    if (reqs.size() == 3) {
      const std::string target = c.expected[2] == "POST" ? kEventsPath : kEventsPath + "/a%20b";
      EXPECT_EQ(reqs[2].target, target) << c.name;
      if (c.expected[2] != "DELETE") {
        EXPECT_EQ(reqs[2].body, calendar_oof::encode_event(c.settings, kStart, kEnd)) << c.name;
        // The comparison above uses the same encoder as the provider, so a literal start time is
        // checked as well to catch a change in the encoder itself.
        EXPECT_NE(reqs[2].body.find(R"("start":{"dateTime":"2024-06-01T08:00:00Z","timeZone":"UTC"})"),
                  std::string::npos);
      }
    }
  }
}

// The order is responder, list, then event, and a failure ends the call there. Requests already
// sent stay in effect: no second PUT follows to restore the responder.
TEST_F(GmailOutOfOfficeTest, ApplyStopsAtTheFirstFailureAndUndoesNothing) {
  auto same_time = away();
  // Start and end are equal, which is refused because the end must lie after the start. The check
  // comes after the PUT and the GET, so both appear in the expected methods.
  same_time.ends_at = same_time.starts_at;
  struct Case {
    const char* name;
    dom::OutOfOfficeSettings settings;
    Reply put, list, write;
    Kind kind;
    std::string message;
    Methods sent;
  };
  const Reply ok = Reply::json("{}");
  for (const Case& c : std::vector<Case>{
           {"responder refused", away(), Reply::json("bad", 400), ok, ok, Kind::ServerRejected, "HTTP 400: bad", {"PUT"}},
           {"list refused", away(), ok, Reply::json("no calendar", 403), ok, Kind::ServerRejected,
            "HTTP 403: no calendar", {"PUT", "GET"}},
           {"list unreadable", away(), ok, Reply::json(R"({"items":[{"id":"a","outOfOfficeProperties":{}}]})"), ok,
            Kind::ParseFailed, "missing field `autoDeclineMode` at line 1 column 46", {"PUT", "GET"}},
           {"end not after start", same_time, ok, Reply::json(list_of({})), ok, Kind::ServerRejected,
            "Out of office end must be after start for Google Calendar.", {"PUT", "GET"}},
           {"insert refused", away(), ok, Reply::json(list_of({})), Reply::json("quota", 403), Kind::ServerRejected,
            "HTTP 403: quota", {"PUT", "GET", "POST"}},
       }) {
    server().reset();
    server().on("PUT", kVacationPath, c.put);
    server().on("GET", kEventsPath, c.list);
    server().on("POST", kEventsPath, c.write);
    EXPECT_TRUE(fails_with([&] { provider_.apply_out_of_office(kAccount, c.settings); }, c.kind, c.message)) << c.name;
    // Comparing the whole sequence proves both that the earlier steps were sent and that nothing
    // followed the failing one.
    EXPECT_EQ(methods(), c.sent) << c.name;
  }
}

TEST_F(GmailOutOfOfficeTest, WhatApplyWroteIsWhatFetchReads) {
  // A small stand-in for the two Google resources, keeping what is written.
  std::string vacation = "{}";
  nlohmann::json events = nlohmann::json::array();
  server().on("GET", kVacationPath, [&](const RecordedRequest&) { return Reply::json(vacation); });
  // The body is stored exactly as sent and served by the next GET, so the round trip works only if
  // the encoder and decoder agree on key names and time format.
  server().on("PUT", kVacationPath, [&](const RecordedRequest& r) {
    vacation = r.body;
    return Reply::json(vacation);
  });
  server().on("GET", kEventsPath, [&](const RecordedRequest&) {
    return Reply::json(nlohmann::json{{"items", events}}.dump());
  });
  // The written event carries no id, so one is added here as the list reader requires it. Its
  // slash makes the later DELETE depend on correct path encoding.
  server().on("POST", kEventsPath, [&](const RecordedRequest& r) {
    auto e = nlohmann::json::parse(r.body);
    e["id"] = "oof/1";
    events.push_back(e);
    return Reply::json(e.dump());
  });
  server().on("DELETE", kEventsPath + "/oof/1", [&](const RecordedRequest&) {
    events = nlohmann::json::array();
    return Reply::text("", 204);
  });

  provider_.apply_out_of_office(kAccount, away("  Back on the 14th  "));
  auto s = provider_.fetch_out_of_office(kAccount);
  EXPECT_TRUE(s.decline_meeting_invitations);
  // The message is trimmed when the event is written, so it comes back without the outer spaces,
  // although fetching does not trim.
  EXPECT_EQ(s.decline_meeting_invitation_message, "Back on the 14th");
  // The 750 milliseconds survive because the window is taken from the responder's epoch text; the
  // event's start holds whole seconds only.
  EXPECT_EQ(s.starts_at, kStart);
  EXPECT_EQ(s.ends_at, kEnd);
  EXPECT_EQ(s.internal_message, "Away");
  EXPECT_EQ(s.audience, dom::OutOfOfficeAudience::internalOnly);

  // Declining is still on in these settings, but a disabled responder wants no event, so the
  // existing one is deleted and the next fetch reports declining as off.
  auto off = away();
  off.is_enabled = false;
  provider_.apply_out_of_office(kAccount, off);
  s = provider_.fetch_out_of_office(kAccount);
  EXPECT_FALSE(s.is_enabled);
  EXPECT_FALSE(s.decline_meeting_invitations);
  EXPECT_TRUE(events.empty());
  // Index 7 is the DELETE: the first apply sends three requests (0 to 2), the first fetch two (3
  // and 4), and the second apply PUT, GET and DELETE (5 to 7).
  EXPECT_EQ(server().requests()[7].target, kEventsPath + "/oof%2F1");
}
