#include "tovrin_app_exchange/connection_settings.hpp"

#include <gtest/gtest.h>

#include "store_fixture.hpp"
#include "tovrin_app/provider_error.hpp"
#include "tovrin_app_exchange/soap_client.hpp"
#include "tovrin_app_exchange/streaming_setup.hpp"

using namespace tovrin_app;
using adapters_test::StoreFixture;
namespace Settings = ExchangeEwsConnectionSettingsStore;

namespace {

struct ConnectionSettings : ::testing::Test {
  StoreFixture f;
  Account acct = adapters_test::account(1, ProviderType::exchangeEws);

  void SetUp() override {
    f.store->upsertAccount(acct);
    ExchangeEwsPersistedConfig c;
    c.emailAddress = acct.emailAddress;
    c.endpoints.email = acct.emailAddress;
    c.endpoints.ewsUrl = "https://old.example.test/EWS/Exchange.asmx";
    c.endpoints.protocols = {{"ews", "https://old.example.test/EWS/Exchange.asmx"}};
    c.autodiscoverDomainOverride = "example.test";
    c.mailSyncFilterType = 3;
    f.store->upsertAccountConfig(acct.id, "ews", ProviderType::exchangeEws, encodeEwsConfig(c));
  }
  ExchangeEwsPersistedConfig stored() {
    return decodeEwsConfig(f.store->loadAccountConfig(acct.id, "ews")->configJSON);
  }
  std::string rejection(const std::string& server) {
    try {
      Settings::save(*f.store, *f.secrets, acct, server, "", "", "");
    } catch (const ProviderError& e) {
      return e.message();
    }
    return "saved";
  }
};

}  // namespace

TEST_F(ConnectionSettings, ServerFieldBecomesAnHttpsEwsUrl) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"mail.example.test", "https://mail.example.test/EWS/Exchange.asmx"},
      {"mail.example.test/EWS/Exchange.asmx", "https://mail.example.test/EWS/Exchange.asmx"},
      {"https://mail.example.test/owa", "https://mail.example.test/EWS/Exchange.asmx"},
      {"https://mail.example.test/EWS/EXCHANGE.asmx?a=1", "https://mail.example.test/EWS/EXCHANGE.asmx?a=1"},
      {"   ", "https://mail.example.test/EWS/EXCHANGE.asmx?a=1"},  // blank keeps the stored one
  };
  for (const auto& [typed, expected] : cases) {
    Settings::save(*f.store, *f.secrets, acct, typed, "", "", "");
    EXPECT_EQ(stored().endpoints.ewsUrl, expected) << typed;
  }
  const auto kept = stored();
  EXPECT_EQ(kept.mailSyncFilterType, 3);  // fields the form does not cover survive
  EXPECT_EQ(kept.endpoints.protocols.size(), 1u);
  EXPECT_EQ(kept.autodiscoverDomainOverride, std::nullopt);
}

TEST_F(ConnectionSettings, UnusableAndPlainHttpServersAreRefusedWithoutWriting) {
  const std::string before = f.store->loadAccountConfig(acct.id, "ews")->configJSON;
  EXPECT_EQ(rejection("ftp://mail.example.test/EWS/Exchange.asmx"), Settings::kInvalidServerText);
  EXPECT_EQ(rejection("https://mail.example.test/autodiscover/autodiscover.svc"), Settings::kInvalidServerText);
  EXPECT_EQ(rejection("https://mail.example.test/Microsoft-Server-ActiveSync"), Settings::kInvalidServerText);
  EXPECT_EQ(rejection("http://mail.example.test/EWS/Exchange.asmx"), kEwsHttpRefusedText);
  EXPECT_EQ(f.store->loadAccountConfig(acct.id, "ews")->configJSON, before);
  auto graph = adapters_test::account(2, ProviderType::microsoftGraph);
  EXPECT_THROW(Settings::save(*f.store, *f.secrets, graph, "", "", "", ""), ProviderError);
  EXPECT_EQ(Settings::loadForm(*f.store, *f.secrets, graph), std::nullopt);
}

TEST_F(ConnectionSettings, UserNameAndPasswordRoundTrip) {
  Settings::save(*f.store, *f.secrets, acct, "", " corp.example.test ", "", "  p w  ");
  EXPECT_EQ(stored().basicUsername, acct.emailAddress);
  EXPECT_EQ(f.secrets->load(acct.id, "ews_basic_password"), "  p w  ");
  Settings::save(*f.store, *f.secrets, acct, "", "", " DOMAIN\\user ", "");  // empty password keeps
  EXPECT_EQ(f.secrets->load(acct.id, "ews_basic_password"), "  p w  ");

  const auto form = Settings::loadForm(*f.store, *f.secrets, acct);
  ASSERT_TRUE(form);
  EXPECT_EQ(*form, (ExchangeEwsConnectionFormSettings{"https://old.example.test/EWS/Exchange.asmx", "", "DOMAIN\\user",
                                                      "  p w  "}));
  auto oauth = acct;
  oauth.authType = AuthType::oauthPkce;
  EXPECT_EQ(Settings::loadForm(*f.store, *f.secrets, oauth)->username, "");
}

TEST_F(ConnectionSettings, StreamingTransportNeedsAnHttpsEndpointAndAPassword) {
  EXPECT_EQ(makeEwsStreamingTransport(*f.store, nullptr, acct), nullptr);  // no way to read the password
  f.secrets->save(acct.id, "ews_basic_password", "pw");
  auto transport = makeEwsStreamingTransport(*f.store, f.secrets, acct);
  ASSERT_NE(transport, nullptr);
  EXPECT_EQ(transport->accountId(), acct.id);

  auto config = stored();
  config.endpoints.ewsUrl = "http://old.example.test/EWS/Exchange.asmx";
  config.endpoints.protocols.clear();
  f.store->upsertAccountConfig(acct.id, "ews", ProviderType::exchangeEws, encodeEwsConfig(config));
  EXPECT_EQ(makeEwsStreamingTransport(*f.store, f.secrets, acct), nullptr);
  config.endpoints.ewsUrl.reset();  // a staged account
  f.store->upsertAccountConfig(acct.id, "ews", ProviderType::exchangeEws, encodeEwsConfig(config));
  EXPECT_EQ(makeEwsStreamingTransport(*f.store, f.secrets, acct), nullptr);
  EXPECT_EQ(makeEwsStreamingTransport(*f.store, f.secrets, adapters_test::account(2)), nullptr);
}
