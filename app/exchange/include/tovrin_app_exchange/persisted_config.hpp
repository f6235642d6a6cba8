#pragma once
// The Exchange account configuration stored as JSON under the account configuration key "ews"
// (the core reads the same text), the endpoints found by autodiscovery, and the pure rules over
// them: which URL is an EWS service, the "/EWS/Exchange.asmx" endpoint rule and the ActiveSync
// address. Values only; nothing here touches storage or the network.

#include <QUrl>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovrin_app {

namespace ExchangeEwsStorage {
inline constexpr const char* accountConfigKey = "ews";
inline constexpr const char* basicPasswordSecretKey = "ews_basic_password";
inline constexpr const char* accessTokenSecretKey = "ews_access";
inline constexpr const char* refreshTokenSecretKey = "ews_refresh";
}  // namespace ExchangeEwsStorage

enum class ExchangeAutodiscoverSource { json, pox, soap };

// The result of the SOAP autodiscovery of one service URL.
struct ExchangeDiscoveredConfiguration {
  std::string email;
  QUrl ewsEndpoint;
  std::optional<std::string> legacyExchangeDN;
  bool operator==(const ExchangeDiscoveredConfiguration&) const = default;
};

struct ExchangePersistedEndpoints {
  std::string email;
  std::optional<std::string> ewsUrl;
  std::optional<std::string> legacyExchangeDN;
  std::optional<std::string> mapiHttpUrl;
  std::optional<std::string> addressBookHttpUrl;
  std::map<std::string, std::string> protocols;
  std::optional<ExchangeAutodiscoverSource> autodiscoverSource;

  static ExchangePersistedEndpoints fromConfiguration(const ExchangeDiscoveredConfiguration& configuration);
  ExchangePersistedEndpoints taggingAutodiscoverSource(ExchangeAutodiscoverSource source) const;
  // ewsUrl, then the protocol values in ascending order: the first usable EWS service URL.
  std::optional<QUrl> resolvedEwsMailEndpointURL() const;
  bool operator==(const ExchangePersistedEndpoints&) const = default;
};

struct ExchangeEwsPersistedConfig {
  std::string emailAddress;
  ExchangePersistedEndpoints endpoints;
  std::optional<std::string> oauthClientId;
  std::optional<std::string> azureTenant;
  std::optional<std::string> basicUsername;
  std::optional<std::string> autodiscoverDomainOverride;
  std::optional<long long> mailSyncFilterType;
  bool operator==(const ExchangeEwsPersistedConfig&) const = default;
};

// The form defined for the configuration key "eas". Nothing writes it; the core may read it.
struct ExchangeActiveSyncPersistedConfig {
  std::string serverURL;
  std::string username;
  std::optional<std::string> policyKey;
  std::optional<std::string> deviceId;
  std::optional<long long> mailSyncFilterType;
  std::optional<std::vector<std::string>> mailSyncFolderServerIds;
  bool operator==(const ExchangeActiveSyncPersistedConfig&) const = default;
};

// JSON forms: absent optionals are left out; protocols always written. Decoding throws
// ProviderError::parseFailed on a missing required key, a wrong type or an unknown source.
std::string encodeEndpoints(const ExchangePersistedEndpoints& endpoints);
ExchangePersistedEndpoints decodeEndpoints(std::string_view json);
std::string encodeEwsConfig(const ExchangeEwsPersistedConfig& config);
ExchangeEwsPersistedConfig decodeEwsConfig(std::string_view json);
std::string encodeActiveSyncConfig(const ExchangeActiveSyncPersistedConfig& config);
ExchangeActiveSyncPersistedConfig decodeActiveSyncConfig(std::string_view json);
std::string_view sourceName(ExchangeAutodiscoverSource source);

namespace ExchangeEndpointValidation {
bool isActiveSyncServiceURL(std::string_view text);
bool isLikelyEwsServiceURL(std::string_view text);
}  // namespace ExchangeEndpointValidation

namespace ExchangeEwsEndpoint {
// The EWS endpoint rule: a likely EWS URL with http or https, its path made "/EWS/Exchange.asmx"
// unless it already names exchange.asmx.
std::optional<QUrl> exchangeAsmxURL(std::string_view text);
}  // namespace ExchangeEwsEndpoint

// What autodiscovery's SOAP answer names as the EWS URL, normalised the same way (no check for
// autodiscover or ActiveSync addresses).
std::optional<QUrl> normalizeEwsEndpoint(std::string_view text);

namespace ExchangeActiveSyncURL {
std::optional<QUrl> resolved(const ExchangePersistedEndpoints& endpoints);
}  // namespace ExchangeActiveSyncURL

}  // namespace tovrin_app
