#pragma once
// Microsoft sign-in: the authorization-code flow with PKCE against the Microsoft identity
// platform (our flow stands in for the vendor's sign-in library), the token record, the Graph
// profile, the account sign-in that stores an account with its tokens, and Teams sign-in for
// accounts of other providers. All calls block: run them on a worker, never the GUI thread.

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tovrin_app/account.hpp"
#include "tovrin_app/mail_store.hpp"
#include "tovrin_app_signin/credentials.hpp"
#include "tovrin_app_signin/oauth_flow.hpp"
#include "tovrin_app_signin/settings.hpp"

namespace tovrin_app {

// Tokens of one Microsoft sign-in or refresh. `expiresAt` is always set: the answer's lifetime,
// else the token's own expiry, else an hour.
struct GraphOAuthTokens {
  std::string accessToken;
  std::optional<std::string> refreshToken;
  std::optional<Instant> expiresAt;
  friend bool operator==(const GraphOAuthTokens&, const GraphOAuthTokens&) = default;
};

namespace GraphOAuthPKCE {

struct Config {
  std::string clientId;
  std::string tenant;
  std::vector<std::string> scopes;
};

inline constexpr const char* onlineMeetingsScope = "OnlineMeetings.ReadWrite";
inline constexpr const char* mailboxSettingsReadWriteScope = "MailboxSettings.ReadWrite";
// offline_access, User.Read, Mail.ReadWrite, Mail.Send, Calendars.ReadWrite,
// Contacts.ReadWrite, Tasks.ReadWrite
const std::vector<std::string>& defaultScopes();
// offline_access and the Exchange Online EWS scope (resource from the settings).
Config exchangeMailboxOnly(const SignInSettings& settings, const std::string& clientId, const std::string& tenant);

std::string authorizeEndpoint(const SignInSettings& settings, const std::string& tenant);
std::string tokenEndpoint(const SignInSettings& settings, const std::string& tenant);

// The browser sign-in. `preferFreshSession` asks the identity platform for a fresh login
// (prompt=login), so a browser that is signed in to another account does not pick it silently.
// Failures: the callback's "error" as ProviderError::serverRejected("Microsoft sign-in failed
// (...)"); a missing code or a state that is not ours as ProviderError::authFailed;
// SignInAbandoned; a refused code exchange as authFailed ("invalid_grant") or TokenRequestError.
GraphOAuthTokens signIn(const SignInSettings& settings, const Config& config, bool preferFreshSession,
                        const InteractiveOptions& options);

// A refresh grant. The answer's refresh token, or the one sent when there is none.
// "invalid_grant" is ProviderError::authFailed (reconnect); every other refusal is
// TokenRequestError (try again later).
GraphOAuthTokens refresh(const SignInSettings& settings, const Config& config, const std::string& refreshToken,
                         const std::optional<std::string>& scopeOverride = std::nullopt);

}  // namespace GraphOAuthPKCE

namespace GraphProfile {
struct Me {
  std::optional<std::string> mail;
  std::optional<std::string> userPrincipalName;
  std::optional<std::string> displayName;
};
// GET /v1.0/me. A 401 is BearerUnauthorized (the caller may refresh once and retry); any other
// non-2xx ProviderError::serverRejected.
Me fetchMe(const SignInSettings& settings, const std::string& accessToken);
}  // namespace GraphProfile

namespace GraphAccountSignInService {

// Stands for an address when the profile gives none; it can belong to nobody.
inline constexpr const char* kPlaceholderAddress = "unknown@microsoft-account.invalid";

struct SignInResult {
  Account account;
};

// Adds (no existingAccountId) or reconnects a Microsoft 365 account: browser sign-in (fresh
// login when adding), the profile, then the account, "graph_refresh", "graph_access",
// "graph_access_expires" and the "graph_oauth" configuration, in that order. An answer without
// a refresh token fails before anything is written.
SignInResult signIn(MailStore& store, const AccountCredentialStore& credentials, const SignInSettings& settings,
                    const std::string& clientId, const std::string& tenant,
                    const std::optional<AccountID>& existingAccountId, const std::vector<Account>& existingAccounts,
                    const InteractiveOptions& options);

}  // namespace GraphAccountSignInService

// Teams for accounts that are not Microsoft 365 accounts: a separate Microsoft sign-in for the
// online-meetings scope alone.
namespace TeamsOAuth {
// offline_access, OnlineMeetings.ReadWrite
const std::vector<std::string>& teamsOnlyScopes();
GraphOAuthPKCE::Config config(const SignInSettings& settings, const std::optional<std::string>& clientId);
GraphOAuthTokens signIn(const SignInSettings& settings, const std::optional<std::string>& clientId,
                        const InteractiveOptions& options);
GraphOAuthTokens refresh(const SignInSettings& settings, const std::optional<std::string>& clientId,
                         const std::string& refreshToken);
}  // namespace TeamsOAuth

class TeamsError : public std::runtime_error {
 public:
  enum class Case { meetingCreationFailed, notConnected };
  static TeamsError meetingCreationFailed(int status, const std::string& detail);
  static TeamsError notConnected();
  Case errorCase() const { return case_; }

 private:
  TeamsError(Case c, const std::string& text) : std::runtime_error(text), case_(c) {}
  Case case_;
};

}  // namespace tovrin_app
