/*
 * Exercises the EWS SOAP client against a local https fixture server and against a substitute
 * poster callback. The tests queue replies or install a handler, call send, and check the request
 * that arrived, the reply text or the kind and wording of the error. The fixture server and the CA
 * file setting are shared between tests, so both are put back before each one.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "tovrin_test/provider_error_matchers.hpp"
#include "tovrin_providers_common/net.hpp"
#include "tovrin_providers_common/outcome.hpp"
#include "tovrin_providers_common/soap.hpp"
#include "tovrin_test/http_fixture.hpp"
#include "tovrin_test/fixture_environment.hpp"

using namespace tovrin_providers_common;
using namespace tovrin_providers_common::soap;
using namespace std::chrono_literals;
using tovrin_test::HttpFixtureServer;
using tovrin_test::RecordedRequest;
using tovrin_test::Reply;
using tovrin_test::fails_with;
using tovrin_test::Kind;

namespace {

// Starts null and is handed to addFixtureServer. The tests use it without a null check, so it has
// to be set before the first of them runs.
HttpFixtureServer* server = nullptr;

std::string soap_reply(const std::string& body) {
  return "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>" + body + "</s:Body></s:Envelope>";
}

[[maybe_unused]] auto* const kEnv =
    tovrin_test::addFixtureServer(server, [](HttpFixtureServer& s) { net::set_ca_file(s.ca_file()); });

class EwsClient : public ::testing::Test {
protected:
  void SetUp() override {
    server->reset();
    // TransportFailures points this setting at another server's CA, so it must be restored here or
    // later https requests to the shared server would fail.
    net::set_ca_file(server->ca_file());
  }
  std::string endpoint() const { return server->base_url() + "/EWS/Exchange.asmx"; }
  EwsSoapClient client_;
};

}  // namespace

TEST_F(EwsClient, PostsTheEnvelopeWithHeaders) {
  std::string ok = soap_reply("<m:GetFolderResponse ResponseClass=\"Success\"/>");
  server->enqueue(Reply::text(ok, 200, "text/xml"));
  std::string reply = client_.send(endpoint(), "GetFolder", "<m:GetFolder/>", EwsBasic{"user", "pa:ss"});
  EXPECT_EQ(reply, ok);
  RecordedRequest req = server->requests().at(0);
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.path, "/EWS/Exchange.asmx");
  EXPECT_EQ(req.header("Content-Type"), "text/xml; charset=utf-8");
  EXPECT_EQ(req.header("SOAPAction"), "http://schemas.microsoft.com/exchange/services/2006/messages/GetFolder");
  // Basic authentication joins user and password with a colon, so the password's own colon checks
  // that it goes through unaltered.
  EXPECT_EQ(req.header("Authorization"), "Basic dXNlcjpwYTpzcw==");
  EXPECT_EQ(req.body, wrap_envelope("<m:GetFolder/>"));
}

TEST_F(EwsClient, ReplyChecks) {
  // For a reply holding a SOAP fault the fault's text becomes the message, in place of the HTTP
  // status wording used for the next reply.
  server->enqueue(Reply::text(
      "<s:Envelope><s:Body><s:Fault><faultcode>a:ErrorSchemaValidation</faultcode><faultstring>The request failed "
      "schema validation</faultstring></s:Fault></s:Body></s:Envelope>",
      500, "text/xml"));
  EXPECT_TRUE(fails_with([&] { client_.send(endpoint(), "GetItem", "<x/>", EwsBearer{"t"}); }, Kind::ServerRejected,
                         "The request failed schema validation"));
  std::string long_body(2000, 'x');
  long_body.replace(0, 2, "\xC3\xA9");  // a two-byte character counts as one
  server->enqueue(Reply::text(long_body, 500));
  // The quoted body is cut by characters, not bytes: one two-byte character plus 511 single-byte
  // ones make 512 characters, which is 513 bytes.
  EXPECT_TRUE(fails_with([&] { client_.send(endpoint(), "GetItem", "<x/>", EwsBearer{"t"}); }, Kind::ServerRejected,
                         "EWS HTTP 500: " + long_body.substr(0, 513)));
  // HTTP 200 is not enough for success: an error response class in the body still makes send
  // throw.
  server->enqueue(Reply::text(soap_reply("<m:R ResponseClass=\"Error\"><m:MessageText>Nope</m:MessageText></m:R>"), 200));
  EXPECT_TRUE(fails_with([&] { client_.send(endpoint(), "GetItem", "<x/>", EwsBearer{"t"}); }, Kind::ServerRejected,
                         "Error: Nope"));
}

TEST_F(EwsClient, TransportFailures) {
  try {
    client_.send("https://127.0.0.1:1/EWS/Exchange.asmx", "GetItem", "<x/>", EwsBearer{"t"});
    ADD_FAILURE();
  } catch (const tovrin_domain::ProviderError& e) {
    EXPECT_EQ(e.kind(), Kind::ServerRejected);
    EXPECT_TRUE(e.message().starts_with("EWS connection failed: could not connect: ")) << e.message();
    // Nothing reached a server: a queued change waits for it.
    EXPECT_TRUE(tovrin_providers_common::is_unreachable(e));
  }
  try {
    // A malformed URL gives the same error kind as a failed connection but does not count as
    // unreachable, since waiting for the server would not help.
    client_.send("no url", "GetItem", "<x/>", EwsBearer{"t"});
    ADD_FAILURE();
  } catch (const tovrin_domain::ProviderError& e) {
    EXPECT_EQ(e.kind(), Kind::ServerRejected);
    EXPECT_TRUE(e.message().starts_with("EWS request failed: ")) << e.message();
    EXPECT_FALSE(tovrin_providers_common::is_unreachable(e));
  }
  // Speaks plain http. The request count of zero below shows that the refusal comes before
  // anything is sent, not after a reply.
  HttpFixtureServer plain({false, HttpFixtureServer::Certificate::valid});
  EXPECT_TRUE(fails_with([&] { client_.send(plain.base_url() + "/EWS/Exchange.asmx", "GetItem", "<x/>", EwsBasic{"u", "p"}); },
                         Kind::ServerRejected,
                         "EWS request failed: plain http is refused: credentials are only sent over https"));
  EXPECT_EQ(plain.request_count(), 0u);
  HttpFixtureServer wrong({true, HttpFixtureServer::Certificate::wrong_host});
  // Trusting this server's own CA leaves the host name as the reason for the TLS failure, rather
  // than an unknown issuer.
  net::set_ca_file(wrong.ca_file());
  EXPECT_TRUE(fails_with([&] { client_.send(wrong.base_url() + "/EWS/Exchange.asmx", "GetItem", "<x/>", EwsBasic{"u", "p"}); },
                         Kind::TlsFailed));
}

TEST_F(EwsClient, PosterPath) {
  ProviderContext ctx;
  std::vector<std::string> seen;
  // Stands in for the network. Its arguments are stored before the action is looked at, so failing
  // calls are recorded as well.
  ctx.ews_poster = [&](const std::string& endpoint, const std::string& action, const std::string& envelope,
                       const std::string& authorization) -> std::string {
    seen = {endpoint, action, envelope, authorization};
    if (action == "Fail") throw tovrin_domain::ProviderError::network_timeout();
    if (action == "Bad") return soap_reply("<m:R ResponseClass=\"Error\"><m:ResponseCode>ErrorAccessDenied</m:ResponseCode></m:R>");
    return soap_reply("<ok/>");
  };
  auto client = EwsSoapClient::from_context(ctx);
  EXPECT_EQ(client.send("https://mail.example.com/EWS/Exchange.asmx", "GetItem", "<b/>", EwsBearer{"tok"}), soap_reply("<ok/>"));
  // The poster receives the complete envelope and a ready authorization value, not the bare body
  // and credentials passed to send.
  EXPECT_EQ(seen, (std::vector<std::string>{"https://mail.example.com/EWS/Exchange.asmx", "GetItem", wrap_envelope("<b/>"),
                                            "Bearer tok"}));
  // An error thrown by the poster keeps its own kind instead of being turned into ServerRejected.
  EXPECT_TRUE(fails_with([&] { client.send("https://m.x/", "Fail", "<b/>", EwsBearer{"t"}); }, Kind::NetworkTimeout));
  // With no message text in the reply, the response code serves as the error message.
  EXPECT_TRUE(fails_with([&] { client.send("https://m.x/", "Bad", "<b/>", EwsBearer{"t"}); }, Kind::ServerRejected,
                         "ErrorAccessDenied"));
  EXPECT_TRUE(fails_with([&] { client.send("http://m.x/EWS/Exchange.asmx", "GetItem", "<b/>", EwsBasic{"u", "p"}); },
                         Kind::ServerRejected,
                         "EWS request failed: plain http is refused: credentials are only sent over https"));
  EXPECT_EQ(seen.at(1), "Bad");  // the poster never saw the plain http request
  EXPECT_EQ(server->request_count(), 0u);
}

TEST_F(EwsClient, AtMostTwoInFlightPerEndpoint) {
  std::atomic<int> in_flight{0};
  std::atomic<int> peak{0};
  std::atomic<int> arrivals{0};
  server->on("POST", "/EWS/Exchange.asmx", [&](const RecordedRequest& req) {
    int now = ++in_flight;
    int p = peak.load();
    // Raises the peak without a lock. A failed exchange reloads p with the current peak, so the
    // loop ends once this value is stored or another thread has stored one at least as high.
    while (now > p && !peak.compare_exchange_weak(p, now)) {}
    ++arrivals;
    (void)req;
    // Holds the request open long enough for others to overlap with it. With instant replies the
    // peak could stay low even without a throttle.
    std::this_thread::sleep_for(150ms);
    // Lowered before the reply goes out, so a request let in because this one finished is not
    // counted together with it.
    --in_flight;
    return Reply::text(soap_reply("<ok/>"));
  });
  std::vector<std::thread> threads;
  for (int i = 0; i < 6; ++i) {
    // The index is captured by value because the loop changes it while the threads are running.
    threads.emplace_back([&, i] {
      EXPECT_EQ(client_.send(endpoint(), "GetItem", "<n>" + std::to_string(i) + "</n>", EwsBearer{"t"}), soap_reply("<ok/>"));
    });
  }
  // The threads and the handler use this function's counters by reference, so the joins must come
  // before the counters are read or go out of scope.
  for (auto& t : threads) t.join();
  // Six at once would all be in flight together without the throttle.
  EXPECT_GE(peak.load(), 1);
  EXPECT_LE(peak.load(), 2);
  EXPECT_EQ(arrivals.load(), 6);
}
