#include "tovrin_providers_common/context.hpp"

#include "tovrin_domain/provider_error.hpp"

namespace tovrin_providers_common {

using tovrin_domain::ProviderError;

std::string ProviderContext::secret(const std::string& key) const {
  std::optional<std::string> value = secret_loader ? secret_loader(key) : std::nullopt;
  if (!value || value->empty()) throw ProviderError::auth_failed();
  return std::move(*value);
}

std::string ProviderContext::config_json(const std::string& key) const {
  std::optional<std::string> value = config_loader ? config_loader(key) : std::nullopt;
  if (!value || value->empty()) throw ProviderError::parse_failed("missing config key " + key);
  return std::move(*value);
}

std::string ProviderContext::exchange_config_json() const {
  for (const char* key : {"ews", "eas", "mapi"}) {
    std::optional<std::string> value = config_loader ? config_loader(key) : std::nullopt;
    if (value && !value->empty()) return std::move(*value);
  }
  throw ProviderError::parse_failed(
      "Exchange account is missing server settings. Reconnect this account in Settings.");
}

}  // namespace tovrin_providers_common
