// The request routine every Google operations object shares.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "fixture.hpp"
#include "tovrin_providers_common/http.hpp"
#include "tovrin_providers_gmail/gmail/ops.hpp"

using namespace gmail_test;
using namespace tovrin_providers_gmail::gmail;

namespace {

// The full address a caller passes in; cal() with the same path is what the server then sees.
std::string url(const std::string& path) { return calendar_root() + path; }

}  // namespace

TEST(GoogleOps, ServiceRootsAndPageUrls) {
  EXPECT_EQ(calendar_root(), server().base_url() + "/calendar/v3");
  EXPECT_EQ(people_root(), server().base_url() + "/v1");
  EXPECT_EQ(gmail_settings_root(), server().base_url() + "/gmail/v1/users/me/settings");
  // The token is escaped in full, so its slash, space and plus become %2F, %20 and %2B and cannot
  // be read as part of the address.
  EXPECT_EQ(next_page_url("https://h/x?a=1", "p/2 +", 1), "https://h/x?a=1&pageToken=p%2F2%20%2B");
  // The last accepted count is one below the limit. Reaching kMaxGooglePages throws, which ends a
  // listing that would otherwise go on as long as tokens arrive.
  EXPECT_NO_THROW(check_page_count(kMaxGooglePages - 1));
  EXPECT_TRUE(fails_with([] { check_page_count(kMaxGooglePages); }, Kind::ServerRejected,
                         "Google returned more than 1000 pages; the listing was stopped."));
}

TEST_F(GmailServerTest, GoogleRequestCarriesFreshTokenAndJsonContentType) {
  server().on("POST", cal("/x"), Reply::json(R"({"ok":true})", 201));
  server().on("DELETE", cal("/x"), Reply::text("", 204));
  int calls = 0;
  auto ctx = signed_in();
  // Numbers the tokens it hands out. Seeing t1 and then t2 proves that the token is loaded once
  // per request and not kept, so a token renewed in between takes effect at once.
  ctx.secret_loader = [&calls](const std::string& key) -> std::optional<std::string> {
    if (key != "gmail_access") return std::nullopt;
    return "t" + std::to_string(++calls);
  };
  GoogleOps ops(ctx);
  auto answer = ops.request("POST", url("/x"), R"({"a":1})");
  EXPECT_EQ(answer.status, 201);
  EXPECT_EQ(answer.body, R"({"ok":true})");
  EXPECT_EQ(ops.request("DELETE", url("/x")).status, 204);
  auto reqs = server().requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].header("Authorization"), "Bearer t1");
  EXPECT_EQ(reqs[1].header("Authorization"), "Bearer t2");
  for (const auto& r : reqs) {
    // The DELETE has no body but still carries the JSON content type.
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    EXPECT_FALSE(r.header("Prefer").has_value());
  }
  EXPECT_EQ(reqs[0].body, R"({"a":1})");
  EXPECT_EQ(reqs[1].body, "");
}

TEST_F(GmailServerTest, GoogleRequestWithoutTokenOrOffServiceSendsNothing) {
  // A missing token and an empty one are treated alike.
  for (auto secrets : std::vector<std::map<std::string, std::string>>{{}, {{"gmail_access", ""}}}) {
    GoogleOps ops(context_with(secrets));
    EXPECT_TRUE(fails_with([&] { ops.request("GET", url("/x")); }, Kind::AuthFailed));
  }
  // This one has a token, so the refusal is due to the address alone. It must come before sending,
  // or the bearer token would go to a foreign host.
  GoogleOps ops(signed_in());
  EXPECT_TRUE(fails_with([&] { ops.request("GET", "https://example.invalid/calendar/v3/x"); }, Kind::Unknown,
                         "Request refused: not a Google service address"));
  EXPECT_EQ(server().request_count(), 0u);
}

TEST_F(GmailServerTest, GoogleRequestFailuresArriveAsTheClientReportsThem) {
  const std::string long_body(600, 'x');
  server().on("GET", cal("/forbidden"), Reply::text(long_body, 403));
  server().on("GET", cal("/busy"), Reply::text("slow down", 503));
  server().on("POST", cal("/busy"), Reply::text("slow down", 503));
  GoogleOps ops(signed_in());
  // The error text keeps the first 512 of the 600 characters. A 403 is final, so there is a single
  // request.
  EXPECT_TRUE(fails_with([&] { ops.request("GET", url("/forbidden")); }, Kind::ServerRejected,
                         "HTTP 403: " + long_body.substr(0, 512)));
  EXPECT_EQ(server().request_count(), 1u);

  std::vector<double> waits;
  // The operations object takes the default sleeper when it is constructed, which is why the
  // recording one is set just before and put back right after. Leaving it set would let later
  // tests write to the local waits after it is gone.
  tovrin_providers_common::set_default_sleeper(
      [&waits](std::chrono::duration<double> d) { waits.push_back(d.count()); });
  GoogleOps throttled(signed_in());
  tovrin_providers_common::set_default_sleeper([](std::chrono::duration<double>) {});
  EXPECT_TRUE(fails_with([&] { throttled.request("GET", url("/busy")); }, Kind::ServerRejected,
                         "HTTP 503: slow down"));
  // One request from the 403 above plus six tries: the first and five repeats, with the wait
  // doubling from 1 to 16 seconds between them.
  EXPECT_EQ(server().request_count(), 1u + 6u);
  EXPECT_EQ(waits, (std::vector<double>{1, 2, 4, 8, 16}));
  // A request with a body is never repeated.
  EXPECT_TRUE(fails_with([&] { throttled.request("POST", url("/busy"), "{}"); }, Kind::ServerRejected,
                         "HTTP 503: slow down"));
  EXPECT_EQ(server().request_count(), 1u + 6u + 1u);
}

TEST_F(GmailServerTest, GoogleRequestGoesThroughTheHostPosterWhenThereIsOne) {
  struct Seen {
    std::string method, url, token, content_type;
    std::optional<std::string> body, prefer;
  };
  std::vector<Seen> seen;
  auto ctx = signed_in();
  // With a bearer_poster in the context, the request goes to this function and the built-in client
  // is not used, as the server's count of zero shows.
  ctx.bearer_poster = [&seen](const std::string& method, const std::string& u, const std::string& token,
                              const std::optional<std::string>& body, const std::string& content_type,
                              const std::optional<std::string>& prefer) {
    // The values follow the field order of Seen, where content_type stands before body; the
    // poster's own parameters have them the other way round.
    seen.push_back({method, u, token, content_type, body, prefer});
    return tovrin_providers_common::BearerHttpResponse{200, "{}"};
  };
  GoogleOps ops(ctx);
  EXPECT_EQ(ops.request("PATCH", url("/e"), "{}").body, "{}");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "PATCH");
  EXPECT_EQ(seen[0].url, url("/e"));
  EXPECT_EQ(seen[0].token, "tok");
  EXPECT_EQ(seen[0].content_type, "application/json");
  EXPECT_EQ(seen[0].body, "{}");
  EXPECT_FALSE(seen[0].prefer.has_value());
  EXPECT_EQ(server().request_count(), 0u);
}
