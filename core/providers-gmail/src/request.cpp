#include "tovrin_providers_gmail/request.hpp"

#include "tovrin_domain/provider_error.hpp"
#include "tovrin_providers_common/net.hpp"
#include "tovrin_providers_common/text.hpp"

namespace tovrin_providers_gmail {

namespace net = tovrin_providers_common::net;
using tovrin_domain::ProviderError;

std::string gmail_base_url() { return net::service_base_url(net::Service::Gmail) + "/users/me"; }

std::string query_value(std::string_view value) { return tovrin_providers_common::text::percent_encode(value); }

std::string path_segment(std::string_view id) {
  // "." and ".." survive encoding and are resolved away by URL normalisation.
  if (id.empty() || id == "." || id == "..") {
    throw ProviderError::parse_failed("invalid Gmail resource id");
  }
  return tovrin_providers_common::text::percent_encode(id);
}

bool is_google_service_url(std::string_view url) {
  for (auto service : {net::Service::Gmail, net::Service::GoogleCalendar, net::Service::GooglePeople}) {
    std::string base = net::service_base_url(service);
    if (url.size() > base.size() && url.substr(0, base.size()) == base) {
      char next = url[base.size()];
      if (next == '/' || next == '?') return true;
    }
  }
  return false;
}

BearerHttpResponse send_google_request(const tovrin_providers_common::BearerHttpClient& client,
                                       const std::string& token, const std::string& method,
                                       const std::string& url, std::optional<std::string> body,
                                       std::uint32_t attempt) {
  // The account's token never goes to a host outside the configured Google services.
  if (!is_google_service_url(url)) throw ProviderError::unknown("Request refused: not a Google service address");
  return client.request_json_retry(method, url, token, std::move(body), kJsonContentType, std::nullopt, attempt);
}

}  // namespace tovrin_providers_gmail
