#pragma once
// The stored Exchange server settings document and the endpoints derived from it.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tovrin_providers_common::exchange_config {

inline constexpr std::string_view kEwsPath = "/EWS/Exchange.asmx";
inline constexpr std::string_view kActiveSyncPath = "/Microsoft-Server-ActiveSync";

struct ExchangePersistedEndpoints {
  std::optional<std::string> ews_url;
  std::optional<std::string> mapi_http_url;
  std::map<std::string, std::string> protocols;
};

struct ExchangeEwsPersistedConfig {
  std::string email_address;
  ExchangePersistedEndpoints endpoints;
  std::optional<std::string> basic_username;
};

struct FlatEwsConfig {
  std::string ews_url;
  std::optional<std::string> username;
};

struct FlatEasConfig {
  std::optional<std::string> active_sync_url;
  std::optional<std::string> eas_url;
  std::optional<std::string> username;
};

// JSON readers; throw tovrin_wire::JsonError.
ExchangeEwsPersistedConfig read_persisted_config(std::string_view json);
FlatEwsConfig read_flat_ews_config(std::string_view json);
FlatEasConfig read_flat_eas_config(std::string_view json);

std::string trim_endpoint(std::string_view text);
bool is_likely_ews_service_url(std::string_view text);
bool is_active_sync_service_url(std::string_view text);
// The rest throw ProviderError::ParseFailed.
std::string resolve_ews_url(std::string_view text);
std::string normalize_active_sync_url(std::string_view text);
std::optional<std::string> active_sync_from_host_url(std::string_view text);
std::string resolved_ews_mail_endpoint(const ExchangeEwsPersistedConfig& config);
std::string resolved_active_sync_url(const ExchangePersistedEndpoints& endpoints);

using EndpointAndUser = std::pair<std::string, std::optional<std::string>>;
EndpointAndUser parse_exchange_ews_config(std::string_view json);
EndpointAndUser parse_active_sync_url_from_ews_config(std::string_view json);

}  // namespace tovrin_providers_common::exchange_config
