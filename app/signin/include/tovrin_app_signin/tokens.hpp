#pragma once
// Hands out usable access tokens and renews them shortly before they expire: Microsoft Graph
// (and its mail-rules and online-meetings tokens), the Exchange Online token, Google, Teams and
// Zoom. One service per process, shared by everything that needs a token.
//
// Renewal rules:
//  - One renewal per account at a time: concurrent callers for the same token wait for the
//    renewal in flight and share its result (one request), and renewals of different tokens of
//    one account (which may rotate the same refresh token) run one after another.
//  - A renewal stores the new refresh token first, then the access token, then its expiry, so
//    an access token never sits beside a refresh token that was already replaced.
//  - A token is used only while its stored expiry (else its own "exp") lies more than two
//    minutes ahead; every stored token gets an expiry (the answer's, the token's own, or an hour).
//  - Only "invalid_grant" means "reconnect" (ProviderError::authFailed). A 429 or 5xx is
//    TokenRequestError and the token is not asked for again before the server's Retry-After (or
//    a minute) has passed: callers try again later.
//
// Every call blocks on the keychain and the network: call it from a worker (the token worker,
// a core pool thread), never from the GUI thread.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "tovrin_app/ids.hpp"
#include "tovrin_app/mail_store.hpp"
#include "tovrin_app_signin/credentials.hpp"
#include "tovrin_app_signin/google.hpp"
#include "tovrin_app_signin/microsoft.hpp"
#include "tovrin_app_signin/oauth_flow.hpp"
#include "tovrin_app_signin/settings.hpp"
#include "tovrin_app_signin/zoom.hpp"

namespace tovrin_app {

class TokenService {
 public:
  enum class Family { graph, rules, onlineMeetings, exchangeOnline, gmail, teams, zoom };

  struct Options {
    std::function<Instant()> clock;  // the wall clock unless set
    std::chrono::seconds retryDelay{60};  // wait after a 429/5xx without Retry-After
    // Called when a caller joins a renewal already in flight (for diagnostics and tests).
    std::function<void(const AccountID&, Family)> joinedInFlight;
    // The account's own Microsoft 365 or Google sign-in was refused or is gone (authFailed from
    // a graph or gmail renewal): only signing in again helps. Called on the renewing thread.
    std::function<void(const AccountID&)> signInRefused;
  };

  TokenService(std::shared_ptr<MailStore> store, SignInSettings settings);
  TokenService(std::shared_ptr<MailStore> store, SignInSettings settings, Options options);

  // `forceRefresh` skips the stored token (it was just refused with a 401).
  std::string ensureGraphAccessToken(const AccountID& accountId, bool forceRefresh = false);
  std::string ensureGraphMailboxRulesAccessToken(const AccountID& accountId, bool forceRefresh = false);
  std::string ensureGraphOnlineMeetingsAccessToken(const AccountID& accountId, bool forceRefresh = false);
  // Always renews; "ews_refresh" first, then "ews_access".
  std::string refreshMailboxScopedToken(const AccountID& accountId, const std::string& oauthClientId,
                                        const std::string& azureTenant);
  // The stored "ews_access" while its own expiry lies more than two minutes ahead, else
  // refreshMailboxScopedToken: every Exchange request asks for the token, and renewing it for
  // each would soon be refused as a request loop.
  std::string ensureExchangeOnlineAccessToken(const AccountID& accountId, const std::string& oauthClientId,
                                              const std::string& azureTenant);
  std::string ensureGmailAccessToken(const AccountID& accountId, bool forceRefresh = false);
  // A Teams sign-in of its own ("teams_refresh"), else the online-meetings token of a Microsoft
  // 365 account; TeamsError::notConnected otherwise.
  std::string ensureTeamsAccessToken(const AccountID& accountId, bool forceRefresh = false);
  // ZoomError::notConnected when the account has no Zoom tokens.
  std::string ensureZoomAccessToken(const AccountID& accountId, bool forceRefresh = false);

  std::string ensure(Family family, const AccountID& accountId, bool forceRefresh);

  // Consent for an extra scope of a Microsoft 365 account: a new browser sign-in for that scope.
  void requestGraphMailboxRulesConsent(const AccountID& accountId, const InteractiveOptions& options);
  void requestGraphOnlineMeetingsConsent(const AccountID& accountId, const InteractiveOptions& options);

  // Runs `request` with a current token; when the server refuses it (BearerUnauthorized), renews
  // once and runs it again. A second refusal reaches the caller.
  template <class F>
  auto withFreshTokenOnce(Family family, const AccountID& accountId, F request) -> decltype(request(std::string())) {
    try {
      return request(ensure(family, accountId, false));
    } catch (const BearerUnauthorized&) {
      return request(ensure(family, accountId, true));
    }
  }

  // The form the secrets bridge takes (a current token or a throw); the service must stay alive
  // as long as the function does, which holding it shared guarantees.
  static std::function<std::string(const AccountID&)> tokenFunction(std::shared_ptr<TokenService> service,
                                                                     Family family);

  // The meetings model stores sign-in results with these (refresh token first).
  static void storeTeamsTokens(const AccountCredentialStore& credentials, const AccountID& accountId,
                               const GraphOAuthTokens& tokens);
  static void storeZoomTokens(const AccountCredentialStore& credentials, const AccountID& accountId,
                              const ZoomOAuth::Tokens& tokens);

  const SignInSettings& settings() const { return settings_; }

 private:
  struct Flight;
  struct AccountLock;
  std::string coalesced(Family family, const AccountID& accountId, bool forceRefresh,
                        const std::function<std::string()>& work);
  std::shared_ptr<std::mutex> accountMutex(const AccountID& accountId);
  Instant now() const;

  std::string graph(const AccountID& accountId, bool forceRefresh);
  std::string graphFamily(Family family, const AccountID& accountId, bool forceRefresh);
  std::string gmail(const AccountID& accountId, bool forceRefresh);
  std::string teams(const AccountID& accountId, bool forceRefresh);
  std::string zoom(const AccountID& accountId, bool forceRefresh);
  void graphConsent(Family family, const AccountID& accountId, const InteractiveOptions& options);

  std::shared_ptr<MailStore> store_;
  AccountCredentialStore credentials_;
  SignInSettings settings_;
  Options options_;

  std::mutex lock_;
  std::map<std::string, std::shared_ptr<Flight>> flights_;
  std::map<std::string, std::shared_ptr<std::mutex>> accountMutexes_;
  std::map<std::string, std::pair<Instant, TokenRequestError>> backoff_;
};

}  // namespace tovrin_app
