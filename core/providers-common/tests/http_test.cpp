/*
 * Runs the bearer-token HTTP client and the transport beneath it against a local TLS fixture
 * server: a test queues replies, sends requests, then checks both what the caller got and what the
 * server received. The fixture's set-up empties the server, restores its CA file and swaps the
 * client's sleep for a recorder. The CA file and the response size limit belong to the whole
 * process, so a change made by one test lasts until it is put back. Request counts matter as much
 * as error texts: zero tells a refusal before sending from one that came after.
 */
#include "tovrin_providers_common/http.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>

#include "tovrin_test/provider_error_matchers.hpp"
#include "tovrin_providers_common/net.hpp"
#include "tovrin_providers_common/outcome.hpp"
#include "tovrin_test/http_fixture.hpp"
#include "tovrin_test/fixture_environment.hpp"

using namespace tovrin_providers_common;
using namespace std::chrono_literals;
using tovrin_test::HttpFixtureServer;
using tovrin_test::Reply;
using tovrin_test::fails_with;
using tovrin_test::Kind;

namespace {

// One TLS fixture server for the whole program.
HttpFixtureServer* server = nullptr;

// Registered while globals are initialised, before main runs, because the tests use the server
// pointer without a null check. The result is kept only so that the call can sit in an
// initialiser, hence maybe_unused.
[[maybe_unused]] auto* const kEnv =
    tovrin_test::addFixtureServer(server, [](HttpFixtureServer& s) { net::set_ca_file(s.ca_file()); });

class BearerHttp : public ::testing::Test {
protected:
  // Drops the replies and requests left by the previous test and sets the CA file again, since a
  // TLS test can end with another server's CA in force.
  void SetUp() override {
    server->reset();
    net::set_ca_file(server->ca_file());
    // Notes each wait in seconds and returns at once, so the 31 seconds of back-off in the longest
    // retry test take no time. The lock covers the writes; tests read waits_ after the request has
    // returned.
    client_.with_sleeper([this](std::chrono::duration<double> d) {
      std::lock_guard lock(mutex_);
      waits_.push_back(d.count());
    });
  }
  std::string url(const std::string& path) const { return server->base_url() + path; }
  // Sends a GET with no body, the shape the tests below see repeated on 429 and 503. A test that
  // must not be repeated needs another method, a body or another status.
  BearerHttpResponse get(const std::string& path) const {
    return client_.request_json("GET", url(path), "tok", std::nullopt, "application/json", std::nullopt);
  }

  BearerHttpClient client_;
  std::mutex mutex_;
  std::vector<double> waits_;
};

}  // namespace

TEST_F(BearerHttp, SendsHeadersAndGivesStatusAndBody) {
  server->enqueue(Reply::json("{\"a\":1}"));
  auto r = client_.request_json("PATCH", url("/v1/items/1?x=y"), "secret-token", std::string("{\"b\":2}"),
                                "application/json", std::string("return=minimal"));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "{\"a\":1}");
  // Calling at() throws when no request arrived, which fails the test instead of reading past the
  // end.
  auto req = server->requests().at(0);
  EXPECT_EQ(req.method, "PATCH");
  EXPECT_EQ(req.target, "/v1/items/1?x=y");
  EXPECT_EQ(req.header("Authorization"), "Bearer secret-token");
  EXPECT_EQ(req.header("Content-Type"), "application/json");
  EXPECT_EQ(req.header("Prefer"), "return=minimal");
  EXPECT_EQ(req.body, "{\"b\":2}");
}

TEST_F(BearerHttp, GetCarriesContentTypeAndNoPrefer) {
  server->enqueue(Reply{204, {}, "", 0ms});
  auto r = get("/empty");
  EXPECT_EQ(r.status, 204);
  EXPECT_TRUE(r.body.empty());
  auto req = server->requests().at(0);
  EXPECT_EQ(req.header("Content-Type"), "application/json");
  // An absent Prefer value must leave the header out, not send it empty; has_value tells the two
  // apart.
  EXPECT_FALSE(req.header("Prefer").has_value());
  EXPECT_TRUE(req.body.empty());
}

TEST_F(BearerHttp, RetriesThrottledBodilessGetWithExactWaits) {
  server->enqueue(Reply::text("busy", 503));
  server->enqueue(Reply::text("busy", 503));
  server->enqueue(Reply::json("{}"));
  EXPECT_EQ(get("/x").status, 200);
  EXPECT_EQ(server->request_count(), 3u);
  // Two refusals cost two waits: 1 second before the second request and 2 before the third, which
  // gets the 200. No wait follows a success.
  EXPECT_EQ(waits_, (std::vector<double>{1, 2}));
}

TEST_F(BearerHttp, GivesUpAfterFiveRepeats) {
  // Seven numbered replies are queued but six are used: one for the first request and five for the
  // repeats. The error carries the text of the last one read, number 6, so one repeat more or less
  // would change both the text and the count.
  for (int i = 1; i <= 7; ++i) server->enqueue(Reply::text("slow down " + std::to_string(i), 429));
  EXPECT_TRUE(fails_with([&] { get("/x"); }, Kind::ServerRejected, "HTTP 429: slow down 6"));
  EXPECT_EQ(server->request_count(), 6u);
  EXPECT_EQ(waits_, (std::vector<double>{1, 2, 4, 8, 16}));
}

TEST_F(BearerHttp, NoRetryForOtherMethodsBodiesOrStatuses) {
  struct Case {
    std::string method;
    std::optional<std::string> body;
    int status;
  };
  // What bars a repeat is that a body was given, not its length: the GET with an empty string is
  // sent once, like the POST. A bodiless GET is not repeated on 500, 502 or 504 either.
  for (const Case& c : std::vector<Case>{{"POST", std::string("{}"), 429},
                                         {"PATCH", std::string("{}"), 503},
                                         {"DELETE", std::nullopt, 503},
                                         {"GET", std::string(""), 503},
                                         {"GET", std::nullopt, 500},
                                         {"GET", std::nullopt, 502},
                                         {"GET", std::nullopt, 504}}) {
    server->reset();
    server->enqueue(Reply::text("no", c.status));
    // This good reply is a trap: a client that repeated the request would read it, return normally
    // and fail the check below. The reset at the top of the loop drops it before the next case.
    server->enqueue(Reply::json("{}"));
    EXPECT_TRUE(fails_with([&] { client_.request_json(c.method, url("/x"), "t", c.body, "application/json", std::nullopt); },
                           Kind::ServerRejected, "HTTP " + std::to_string(c.status) + ": no"))
        << c.method << " " << c.status;
    EXPECT_EQ(server->request_count(), 1u);
  }
  EXPECT_TRUE(waits_.empty());
}

TEST_F(BearerHttp, ErrorTexts) {
  server->enqueue(Reply::text("", 404));
  // An empty body still leaves the colon and the space, the form that the HttpStatusFailure test
  // also accepts.
  EXPECT_TRUE(fails_with([&] { get("/x"); }, Kind::ServerRejected, "HTTP 404: "));
  server->enqueue(Reply::text("Unauthorized", 401));
  EXPECT_TRUE(fails_with([&] { get("/x"); }, Kind::ServerRejected, "HTTP 401: Unauthorized"));
  server->enqueue(Reply::text(std::string(2000, 'e'), 400));
  // Only the first 512 bytes of the body go into the message, here 512 of 2000.
  EXPECT_TRUE(fails_with([&] { get("/x"); }, Kind::ServerRejected, "HTTP 400: " + std::string(512, 'e')));
  // A two-byte character cut by the limit, and an invalid byte, become U+FFFD.
  server->enqueue(Reply::text(std::string(511, 'a') + "\xC3\xA9tail", 400));
  // The 511 letters and the first byte of the two-byte character make 512, so the cut falls inside
  // it. The lone byte is replaced after the cut by the three bytes of U+FFFD, which makes the
  // quoted text 514 bytes long, more than the limit itself.
  EXPECT_TRUE(fails_with([&] { get("/x"); }, Kind::ServerRejected, "HTTP 400: " + std::string(511, 'a') + "\xEF\xBF\xBD"));
  server->enqueue(Reply::text("bad \xFF byte", 409));
  EXPECT_TRUE(fails_with([&] { get("/x"); }, Kind::ServerRejected, "HTTP 409: bad \xEF\xBF\xBD byte"));
}

TEST_F(BearerHttp, TransportFailures) {
  // An address that cannot be parsed is reported with the same kind as a network failure. The
  // request count at the end shows that neither of the two calls reached the server.
  EXPECT_TRUE(fails_with([&] { client_.request_json("GET", "not a url", "t", std::nullopt, "a/b", std::nullopt); },
                         Kind::NetworkTimeout));
  // A header value that would split the request.
  EXPECT_TRUE(fails_with([&] { client_.request_json("GET", url("/x"), "t\r\nX-Evil: 1", std::nullopt, "a/b", std::nullopt); },
                         Kind::NetworkTimeout));
  EXPECT_EQ(server->request_count(), 0u);
}

// No connection at all (a closed port on the loopback) shows as a time-out, and is known for a
// server that is away, a failure that may be repeated: nothing left, not even a request with a
// body.
TEST_F(BearerHttp, AServerThatCannotBeReachedIsToldApart) {
  for (const char* method : {"GET", "PATCH"}) {
    SCOPED_TRACE(method);
    std::optional<std::string> body;
    if (std::string(method) != "GET") body = "{\"isRead\":true}";
    try {
      // The test relies on nothing listening on port 1 of the loopback.
      client_.request_json(method, "https://127.0.0.1:1/x", "t", body, "application/json", std::nullopt);
      ADD_FAILURE() << "a closed port answered";
    } catch (const tovrin_domain::ProviderError& e) {
      EXPECT_EQ(e.kind(), Kind::NetworkTimeout);
      EXPECT_EQ(e.user_facing_description(), "The request timed out.");
      // Kind and description are those of a time-out, so callers need these two predicates to see
      // the difference. Nothing was sent, so the outcome is known even for the PATCH.
      EXPECT_TRUE(is_unreachable(e));
      EXPECT_FALSE(is_outcome_unknown(e));
    }
  }
  // A server that was reached and said no is no such failure.
  server->enqueue(Reply::text("busy", 503));
  try {
    // One queued reply is enough, as a request with a body is not repeated on 503.
    client_.request_json("PATCH", url("/x"), "t", std::string("{}"), "application/json", std::nullopt);
    ADD_FAILURE() << "a 503 passed";
  } catch (const tovrin_domain::ProviderError& e) {
    EXPECT_FALSE(is_unreachable(e));
  }
}

// A connection that is not up before the time-out (here a listener that never answers the TLS
// handshake) sent nothing: a failure to connect. An answer that comes too late is a time-out.
TEST(NetPerform, AConnectionNotUpInTimeIsAFailureToConnect) {
  // The address is bound with port 0, so the system picks a free port and getsockname reads it
  // back. Listening without accept is enough for the kernel to complete the TCP connection, but
  // the TLS hello gets no answer.
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  socklen_t length = sizeof address;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  server->reset();
  // The reply is held for 4 seconds against a limit of 1.5, with the connection already up, so the
  // failure has to be Timeout and not Connect. The handler is set for POST, the method used in the
  // loop below.
  server->on("POST", "/late", Reply{200, {}, "late", 4s});

  struct Case {
    const char* name;
    std::string url;
    net::HttpError::Kind expected;
  } cases[] = {
      {"never connected", "https://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/x",
       net::HttpError::Kind::Connect},
      {"answered too late", server->base_url() + "/late", net::HttpError::Kind::Timeout},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    net::Request request;
    request.method = "POST";
    request.url = c.url;
    request.body = "{}";
    request.timeout = 1500ms;
    try {
      net::perform(request);
      ADD_FAILURE() << "no failure";
    } catch (const net::HttpError& e) {
      EXPECT_EQ(e.kind(), c.expected) << e.what();
    }
  }
  ::close(listener);
}

TEST_F(BearerHttp, TlsFailuresAreReportedAsSuch) {
  net::set_ca_file("");  // the system roots do not know the test CA
  EXPECT_TRUE(fails_with([&] { get("/x"); }, Kind::TlsFailed));
  net::set_ca_file(server->ca_file());
  // The CA of this server is trusted, but its certificate is for another host, so the name check
  // is what has to fail.
  HttpFixtureServer wrong({true, HttpFixtureServer::Certificate::wrong_host});
  net::set_ca_file(wrong.ca_file());
  EXPECT_TRUE(fails_with([&] { client_.request_json("GET", wrong.base_url() + "/x", "t", std::nullopt, "a/b", std::nullopt); },
                         Kind::TlsFailed));
  // Verification fails during the handshake, before the request and its token are written.
  EXPECT_EQ(wrong.request_count(), 0u);
}

TEST_F(BearerHttp, PlainHttpIsRefusedBeforeAnyByteIsSent) {
  // This server is up and would take the request, so the zero count shows that the client itself
  // refused, not that the connection failed.
  HttpFixtureServer plain({false, HttpFixtureServer::Certificate::valid});
  EXPECT_TRUE(fails_with([&] { client_.request_json("GET", plain.base_url() + "/x", "t", std::nullopt, "a/b", std::nullopt); },
                         Kind::Unknown, "Request refused: plain http is refused: credentials are only sent over https"));
  EXPECT_EQ(plain.request_count(), 0u);
}

TEST_F(BearerHttp, RedirectsAreFollowedWithinTheSameOriginOnly) {
  std::string port = std::to_string(server->port());
  server->on("GET", "/same", Reply{302, {{"Location", "/final"}}, "", 0ms});
  server->on("GET", "/final", Reply::json("{\"ok\":true}"));
  EXPECT_EQ(get("/same").body, "{\"ok\":true}");
  auto reqs = server->requests();
  ASSERT_EQ(reqs.size(), 2u);
  // Within the same origin the token goes along to the redirect target.
  EXPECT_EQ(reqs[1].header("Authorization"), "Bearer tok");

  // Another host name, and another port of the same host: the body (SOAP or mail content)
  // is never sent there, whatever the status code.
  HttpFixtureServer other;
  // Both servers trusted, so that only the origin rule can stop the redirect.
  const auto bundle = std::filesystem::temp_directory_path() / ("tovrin_http_cas_" + std::to_string(::getpid()));
  {
    // The inner scope closes the file, so both certificates are on disk before the bundle is put
    // to use.
    std::ofstream out(bundle);
    for (const auto& ca : {server->ca_file(), other.ca_file()}) out << std::ifstream(ca).rdbuf();
  }
  net::set_ca_file(bundle.string());
  for (const std::string& target : {"https://localhost:" + port + "/final", other.base_url() + "/final"}) {
    // Clients commonly turn a POST into a GET without a body on 302, while 307 and 308 repeat the
    // method and the body. All three must be refused alike.
    for (int code : {302, 307, 308}) {
      server->reset();
      other.reset();
      server->on("POST", "/send", Reply{code, {{"Location", target}}, "", 0ms});
      // Both servers have an answer ready for /final, so a redirect that was followed would
      // succeed and raise a count, not fail for want of a handler.
      server->on("POST", "/final", Reply::json("{}"));
      other.on("POST", "/final", Reply::json("{}"));
      EXPECT_TRUE(fails_with(
          [&] { client_.request_json("POST", url("/send"), "tok", std::string("mail body"), "a/b", std::nullopt); },
          Kind::Unknown, "Request refused: redirect to another origin refused"))
          << target << " " << code;
      EXPECT_EQ(server->request_count(), 1u) << target << " " << code;
      EXPECT_EQ(other.request_count(), 0u) << target << " " << code;
    }
  }

  std::filesystem::remove(bundle);
  net::set_ca_file(server->ca_file());

  // Within the origin a 307 repeats the request with its body.
  server->reset();
  server->on("POST", "/send", Reply{307, {{"Location", "/final"}}, "", 0ms});
  server->on("POST", "/final", Reply::json("{}"));
  client_.request_json("POST", url("/send"), "tok", std::string("mail body"), "a/b", std::nullopt);
  reqs = server->requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[1].body, "mail body");
}

TEST_F(BearerHttp, RedirectToPlainHttpIsRefused) {
  HttpFixtureServer plain({false, HttpFixtureServer::Certificate::valid});
  server->on("GET", "/down", Reply{302, {{"Location", plain.base_url() + "/x"}}, "", 0ms});
  // The target differs from the origin in scheme and in port, so this text also shows that the
  // rule on https answers before the rule on origins.
  EXPECT_TRUE(fails_with([&] { get("/down"); }, Kind::Unknown, "Request refused: redirect to a non-https address refused"));
  EXPECT_EQ(plain.request_count(), 0u);
}

TEST_F(BearerHttp, ResponseBodyIsBounded) {
  // The limit holds for the whole process. The checks below are EXPECT and not ASSERT so that a
  // failed one still goes on to the line that raises the limit again.
  net::set_max_response_bytes(1000);
  server->enqueue(Reply::text(std::string(5000, 'x')));
  try {
    get("/big");
    ADD_FAILURE() << "no error";
  } catch (const tovrin_domain::ProviderError& e) {
    EXPECT_EQ(e.kind(), Kind::Unknown);
    EXPECT_EQ(e.message(), "Response refused: the response body exceeds 1000 bytes");
  }
  // Sets 256 MiB, 268435456 bytes, so that later tests do not run under the 1000-byte limit.
  net::set_max_response_bytes(std::size_t{256} * 1024 * 1024);
}

TEST_F(BearerHttp, PosterPathUsesTheSameRules) {
  int calls = 0;
  // Stands in for the network: the client hands each attempt to this function, and the same retry
  // rule applies to its result. The first call answers 503, the client waits 1 second, and the
  // second call gives 200.
  auto poster = [&](const std::string& method, const std::string& u, const std::string& token,
                    const std::optional<std::string>& body, const std::string& type,
                    const std::optional<std::string>& prefer) -> BearerHttpResponse {
    ++calls;
    EXPECT_EQ(method, "GET");
    EXPECT_EQ(u, "https://example.invalid/x");
    EXPECT_EQ(token, "tok");
    EXPECT_FALSE(body.has_value());
    EXPECT_EQ(type, "application/json");
    EXPECT_FALSE(prefer.has_value());
    if (calls == 1) return {503, "later"};
    return {200, "done"};
  };
  std::vector<double> waits;
  auto client = BearerHttpClient::with_apple_poster(poster);
  // This client is separate from the fixture's, so it needs a recorder of its own; without one the
  // retry would really sleep.
  client.with_sleeper([&](std::chrono::duration<double> d) { waits.push_back(d.count()); });
  EXPECT_EQ(client.request_json("GET", "https://example.invalid/x", "tok", std::nullopt, "application/json", std::nullopt).body,
            "done");
  EXPECT_EQ(waits, std::vector<double>{1});

  auto failing = BearerHttpClient::with_apple_poster(
      [](const std::string&, const std::string&, const std::string&, const std::optional<std::string>&,
         const std::string&, const std::optional<std::string>&) -> BearerHttpResponse {
        // An error thrown by the poster must reach the caller with its kind and text unchanged.
        throw tovrin_domain::ProviderError::server_rejected("Bearer HTTP bridge is iOS-only");
      });
  EXPECT_TRUE(fails_with([&] { failing.request_json("GET", "u", "t", std::nullopt, "a/b", std::nullopt); },
                         Kind::ServerRejected, "Bearer HTTP bridge is iOS-only"));
  ProviderContext ctx;
  EXPECT_EQ(server->request_count(), 0u);
  (void)BearerHttpClient::for_context(ctx);
}

TEST_F(BearerHttp, ConnectionsArePooledAcrossClients) {
  for (int i = 0; i < 3; ++i) server->enqueue(Reply::json("{}"));
  net::Request request;
  request.url = url("/pool");
  net::perform(request);
  // Separate clients, as providers make them per call, still reuse the connection.
  BearerHttpClient other;
  other.request_json("GET", url("/pool"), "t", std::nullopt, "application/json", std::nullopt);
  // The first perform opens the connection and the client in between uses the same address. The
  // third request must find a connection still open, so the pool cannot belong to a single client
  // object.
  EXPECT_TRUE(net::perform(request).reused_connection);
}

// The delay is 2 to the power of the attempt, capped at 60: attempt 5 gives 32, and attempt 6
// gives 60 instead of 64. A negative attempt counts as 0, and 40 shows that a large one neither
// overflows nor passes the cap.
TEST(RetryDelay, Values) {
  EXPECT_EQ(retry_delay_secs(0), 1);
  EXPECT_EQ(retry_delay_secs(-1), 1);
  EXPECT_EQ(retry_delay_secs(3), 8);
  EXPECT_EQ(retry_delay_secs(4), 16);
  EXPECT_EQ(retry_delay_secs(5), 32);
  EXPECT_EQ(retry_delay_secs(6), 60);
  EXPECT_EQ(retry_delay_secs(40), 60);
}

// The match needs the server-rejected kind and the status followed by a colon at the start of the
// text. So 4040 does not pass for 404, nor does a 404 that stands in the body of a 500.
TEST(HttpStatusFailure, OnlyTheClientsTextForThatStatus) {
  EXPECT_TRUE(is_http_status_failure(tovrin_domain::ProviderError::server_rejected("HTTP 404: gone"), 404));
  EXPECT_TRUE(is_http_status_failure(tovrin_domain::ProviderError::server_rejected("HTTP 404: "), 404));
  EXPECT_FALSE(is_http_status_failure(tovrin_domain::ProviderError::server_rejected("HTTP 4040: x"), 404));
  EXPECT_FALSE(is_http_status_failure(tovrin_domain::ProviderError::server_rejected("HTTP 500: 404"), 404));
  EXPECT_FALSE(is_http_status_failure(tovrin_domain::ProviderError::parse_failed("HTTP 404: x"), 404));
}

TEST(GraphResourcePath, Rules) {
  // Space around the id is trimmed, while the hyphen, underscore and equals sign are kept.
  EXPECT_EQ(graph_resource_path("  AAMkAD-_= \n"), "AAMkAD-_=");
  EXPECT_TRUE(fails_with([] { graph_resource_path(""); }, Kind::ParseFailed, "empty Graph resource id"));
  EXPECT_TRUE(fails_with([] { graph_resource_path("   "); }, Kind::ParseFailed, "empty Graph resource id"));
  // These are refused, not escaped, so an id cannot add a path segment; even the ready-made escape
  // a%2F fails. Space inside an id is an error, unlike space around it.
  for (const char* bad : {"a/b", "a+b", "a.b", "a%2F", "caf\xC3\xA9", "a b"}) {
    EXPECT_TRUE(fails_with([&] { graph_resource_path(bad); }, Kind::ParseFailed, "invalid Graph resource id")) << bad;
  }
}
