// The secrets bridge: secret and configuration look-ups over a real store file, bounded waits
// that never need the GUI thread, and the Exchange POST against the HTTPS fixture server.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <future>
#include <mutex>

#include "store_fixture.hpp"
#include "tovrin_app_adapters/bounded_worker.hpp"
#include "tovrin_app/provider_error.hpp"
#include "tovrin_app/sign_in_declined.hpp"
#include "tovrin_app_adapters/exchange_throttle.hpp"
#include "tovrin_app_adapters/login_refusals.hpp"
#include "tovrin_app_adapters/secrets_bridge.hpp"
#include "tovrin_bindings/errors.hpp"
#include "tovrin_test/http_fixture.hpp"

using namespace adapters_test;
using tovrin_bindings::EwsHttpBridgeError;

namespace {

class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store.upsertAccount(account(1, ProviderType::exchangeEws));
    store.saveAccountSecret(a, "imap", "imap-secret");
  }
  std::shared_ptr<CoreAccountSecretsBridge> bridge(CoreAccountSecretsBridge::TokenFunction graph = {},
                                                   std::map<std::string, std::string> secrets = {},
                                                   CoreAccountSecretsBridge::Limits limits = {}) {
    return std::make_shared<CoreAccountSecretsBridge>(a, shared, nullptr, std::move(graph), std::move(secrets),
                                                      std::map<std::string, std::string>{}, limits);
  }
  StoreFixture f;
  CoreMailStore& store = *f.store;
  std::shared_ptr<MailStore> shared{f.store.get(), [](MailStore*) {}};
  AccountID a = accountId(1);
};

std::string postError(CoreAccountSecretsBridge& b, const std::string& url) {
  try {
    b.ewsHttpPost(url, "GetFolder", "<Envelope/>", "Basic dXNlcjpwdw==");
  } catch (const EwsHttpBridgeError& e) {
    return e.message();
  }
  return "(no error)";
}

}  // namespace

TEST_F(BridgeTest, SecretLookupsByKey) {
  auto b = bridge();
  EXPECT_EQ(b->loadSecret("imap"), std::optional<std::string>("imap-secret"));
  EXPECT_EQ(b->loadSecret("imap_password"), std::optional<std::string>("imap-secret"));
  // The Exchange password falls back to the IMAP secret when its own is missing or empty.
  EXPECT_EQ(b->loadSecret("ews_password"), std::optional<std::string>("imap-secret"));
  store.saveAccountSecret(a, "ews_basic_password", "ews-secret");
  EXPECT_EQ(b->loadSecret("eas_password"), std::optional<std::string>("ews-secret"));
  EXPECT_FALSE(b->loadSecret("zoom_access"));
  // A preloaded secret answers at once; an empty one is ignored.
  auto preloaded = bridge({}, {{"imap", ""}, {"zoom_access", "z"}});
  EXPECT_EQ(preloaded->loadSecret("imap"), std::optional<std::string>("imap-secret"));
  EXPECT_EQ(preloaded->loadSecret("zoom_access"), std::optional<std::string>("z"));
}

// A refused login is recorded against the password that met it: work that began before the
// person saved a new password does not mark the new one refused; work that began after does.
TEST_F(BridgeTest, ARefusalIsRecordedAgainstThePasswordThatMetIt) {
  const auto refused = std::make_exception_ptr(
      tovrin_app::ProviderError::loginRefused("The server refused the user name or password."));
  ASSERT_EQ(bridge()->loadSecret("imap"), std::optional<std::string>("imap-secret"));
  const auto before = LoginRefusals::generation(a);
  store.saveAccountSecret(a, "imap", "new-secret");
  auto b = bridge();
  ASSERT_EQ(b->loadSecret("imap"), std::optional<std::string>("new-secret"));
  // The old password's refusal arrives after the new one was handed.
  EXPECT_TRUE(LoginRefusals::noteFailure(a, refused, before));
  EXPECT_FALSE(LoginRefusals::refusedNow(a));
  EXPECT_EQ(b->loadSecret("imap"), std::optional<std::string>("new-secret"));
  // The new one refused in its turn: not handed again.
  EXPECT_TRUE(LoginRefusals::noteFailure(a, refused, LoginRefusals::generation(a)));
  EXPECT_TRUE(LoginRefusals::refusedNow(a));
  EXPECT_THROW(b->loadSecret("imap"), std::runtime_error);
  LoginRefusals::clearedAll(a);
}

// A login the server declined for the person to see to (its words in the core's sentence) holds
// the account's password back, with that sentence, for the long wait, or until the person asks for
// the mail or saves a password; it marks no password refused.
TEST_F(BridgeTest, ADeclinedSignInWaitsLongOrForThePerson) {
  auto now = std::chrono::steady_clock::now();
  LoginRefusals::setClock([&] { return now; });
  const std::string sentence = "The server declined the sign-in. The server said: \"Call the help desk at 555-0100\"";
  // As the core reports it through a sync, wrapped, and as the mail queue records it.
  const auto throughSync = std::make_exception_ptr(tovrin_bindings::SyncBridgeError(
      tovrin_bindings::SyncBridgeError::Case::SyncFailed, "provider: " + sentence));
  ASSERT_TRUE(tovrin_app::isSignInDeclined(tovrin_app::ProviderError::translated(throughSync)));
  EXPECT_EQ(tovrin_app::ProviderError::translated(throughSync).userFacingDescription(), sentence);
  enum class Way { waits, personAsks, passwordSaved };
  for (const Way way : {Way::waits, Way::personAsks, Way::passwordSaved}) {
    auto b = bridge();
    ASSERT_EQ(b->loadSecret("imap"), std::optional<std::string>("imap-secret"));
    EXPECT_TRUE(LoginRefusals::noteFailure(a, throughSync, LoginRefusals::generation(a)));
    EXPECT_TRUE(LoginRefusals::refusedNow(a));
    try {
      b->loadSecret("imap");
      ADD_FAILURE() << "a declined sign-in was tried again at once";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), sentence);
    }
    now += LoginRefusals::kDeclinedWait / 2;
    EXPECT_TRUE(LoginRefusals::refusedNow(a));
    switch (way) {
      case Way::waits: now += LoginRefusals::kDeclinedWait / 2; break;
      case Way::personAsks: LoginRefusals::retryNow(a); break;
      case Way::passwordSaved: store.saveAccountSecret(a, "imap", "imap-secret"); break;
    }
    EXPECT_FALSE(LoginRefusals::refusedNow(a));
    EXPECT_EQ(b->loadSecret("imap"), std::optional<std::string>("imap-secret"));
  }
  LoginRefusals::setClock([] { return std::chrono::steady_clock::now(); });
  LoginRefusals::clearedAll(a);
}

TEST_F(BridgeTest, TokenFailuresAreAbsentAndTriedAgain) {
  std::atomic<int> calls{0};
  auto b = bridge([&](const AccountID&) -> std::string {
    if (++calls == 1) throw std::runtime_error("refresh failed");
    return "graph-token";
  });
  EXPECT_FALSE(b->loadSecret("graph_access"));
  EXPECT_EQ(b->loadSecret("graph_access"), std::optional<std::string>("graph-token"));
  EXPECT_EQ(calls.load(), 2);
  EXPECT_FALSE(b->loadSecret("gmail_access"));  // no Gmail token function
}

TEST_F(BridgeTest, ConfigurationLookups) {
  auto b = bridge();
  EXPECT_FALSE(b->loadConfig("ews"));
  store.upsertAccountConfig(a, "ews", ProviderType::exchangeEws, R"({"url":"https://x"})");
  EXPECT_EQ(b->loadConfig("eas"), std::optional<std::string>(R"({"url":"https://x"})"));
  EXPECT_EQ(b->loadConfig("email"), std::optional<std::string>("user1@example.test"));
  store.upsertAccountConfig(a, "teams", ProviderType::exchangeEws, "{}");
  EXPECT_EQ(b->loadConfig("teams"), std::optional<std::string>("{}"));
  auto stranger = std::make_shared<CoreAccountSecretsBridge>(accountId(7), shared, nullptr, nullptr);
  EXPECT_FALSE(stranger->loadConfig("email"));
}

// A token refresh that needs the GUI thread while the GUI thread is busy waiting on the core
// cannot deadlock: the bounded wait answers "absent" and the core call ends.
TEST_F(BridgeTest, ATokenRefreshNeedingTheBlockedGuiThreadEndsWithinItsBound) {
  CoreAccountSecretsBridge::Limits limits;
  limits.tokenWait = std::chrono::milliseconds(300);
  QObject guiObject;  // lives on the GUI (main) thread
  auto b = bridge(
      [&](const AccountID&) {
        std::string token;
        QMetaObject::invokeMethod(&guiObject, [&] { token = "from-gui"; }, Qt::BlockingQueuedConnection);
        return token;
      },
      {}, limits);
  // The core thread asks; the GUI thread waits for the core call without serving events.
  auto core = std::async(std::launch::async, [&] { return b->loadSecret("graph_access"); });
  ASSERT_EQ(core.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_FALSE(core.get());
  QCoreApplication::processEvents();  // lets the stranded refresh finish
}

TEST_F(BridgeTest, OtherHttpCallbacksRefuse) {
  auto b = bridge();
  try {
    b->easHttpPost("https://x", "Sync", {});
    FAIL();
  } catch (const EwsHttpBridgeError& e) {
    EXPECT_EQ(e.message(), "EAS HTTP is not available on this platform");
  }
  EXPECT_THROW(b->bearerHttpRequest("GET", "https://x", "t", std::nullopt, "", std::nullopt), EwsHttpBridgeError);
}

class EwsPostTest : public BridgeTest {
 protected:
  static void SetUpTestSuite() {
    server = new tovrin_test::HttpFixtureServer();
    ::setenv("TOVRIN_CA_FILE", server->ca_file().c_str(), 1);
  }
  static void TearDownTestSuite() {
    ::unsetenv("TOVRIN_CA_FILE");
    delete server;
  }
  void SetUp() override {
    BridgeTest::SetUp();
    server->reset();
  }
  std::string url() const { return "  " + server->base_url() + "/EWS/Exchange.asmx \n"; }
  static inline tovrin_test::HttpFixtureServer* server = nullptr;
};

TEST_F(EwsPostTest, SuccessSendsTheSoapRequest) {
  server->enqueue(tovrin_test::Reply::text(R"(<m:ResponseMessages ResponseClass="Success"/>)", 200, "text/xml"));
  auto b = bridge();
  EXPECT_EQ(b->ewsHttpPost(url(), "FindItem", "<Envelope/>", "Basic dXNlcjpwdw=="),
            R"(<m:ResponseMessages ResponseClass="Success"/>)");
  auto request = server->requests().at(0);
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.path, "/EWS/Exchange.asmx");
  EXPECT_EQ(request.header("SOAPAction"),
            std::optional<std::string>("http://schemas.microsoft.com/exchange/services/2006/messages/FindItem"));
  EXPECT_EQ(request.header("Content-Type"), std::optional<std::string>("text/xml; charset=utf-8"));
  EXPECT_EQ(request.header("Authorization"), std::optional<std::string>("Basic dXNlcjpwdw=="));
  EXPECT_EQ(request.body, "<Envelope/>");
}

TEST_F(EwsPostTest, FailuresBecomeOneLineMessages) {
  const std::string fault =
      R"(<s:Envelope><s:Body><s:Fault><faultcode>a:ErrorSchemaValidation</faultcode><faultstring xml:lang="en"> The request failed schema validation. </faultstring></s:Fault></s:Body></s:Envelope>)";
  struct Case {
    tovrin_test::Reply reply;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {tovrin_test::Reply::text(fault, 500, "text/xml"), "EWS HTTP 500: " + fault},
      {tovrin_test::Reply::text(fault, 200, "text/xml"), "The request failed schema validation."},
      {tovrin_test::Reply::text("<soap:Fault><faultstring></faultstring></soap:Fault>", 200), ""},
      {tovrin_test::Reply::text(R"(<m:GetItemResponseMessage ResponseClass="Error"><m:MessageText>Item gone.</m:MessageText><m:ResponseCode>ErrorItemNotFound</m:ResponseCode></m:GetItemResponseMessage>)",
                                200),
       "ErrorItemNotFound: Item gone."},
      {tovrin_test::Reply::text(R"(<m:R ResponseClass="Error"><m:ResponseCode>ErrorAccessDenied</m:ResponseCode><m:MessageText></m:MessageText></m:R>)",
                                200),
       "ErrorAccessDenied"},
      {tovrin_test::Reply::text(R"(<R ResponseClass="Error"><MessageText>No code</MessageText></R>)", 200),
       "Error: No code"},
      {tovrin_test::Reply::text("ok \xff\xfe body", 200), "EWS: response not UTF-8"},
      {tovrin_test::Reply::text("gone \xff", 404), "EWS HTTP 404: "},
  };
  auto b = bridge();
  for (const auto& c : cases) {
    server->enqueue(c.reply);
    EXPECT_EQ(postError(*b, url()), c.expected);
  }
}

// The account's verbose connection log names what the core asked for and each Exchange
// exchange (address, action, outcome), never a password, the Authorization value, the address's
// query or the request body; with the switch off nothing is written.
TEST_F(EwsPostTest, VerboseConnectionLogKeepsSecretsOut) {
  std::mutex lock;
  std::vector<std::string> messages;
  std::string all;
  const auto forward = [&](const std::string& message, const std::optional<std::string>& context) {
    std::lock_guard<std::mutex> guard(lock);
    messages.push_back(message);
    all += message + " " + context.value_or("(no context)") + "\n";
  };
  for (const bool enabled : {false, true}) {
    messages.clear();
    all.clear();
    auto b = bridge({}, {{"ews_basic_password", "preloaded-pw"}});
    b->setConnectionDebug(AccountConnectionDebug(enabled, a, ProviderType::exchangeEws, forward));
    EXPECT_EQ(b->loadSecret("imap"), std::optional<std::string>("imap-secret"));
    EXPECT_EQ(b->loadSecret("ews_basic_password"), std::optional<std::string>("preloaded-pw"));
    EXPECT_EQ(b->loadSecret("no_such_key"), std::nullopt);
    b->loadConfig("email");
    server->enqueue(tovrin_test::Reply::text(R"(<m:R ResponseClass="Success"/>)", 200, "text/xml"));
    const std::string address = server->base_url() + "/EWS/Exchange.asmx";
    EXPECT_NO_THROW(b->ewsHttpPost(address + "?ticket=query-secret", "FindItem", "<Envelope>body-secret</Envelope>",
                                   "Basic dXNlcjpwdw=="));
    server->enqueue(tovrin_test::Reply::text("down", 500));
    EXPECT_EQ(postError(*b, url()), "EWS HTTP 500: down");
    if (!enabled) {
      EXPECT_TRUE(messages.empty()) << all;
      continue;
    }
    EXPECT_EQ(messages, (std::vector<std::string>{"Secret asked for", "Secret asked for", "Secret asked for",
                                                  "Setting asked for", "Exchange request", "Exchange answer",
                                                  "Exchange request", "Exchange request failed"}))
        << all;
    for (const char* expected : {R"("key":"imap")", R"("key":"no_such_key")", R"("result":"absent")",
                                 R"("action":"FindItem")", R"("subsystem":"ews")", R"("failure":"EWS HTTP 500: down")",
                                 R"("providerType":"exchangeEws")"})
      EXPECT_NE(all.find(expected), std::string::npos) << expected << "\n" << all;
    EXPECT_NE(all.find("\"address\":\"" + address + "\""), std::string::npos) << all;
    for (const char* secret : {"imap-secret", "preloaded-pw", "dXNlcjpwdw==", "query-secret", "body-secret"})
      EXPECT_EQ(all.find(secret), std::string::npos) << secret << " logged:\n" << all;
  }
}

TEST_F(EwsPostTest, RedirectsAreNotFollowedWithCredentials) {
  tovrin_test::Reply moved = tovrin_test::Reply::text("", 302);
  moved.headers = {{"Location", "https://localhost:" + std::to_string(server->port()) + "/elsewhere"}};
  server->enqueue(moved);
  auto b = bridge();
  EXPECT_EQ(postError(*b, url()), "EWS HTTP 302: ");
  EXPECT_EQ(server->request_count(), 1u);
}

// No connection at all (a closed port on the loopback) is told in the one text the core takes
// for a server that is away, whatever the network stack's own words.
TEST_F(EwsPostTest, AServerThatCannotBeReachedIsToldInOneText) {
  auto b = bridge();
  EXPECT_EQ(postError(*b, "https://127.0.0.1:1/EWS/Exchange.asmx"), "The server could not be reached.");
  // A server that answered is no such failure, whatever it answered.
  server->enqueue(tovrin_test::Reply::text("The server could not be reached.", 502));
  EXPECT_EQ(postError(*b, url()), "EWS HTTP 502: The server could not be reached.");
}

TEST_F(EwsPostTest, TimeOutIsBounded) {
  tovrin_test::Reply slow = tovrin_test::Reply::text("late", 200);
  slow.delay = std::chrono::milliseconds(3000);
  server->enqueue(slow);
  CoreAccountSecretsBridge::Limits limits;
  limits.ews.request = std::chrono::milliseconds(500);
  auto b = bridge({}, {}, limits);
  EXPECT_EQ(postError(*b, url()), "The request timed out.");
}

TEST_F(EwsPostTest, HttpIsRefusedBeforeAnyByteIsSent) {
  tovrin_test::HttpFixtureServer plain(tovrin_test::HttpFixtureServer::Options{false});
  auto b = bridge();
  std::string address = plain.base_url();
  if (address.rfind("https://", 0) == 0) address.replace(0, 8, "http://");
  EXPECT_EQ(postError(*b, address + "/EWS/Exchange.asmx"), "EWS URL must use https");
  EXPECT_EQ(postError(*b, "not a url"), "invalid EWS URL");
  EXPECT_EQ(plain.request_count(), 0u);
}

TEST_F(EwsPostTest, UntrustedCertificateFailsAsTls) {
  tovrin_test::HttpFixtureServer stranger;  // its own authority, which nothing trusts
  stranger.enqueue(tovrin_test::Reply::text("never", 200));
  auto b = bridge();
  EXPECT_EQ(postError(*b, stranger.base_url() + "/EWS/Exchange.asmx"), "Secure connection to the server failed.");
  EXPECT_EQ(stranger.request_count(), 0u);
}

TEST(ExchangeThrottle, AFifthPostWaitsForAFreeSlot) {
  auto& throttle = ExchangeEndpointThrottle::shared();
  std::vector<ExchangeEndpointThrottle::Permit> held;
  for (int k = 0; k < 4; ++k) held.push_back(throttle.acquire("mail.example.test:443", std::chrono::seconds(1)));
  EXPECT_THROW(throttle.acquire("mail.example.test:443", std::chrono::milliseconds(50)), WaitTimedOut);
  auto other = throttle.acquire("other.example.test", std::chrono::milliseconds(50));  // other hosts never wait
  auto fifth = std::async(std::launch::async,
                          [&] { return throttle.acquire("mail.example.test:443", std::chrono::seconds(30)); });
  held.pop_back();
  fifth.get();
  EXPECT_EQ(throttle.inFlight("mail.example.test:443"), 3);
}

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
