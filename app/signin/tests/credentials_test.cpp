// The credential keys, the expiry text, token claims and the sign-in configuration records; the
// store façade over a real store file and the real keychain.
#include <gtest/gtest.h>

#include "signin_fixture.hpp"
#include "tovrin_app/json.hpp"
#include "tovrin_app_platform/app_group.hpp"

namespace signin_test {
namespace {

Instant referencePlus(double seconds) {
  return Instant(std::chrono::nanoseconds(978307200LL * 1'000'000'000LL + static_cast<std::int64_t>(seconds * 1e9)));
}

TEST(ExpiryText, WritesTheShortestDecimalWithAFraction) {
  struct Case {
    double seconds;
    const char* text;
  } cases[] = {{0, "0.0"}, {1, "1.0"}, {1.25, "1.25"}, {787654321, "787654321.0"}, {787654321.5, "787654321.5"}};
  for (const auto& c : cases) {
    EXPECT_EQ(ExpiryText::format(referencePlus(c.seconds)), c.text) << c.seconds;
    EXPECT_EQ(ExpiryText::parse(c.text), referencePlus(c.seconds)) << c.text;
  }
}

TEST(ExpiryText, OnlyAWholeFiniteNumberReads) {
  for (const char* bad : {"", " 1.0", "1.0 ", "1.0x", "abc", "nan", "inf", "1e400"})
    EXPECT_FALSE(ExpiryText::parse(bad).has_value()) << '"' << bad << '"';
  EXPECT_TRUE(ExpiryText::parse("-5.5").has_value());
}

TEST(TokenClaims, ReadsExpiryAndHostedDomainFromThePayload) {
  EXPECT_EQ(TokenClaims::expirationDate(jwt(R"({"exp":1700000000})")), instantFromUnixSeconds(1700000000));
  EXPECT_EQ(TokenClaims::expirationDate(jwt(R"({"exp":1700000000.5})")), instantFromUnixSeconds(1700000000, 500000000));
  for (const std::string& none : {jwt(R"({"exp":"1700000000"})"), jwt(R"({"sub":"x"})"), jwt("[1]"),
                                  std::string("onepiece"), std::string("a.%%%.c")})
    EXPECT_FALSE(TokenClaims::expirationDate(none).has_value()) << none;
  // An empty piece between dots is skipped: the last piece is read as the payload.
  const auto full = jwt(R"({"exp":1700000000})");
  const auto payload = full.substr(full.find('.') + 1, full.rfind('.') - full.find('.') - 1);
  EXPECT_EQ(TokenClaims::expirationDate("head.." + payload), instantFromUnixSeconds(1700000000));

  EXPECT_EQ(TokenClaims::hostedDomain(jwt(R"({"hd":" example.test\n"})")), "example.test");
  for (const std::string& none : {jwt(R"({"hd":""})"), jwt(R"({"hd":5})"), jwt(R"({})")})
    EXPECT_FALSE(TokenClaims::hostedDomain(none).has_value());
  EXPECT_FALSE(TokenClaims::hostedDomain(std::nullopt).has_value());
}

TEST(TokenValidity, StoredExpiryThenTheTokensOwnNeverUnchecked) {
  const auto t = now();
  const auto in = [&](int s) { return ExpiryText::format(t + std::chrono::seconds(s)); };
  const auto ownIn = [&](int s) {
    return jwt("{\"exp\":" + std::to_string(std::chrono::duration_cast<std::chrono::seconds>(
                                                 (t + std::chrono::seconds(s)).time_since_epoch())
                                                 .count()) +
               "}");
  };
  struct Case {
    std::string token;
    std::optional<std::string> expiry;
    bool valid;
  } cases[] = {
      {"opaque", in(600), true},
      {"opaque", in(121), true},
      {"opaque", in(119), false},
      {"opaque", std::nullopt, false},  // no expiry anywhere: its age is unknown
      {"opaque", std::string(" 1.0"), false},
      {ownIn(600), std::nullopt, true},
      {ownIn(90), std::nullopt, false},
      {ownIn(600), std::string("garbage"), true},
      {"", in(600), false},
  };
  for (const auto& c : cases) EXPECT_EQ(storedTokenIsValid(c.token, c.expiry, t), c.valid) << c.token;
}

TEST(TokenValidity, NewTokensAlwaysGetAnExpiry) {
  const auto t = now();
  EXPECT_EQ(expiryForNewToken("opaque", 1800, t), t + std::chrono::seconds(1800));
  EXPECT_EQ(expiryForNewToken(jwt(R"({"exp":1700000000})"), std::nullopt, t), instantFromUnixSeconds(1700000000));
  EXPECT_EQ(expiryForNewToken("opaque", std::nullopt, t), t + std::chrono::hours(1));
}

TEST(SignInConfigs, JsonFormsKeepTheirKeys) {
  EXPECT_EQ(GraphOAuthPersistedConfig({"client", std::nullopt}).toJson(), R"({"oauthClientId":"client"})");
  EXPECT_EQ(GraphOAuthPersistedConfig::fromJson(R"({"oauthClientId":"c"})"),
            (GraphOAuthPersistedConfig{"c", std::nullopt}));
  EXPECT_EQ(GraphMSALPersistedConfig::fromJson(R"({"clientId":"c","accountIdentifier":"a"})").tenant, std::nullopt);
  EXPECT_THROW(GraphMSALPersistedConfig::fromJson(R"({"clientId":"c"})"), JsonDecodeError);
  EXPECT_EQ(TeamsIntegrationConfig{true}.toJson(), R"({"enabled":true})");
  EXPECT_THROW(TeamsIntegrationConfig::fromJson("{}"), JsonDecodeError);
  EXPECT_EQ(ZoomIntegrationConfig::fromJson(R"({"enabled":false,"zoomEmail":"z@example.test"})").zoomEmail,
            "z@example.test");

  const auto gmail = GmailOAuthPersistedConfig::fromJson(R"({"clientId":"c","googleMailAudience":"consumer"})");
  EXPECT_EQ(gmail.googleHostedDomain, std::nullopt);
  EXPECT_EQ(GmailOAuthPersistedConfig::fromJson(gmail.toJson()), gmail);
  EXPECT_THROW(GmailOAuthPersistedConfig::fromJson(R"({"clientId":"c"})"), JsonDecodeError);
  EXPECT_THROW(GmailOAuthPersistedConfig::fromJson(R"({"clientId":"c","googleMailAudience":"other"})"),
               JsonDecodeError);
}

TEST(SignInConfigs, GoogleAudience) {
  using A = GoogleMailAccountAudience;
  EXPECT_EQ(GmailOAuthPersistedConfig::audienceAtSignIn(std::string(" corp.test "), "a@corp.test"),
            std::make_pair(std::optional<std::string>("corp.test"), A::workspace));
  EXPECT_EQ(GmailOAuthPersistedConfig::audienceAtSignIn(std::string("  "), "a@corp.test"),
            std::make_pair(std::optional<std::string>(), A::consumer));
  struct Case {
    GmailOAuthPersistedConfig config;
    std::string email;
    A expected;
  } cases[] = {
      {{"c", "corp.test", A::consumer}, "a@corp.test", A::consumer},
      {{"c", "corp.test", A::unknown}, "a@corp.test", A::workspace},
      {{"c", std::nullopt, A::unknown}, "  A@GMAIL.com ", A::consumer},
      {{"c", std::nullopt, A::unknown}, "a@corp.test", A::unknown},
  };
  for (const auto& c : cases) EXPECT_EQ(c.config.resolvedAudience(c.email, "gmail.com"), c.expected) << c.email;
}

TEST(CredentialStore, SecretsLiveInTheKeychainApartFromConfigurations) {
  StoreFixture f;
  const auto a = account(ProviderType::imapSmtp, "user@example.test");
  f.store->upsertAccount(a);
  EXPECT_EQ(f.credentials.load(a.id, "imap"), std::nullopt);

  f.credentials.save(a.id, "imap", "pa ss");
  f.store->upsertAccountConfig(a.id, "imap", ProviderType::imapSmtp, R"({"hostname":"h"})");
  EXPECT_EQ(f.credentials.load(a.id, "imap"), "pa ss");
  EXPECT_EQ(f.store->loadAccountConfig(a.id, "imap")->configJSON, R"({"hostname":"h"})");

  f.credentials.save(a.id, "imap", "");
  EXPECT_EQ(f.credentials.load(a.id, "imap"), std::nullopt);
  EXPECT_TRUE(f.store->loadAccountConfig(a.id, "imap").has_value());
  EXPECT_EQ(loadConfigFor(*f.store, a.id, "imap", ProviderType::gmail), std::nullopt);
}

}  // namespace
}  // namespace signin_test

namespace signin_test {
namespace {

TEST(SignInSettingsFile, AddressesFromTheFileSecretsNever) {
  tovrin_test::TempDir dir;
  Preferences preferences(QString::fromStdString((dir.path() / "settings.json").string()));
  preferences.setValue("signin/googleTokenEndpoint", "https://127.0.0.1:9/token");
  preferences.setValue("signin/microsoftAuthority", "   ");
  preferences.setValue("signin/zoomClientSecret", "from-the-file");
  preferences.setValue("signin/zoomClientId", "$(ZOOM_ID)");
  ::setenv("TOVRIN_ZOOM_CLIENT_SECRET", " from-env ", 1);
  const auto s = SignInSettings::load(preferences);
  ::unsetenv("TOVRIN_ZOOM_CLIENT_SECRET");
  EXPECT_EQ(s.googleTokenEndpoint, "https://127.0.0.1:9/token");
  EXPECT_EQ(s.microsoftAuthority, SignInSettings{}.microsoftAuthority);
  EXPECT_EQ(s.zoomClientSecret, "from-env");
  EXPECT_EQ(s.zoomClientId, SignInSettings::defaults().zoomClientId);
}

}  // namespace
}  // namespace signin_test
