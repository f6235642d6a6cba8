#pragma once
// The host's callback object, as the provider context reaches it. The core interface
// implements it over the application's callback table.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

namespace tovrin_providers_common {

// A failure the host reports from one of its HTTP bridges.
class EwsHttpBridgeError : public std::runtime_error {
public:
  explicit EwsHttpBridgeError(const std::string& message) : std::runtime_error(message) {}
};

struct BearerHttpBridgeResponse {
  std::uint16_t status_code = 0;
  std::string body;  // bytes
};

class AccountSecretsCallback {
public:
  virtual ~AccountSecretsCallback() = default;

  virtual std::optional<std::string> load_secret(const std::string& key) = 0;
  virtual std::optional<std::string> load_config(const std::string& key) = 0;
  // Throw EwsHttpBridgeError on a host failure.
  virtual std::string ews_http_post(const std::string& endpoint, const std::string& soap_action,
                                    const std::string& envelope_xml, const std::string& authorization) = 0;
  virtual std::string eas_http_post(const std::string& url, const std::string& command,
                                    const std::string& wbxml_body) = 0;
  virtual BearerHttpBridgeResponse bearer_http_request(const std::string& method, const std::string& url,
                                                       const std::string& bearer_token,
                                                       const std::optional<std::string>& body,
                                                       const std::string& content_type,
                                                       const std::optional<std::string>& prefer) = 0;
  // The account's verbose connection log: whether the account wants its protocol lines, and
  // one line of it (already cleared of secrets and message bodies). Neither may throw or wait.
  virtual bool connection_log_enabled() noexcept { return false; }
  virtual void connection_log(const std::string& /*channel*/, const std::string& /*line*/) noexcept {}
};

}  // namespace tovrin_providers_common
