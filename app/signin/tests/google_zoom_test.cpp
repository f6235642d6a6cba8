// Google and Zoom sign-in and token renewal against the fixture server, with a real store file
// and the real keychain.
#include <gtest/gtest.h>

#include "signin_fixture.hpp"
#include "tovrin_app/json.hpp"
#include "tovrin_app/provider_error.hpp"
#include "tovrin_app_adapters/secrets_bridge.hpp"
#include "tovrin_app_signin/google.hpp"
#include "tovrin_app_signin/mail_settings.hpp"
#include "tovrin_app_signin/tokens.hpp"
#include "tovrin_app_signin/zoom.hpp"

namespace signin_test {
namespace {

using tovrin_test::Reply;

struct Vendors : ::testing::Test {
  ServerFixture fixture;
  StoreFixture storage;
  std::shared_ptr<MailStore> store{storage.store.get(), [](MailStore*) {}};
  SignInSettings settings = fixture.settings();
  InteractiveOptions browser() { return {followingBrowser(fixture.server.ca_file()), nullptr, std::chrono::seconds(60)}; }
  std::optional<std::string> secret(const AccountID& id, const char* key) { return storage.credentials.load(id, key); }
  std::string expiresIn(int seconds) { return ExpiryText::format(now() + std::chrono::seconds(seconds)); }
};

struct Google : Vendors {
  IdentityProvider idp{fixture.server, "/o/oauth2/v2/auth", "/token"};
  Google() {
    fixture.server.on("GET", "/oauth2/v3/userinfo", Reply::json(R"({"email":" Ada@Example.test ","name":"Ada"})"));
  }
  GmailAccountSignInService::SignInResult signIn(const std::optional<AccountID>& existing = std::nullopt,
                                                 const std::vector<Account>& accounts = {}) {
    return GmailAccountSignInService::signIn(*store, storage.credentials, settings, "", existing, accounts,
                                             std::nullopt, std::string(" #336699 "), browser());
  }
};

TEST_F(Google, WholeSignInStoresAccountTokensAndTransport) {
  const auto result = signIn();
  EXPECT_TRUE(idp.pkceVerified());
  const auto authorize = idp.authorizeRequests().at(0);
  EXPECT_EQ(authorize.params.find("client_id")->second, settings.googleClientId);
  EXPECT_EQ(authorize.params.find("access_type")->second, "offline");
  EXPECT_NE(authorize.params.find("scope")->second.find("/auth/gmail.modify"), std::string::npos);
  // The desktop client's secret goes with the code exchange.
  EXPECT_EQ(formValue(idp.tokenRequests().at(0).body, "client_secret"), "google-desktop-secret");

  const auto& a = result.account;
  EXPECT_EQ(a.emailAddress, "Ada@Example.test");
  EXPECT_EQ(a.senderDisplayName, "Ada");
  EXPECT_EQ(a.displayName, "Ada");
  EXPECT_EQ(a.defaultColorHex, "#336699");
  EXPECT_EQ(a.providerType, ProviderType::gmail);
  EXPECT_EQ(secret(a.id, "gmail_refresh"), "refresh-1");
  EXPECT_EQ(secret(a.id, "gmail_access"), "access-1");
  EXPECT_EQ(secret(a.id, "imap"), "access-1");
  EXPECT_EQ(secret(a.id, "smtp"), "access-1");
  EXPECT_TRUE(ExpiryText::parse(*secret(a.id, "gmail_access_expires")));
  const auto config = GmailOAuthPersistedConfig::fromJson(store->loadAccountConfig(a.id, "gmail_oauth")->configJSON);
  EXPECT_EQ(config, (GmailOAuthPersistedConfig{settings.googleClientId, std::nullopt, GoogleMailAccountAudience::consumer}));
  const auto imap = MailPersistedConfig::fromJson(store->loadAccountConfig(a.id, "imap")->configJSON);
  EXPECT_EQ(imap, (MailPersistedConfig{"imap.gmail.com", 993, true, "Ada@Example.test", "xoauth2"}));
  EXPECT_EQ(store->loadAccountConfig(a.id, "smtp")->providerType, ProviderType::gmail);

  // Signing in as another Google user on this account is refused.
  fixture.server.on("GET", "/oauth2/v3/userinfo", Reply::json(R"({"email":"eve@example.test"})"));
  try {
    signIn(a.id, {a});
    FAIL() << "no error";
  } catch (const ProviderError& e) {
    EXPECT_EQ(std::string(e.what()),
              "You signed in as eve@example.test, but this account is Ada@Example.test. Sign in with the matching "
              "Google account, or add a new account for eve@example.test.");
  }
}

TEST_F(Google, SignInFailuresStoreNothing) {
  idp.defaultAnswer = Reply::json(R"({"access_token":"a","expires_in":3600})");
  try {
    signIn();
    FAIL() << "no error";
  } catch (const ProviderError& e) {
    EXPECT_EQ(std::string(e.what()),
              "Google did not return a refresh token. Try removing the app\u2019s access at "
              "myaccount.google.com/permissions and sign in again.");
  }
  idp.setCallbackItems({{"error", "access_denied"}});
  EXPECT_THROW(signIn(), ProviderError);  // the callback carries no state of ours
  EXPECT_TRUE(store->listAccounts().empty());
}

TEST_F(Google, RenewalKeepsTransportSecretsInStep) {
  // The service's clock stands still: 121 s and 119 s lie one second apart around the margin,
  // which a loaded machine can pass between saving the expiry and asking for the token.
  const Instant clock = now();
  TokenService::Options options;
  options.clock = [clock] { return clock; };
  TokenService tokens(store, settings, options);
  auto expiringIn = [clock](int seconds) { return ExpiryText::format(clock + std::chrono::seconds(seconds)); };
  const auto a = account(ProviderType::gmail, "ada@example.test");
  store->upsertAccount(a);
  store->upsertAccountConfig(a.id, "gmail_oauth", ProviderType::gmail,
                             GmailOAuthPersistedConfig{settings.googleClientId, std::nullopt,
                                                       GoogleMailAccountAudience::consumer}
                                 .toJson());
  storage.credentials.save(a.id, "gmail_refresh", "g-refresh");
  storage.credentials.save(a.id, "gmail_access", "g-old");
  storage.credentials.save(a.id, "gmail_access_expires", expiringIn(121));
  EXPECT_EQ(tokens.ensureGmailAccessToken(a.id), "g-old");
  EXPECT_TRUE(idp.tokenRequests().empty());

  storage.credentials.save(a.id, "gmail_access_expires", expiringIn(119));
  idp.queueTokenReply(Reply::json(R"({"access_token":"g-new","expires_in":3599})"));
  EXPECT_EQ(tokens.ensureGmailAccessToken(a.id), "g-new");
  const auto body = idp.tokenRequests().at(0).body;
  EXPECT_EQ(formValue(body, "client_secret"), "google-desktop-secret");
  EXPECT_EQ(formValue(body, "refresh_token"), "g-refresh");
  EXPECT_EQ(secret(a.id, "gmail_refresh"), "g-refresh");
  EXPECT_EQ(secret(a.id, "imap"), "g-new");
  EXPECT_EQ(secret(a.id, "smtp"), "g-new");

  // A 503 is no reason to reconnect; invalid_grant is.
  storage.credentials.save(a.id, "gmail_access_expires", expiringIn(0));
  idp.queueTokenReply(Reply::text("unavailable", 503));
  try {
    tokens.ensureGmailAccessToken(a.id);
    FAIL() << "no error";
  } catch (const TokenRequestError& e) {
    EXPECT_TRUE(e.temporary());
    EXPECT_NE(ProviderError::translated(e).errorCase(), ProviderError::Case::authFailed);
  }
}

TEST_F(Google, TheCoresSecretsCallbackGetsARenewedToken) {
  const auto a = account(ProviderType::gmail, "ada@example.test");
  store->upsertAccount(a);
  store->upsertAccountConfig(a.id, "gmail_oauth", ProviderType::gmail,
                             R"({"clientId":"own-client","googleMailAudience":"unknown"})");
  storage.credentials.save(a.id, "gmail_refresh", "g-refresh");
  auto service = std::make_shared<TokenService>(store, settings);
  CoreAccountSecretsBridge bridge(a.id, store, TokenService::tokenFunction(service, TokenService::Family::gmail),
                                  TokenService::tokenFunction(service, TokenService::Family::graph));
  EXPECT_EQ(bridge.loadSecret("gmail_access"), "access-1");
  // Another client id than the built-in one: the built-in secret is not sent with it.
  EXPECT_EQ(formValue(idp.tokenRequests().at(0).body, "client_secret"), "");
  EXPECT_EQ(formValue(idp.tokenRequests().at(0).body, "client_id"), "own-client");
  // No Microsoft sign-in on this account: the core hears "absent", never a stale token.
  EXPECT_EQ(bridge.loadSecret("graph_access"), std::nullopt);
}

struct Zoom : Vendors {
  IdentityProvider idp{fixture.server, "/oauth/authorize", "/oauth/token"};
  std::string stateOverride;
  Zoom() {
    // The registered https page: forwards the browser to the loopback port the state names.
    fixture.server.on("GET", "/zoom/oauth/callback", [this](const tovrin_test::RecordedRequest& r) {
      const auto state = r.params.find("state")->second;
      const auto port = loopbackPortFromState(state);
      if (!port) return Reply::text("bad state", 400);
      QueryItems items;
      for (const auto& [name, value] : r.params)
        items.emplace_back(name, name == "state" && !stateOverride.empty() ? stateOverride : value);
      return Reply{302,
                   {{"Location", OAuthPkce::urlWithQuery("http://127.0.0.1:" + std::to_string(*port) + "/callback",
                                                         items)}},
                   "",
                   {}};
    });
  }
};

TEST_F(Zoom, WholeSignInThroughTheForwardingPage) {
  const auto tokens = ZoomOAuth::signIn(settings, std::nullopt, browser());
  EXPECT_TRUE(idp.pkceVerified());
  EXPECT_EQ(tokens.accessToken, "access-1");
  EXPECT_EQ(tokens.refreshToken, "refresh-1");
  const auto authorize = idp.authorizeRequests().at(0);
  EXPECT_EQ(authorize.params.find("redirect_uri")->second, settings.zoomRedirectPage);
  const auto exchange = idp.tokenRequests().at(0);
  EXPECT_EQ(exchange.header("Authorization"), "Basic em9vbS1jbGllbnQ6em9vbS1zZWNyZXQ=");
  EXPECT_EQ(formValue(exchange.body, "redirect_uri"), settings.zoomRedirectPage);

  const auto a = account(ProviderType::imapSmtp, "me@example.test");
  store->upsertAccount(a);
  TokenService::storeZoomTokens(storage.credentials, a.id, tokens);
  TokenService service(store, settings);
  EXPECT_EQ(service.ensureZoomAccessToken(a.id), "access-1");
  storage.credentials.save(a.id, "zoom_access_expires", expiresIn(10));
  idp.queueTokenReply(Reply::json(R"({"access_token":"zoom-2"})"));
  EXPECT_EQ(service.ensureZoomAccessToken(a.id), "zoom-2");
  EXPECT_EQ(formValue(idp.tokenRequests().back().body, "refresh_token"), "refresh-1");
  EXPECT_EQ(secret(a.id, "zoom_refresh"), "refresh-1");
}

TEST_F(Zoom, Failures) {
  stateOverride = OAuthPkce::randomState();
  try {
    ZoomOAuth::signIn(settings, std::nullopt, browser());
    FAIL() << "no error";
  } catch (const ZoomError& e) {
    EXPECT_EQ(e.errorCase(), ZoomError::Case::stateMismatch);
  }
  EXPECT_TRUE(idp.tokenRequests().empty());

  auto unconfigured = settings;
  unconfigured.zoomClientSecret.clear();
  try {
    ZoomOAuth::signIn(unconfigured, std::nullopt, browser());
    FAIL() << "no error";
  } catch (const ZoomError& e) {
    EXPECT_EQ(e.errorCase(), ZoomError::Case::credentialsNotConfigured);
  }

  idp.queueTokenReply(Reply::json(R"({"error":"invalid_client","reason":"Invalid client_id or client_secret"})", 401));
  try {
    ZoomOAuth::refresh(settings, std::nullopt, "r");
    FAIL() << "no error";
  } catch (const ZoomError& e) {
    EXPECT_EQ(e.errorCase(), ZoomError::Case::tokenExchangeFailed);
    EXPECT_EQ(std::string(e.what()), "Zoom token exchange failed (HTTP 401): invalid_client");
  }
  idp.queueTokenReply(Reply::json(R"({"error":"invalid_grant"})", 400));
  EXPECT_THROW(ZoomOAuth::refresh(settings, std::nullopt, "r"), ProviderError);

  const auto a = account(ProviderType::imapSmtp, "me@example.test");
  store->upsertAccount(a);
  TokenService service(store, settings);
  EXPECT_THROW(service.ensureZoomAccessToken(a.id), ZoomError);
}

}  // namespace
}  // namespace signin_test

namespace signin_test {
namespace {

TEST(MeetingResponses, ReadTheCoresAnswers) {
  EXPECT_EQ(ZoomMeetingResponse::fromJson(
                R"({"id":85746065432,"joinUrl":"https://zoom.example.test/j/1","topic":"Plan","extra":true})"),
            (ZoomMeetingResponse::MeetingResponse{85746065432, "https://zoom.example.test/j/1", std::nullopt, "Plan"}));
  EXPECT_THROW(ZoomMeetingResponse::fromJson(R"({"id":"1","joinUrl":"u","topic":"t"})"),
               JsonDecodeError);
  EXPECT_EQ(TeamsMeetingResponse::fromJson(R"({"id":"m1","joinUrl":"u","subject":"s"})").subject, "s");
  EXPECT_EQ(std::string(ZoomError::tokenExchangeFailed(401, "no").what()), "Zoom token exchange failed (HTTP 401): no");
  EXPECT_EQ(std::string(TeamsError::meetingCreationFailed(403, "denied").what()),
            "Teams meeting creation failed (HTTP 403): denied");
}

}  // namespace
}  // namespace signin_test
