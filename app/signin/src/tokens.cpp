/*
 * Hands out access tokens by account and service family, using the stored token while it is valid
 * and a refresh otherwise. The ensure methods meet in coalesced, where the first caller does the
 * work and callers with the same key wait for its result. lock_ covers the maps of flights,
 * back-offs and account mutexes, and is not held during a request. The account mutex is held
 * during the work, because several families renew through the same stored refresh token and may
 * replace it. A failed token request starts a back-off for its account and family.
 */
#include "tovrin_app_signin/tokens.hpp"

#include <future>

#include "tovrin_app/provider_error.hpp"
#include "tovrin_app/text.hpp"
#include "vendor_support.hpp"

namespace tovrin_app {

// A shared future lets several waiting callers read the same token or receive the same exception.
struct TokenService::Flight {
  std::shared_future<std::string> result;
};

TokenService::TokenService(std::shared_ptr<MailStore> store, SignInSettings settings)
    : TokenService(std::move(store), std::move(settings), Options{}) {}

// credentials_ is built from *store_, so store must not be null and store_ has to be declared
// before credentials_: members are initialised in the order of their declaration.
TokenService::TokenService(std::shared_ptr<MailStore> store, SignInSettings settings, Options options)
    : store_(std::move(store)), credentials_(*store_), settings_(std::move(settings)), options_(std::move(options)) {}

// Expiry checks and back-offs both use this clock, so a clock set in the options moves them
// together.
Instant TokenService::now() const { return options_.clock ? options_.clock() : signin_support::now(); }

// Takes lock_ only for the lookup. The caller locks the returned mutex afterwards, so waiting for
// one account does not hold up the others.
std::shared_ptr<std::mutex> TokenService::accountMutex(const AccountID& accountId) {
  std::lock_guard<std::mutex> guard(lock_);
  auto& m = accountMutexes_[accountId.uuidString()];
  if (!m) m = std::make_shared<std::mutex>();
  return m;
}

// Runs work once for callers that ask at the same time and gives them all its outcome. Work
// happens on the first caller's thread, with no second thread involved, so that caller must finish
// the flight on every path: a promise left unset would keep the others waiting.
std::string TokenService::coalesced(Family family, const AccountID& accountId, bool forceRefresh,
                                    const std::function<std::string()>& work) {
  const auto key = accountId.uuidString() + ":" + std::to_string(static_cast<int>(family));
  // Forced and ordinary requests fly separately, since an ordinary one may be answered from the
  // store and a forced caller must not get that token. The back-off uses the key without ":force",
  // so a forced refresh has to wait as well.
  const auto flightKey = key + (forceRefresh ? ":force" : "");
  std::shared_ptr<Flight> flight;
  std::promise<std::string> promise;
  bool leader = false;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (auto b = backoff_.find(key); b != backoff_.end()) {
      // Until the time is up, callers get the earlier error again without a new request. This
      // comes before the stored token is looked at, so a back-off from a forced refresh holds back
      // ordinary callers too.
      if (now() < b->second.first) throw b->second.second;
      backoff_.erase(b);
    }
    if (auto it = flights_.find(flightKey); it != flights_.end()) {
      flight = it->second;
    } else {
      flight = std::make_shared<Flight>();
      // The future is shared before the flight enters the map, so a caller that finds the flight
      // can wait on it straight away.
      flight->result = promise.get_future().share();
      flights_.emplace(flightKey, flight);
      leader = true;
    }
  }
  if (!leader) {
    // Called with no lock held, and before this caller starts to wait.
    if (options_.joinedInFlight) options_.joinedInFlight(accountId, family);
    return flight->result.get();
  }
  try {
    std::string token;
    {
      // Work reads the refresh token after this lock is taken. If rules and graph both need a
      // renewal, the second one starts from the refresh token the first one stored.
      auto mutex = accountMutex(accountId);
      std::lock_guard<std::mutex> accountGuard(*mutex);
      token = work();
    }
    promise.set_value(std::move(token));
  } catch (const TokenRequestError& e) {
    {
      std::lock_guard<std::mutex> guard(lock_);
      // The server's Retry-After counts when it could be read, otherwise retryDelay from the
      // options. The entry is written before the promise is set, so a caller that was waiting and
      // tries again at once already meets the back-off.
      backoff_.insert_or_assign(key, std::make_pair(now() + e.retryAfter().value_or(options_.retryDelay), e));
    }
    promise.set_exception(std::current_exception());
  } catch (const ProviderError& e) {
    promise.set_exception(std::current_exception());
    // Reports a refused sign-in once for each flight, from the caller that did the work and not
    // from those that joined. Only the graph and gmail families count; an authFailed for rules,
    // meetings, Teams or Zoom reaches the callers but is not reported here.
    if (e.errorCase() == ProviderError::Case::authFailed && (family == Family::graph || family == Family::gmail) &&
        options_.signInRefused)
      options_.signInRefused(accountId);
  } catch (...) {
    // Other failures, such as a lost connection, start no back-off, so the next call may try again
    // at once.
    promise.set_exception(std::current_exception());
  }
  {
    std::lock_guard<std::mutex> guard(lock_);
    // The flight leaves the map only after its result is set. A caller that arrives in between
    // joins a finished flight and gets its answer without waiting.
    flights_.erase(flightKey);
  }
  // The first caller reads the shared result as well, so a stored exception is thrown to it in the
  // same way as to the others.
  return flight->result.get();
}

// Picks the method for a family known only at run time, as tokenFunction needs.
std::string TokenService::ensure(Family family, const AccountID& accountId, bool forceRefresh) {
  switch (family) {
    case Family::graph: return ensureGraphAccessToken(accountId, forceRefresh);
    case Family::rules: return ensureGraphMailboxRulesAccessToken(accountId, forceRefresh);
    case Family::onlineMeetings: return ensureGraphOnlineMeetingsAccessToken(accountId, forceRefresh);
    case Family::gmail: return ensureGmailAccessToken(accountId, forceRefresh);
    case Family::teams: return ensureTeamsAccessToken(accountId, forceRefresh);
    case Family::zoom: return ensureZoomAccessToken(accountId, forceRefresh);
    case Family::exchangeOnline: break;
  }
  throw ProviderError::authFailed();  // the Exchange Online token needs its client settings
}

std::string TokenService::ensureGraphAccessToken(const AccountID& accountId, bool forceRefresh) {
  return coalesced(Family::graph, accountId, forceRefresh, [&] { return graph(accountId, forceRefresh); });
}

std::string TokenService::ensureGraphMailboxRulesAccessToken(const AccountID& accountId, bool forceRefresh) {
  return coalesced(Family::rules, accountId, forceRefresh,
                   [&] { return graphFamily(Family::rules, accountId, forceRefresh); });
}

std::string TokenService::ensureGraphOnlineMeetingsAccessToken(const AccountID& accountId, bool forceRefresh) {
  return coalesced(Family::onlineMeetings, accountId, forceRefresh,
                   [&] { return graphFamily(Family::onlineMeetings, accountId, forceRefresh); });
}

std::string TokenService::ensureGmailAccessToken(const AccountID& accountId, bool forceRefresh) {
  return coalesced(Family::gmail, accountId, forceRefresh, [&] { return gmail(accountId, forceRefresh); });
}

std::string TokenService::ensureTeamsAccessToken(const AccountID& accountId, bool forceRefresh) {
  return coalesced(Family::teams, accountId, forceRefresh, [&] { return teams(accountId, forceRefresh); });
}

std::string TokenService::ensureZoomAccessToken(const AccountID& accountId, bool forceRefresh) {
  return coalesced(Family::zoom, accountId, forceRefresh, [&] { return zoom(accountId, forceRefresh); });
}

namespace {

// What a refresh needs to know about the app registration; graphClient makes sure that neither
// field is empty.
struct GraphClient {
  std::string clientId;
  std::string tenant;
};

// The client of an account signed in with our flow ("graph_oauth"); authFailed otherwise.
GraphClient graphClient(MailStore& store, const AccountID& accountId) {
  auto json = loadConfigFor(store, accountId, CredentialKeys::graphOAuth, ProviderType::microsoftGraph);
  if (!json) throw ProviderError::authFailed();
  const auto config = GraphOAuthPersistedConfig::fromJson(*json);
  GraphClient client{std::string(text::trimmed(config.oauthClientId)), {}};
  if (client.clientId.empty()) throw ProviderError::authFailed();
  // A missing or blank tenant falls back to "common", Microsoft's shared endpoint for work, school
  // and personal accounts.
  if (config.azureTenant) client.tenant = std::string(text::trimmed(*config.azureTenant));
  if (client.tenant.empty()) client.tenant = "common";
  return client;
}

// An empty stored value counts as missing; both mean the user has to sign in again.
std::string requiredSecret(const AccountCredentialStore& credentials, const AccountID& id, const char* key) {
  auto value = credentials.load(id, key);
  if (!value || value->empty()) throw ProviderError::authFailed();
  return *value;
}

// Gives the stored token only if storedTokenIsValid accepts it together with the expiry saved
// beside it. Nothing is returned for a missing, empty or expired token, and the callers then
// refresh.
std::optional<std::string> cachedToken(const AccountCredentialStore& credentials, const AccountID& id,
                                       const std::string& key, Instant now) {
  auto token = credentials.load(id, key);
  if (!token || token->empty()) return std::nullopt;
  if (!storedTokenIsValid(*token, credentials.load(id, CredentialKeys::expiryKey(key)), now)) return std::nullopt;
  return token;
}

// New refresh token, then access token, then expiry.
void storeRenewal(const AccountCredentialStore& credentials, const AccountID& id, const char* refreshKey,
                  const std::optional<std::string>& refreshToken, const std::string& accessKey,
                  const std::string& accessToken, const std::optional<Instant>& expiresAt) {
  // The refresh token goes first: if a later save fails, the one that may have replaced the old
  // token is already kept. An answer without a new refresh token leaves the stored one in place.
  if (refreshKey && refreshToken && !refreshToken->empty()) credentials.save(id, refreshKey, *refreshToken);
  credentials.save(id, accessKey, accessToken);
  if (expiresAt) credentials.save(id, CredentialKeys::expiryKey(accessKey), ExpiryText::format(*expiresAt));
}

struct GraphFamilyValues {
  const char* scope;
  const char* tokenKey;
  const char* declinedText;
};

// Every family other than rules gets the meeting values, so call this with rules or onlineMeetings
// only. The meeting token shares its storage key with the Teams token.
GraphFamilyValues familyValues(TokenService::Family family) {
  if (family == TokenService::Family::rules)
    return {GraphOAuthPKCE::mailboxSettingsReadWriteScope, CredentialKeys::rulesAccess,
            "Mail rules permission was not granted. Use Settings \u2192 Accounts \u2192 Re-authenticate for this "
            "Microsoft account and accept the consent prompt."};
  return {GraphOAuthPKCE::onlineMeetingsScope, CredentialKeys::teamsAccess,
          "Teams meeting permission was not granted. Enable Teams in Settings \u2192 Manage accounts and accept the "
          "Microsoft consent prompt, or use Re-authenticate on this account."};
}

}  // namespace

// The client and the refresh token are checked before the stored access token. An account that
// lost either fails with authFailed even while its access token would still be valid.
std::string TokenService::graph(const AccountID& accountId, bool forceRefresh) {
  const auto client = graphClient(*store_, accountId);
  const auto refreshToken = requiredSecret(credentials_, accountId, CredentialKeys::graphRefresh);
  if (!forceRefresh) {
    if (auto token = cachedToken(credentials_, accountId, CredentialKeys::graphAccess, now())) return *token;
  }
  const auto tokens = GraphOAuthPKCE::refresh(
      settings_, {client.clientId, client.tenant, GraphOAuthPKCE::defaultScopes()}, refreshToken);
  storeRenewal(credentials_, accountId, CredentialKeys::graphRefresh, tokens.refreshToken, CredentialKeys::graphAccess,
               tokens.accessToken, tokens.expiresAt);
  return tokens.accessToken;
}

// Gets a token for one extra permission with the account's main Graph refresh token. The narrow
// scope keeps this token apart from the mail token, and it is stored under its own key.
std::string TokenService::graphFamily(Family family, const AccountID& accountId, bool forceRefresh) {
  const auto values = familyValues(family);
  const auto client = graphClient(*store_, accountId);
  const auto refreshToken = requiredSecret(credentials_, accountId, CredentialKeys::graphRefresh);
  if (!forceRefresh) {
    if (auto token = cachedToken(credentials_, accountId, values.tokenKey, now())) return *token;
  }
  TokenAnswer answer;
  try {
    answer = requestTokens(GraphOAuthPKCE::tokenEndpoint(settings_, client.tenant),
                           {{"client_id", client.clientId},
                            {"grant_type", "refresh_token"},
                            {"refresh_token", refreshToken},
                            {"scope", std::string("offline_access ") + values.scope}});
  } catch (const TokenRequestError& e) {
    // The scope was never granted (or the grant needs the user again): say which permission.
    const bool consentMissing = e.oauthError() == "consent_required" || text::contains(e.detail(), "AADSTS65001");
    // Turning the error into a ProviderError also keeps it out of the back-off, since coalesced
    // starts one only for TokenRequestError. After giving consent the user can therefore try again
    // at once.
    if (consentMissing) throw ProviderError::serverRejected(values.declinedText);
    if (family == Family::rules && e.oauthError() == "interaction_required")
      throw ProviderError::serverRejected(
          "Microsoft authentication needs attention before rules can be loaded. Use Settings \u2192 Accounts "
          "\u2192 Re-authenticate for this Microsoft account.");
    // This test comes after the consent cases, so that a missing permission is named instead of
    // being reported as a lost sign-in.
    if (e.grantRevoked()) throw ProviderError::authFailed();
    throw;
  }
  const auto expiresAt = expiryForNewToken(answer.accessToken, answer.expiresIn, now());
  storeRenewal(credentials_, accountId, CredentialKeys::graphRefresh, answer.refreshToken, values.tokenKey,
               answer.accessToken, expiresAt);
  return answer.accessToken;
}

// Asks the user for one permission in the browser and stores the tokens that come back, so the
// next ensure call can find them.
void TokenService::graphConsent(Family family, const AccountID& accountId, const InteractiveOptions& options) {
  const auto values = familyValues(family);
  const auto client = graphClient(*store_, accountId);
  const auto tokens = GraphOAuthPKCE::signIn(
      settings_, {client.clientId, client.tenant, {"offline_access", values.scope}}, false, options);
  // The account is locked only after the browser part is over. Taking the mutex earlier would
  // block token renewals for this account for as long as the user needs.
  auto mutex = accountMutex(accountId);
  std::lock_guard<std::mutex> guard(*mutex);
  storeRenewal(credentials_, accountId, CredentialKeys::graphRefresh, tokens.refreshToken, values.tokenKey,
               tokens.accessToken, tokens.expiresAt);
}

void TokenService::requestGraphMailboxRulesConsent(const AccountID& accountId, const InteractiveOptions& options) {
  graphConsent(Family::rules, accountId, options);
}

void TokenService::requestGraphOnlineMeetingsConsent(const AccountID& accountId, const InteractiveOptions& options) {
  graphConsent(Family::onlineMeetings, accountId, options);
}

// Renews without looking at the stored token, hence the fixed forced flag: all callers share one
// flight for the account. That flight uses the client and tenant of the caller that started it.
std::string TokenService::refreshMailboxScopedToken(const AccountID& accountId, const std::string& oauthClientId,
                                                    const std::string& azureTenant) {
  return coalesced(Family::exchangeOnline, accountId, true, [&] {
    auto refreshToken = credentials_.load(accountId, CredentialKeys::ewsRefresh);
    if (!refreshToken) throw ProviderError::authFailed();
    const auto config = GraphOAuthPKCE::exchangeMailboxOnly(settings_, oauthClientId, azureTenant);
    const auto tokens =
        GraphOAuthPKCE::refresh(settings_, config, *refreshToken, signin_support::joined(config.scopes));
    // With the lifetime the token endpoint gave: a token that carries no expiry of its own (one
    // not readable as a JWT) is reused until then instead of renewed at every request.
    storeRenewal(credentials_, accountId, CredentialKeys::ewsRefresh, tokens.refreshToken, CredentialKeys::ewsAccess,
                 tokens.accessToken, tokens.expiresAt);
    return tokens.accessToken;
  });
}

std::string TokenService::ensureExchangeOnlineAccessToken(const AccountID& accountId, const std::string& oauthClientId,
                                                          const std::string& azureTenant) {
  // The stored token is checked before coalesced, so unlike in the other families a valid one is
  // still handed out during a back-off.
  if (auto token = cachedToken(credentials_, accountId, CredentialKeys::ewsAccess, now())) return *token;
  return refreshMailboxScopedToken(accountId, oauthClientId, azureTenant);
}

std::string TokenService::gmail(const AccountID& accountId, bool forceRefresh) {
  auto json = loadConfigFor(*store_, accountId, CredentialKeys::gmailOAuth, ProviderType::gmail);
  if (!json) throw ProviderError::authFailed();
  const auto config = GmailOAuthPersistedConfig::fromJson(*json);
  const std::string clientId(text::trimmed(config.clientId));
  if (clientId.empty()) throw ProviderError::authFailed();
  const auto refreshToken = requiredSecret(credentials_, accountId, CredentialKeys::gmailRefresh);
  if (!forceRefresh) {
    if (auto token = cachedToken(credentials_, accountId, CredentialKeys::gmailAccess, now())) return *token;
  }
  const auto tokens = GmailOAuth::refresh(settings_, clientId, refreshToken);
  storeRenewal(credentials_, accountId, CredentialKeys::gmailRefresh, tokens.refreshToken, CredentialKeys::gmailAccess,
               tokens.accessToken, tokens.expiresAt);
  // Runs after the new tokens are stored and still under the account mutex, so another renewal of
  // this account cannot come in between. A token taken from the store returns earlier and skips
  // this step.
  GmailAccountCredentials::reloadTransportSecrets(credentials_, accountId, tokens.accessToken);
  return tokens.accessToken;
}

// A Teams refresh token of its own takes precedence; the Graph grant is used only when there is
// none. With neither, the account counts as not connected.
std::string TokenService::teams(const AccountID& accountId, bool forceRefresh) {
  auto refreshToken = credentials_.load(accountId, CredentialKeys::teamsRefresh);
  if (!refreshToken || refreshToken->empty()) {
    // A Microsoft 365 account reaches Teams through its own grant.
    if (loadConfigFor(*store_, accountId, CredentialKeys::graphOAuth, ProviderType::microsoftGraph))
      return graphFamily(Family::onlineMeetings, accountId, forceRefresh);
    throw TeamsError::notConnected();
  }
  if (!forceRefresh) {
    if (auto token = cachedToken(credentials_, accountId, CredentialKeys::teamsAccess, now())) return *token;
  }
  const auto tokens = TeamsOAuth::refresh(settings_, std::nullopt, *refreshToken);
  storeTeamsTokens(credentials_, accountId, tokens);
  return tokens.accessToken;
}

std::string TokenService::zoom(const AccountID& accountId, bool forceRefresh) {
  auto refreshToken = credentials_.load(accountId, CredentialKeys::zoomRefresh);
  // Unlike graph and gmail, a valid stored token is enough here even if the refresh token is
  // missing.
  if (!forceRefresh) {
    if (auto token = cachedToken(credentials_, accountId, CredentialKeys::zoomAccess, now())) return *token;
  }
  if (!refreshToken || refreshToken->empty()) {
    // A stored access token without a refresh token shows that the account was connected before,
    // so the user must sign in again. With no trace of either, Zoom was not connected.
    if (credentials_.load(accountId, CredentialKeys::zoomAccess)) throw ProviderError::authFailed();
    throw ZoomError::simple(ZoomError::Case::notConnected);
  }
  const auto tokens = ZoomOAuth::refresh(settings_, std::nullopt, *refreshToken);
  storeZoomTokens(credentials_, accountId, tokens);
  return tokens.accessToken;
}

// The returned function shares ownership of the service and keeps it alive for as long as the
// function exists. It does not force a refresh, so a valid stored token is reused.
std::function<std::string(const AccountID&)> TokenService::tokenFunction(std::shared_ptr<TokenService> service,
                                                                        Family family) {
  return [service = std::move(service), family](const AccountID& accountId) {
    return service->ensure(family, accountId, false);
  };
}

// Static and without a lock of its own: teams() calls it with the account mutex held, and other
// callers have to keep renewals of the same account apart themselves.
void TokenService::storeTeamsTokens(const AccountCredentialStore& credentials, const AccountID& accountId,
                                    const GraphOAuthTokens& tokens) {
  storeRenewal(credentials, accountId, CredentialKeys::teamsRefresh, tokens.refreshToken, CredentialKeys::teamsAccess,
               tokens.accessToken, tokens.expiresAt);
}

// Follows the same save order and locking rule as storeTeamsTokens, with the Zoom keys.
void TokenService::storeZoomTokens(const AccountCredentialStore& credentials, const AccountID& accountId,
                                   const ZoomOAuth::Tokens& tokens) {
  storeRenewal(credentials, accountId, CredentialKeys::zoomRefresh, tokens.refreshToken, CredentialKeys::zoomAccess,
               tokens.accessToken, tokens.expiresAt);
}

}  // namespace tovrin_app
