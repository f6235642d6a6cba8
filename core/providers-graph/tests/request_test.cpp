// Conventions every Graph mail request follows.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "graph_fixture.hpp"
#include "tovrin_providers_graph/graph/mail.hpp"
#include "tovrin_providers_graph/graph/request.hpp"

using namespace tovrin_providers_graph::graph;
using namespace graph_test;
using tovrin_domain::ProviderError;
using tovrin_domain::SyncToken;
using tovrin_test::Reply;
using Kind = ProviderError::Kind;

namespace {

// Adds nothing to GraphTest; it gives these tests their own suite name while sharing the server
// setup.
class GraphRequests : public GraphTest {};

}  // namespace

// Uses one call through get_json and one through request, to show that the common headers do not
// depend on the entry point or the method.
TEST_F(GraphRequests, HeadersOnEveryMethod) {
  server->on("GET", "/v1.0/me/x", Reply::json("{}"));
  server->on("DELETE", "/v1.0/me/y", Reply::json("", 204));
  GraphMailOps ops(graph_context());
  // get_json hands back the body text unparsed, so reading it into a record is left to the caller.
  EXPECT_EQ(ops.get_json(ops.base() + "/me/x"), "{}");
  ops.request("DELETE", ops.base() + "/me/y", ops.access_token());
  ASSERT_EQ(server->request_count(), 2u);
  for (const auto& req : server->requests()) {
    EXPECT_EQ(req.header("Authorization"), "Bearer G1");
    // The content type is sent even though neither request has a body.
    EXPECT_EQ(req.header("Content-Type"), "application/json");
    // Asks Graph for immutable ids, which stay the same when a message is moved between folders of
    // a mailbox. Dropping this from one call would mix two id forms.
    EXPECT_EQ(req.header("Prefer"), "IdType=\"ImmutableId\"");
    EXPECT_EQ(req.body, "");
  }
}

// An absent secret and an empty one are treated alike. The check comes before the network, so the
// server sees no request.
TEST_F(GraphRequests, MissingTokenSendsNothing) {
  for (auto secrets : {std::map<std::string, std::string>{}, std::map<std::string, std::string>{{"graph_access", ""}}}) {
    GraphMailOps ops(context_with(secrets));
    EXPECT_EQ(error_of([&] { ops.get_json(ops.base() + "/me/x"); }).kind(), Kind::AuthFailed);
  }
  EXPECT_EQ(server->request_count(), 0u);
}

TEST_F(GraphRequests, FailureStatusCarriesBodyStart) {
  // The body is 2000 bytes long, and the message keeps the first 512, which bounds the length of
  // error texts.
  server->on("GET", "/v1.0/me/x", Reply::json(std::string(2000, 'e'), 400));
  server->on("POST", "/v1.0/me/y", Reply::json("{}", 429));
  GraphMailOps ops(graph_context());
  auto e = error_of([&] { ops.get_json(ops.base() + "/me/x"); });
  EXPECT_EQ(e.kind(), Kind::ServerRejected);
  EXPECT_EQ(e.message(), "HTTP 400: " + std::string(512, 'e'));
  // Only a body-less GET is repeated.
  EXPECT_EQ(error_of([&] { ops.request("POST", ops.base() + "/me/y", "G1", "{}"); }).message(), "HTTP 429: {}");
  // One GET and one POST: the 400 is not repeated either, although that request is a GET without a
  // body.
  EXPECT_EQ(server->request_count(), 2u);
}

TEST(GraphLinks, OnlyTheGraphHostOverHttps) {
  std::string base = graph_v1_root();
  std::string host_port = base.substr(std::string("https://").size(), base.size() - 13);
  struct Case {
    std::string url;
    bool followed;
  };
  // The scheme is compared without regard to case, but the host and port must match in full. A
  // longer host that begins with the right one, a user name before it, a relative path and an
  // empty string are all refused.
  const Case cases[] = {
      {base + "/me/mailFolders/x/messages/delta?$deltatoken=abc", true},
      {"HTTPS://" + host_port + "/v1.0/me", true},
      {"http://" + host_port + "/v1.0/me", false},
      {"https://evil.example/v1.0/me", false},
      {"https://" + host_port + ".evil.example/v1.0/me", false},
      {"https://user@" + host_port + "/v1.0/me", false},
      {"https://127.0.0.1:1/v1.0/me", false},
      {"https://localhost/v1.0/me", false},
      {"/v1.0/me", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_graph_link(c.url), c.followed) << c.url;
  // Removing the last 5 characters, "/v1.0", leaves the scheme and host, so both API roots must
  // point at the same server.
  EXPECT_EQ(graph_beta_root(), base.substr(0, base.size() - 5) + "/beta");
}

// Decides between resuming from a stored link and starting a new delta round. No request is sent;
// the URL alone is checked.
TEST(GraphLinks, DeltaEntry) {
  GraphMailOps ops(graph_context());
  const std::string fresh =
      ops.base() +
      "/me/mailFolders/F1/messages/delta?$top=200&$select=id%2CconversationId%2Csubject%2Cfrom%2Csender%2CtoRecipients"
      "%2CccRecipients%2CbccRecipients%2CreplyTo%2CreceivedDateTime%2CsentDateTime%2CisRead%2CinternetMessageId"
      "%2CbodyPreview%2Cimportance%2Ccategories%2Cflag%2ChasAttachments"
      "&$expand=singleValueExtendedProperties%28%24filter%3Did%20eq%20%27Integer%200x0E08%27%29";
  const std::string stored = ops.base() + "/me/mailFolders/F1/messages/delta?$deltatoken=t1";
  struct Case {
    std::optional<SyncToken> token;
    std::string url;
  };
  // A token is used when it is a complete link to the Graph host, and any other text gives the
  // fresh URL. The last row is stricter than is_graph_link: "Https" is refused here although that
  // function accepts an upper-case scheme, so a stored link must begin with lower-case "https".
  const Case cases[] = {
      {std::nullopt, fresh},
      {SyncToken{""}, fresh},
      {SyncToken{"abc"}, fresh},
      {SyncToken{"http"}, fresh},
      {SyncToken{stored}, stored},
      // A stored link to anywhere else starts over rather than sending the token there.
      {SyncToken{"https://evil.example/v1.0/me/mailFolders/F1/messages/delta"}, fresh},
      {SyncToken{"Https" + stored.substr(5)}, fresh},
  };
  for (const Case& c : cases) EXPECT_EQ(ops.delta_entry_url("F1", c.token), c.url);
}

TEST(GraphText, ODataLiteralsAndRecipients) {
  EXPECT_EQ(odata_string_literal("ann@example.com"), "'ann@example.com'");
  // Each single quote is doubled, so the whole input stays inside one literal and "or mail eq"
  // remains plain text.
  EXPECT_EQ(odata_string_literal("o'brien@x' or mail eq 'y"), "'o''brien@x'' or mail eq ''y'");
  EXPECT_EQ(odata_string_literal(""), "''");

  nlohmann::json list = graph_recipient_objects({{"Ann", "ann@example.com"}, {std::nullopt, " b@x "}});
  // The JSON library sorts object keys, hence address before name. A missing name is written as
  // null, and the address keeps its spaces, so trimming is up to the caller.
  EXPECT_EQ(list.dump(),
            R"([{"emailAddress":{"address":"ann@example.com","name":"Ann"}},{"emailAddress":{"address":" b@x ","name":null}}])");
}

// Expiry is recognised from the error kind and the message text together. The code name is matched
// with exact case, and "HTTP 410" in a parse failure does not count.
TEST(GraphText, ExpiredSyncState) {
  EXPECT_TRUE(graph_sync_state_expired(ProviderError::server_rejected("HTTP 410: gone")));
  EXPECT_TRUE(graph_sync_state_expired(ProviderError::server_rejected("HTTP 400: {\"code\":\"SyncStateNotFound\"}")));
  EXPECT_FALSE(graph_sync_state_expired(ProviderError::server_rejected("HTTP 400: syncstatenotfound")));
  EXPECT_FALSE(graph_sync_state_expired(ProviderError::parse_failed("HTTP 410")));
  EXPECT_FALSE(graph_sync_state_expired(ProviderError::network_timeout()));
}
