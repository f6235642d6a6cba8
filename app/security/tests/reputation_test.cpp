// The URL reputation service against the HTTPS fixture server on 127.0.0.1.

#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include "tovrin_app_security/url_reputation.hpp"
#include "tovrin_test/http_fixture.hpp"

using namespace tovrin_app;
using Json = nlohmann::json;

namespace {

// Hashes the link text exactly as given, so callers pass the form the service hashes. SHA-256
// fills 32 bytes, which base64 turns into 44 characters. The encoder also writes a closing NUL, so
// the 64-byte buffer has room to spare, and the returned count, which leaves the NUL out, trims
// the string to 44.
std::string fullHashBase64(const std::string& link) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(link.data(), link.size(), digest, &length, EVP_sha256(), nullptr);
  std::string out(64, '\0');
  out.resize(static_cast<std::size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), digest, 32)));
  return out;
}

// One HTTPS server serves the whole suite and is reset before each test, while services are built
// fresh inside the tests. That keeps start-up cheap without letting replies, request counts or
// cached verdicts leak between cases.
class ReputationTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The server comes first because the variable takes its certificate file from it, and both
    // must be in place before a service sends a request.
    server = new tovrin_test::HttpFixtureServer();
    ::setenv("TOVRIN_CA_FILE", server->ca_file().c_str(), 1);
  }
  static void TearDownTestSuite() {
    ::unsetenv("TOVRIN_CA_FILE");
    delete server;
  }
  void SetUp() override { server->reset(); }

  // Only the Google base address is redirected here. A custom endpoint is passed with each
  // mergeReputation call instead.
  UrlReputationService service() {
    UrlReputationService::Options o;
    o.googleServiceBaseUrl = server->base_url();
    return UrlReputationService(o);
  }
  // Three links, two distinct: the HTML repeats the plain-text one with an upper-case scheme, an
  // upper-case attribute name and single quotes. The tests expect the evil link first and the ok
  // link second.
  static Message linkMessage() {
    Message m;
    m.bodyPlain = "Sign in at https://evil.example.net/login now.";
    m.bodyHtml = SharedText(R"(<a HREF='HTTPS://evil.example.net/login'>x</a><a href="https://ok.example.org/">y</a>)");
    return m;
  }
  static inline tovrin_test::HttpFixtureServer* server = nullptr;
  const PhishingScanFindings low{PhishingSeverity::low, {"link.anchorMismatch"}, {}, {}};
};

}  // namespace

// Twenty plain-text links come first, then HTML links fill the cap of 24, so h0 to h3 take indexes
// 20 to 23. The repeated p0 must not use a slot, or index 20 would no longer be h0.
TEST_F(ReputationTest, LinkExtraction) {
  Message m;
  std::string plain;
  for (int i = 0; i < 20; ++i) plain += "https://p" + std::to_string(i) + ".example/x, ";
  m.bodyPlain = plain + "https://p0.example/x";
  std::string html;
  for (int i = 0; i < 10; ++i) html += "<a href=\"https://h" + std::to_string(i) + ".example/\">a</a>";
  m.bodyHtml = SharedText(html + "<a href='https://p1.example/x'>dup</a><a href='mailto:a@b'>m</a>");
  const auto links = UrlReputationService::extractHttpUrls(m, 24);
  ASSERT_EQ(links.size(), 24u);
  EXPECT_EQ(links[0], "https://p0.example/x");
  EXPECT_EQ(links[19], "https://p19.example/x");
  EXPECT_EQ(links[20], "https://h0.example/");
  // Eight base64 characters hold four to six bytes, against 44 characters for the whole hash, so
  // this shows that only a prefix leaves the machine.
  EXPECT_EQ(UrlReputationService::hashPrefixBase64("https://p0.example/x").size(), 8u);
  EXPECT_TRUE(UrlReputationService::extractHttpUrls(Message{}, 24).empty());
}

TEST_F(ReputationTest, PrefixHitWithoutFullMatchIsNoHit) {
  // The service answers with a full hash that shares nothing but the prefix idea: not ours.
  server->on("POST", "/v4/fullHashes:find",
             tovrin_test::Reply::json(R"({"matches":[{"threatType":"MALWARE","threat":{"hash":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="},"cacheDuration":"300s"}]})"));
  // The ampersand in the key tests query escaping: sent raw, it would split the key into two
  // parameters. Both distinct links are sent as prefixes, in extraction order.
  auto s = service();
  EXPECT_EQ(s.mergeReputation(low, linkMessage(), UrlReputationTransmissionMode::googleHashPrefixes, "k&ey", ""), low);
  ASSERT_EQ(server->request_count(), 1u);
  const auto request = server->requests()[0];
  EXPECT_EQ(request.params.find("key")->second, "k&ey");
  EXPECT_EQ(request.header("Content-Type"), std::optional<std::string>("application/json"));
  const Json body = Json::parse(request.body);
  ASSERT_EQ(body["threatInfo"]["threatEntries"].size(), 2u);
  EXPECT_EQ(body["threatInfo"]["threatEntries"][0]["hash"], UrlReputationService::hashPrefixBase64("https://evil.example.net/login"));
  EXPECT_FALSE(body.contains("clientStates"));
}

TEST_F(ReputationTest, FullHashMatchIsAHitAndTheVerdictIsCached) {
  const std::string hash = fullHashBase64("https://evil.example.net/login");
  // Only the first link gets a match. The negative duration covers the second, so that neither has
  // to be asked about again.
  server->on("POST", "/v4/fullHashes:find",
             tovrin_test::Reply::json(R"({"matches":[{"threat":{"hash":")" + hash +
                                      R"("},"cacheDuration":"300s"}],"negativeCacheDuration":"300s"})"));
  auto s = service();
  const auto once = s.mergeReputation(low, linkMessage(), UrlReputationTransmissionMode::googleHashPrefixes, "key", "");
  EXPECT_EQ(once.severity, PhishingSeverity::medium);
  EXPECT_EQ(once.signalIds, (std::vector<std::string>{"link.anchorMismatch", "url.reputation.match"}));
  EXPECT_EQ(once.senderNotes, std::vector<std::string>{"url.reputation.thirdPartyMatch"});
  // Shown again (the reader opens the message again): the cached verdict, no request, no growth.
  EXPECT_EQ(s.mergeReputation(once, linkMessage(), UrlReputationTransmissionMode::googleHashPrefixes, "key", ""), once);
  // Starting again from the unmerged findings proves that the signal comes from the cached verdict
  // and not from the input. Three merges have then cost one request.
  EXPECT_EQ(s.mergeReputation(low, linkMessage(), UrlReputationTransmissionMode::googleHashPrefixes, "key", ""), once);
  EXPECT_EQ(server->request_count(), 1u);
}

// The request count separates the two ways to get no hit: 1 means the answer was judged harmless
// or unusable, 0 means nothing was sent.
TEST_F(ReputationTest, AnswersAndRefusals) {
  struct Row {
    UrlReputationTransmissionMode mode;
    std::string key;
    std::string endpoint;  // "<fixture>" for the fixture's https address
    int status;
    std::string answer;
    bool hit;
    std::size_t requests;
  };
  using M = UrlReputationTransmissionMode;
  // In full-URL modes an empty match object is enough for a hit, as no hash is compared. An object
  // in place of the array, or a 503 status, gives none. Google modes need a key, the custom
  // endpoint does not.
  const std::vector<Row> rows{
      {M::googleFullUrls, "k", "", 200, R"({"matches":[]})", false, 1},
      {M::googleFullUrls, "k", "", 200, R"({"matches":[{}]})", true, 1},
      {M::googleFullUrls, "k", "", 200, R"({})", false, 1},
      {M::googleFullUrls, "k", "", 200, R"({"matches":{}})", false, 1},
      {M::googleFullUrls, "k", "", 503, R"({"matches":[{}]})", false, 1},
      {M::googleFullUrls, "", "", 200, R"({"matches":[{}]})", false, 0},
      {M::googleHashPrefixes, "", "", 200, R"({"matches":[{}]})", false, 0},
      {M::customEndpointPostFullUrls, "", "<fixture>", 200, R"({"matches":[{}]})", true, 1},
      {M::customEndpointPostFullUrls, "", "http://127.0.0.1:9/check", 200, R"({"matches":[{}]})", false, 0},
      {M::customEndpointPostFullUrls, "", "not a url", 200, R"({"matches":[{}]})", false, 0},
  };
  for (const Row& r : rows) {
    server->reset();
    server->on("POST", "/v4/threats:find", tovrin_test::Reply::json(r.answer, r.status));
    server->on("POST", "/check", tovrin_test::Reply::json(r.answer, r.status));
    // The blanks and the line break around the address must be trimmed before it is checked and
    // used.
    const std::string endpoint = r.endpoint == "<fixture>" ? "  " + server->base_url() + "/check \n" : r.endpoint;
    // A new service for each row keeps an earlier row's cached verdict from answering in place of
    // the server.
    auto s = service();
    const auto out = s.mergeReputation(low, linkMessage(), r.mode, r.key, endpoint);
    EXPECT_EQ(out.hasSignal("url.reputation.match"), r.hit) << r.answer << " " << r.endpoint;
    EXPECT_EQ(server->request_count(), r.requests) << r.answer << " " << r.endpoint;
    if (r.requests == 1 && r.mode == M::customEndpointPostFullUrls) {
      EXPECT_EQ(Json::parse(server->requests()[0].body),
                Json::parse(R"({"urls":["https://evil.example.net/login","https://ok.example.org/"]})"));
    }
  }
}
