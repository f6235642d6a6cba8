/*
 * Signs a Gmail user in through the browser with OAuth and PKCE, then turns the result into a
 * stored account. The account-level signIn settles the client id, runs the browser flow, fills
 * gaps from the user info endpoint, picks or builds the Account, and then writes the account, its
 * tokens and its IMAP and SMTP configs. The identity checks come before the first write, so a
 * refused sign-in leaves the store as it was. Listing mailboxes and saving the first sync token
 * are separate, later steps.
 */
#include "tovrin_app_signin/google.hpp"

#include "json_fields.hpp"
#include "tovrin_app/provider_error.hpp"
#include "tovrin_app/text.hpp"
#include "tovrin_app_signin/mail_settings.hpp"
#include "vendor_support.hpp"

namespace tovrin_app {

namespace {

// The desktop client's secret belongs to the built-in client id only.
void addClientSecret(QueryItems& fields, const SignInSettings& settings, const std::string& clientId) {
  // An empty secret is left out of the request altogether rather than sent as a blank field.
  if (!settings.googleClientSecret.empty() && clientId == settings.googleClientId)
    fields.emplace_back("client_secret", settings.googleClientSecret);
}

// An answer to a refresh may carry no new refresh token; the fallback then keeps the old one in
// the result. The code exchange passes no fallback, so a missing refresh token stays visible to
// its caller.
GmailOAuth::Tokens tokensFrom(const TokenAnswer& answer, const std::optional<std::string>& fallbackRefresh) {
  GmailOAuth::Tokens tokens;
  tokens.accessToken = answer.accessToken;
  tokens.refreshToken = answer.refreshToken ? answer.refreshToken : fallbackRefresh;
  tokens.expiresAt = expiryForNewToken(answer.accessToken, answer.expiresIn, signin_support::now());
  return tokens;
}

}  // namespace

namespace GmailOAuth {

std::vector<std::string> scopes(const SignInSettings& s) {
  // The trailing slash belongs to the mail scope's name. A refresh token covers the scopes granted
  // at sign-in, so a scope added here reaches an existing account only after its user signs in
  // again.
  return {s.googleMailHost + "/",
          s.googleApisHost + "/auth/gmail.modify",
          s.googleApisHost + "/auth/gmail.settings.basic",
          s.googleApisHost + "/auth/userinfo.email",
          s.googleApisHost + "/auth/calendar",
          s.googleApisHost + "/auth/contacts.readonly",
          s.googleApisHost + "/auth/directory.readonly"};
}

// The client id must be the one the refresh token was issued to, since OAuth binds the two. A
// revoked grant becomes authFailed; other token errors pass through unchanged, so a passing
// failure is not mistaken for a lost grant.
Tokens refresh(const SignInSettings& settings, const std::string& clientId, const std::string& refreshToken) {
  QueryItems fields{{"client_id", clientId}, {"grant_type", "refresh_token"}, {"refresh_token", refreshToken}};
  addClientSecret(fields, settings, clientId);
  try {
    return tokensFrom(requestTokens(settings.googleTokenEndpoint, fields), refreshToken);
  } catch (const TokenRequestError& e) {
    if (e.grantRevoked()) throw ProviderError::authFailed();
    throw;
  }
}

// Absent or null fields come back as none, so callers must cope with a profile that lacks an
// email, a name or a hosted domain.
UserInfo fetchUserInfo(const SignInSettings& settings, const std::string& accessToken) {
  const auto body = signin_support::bearerJson(settings.googleUserInfoEndpoint, accessToken, true);
  const auto j = signin_json::parseObject(body);
  return {signin_json::optionalString(j, "email"), signin_json::optionalString(j, "name"),
          signin_json::optionalString(j, "hd")};
}

}  // namespace GmailOAuth

namespace GmailGoogleSignIn {

// Runs the browser leg, then trades the returned code for tokens. The outcome is filled with the
// tokens and the hosted domain; email and display name are not set here, so the account sign-in
// reads them from the user info.
Outcome signIn(const SignInSettings& settings, const std::string& clientId, const InteractiveOptions& options) {
  AuthorizationRequest request;
  request.authorizeEndpoint = settings.googleAuthorizeEndpoint;
  const auto scope = signin_support::joined(GmailOAuth::scopes(settings));
  // The redirect address, challenge and state arrive as arguments when the query is built, while
  // the client id and scope are captured by copy. Offline access is what asks Google for a refresh
  // token.
  request.queryItems = [clientId, scope](const std::string& redirectUri, const std::string& challenge,
                                         const std::string& state) {
    return QueryItems{{"client_id", clientId},         {"redirect_uri", redirectUri},
                      {"response_type", "code"},       {"scope", scope},
                      {"code_challenge", challenge},   {"code_challenge_method", "S256"},
                      {"state", state},                {"access_type", "offline"}};
  };
  const auto callback = runAuthorizationInBrowser(request, options);
  const auto state = callback.query.value("state");
  // The state is compared before the error or the code is read, so an answer that belongs to
  // another request is dropped without its contents being used.
  if (state != callback.state) throw ProviderError::authFailed();
  if (auto error = callback.query.value("error"))
    throw ProviderError::serverRejected("Google sign-in failed (" + *error + ").");
  const auto code = callback.query.value("code");
  if (!code) throw ProviderError::authFailed();

  // The redirect address must equal the one sent in the browser request, and the verifier must
  // hash to the S256 challenge sent there; otherwise the token endpoint refuses the code.
  QueryItems fields{{"client_id", clientId},
                    {"grant_type", "authorization_code"},
                    {"code", *code},
                    {"redirect_uri", callback.redirectUri},
                    {"code_verifier", callback.verifier}};
  addClientSecret(fields, settings, clientId);
  TokenAnswer answer;
  try {
    answer = requestTokens(settings.googleTokenEndpoint, fields);
  } catch (const TokenRequestError& e) {
    if (e.grantRevoked()) throw ProviderError::authFailed();
    throw;
  }
  Outcome outcome;
  outcome.tokens = tokensFrom(answer, std::nullopt);
  outcome.googleHostedDomain = TokenClaims::hostedDomain(answer.idToken);
  return outcome;
}

}  // namespace GmailGoogleSignIn

namespace GmailAccountCredentials {

// IMAP and SMTP log in with the same access token, so it is saved under both keys. The stored
// configs hold no token, so a renewed token needs this call and no config write.
void reloadTransportSecrets(const AccountCredentialStore& credentials, const AccountID& accountId,
                            const std::string& accessToken) {
  credentials.save(accountId, CredentialKeys::imap, accessToken);
  credentials.save(accountId, CredentialKeys::smtp, accessToken);
}

// Hosts, ports and the xoauth2 method go into the configs, and the token goes to the credential
// store, so the config JSON carries no secret.
void persistOAuthTransport(MailStore& store, const AccountCredentialStore& credentials, const SignInSettings& settings,
                           const AccountID& accountId, const std::string& email, const std::string& accessToken) {
  const MailPersistedConfig imap{settings.gmailImapHost, 993, true, email, "xoauth2"};
  store.upsertAccountConfig(accountId, CredentialKeys::imap, ProviderType::gmail, imap.toJson());
  const MailPersistedConfig smtp{settings.gmailSmtpHost, 587, true, email, "xoauth2"};
  store.upsertAccountConfig(accountId, CredentialKeys::smtp, ProviderType::gmail, smtp.toJson());
  reloadTransportSecrets(credentials, accountId, accessToken);
}

}  // namespace GmailAccountCredentials

namespace GmailAccountSignInService {

namespace {

// None, an empty string and blank text all become an empty string, so callers need a single
// empty() test.
std::string trimmedText(const std::optional<std::string>& text) {
  return text ? std::string(text::trimmed(*text)) : std::string();
}

bool sameAddress(const std::string& a, const std::string& b) { return text::lowercased(a) == text::lowercased(b); }

}  // namespace

// Signing in again updates an account instead of adding a second one: the account is looked up by
// the given id, then by address, and built new only if both fail.
SignInResult signIn(MailStore& store, const AccountCredentialStore& credentials, const SignInSettings& settings,
                    const std::string& googleClientId, const std::optional<AccountID>& existingAccountId,
                    const std::vector<Account>& existingAccounts, const std::optional<std::string>& preferredDisplayName,
                    const std::optional<std::string>& preferredColorHex, const InteractiveOptions& options) {
  // A blank client id means the built-in one. The resolved value is used for the flow and is also
  // what gets persisted.
  std::string clientId(text::trimmed(googleClientId));
  if (clientId.empty()) clientId = settings.googleClientId;
  if (clientId.empty()) throw ProviderError::serverRejected("Google OAuth client ID is missing.");

  const auto outcome = GmailGoogleSignIn::signIn(settings, clientId, options);
  // Without a refresh token the account would stop working once the access token ran out, so
  // sign-in fails before anything is stored. Google may leave the token out when the user has
  // already granted access, which is why the message suggests removing that access first.
  if (!outcome.tokens.refreshToken)
    throw ProviderError::serverRejected(
        "Google did not return a refresh token. Try removing the app\u2019s access at " +
        settings.googleAccountSettingsHost + "/permissions and sign in again.");

  std::string email(text::trimmed(outcome.email));
  auto hostedDomain = outcome.googleHostedDomain;
  std::optional<std::string> profileName = outcome.displayName;
  // The extra request is made when either the email or the hosted domain is missing. Values
  // already known are kept; the user info just fills the gaps.
  if (email.empty() || !hostedDomain) {
    const auto info = GmailOAuth::fetchUserInfo(settings, outcome.tokens.accessToken);
    if (email.empty()) email = trimmedText(info.email);
    // A blank hd leaves the domain unset, so an empty string never stands in for a real domain.
    if (!hostedDomain) {
      const auto hd = trimmedText(info.hd);
      if (!hd.empty()) hostedDomain = hd;
    }
    // Our flow carries no profile of its own: the user info is the profile.
    if (!profileName) profileName = info.name;
  }
  if (email.empty()) throw ProviderError::serverRejected("Could not read your Google account email after sign-in.");

  std::string googleName = trimmedText(profileName);
  if (googleName.empty()) {
    const auto at = email.find_first_not_of('@');
    if (at != std::string::npos) googleName = email.substr(at, email.find('@', at) - at);
  }
  if (googleName.empty()) googleName = "Gmail";
  const std::string preferredName = trimmedText(preferredDisplayName);
  // The label names a new account. An existing one keeps its display name unless the caller gave a
  // preferred name.
  const std::string label = preferredName.empty() ? googleName : preferredName;
  const std::string color = trimmedText(preferredColorHex);
  const auto at = signin_support::now();

  const Account* match = nullptr;
  // A pointer into existingAccounts is enough because the vector is not changed while it is in
  // use.
  if (existingAccountId) {
    for (const auto& a : existingAccounts)
      if (a.id == *existingAccountId) match = &a;
    if (match) {
      // An account chosen by id must be Gmail and have the address just signed in with; otherwise
      // the new tokens would be stored under an account for a different mailbox.
      if (match->providerType != ProviderType::gmail)
        throw ProviderError::serverRejected("This account is not a Gmail account.");
      if (!sameAddress(match->emailAddress, email))
        throw ProviderError::serverRejected("You signed in as " + email + ", but this account is " +
                                            match->emailAddress +
                                            ". Sign in with the matching Google account, or add a new account for " +
                                            email + ".");
    }
  }
  // Reached when no id was given or the id is not in the list. The first Gmail account with the
  // same address is reused, so a repeated sign-in does not create a duplicate.
  if (!match) {
    for (const auto& a : existingAccounts)
      if (a.providerType == ProviderType::gmail && sameAddress(a.emailAddress, email)) {
        match = &a;
        break;
      }
  }
  Account account;
  if (match) {
    // Starting from a copy keeps the id, creation time and other fields not set below. The sender
    // name is refreshed from Google, while a blank preferred name or colour leaves the stored one
    // alone.
    account = *match;
    account.senderDisplayName = googleName;
    if (!preferredName.empty()) account.displayName = preferredName;
    if (!color.empty()) account.defaultColorHex = color;
    account.updatedAt = at;
  } else {
    account.id = AccountID();
    account.displayName = label;
    account.senderDisplayName = googleName;
    account.emailAddress = email;
    account.providerType = ProviderType::gmail;
    account.authType = AuthType::oauthPkce;
    if (!color.empty()) account.defaultColorHex = color;
    account.createdAt = at;
    account.updatedAt = at;
  }

  // The account is written before the credentials and configs that are keyed by its id.
  store.upsertAccount(account);
  // The refresh token first: an access token is never stored beside a grant that is gone.
  credentials.save(account.id, CredentialKeys::gmailRefresh, *outcome.tokens.refreshToken);
  credentials.save(account.id, CredentialKeys::gmailAccess, outcome.tokens.accessToken);
  if (outcome.tokens.expiresAt)
    credentials.save(account.id, CredentialKeys::gmailAccessExpires, ExpiryText::format(*outcome.tokens.expiresAt));
  // The client id that was really used is stored with the account, because a later refresh has to
  // present the same one.
  const auto [domain, audience] = GmailOAuthPersistedConfig::audienceAtSignIn(hostedDomain, email);
  store.upsertAccountConfig(account.id, CredentialKeys::gmailOAuth, ProviderType::gmail,
                            GmailOAuthPersistedConfig{clientId, domain, audience}.toJson());
  GmailAccountCredentials::persistOAuthTransport(store, credentials, settings, account.id, email,
                                                 outcome.tokens.accessToken);
  return {account};
}

// The nested optional tells three results apart: outer none means mailboxes were already stored
// and the server was not asked; an inner none means the server listed no mailboxes; a value holds
// the first page of one mailbox. The page's messages are returned, not stored here.
std::optional<std::optional<InitialMailboxSync>> bootstrapMailboxesIfNeeded(MailStore& store, MailProvider& mail,
                                                                            const AccountID& accountId) {
  std::vector<Mailbox> stored;
  try {
    stored = store.listMailboxes(accountId);
  } catch (...) {
    // An unreadable list counts as none: listing from the server again is harmless.
  }
  if (!stored.empty()) return std::nullopt;
  mail.authenticate();
  const auto listed = mail.listMailboxes(accountId);
  for (const auto& mailbox : listed) store.upsertMailbox(mailbox);
  // The empty inner optional must be spelled out: a plain std::nullopt would empty the outer one
  // and read as "already stored".
  if (listed.empty()) return std::optional<InitialMailboxSync>();
  // The first listed mailbox stands in when none has the inbox role, so a non-empty list always
  // yields a mailbox to sync.
  const Mailbox* inbox = &listed.front();
  for (const auto& m : listed)
    if (m.role == MailboxRole::inbox) {
      inbox = &m;
      break;
    }
  // No token is passed, so this sync does not continue from an earlier one.
  auto page = mail.syncMailbox(inbox->id, std::nullopt);
  InitialMailboxSync first{inbox->id, std::move(page.messages), std::nullopt};
  if (page.nextSyncToken) first.syncToken = page.nextSyncToken->rawValue;
  return std::optional<InitialMailboxSync>(std::move(first));
}

// Saving the token is a separate call so the caller can store the page's messages first. A token
// saved ahead of them could make the next sync skip messages that were never stored. A page
// without a token changes nothing.
void storeSyncToken(MailStore& store, const InitialMailboxSync& page) {
  if (page.syncToken) store.saveSyncToken(page.mailboxId, *page.syncToken);
}

}  // namespace GmailAccountSignInService

}  // namespace tovrin_app
