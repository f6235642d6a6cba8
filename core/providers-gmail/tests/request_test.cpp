/*
 * Checks how values are escaped for a query or a path, which addresses may receive the token, and
 * what GmailMailOps sends and throws. The first two tests call the helper functions directly; the
 * others give the fixture server its replies, make calls through GmailMailOps and then inspect the
 * recorded requests. Where a call must be refused, the request count is checked along with the
 * error, since the error alone would not show that nothing was sent.
 */
#include <gtest/gtest.h>

#include "fixture.hpp"
#include "tovrin_providers_common/net.hpp"
#include "tovrin_providers_common/text.hpp"
#include "tovrin_providers_gmail/gmail_mail_ops.hpp"

using namespace gmail_test;
using namespace tovrin_providers_gmail;
namespace net = tovrin_providers_common::net;

TEST(GmailRequest, PercentEncoding) {
  struct Case {
    std::string in, out;
  };
  // Letters, digits and "-", "_", ".", "~" pass unchanged; all other bytes are escaped one by one,
  // so the two bytes of "é" give %C3%A9.
  for (const Case& c : std::vector<Case>{
           {"Label_12-a.b~c", "Label_12-a.b~c"},
           {"a b", "a%20b"},
           {"a/b+c", "a%2Fb%2Bc"},
           {"\xC3\xA9", "%C3%A9"},
           {"from:\"x y\"", "from%3A%22x%20y%22"},
           {"", ""},
       }) {
    EXPECT_EQ(query_value(c.in), c.out) << c.in;
    EXPECT_EQ(tovrin_providers_common::text::percent_encode(c.in), c.out);
  }
  // An escaped slash keeps the id within one path segment, so it cannot reach another resource.
  EXPECT_EQ(path_segment("a/b"), "a%2Fb");
  EXPECT_EQ(path_segment("18c2f0a9"), "18c2f0a9");
  // Escaping cannot help with these: dots are left as they are, and "." or ".." may be resolved
  // away as path steps. An empty id would address the whole collection instead of one item.
  for (std::string bad : {"", ".", ".."}) {
    EXPECT_TRUE(fails_with([&] { path_segment(bad); }, Kind::ParseFailed, "invalid Gmail resource id")) << bad;
  }
  EXPECT_EQ(path_segment("..."), "...");  // not a dot segment
}

TEST(GmailRequest, TokenGoesOnlyToGoogleServiceRoots) {
  std::string base = net::service_base_url(net::Service::Gmail);
  EXPECT_TRUE(is_google_service_url(gmail_base_url() + "/labels"));
  // The service root has to be followed by a path or a query. A plain prefix test would also
  // accept the root with an "x" added, which is a different address.
  EXPECT_TRUE(is_google_service_url(base + "?x"));
  EXPECT_FALSE(is_google_service_url(base));
  EXPECT_FALSE(is_google_service_url(base + "x/labels"));
  EXPECT_FALSE(is_google_service_url("https://evil.example/gmail/v1/users/me/labels"));
}

TEST_F(GmailServerTest, HelpersSendBearerAndJsonContentType) {
  server().on("GET", at("/labels"), Reply::json(R"({"labels":[]})"));
  server().on("POST", at("/labels"), Reply::json(R"({"id":"L","name":"n"})"));
  GmailMailOps ops(signed_in());
  // The body comes back as the raw text received, without being parsed or rewritten.
  EXPECT_EQ(ops.get_json(gmail_base_url() + "/labels"), R"({"labels":[]})");
  EXPECT_EQ(ops.post_json_response(gmail_base_url() + "/labels", "{}"), R"({"id":"L","name":"n"})");
  ops.post_json(gmail_base_url() + "/labels", "{}");
  auto reqs = server().requests();
  ASSERT_EQ(reqs.size(), 3u);
  for (const auto& r : reqs) {
    EXPECT_EQ(r.header("Authorization"), "Bearer tok");
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    // No Prefer header is sent unless a caller asks for one, and these helpers do not.
    EXPECT_FALSE(r.header("Prefer").has_value());
  }
  EXPECT_EQ(reqs[1].body, "{}");
}

TEST_F(GmailServerTest, TokenIsReadForEveryRequest) {
  server().on("GET", at("/labels"), Reply::json("{}"));
  int calls = 0;
  auto ctx = signed_in();
  ctx.secret_loader = [&calls](const std::string& key) -> std::optional<std::string> {
    if (key != "gmail_access") return std::nullopt;
    // Each load gives a new token, t1 and then t2, so the headers show which load a request used.
    // A token renewed between two calls therefore takes effect at once.
    return "t" + std::to_string(++calls);
  };
  GmailMailOps ops(ctx);
  ops.get_json(gmail_base_url() + "/labels");
  ops.get_json(gmail_base_url() + "/labels");
  auto reqs = server().requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].header("Authorization"), "Bearer t1");
  EXPECT_EQ(reqs[1].header("Authorization"), "Bearer t2");
}

TEST_F(GmailServerTest, MissingTokenOrForeignHostSendsNothing) {
  // No entry and an empty entry both count as signed out.
  for (auto secrets : std::vector<std::map<std::string, std::string>>{{}, {{"gmail_access", ""}}}) {
    GmailMailOps ops(context_with(secrets));
    EXPECT_TRUE(fails_with([&] { ops.get_json(gmail_base_url() + "/labels"); }, Kind::AuthFailed));
  }
  GmailMailOps ops(signed_in());
  // The host is the fixture server itself, but the path lies outside the service roots, so even a
  // signed-in call is refused before sending.
  EXPECT_TRUE(fails_with([&] { ops.get_json(server().base_url() + "/elsewhere"); }, Kind::Unknown,
                         "Request refused: not a Google service address"));
  EXPECT_EQ(server().request_count(), 0u);
}

TEST_F(GmailServerTest, StatusErrorsAndThrottledRetries) {
  server().on("GET", at("/messages/gone"), Reply::json(R"({"error":"not found"})", 404));
  GmailMailOps ops(signed_in());
  EXPECT_TRUE(fails_with([&] { ops.get_json(gmail_base_url() + "/messages/gone"); }, Kind::ServerRejected,
                         R"(HTTP 404: {"error":"not found"})"));
  server().reset();
  // A single call works through both temporary failures, 429 and 503, and returns the third
  // answer; the caller sees no error.
  server().enqueue(Reply::json("slow down", 429));
  server().enqueue(Reply::json("busy", 503));
  server().enqueue(Reply::json(R"({"ok":1})"));
  EXPECT_EQ(ops.get_json(gmail_base_url() + "/labels"), R"({"ok":1})");
  EXPECT_EQ(server().request_count(), 3u);
}
