#pragma once
// The editable connection settings of an Exchange account that talks to its own server: the
// EWS server address, the autodiscover host override, the user name and the password. Read
// from and written back to the "ews" configuration and the "ews_basic_password" secret.
// Blocking store and keychain work: run on the core pool.

#include <optional>
#include <string>

#include "tovrin_app/account.hpp"
#include "tovrin_app/mail_store.hpp"
#include "tovrin_app_adapters/account_secrets.hpp"
#include "tovrin_app_exchange/persisted_config.hpp"

namespace tovrin_app {

struct ExchangeEwsConnectionFormSettings {
  std::string mailServerEwsUrl;
  std::string autodiscoverHostOverride;
  std::string username;
  std::string password;
  bool operator==(const ExchangeEwsConnectionFormSettings&) const = default;
};

namespace ExchangeEwsConnectionSettingsStore {

inline constexpr const char* kInvalidServerText =
    "Enter a valid mail server URL or hostname (for example https://mail.example.com/EWS/Exchange.asmx).";

std::string resolvedMailServerDisplayString(const ExchangePersistedEndpoints& endpoints);
// A bare host (or host and path) becomes an https EWS URL; an unusable explicit scheme gives none.
std::optional<std::string> normalizedEwsUrlString(const std::string& typed);

std::optional<ExchangeEwsConnectionFormSettings> loadForm(MailStore& store, AccountSecretStore& secrets,
                                                          const Account& account);
// Throws ProviderError::serverRejected with the text to show; an http server address is refused.
void save(MailStore& store, AccountSecretStore& secrets, const Account& account, const std::string& mailServerEwsUrl,
          const std::string& autodiscoverHostOverride, const std::string& username, const std::string& password);

}  // namespace ExchangeEwsConnectionSettingsStore

}  // namespace tovrin_app
