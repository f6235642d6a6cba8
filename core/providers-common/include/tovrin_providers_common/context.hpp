#pragma once
// What a provider gets from the outside world: secrets, stored configuration and the
// host's request performers.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "tovrin_domain/ids.hpp"

namespace tovrin_providers_common {

struct BearerHttpResponse {
  std::uint16_t status = 0;
  std::string body;  // bytes exactly as received
};

using SecretLoader = std::function<std::optional<std::string>(const std::string& key)>;
using ConfigLoader = std::function<std::optional<std::string>(const std::string& key)>;
// Each poster throws tovrin_domain::ProviderError on failure.
using EwsPoster = std::function<std::string(const std::string& endpoint, const std::string& soap_action,
                                            const std::string& envelope_xml, const std::string& authorization)>;
using EasPoster =
    std::function<std::string(const std::string& url, const std::string& command, const std::string& wbxml_body)>;
using BearerPoster = std::function<BearerHttpResponse(
    const std::string& method, const std::string& url, const std::string& bearer_token,
    const std::optional<std::string>& body, const std::string& content_type, const std::optional<std::string>& prefer)>;

// One line of the account's verbose connection log on a channel ("imap", "smtp"). The line is
// already free of secrets and message bodies; the function neither throws nor waits.
using ConnectionLog = std::function<void(std::string_view channel, std::string_view line)>;

struct ProviderContext {
  SecretLoader secret_loader;
  ConfigLoader config_loader;
  tovrin_domain::AccountId account_id;
  EwsPoster ews_poster;        // empty: none
  EasPoster eas_poster;        // empty: none
  BearerPoster bearer_poster;  // empty: none
  ConnectionLog connection_log;  // empty: the account's connection is not logged

  // The secret under key; ProviderError::AuthFailed when absent or empty.
  std::string secret(const std::string& key) const;
  // The configuration text under key; ProviderError::ParseFailed "missing config key <key>".
  std::string config_json(const std::string& key) const;
  // The first non-empty of "ews", "eas", "mapi".
  std::string exchange_config_json() const;
};

}  // namespace tovrin_providers_common
