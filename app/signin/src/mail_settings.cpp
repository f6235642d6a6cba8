/*
 * Converts mail server settings between the form the user edits and the JSON config kept in the
 * store, with passwords held apart in the credential store. Saving first checks that a secret
 * would not travel without TLS unless the user accepted that, then writes the config, then the
 * password. Loading reverses this but reports just whether a password exists, so the form never
 * receives the secret. SMTP settings lean on the IMAP ones for a missing password and are mirrored
 * into the IMAP config.
 */
#include "tovrin_app_signin/mail_settings.hpp"

#include <nlohmann/json.hpp>

#include "json_fields.hpp"
#include "tovrin_app/provider_error.hpp"
#include "tovrin_app/text.hpp"

namespace tovrin_app {

using nlohmann::json;

std::string MailPersistedConfig::toJson() const {
  json j = {{"hostname", hostname}, {"port", port}, {"useTLS", useTLS}, {"username", username}};
  // The key is left out when there is no method, and fromJson reads a missing key back as none, so
  // the value survives a round trip.
  if (authMethod) j["authMethod"] = *authMethod;
  return j.dump();
}

// The first four keys must be present and of the right kind, or a JsonDecodeError is thrown.
MailPersistedConfig MailPersistedConfig::fromJson(std::string_view text) {
  const auto j = signin_json::parseObject(text);
  return {signin_json::requiredString(j, "hostname"), signin_json::requiredInt(j, "port"),
          signin_json::requiredBool(j, "useTLS"), signin_json::requiredString(j, "username"),
          signin_json::optionalString(j, "authMethod")};
}

namespace {

// A secret that cannot be read counts as none here: the form still opens, and nothing is
// overwritten with an empty value because of it.
std::optional<std::string> softLoad(const AccountCredentialStore& credentials, const AccountID& id,
                                    const std::string& key) {
  try {
    auto value = credentials.load(id, key);
    // An empty stored secret counts as none too, so "has a password" means a non-empty one.
    if (value && value->empty()) return std::nullopt;
    return value;
  } catch (...) {
    return std::nullopt;
  }
}

// Without TLS, a typed password, a stored password or a token login each need the user's
// acceptance. With TLS off, no password anywhere and password login, there is nothing to protect
// and the check passes.
void requireTlsOrAcceptance(const MailConnectionConfig& config, bool plaintextAccepted) {
  const bool sendsSecret =
      !config.password.empty() || config.hasStoredPassword || config.authenticationMethod == MailLoginMethod::xoauth2;
  if (!config.useTLS && !plaintextAccepted && sendsSecret) throw ProviderError::serverRejected(kPlaintextNotAcceptedText);
}

// The username comes in separately because SMTP may replace a blank one with the account's
// address. The password method is stored as no authMethod at all, which loadForm reads back as
// password.
MailPersistedConfig persistedFrom(const MailConnectionConfig& config, std::string username) {
  MailPersistedConfig p{config.hostname, config.port, config.useTLS, std::move(username), std::nullopt};
  if (config.authenticationMethod == MailLoginMethod::xoauth2) p.authMethod = "xoauth2";
  return p;
}

}  // namespace

namespace ImapAccountSettings {

// The TLS check comes first, so a refused config writes nothing.
void persistConfig(MailStore& store, const AccountCredentialStore& credentials, const AccountID& accountId,
                   const MailConnectionConfig& config, bool plaintextAccepted) {
  requireTlsOrAcceptance(config, plaintextAccepted);
  const auto persisted = persistedFrom(config, config.username);
  store.upsertAccountConfig(accountId, CredentialKeys::imap, ProviderType::imapSmtp, persisted.toJson());
  // An empty field keeps the stored password (the form never held it).
  if (!config.password.empty()) credentials.save(accountId, CredentialKeys::imap, config.password);
}

// None means no config is stored; a config that cannot be decoded throws instead.
std::optional<MailConnectionConfig> loadForm(MailStore& store, const AccountCredentialStore& credentials,
                                             const Account& account) {
  auto json = loadConfigFor(store, account.id, CredentialKeys::imap, account.providerType);
  if (!json) return std::nullopt;
  const auto persisted = MailPersistedConfig::fromJson(*json);
  MailConnectionConfig form;
  form.hostname = persisted.hostname;
  form.port = persisted.port;
  form.useTLS = persisted.useTLS;
  form.username = persisted.username;
  form.authenticationMethod =
      persisted.authMethod == "xoauth2" ? MailLoginMethod::xoauth2 : MailLoginMethod::password;
  form.hasStoredPassword = softLoad(credentials, account.id, CredentialKeys::imap).has_value();
  return form;
}

}  // namespace ImapAccountSettings

namespace SmtpAccountSettingsStore {

namespace {
bool hasSmtpSettings(ProviderType type) { return type == ProviderType::imapSmtp || type == ProviderType::gmail; }
}  // namespace

// Works out the username and password to be used, checks them against the TLS rule, and only then
// writes the SMTP config, the IMAP mirror and the password.
void save(MailStore& store, const AccountCredentialStore& credentials, const Account& account,
          const MailConnectionConfig& config, bool plaintextAccepted) {
  if (!hasSmtpSettings(account.providerType))
    throw ProviderError::serverRejected("SMTP settings apply only to IMAP/SMTP or Gmail accounts.");
  std::string username(text::trimmed(config.username));
  // A blank username falls back to the account's address.
  if (username.empty()) username = std::string(text::trimmed(account.emailAddress));

  std::optional<std::string> password;
  if (!config.password.empty()) password = config.password;
  // Empty field: keep what is stored; an IMAP/SMTP account without its own SMTP password uses
  // the IMAP password.
  if (!password) password = softLoad(credentials, account.id, CredentialKeys::smtp);
  // Gmail accounts get no such fallback: what sign-in stores under their IMAP key is an access
  // token, not a password.
  if (!password && account.providerType == ProviderType::imapSmtp)
    password = softLoad(credentials, account.id, CredentialKeys::imap);

  // The check runs on a copy that knows about a password found in the store, so leaving the field
  // empty does not slip past the rule for unencrypted connections.
  MailConnectionConfig checked = config;
  checked.hasStoredPassword = password.has_value();
  requireTlsOrAcceptance(checked, plaintextAccepted);

  store.upsertAccountConfig(account.id, CredentialKeys::smtp, account.providerType,
                            persistedFrom(config, username).toJson());
  // The SMTP host, port and TLS flag are copied into the IMAP config as well. The raw JSON is
  // edited in place so that its other keys survive, which a round trip through MailPersistedConfig
  // would not ensure.
  if (auto imap = loadConfigFor(store, account.id, CredentialKeys::imap, account.providerType)) {
    auto j = json::parse(*imap, nullptr, false);
    // Unreadable text parses to a discarded value, which is not an object, so the mirror is
    // skipped and the save still completes.
    if (j.is_object()) {
      j["smtpHost"] = config.hostname;
      j["smtpPort"] = config.port;
      j["smtpUseTls"] = config.useTLS;
      store.upsertAccountConfig(account.id, CredentialKeys::imap, account.providerType, j.dump());
    }
  }
  // This may be the IMAP password. Once copied here, later saves find it under the SMTP key before
  // they look at IMAP.
  if (password) credentials.save(account.id, CredentialKeys::smtp, *password);
}

// Gives the stored SMTP settings, or a prefilled form for an IMAP/SMTP account that has none yet.
std::optional<MailConnectionConfig> loadForm(MailStore& store, const AccountCredentialStore& credentials,
                                             const Account& account) {
  if (!hasSmtpSettings(account.providerType)) return std::nullopt;
  const std::string email(text::trimmed(account.emailAddress));
  const bool imapPassword = softLoad(credentials, account.id, CredentialKeys::imap).has_value();
  auto json = loadConfigFor(store, account.id, CredentialKeys::smtp, account.providerType);
  if (json) {
    const auto persisted = MailPersistedConfig::fromJson(*json);
    MailConnectionConfig form;
    form.hostname = persisted.hostname;
    form.port = persisted.port;
    form.useTLS = persisted.useTLS;
    std::string username(text::trimmed(persisted.username));
    form.username = username.empty() ? email : username;
    form.authenticationMethod =
        persisted.authMethod == "xoauth2" ? MailLoginMethod::xoauth2 : MailLoginMethod::password;
    const bool smtpPassword = softLoad(credentials, account.id, CredentialKeys::smtp).has_value();
    // The IMAP password counts as stored just where save would fall back to it for a password
    // login on an IMAP/SMTP account. A token login needs its own SMTP entry.
    form.hasStoredPassword =
        smtpPassword || (form.authenticationMethod == MailLoginMethod::password &&
                         account.providerType == ProviderType::imapSmtp && imapPassword);
    return form;
  }
  // Without a stored config, Gmail yields none, while an IMAP/SMTP account gets port 587, TLS on
  // and its own address as username; the hostname is left for the user to enter.
  if (account.providerType == ProviderType::gmail) return std::nullopt;
  MailConnectionConfig form;
  form.port = 587;
  form.useTLS = true;
  form.username = email;
  form.hasStoredPassword = imapPassword;
  return form;
}

}  // namespace SmtpAccountSettingsStore

}  // namespace tovrin_app
