/*
 * Signs a Microsoft user in through the browser with OAuth and PKCE, and stores the result as a
 * Graph account. GraphOAuthPKCE holds the protocol: it builds the tenant's endpoints, runs the
 * browser request, trades the code for tokens and refreshes them. The account service adds the
 * profile lookup, the choice between an existing and a new Account, and the writes, which start
 * only after tokens and profile are in hand. The Teams functions reuse the same protocol with
 * their own narrow scope list.
 */
#include "tovrin_app_signin/microsoft.hpp"

#include <nlohmann/json.hpp>

#include "json_fields.hpp"
#include "tovrin_app/provider_error.hpp"
#include "tovrin_app/text.hpp"
#include "tovrin_app_platform/oauth_clients.hpp"
#include "vendor_support.hpp"

namespace tovrin_app {

namespace GraphOAuthPKCE {

// Built once and returned by reference, which stays valid for the life of the program. Without
// offline_access the answer carries no refresh token, and account sign-in then fails.
const std::vector<std::string>& defaultScopes() {
  static const std::vector<std::string> scopes{"offline_access",      "User.Read",          "Mail.ReadWrite",
                                               "Mail.Send",           "Calendars.ReadWrite", "Contacts.ReadWrite",
                                               "Tasks.ReadWrite"};
  return scopes;
}

// The resource scope here belongs to Exchange Online rather than Graph. A Microsoft access token
// is issued for one resource, so these scopes are kept apart from the default list.
Config exchangeMailboxOnly(const SignInSettings& settings, const std::string& clientId, const std::string& tenant) {
  return {clientId, tenant, {"offline_access", settings.exchangeOnlineResource + "/EWS.AccessAsUser.All"}};
}

namespace {

// A tenant is one path segment; anything else cannot name an endpoint.
std::string checkedTenant(const std::string& tenant) {
  // A slash, question mark or hash would change where the path ends, and a percent sign could
  // bring in an escaped one. "common" passes; "a/b", "a b" and an empty tenant throw parseFailed.
  if (tenant.empty() || tenant.find_first_of("/?#%\\ \t\r\n") != std::string::npos)
    throw ProviderError::parseFailed("Invalid Microsoft tenant.");
  return tenant;
}

}  // namespace

// The tenant is checked while the address is built, so a bad one throws before the browser request
// is started.
std::string authorizeEndpoint(const SignInSettings& settings, const std::string& tenant) {
  return settings.microsoftAuthority + "/" + checkedTenant(tenant) + "/oauth2/v2.0/authorize";
}

std::string tokenEndpoint(const SignInSettings& settings, const std::string& tenant) {
  return settings.microsoftAuthority + "/" + checkedTenant(tenant) + "/oauth2/v2.0/token";
}

namespace {

// A refresh hands in the token it used, which is kept if the answer has no new one. Sign-in hands
// in none, so its caller can tell that no refresh token was granted.
GraphOAuthTokens tokensFrom(const TokenAnswer& answer, const std::optional<std::string>& fallbackRefresh) {
  GraphOAuthTokens tokens;
  tokens.accessToken = answer.accessToken;
  tokens.refreshToken = answer.refreshToken ? answer.refreshToken : fallbackRefresh;
  tokens.expiresAt = expiryForNewToken(answer.accessToken, answer.expiresIn, signin_support::now());
  return tokens;
}

}  // namespace

// Runs the browser request and trades the code for tokens without storing anything, so account
// sign-in and Teams can share it.
GraphOAuthTokens signIn(const SignInSettings& settings, const Config& config, bool preferFreshSession,
                        const InteractiveOptions& options) {
  AuthorizationRequest request;
  request.authorizeEndpoint = authorizeEndpoint(settings, config.tenant);
  const auto scope = signin_support::joined(config.scopes);
  // The config, scope and flag are captured by copy; the redirect address, challenge and state are
  // supplied when the query is built.
  request.queryItems = [config, scope, preferFreshSession](const std::string& redirectUri,
                                                            const std::string& challenge, const std::string& state) {
    QueryItems items{{"client_id", config.clientId}, {"response_type", "code"},  {"redirect_uri", redirectUri},
                     {"response_mode", "query"},     {"scope", scope},          {"code_challenge", challenge},
                     {"code_challenge_method", "S256"}, {"state", state}};
    // prompt=login makes Microsoft ask for credentials even if the browser already has a session,
    // so a different user can sign in.
    if (preferFreshSession) items.emplace_back("prompt", "login");
    return items;
  };
  const auto callback = runAuthorizationInBrowser(request, options);
  const auto& query = callback.query;
  const auto state = query.value("state");
  // The error is looked at before the code, since a failed sign-in has no code and would otherwise
  // end as a bare authFailed without Microsoft's explanation.
  if (auto error = query.value("error")) {
    // An error page that is not an answer to our request says nothing about this sign-in.
    if (state != callback.state) throw ProviderError::authFailed();
    std::string message = "Microsoft sign-in failed (" + *error + ").";
    if (auto description = query.value("error_description")) {
      std::string text = *description;
      // Plus signs in the description stand for spaces, so "access+was+denied" is shown as "access
      // was denied".
      for (auto& c : text)
        if (c == '+') c = ' ';
      message += " " + text;
    }
    throw ProviderError::serverRejected(message);
  }
  const auto code = query.value("code");
  if (!code) throw ProviderError::authFailed();
  // The code is used only if the state matches the one sent, so a code from another request is
  // never exchanged.
  if (state != callback.state) throw ProviderError::authFailed();
  try {
    // No client secret is sent; the verifier shows that this exchange comes from the program that
    // started the request. The redirect address has to equal the one used in the browser.
    const auto answer = requestTokens(tokenEndpoint(settings, config.tenant),
                                      {{"client_id", config.clientId},
                                       {"grant_type", "authorization_code"},
                                       {"code", *code},
                                       {"redirect_uri", callback.redirectUri},
                                       {"code_verifier", callback.verifier}});
    return tokensFrom(answer, std::nullopt);
  } catch (const TokenRequestError& e) {
    // A revoked grant turns into authFailed, while other token errors keep their own type and
    // detail.
    if (e.grantRevoked()) throw ProviderError::authFailed();
    throw;
  }
}

// A scope override replaces the config's whole list and must already be a joined string. The
// client id and tenant should be those of the sign-in that produced the refresh token, as the
// grant belongs to them.
GraphOAuthTokens refresh(const SignInSettings& settings, const Config& config, const std::string& refreshToken,
                         const std::optional<std::string>& scopeOverride) {
  try {
    const auto answer = requestTokens(tokenEndpoint(settings, config.tenant),
                                      {{"client_id", config.clientId},
                                       {"grant_type", "refresh_token"},
                                       {"refresh_token", refreshToken},
                                       {"scope", scopeOverride ? *scopeOverride : signin_support::joined(config.scopes)}});
    // Passing the old refresh token as fallback means the result still holds a usable one when the
    // server does not rotate it.
    return tokensFrom(answer, refreshToken);
  } catch (const TokenRequestError& e) {
    if (e.grantRevoked()) throw ProviderError::authFailed();
    throw;
  }
}

}  // namespace GraphOAuthPKCE

namespace GraphProfile {

// Any of the three fields may be absent, so the caller picks between mail and userPrincipalName
// and supplies a default name.
Me fetchMe(const SignInSettings& settings, const std::string& accessToken) {
  const auto body = signin_support::bearerJson(settings.microsoftGraphBase + "/v1.0/me", accessToken);
  const auto j = signin_json::parseObject(body);
  return {signin_json::optionalString(j, "mail"), signin_json::optionalString(j, "userPrincipalName"),
          signin_json::optionalString(j, "displayName")};
}

}  // namespace GraphProfile

namespace GraphAccountSignInService {

namespace {

// An existing account is matched by id alone. With no id, or an id that is not in the list, a new
// account is built. Nothing is stored here.
Account resolvedGraphAccount(const std::string& email, const std::string& display,
                             const std::optional<AccountID>& existingAccountId,
                             const std::vector<Account>& existingAccounts) {
  const auto at = signin_support::now();
  const Account* match = nullptr;
  if (existingAccountId) {
    for (const auto& a : existingAccounts)
      if (a.id == *existingAccountId) {
        match = &a;
        break;
      }
  }
  Account account;
  if (match) {
    // The copy keeps the id, display name, creation time and sort order, so a name the user chose
    // survives signing in again.
    account = *match;
  } else {
    account.id = AccountID();
    account.displayName = display;
    account.createdAt = at;
    account.sortOrder = 0;
  }
  // These fields are set for new and existing accounts alike, so the sender name and address
  // follow the profile just read.
  account.senderDisplayName = display;
  account.emailAddress = email;
  account.providerType = ProviderType::microsoftGraph;
  account.authType = AuthType::oauthPkce;
  account.updatedAt = at;
  return account;
}

}  // namespace

// Blank ids are resolved first, then tokens and profile are fetched, and only then is anything
// written; a failure before the first write leaves the stored account unchanged.
SignInResult signIn(MailStore& store, const AccountCredentialStore& credentials, const SignInSettings& settings,
                    const std::string& clientId, const std::string& tenant,
                    const std::optional<AccountID>& existingAccountId, const std::vector<Account>& existingAccounts,
                    const InteractiveOptions& options) {
  std::string effectiveClientId(text::trimmed(clientId));
  if (effectiveClientId.empty()) effectiveClientId = settings.microsoftClientId;
  if (effectiveClientId.empty())
    throw ProviderError::serverRejected("Microsoft application (client) ID is missing.");
  std::string effectiveTenant(text::trimmed(tenant));
  // A blank tenant becomes "common", Microsoft's endpoint for accounts of any tenant.
  if (effectiveTenant.empty()) effectiveTenant = "common";

  const GraphOAuthPKCE::Config config{effectiveClientId, effectiveTenant, GraphOAuthPKCE::defaultScopes()};
  GraphOAuthTokens tokens;
  try {
    // Without an existing account id the user is asked for a fresh login, so a second account can
    // be added while the browser is still signed in to the first. Signing in again to a known
    // account may reuse the session.
    tokens = GraphOAuthPKCE::signIn(settings, config, !existingAccountId.has_value(), options);
  } catch (const ProviderError& e) {
    // A client of the user's own whose registration lacks our redirect: say what to register.
    if (effectiveClientId != settings.microsoftClientId &&
        TovrinBundledOAuthClients::isRedirectUriRegistrationError(QString::fromStdString(e.message())))
      throw ProviderError::serverRejected("Microsoft sign-in redirect URI is not registered for client ID " +
                                          effectiveClientId + ". Register redirect URI " +
                                          TovrinBundledOAuthClients::microsoftPkceRedirectUri().toStdString() +
                                          " (Mobile and desktop applications) on your Entra app.");
    // Errors with the built-in client id, and errors that are not about the redirect registration,
    // go on unchanged.
    throw;
  }
  // Checked before the profile is fetched and before any write, because an account without a
  // refresh token could not renew its access.
  if (!tokens.refreshToken)
    throw ProviderError::serverRejected(
        "No refresh token returned (ensure the app requests offline_access and admin consent if required).");

  const auto me = GraphProfile::fetchMe(settings, tokens.accessToken);
  const std::string email = me.mail ? *me.mail : me.userPrincipalName ? *me.userPrincipalName : kPlaceholderAddress;
  const std::string display = me.displayName ? *me.displayName : "Microsoft 365";
  const auto account = resolvedGraphAccount(email, display, existingAccountId, existingAccounts);

  // The account goes in first, as the credentials and the config below are stored under its id.
  store.upsertAccount(account);
  // The refresh token first: an access token is never stored beside a grant that is gone.
  credentials.save(account.id, CredentialKeys::graphRefresh, *tokens.refreshToken);
  credentials.save(account.id, CredentialKeys::graphAccess, tokens.accessToken);
  // With no known expiry, no expiry entry is written.
  if (tokens.expiresAt)
    credentials.save(account.id, CredentialKeys::graphAccessExpires, ExpiryText::format(*tokens.expiresAt));
  // The tenant is recorded only when it is not "common", so a blank tenant and a typed "common"
  // are stored alike. The resolved client id is kept, since refreshing needs the one that signed
  // in.
  GraphOAuthPersistedConfig persisted{effectiveClientId, std::nullopt};
  if (effectiveTenant != "common") persisted.azureTenant = effectiveTenant;
  store.upsertAccountConfig(account.id, CredentialKeys::graphOAuth, ProviderType::microsoftGraph, persisted.toJson());
  return {account};
}

}  // namespace GraphAccountSignInService

namespace TeamsOAuth {

// Teams asks for the online meetings scope by itself, so consent for meetings stays separate from
// the mail, calendar and contact scopes.
const std::vector<std::string>& teamsOnlyScopes() {
  static const std::vector<std::string> scopes{"offline_access", GraphOAuthPKCE::onlineMeetingsScope};
  return scopes;
}

// Without a client id of its own, Teams uses the built-in one. Sign-in and refresh both build
// their config here, so they agree on client, tenant and scopes when given the same client id.
GraphOAuthPKCE::Config config(const SignInSettings& settings, const std::optional<std::string>& clientId) {
  return {clientId ? *clientId : settings.microsoftClientId, "common", teamsOnlyScopes()};
}

// No fresh login is forced, so a Microsoft session already open in the browser can be used. The
// tokens are returned to the caller and not stored here.
GraphOAuthTokens signIn(const SignInSettings& settings, const std::optional<std::string>& clientId,
                        const InteractiveOptions& options) {
  return GraphOAuthPKCE::signIn(settings, config(settings, clientId), false, options);
}

// No scope override is given, so the refresh asks for the same Teams scopes as the sign-in.
GraphOAuthTokens refresh(const SignInSettings& settings, const std::optional<std::string>& clientId,
                         const std::string& refreshToken) {
  return GraphOAuthPKCE::refresh(settings, config(settings, clientId), refreshToken);
}

}  // namespace TeamsOAuth

// The HTTP status and detail are folded into the message: status 403 with detail "denied" reads
// "Teams meeting creation failed (HTTP 403): denied".
TeamsError TeamsError::meetingCreationFailed(int status, const std::string& detail) {
  return TeamsError(Case::meetingCreationFailed,
                    "Teams meeting creation failed (HTTP " + std::to_string(status) + "): " + detail);
}

TeamsError TeamsError::notConnected() {
  return TeamsError(Case::notConnected, "Teams is not connected for this account.");
}

}  // namespace tovrin_app
