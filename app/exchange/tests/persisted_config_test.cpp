#include "tovrin_app_exchange/persisted_config.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tovrin_app/provider_error.hpp"

using namespace tovrin_app;

namespace {

std::string text(const std::optional<QUrl>& url) {
  return url ? url->toString(QUrl::FullyEncoded).toStdString() : std::string("<none>");
}

}  // namespace

TEST(PersistedConfig, EndpointRule) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://mail.example.com/owa/", "https://mail.example.com/EWS/Exchange.asmx"},
      {"http://mail.example.com:8080/EWS/exchange.ASMX?x=1", "http://mail.example.com:8080/EWS/exchange.ASMX?x=1"},
      {"  https://mail.example.com  ", "https://mail.example.com/EWS/Exchange.asmx"},
      {"ftp://mail.example.com/EWS/Exchange.asmx", "<none>"},
      {"https://mail.example.com/autodiscover/autodiscover.svc", "<none>"},
      {"https://mail.example.com/Microsoft-Server-ActiveSync", "<none>"},
      {"", "<none>"},
  };
  for (const auto& [input, expected] : cases)
    EXPECT_EQ(text(ExchangeEwsEndpoint::exchangeAsmxURL(input)), expected) << input;
  EXPECT_TRUE(
      ExchangeEndpointValidation::isActiveSyncServiceURL("https://h/Microsoft-Server-ActiveSync/exchange.asmx"));
  EXPECT_FALSE(ExchangeEndpointValidation::isActiveSyncServiceURL("https://h/activesync/exchange.asmx"));
  EXPECT_TRUE(ExchangeEndpointValidation::isLikelyEwsServiceURL("https://h/anything"));
}

TEST(PersistedConfig, ResolvedEndpointTriesEwsUrlThenSortedProtocols) {
  ExchangePersistedEndpoints e;
  e.email = "a@example.com";
  e.ewsUrl = "   ";
  e.protocols = {{"z", "https://b.example.com/EWS/Exchange.asmx"}, {"a", "https://c.example.com/ews/x"}};
  EXPECT_EQ(text(e.resolvedEwsMailEndpointURL()), "https://b.example.com/EWS/Exchange.asmx");
  e.ewsUrl = "https://a.example.com/autodiscover/autodiscover.svc";
  EXPECT_EQ(text(e.resolvedEwsMailEndpointURL()), "https://b.example.com/EWS/Exchange.asmx");
  e.ewsUrl = "https://a.example.com/owa";
  EXPECT_EQ(text(e.resolvedEwsMailEndpointURL()), "https://a.example.com/EWS/Exchange.asmx");
  e.ewsUrl.reset();
  e.protocols = {{"x", "https://h.example.com/autodiscover/autodiscover.xml"}};
  EXPECT_EQ(e.resolvedEwsMailEndpointURL(), std::nullopt);
}

TEST(PersistedConfig, JsonFormRoundTripsAndRejectsBrokenRecords) {
  ExchangeEwsPersistedConfig minimal;
  minimal.emailAddress = "a@example.com";
  minimal.endpoints.email = "a@example.com";
  EXPECT_EQ(nlohmann::json::parse(encodeEwsConfig(minimal)),
            nlohmann::json::parse(
                R"({"emailAddress":"a@example.com","endpoints":{"email":"a@example.com","protocols":{}}})"));

  auto full = minimal;
  full.endpoints.ewsUrl = "https://h/EWS/Exchange.asmx";
  full.endpoints.protocols = {{"ews", "https://h/EWS/Exchange.asmx"}};
  full.endpoints.autodiscoverSource = ExchangeAutodiscoverSource::pox;
  full.basicUsername = "DOMAIN\\a";
  full.mailSyncFilterType = 5;
  EXPECT_EQ(decodeEwsConfig(encodeEwsConfig(full)), full);

  EXPECT_EQ(decodeEwsConfig(R"({"emailAddress":"a","endpoints":{"email":"a","protocols":{}},"azureTenant":null,"x":1})")
                .azureTenant,
            std::nullopt);
  for (const char* broken :
       {R"({"emailAddress":"a","endpoints":{"email":"a"}})",
        R"({"emailAddress":"a","endpoints":{"email":"a","protocols":{},"autodiscoverSource":"rpc"}})",
        R"({"emailAddress":1,"endpoints":{"email":"a","protocols":{}}})", "[]", "not json"}) {
    EXPECT_THROW(decodeEwsConfig(broken), ProviderError) << broken;
  }
}

TEST(PersistedConfig, ActiveSyncAddress) {
  ExchangePersistedEndpoints e;
  e.mapiHttpUrl = "https://mapi.example.com:8443/mapi/emsmdb";
  EXPECT_EQ(text(ExchangeActiveSyncURL::resolved(e)), "https://mapi.example.com:8443/Microsoft-Server-ActiveSync");
  e.protocols = {{"eas", "https://activesync.example.com/?q=1"}};
  EXPECT_EQ(text(ExchangeActiveSyncURL::resolved(e)), "https://activesync.example.com/Microsoft-Server-ActiveSync");
  e.protocols = {{"eas", "https://eas.example.com/activesync/path?q=1"}};
  EXPECT_EQ(text(ExchangeActiveSyncURL::resolved(e)), "https://eas.example.com/activesync/path");
}

TEST(PersistedConfig, ActiveSyncJsonFormRoundTripsAndRejectsBrokenRecords) {
  ExchangeActiveSyncPersistedConfig minimal;
  minimal.serverURL = "https://eas.example.com/Microsoft-Server-ActiveSync";
  minimal.username = "a@example.com";
  EXPECT_EQ(nlohmann::json::parse(encodeActiveSyncConfig(minimal)),
            nlohmann::json::parse(
                R"({"serverURL":"https://eas.example.com/Microsoft-Server-ActiveSync","username":"a@example.com"})"));

  auto full = minimal;
  full.policyKey = "3942919513";
  full.deviceId = "TVR1";
  full.mailSyncFilterType = 3;
  full.mailSyncFolderServerIds = std::vector<std::string>{"5", "7"};
  EXPECT_EQ(decodeActiveSyncConfig(encodeActiveSyncConfig(full)), full);

  const auto read = decodeActiveSyncConfig(
      R"({"serverURL":"s","username":"u","policyKey":null,"mailSyncFolderServerIds":null,"extra":true})");
  EXPECT_EQ(read.policyKey, std::nullopt);
  EXPECT_EQ(read.mailSyncFolderServerIds, std::nullopt);
  for (const char* broken : {R"({"username":"u"})", R"({"serverURL":"s"})", R"({"serverURL":"s","username":2})",
                             R"({"serverURL":"s","username":"u","mailSyncFilterType":"3"})",
                             R"({"serverURL":"s","username":"u","mailSyncFolderServerIds":[1]})",
                             R"({"serverURL":"s","username":"u","mailSyncFolderServerIds":"5"})"}) {
    EXPECT_THROW(decodeActiveSyncConfig(broken), ProviderError) << broken;
  }
}
