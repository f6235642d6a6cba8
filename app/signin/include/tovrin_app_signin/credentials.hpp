#pragma once
// The names under which sign-in keeps an account's secrets and sign-in configurations, the
// store façade for the secrets, the expiry text beside every access token, and the sign-in
// configuration records. Secrets go to the keychain through the mail store; configurations are
// JSON text in the database. Nothing here keeps state or logs.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "tovrin_app/account.hpp"
#include "tovrin_app/ids.hpp"
#include "tovrin_app/mail_store.hpp"

namespace tovrin_app {

// Secret (keychain) and configuration (database) key names. "imap" and "smtp" exist in both
// spaces with unrelated values.
namespace CredentialKeys {
// configurations
inline constexpr const char* graphMsal = "graph_msal";
inline constexpr const char* graphOAuth = "graph_oauth";
inline constexpr const char* gmailOAuth = "gmail_oauth";
inline constexpr const char* imap = "imap";
inline constexpr const char* smtp = "smtp";
inline constexpr const char* ews = "ews";
inline constexpr const char* teams = "teams";
inline constexpr const char* zoom = "zoom";
// secrets
inline constexpr const char* graphAccess = "graph_access";
inline constexpr const char* graphAccessExpires = "graph_access_expires";
inline constexpr const char* graphRefresh = "graph_refresh";
inline constexpr const char* rulesAccess = "rules_access";
inline constexpr const char* rulesAccessExpires = "rules_access_expires";
inline constexpr const char* teamsAccess = "teams_access";
inline constexpr const char* teamsAccessExpires = "teams_access_expires";
inline constexpr const char* teamsRefresh = "teams_refresh";
inline constexpr const char* ewsAccess = "ews_access";
inline constexpr const char* ewsRefresh = "ews_refresh";
inline constexpr const char* ewsBasicPassword = "ews_basic_password";
inline constexpr const char* gmailAccess = "gmail_access";
inline constexpr const char* gmailAccessExpires = "gmail_access_expires";
inline constexpr const char* gmailRefresh = "gmail_refresh";
inline constexpr const char* zoomAccess = "zoom_access";
inline constexpr const char* zoomAccessExpires = "zoom_access_expires";
inline constexpr const char* zoomRefresh = "zoom_refresh";

// The expiry key that belongs to a token key ("graph_access" -> "graph_access_expires").
inline std::string expiryKey(std::string_view tokenKey) { return std::string(tokenKey) + "_expires"; }
}  // namespace CredentialKeys

// Reads and writes account secrets through the store (which keeps them in the keychain). No
// cache and no state: failures of the store reach the caller unchanged.
class AccountCredentialStore {
 public:
  explicit AccountCredentialStore(MailStore& store) : store_(&store) {}

  // Nothing when no secret is stored (never the empty text).
  std::optional<std::string> load(const AccountID& accountId, const std::string& key) const;
  // Replaces the secret; the empty text removes it.
  void save(const AccountID& accountId, const std::string& key, const std::string& secret) const;

  MailStore& store() const { return *store_; }

 private:
  MailStore* store_;
};

// Token expiry text: seconds since 2001-01-01 00:00:00 UTC as the shortest decimal that reads
// back to the same double, always with a fractional part ("1.0", "1.25").
namespace ExpiryText {
std::string format(Instant at);
// The whole text must be a finite number (no blanks, nothing after it); else nothing.
std::optional<Instant> parse(std::string_view text);
}  // namespace ExpiryText

// Tokens count as valid only while they expire more than this after now.
inline constexpr std::chrono::seconds kTokenValidityMargin{120};
// A token answer without a lifetime and without an expiry of its own is taken to last this long.
inline constexpr std::chrono::seconds kAssumedTokenLifetime{3600};

// Claims read from a JSON Web Token's payload; the signature is not verified (the token came
// straight from the token endpoint over TLS).
namespace TokenClaims {
// "exp" as an instant (a JSON number of seconds since 1970, fractions kept).
std::optional<Instant> expirationDate(std::string_view token);
// "hd", trimmed; nothing when absent, not text or blank.
std::optional<std::string> hostedDomain(std::optional<std::string_view> idToken);
}  // namespace TokenClaims

// The expiry to store for a fresh token: the answer's lifetime, else the token's own expiry,
// else the assumed lifetime.
Instant expiryForNewToken(const std::string& accessToken, std::optional<std::int64_t> expiresIn, Instant now);

// Whether a stored token is still usable: the stored expiry text when it reads, else the token's
// own expiry; a token with neither is not usable (its age is unknown).
bool storedTokenIsValid(const std::string& token, const std::optional<std::string>& expiryText, Instant now);

// The configuration of `key` when it was stored for `type`; otherwise nothing.
std::optional<std::string> loadConfigFor(MailStore& store, const AccountID& accountId, const std::string& key,
                                         ProviderType type);

// Configuration records (JSON text as stored).
struct GraphMSALPersistedConfig {
  std::string clientId;
  std::optional<std::string> tenant;
  std::string accountIdentifier;
  friend bool operator==(const GraphMSALPersistedConfig&, const GraphMSALPersistedConfig&) = default;
  std::string toJson() const;
  static GraphMSALPersistedConfig fromJson(std::string_view json);  // throws JsonDecodeError
};

struct GraphOAuthPersistedConfig {
  std::string oauthClientId;
  std::optional<std::string> azureTenant;
  friend bool operator==(const GraphOAuthPersistedConfig&, const GraphOAuthPersistedConfig&) = default;
  std::string toJson() const;
  static GraphOAuthPersistedConfig fromJson(std::string_view json);
};

enum class GoogleMailAccountAudience { unknown, workspace, consumer };

struct GmailOAuthPersistedConfig {
  std::string clientId;
  std::optional<std::string> googleHostedDomain;
  GoogleMailAccountAudience googleMailAudience = GoogleMailAccountAudience::unknown;
  friend bool operator==(const GmailOAuthPersistedConfig&, const GmailOAuthPersistedConfig&) = default;
  std::string toJson() const;
  static GmailOAuthPersistedConfig fromJson(std::string_view json);

  // (stored hosted domain, audience) at sign-in: a non-blank hosted domain means Workspace.
  static std::pair<std::optional<std::string>, GoogleMailAccountAudience> audienceAtSignIn(
      const std::optional<std::string>& hostedDomain, const std::string& email);
  // `consumerDomain` is the consumer mail domain (a setting).
  GoogleMailAccountAudience resolvedAudience(const std::string& primaryEmail,
                                             const std::string& consumerDomain) const;
};

struct TeamsIntegrationConfig {
  bool enabled = false;
  friend bool operator==(const TeamsIntegrationConfig&, const TeamsIntegrationConfig&) = default;
  std::string toJson() const;
  static TeamsIntegrationConfig fromJson(std::string_view json);
};

struct ZoomIntegrationConfig {
  bool enabled = false;
  std::optional<std::string> zoomEmail;
  friend bool operator==(const ZoomIntegrationConfig&, const ZoomIntegrationConfig&) = default;
  std::string toJson() const;
  static ZoomIntegrationConfig fromJson(std::string_view json);
};

}  // namespace tovrin_app
