/*
 * Runs both meeting services against a local HTTP fixture server and checks the exact requests
 * they send and the results or errors they give. Environment setup points the Graph and Zoom base
 * URLs at that server, and the Meetings fixture resets it before each test. Replies are either
 * bound to a method and path with on, or queued with enqueue when a test needs a creation and then
 * a removal answered in turn. Request counts matter as much as messages: they show that nothing is
 * retried and that cleanup happens just when an id is known.
 */
#include <gtest/gtest.h>

#include <map>

#include "tovrin_domain/provider_error.hpp"
#include "tovrin_providers_common/net.hpp"
#include "tovrin_providers_meetings/teams.hpp"
#include "tovrin_providers_meetings/zoom.hpp"
#include "tovrin_test/fixture_environment.hpp"
#include "tovrin_test/http_fixture.hpp"

using namespace tovrin_providers_meetings;
using namespace std::chrono_literals;
using tovrin_domain::ProviderError;
using tovrin_providers_common::ProviderContext;
using tovrin_test::HttpFixtureServer;
using tovrin_test::Reply;
namespace net = tovrin_providers_common::net;
using Kind = ProviderError::Kind;

namespace {

// One server shared by the tests of the Meetings fixture, so requests and replies left by one test
// must be reset before the next.
HttpFixtureServer* server = nullptr;

// The initializer is what matters: it registers the server before the tests run. The /v1.0 and /v2
// suffixes become the start of the request paths asserted below.
[[maybe_unused]] auto* const kEnv = tovrin_test::addFixtureServer(server, [](HttpFixtureServer& s) {
  net::set_ca_file(s.ca_file());
  net::set_service_base_url(net::Service::Graph, s.base_url() + "/v1.0");
  net::set_service_base_url(net::Service::Zoom, s.base_url() + "/v2");
});

// Builds a context whose secrets come from the map alone. The loader captures its own copy, so it
// stays valid after this function returns; a name not in the map gives nullopt, as does every
// config lookup.
ProviderContext context_with(std::map<std::string, std::string> secrets) {
  ProviderContext ctx;
  ctx.secret_loader = [secrets](const std::string& key) -> std::optional<std::string> {
    auto it = secrets.find(key);
    if (it == secrets.end()) return std::nullopt;
    return it->second;
  };
  ctx.config_loader = [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
  return ctx;
}

// 2025-03-03 09:00:00 UTC
const tovrin_domain::Timestamp kNine = tovrin_domain::timestamp_from_unix(1740992400);

// Hands back the ProviderError that the callable throws, so that a test can check both kind and
// message. If nothing is thrown, the test is marked as failed and a placeholder is returned to let
// the remaining checks run. Exceptions of other types pass through.
template <class F>
ProviderError error_of(F&& f) {
  try {
    f();
  } catch (const ProviderError& e) {
    return e;
  }
  ADD_FAILURE() << "no error";
  return ProviderError::unknown("none");
}

class Meetings : public ::testing::Test {
protected:
  void SetUp() override { server->reset(); }
};

}  // namespace

// Covers each width of the fraction: none, 3, 6 and 9 digits. The last check lies before 1970 and
// fails if the day is cut toward zero instead of rounded down.
TEST(MeetingTime, Fractions) {
  EXPECT_EQ(format_meeting_time(kNine), "2025-03-03T09:00:00+00:00");
  EXPECT_EQ(format_meeting_time(kNine + 250ms), "2025-03-03T09:00:00.250+00:00");
  EXPECT_EQ(format_meeting_time(kNine + 1us), "2025-03-03T09:00:00.000001+00:00");
  EXPECT_EQ(format_meeting_time(kNine + 1ns), "2025-03-03T09:00:00.000000001+00:00");
  EXPECT_EQ(format_meeting_time(tovrin_domain::timestamp_from_unix(-1)), "1969-12-31T23:59:59+00:00");
}

TEST_F(Meetings, TeamsRequestAndReply) {
  // The reply differs from the request on purpose: its subject must win over the requested one,
  // the unknown member x must be skipped, and 201 must count as success.
  server->on("POST", "/v1.0/me/onlineMeetings",
             Reply::json(R"({"id":"MSo1","joinWebUrl":"https://teams.example/l/1","subject":"Weekly sync [edited]","x":[{}]})", 201));
  // Both secrets are present, so the Authorization check below proves that teams_access is
  // preferred.
  TeamsMeetingService teams(context_with({{"teams_access", "T1"}, {"graph_access", "G1"}}));
  auto r = teams.create_online_meeting("Weekly sync", kNine, kNine + 30min);
  EXPECT_EQ(r, (TeamsMeetingResponse{"MSo1", "https://teams.example/l/1", "Weekly sync [edited]"}));
  EXPECT_EQ(r.to_json(), R"({"id":"MSo1","joinUrl":"https://teams.example/l/1","subject":"Weekly sync [edited]"})");
  auto req = server->requests().at(0);
  // The whole body is compared as text, which pins the key order and the time format along with
  // the values.
  EXPECT_EQ(req.body,
            R"({"endDateTime":"2025-03-03T09:30:00+00:00","startDateTime":"2025-03-03T09:00:00+00:00","subject":"Weekly sync"})");
  EXPECT_EQ(req.header("Authorization"), "Bearer T1");
  EXPECT_EQ(req.header("Content-Type"), "application/json");
  EXPECT_FALSE(req.header("Prefer").has_value());
}

TEST_F(Meetings, TeamsTokenFallsBackToGraph) {
  server->on("POST", "/v1.0/me/onlineMeetings", Reply::json(R"({"id":"1","joinWebUrl":""})"));
  // An empty teams_access counts as missing, so the Graph token is used.
  TeamsMeetingService teams(context_with({{"teams_access", ""}, {"graph_access", "G1"}}));
  // The trait operation: end = start + duration, result the join URL alone (empty accepted).
  EXPECT_EQ(teams.create_meeting(tovrin_domain::AccountId{}, "S \"q\"", kNine, 45), "");
  auto req = server->requests().at(0);
  EXPECT_EQ(req.header("Authorization"), "Bearer G1");
  EXPECT_EQ(req.body, R"({"endDateTime":"2025-03-03T09:45:00+00:00","startDateTime":"2025-03-03T09:00:00+00:00","subject":"S \"q\""})");

  // With no secret at all the call must fail before sending; the count stays at 1 from the request
  // above.
  TeamsMeetingService none(context_with({}));
  EXPECT_EQ(error_of([&] { none.create_online_meeting("s", kNine, kNine); }).kind(), Kind::AuthFailed);
  EXPECT_EQ(server->request_count(), 1u);
}

// Goes through unusable replies to a creation. A 2xx reply with a readable id leads to a DELETE
// and keeps the plain message; one without an id gets the kLeft note. An error status means that
// nothing is cleaned up, and the long 400 body shows that the message keeps its first 512
// characters.
TEST_F(Meetings, TeamsReplyFailures) {
  TeamsMeetingService teams(context_with({{"teams_access", "T"}}));
  const std::string kLeft = " (the meeting may have been created and was not removed)";
  struct Case {
    Reply reply;
    Kind kind;
    std::string message;
    std::size_t requests;  // a created meeting with a known id is removed again
  };
  for (const Case& c : std::vector<Case>{
           {Reply::json(R"({"id":"1"})"), Kind::ParseFailed, "No joinWebUrl in Teams response", 2},
           {Reply::json(R"({"id":"1","joinWebUrl":null})"), Kind::ParseFailed, "No joinWebUrl in Teams response", 2},
           {Reply::json(R"({"id":"1","joinWebUrl":7})"), Kind::ParseFailed,
            "invalid type: integer `7`, expected a string at line 1 column 24", 2},
           {Reply::json(R"({"joinWebUrl":"u"})"), Kind::ParseFailed, "missing field `id` at line 1 column 18" + kLeft, 1},
           {Reply::json(R"("text")"), Kind::ParseFailed,
            "invalid type: string \"text\", expected struct TeamsMeetingWire at line 1 column 6" + kLeft, 1},
           {Reply::json("", 204), Kind::ParseFailed, "EOF while parsing a value at line 1 column 0" + kLeft, 1},
           {Reply::text("Forbidden", 403), Kind::ServerRejected, "HTTP 403: Forbidden", 1},
           {Reply::text(std::string(2000, 'f'), 400), Kind::ServerRejected, "HTTP 400: " + std::string(512, 'f'), 1},
           {Reply::text("busy", 503), Kind::ServerRejected, "HTTP 503: busy", 1},
       }) {
    server->reset();
    server->enqueue(c.reply);
    // Answers the DELETE where one is sent. Where none is, this reply stays queued until the next
    // reset.
    server->enqueue(Reply::json("", 204));
    ProviderError e = error_of([&] { teams.create_online_meeting("s", kNine, kNine); });
    EXPECT_EQ(e.kind(), c.kind) << c.message;
    EXPECT_EQ(e.message(), c.message);
    // Must be an ASSERT: the code below reads the second request, which exists only if the count
    // is right.
    ASSERT_EQ(server->request_count(), c.requests) << "no retry: " << c.message;
    if (c.requests == 2) {
      auto removal = server->requests().at(1);
      EXPECT_EQ(removal.method, "DELETE");
      EXPECT_EQ(removal.path, "/v1.0/me/onlineMeetings/1");
      EXPECT_EQ(removal.header("Authorization"), "Bearer T");
    }
  }
  // The removal itself fails: the error says the meeting may remain.
  server->reset();
  // The first reply creates a meeting without a link, the second refuses its removal, so the id is
  // known and the note must still appear.
  server->enqueue(Reply::json(R"({"id":"1"})"));
  server->enqueue(Reply::text("no", 500));
  EXPECT_EQ(error_of([&] { teams.create_online_meeting("s", kNine, kNine); }).message(),
            "No joinWebUrl in Teams response" + kLeft);

  server->reset();
  // A reply without a subject must give back the requested one.
  server->enqueue(Reply::json(R"({"id":"2","joinWebUrl":"u"})"));
  EXPECT_EQ(teams.create_online_meeting("Requested", kNine, kNine).subject, "Requested");
}

// Deletes with the Graph secret alone, so each case also passes through the token fallback. The
// ids cover plain text, characters that need encoding and a dot segment; among the statuses, 404
// must pass like 200 and 204.
TEST_F(Meetings, TeamsDelete) {
  TeamsMeetingService teams(context_with({{"graph_access", "G"}}));
  struct Case {
    std::string id;
    int status;
    std::string path;
    std::string error;  // empty: success
  };
  for (const Case& c : std::vector<Case>{
           {"MSo1", 204, "/v1.0/me/onlineMeetings/MSo1", ""},
           {"a b/c?d", 200, "/v1.0/me/onlineMeetings/a%20b%2Fc%3Fd", ""},
           {"..", 204, "/v1.0/me/onlineMeetings/%2E%2E", ""},
           {"gone", 404, "/v1.0/me/onlineMeetings/gone", ""},
           {"x", 403, "/v1.0/me/onlineMeetings/x", "Teams delete meeting failed 403"},
           {"x", 500, "/v1.0/me/onlineMeetings/x", "Teams delete meeting failed 500"},
       }) {
    server->reset();
    server->enqueue(Reply::text(c.status == 204 ? "" : "{}", c.status));
    if (c.error.empty()) {
      teams.delete_meeting(c.id);
    } else {
      ProviderError e = error_of([&] { teams.delete_meeting(c.id); });
      EXPECT_EQ(e.kind(), Kind::ServerRejected);
      EXPECT_EQ(e.message(), c.error);
    }
    ASSERT_EQ(server->request_count(), 1u);
    auto req = server->requests().at(0);
    EXPECT_EQ(req.method, "DELETE");
    // The target is expected in its encoded form, which shows that ".." was sent as %2E%2E and did
    // not shorten the path.
    EXPECT_EQ(req.target, c.path);
    EXPECT_EQ(req.body, "");
    EXPECT_EQ(req.header("Authorization"), "Bearer G");
  }
  server->reset();
  // Neither the empty id nor the missing secret may reach the server, hence the count of 0 below.
  EXPECT_EQ(error_of([&] { teams.delete_meeting(""); }).message(), "empty Teams meeting id");
  EXPECT_EQ(error_of([&] { TeamsMeetingService(context_with({})).delete_meeting("x"); }).kind(), Kind::AuthFailed);
  EXPECT_EQ(server->request_count(), 0u);
}

// Checks the creation body for four sets of arguments, resetting the server between them so that
// at(0) is always the latest request.
TEST_F(Meetings, ZoomRequestBodies) {
  // The id is larger than 32 bits can hold, and the unknown nested member must be skipped. There
  // is no password, which to_json must show as null.
  server->on("POST", "/v2/users/me/meetings",
             Reply::json(R"({"id":85746065432,"join_url":"https://zoom.example/j/1","topic":"T2","extra":{"a":[1,2]}})", 201));
  ZoomMeetingService zoom(context_with({{"zoom_access", "Z1"}, {"graph_access", "G"}}));
  auto r = zoom.create_meeting("Design review", tovrin_domain::timestamp_from_unix(1741014000), 30, std::nullopt, std::nullopt);
  EXPECT_EQ(r.to_json(), R"({"id":85746065432,"joinUrl":"https://zoom.example/j/1","password":null,"topic":"T2"})");
  auto req = server->requests().at(0);
  EXPECT_EQ(req.body,
            R"({"duration":30,"start_time":"2025-03-03T15:00:00+00:00","timezone":"UTC","topic":"Design review","type":2})");
  EXPECT_EQ(req.header("Authorization"), "Bearer Z1");
  EXPECT_EQ(req.header("Content-Type"), "application/json");

  server->reset();
  server->on("POST", "/v2/users/me/meetings", Reply::json(R"({"id":1,"join_url":"u","password":"pw"})"));
  // Here the zone and agenda are given, and the negative duration must arrive unchanged. The reply
  // has no topic, so the result takes the requested one.
  r = zoom.create_meeting("Design review", tovrin_domain::timestamp_from_unix(1741014000), -15,
                          std::string("Europe/Berlin"), std::string("Quarter plan"));
  EXPECT_EQ(r, (ZoomMeetingResponse{1, "u", std::string("pw"), "Design review"}));
  EXPECT_EQ(server->requests().at(0).body,
            R"({"agenda":"Quarter plan","duration":-15,"start_time":"2025-03-03T15:00:00+00:00","timezone":"Europe/Berlin","topic":"Design review","type":2})");

  server->reset();
  server->on("POST", "/v2/users/me/meetings", Reply::json(R"({"id":1,"join_url":"u"})"));
  // Empty strings are treated differently: the zone is sent empty, the agenda is left out.
  zoom.create_meeting("t", kNine, 0, std::string(""), std::string(""));
  EXPECT_EQ(server->requests().at(0).body,
            R"({"duration":0,"start_time":"2025-03-03T09:00:00+00:00","timezone":"","topic":"t","type":2})");

  server->reset();
  server->on("POST", "/v2/users/me/meetings", Reply::json(R"({"id":1,"join_url":"https://zoom.example/j/9"})"));
  // The overload with an account id returns the join URL alone and sends the UTC default.
  EXPECT_EQ(zoom.create_meeting(tovrin_domain::AccountId{}, "Sub", kNine, 20), "https://zoom.example/j/9");
  EXPECT_EQ(server->requests().at(0).body,
            R"({"duration":20,"start_time":"2025-03-03T09:00:00+00:00","timezone":"UTC","topic":"Sub","type":2})");
}

TEST_F(Meetings, ZoomFailures) {
  // Secrets of the other service are present but must not be used, so the call fails without a
  // request.
  ZoomMeetingService none(context_with({{"graph_access", "G"}, {"teams_access", "T"}}));
  EXPECT_EQ(error_of([&] { none.create_meeting("t", kNine, 1, std::nullopt, std::nullopt); }).kind(), Kind::AuthFailed);
  EXPECT_EQ(server->request_count(), 0u);

  ZoomMeetingService zoom(context_with({{"zoom_access", "Z"}}));
  const std::string kLeft = " (the meeting may have been created and was not removed)";
  struct Case {
    Reply reply;
    Kind kind;
    std::string message;
    std::size_t requests;
  };
  // The id must be a JSON integer: "123" and 1.0 are both refused, leaving no id to delete and
  // adding the kLeft note. With {"id":1} just the link is missing, so the meeting is removed and
  // the message stays plain. The 401 and 429 replies are passed on after one request.
  for (const Case& c : std::vector<Case>{
           {Reply::json(R"({"id":"123","join_url":"u"})"), Kind::ParseFailed,
            "invalid type: string \"123\", expected i64 at line 1 column 11" + kLeft, 1},
           {Reply::json(R"({"id":1.0,"join_url":"u"})"), Kind::ParseFailed,
            "invalid type: floating point `1.0`, expected i64 at line 1 column 9" + kLeft, 1},
           {Reply::json(R"({"id":1})"), Kind::ParseFailed, "missing field `join_url` at line 1 column 8", 2},
           {Reply::json("42"), Kind::ParseFailed,
            "invalid type: integer `42`, expected struct ZoomMeetingWire at line 1 column 2" + kLeft, 1},
           {Reply::text(R"({"code":124,"message":"Invalid access token."})", 401), Kind::ServerRejected,
            R"(HTTP 401: {"code":124,"message":"Invalid access token."})", 1},
           {Reply::text("rate", 429), Kind::ServerRejected, "HTTP 429: rate", 1},
       }) {
    server->reset();
    server->enqueue(c.reply);
    server->enqueue(Reply::json("", 204));
    ProviderError e = error_of([&] { zoom.create_meeting("t", kNine, 1, std::nullopt, std::nullopt); });
    EXPECT_EQ(e.kind(), c.kind) << c.message;
    EXPECT_EQ(e.message(), c.message);
    ASSERT_EQ(server->request_count(), c.requests) << c.message;
    if (c.requests == 2) {
      EXPECT_EQ(server->requests().at(1).method, "DELETE");
      // The path ends in the id read from the broken reply.
      EXPECT_EQ(server->requests().at(1).path, "/v2/meetings/1");
    }
  }
}

// A numeric passcode makes the reply unusable, but its digits must not show up in the message. The
// check for the word "passcode" makes sure that the failure comes from that field and not from
// another one.
TEST_F(Meetings, ZoomPasscodeNeverInAnErrorText) {
  ZoomMeetingService zoom(context_with({{"zoom_access", "Z"}}));
  server->enqueue(Reply::json(R"({"id":5,"join_url":"u","password":918273})"));
  server->enqueue(Reply::json("", 204));
  ProviderError e = error_of([&] { zoom.create_meeting("t", kNine, 1, std::nullopt, std::nullopt); });
  EXPECT_EQ(e.kind(), Kind::ParseFailed);
  EXPECT_EQ(e.message().find("918273"), std::string::npos) << e.message();
  EXPECT_NE(e.message().find("passcode"), std::string::npos) << e.message();
  // The id is still found although the full record could not be read, so the meeting is removed.
  EXPECT_EQ(server->requests().at(1).path, "/v2/meetings/5");
}

TEST_F(Meetings, ZoomUpdateAndDelete) {
  ZoomMeetingService zoom(context_with({{"zoom_access", "Z"}}));
  struct Case {
    ZoomMeetingChanges changes;
    std::string body;
  };
  // 09:00 UTC, which is 10:00 in Berlin in March before summer time. The expected start_time keeps
  // the UTC form even though a zone is sent beside it.
  const auto ten_cet = tovrin_domain::timestamp_from_unix(1740992400);
  // No change at all still sends {}, and an agenda set to an empty string is sent, not dropped.
  // The full case gives the topic first and the agenda last, while the body must come out in key
  // order.
  for (const Case& c : std::vector<Case>{
           {{}, "{}"},
           {{std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::string("")}, R"({"agenda":""})"},
           {{std::string("New"), ten_cet, 45, std::string("Europe/Berlin"), std::string("A")},
            R"({"agenda":"A","duration":45,"start_time":"2025-03-03T09:00:00+00:00","timezone":"Europe/Berlin","topic":"New"})"},
       }) {
    server->reset();
    server->enqueue(Reply::json("", 204));
    zoom.update_meeting(85746065432, c.changes);
    auto req = server->requests().at(0);
    EXPECT_EQ(req.method, "PATCH");
    EXPECT_EQ(req.path, "/v2/meetings/85746065432");
    EXPECT_EQ(req.body, c.body);
    EXPECT_EQ(req.header("Authorization"), "Bearer Z");
  }
  // An update fails on 404 as on other error statuses, in contrast to the deletions below.
  for (int status : {404, 400, 500}) {
    server->reset();
    server->enqueue(Reply::text("x", status));
    ProviderError e = error_of([&] { zoom.update_meeting(1, {}); });
    EXPECT_EQ(e.kind(), Kind::ServerRejected);
    EXPECT_EQ(e.message(), "Zoom update meeting failed " + std::to_string(status));
  }
  // A meeting that is already gone counts as deleted. The negative id shows that the number is put
  // into the path with its sign.
  for (int status : {204, 200, 404}) {
    server->reset();
    server->enqueue(Reply::text("", status));
    zoom.delete_meeting(-3);
    EXPECT_EQ(server->requests().at(0).method, "DELETE");
    EXPECT_EQ(server->requests().at(0).path, "/v2/meetings/-3");
  }
  server->reset();
  server->enqueue(Reply::text("", 403));
  // A refusal other than 404 is reported with its status, after a single request.
  EXPECT_EQ(error_of([&] { zoom.delete_meeting(7); }).message(), "Zoom delete meeting failed 403");
  EXPECT_EQ(server->request_count(), 1u) << "no retry";
}

// INT64_MAX / 2 minutes is far beyond the limit, which from kNine is about 124.7 million minutes
// with a 64-bit nanosecond count. The range check comes before the token and the request, so the
// server sees nothing.
TEST_F(Meetings, DurationThatOverflowsTheEndIsRefused) {
  TeamsMeetingService teams(context_with({{"teams_access", "T"}}));
  ProviderError e = error_of([&] { teams.create_meeting(tovrin_domain::AccountId{}, "s", kNine, INT64_MAX / 2); });
  EXPECT_EQ(e.kind(), Kind::ParseFailed);
  EXPECT_EQ(e.message(), "meeting duration out of range");
  EXPECT_EQ(server->request_count(), 0u);
}
