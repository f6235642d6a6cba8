#pragma once
// The IMAP and SMTP settings of an account as its forms edit them: the records that carry
// connection settings between the forms and the store, and the operations that store them.
// Passwords go to the keychain, never into the configuration JSON. (Adding an account, with its
// server check and rollback, is account management's.)
//
// Forms never receive a stored password: they show a placeholder (hasStoredPassword), and an
// empty password field means "keep what is stored". A connection without TLS sends the password
// in the clear, so it is stored only when the user accepted that warning (plaintextAccepted).

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tovrin_app/account.hpp"
#include "tovrin_app/mail_store.hpp"
#include "tovrin_app_signin/credentials.hpp"

namespace tovrin_app {

enum class MailLoginMethod { password, xoauth2 };

// What the user entered (or what a form shows, then with an empty password).
struct MailConnectionConfig {
  std::string hostname;
  std::int64_t port = 0;
  bool useTLS = true;
  std::string username;
  std::string password;
  MailLoginMethod authenticationMethod = MailLoginMethod::password;
  // Set by the form loaders: a secret is stored and the form shows a placeholder for it.
  bool hasStoredPassword = false;
  friend bool operator==(const MailConnectionConfig&, const MailConnectionConfig&) = default;
};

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

// The text of the refusal to store a password for a connection without TLS.
inline constexpr const char* kPlaintextNotAcceptedText =
    "This server connection does not use TLS, so the password would travel unencrypted. "
    "Turn on TLS, or confirm the warning to connect without it.";

namespace ImapAccountSettings {

// Writes the "imap" configuration and, unless the field is empty (keep), the password. Refuses
// a connection without TLS that the user has not accepted, before writing anything.
void persistConfig(MailStore& store, const AccountCredentialStore& credentials, const AccountID& accountId,
                   const MailConnectionConfig& config, bool plaintextAccepted);

// The stored settings for the form (password empty, placeholder flag set); nothing when none.
std::optional<MailConnectionConfig> loadForm(MailStore& store, const AccountCredentialStore& credentials,
                                             const Account& account);

}  // namespace ImapAccountSettings

namespace SmtpAccountSettingsStore {

// IMAP/SMTP and Google accounts only. An empty user name means the account's address; an empty
// password keeps the stored "smtp" secret, or for an IMAP/SMTP account without one, uses the
// IMAP password. The core's sender reads its server from the "imap" configuration, so an
// existing one gets the SMTP host, port and TLS choice too (its other fields kept).
void save(MailStore& store, const AccountCredentialStore& credentials, const Account& account,
          const MailConnectionConfig& config, bool plaintextAccepted);
// The form to show (password always empty; hasStoredPassword for the placeholder); nothing for
// other account kinds, and for a Google account without SMTP settings.
std::optional<MailConnectionConfig> loadForm(MailStore& store, const AccountCredentialStore& credentials,
                                             const Account& account);

}  // namespace SmtpAccountSettingsStore

}  // namespace tovrin_app
