#include "tovrin_app_signin/mail_settings.hpp"

#include <nlohmann/json.hpp>

#include "json_fields.hpp"
#include "tovrin_app/provider_error.hpp"
#include "tovrin_app/text.hpp"
#include "tovrin_app_adapters/providers.hpp"
#include "tovrin_app_adapters/secrets_bridge.hpp"
#include "vendor_support.hpp"

namespace tovrin_app {

using nlohmann::json;

std::string MailPersistedConfig::toJson() const {
  json j = {{"hostname", hostname}, {"port", port}, {"useTLS", useTLS}, {"username", username}};
  if (authMethod) j["authMethod"] = *authMethod;
  return j.dump();
}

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
    if (value && value->empty()) return std::nullopt;
    return value;
  } catch (...) {
    return std::nullopt;
  }
}

void requireTlsOrAcceptance(const MailConnectionConfig& config, bool plaintextAccepted) {
  const bool sendsSecret =
      !config.password.empty() || config.hasStoredPassword || config.authenticationMethod == MailAuthenticationMethod::xoauth2;
  if (!config.useTLS && !plaintextAccepted && sendsSecret) throw ProviderError::serverRejected(kPlaintextNotAcceptedText);
}

MailPersistedConfig persistedFrom(const MailConnectionConfig& config, std::string username) {
  MailPersistedConfig p{config.hostname, config.port, config.useTLS, std::move(username), std::nullopt};
  if (config.authenticationMethod == MailAuthenticationMethod::xoauth2) p.authMethod = "xoauth2";
  return p;
}

}  // namespace

namespace ImapAccountProvisioner {

void persistConfig(MailStore& store, const AccountCredentialStore& credentials, const AccountID& accountId,
                   const ImapConnectionConfig& config, bool plaintextAccepted) {
  requireTlsOrAcceptance(config, plaintextAccepted);
  const auto persisted = persistedFrom(config, config.username);
  store.upsertAccountConfig(accountId, CredentialKeys::imap, ProviderType::imapSmtp, persisted.toJson());
  // An empty field keeps the stored password (the form never held it).
  if (!config.password.empty()) credentials.save(accountId, CredentialKeys::imap, config.password);
}

std::optional<ImapConnectionConfig> loadForm(MailStore& store, const AccountCredentialStore& credentials,
                                             const Account& account) {
  auto json = loadConfigFor(store, account.id, CredentialKeys::imap, account.providerType);
  if (!json) return std::nullopt;
  const auto persisted = MailPersistedConfig::fromJson(*json);
  ImapConnectionConfig form;
  form.hostname = persisted.hostname;
  form.port = persisted.port;
  form.useTLS = persisted.useTLS;
  form.username = persisted.username;
  form.authenticationMethod =
      persisted.authMethod == "xoauth2" ? MailAuthenticationMethod::xoauth2 : MailAuthenticationMethod::password;
  form.hasStoredPassword = softLoad(credentials, account.id, CredentialKeys::imap).has_value();
  return form;
}

std::pair<std::vector<Mailbox>, std::optional<InitialInboxSync>> probeAndListMailboxes(
    const Account& account, const std::shared_ptr<MailStore>& store, const TokenFunction& ensureGmailAccessToken,
    const TokenFunction& ensureGraphAccessToken) {
  auto bridge =
      std::make_shared<CoreAccountSecretsBridge>(account.id, store, ensureGmailAccessToken, ensureGraphAccessToken);
  CoreMailProvider provider(account, bridge);
  auto mailboxes = provider.listMailboxes(account.id);
  if (mailboxes.empty()) return {std::move(mailboxes), std::nullopt};
  const Mailbox* sample = &mailboxes.front();
  for (const auto& m : mailboxes)
    if (m.role == MailboxRole::inbox) {
      sample = &m;
      break;
    }
  auto result = provider.syncMailbox(sample->id, std::nullopt);
  InitialInboxSync sync;
  sync.messages = std::move(result.messages);
  if (result.nextSyncToken) sync.syncToken = result.nextSyncToken->rawValue;
  return {std::move(mailboxes), std::move(sync)};
}

AddAccountResult addAccount(const std::shared_ptr<MailStore>& store, const std::string& displayName,
                            const std::string& emailAddress, const ImapConnectionConfig& config,
                            bool plaintextAccepted, const TokenFunction& ensureGmailAccessToken,
                            const TokenFunction& ensureGraphAccessToken, bool verifyConnection) {
  requireTlsOrAcceptance(config, plaintextAccepted);
  const auto at = signin_support::now();
  Account account;
  account.id = AccountID();
  account.displayName = displayName;
  account.emailAddress = emailAddress;
  account.providerType = ProviderType::imapSmtp;
  account.authType = AuthType::usernamePassword;
  account.createdAt = at;
  account.updatedAt = at;
  store->upsertAccount(account);
  AccountCredentialStore credentials(*store);
  persistConfig(*store, credentials, account.id, config, plaintextAccepted);
  if (!verifyConnection) return {account, {}, std::nullopt};
  auto [mailboxes, sync] = probeAndListMailboxes(account, store, ensureGmailAccessToken, ensureGraphAccessToken);
  return {account, std::move(mailboxes), std::move(sync)};
}

}  // namespace ImapAccountProvisioner

namespace SmtpAccountSettingsStore {

namespace {
bool hasSmtpSettings(ProviderType type) { return type == ProviderType::imapSmtp || type == ProviderType::gmail; }
}  // namespace

void save(MailStore& store, const AccountCredentialStore& credentials, const Account& account,
          const SmtpConnectionConfig& config, bool plaintextAccepted) {
  if (!hasSmtpSettings(account.providerType))
    throw ProviderError::serverRejected("SMTP settings apply only to IMAP/SMTP or Gmail accounts.");
  std::string username(text::trimmed(config.username));
  if (username.empty()) username = std::string(text::trimmed(account.emailAddress));

  std::optional<std::string> password;
  if (!config.password.empty()) password = config.password;
  // Empty field: keep what is stored; an IMAP/SMTP account without its own SMTP password uses
  // the IMAP password.
  if (!password) password = softLoad(credentials, account.id, CredentialKeys::smtp);
  if (!password && account.providerType == ProviderType::imapSmtp)
    password = softLoad(credentials, account.id, CredentialKeys::imap);

  MailConnectionConfig checked = config;
  checked.hasStoredPassword = password.has_value();
  requireTlsOrAcceptance(checked, plaintextAccepted);

  store.upsertAccountConfig(account.id, CredentialKeys::smtp, account.providerType,
                            persistedFrom(config, username).toJson());
  if (password) credentials.save(account.id, CredentialKeys::smtp, *password);
}

std::optional<SmtpConnectionConfig> loadForm(MailStore& store, const AccountCredentialStore& credentials,
                                             const Account& account) {
  if (!hasSmtpSettings(account.providerType)) return std::nullopt;
  const std::string email(text::trimmed(account.emailAddress));
  const bool imapPassword = softLoad(credentials, account.id, CredentialKeys::imap).has_value();
  auto json = loadConfigFor(store, account.id, CredentialKeys::smtp, account.providerType);
  if (json) {
    const auto persisted = MailPersistedConfig::fromJson(*json);
    SmtpConnectionConfig form;
    form.hostname = persisted.hostname;
    form.port = persisted.port;
    form.useTLS = persisted.useTLS;
    std::string username(text::trimmed(persisted.username));
    form.username = username.empty() ? email : username;
    form.authenticationMethod =
        persisted.authMethod == "xoauth2" ? MailAuthenticationMethod::xoauth2 : MailAuthenticationMethod::password;
    const bool smtpPassword = softLoad(credentials, account.id, CredentialKeys::smtp).has_value();
    form.hasStoredPassword =
        smtpPassword || (form.authenticationMethod == MailAuthenticationMethod::password &&
                         account.providerType == ProviderType::imapSmtp && imapPassword);
    return form;
  }
  if (account.providerType == ProviderType::gmail) return std::nullopt;
  SmtpConnectionConfig form;
  form.port = 587;
  form.useTLS = true;
  form.username = email;
  form.hasStoredPassword = imapPassword;
  return form;
}

}  // namespace SmtpAccountSettingsStore

}  // namespace tovrin_app
