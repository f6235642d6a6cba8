// Exchange accounts signed in with a password: the input checks, the staged add (stored without
// any network traffic) and the deferred autodiscover against the HTTPS fixture server.
// Ahead of Qt, whose keywords glib's headers use as names.
#include "keyring_lock.hpp"

#include "tovrin_app_accounts/exchange_setup.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "accounts_fixture.hpp"
#include "tovrin_app/provider_error.hpp"
#include "tovrin_app_accounts/accounts_service.hpp"
#include "tovrin_app_adapters/ews_http.hpp"
#include "tovrin_app_platform/keychain.hpp"
#include "tovrin_test/http_fixture.hpp"

namespace accounts_test {
namespace {

using Json = nlohmann::json;

TEST(ExchangeInputs, TypedServerBecomesItsHostAsTyped) {
  const struct {
    const char* typed;
    const char* host;
  } cases[] = {
      {" HTTPS://Mail.Corp.test:8443/owa/?x=1 ", "Mail.Corp.test:8443"},
      {"http://mail.corp.test", "mail.corp.test"},
      {"\tmail.corp.test\n", "mail.corp.test"},
      // Only a leading scheme goes, and nothing else is checked or changed.
      {"ftp://mail.corp.test", "ftp:"},
      {"mail.corp.test?x", "mail.corp.test?x"},
      {"mail .corp.test", "mail .corp.test"},
      {"https://", ""},
      {"//", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ExchangeServerHost::normalized(c.typed), c.host) << c.typed;
}

TEST(ExchangeInputs, ChecksInOrderAndTheHostThatIsUsed) {
  const struct {
    std::string email, user, password;
    std::optional<std::string> override, manual;
    std::string error;  // empty: valid
    std::string effectiveUser;
    std::optional<std::string> hostOverride;
  } cases[] = {
      {"no-at-sign", "", "", {}, {}, "Exchange: enter a valid email address.", "", {}},
      {" me@corp.test ", "", "   ", {}, {}, "Exchange: password is required.", "", {}},
      {"me@corp.test", "", "pw", {}, "https:///", "Exchange: enter a valid server hostname.", "", {}},
      {"me@corp.test", "  ", "pw", {}, "   ", "", "me@corp.test", {}},
      {"me@corp.test", " CORP\\me ", "pw", " corp.test ", {}, "", "CORP\\me", "corp.test"},
      {"me@corp.test", "", "pw", "corp.test", " HTTPS://mail.corp.test/EWS/Exchange.asmx ", "", "me@corp.test",
       "mail.corp.test"},
  };
  for (const auto& c : cases) {
    try {
      const auto v = ExchangeAccountSetup::validatedLocalEwsInputs(c.email, c.user, c.password, c.override, c.manual);
      EXPECT_TRUE(c.error.empty()) << c.email;
      EXPECT_EQ(v.effectiveUsername, c.effectiveUser);
      EXPECT_EQ(v.hostOverride, c.hostOverride);
    } catch (const ProviderError& e) {
      EXPECT_EQ(e.errorCase(), ProviderError::Case::serverRejected);
      EXPECT_EQ(e.message(), c.error);
    }
  }
  EXPECT_EQ(
      ExchangeAccountSetup::persistedDomainLabel(std::string("corp.test"), std::string("https://mail.corp.test/x")),
      "mail.corp.test");
  EXPECT_EQ(ExchangeAccountSetup::persistedDomainLabel(std::string(" corp.test "), std::string("  ")), "corp.test");
  EXPECT_EQ(ExchangeAccountSetup::persistedDomainLabel({}, {}), std::nullopt);
}

// Autodiscover as far as these tests need it: one POST to the fixture, the EWS address read
// from the answer.
class FixtureAutodiscover final : public ExchangeAutodiscover {
 public:
  explicit FixtureAutodiscover(std::string base) : base_(std::move(base)) {}
  std::string discoverEndpointsJson(const std::string& email, const std::string& username, const std::string&,
                                    const std::optional<std::string>&) override {
    const std::string body =
        performEwsHttpPost(base_ + "/autodiscover/autodiscover.xml", "",
                           "<Request><EMailAddress>" + email + "</EMailAddress></Request>", "Basic " + username);
    const auto a = body.find("<EwsUrl>"), b = body.find("</EwsUrl>");
    if (a == std::string::npos || b == std::string::npos) throw std::runtime_error("Exchange autodiscover: no EWS URL");
    return Json{{"email", email}, {"ewsUrl", body.substr(a + 8, b - a - 8)}, {"protocols", Json::object()}}.dump();
  }

 private:
  std::string base_;
};

class ExchangeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TOVRIN_CA_FILE", server.ca_file().c_str(), 1);
    service = std::make_unique<AccountsService>(*profile.model);
    profile.model->logging()->setLogMinimumLevel(AppLogLevel::debug);
  }
  void TearDown() override { service.reset(); }
  std::optional<AccountID> stage(const QString& password) {
    return settle(service->addExchangeLocalAccount(QStringLiteral("Corp"), QStringLiteral(" me@corp.test "), QString(),
                                                   password, std::nullopt,
                                                   QString::fromStdString(server.base_url() + "/EWS"), false))
        .result();
  }
  Json ewsConfig(const AccountID& id) { return Json::parse(profile.store()->loadAccountConfig(id, "ews")->configJSON); }
  QString banner() { return profile.model->logging()->lastErrorMessageText(); }

  tovrin_test::HttpFixtureServer server;
  Profile profile;
  std::unique_ptr<AccountsService> service;
};

TEST_F(ExchangeTest, StagedAddStoresAccountSettingsAndPasswordWithoutAnyRequest) {
  const auto id = stage(QStringLiteral(" secret "));
  ASSERT_TRUE(id) << banner().toStdString();
  EXPECT_EQ(server.request_count(), 0u);
  EXPECT_EQ(profile.model->accounts()->selectedAccountId(), id);
  const auto stored = profile.store()->listAccounts();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].emailAddress, "me@corp.test");
  EXPECT_EQ(stored[0].providerType, ProviderType::exchangeEws);
  EXPECT_EQ(stored[0].authType, AuthType::usernamePassword);
  EXPECT_EQ(ewsConfig(*id), (Json{{"emailAddress", "me@corp.test"},
                                  {"endpoints", {{"email", "me@corp.test"}, {"protocols", Json::object()}}},
                                  {"basicUsername", "me@corp.test"},
                                  {"autodiscoverDomainOverride", "127.0.0.1:" + std::to_string(server.port())}}));
  EXPECT_EQ(profile.store()->loadAccountSecret(*id, "ews_basic_password"), "secret");

  // A refused input shows its own text and stores nothing.
  EXPECT_FALSE(stage(QStringLiteral("   ")));
  EXPECT_EQ(banner(), QStringLiteral("Exchange: password is required."));
  EXPECT_EQ(profile.store()->listAccounts().size(), 1u);
}

TEST_F(ExchangeTest, DeferredAutodiscoverMakesTheStagedAccountReadyOrOnlyLogsItsFailure) {
  service->setExchangeAutodiscover(std::make_shared<FixtureAutodiscover>(server.base_url()));
  const auto id = stage(QStringLiteral("secret"));
  ASSERT_TRUE(id);

  server.on("POST", "/autodiscover/autodiscover.xml", tovrin_test::Reply::text("busy", 503));
  settle(service->completeStagedExchangeAutodiscoverIfNeeded(*id));
  EXPECT_TRUE(banner().isEmpty());
  EXPECT_FALSE(ewsConfig(*id)["endpoints"].contains("ewsUrl"));
  bool logged = false;
  for (const auto& entry : settle(profile.model->logging()->fetchLogsForUI(50)).result())
    logged |= entry.source == QStringLiteral("exchange.wizard") &&
              entry.message.startsWith(QStringLiteral("Exchange account saved; autodiscover failed: "));
  EXPECT_TRUE(logged);

  server.on("POST", "/autodiscover/autodiscover.xml",
            tovrin_test::Reply::text("<Autodiscover><EwsUrl>" + server.base_url() +
                                         "/EWS/Exchange.asmx</EwsUrl>"
                                         "</Autodiscover>",
                                     200, "text/xml"));
  settle(service->completeStagedExchangeAutodiscoverIfNeeded(*id));
  EXPECT_EQ(ewsConfig(*id)["endpoints"]["ewsUrl"], server.base_url() + "/EWS/Exchange.asmx");
  EXPECT_EQ(ewsConfig(*id)["basicUsername"], "me@corp.test");
  const auto asked = server.request_count();
  EXPECT_EQ(server.requests().back().header("Authorization"), "Basic me@corp.test");

  settle(service->completeStagedExchangeAutodiscoverIfNeeded(*id));  // ready: nothing more to do
  EXPECT_EQ(server.request_count(), asked);
}

// The user's re-run works on a ready account too: a failure keeps the stored endpoints and says
// why; a missing or empty password and a missing configuration stop it before any request.
TEST_F(ExchangeTest, RerunReplacesTheEndpointsOrKeepsThemAndSaysWhy) {
  service->setExchangeAutodiscover(std::make_shared<FixtureAutodiscover>(server.base_url()));
  const auto id = stage(QStringLiteral("secret"));
  ASSERT_TRUE(id);
  const auto discoverAt = [&](const std::string& path) {
    server.on("POST", "/autodiscover/autodiscover.xml",
              tovrin_test::Reply::text("<Autodiscover><EwsUrl>" + server.base_url() + path + "</EwsUrl></Autodiscover>",
                                       200, "text/xml"));
  };
  discoverAt("/EWS/Exchange.asmx");
  settle(service->rerunExchangeAutodiscover(*id));
  EXPECT_TRUE(banner().isEmpty()) << banner().toStdString();
  EXPECT_EQ(ewsConfig(*id)["endpoints"]["ewsUrl"], server.base_url() + "/EWS/Exchange.asmx");

  discoverAt("/EWS2/Exchange.asmx");
  settle(service->rerunExchangeAutodiscover(*id));
  EXPECT_EQ(ewsConfig(*id)["endpoints"]["ewsUrl"], server.base_url() + "/EWS2/Exchange.asmx");

  server.on("POST", "/autodiscover/autodiscover.xml", tovrin_test::Reply::text("busy", 503));
  settle(service->rerunExchangeAutodiscover(*id));
  EXPECT_TRUE(banner().startsWith(QString::fromUtf8(AccountsService::kAutodiscoverFailed))) << banner().toStdString();
  EXPECT_EQ(ewsConfig(*id)["endpoints"]["ewsUrl"], server.base_url() + "/EWS2/Exchange.asmx");

  const auto asked = server.request_count();
  profile.store()->saveAccountSecret(*id, "ews_basic_password", "");
  settle(service->rerunExchangeAutodiscover(*id));
  EXPECT_EQ(banner(), QString::fromUtf8(AccountsService::kExchangePasswordNeeded));
  profile.store()->saveAccountSecret(*id, "ews_basic_password", "secret");
  profile.store()->deleteAccountConfigs(*id);
  settle(service->rerunExchangeAutodiscover(*id));
  EXPECT_EQ(banner(), QString::fromUtf8(AccountsService::kExchangeConfigNotFound));
  EXPECT_EQ(server.request_count(), asked);
}

// A locked keyring holds the password still: the re-run says what the rest of the program
// says of it, not that the password is missing, and asks no server.
TEST_F(ExchangeTest, RerunWithTheKeyringLockedSaysSo) {
  service->setExchangeAutodiscover(std::make_shared<FixtureAutodiscover>(server.base_url()));
  const auto id = stage(QStringLiteral("secret"));
  ASSERT_TRUE(id);
  const auto asked = server.request_count();
  keyring_test::lockKeyring();
  KeychainStore::clearMemoryCache();
  settle(service->rerunExchangeAutodiscover(*id));
  keyring_test::unlockKeyring();
  EXPECT_EQ(banner(), QString::fromUtf8(KeychainStore::kLockedText));
  EXPECT_EQ(server.request_count(), asked);
}

}  // namespace
}  // namespace accounts_test
