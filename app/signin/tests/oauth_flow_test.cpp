// The authorization-code flow with PKCE: its random values, form escaping, the loopback
// listener's address rules, one whole browser round trip against the fixture server (which
// checks the verifier against the challenge), and how token endpoint answers are read.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <regex>
#include <thread>

#include "signin_fixture.hpp"
#include "tovrin_app/json.hpp"
#include "tovrin_app/provider_error.hpp"

namespace signin_test {
namespace {

// The provider later hashes the verifier and compares it with the challenge, so both must use
// exactly the expected alphabet and encoding. The state is a UUID in upper case, which parsing and
// printing it again confirms.
TEST(Pkce, VerifierChallengeAndState) {
  const auto verifier = OAuthPkce::randomVerifier();
  EXPECT_EQ(verifier.size(), 64u);
  EXPECT_EQ(verifier.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
  EXPECT_NE(OAuthPkce::randomVerifier(), verifier);
  EXPECT_EQ(OAuthPkce::codeChallenge("dBjftJeZ4CVP-mJ92K9qrEZKxbNQyAP7d1oxT3E8a0k"),
            "R7S1QAG-6To2jsXyp8-hV_1wQDUQK4wYkjyZr1eVu88");
  // A SHA-256 hash has 32 bytes, or 256 bits; at six bits a character that makes 43 characters of
  // base64url without padding.
  EXPECT_EQ(OAuthPkce::codeChallenge(verifier).size(), 43u);
  const auto state = OAuthPkce::randomState();
  EXPECT_TRUE(Uuid::parse(state).has_value());
  EXPECT_EQ(state, Uuid::parse(state)->upperText());
}

// A space becomes %20, never a plus, and a real plus becomes %2B, since form decoders read a bare
// plus as a space. Colons and slashes stay as they are, and a non-ASCII letter is escaped byte by
// byte: é is two UTF-8 bytes and gives %C3%A9.
TEST(Pkce, FormEscaping) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"a b", "a%20b"}, {"a+b", "a%2Bb"},       {"a=b&c?", "a%3Db%26c%3F"},
               {"-._~", "-._~"}, {"https://x/y", "https://x/y"}, {"\xc3\xa9", "%C3%A9"}};
  for (const auto& c : cases) EXPECT_EQ(OAuthPkce::formEscape(c.in), c.out) << c.in;
  EXPECT_EQ(OAuthPkce::urlWithQuery("https://h/p", {{"scope", "a b"}, {"x", "1"}}), "https://h/p?scope=a%20b&x=1");
}

TEST(LoopbackListener, PeerRules) {
  for (const char* ok : {"127.0.0.1", "127.8.9.10", "::1", "::ffff:127.0.0.1"})
    EXPECT_TRUE(LoopbackListener::acceptsPeer(ok)) << ok;
  // The mapped form is judged by the IPv4 address inside it. "localhost" is refused because the
  // check takes numeric addresses, not names.
  for (const char* bad : {"192.0.2.2", "10.0.0.1", "::ffff:192.0.2.2", "fe80::1", "", "localhost"})
    EXPECT_FALSE(LoopbackListener::acceptsPeer(bad)) << bad;
}

// A local address of this machine that is not loopback, if it has one.
std::optional<std::string> nonLoopbackAddress() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return std::nullopt;
  // Holds a copy of the text, so the result stays valid after the list is freed.
  std::optional<std::string> found;
  for (auto* a = list; a && !found; a = a->ifa_next) {
    // An interface may have no address, so the pointer is tested before the family is read. IPv6
    // entries are passed over because the caller opens an IPv4 socket.
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr, text, sizeof text);
    if (std::string(text).rfind("127.", 0) != 0) found = text;
  }
  freeifaddrs(list);
  return found;
}

TEST(LoopbackListener, RefusesAConnectionFromANonLoopbackAddress) {
  const auto source = nonLoopbackAddress();
  if (!source) GTEST_SKIP() << "this machine has no address besides loopback";
  LoopbackListener listener;
  EXPECT_EQ(listener.redirectUri(), "http://127.0.0.1:" + std::to_string(listener.port()) + "/callback");

  // Connect to 127.0.0.1 from the machine's other address: the traffic stays on this host.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  // The port stays zero, which lets the system choose a free one. Binding to the other address
  // makes it the peer address the listener sees, though the connection goes to 127.0.0.1.
  sockaddr_in from{};
  from.sin_family = AF_INET;
  inet_pton(AF_INET, source->c_str(), &from.sin_addr);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from), 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(listener.port()));
  inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  // A complete request with the right path, a code and a state, so the peer address is the one
  // thing that sets it apart from a genuine callback.
  const std::string request = "GET /callback?code=stolen&state=x HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  // recv gives 0 for an orderly close and -1 for a reset, and either is accepted; a single byte of
  // reply would fail the check. The call also waits for the listener to act, so the counter can be
  // read afterwards.
  char buffer[256];
  // The listener closes the connection without a word.
  EXPECT_LE(::recv(fd, buffer, sizeof buffer, 0), 0);
  ::close(fd);

  EXPECT_EQ(listener.refusedConnections(), 1u);
  auto cancel = std::make_shared<SignInCancellation>();
  // Cancelled before the wait starts, so `waitForCallback` has to notice a cancellation that has
  // already happened.
  cancel->cancel();
  EXPECT_THROW(listener.waitForCallback(std::chrono::seconds(5), cancel), SignInAbandoned);
}

TEST(LoopbackListener, OnlyTheCallbackPathCompletes) {
  LoopbackListener listener;
  const auto base = "http://127.0.0.1:" + std::to_string(listener.port());
  auto browser = followingBrowser("");
  // Browsers ask for an icon on their own. That request must be answered without ending the wait,
  // or the sign-in would finish without a code.
  EXPECT_TRUE(browser(base + "/favicon.ico"));
  // The callback may arrive before `waitForCallback` is called, so the listener has to keep it
  // until then.
  EXPECT_TRUE(browser(base + "/callback?code=a%2Bb&state=S&empty="));
  const auto query = listener.waitForCallback(std::chrono::seconds(30), nullptr);
  EXPECT_EQ(query.value("code"), "a+b");
  EXPECT_EQ(query.value("state"), "S");
  // An item that is present but empty reads like a missing one, so callers need a single check.
  EXPECT_EQ(query.value("empty"), std::nullopt);
}

TEST(LoopbackListener, PortInAForwardingState) {
  const std::string uuid = "0E2B9D4C-6F1A-4B8E-9C3D-2A5F7E1B0C9D";
  // The state is a UUID, a dot and the port, which lets a fixed redirect page pass the browser on
  // to the right local listener.
  EXPECT_EQ(loopbackPortFromState(uuid + ".53124"), 53124);
  // Refused are a missing suffix or digits, port 0, 65536 (one above the largest port), a leading
  // zero, a trailing letter, a first part that isn't a UUID, and a second suffix.
  for (const std::string& bad : {uuid, uuid + ".", uuid + ".0", uuid + ".65536", uuid + ".080", uuid + ".12a",
                                 std::string("x.1234"), uuid + ".1." + "2"})
    EXPECT_EQ(loopbackPortFromState(bad), std::nullopt) << bad;
}

struct Flow : ::testing::Test {
  ServerFixture fixture;
  IdentityProvider idp{fixture.server, "/common/oauth2/v2.0/authorize", "/common/oauth2/v2.0/token"};

  AuthorizationRequest request() {
    AuthorizationRequest r;
    r.authorizeEndpoint = idp.authorizeUrl();
    // A function and not a finished list, because the redirect address, challenge and state exist
    // only once the flow has opened its listener and drawn its random values. It captures nothing,
    // so the request can be returned by value.
    r.queryItems = [](const std::string& redirect, const std::string& challenge, const std::string& state) {
      return QueryItems{{"client_id", "c"},         {"response_type", "code"},   {"redirect_uri", redirect},
                        {"scope", "offline_access"}, {"code_challenge", challenge}, {"code_challenge_method", "S256"},
                        {"state", state}};
    };
    return r;
  }
  InteractiveOptions options() { return {followingBrowser(fixture.server.ca_file()), nullptr, std::chrono::seconds(60)}; }
};

TEST_F(Flow, BrowserRoundTripThenCodeExchangeWithTheVerifier) {
  // The flow ends with the code. Exchanging it is a separate step, for which the callback hands
  // back the verifier and the redirect address used.
  const auto callback = runAuthorizationInBrowser(request(), options());
  ASSERT_EQ(idp.authorizeRequests().size(), 1u);
  const auto authorize = idp.authorizeRequests()[0];
  EXPECT_EQ(authorize.params.find("state")->second, callback.state);
  EXPECT_EQ(authorize.params.find("code_challenge_method")->second, "S256");
  EXPECT_TRUE(std::regex_match(callback.redirectUri, std::regex(R"(http://127\.0\.0\.1:\d+/callback)")));
  EXPECT_EQ(callback.query.value("state"), callback.state);

  // The redirect address is repeated from the callback because the exchange has to name the same
  // one, and its port changes with each run.
  const auto answer = requestTokens(idp.tokenUrl(), {{"client_id", "c"},
                                                     {"grant_type", "authorization_code"},
                                                     {"code", *callback.query.value("code")},
                                                     {"redirect_uri", callback.redirectUri},
                                                     {"code_verifier", callback.verifier}});
  EXPECT_TRUE(idp.pkceVerified());
  EXPECT_EQ(answer.accessToken, "access-1");
  EXPECT_EQ(answer.refreshToken, "refresh-1");
  EXPECT_EQ(answer.expiresIn, 3600);
}

TEST_F(Flow, AWrongVerifierIsRefused) {
  const auto callback = runAuthorizationInBrowser(request(), options());
  try {
    requestTokens(idp.tokenUrl(), {{"grant_type", "authorization_code"},
                                   {"code", *callback.query.value("code")},
                                   {"code_verifier", OAuthPkce::randomVerifier()}});
    FAIL() << "no error";
  } catch (const TokenRequestError& e) {
    EXPECT_TRUE(e.grantRevoked());
  }
  EXPECT_FALSE(idp.pkceVerified());
}

TEST_F(Flow, CancelledWhileWaitingForTheBrowser) {
  auto cancel = std::make_shared<SignInCancellation>();
  // Cancels from within the browser call and still returns true, so the flow goes on to wait and
  // meets the cancellation there instead of a browser failure. The shared pointer is captured by
  // value and used by the flow as well.
  InteractiveOptions o{[cancel](const std::string&) {
                         cancel->cancel();  // the user gives up before the browser comes back
                         return true;
                       },
                       cancel, std::chrono::seconds(60)};
  try {
    runAuthorizationInBrowser(request(), o);
    FAIL() << "no error";
  } catch (const SignInAbandoned& e) {
    EXPECT_EQ(e.errorCase(), SignInAbandoned::Case::cancelled);
  }
  // Returning false reports that no browser could be opened, which ends the sign-in with the same
  // exception type.
  InteractiveOptions noBrowser{[](const std::string&) { return false; }, nullptr, std::chrono::seconds(60)};
  EXPECT_THROW(runAuthorizationInBrowser(request(), noBrowser), SignInAbandoned);
}

TEST_F(Flow, TokenAnswers) {
  using tovrin_test::Reply;
  // An empty refresh_token reads as none, so it can't overwrite a stored one. The 299 shows that
  // success isn't limited to status 200, and unknown fields are ignored.
  struct Case {
    Reply reply;
    std::optional<std::string> refresh;
    std::optional<std::int64_t> expiresIn;
  } ok[] = {
      {Reply::json(R"({"access_token":"a"})"), std::nullopt, std::nullopt},
      {Reply::json(R"({"access_token":"a","refresh_token":"","expires_in":60})"), std::nullopt, 60},
      {Reply::json(R"({"access_token":"a","refresh_token":"r","id_token":"i","extra":1})", 299), "r", std::nullopt},
  };
  for (const auto& c : ok) {
    idp.queueTokenReply(c.reply);
    const auto answer = requestTokens(idp.tokenUrl(), {{"grant_type", "refresh_token"}});
    EXPECT_EQ(answer.accessToken, "a");
    EXPECT_EQ(answer.refreshToken, c.refresh);
    EXPECT_EQ(answer.expiresIn, c.expiresIn);
  }

  // Only invalid_grant counts as revoked; invalid_client is a failure but says nothing about the
  // user's grant. 503 and 429 are temporary, with a wait only where the server names one, and a
  // 302 is reported as a failure instead of being followed.
  struct Failure {
    Reply reply;
    bool revoked;
    bool temporary;
    std::optional<std::chrono::seconds> retryAfter;
  } failures[] = {
      {Reply::json(R"({"error":"invalid_grant","error_description":"AADSTS70008 expired"})", 400), true, false, {}},
      {Reply::json(R"({"error":"invalid_client"})", 401), false, false, {}},
      {Reply{503, {{"Retry-After", "30"}}, "busy", {}}, false, true, std::chrono::seconds(30)},
      {Reply::json(R"({"error":"temporarily_unavailable"})", 429), false, true, {}},
      {Reply::text("moved", 302), false, false, {}},
  };
  for (const auto& c : failures) {
    idp.queueTokenReply(c.reply);
    try {
      // The odd token value is a marker: the check on the message below shows that the secret
      // doesn't end up in error texts, which may be displayed or logged.
      requestTokens(idp.tokenUrl(), {{"grant_type", "refresh_token"}, {"refresh_token", "secret-refresh"}});
      ADD_FAILURE() << "no error for " << c.reply.status;
    } catch (const TokenRequestError& e) {
      EXPECT_EQ(e.status(), c.reply.status);
      EXPECT_EQ(e.grantRevoked(), c.revoked) << c.reply.status;
      EXPECT_EQ(e.temporary(), c.temporary) << c.reply.status;
      EXPECT_EQ(e.retryAfter(), c.retryAfter);
      EXPECT_EQ(std::string(e.what()).find("secret-refresh"), std::string::npos);
    }
  }

  // A success status without an access token is a malformed answer, not a refusal, and so has its
  // own exception type. Code that catches only TokenRequestError won't see it.
  idp.queueTokenReply(Reply::json(R"({"token_type":"Bearer"})"));
  EXPECT_THROW(requestTokens(idp.tokenUrl(), {}), JsonDecodeError);
}

TEST_F(Flow, PlainHttpEndpointsAreRefusedBeforeSending) {
  // The scheme alone decides: over plain HTTP the refresh token in the body would travel
  // unencrypted.
  EXPECT_THROW(requestTokens("http://127.0.0.1:1/token", {{"refresh_token", "r"}}), ProviderError);
}

}  // namespace
}  // namespace signin_test
