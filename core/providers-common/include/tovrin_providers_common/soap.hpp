#pragma once
// The EWS SOAP envelope, the client that posts it, the per-endpoint limit and the reply
// scanners.
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tovrin_domain/provider_error.hpp"
#include "tovrin_providers_common/context.hpp"

namespace tovrin_providers_common::net {
class HttpError;
}

namespace tovrin_providers_common::soap {

inline constexpr std::string_view kSoapEnvelopeNs = "http://schemas.xmlsoap.org/soap/envelope/";
inline constexpr std::string_view kEwsMessagesNs = "http://schemas.microsoft.com/exchange/services/2006/messages";
inline constexpr std::string_view kEwsTypesNs = "http://schemas.microsoft.com/exchange/services/2006/types";

struct EwsBearer {
  std::string token;
};
struct EwsBasic {
  std::string username;
  std::string password;
};
using EwsAuthentication = std::variant<EwsBearer, EwsBasic>;

std::string wrap_envelope(std::string_view body_xml);
std::string auth_header_value(const EwsAuthentication& auth);
std::string ews_host_key(const std::string& endpoint);

// At most n requests in flight per endpoint key; waiters are served first come, first served.
class EwsEndpointThrottle {
public:
  explicit EwsEndpointThrottle(std::size_t permits_per_endpoint);
  ~EwsEndpointThrottle();
  EwsEndpointThrottle(const EwsEndpointThrottle&) = delete;
  EwsEndpointThrottle& operator=(const EwsEndpointThrottle&) = delete;

  struct Slot;
  // Held while a request runs; gives the permit back when destroyed.
  class Permit {
  public:
    Permit() = default;
    explicit Permit(std::shared_ptr<Slot> slot) : slot_(std::move(slot)) {}
    Permit(Permit&& other) noexcept = default;
    Permit& operator=(Permit&& other) noexcept;
    ~Permit();

  private:
    void release();
    std::shared_ptr<Slot> slot_;
  };

  // Waits for a permit of key until the deadline; ProviderError::NetworkTimeout when it passes.
  Permit acquire(const std::string& key, std::chrono::steady_clock::time_point deadline);

  template <class Operation>
  auto with_permit(const std::string& key, Operation&& operation,
                   std::chrono::milliseconds max_wait = std::chrono::seconds(120)) {
    Permit permit = acquire(key, std::chrono::steady_clock::now() + max_wait);
    return operation();
  }

  std::size_t permits_per_endpoint() const { return permits_; }
  // Requests now waiting for a permit of key.
  std::size_t waiting(const std::string& key);

private:
  std::shared_ptr<Slot> slot_for(const std::string& key);

  struct Impl;
  std::size_t permits_;
  std::unique_ptr<Impl> impl_;
};

// The process-wide throttle, two permits per endpoint.
EwsEndpointThrottle& ews_endpoint_throttle();

class EwsSoapClient {
public:
  static constexpr std::chrono::seconds kTotalTimeout{120};

  EwsSoapClient();
  static EwsSoapClient from_context(const ProviderContext& context);

  // The reply text, or ProviderError. The permit wait and the request share one time-out.
  std::string send(const std::string& endpoint, const std::string& soap_action, std::string_view body_xml,
                   const EwsAuthentication& auth) const;
  std::string send_unthrottled(const std::string& endpoint, const std::string& soap_action,
                               std::string_view body_xml, const EwsAuthentication& auth) const;

private:
  std::string post(const std::string& endpoint, const std::string& soap_action, std::string_view body_xml,
                   const EwsAuthentication& auth, std::chrono::milliseconds timeout) const;
  EwsPoster poster_;
};

// Checks the reply's SOAP structure (never substrings of its content): a Fault in the Body
// or as the root, then the first element with ResponseClass="Error" (its own ResponseCode
// and MessageText). A reply that is not a SOAP envelope (a proxy page) is ParseFailed.
std::string validate_ews_http_body(std::string text);
// The fault text of a reply that is XML with a SOAP fault; none otherwise.
std::optional<std::string> soap_fault_message(std::string_view text);
tovrin_domain::ProviderError map_http_client_error(const net::HttpError& error);

std::optional<std::string> extract_tag_text(std::string_view doc, std::string_view tag);
std::optional<std::string> extract_element_text(std::string_view doc, std::string_view tag);
std::optional<std::string> extract_attribute(std::string_view doc, std::string_view tag, std::string_view attr);
std::optional<std::string> extract_tag_attribute(std::string_view doc, std::string_view tag, std::string_view attr);
std::vector<std::string> all_tag_inners(std::string_view doc, std::string_view tag);

}  // namespace tovrin_providers_common::soap
