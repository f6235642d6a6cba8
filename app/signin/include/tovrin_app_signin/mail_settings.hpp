#pragma once
// IMAP account provisioning and the SMTP settings of an account: the records that carry
// connection settings between the forms and the store, and the operations that store them.
// Passwords go to the keychain, never into the configuration JSON.
//
// Forms never receive a stored password: they show a placeholder (hasStoredPassword), and an
// empty password field means "keep what is stored". A connection without TLS sends the password
// in the clear, so it is stored only when the user accepted that warning (plaintextAccepted).

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tovrin_app/account.hpp"
#include "tovrin_app/mail_store.hpp"
#include "tovrin_app/mailbox.hpp"
#include "tovrin_app/message.hpp"
#include "tovrin_app_signin/credentials.hpp"

namespace tovrin_app {

enum class MailAuthenticationMethod { password, xoauth2 };

// What the user entered (or what a form shows, then with an empty password).
struct MailConnectionConfig {
  std::string hostname;
  std::int64_t port = 0;
  bool useTLS = true;
  std::string username;
  std::string password;
  MailAuthenticationMethod authenticationMethod = MailAuthenticationMethod::password;
  // Set by the form loaders: a secret is stored and the form shows a placeholder for it.
  bool hasStoredPassword = false;
  friend bool operator==(const MailConnectionConfig&, const MailConnectionConfig&) = default;
};
using ImapConnectionConfig = MailConnectionConfig;
using SmtpConnectionConfig = MailConnectionConfig;

// The "imap" and "smtp" configurations: no password. authMethod "xoauth2" or absent (password).
struct MailPersistedConfig {
  std::string hostname;
  std::int64_t port = 0;
  bool useTLS = true;
  std::string username;
  std::optional<std::string> authMethod;
  friend bool operator==(const MailPersistedConfig&, const MailPersistedConfig&) = default;
  std::string toJson() const;
  static MailPersistedConfig fromJson(std::string_view json);  // throws JsonDecodeError
};
using ImapPersistedConfig = MailPersistedConfig;
using SmtpPersistedConfig = MailPersistedConfig;

// The text of the refusal to store a password for a connection without TLS.
inline constexpr const char* kPlaintextNotAcceptedText =
    "This server connection does not use TLS, so the password would travel unencrypted. "
    "Turn on TLS, or confirm the warning to connect without it.";

namespace ImapAccountProvisioner {

struct InitialInboxSync {
  std::vector<Message> messages;
  std::optional<std::string> syncToken;
};

struct AddAccountResult {
  Account account;
  std::vector<Mailbox> mailboxes;           // empty unless the connection was checked
  std::optional<InitialInboxSync> inboxSync;
};

using TokenFunction = std::function<std::string(const AccountID&)>;

// Stores a new IMAP account, its "imap" configuration and password; when `verifyConnection`,
// lists the server's folders and the first inbox page through the core.
AddAccountResult addAccount(const std::shared_ptr<MailStore>& store, const std::string& displayName,
                            const std::string& emailAddress, const ImapConnectionConfig& config,
                            bool plaintextAccepted, const TokenFunction& ensureGmailAccessToken,
                            const TokenFunction& ensureGraphAccessToken, bool verifyConnection);

// Writes the configuration and, unless the field is empty (keep), the password. Refuses a
// connection without TLS that the user has not accepted, before writing anything.
void persistConfig(MailStore& store, const AccountCredentialStore& credentials, const AccountID& accountId,
                   const ImapConnectionConfig& config, bool plaintextAccepted);

// The stored settings for the form (password empty, placeholder flag set); nothing when none.
std::optional<ImapConnectionConfig> loadForm(MailStore& store, const AccountCredentialStore& credentials,
                                             const Account& account);

// The folders and the first page of the inbox (first folder when none is the inbox).
std::pair<std::vector<Mailbox>, std::optional<InitialInboxSync>> probeAndListMailboxes(
    const Account& account, const std::shared_ptr<MailStore>& store, const TokenFunction& ensureGmailAccessToken,
    const TokenFunction& ensureGraphAccessToken);

}  // namespace ImapAccountProvisioner

namespace SmtpAccountSettingsStore {

// IMAP/SMTP and Google accounts only. An empty user name means the account's address; an empty
// password keeps the stored "smtp" secret, or for an IMAP/SMTP account without one, uses the
// IMAP password.
void save(MailStore& store, const AccountCredentialStore& credentials, const Account& account,
          const SmtpConnectionConfig& config, bool plaintextAccepted);
// The form to show (password always empty; hasStoredPassword for the placeholder); nothing for
// other account kinds, and for a Google account without SMTP settings.
std::optional<SmtpConnectionConfig> loadForm(MailStore& store, const AccountCredentialStore& credentials,
                                             const Account& account);

}  // namespace SmtpAccountSettingsStore

}  // namespace tovrin_app
