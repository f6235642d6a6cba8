// Google and Microsoft 365 accounts through the account service: the sign-in against the HTTPS
// fixture playing the identity provider and the profile endpoints, with a browser that follows
// redirects; the account listed and selected, reconnects that keep the account, a sign-in
// abandoned while it waits for the browser, and the banner texts of failed sign-ins.
#include <gtest/gtest.h>

#include <QScopeGuard>
#include <QSemaphore>
#include <atomic>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "accounts_fixture.hpp"
#include "signin_fixture.hpp"
#include "tovrin_app/provider_error.hpp"
#include "tovrin_app/text.hpp"
#include "tovrin_app_accounts/accounts_service.hpp"
#include "tovrin_app_platform/future_support.hpp"
#include "tovrin_app_signin/tokens.hpp"
#include "tovrin_test/ews_fixture.hpp"
#include "tovrin_app_platform/oauth_clients.hpp"
#include "wait_until.hpp"

namespace accounts_test {
namespace {

using tovrin_test::Reply;

// Three things vary between the rows: the kind of exception, which client ids are present, and the
// words in the text. A server rejection is shown bare, while a plain runtime_error gets the
// caller's "Failed: " in front. A hint follows after a blank line only when the client id of the
// matching provider is there, so the AADSTS50011 text without a Microsoft id stays as it came, and
// "client_secret missing" without a Google id gets no hint.
TEST(SignInGuidance, FirstMatchingRuleGivesTheText) {
  const auto serverRejected = [](const char* text) { return std::make_exception_ptr(ProviderError::serverRejected(text)); };
  const auto plain = [](const char* text) { return std::make_exception_ptr(std::runtime_error(text)); };
  // The hints are taken from the functions that produce them, so the table pins when and where a
  // hint is added and not how it is worded.
  const QString msHint = TovrinBundledOAuthClients::microsoftRedirectRegistrationHint();
  const QString google = QStringLiteral("g-client");
  const struct {
    const char* name;
    std::exception_ptr error;
    std::optional<QString> googleId, microsoftId;
    QString expected;
  } cases[] = {
      {"refusal alone", serverRejected("This account is not a Gmail account."), google, std::nullopt,
       QStringLiteral("This account is not a Gmail account.")},
      {"refusal naming an unregistered reply address", serverRejected("AADSTS50011: reply URL mismatch"), std::nullopt,
       QStringLiteral("m"), QStringLiteral("AADSTS50011: reply URL mismatch\n\n") + msHint},
      {"refusal naming it without a Microsoft client", serverRejected("AADSTS50011: reply URL mismatch"), google,
       std::nullopt, QStringLiteral("AADSTS50011: reply URL mismatch")},
      {"other error naming it", plain("AADSTS50011: reply URL mismatch"), std::nullopt, QStringLiteral("m"),
       QStringLiteral("Failed: AADSTS50011: reply URL mismatch\n\n") + msHint},
      {"google client secret", plain("invalid_request: client_secret is missing."), google, std::nullopt,
       QStringLiteral("Failed: invalid_request: client_secret is missing.\n\n") +
           AccountsService::googleClientSecretConfigurationHint(google)},
      {"google redirect", plain("Error 400: redirect_uri_mismatch"), google, std::nullopt,
       QStringLiteral("Failed: Error 400: redirect_uri_mismatch\n\n") + AccountsService::googleRedirectRegistrationHint(google)},
      {"client secret words for Microsoft only", plain("client_secret missing"), std::nullopt, QStringLiteral("m"),
       QStringLiteral("Failed: client_secret missing")},
      {"unrecognised", plain("connection reset"), google, QStringLiteral("m"), QStringLiteral("Failed: connection reset")},
  };
  // EXPECT lets the remaining rows run after a mismatch, and the row name in the output tells
  // which one it was.
  for (const auto& c : cases)
    EXPECT_EQ(AccountsService::providerFacingErrorMessage(c.error, QStringLiteral("Failed"), c.googleId, c.microsoftId),
              c.expected)
        << c.name;
}

// Members are destroyed in reverse order, so the service goes before the profile whose model it
// was given, and the fixture server goes last. Keep this declaration order when adding members.
struct OAuthAccounts : ::testing::Test {
  signin_test::ServerFixture fixture;
  Profile profile;
  std::unique_ptr<AccountsService> service;
  void SetUp() override {
    // The fixture's settings go into the preferences before the service is built, so they are in
    // place whenever the service comes to read them. The browser launcher gets the fixture's CA
    // file because the redirects it follows lead to the fixture's HTTPS server.
    fixture.writeSettings(*profile.preferences);
    service = std::make_unique<AccountsService>(*profile.model);
    service->setBrowserLauncher(signin_test::followingBrowser(fixture.server.ca_file()));
  }
  // Accounts are removed through the service while it still exists, and each deletion is waited
  // for before the next. The loop walks the vector that stored() returned by value, so deleting
  // from the store does not disturb it.
  void TearDown() override {
    for (const auto& a : stored()) settle(service->deleteAccountCompletely(a.id));
    service.reset();
  }
  // The tests read an empty banner as success. It is also streamed into many assertions, so a
  // failed sign-in explains itself in the test output.
  QString banner() { return profile.model->logging()->lastErrorMessageText(); }
  // This asks the store and not the model's account list, so what was persisted and what is shown
  // can be checked separately.
  std::vector<Account> stored() { return profile.store()->listAccounts(); }
  std::optional<AccountID> selected() { return profile.model->accounts()->selectedAccountId(); }
};

// The number of authorize requests stands for the number of trips to the browser: one after the
// sign-in, two after the reconnect, and still two once the stored registration is gone.
TEST_F(OAuthAccounts, MicrosoftSignInListsSelectsAndReconnectKeepsTheAccount) {
  signin_test::IdentityProvider idp{fixture.server, "/common/oauth2/v2.0/authorize", "/common/oauth2/v2.0/token"};
  fixture.server.on("GET", "/v1.0/me", Reply::json(R"({"mail":"ada@contoso.test","displayName":"Ada L","id":"1"})"));
  // The client id passed here is a single blank. The authorize request is later found to carry the
  // client id from the settings, so a blank entry counts as none given.
  const auto added = settle(service->signInMicrosoftGraph(QStringLiteral(" "), QString(), std::nullopt, false)).result();
  ASSERT_TRUE(banner().isEmpty()) << banner().toStdString();
  // This has to be an ASSERT: front() on an empty vector below would be undefined behaviour.
  ASSERT_EQ(stored().size(), 1u);
  const Account account = stored().front();
  EXPECT_EQ(added, std::optional(account.id));
  EXPECT_EQ(account.providerType, ProviderType::microsoftGraph);
  EXPECT_EQ(account.emailAddress, "ada@contoso.test");
  EXPECT_EQ(profile.model->accounts()->accounts().size(), 1u);
  EXPECT_EQ(selected(), std::optional(account.id));
  ASSERT_EQ(idp.authorizeRequests().size(), 1u);
  EXPECT_EQ(idp.authorizeRequests()[0].params.find("client_id")->second, fixture.settings().microsoftClientId);

  // A local name survives the reconnect, which signs in with the stored registration and
  // writes the same account again with the new profile's address.
  settle(service->updateAccountBasics(account.id, QStringLiteral("Work"), QStringLiteral("ada@contoso.test")));
  // Answering the same route again replaces the earlier profile. Address and name both change
  // while the id stays "1", so the checks can tell the two apart: the address follows the new
  // profile, while the name remains the locally chosen "Work" and does not become "Ada".
  fixture.server.on("GET", "/v1.0/me", Reply::json(R"({"mail":"ada.l@contoso.test","displayName":"Ada","id":"1"})"));
  settle(service->reconnectMicrosoftGraphAccount(account.id));
  ASSERT_TRUE(banner().isEmpty()) << banner().toStdString();
  EXPECT_EQ(idp.authorizeRequests().size(), 2u);
  ASSERT_EQ(stored().size(), 1u);
  EXPECT_EQ(stored().front().id, account.id);
  EXPECT_EQ(stored().front().displayName, "Work");
  EXPECT_EQ(stored().front().emailAddress, "ada.l@contoso.test");
  EXPECT_EQ(selected(), std::optional(account.id));

  // Nothing stored to sign in with: said so, and no browser opens.
  profile.store()->deleteAccountConfigs(account.id);
  settle(service->reconnectMicrosoftGraphAccount(account.id));
  EXPECT_EQ(banner(), QString::fromUtf8(AccountsService::kMicrosoftSettingsNotFound));
  EXPECT_EQ(idp.authorizeRequests().size(), 2u);
}

// Three sign-ins run against one stored account: a new one, a repeat with the same address, and a
// reconnect that comes back with a different address. After each of them the store must hold
// exactly one account.
TEST_F(OAuthAccounts, GmailSignInSelectsAndAReconnectAsSomeoneElseChangesNothing) {
  signin_test::IdentityProvider idp{fixture.server, "/o/oauth2/v2/auth", "/token"};
  fixture.server.on("GET", "/oauth2/v3/userinfo", Reply::json(R"({"email":"ada@example.test","name":"Ada"})"));
  // The display name given here wins over the profile's own: the account ends up as "Work mail",
  // not "Ada".
  const auto added =
      settle(service->signInGmail(QString(), std::nullopt, QStringLiteral("Work mail"), std::nullopt, false)).result();
  ASSERT_TRUE(banner().isEmpty()) << banner().toStdString();
  ASSERT_EQ(stored().size(), 1u);
  const Account account = stored().front();
  EXPECT_EQ(added, std::optional(account.id));
  EXPECT_EQ(account.providerType, ProviderType::gmail);
  EXPECT_EQ(account.displayName, "Work mail");
  EXPECT_EQ(selected(), std::optional(account.id));
  EXPECT_TRUE(idp.pkceVerified());

  // The same address again from the wizard updates that account; no second one.
  settle(service->signInGmail(QString(), std::nullopt, std::nullopt, std::nullopt, false));
  ASSERT_TRUE(banner().isEmpty()) << banner().toStdString();
  EXPECT_EQ(stored().size(), 1u);

  // Reconnecting as another Google user: the service's refusal alone, the account as it was.
  profile.model->accounts()->setSelectedAccountId(std::nullopt);
  // From here on the profile endpoint names another user, so the browser and token steps still
  // succeed and only the comparison of addresses can stop the reconnect.
  fixture.server.on("GET", "/oauth2/v3/userinfo", Reply::json(R"({"email":"eve@example.test","name":"Eve"})"));
  settle(service->reconnectGmailAccount(account.id));
  EXPECT_TRUE(banner().startsWith(QStringLiteral("You signed in as eve@example.test, but this account is "
                                                 "ada@example.test.")))
      << banner().toStdString();
  ASSERT_EQ(stored().size(), 1u);
  EXPECT_EQ(stored().front().emailAddress, "ada@example.test");
  // The selection was cleared before the reconnect, so a refused sign-in that still went on to
  // select the account would show up here.
  EXPECT_EQ(selected(), std::nullopt);
  // The third request belongs to the refused reconnect. The refusal can only come after the
  // browser trip, because the address of the signed-in user is not known before the user-info
  // answer.
  EXPECT_EQ(idp.authorizeRequests().size(), 3u);
}

// The two failures happen at different stages. Microsoft refuses at the authorize step, so no
// token is ever requested, while Google completes the browser trip and then returns an incomplete
// token answer.
TEST_F(OAuthAccounts, FailedSignInsLeaveNoAccountAndSayWhy) {
  // The identity provider refuses the redirect of a client of the user's own.
  fixture.server.on("GET", "/common/oauth2/v2.0/authorize", [](const tovrin_test::RecordedRequest& r) {
    // The refusal travels as query items on a redirect, as OAuth prescribes. The state is echoed
    // from the request because a client uses it to match an answer to its own sign-in; without it
    // the refusal could be dismissed as foreign and its description would never reach the banner.
    std::vector<std::pair<std::string, std::string>> items{
        {"error", "invalid_request"},
        {"error_description", "AADSTS50011: The redirect URI does not match"},
        {"state", r.params.find("state")->second}};
    // The target is read from the request and not fixed in the test, since the sign-in itself says
    // where it listens for the answer.
    return Reply{302, {{"Location", OAuthPkce::urlWithQuery(r.params.find("redirect_uri")->second, items)}}, "", {}};
  });
  EXPECT_EQ(settle(service->signInMicrosoftGraph(QStringLiteral("my-own-client"), QString(), std::nullopt, false))
                .result(),
            std::nullopt);
  // Start and end are checked separately, which leaves the text between them open. The start must
  // name the client id the user typed, and the end must be the registration hint after a blank
  // line.
  EXPECT_TRUE(banner().startsWith(QStringLiteral("Microsoft sign-in redirect URI is not registered for client ID "
                                                 "my-own-client.")))
      << banner().toStdString();
  EXPECT_TRUE(banner().endsWith(QStringLiteral("\n\n") + TovrinBundledOAuthClients::microsoftRedirectRegistrationHint()))
      << banner().toStdString();
  EXPECT_TRUE(stored().empty());

  // Google without a refresh token: its own refusal, nothing stored.
  signin_test::IdentityProvider idp{fixture.server, "/o/oauth2/v2/auth", "/token"};
  // The answer has an access token but no refresh_token, so the exchange itself succeeds and the
  // sign-in must be turned down for what is absent.
  idp.defaultAnswer = Reply::json(R"({"access_token":"a","expires_in":3600})");
  settle(service->signInGmail(QString(), std::nullopt, std::nullopt, std::nullopt, false));
  EXPECT_TRUE(banner().startsWith(QStringLiteral("Google did not return a refresh token."))) << banner().toStdString();
  EXPECT_TRUE(stored().empty());
  // The model is checked besides the store, so an account that was only listed and never saved
  // would be noticed too.
  EXPECT_TRUE(profile.model->accounts()->accounts().empty());
}

TEST_F(OAuthAccounts, ASignInWaitingForTheBrowserCanBeAbandoned) {
  signin_test::IdentityProvider idp{fixture.server, "/o/oauth2/v2/auth", "/token"};
  // A browser that opens and never comes back.
  auto opened = std::make_shared<QSemaphore>(0);
  // Returning true reports the browser as opened, so the sign-in goes on to wait for an answer.
  // The lambda holds its own share of the semaphore, which therefore stays valid for as long as
  // the service keeps the launcher.
  service->setBrowserLauncher([opened](const std::string&) {
    opened->release();
    return true;
  });
  auto waiting = service->signInGmail(QString(), std::nullopt, std::nullopt, std::nullopt, false);
  // Wait until the launcher has run: only then does the unfinished future mean that the sign-in is
  // waiting for the browser. A successful tryAcquire also uses up the permit, so the semaphore is
  // back at zero for the second round below.
  app_test::waitOrAbort([&] { return opened->tryAcquire(); });
  EXPECT_FALSE(waiting.isFinished());
  service->cancelSignIn();
  // An abandoned sign-in finishes with an empty result and not with an exception; the reason is
  // found in the banner.
  EXPECT_EQ(settle(waiting).result(), std::nullopt);
  EXPECT_TRUE(banner().startsWith(QStringLiteral("Gmail sign-in failed: "))) << banner().toStdString();
  EXPECT_TRUE(stored().empty());

  // A second sign-in abandons the first one still waiting, then runs itself.
  auto first = service->signInGmail(QString(), std::nullopt, std::nullopt, std::nullopt, false);
  // The first sign-in must have used the silent launcher before it is replaced on the next line.
  // Otherwise it could pick up the browser that follows redirects and complete, and nothing would
  // be left to abandon.
  app_test::waitOrAbort([&] { return opened->tryAcquire(); });
  service->setBrowserLauncher(signin_test::followingBrowser(fixture.server.ca_file()));
  fixture.server.on("GET", "/oauth2/v3/userinfo", Reply::json(R"({"email":"ada@example.test"})"));
  // There is no cancelSignIn() in between: starting the second sign-in is what has to end the
  // first.
  auto second = service->signInGmail(QString(), std::nullopt, std::nullopt, std::nullopt, false);
  EXPECT_EQ(settle(first).result(), std::nullopt);
  ASSERT_TRUE(settle(second).result().has_value()) << banner().toStdString();
  // The first sign-in ended without an account, yet its failure must not remain in the banner once
  // the second has succeeded.
  EXPECT_TRUE(banner().isEmpty()) << banner().toStdString();
  EXPECT_EQ(stored().size(), 1u);
}

// The Google access token the sign-in stored (still current in these tests); none: a failure.
class StoredTokens final : public AccountTokenSource {
 public:
  explicit StoredTokens(std::shared_ptr<MailStore> store) : store_(std::move(store)) {}
  // The secret is handed out as stored, with no expiry check and no renewal, so using this source
  // sends nothing to the token endpoint. The other kinds of token throw, which makes a stray
  // request for a Microsoft token fail.
  std::string ensureGmailAccessToken(const AccountID& id) override {
    if (auto token = store_->loadAccountSecret(id, "gmail_access")) return *token;
    throw ProviderError::authFailed();
  }
  std::string ensureGraphAccessToken(const AccountID&) override { throw ProviderError::authFailed(); }
  std::string ensureGraphMailboxRulesAccessToken(const AccountID&) override { throw ProviderError::authFailed(); }
  std::string exchangeOnlineAccessToken(const AccountID&, const std::string&, const std::string&) override {
    throw ProviderError::authFailed();
  }

 private:
  std::shared_ptr<MailStore> store_;
};

// Sign-in's token service as the application hands it to account management.
class SignInTokenSource final : public AccountTokenSource {
 public:
  explicit SignInTokenSource(std::shared_ptr<TokenService> service) : service_(std::move(service)) {}
  std::string ensureGmailAccessToken(const AccountID& id) override { return service_->ensureGmailAccessToken(id); }
  std::string ensureGraphAccessToken(const AccountID& id) override { return service_->ensureGraphAccessToken(id); }
  std::string ensureGraphMailboxRulesAccessToken(const AccountID& id) override {
    return service_->ensureGraphMailboxRulesAccessToken(id);
  }
  // The one forward whose name differs between the two interfaces. Client and tenant are passed on
  // because an Exchange account may be registered under a client of its own, as "client-2" is in
  // the test below.
  std::string exchangeOnlineAccessToken(const AccountID& id, const std::string& client,
                                        const std::string& tenant) override {
    return service_->ensureExchangeOnlineAccessToken(id, client, tenant);
  }

 private:
  std::shared_ptr<TokenService> service_;
};

// Microsoft tokens of their own scope reach the providers that need them: a Microsoft 365
// account's server rules go with the mailbox-settings token (its general token lacks that
// permission), and an Exchange account signed in with Microsoft asks Exchange with a current
// Exchange Online token for its own client, renewed once and then reused while it lasts.
TEST_F(OAuthAccounts, ScopedMicrosoftTokensReachRulesAndExchange) {
  auto& server = fixture.server;
  ::setenv("TOVRIN_BASE_URL_GRAPH", server.base_url().c_str(), 1);
  // The expiry is inside the token and far ahead, so the second folder listing must find it still
  // current. The "expired-ews-token" stored further down is not a JWT and carries no expiry of its
  // own.
  const std::string ewsToken = signin_test::jwt(R"({"exp":4102444800})");  // the year 2100
  // The token handler writes the forms while the server answers, and the test body reads them
  // afterwards; both do so under this lock.
  std::mutex lock;
  std::vector<std::multimap<std::string, std::string>> tokenForms;
  server.on("POST", "/common/oauth2/v2.0/token", [&](const tovrin_test::RecordedRequest& r) {
    // The form is recorded before the answer is chosen, so a declined renewal is counted as well.
    const auto form = signin_test::decodeForm(r.body);
    std::lock_guard guard(lock);
    tokenForms.push_back(form);
    if (form.find("refresh_token")->second == "refresh-declined")
      return Reply::json(R"({"error":"consent_required","error_description":"AADSTS65001: consent"})", 400);
    // The requested scope decides which token comes back. For example, "offline_access
    // MailboxSettings.ReadWrite" gives "rules-token", and a form without a scope falls through to
    // "graph-token". That is how the later checks can tell which kind of token a provider sent.
    const std::string scope = form.count("scope") ? form.find("scope")->second : "";
    const std::string access = text::contains(scope, "MailboxSettings.ReadWrite") ? "rules-token"
                               : text::contains(scope, "EWS.AccessAsUser.All")    ? ewsToken
                                                                                   : "graph-token";
    return Reply::json(R"({"access_token":")" + access + R"(","refresh_token":"refresh-2","expires_in":3600})");
  });
  // Only the rules token is accepted. A provider that sent the general Graph token would get the
  // 403, and the rule listing below would fail.
  server.on("GET", "/v1.0/me/mailFolders/inbox/messageRules", [](const tovrin_test::RecordedRequest& r) {
    if (r.header("Authorization") != "Bearer rules-token")
      return Reply::json(R"({"error":{"code":"ErrorAccessDenied","message":"Access is denied."}})", 403);
    return Reply::json(R"({"value":[{"id":"r1","displayName":"Newsletters","sequence":1,"isEnabled":true}]})");
  });
  tovrin_test::EwsFixture ews(server, "F-IN");
  // The folder listing is the only action scripted here; another action gets a 404 that names it,
  // which makes an unexpected call easy to recognise.
  ews.set_other([](const std::string& action, const tovrin_test::RecordedRequest&) {
    if (action != "FindFolder") return Reply::text("not scripted: " + action, 404);
    return tovrin_test::EwsFixture::xml(tovrin_test::EwsFixture::soap(
        "<m:FindFolderResponse><m:ResponseMessages><m:FindFolderResponseMessage ResponseClass=\"Success\">"
        "<m:ResponseCode>NoError</m:ResponseCode><m:RootFolder><t:Folders><t:Folder><t:FolderId Id=\"F-IN\" "
        "ChangeKey=\"k\"/><t:FolderClass>IPF.Note</t:FolderClass><t:DisplayName>Inbox</t:DisplayName>"
        "<t:TotalCount>0</t:TotalCount><t:UnreadCount>0</t:UnreadCount></t:Folder></t:Folders></m:RootFolder>"
        "</m:FindFolderResponseMessage></m:ResponseMessages></m:FindFolderResponse>"));
  });

  // Both accounts are written straight into the store, so no browser takes part. Each needs three
  // things before a token can be renewed: the account, a configuration with its client id, and a
  // refresh token.
  Account graph = signin_test::account(ProviderType::microsoftGraph, "ada@contoso.test");
  graph.authType = AuthType::oauthPkce;
  Account exchange = signin_test::account(ProviderType::exchangeEws, "ada@fabrikam.test");
  exchange.authType = AuthType::oauthPkce;
  auto store = profile.store();
  store->upsertAccount(graph);
  store->upsertAccountConfig(graph.id, "graph_oauth", ProviderType::microsoftGraph, R"({"oauthClientId":"client-1"})");
  store->saveAccountSecret(graph.id, "graph_refresh", "refresh-graph");
  store->upsertAccount(exchange);
  const nlohmann::json config{
      {"emailAddress", exchange.emailAddress},
      {"endpoints", {{"email", exchange.emailAddress}, {"ewsUrl", ews.endpoint()}, {"protocols", nlohmann::json::object()}}},
      {"oauthClientId", "client-2"}};
  store->upsertAccountConfig(exchange.id, "ews", ProviderType::exchangeEws, config.dump());
  store->saveAccountSecret(exchange.id, "ews_refresh", "refresh-ews");
  // An access token is already stored, so the provider must notice that it cannot be used and must
  // not simply send it.
  store->saveAccountSecret(exchange.id, "ews_access", "expired-ews-token");
  // The store was filled behind the model's back, so the model is told about the accounts here.
  // The token source then follows before the rebuild that creates the providers used below.
  profile.model->accounts()->setAccounts({graph, exchange});
  service->setTokenSource(
      std::make_shared<SignInTokenSource>(std::make_shared<TokenService>(store, fixture.settings())));
  settle(service->rebuildProvidersFromPersistence());

  auto rules = service->providerRegistry().content().rules.at(graph.id);
  std::vector<MailServerRule> listed;
  // listRules hands back its result directly, so it runs on a thread of its own, and join()
  // guarantees that the list is complete before it is read. An exception leaving this lambda would
  // end the whole process.
  std::thread([&] { listed = rules->listRules(graph.id); }).join();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed.front().displayName, "Newsletters");

  auto mail = service->providerRegistry().primaryMailProvider(exchange.id);
  ASSERT_NE(mail, nullptr);
  // The first run has to renew the token and the second has to reuse it. The count of token forms
  // below proves it, as a second renewal would make it three.
  for (int run = 0; run < 2; ++run) {
    std::vector<Mailbox> boxes;
    std::thread([&] { boxes = mail->listMailboxes(exchange.id); }).join();
    EXPECT_FALSE(boxes.empty()) << run;
  }
  // Without this flag the loop would pass even if no request had reached Exchange. Each one that
  // did must carry the renewed token, so the expired one was not even tried.
  bool askedExchange = false;
  for (const auto& r : server.requests()) {
    if (r.path != tovrin_test::EwsFixture::kPath) continue;
    askedExchange = true;
    EXPECT_EQ(r.header("Authorization"), "Bearer " + ewsToken);
  }
  EXPECT_TRUE(askedExchange);

  std::unique_lock guard(lock);
  ASSERT_EQ(tokenForms.size(), 2u);  // the rules token once, the Exchange token once for both lists
  // The forms are in the order of the calls above: the rules were listed before the mailboxes, so
  // index 0 is the rules token and index 1 the Exchange token.
  EXPECT_EQ(tokenForms[0].find("scope")->second, "offline_access MailboxSettings.ReadWrite");
  EXPECT_EQ(tokenForms[0].find("refresh_token")->second, "refresh-graph");
  EXPECT_EQ(tokenForms[1].find("scope")->second, "offline_access https://outlook.example.test/EWS.AccessAsUser.All");
  EXPECT_EQ(tokenForms[1].find("client_id")->second, "client-2");
  EXPECT_EQ(tokenForms[1].find("refresh_token")->second, "refresh-ews");
  // The lock must be released before the next token request. The handler takes it too, and this
  // thread would be waiting in join() for an answer that could not be given.
  guard.unlock();
  // The token endpoint returns a new refresh token along with the access token, and both must
  // replace the stored ones: "refresh-ews" becomes "refresh-2".
  EXPECT_EQ(store->loadAccountSecret(exchange.id, "ews_refresh"), "refresh-2");
  EXPECT_EQ(store->loadAccountSecret(exchange.id, "ews_access"), ewsToken);

  // A permission never granted reaches the person as the sentence that says what to do.
  store->saveAccountSecret(graph.id, "graph_refresh", "refresh-declined");
  // The earlier listing left a usable rules token behind. It is overwritten so that the next
  // listing has to renew, and only then does "refresh-declined" reach the token endpoint and draw
  // the consent error.
  store->saveAccountSecret(graph.id, "rules_access", "");
  std::string refused;
  std::thread([&] {
    // The exception has to be caught inside the thread, because it cannot cross join(). Its text
    // is carried out through the captured string.
    try {
      rules->listRules(graph.id);
    } catch (const std::exception& e) {
      refused = e.what();
    }
  }).join();
  EXPECT_NE(refused.find("Mail rules permission was not granted."), std::string::npos) << refused;
  ::unsetenv("TOVRIN_BASE_URL_GRAPH");
}

// A mismatch text may appear only when both addresses are known and really differ. An address that
// cannot be found out gives no text instead of a false alarm.
TEST_F(OAuthAccounts, GmailCredentialsOfAnotherAddressAreNamed) {
  signin_test::IdentityProvider idp{fixture.server, "/o/oauth2/v2/auth", "/token"};
  fixture.server.on("GET", "/oauth2/v3/userinfo", Reply::json(R"({"email":"ada@example.test"})"));
  const auto added = settle(service->signInGmail(QString(), std::nullopt, std::nullopt, std::nullopt, false)).result();
  ASSERT_TRUE(added.has_value()) << banner().toStdString();
  // The source is exchanged after the sign-in, which has stored the access token it reads. From
  // here on the user-info endpoint is the only one the checks need.
  service->setTokenSource(std::make_shared<StoredTokens>(profile.store()));

  const QString other = QString::fromUtf8(
      "Gmail credentials are for eve@example.test, but this account is ada@example.test. Re-authenticate under "
      "Settings \u2192 Accounts with the correct Google account.");
  const struct {
    const char* name;
    Reply userInfo;
    QString expected;
    std::optional<QString> text;
  } cases[] = {
      {"another address", Reply::json(R"({"email":"eve@example.test"})"), QStringLiteral("ada@example.test"), other},
      {"letter case only", Reply::json(R"({"email":"ADA@Example.TEST"})"), QStringLiteral("ada@example.test"),
       std::nullopt},
      {"blanks around the signed-in address", Reply::json(R"({"email":" \t eve@example.test\n"})"),
       QStringLiteral("ada@example.test"), other},
      {"blanks around the expected address count",
       Reply::json(R"({"email":"ada@example.test"})"), QStringLiteral(" ada@example.test"),
       QString::fromUtf8("Gmail credentials are for ada@example.test, but this account is  ada@example.test. "
                         "Re-authenticate under Settings \u2192 Accounts with the correct Google account.")},
      {"no address", Reply::json(R"({"name":"Eve"})"), QStringLiteral("ada@example.test"), std::nullopt},
      {"blank address", Reply::json(R"({"email":"  "})"), QStringLiteral("ada@example.test"), std::nullopt},
      {"refused", Reply::json(R"({"error":"backend"})", 503), QStringLiteral("ada@example.test"), std::nullopt},
      {"unreadable", Reply::text("<html>", 200, "text/html"), QStringLiteral("ada@example.test"), std::nullopt},
  };
  for (const auto& c : cases) {
    fixture.server.on("GET", "/oauth2/v3/userinfo", c.userInfo);
    EXPECT_EQ(settle(service->gmailCredentialEmailMismatchMessage(*added, c.expected)).result(), c.text) << c.name;
  }
  // The count is taken before gmailSignedInEmail, whose one request is the "+ 1" in the comparison
  // further down. The IMAP account must add nothing to it.
  const auto asked = fixture.server.requests().size();
  EXPECT_EQ(settle(service->gmailSignedInEmail(*added)).result(), std::nullopt);  // the unreadable answer

  // No stored Google tokens: no token, no user-info request, no text.
  const Account imap = signin_test::account(ProviderType::imapSmtp, "imap@example.test");
  profile.store()->upsertAccount(imap);
  // If the endpoint were asked after all, this answer would produce a mismatch text, so the empty
  // result cannot come about by chance.
  fixture.server.on("GET", "/oauth2/v3/userinfo", Reply::json(R"({"email":"eve@example.test"})"));
  EXPECT_EQ(settle(service->gmailCredentialEmailMismatchMessage(imap.id, QStringLiteral("imap@example.test"))).result(),
            std::nullopt);
  EXPECT_EQ(fixture.server.requests().size(), asked + 1);
  EXPECT_TRUE(banner().isEmpty()) << banner().toStdString();
  profile.store()->deleteAccount(imap.id);
}

TEST_F(OAuthAccounts, ReconnectsOfOtherAccountsDoNothing) {
  // Both providers are ready to answer, so a sign-in started by mistake would be recorded as an
  // authorize request and could not go unnoticed.
  signin_test::IdentityProvider google{fixture.server, "/o/oauth2/v2/auth", "/token"};
  signin_test::IdentityProvider microsoft{fixture.server, "/common/oauth2/v2.0/authorize", "/common/oauth2/v2.0/token"};
  const Account imap = signin_test::account(ProviderType::imapSmtp, "imap@example.test");
  profile.store()->upsertAccount(imap);
  settle(service->finishNewAccountSelection(imap.id, false));
  // An empty banner could not tell "left alone" from "cleared". With a text already there, both a
  // new error and a reset would be seen.
  profile.model->logging()->setLastErrorMessage(QStringLiteral("earlier"));
  // A well-formed id that was never stored, to cover the unknown account besides the one of
  // another kind.
  const AccountID unknown{*Uuid::parse("0000000F-0000-4000-8000-00000000000F")};
  for (const AccountID& id : {imap.id, unknown}) {
    settle(service->reconnectGmailAccount(id));
    settle(service->reconnectMicrosoftGraphAccount(id));
  }
  EXPECT_EQ(banner(), QStringLiteral("earlier"));
  EXPECT_TRUE(google.authorizeRequests().empty());
  EXPECT_TRUE(microsoft.authorizeRequests().empty());
}

// Says whether a mail orchestrator runs the sync; nothing else of the sync layer.
class OrchestratorWork final : public AccountWorkControl {
 public:
  explicit OrchestratorWork(bool orchestrator, bool refuseWrites = false)
      : orchestrator_(orchestrator), refuseWrites_(refuseWrites) {}
  QFuture<void> stopAccountWork(const AccountID&) override { return StoreOnlyWorkControl().stopAccountWork({}); }
  void stopEwsStreaming() override {}
  void providersRebuilt(AccountProviderRegistry&) override {}
  bool hasMailOrchestrator() const override { return orchestrator_; }
  // Refusing: the page is not written, as with a full disk.
  QFuture<void> ingestMessages(AppModel& model, std::vector<Message> messages) override {
    // The refusal comes as a failed future and not as an exception thrown from the call, so it
    // reaches the caller the way a write that fails later would.
    if (refuseWrites_) return futures::failedFuture<void>(PersistenceError::unknown("disk full"));
    // The base class does the actual write, so with refusal off the messages really arrive in the
    // store.
    return AccountWorkControl::ingestMessages(model, std::move(messages));
  }

 private:
  bool orchestrator_;
  bool refuseWrites_;
};

// A Gmail account the wizard set up without a mail orchestrator gets its folders and first inbox
// page from the Gmail service; a failure of that only reaches the log, and with an orchestrator
// nothing is asked here (the orchestrator takes the account up).
TEST_F(OAuthAccounts, WithoutAnOrchestratorAGmailAccountGetsItsFirstFoldersHere) {
  signin_test::IdentityProvider idp{fixture.server, "/o/oauth2/v2/auth", "/token"};
  fixture.server.on("GET", "/oauth2/v3/userinfo", Reply::json(R"({"email":"ada@example.test","name":"Ada"})"));
  ::setenv("TOVRIN_BASE_URL_GMAIL", (fixture.server.base_url() + "/gmail").c_str(), 1);
  // A failed ASSERT returns from the test at once; the guard still removes the variable then, so
  // later tests in this process do not inherit the address.
  const auto unset = qScopeGuard([] { ::unsetenv("TOVRIN_BASE_URL_GMAIL"); });
  fixture.server.on("GET", "/gmail/users/me/labels",
                    Reply::json(R"({"labels":[{"id":"INBOX","name":"INBOX","type":"system"},)"
                                R"({"id":"SENT","name":"SENT","type":"system"}]})"));
  // The list gives only ids, so the message itself takes a second request to the route below.
  fixture.server.on("GET", "/gmail/users/me/messages", Reply::json(R"({"messages":[{"id":"m1"}]})"));
  fixture.server.on("GET", "/gmail/users/me/messages/m1",
                    Reply::json(R"({"id":"m1","labelIds":["INBOX","UNREAD"],"internalDate":"1700000000000",)"
                                R"("snippet":"Hello","payload":{"headers":[{"name":"Subject","value":"Welcome"},)"
                                R"({"name":"From","value":"Bob <bob@example.test>"}]}})"));
  // Counts the requests whose path starts with "/gmail/", the prefix put into the base URL above:
  // "/gmail/users/me/labels" adds 1, "/oauth2/v3/userinfo" adds 0. Sign-in traffic on the same
  // server is thereby left out.
  const auto gmailRequests = [&] {
    std::size_t n = 0;
    for (const auto& r : fixture.server.requests()) n += r.path.rfind("/gmail/", 0) == 0;
    return n;
  };
  service->setTokenSource(std::make_shared<StoredTokens>(profile.store()));
  const auto added = settle(service->signInGmail(QString(), std::nullopt, std::nullopt, std::nullopt, false)).result();
  ASSERT_TRUE(added.has_value()) << banner().toStdString();

  // This case comes first while no folders are stored yet, so the missing requests are due to the
  // orchestrator and not to folders already present.
  service->setWorkControl(std::make_shared<OrchestratorWork>(true));
  settle(service->bootstrapAccountAfterWizard(*added));
  EXPECT_EQ(gmailRequests(), 0u);
  EXPECT_TRUE(profile.store()->listMailboxes(*added).empty());

  // A first page whose write fails leaves no sync token: the next sync starts from the beginning
  // and brings those messages, instead of starting after them.
  const MailboxID inbox(*added, "INBOX");
  // No orchestrator, and message writes refused: the two folders are saved, but the page is not,
  // and the sync token has to stay absent with it.
  service->setWorkControl(std::make_shared<OrchestratorWork>(false, true));
  settle(service->bootstrapAccountAfterWizard(*added));
  EXPECT_EQ(profile.store()->listMailboxes(*added).size(), 2u);
  EXPECT_TRUE(profile.store()->listMessages(inbox).empty());
  EXPECT_FALSE(profile.store()->loadSyncToken(inbox).has_value());
  // Stored folders make the bootstrap skip its work, so they must go before the next run;
  // otherwise that run would ask for nothing and the page would stay empty.
  profile.store()->deleteMailboxes(*added);

  service->setWorkControl(std::make_shared<OrchestratorWork>(false));
  settle(service->bootstrapAccountAfterWizard(*added));
  EXPECT_TRUE(banner().isEmpty()) << banner().toStdString();
  EXPECT_EQ(profile.store()->listMailboxes(*added).size(), 2u);
  const auto page = profile.store()->listMessages(inbox);
  ASSERT_EQ(page.size(), 1u);
  EXPECT_EQ(page.front().subject, "Welcome");
  EXPECT_TRUE(profile.store()->loadSyncToken(inbox).has_value());

  // Folders stored: nothing is asked again.
  const std::size_t asked = gmailRequests();
  settle(service->bootstrapGmailMailboxesIfNeeded(*added));
  EXPECT_EQ(gmailRequests(), asked);

  // A listing that fails leaves the banner alone and is logged.
  profile.model->logging()->setLogMinimumLevel(AppLogLevel::debug);
  profile.store()->deleteMailboxes(*added);
  ASSERT_TRUE(profile.store()->listMailboxes(*added).empty());
  fixture.server.on("GET", "/gmail/users/me/labels", Reply::json(R"({"error":{"code":400,"message":"Bad request"}})", 400));
  settle(service->bootstrapGmailMailboxesIfNeeded(*added));
  EXPECT_TRUE(banner().isEmpty()) << banner().toStdString();
  bool logged = false;
  // One and the same entry must match in source, level and opening words; the reason after the
  // colon is left open.
  for (const auto& entry : settle(profile.model->logging()->fetchLogsForUI(50)).result())
    logged |= entry.source == QStringLiteral("gmail.wizard") && entry.level == AppLogLevel::warning &&
              entry.message.startsWith(QStringLiteral("Gmail account saved; initial mailbox sync failed: "));
  EXPECT_TRUE(logged);

  // Before a mail operation: a Gmail account's token is had first and its failure passes on;
  // another account asks for nothing.
  struct CountingTokens final : AccountTokenSource {
    std::string ensureGmailAccessToken(const AccountID&) override {
      // The request is counted before it can fail, so a refused token request shows in the total
      // as well.
      ++asked;
      if (fail) throw ProviderError::authFailed();
      return "token";
    }
    // The Microsoft kinds count into the same total, so the final check also rules out that the
    // IMAP account asked for one of those.
    std::string ensureGraphAccessToken(const AccountID&) override { return token(); }
    std::string ensureGraphMailboxRulesAccessToken(const AccountID&) override { return token(); }
    std::string exchangeOnlineAccessToken(const AccountID&, const std::string&, const std::string&) override {
      return token();
    }
    std::string token() {
      ++asked;
      return "token";
    }
    std::atomic<int> asked{0};
    std::atomic<bool> fail{false};
  };
  auto tokens = std::make_shared<CountingTokens>();
  service->setTokenSource(tokens);
  // The outcome is read from the finished future with failureOf, so a failure becomes false and
  // does not throw through the test.
  const auto prepared = [&](const AccountID& id) {
    auto done = settle(service->prepareGmailForMailOpsIfNeeded(id));
    return !futures::failureOf(done);
  };
  EXPECT_TRUE(prepared(*added));
  EXPECT_EQ(tokens->asked.load(), 1);
  tokens->fail = true;
  EXPECT_FALSE(prepared(*added));
  Account imap = signin_test::account(ProviderType::imapSmtp, "imap@example.test");
  profile.store()->upsertAccount(imap);
  settle(service->finishNewAccountSelection(imap.id, false));
  // The source is still set to fail here, so success means that no token was requested for this
  // account. The total stays at 2: one token granted and one refused, both for the Gmail account.
  EXPECT_TRUE(prepared(imap.id));
  EXPECT_EQ(tokens->asked.load(), 2);
}

}  // namespace
}  // namespace accounts_test
