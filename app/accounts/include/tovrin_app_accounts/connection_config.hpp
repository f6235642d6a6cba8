#pragma once
// The IMAP and SMTP connection settings an account is added or edited with, and their stored
// JSON forms (account configurations "imap" and "smtp"). Plain values; never touch storage.
// Passwords are carried here on their way to the keychain and never enter the JSON.

#include <cstdint>
#include <optional>
#include <string>

namespace tovrin_app {

enum class MailAuthenticationMethod { password, xoauth2 };

struct ImapConnectionConfig {
  std::string hostname;
  int port = 993;
  bool useTLS = true;
  std::string username;
  std::string password;
  MailAuthenticationMethod authenticationMethod = MailAuthenticationMethod::password;
  bool operator==(const ImapConnectionConfig&) const = default;
};

using SmtpConnectionConfig = ImapConnectionConfig;

// The stored form of either configuration: no password.
struct PersistedConnectionConfig {
  std::string hostname;
  int port = 0;
  bool useTLS = true;
  std::string username;
  std::optional<std::string> authMethod;  // "xoauth2", absent for password sign-in
  bool operator==(const PersistedConnectionConfig&) const = default;
};

PersistedConnectionConfig persisted(const ImapConnectionConfig& config);

// The "imap" configuration. The core's sender reads its server from this record too, so the
// SMTP host, port and TLS choice ride along when known.
std::string encodeImapConfig(const ImapConnectionConfig& imap, const std::optional<SmtpConnectionConfig>& smtp);
std::string encodeSmtpConfig(const SmtpConnectionConfig& smtp);
// Nothing when the text is not such a record (hostname, port and username required).
std::optional<PersistedConnectionConfig> decodeConnectionConfig(const std::string& json);

}  // namespace tovrin_app
