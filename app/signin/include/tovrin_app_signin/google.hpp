#pragma once
// Google sign-in: the authorization-code flow with PKCE against Google's endpoints (our flow
// stands in for the vendor's sign-in client), token refresh, user info, the Gmail account
// sign-in and the Gmail IMAP/SMTP transport settings (XOAUTH2). The desktop client sends its
// client secret (a setting) on code exchange and refresh when it uses the built-in client id.
// All calls block: run them on a worker, never the GUI thread.

#include <optional>
#include <string>
#include <vector>

#include "tovrin_app/account.hpp"
#include "tovrin_app/mail_store.hpp"
#include "tovrin_app/mailbox.hpp"
#include "tovrin_app/message.hpp"
#include "tovrin_app/providers.hpp"
#include "tovrin_app_signin/credentials.hpp"
#include "tovrin_app_signin/oauth_flow.hpp"
#include "tovrin_app_signin/settings.hpp"

namespace tovrin_app {

namespace GmailOAuth {

// `expiresAt` is always set: the answer's lifetime, else the token's own expiry, else an hour.
struct Tokens {
  std::string accessToken;
  std::optional<std::string> refreshToken;
  std::optional<Instant> expiresAt;
};

struct UserInfo {
  std::optional<std::string> email;
  std::optional<std::string> name;
  std::optional<std::string> hd;
};

// The scopes of every Google sign-in: full mail, gmail.modify, gmail.settings.basic,
// userinfo.email, calendar, contacts.readonly, directory.readonly.
std::vector<std::string> scopes(const SignInSettings& settings);

// "invalid_grant" is ProviderError::authFailed (reconnect); other refusals TokenRequestError.
Tokens refresh(const SignInSettings& settings, const std::string& clientId, const std::string& refreshToken);
// A 401 is BearerUnauthorized; other non-2xx ProviderError::authFailed.
UserInfo fetchUserInfo(const SignInSettings& settings, const std::string& accessToken);

}  // namespace GmailOAuth

namespace GmailGoogleSignIn {

struct Outcome {
  GmailOAuth::Tokens tokens;
  std::string email;                        // empty: the flow carries no profile
  std::optional<std::string> displayName;
  std::optional<std::string> googleHostedDomain;  // from the ID token, when one came
};

// The browser sign-in for `clientId`.
Outcome signIn(const SignInSettings& settings, const std::string& clientId, const InteractiveOptions& options);

}  // namespace GmailGoogleSignIn

namespace GmailAccountCredentials {
// Stores the access token as the IMAP and SMTP secrets (XOAUTH2).
void reloadTransportSecrets(const AccountCredentialStore& credentials, const AccountID& accountId,
                            const std::string& accessToken);
// Writes Gmail's "imap" (993) and "smtp" (587) configurations, TLS, XOAUTH2, then the secrets.
void persistOAuthTransport(MailStore& store, const AccountCredentialStore& credentials, const SignInSettings& settings,
                           const AccountID& accountId, const std::string& email, const std::string& accessToken);
}  // namespace GmailAccountCredentials

namespace GmailAccountSignInService {

struct SignInResult {
  Account account;
};

// Adds or reconnects a Google account (see the user-facing texts in the source); stores the
// account, "gmail_refresh" (first), "gmail_access", "gmail_access_expires", "gmail_oauth" and
// the transport settings.
SignInResult signIn(MailStore& store, const AccountCredentialStore& credentials, const SignInSettings& settings,
                    const std::string& googleClientId, const std::optional<AccountID>& existingAccountId,
                    const std::vector<Account>& existingAccounts, const std::optional<std::string>& preferredDisplayName,
                    const std::optional<std::string>& preferredColorHex, const InteractiveOptions& options);

// A first inbox page: its folder, its messages and the token the next sync starts from.
struct InitialMailboxSync {
  MailboxID mailboxId;
  std::vector<Message> messages;
  std::optional<std::string> syncToken;
};

// The first time only (no stored mailboxes): lists the server's folders into the store and
// returns the first page of the inbox (first folder when none is the inbox); no page when the
// server lists no folder. The messages are the caller's to store, and the sync token is stored
// only once they are (storeSyncToken): a page whose write fails is fetched again by the next
// sync. Nothing when the account is already set up.
std::optional<std::optional<InitialMailboxSync>> bootstrapMailboxesIfNeeded(MailStore& store, MailProvider& mail,
                                                                            const AccountID& accountId);
// After the page's messages were written.
void storeSyncToken(MailStore& store, const InitialMailboxSync& page);

}  // namespace GmailAccountSignInService

}  // namespace tovrin_app
