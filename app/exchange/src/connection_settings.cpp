/*
 * Moves the connection settings of an on-prem Exchange account between storage and an editable
 * form. loadForm reads the stored configuration and the password secret into text fields, and save
 * checks the edited fields, merges them into the stored configuration and writes it back. Both go
 * through storedConfig, so an account without a stored Exchange configuration can be neither shown
 * nor saved.
 */
#include "tovrin_app_exchange/connection_settings.hpp"

#include "tovrin_app/provider_error.hpp"
#include "tovrin_app/text.hpp"
#include "tovrin_app_exchange/soap_client.hpp"

namespace tovrin_app::ExchangeEwsConnectionSettingsStore {

namespace {

std::string trimmedCopy(std::string_view s) { return std::string(text::trimmed(s)); }

std::optional<ExchangeEwsPersistedConfig> storedConfig(MailStore& store, const Account& account) {
  // A row of another provider type counts as absent, while a row that cannot be decoded makes
  // decodeEwsConfig throw through to the caller.
  const auto row = store.loadAccountConfig(account.id, ExchangeEwsStorage::accountConfigKey);
  if (!row || row->providerType != ProviderType::exchangeEws) return std::nullopt;
  return decodeEwsConfig(row->configJSON);
}

}  // namespace

std::string resolvedMailServerDisplayString(const ExchangePersistedEndpoints& endpoints) {
  // Shows the address that would really be used, which may come from the protocols map; the raw
  // ewsUrl is shown only when nothing resolves.
  if (auto url = endpoints.resolvedEwsMailEndpointURL()) return url->toString(QUrl::FullyEncoded).toStdString();
  if (endpoints.ewsUrl) return trimmedCopy(*endpoints.ewsUrl);
  return {};
}

std::optional<std::string> normalizedEwsUrlString(const std::string& typed) {
  const std::string t = trimmedCopy(typed);
  if (t.empty()) return std::nullopt;
  if (auto url = ExchangeEwsEndpoint::exchangeAsmxURL(t)) return url->toString(QUrl::FullyEncoded).toStdString();
  if (t.find("://") != std::string::npos) return std::nullopt;
  if (auto url = ExchangeEwsEndpoint::exchangeAsmxURL("https://" + t))
    return url->toString(QUrl::FullyEncoded).toStdString();
  return std::nullopt;
}

std::optional<ExchangeEwsConnectionFormSettings> loadForm(MailStore& store, AccountSecretStore& secrets,
                                                          const Account& account) {
  if (account.providerType != ProviderType::exchangeEws) return std::nullopt;
  const auto config = storedConfig(store, account);
  if (!config) return std::nullopt;
  ExchangeEwsConnectionFormSettings form;
  form.mailServerEwsUrl = resolvedMailServerDisplayString(config->endpoints);
  form.autodiscoverHostOverride = trimmedCopy(config->autodiscoverDomainOverride.value_or(""));
  if (account.authType == AuthType::usernamePassword) {
    const std::string user = trimmedCopy(config->basicUsername.value_or(""));
    form.username = user.empty() ? trimmedCopy(account.emailAddress) : user;
    try {
      form.password = secrets.load(account.id, ExchangeEwsStorage::basicPasswordSecretKey).value_or("");
    } catch (...) {
      form.password.clear();  // the form shows no password; the user may type it again
    }
  }
  return form;
}

void save(MailStore& store, AccountSecretStore& secrets, const Account& account, const std::string& mailServerEwsUrl,
          const std::string& autodiscoverHostOverride, const std::string& username, const std::string& password) {
  if (account.providerType != ProviderType::exchangeEws)
    throw ProviderError::serverRejected("Exchange settings apply only to on-prem Exchange accounts.");
  // Starting from the stored configuration keeps the fields the form does not show, such as the
  // client id and the protocols.
  auto config = storedConfig(store, account);
  if (!config) throw ProviderError::serverRejected("Exchange account configuration not found.");

  const std::string server = trimmedCopy(mailServerEwsUrl);
  // An empty server field leaves the stored URL as it is, whereas an empty override below removes
  // the stored override.
  if (!server.empty()) {
    const auto normalized = normalizedEwsUrlString(server);
    // All checks that can refuse the input come before the first write, so refused input changes
    // neither the secret nor the configuration.
    if (!normalized) throw ProviderError::serverRejected(kInvalidServerText);
    // The account's password would travel in every request's header.
    if (QUrl(QString::fromStdString(*normalized)).scheme().toLower() != QLatin1String("https"))
      throw ProviderError::serverRejected(kEwsHttpRefusedText);
    config->endpoints.ewsUrl = *normalized;
  }
  const std::string override = trimmedCopy(autodiscoverHostOverride);
  config->autodiscoverDomainOverride = override.empty() ? std::nullopt : std::optional(override);
  if (account.authType == AuthType::usernamePassword) {
    const std::string user = trimmedCopy(username);
    config->basicUsername = user.empty() ? trimmedCopy(account.emailAddress) : user;
    // An empty password means "unchanged", which matters because loadForm leaves the field empty
    // when the secret cannot be read.
    if (!password.empty()) secrets.save(account.id, ExchangeEwsStorage::basicPasswordSecretKey, password);
  }
  store.upsertAccountConfig(account.id, ExchangeEwsStorage::accountConfigKey, ProviderType::exchangeEws,
                            encodeEwsConfig(*config));
}

}  // namespace tovrin_app::ExchangeEwsConnectionSettingsStore
