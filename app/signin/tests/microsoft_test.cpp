// Microsoft sign-in and tokens against the fixture server as identity platform and Graph, with
// a real store file and the real keychain.
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <thread>

#include "signin_fixture.hpp"
#include "tovrin_app/json.hpp"
#include "tovrin_app/provider_error.hpp"
#include "tovrin_app_signin/microsoft.hpp"
#include "tovrin_app_signin/tokens.hpp"

namespace signin_test {
namespace {

using tovrin_test::Reply;

// Each test gets its own server, store file and identity provider, and no state passes from one
// test to the next. The declaration order counts: `store` is taken from `storage`, and `idp` and
// `settings` from `fixture`, so those two must be built first and destroyed last.
struct Microsoft : ::testing::Test {
  ServerFixture fixture;
  StoreFixture storage;
  // The deleter does nothing because `storage` owns the store; this pointer only lends it to code
  // that takes a shared_ptr. Nothing that keeps a copy may outlive `storage`.
  std::shared_ptr<MailStore> store{storage.store.get(), [](MailStore*) {}};
  // The paths carry the tenant "organizations", which `signIn` passes and `signedInAccount` writes
  // into the configuration. With another tenant the requests would miss these routes.
  IdentityProvider idp{fixture.server, "/organizations/oauth2/v2.0/authorize", "/organizations/oauth2/v2.0/token"};
  SignInSettings settings = fixture.settings();

  // The profile that sign-in reads once it has an access token. A test that needs a different
  // answer registers the same route again, and the later registration takes over.
  Microsoft() {
    fixture.server.on("GET", "/v1.0/me",
                      Reply::json(R"({"mail":"ada@contoso.test","displayName":"Ada L","id":"1"})"));
  }
  InteractiveOptions browser() { return {followingBrowser(fixture.server.ca_file()), nullptr, std::chrono::seconds(60)}; }

  GraphAccountSignInService::SignInResult signIn(const std::optional<AccountID>& existing = std::nullopt,
                                                 const std::vector<Account>& accounts = {}) {
    // The blank client ID stands for "none entered", so the sign-in falls back to
    // `settings.microsoftClientId`, which the first test checks in the authorize request.
    return GraphAccountSignInService::signIn(*store, storage.credentials, settings, " ", "organizations", existing,
                                             accounts, browser());
  }

  // A signed-in account whose stored access token is `access` with the given expiry text.
  AccountID signedInAccount(const std::string& access, const std::optional<std::string>& expiry) {
    // Writes the records straight into the store and keychain instead of signing in, so the
    // identity provider has seen no request yet and tests can count token requests from zero.
    const auto a = account(ProviderType::microsoftGraph, "ada@contoso.test");
    store->upsertAccount(a);
    store->upsertAccountConfig(a.id, "graph_oauth", ProviderType::microsoftGraph,
                               R"({"oauthClientId":"client-1","azureTenant":"organizations"})");
    storage.credentials.save(a.id, "graph_refresh", "refresh-0");
    storage.credentials.save(a.id, "graph_access", access);
    // Without an expiry no entry is written at all, which is how a token of unknown age looks to
    // the token service.
    if (expiry) storage.credentials.save(a.id, "graph_access_expires", *expiry);
    return a.id;
  }
  // A negative number gives an instant in the past: `expiresIn(-10)` is a token that ran out ten
  // seconds ago.
  std::string expiresIn(int seconds) { return ExpiryText::format(now() + std::chrono::seconds(seconds)); }
  std::optional<std::string> secret(const AccountID& id, const char* key) { return storage.credentials.load(id, key); }
};

TEST_F(Microsoft, WholeSignInStoresTheAccountConfigurationAndTokens) {
  const auto result = signIn();
  EXPECT_TRUE(idp.pkceVerified());

  ASSERT_EQ(idp.authorizeRequests().size(), 1u);
  // Copied, because the second sign-in below adds to the recorded requests.
  const auto authorize = idp.authorizeRequests()[0];
  std::vector<std::string> names;
  for (const auto& [name, value] : decodeForm(authorize.query)) names.push_back(name);
  // A new account asks for a fresh login; the other items are the fixed eight.
  EXPECT_NE(authorize.query.find("&prompt=login"), std::string::npos);
  // The parameters are dereferenced without a check, so a missing one would crash the test instead
  // of failing it cleanly; the same holds for the scope and response mode.
  EXPECT_EQ(authorize.params.find("client_id")->second, settings.microsoftClientId);
  EXPECT_EQ(authorize.params.find("scope")->second,
            "offline_access User.Read Mail.ReadWrite Mail.Send Calendars.ReadWrite Contacts.ReadWrite Tasks.ReadWrite");
  EXPECT_EQ(authorize.params.find("response_mode")->second, "query");

  const auto& account = result.account;
  EXPECT_EQ(account.emailAddress, "ada@contoso.test");
  EXPECT_EQ(account.displayName, "Ada L");
  EXPECT_EQ(account.providerType, ProviderType::microsoftGraph);
  EXPECT_EQ(account.authType, AuthType::oauthPkce);
  ASSERT_EQ(store->listAccounts().size(), 1u);
  EXPECT_EQ(secret(account.id, "graph_refresh"), "refresh-1");
  EXPECT_EQ(secret(account.id, "graph_access"), "access-1");
  const auto expiry = ExpiryText::parse(*secret(account.id, "graph_access_expires"));
  ASSERT_TRUE(expiry);
  // The answer grants 3600 seconds. Asking for more than 55 minutes leaves five for the test's own
  // running time and still proves that the lifetime was added to the current time.
  EXPECT_GT(*expiry, now() + std::chrono::minutes(55));
  EXPECT_EQ(store->loadAccountConfig(account.id, "graph_oauth")->configJSON,
            GraphOAuthPersistedConfig({settings.microsoftClientId, "organizations"}).toJson());
  // The profile request is the last one of the sign-in, since it needs the access token from the
  // code exchange.
  const auto me = fixture.server.requests().back();
  EXPECT_EQ(me.header("Authorization"), "Bearer access-1");

  // Reconnecting keeps the account and asks for no fresh login.
  auto renamed = account;
  // The new name exists only in the list handed to `signIn`; this test doesn't write it to the
  // store. Getting "Work" back shows that a reconnect takes the name from that list and not from
  // the profile, which still says "Ada L".
  renamed.displayName = "Work";
  const auto again = signIn(account.id, {renamed});
  EXPECT_EQ(again.account.id, account.id);
  EXPECT_EQ(again.account.displayName, "Work");
  // Index 1 is the reconnect. An existing ID is what drops the prompt parameter; index 0 was the
  // new account above.
  EXPECT_EQ(idp.authorizeRequests()[1].query.find("prompt"), std::string::npos);
}

// In turn: a well-formed state that isn't the one sent, a right state without a code, and a
// provider error with and without a description. The pluses in "The+user+declined" travel as %2B
// and arrive as literal pluses, so the expected spaces show that the sign-in itself turns them
// into blanks for the message.
TEST_F(Microsoft, CallbacksThatEndTheSignIn) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> items;  // "STATE" stands for the real state
    ProviderError expected;
  } cases[] = {
      {{{"code", "c"}, {"state", "0E2B9D4C-6F1A-4B8E-9C3D-2A5F7E1B0C9D"}}, ProviderError::authFailed()},
      {{{"state", "STATE"}}, ProviderError::authFailed()},
      {{{"error", "access_denied"}, {"error_description", "The+user+declined"}, {"state", "STATE"}},
       ProviderError::serverRejected("Microsoft sign-in failed (access_denied). The user declined")},
      {{{"error", "access_denied"}, {"state", "STATE"}},
       ProviderError::serverRejected("Microsoft sign-in failed (access_denied).")},
  };
  for (const auto& c : cases) {
    // The fixture cannot know the state in advance: it substitutes the authorize request's own.
    fixture.server.on("GET", "/organizations/oauth2/v2.0/authorize", [&](const tovrin_test::RecordedRequest& r) {
      // A copy, because the table is const and the state differs for each sign-in.
      auto items = c.items;
      for (auto& [name, value] : items)
        if (value == "STATE") value = r.params.find("state")->second;
      // The redirect goes to the address named in the request, as the loopback port is known only
      // once the listener runs.
      return Reply{302, {{"Location", OAuthPkce::urlWithQuery(r.params.find("redirect_uri")->second, items)}}, "", {}};
    });
    try {
      signIn();
      // ADD_FAILURE lets the remaining cases run; FAIL would leave the test at the first one.
      ADD_FAILURE() << "no error";
    } catch (const ProviderError& e) {
      EXPECT_EQ(e, c.expected) << e.what();
    }
  }
  // Checked once for all cases: none got as far as exchanging a code, so no account was written
  // either.
  EXPECT_TRUE(idp.tokenRequests().empty());
  EXPECT_TRUE(store->listAccounts().empty());
}

// The provider's AADSTS50011 text is replaced by instructions that name the client ID and the
// address to register. That address has no port, although the one actually sent has.
TEST_F(Microsoft, UnregisteredRedirectOfTheUsersOwnClientIsExplained) {
  fixture.server.on("GET", "/organizations/oauth2/v2.0/authorize", [&](const tovrin_test::RecordedRequest& r) {
    const QueryItems items{{"error", "invalid_request"},
                           {"error_description", "AADSTS50011: The redirect URI does not match"},
                           {"state", r.params.find("state")->second}};
    return Reply{302, {{"Location", OAuthPkce::urlWithQuery(r.params.find("redirect_uri")->second, items)}}, "", {}};
  });
  try {
    // Called directly because the fixture's `signIn` passes a blank client ID, and this case needs
    // one the user entered.
    GraphAccountSignInService::signIn(*store, storage.credentials, settings, "my-own-client", "organizations",
                                      std::nullopt, {}, browser());
    FAIL() << "no error";
  } catch (const ProviderError& e) {
    EXPECT_EQ(std::string(e.what()),
              "Microsoft sign-in redirect URI is not registered for client ID my-own-client. Register redirect URI "
              "http://127.0.0.1/callback (Mobile and desktop applications) on your Entra app.");
  }
}

TEST_F(Microsoft, AnAnswerWithoutRefreshTokenStoresNothing) {
  // `defaultAnswer` serves token requests for which no reply is queued, here the code exchange.
  // The answer is valid apart from the missing refresh token, without which the account could not
  // renew its access after the 3600 seconds.
  idp.defaultAnswer = Reply::json(R"({"access_token":"a","expires_in":3600})");
  try {
    signIn();
    FAIL() << "no error";
  } catch (const ProviderError& e) {
    EXPECT_EQ(e.errorCase(), ProviderError::Case::serverRejected);
    EXPECT_NE(std::string(e.what()).find("No refresh token returned"), std::string::npos);
  }
  // The refresh token has to be checked before the account is saved, or a failed sign-in would
  // leave an account behind that can't fetch mail.
  EXPECT_TRUE(store->listAccounts().empty());
}

TEST_F(Microsoft, CachedTokenOrRefresh) {
  TokenService tokens(store, settings);
  // Valid by its stored expiry: no request.
  const auto valid = signedInAccount("cached", expiresIn(600));
  // 600 seconds are left, more than the renewal margin, so the stored token is returned as it is.
  EXPECT_EQ(tokens.ensureGraphAccessToken(valid), "cached");
  EXPECT_TRUE(idp.tokenRequests().empty());

  // No stored expiry and no expiry of its own: refreshed, not used unchecked.
  const auto unknownAge = signedInAccount("opaque", std::nullopt);
  EXPECT_EQ(tokens.ensureGraphAccessToken(unknownAge), "access-1");
  ASSERT_EQ(idp.tokenRequests().size(), 1u);
  const auto body = idp.tokenRequests()[0].body;
  EXPECT_EQ(formValue(body, "grant_type"), "refresh_token");
  EXPECT_EQ(formValue(body, "refresh_token"), "refresh-0");
  // The client ID comes from the account's own "graph_oauth" record. A grant belongs to the client
  // that obtained it, so the renewal must name the same one.
  EXPECT_EQ(formValue(body, "client_id"), "client-1");
  EXPECT_EQ(secret(unknownAge, "graph_refresh"), "refresh-1");

  // An answer without refresh_token and expires_in: the old refresh token stays, the expiry is
  // the token's own.
  const auto own = now() + std::chrono::minutes(30);
  // The exp claim counts whole seconds. The expected expiry is built from this truncated number
  // too, since `own` may carry a fraction that would make the comparison fail.
  const auto ownSeconds = std::chrono::duration_cast<std::chrono::seconds>(own.time_since_epoch()).count();
  const auto token = jwt("{\"exp\":" + std::to_string(ownSeconds) + "}");
  idp.queueTokenReply(Reply::json(R"({"access_token":")" + token + R"("})"));
  // Not expired yet, but 60 seconds are within the margin and the token is renewed. With the 600
  // seconds above, this places the margin between the two values.
  const auto soon = signedInAccount("old", expiresIn(60));
  EXPECT_EQ(tokens.ensureGraphAccessToken(soon), token);
  EXPECT_EQ(secret(soon, "graph_refresh"), "refresh-0");
  // The answer named no lifetime, so the stored expiry can only come from the claim inside the
  // token.
  EXPECT_EQ(ExpiryText::parse(*secret(soon, "graph_access_expires")), instantFromUnixSeconds(ownSeconds));

  // No refresh token at all: reconnect, even with a valid token.
  const auto noRefresh = signedInAccount("cached", expiresIn(600));
  storage.credentials.save(noRefresh, "graph_refresh", "");
  EXPECT_THROW(tokens.ensureGraphAccessToken(noRefresh), ProviderError);
}

TEST_F(Microsoft, OnlyInvalidGrantAsksToReconnect) {
  Instant clock = now();
  TokenService::Options options;
  // The service reads the time through this reference, so moving `clock` forward replaces real
  // waiting. `clock` and `refused` are declared before `tokens` because its options refer to them.
  options.clock = [&] { return clock; };
  // Only the refused grant says the account must sign in again.
  std::vector<AccountID> refused;
  options.signInRefused = [&](const AccountID& a) { refused.push_back(a); };
  TokenService tokens(store, settings, options);
  const auto id = signedInAccount("old", expiresIn(-10));

  // A busy server says nothing about the grant, so this failure must not reach `signInRefused`.
  idp.queueTokenReply(Reply{503, {{"Retry-After", "120"}}, "busy", {}});
  EXPECT_THROW(tokens.ensureGraphAccessToken(id), TokenRequestError);
  // Within the server's wait nothing is asked; afterwards it is.
  EXPECT_THROW(tokens.ensureGraphAccessToken(id), TokenRequestError);
  // Two calls but one request: the second error comes from the remembered wait of 120 seconds and
  // not from the server.
  EXPECT_EQ(idp.tokenRequests().size(), 1u);
  EXPECT_TRUE(refused.empty());
  // One second past the 120 the server asked for, so the next call may send again.
  clock += std::chrono::seconds(121);

  idp.queueTokenReply(Reply::json(R"({"error":"invalid_grant"})", 400));
  try {
    tokens.ensureGraphAccessToken(id);
    FAIL() << "no error";
  } catch (const ProviderError& e) {
    EXPECT_EQ(e.errorCase(), ProviderError::Case::authFailed);
  }
  EXPECT_EQ(idp.tokenRequests().size(), 2u);
  // Reported once, for this account, and only after the invalid_grant answer.
  EXPECT_EQ(refused, std::vector<AccountID>{id});
  // A refusal deletes nothing: both tokens are still in the keychain after the error.
  EXPECT_EQ(secret(id, "graph_refresh"), "refresh-0");
  EXPECT_EQ(secret(id, "graph_access"), "old");
}

TEST_F(Microsoft, ConcurrentRenewalsMakeOneRequest) {
  // `lock` guards `secondJoined`, which the second caller's thread sets and the server's handler
  // reads.
  std::mutex lock;
  std::condition_variable joined;
  bool secondJoined = false;
  TokenService::Options options;
  // Runs on a caller that finds a renewal for its account already under way, just before it shares
  // that result.
  options.joinedInFlight = [&](const AccountID&, TokenService::Family) {
    std::lock_guard<std::mutex> guard(lock);
    secondJoined = true;
    joined.notify_all();
  };
  TokenService tokens(store, settings, options);
  const auto id = signedInAccount("old", expiresIn(-10));
  // The answer is held until the second caller waits on the renewal in flight; its lifetime is
  // below the margin, so only sharing the renewal explains a single request.
  fixture.server.on("POST", "/organizations/oauth2/v2.0/token", [&](const tovrin_test::RecordedRequest&) {
    // Waiting releases the lock, so the hook can take it. The predicate covers a hook that ran
    // before the wait began, and the 30 seconds keep a broken build from hanging the test.
    std::unique_lock<std::mutex> guard(lock);
    joined.wait_for(guard, std::chrono::seconds(30), [&] { return secondJoined; });
    return Reply::json(R"({"access_token":"shared","refresh_token":"refresh-2","expires_in":60})");
  });
  auto first = std::async(std::launch::async, [&] { return tokens.ensureGraphAccessToken(id); });
  // The second caller starts only when the first one's request has reached the server, so it is
  // sure to find the renewal in flight. The request counts as received while its handler is still
  // holding the answer; otherwise the two would wait for each other.
  ASSERT_TRUE(fixture.server.wait_for_requests(1));
  auto second = std::async(std::launch::async, [&] { return tokens.ensureGraphAccessToken(id); });
  EXPECT_EQ(first.get(), "shared");
  EXPECT_EQ(second.get(), "shared");
  // Counted at the server, because the handler above replaced the identity provider's own token
  // route.
  EXPECT_EQ(fixture.server.request_count(), 1u);
  EXPECT_EQ(secret(id, "graph_refresh"), "refresh-2");
}

TEST_F(Microsoft, RefusedTokenIsRenewedOnceAndRetried) {
  TokenService tokens(store, settings);
  // By its stored expiry this token is good for 600 seconds, so no request is made up front. Only
  // the 401 reveals that the server no longer accepts it.
  const auto id = signedInAccount("stale-but-unexpired", expiresIn(600));
  int calls = 0;
  fixture.server.on("GET", "/v1.0/me", [&](const tovrin_test::RecordedRequest& r) {
    ++calls;
    if (r.header("Authorization") == "Bearer stale-but-unexpired") return Reply::json("{}", 401);
    return Reply::json(R"({"displayName":"Ada"})");
  });
  // The callable takes the token as a parameter because it may run twice: first with the stale
  // one, then, after a 401 and a renewal, with "access-1". It must therefore be harmless to
  // repeat.
  const auto me = tokens.withFreshTokenOnce(TokenService::Family::graph, id, [&](const std::string& token) {
    return GraphProfile::fetchMe(settings, token);
  });
  EXPECT_EQ(me.displayName, "Ada");
  EXPECT_EQ(calls, 2);
  // One renewal for one refusal; the retry used the token it brought.
  EXPECT_EQ(idp.tokenRequests().size(), 1u);

  // A second refusal reaches the caller.
  fixture.server.on("GET", "/v1.0/me", Reply::json("{}", 401));
  // Every profile request now gets a 401, so the renewed token is refused as well. The second
  // BearerUnauthorized is passed on, which is what ends the retrying.
  EXPECT_THROW(tokens.withFreshTokenOnce(TokenService::Family::graph, id,
                                         [&](const std::string& t) { return GraphProfile::fetchMe(settings, t); }),
               BearerUnauthorized);
}

TEST_F(Microsoft, ExtraScopeTokensAndConsent) {
  TokenService tokens(store, settings);
  const auto id = signedInAccount("graph", expiresIn(600));

  // The error code is the same invalid_grant that elsewhere means "sign in again". The AADSTS65001
  // in the description marks missing consent, and the user gets a message about the permission
  // instead.
  idp.queueTokenReply(Reply::json(R"({"error":"invalid_grant","error_description":"AADSTS65001: no consent"})", 400));
  try {
    tokens.ensureGraphMailboxRulesAccessToken(id);
    FAIL() << "no error";
  } catch (const ProviderError& e) {
    EXPECT_NE(std::string(e.what()).find("Mail rules permission was not granted."), std::string::npos);
  }

  // Consent: a new authorize request for the extra scope, then the token is stored.
  idp.defaultAnswer = Reply::json(R"({"access_token":"rules-1","refresh_token":"refresh-3","expires_in":3600})");
  // Runs the whole browser flow again; its code exchange is answered by `defaultAnswer`, as the
  // queued reply was used up above.
  tokens.requestGraphMailboxRulesConsent(id, browser());
  EXPECT_EQ(idp.authorizeRequests().back().params.find("scope")->second, "offline_access MailboxSettings.ReadWrite");
  EXPECT_EQ(secret(id, "rules_access"), "rules-1");
  // The refresh token from the consent replaces the account's main one, so later renewals of the
  // other tokens start from "refresh-3".
  EXPECT_EQ(secret(id, "graph_refresh"), "refresh-3");
  EXPECT_EQ(tokens.ensureGraphMailboxRulesAccessToken(id), "rules-1");

  // The online-meetings token renews with the account's grant and its own scope.
  idp.queueTokenReply(Reply::json(R"({"access_token":"teams-1","expires_in":3600})"));
  EXPECT_EQ(tokens.ensureTeamsAccessToken(id), "teams-1");
  EXPECT_EQ(formValue(idp.tokenRequests().back().body, "scope"), "offline_access OnlineMeetings.ReadWrite");
  EXPECT_EQ(secret(id, "teams_access"), "teams-1");
}

TEST_F(Microsoft, ExchangeOnlineTokenIsReusedUntilNearItsEnd) {
  TokenService tokens(store, settings);
  const auto a = account(ProviderType::exchangeEws, "ada@contoso.test");
  store->upsertAccount(a);
  // No "ews_refresh" is stored yet, so there is nothing to renew with and the call fails.
  EXPECT_THROW(tokens.refreshMailboxScopedToken(a.id, "ews-client", "organizations"), ProviderError);
  storage.credentials.save(a.id, "ews_refresh", "ews-refresh-0");
  idp.queueTokenReply(Reply::json(R"({"access_token":"ews-1","expires_in":3600})"));
  EXPECT_EQ(tokens.refreshMailboxScopedToken(a.id, "ews-client", "organizations"), "ews-1");
  const auto body = idp.tokenRequests().back().body;
  EXPECT_EQ(formValue(body, "scope"), "offline_access https://outlook.example.test/EWS.AccessAsUser.All");
  EXPECT_EQ(formValue(body, "client_id"), "ews-client");
  // The answer had no refresh token, so the stored one must stay or the next renewal would have
  // nothing to send.
  EXPECT_EQ(secret(a.id, "ews_refresh"), "ews-refresh-0");
  EXPECT_EQ(secret(a.id, "ews_access"), "ews-1");

  // The token ("ews-1" is opaque: no expiry of its own) is kept with the lifetime the endpoint
  // gave, and reused until then: the next requests ask the endpoint for nothing.
  EXPECT_TRUE(secret(a.id, "ews_access_expires").has_value());
  // A baseline instead of a fixed number, so the checks below don't depend on how many requests
  // came before.
  const auto asked = idp.tokenRequests().size();
  EXPECT_EQ(tokens.ensureExchangeOnlineAccessToken(a.id, "ews-client", "organizations"), "ews-1");
  EXPECT_EQ(tokens.ensureExchangeOnlineAccessToken(a.id, "ews-client", "organizations"), "ews-1");
  EXPECT_EQ(idp.tokenRequests().size(), asked);
  // Near its end it is renewed.
  storage.credentials.save(a.id, "ews_access_expires", expiresIn(30));
  idp.queueTokenReply(Reply::json(R"({"access_token":"ews-2","expires_in":3600})"));
  // Unlike `refreshMailboxScopedToken`, which asked the endpoint above, this call looks at the
  // stored expiry first: 30 seconds fall within the margin, so it renews.
  EXPECT_EQ(tokens.ensureExchangeOnlineAccessToken(a.id, "ews-client", "organizations"), "ews-2");
  EXPECT_EQ(idp.tokenRequests().size(), asked + 1);
}

TEST_F(Microsoft, TeamsOfAnotherAccountKindIsRenewed) {
  TokenService tokens(store, settings);
  const auto a = account(ProviderType::imapSmtp, "me@example.test");
  store->upsertAccount(a);
  // An IMAP account has no Microsoft grant to borrow, and no Teams sign-in is stored yet, so there
  // is no token to be had. The error is a TeamsError, not the ProviderError of the mail tokens.
  EXPECT_THROW(tokens.ensureTeamsAccessToken(a.id), TeamsError);

  // A second provider on the same server, because the separate Teams sign-in uses the "common"
  // tenant while the fixture's `idp` listens under "organizations".
  IdentityProvider common{fixture.server, "/common/oauth2/v2.0/authorize", "/common/oauth2/v2.0/token"};
  const auto signedIn = TeamsOAuth::signIn(settings, std::nullopt, browser());
  EXPECT_TRUE(common.pkceVerified());
  EXPECT_EQ(common.authorizeRequests()[0].params.find("scope")->second, "offline_access OnlineMeetings.ReadWrite");
  EXPECT_EQ(common.authorizeRequests()[0].query.find("prompt"), std::string::npos);
  // `signIn` only returns the tokens. They belong to the account once they are stored under its
  // ID, so this step must come before the next `ensureTeamsAccessToken`.
  TokenService::storeTeamsTokens(storage.credentials, a.id, signedIn);
  EXPECT_EQ(tokens.ensureTeamsAccessToken(a.id), "access-1");  // still valid: no request

  storage.credentials.save(a.id, "teams_access_expires", expiresIn(30));
  common.queueTokenReply(Reply::json(R"({"access_token":"teams-2","refresh_token":"teams-refresh-2"})"));
  EXPECT_EQ(tokens.ensureTeamsAccessToken(a.id), "teams-2");
  // "refresh-1" came from the Teams sign-in and was stored as "teams_refresh". The renewal goes to
  // the "common" endpoint, which is why `common` recorded it.
  EXPECT_EQ(formValue(common.tokenRequests().back().body, "refresh_token"), "refresh-1");
  // The grant was replaced by the answer's, so the next renewal must send the new one.
  EXPECT_EQ(secret(a.id, "teams_refresh"), "teams-refresh-2");
}

}  // namespace
}  // namespace signin_test
