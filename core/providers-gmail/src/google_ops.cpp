#include "tovrin_providers_gmail/gmail/ops.hpp"

#include "tovrin_domain/provider_error.hpp"
#include "tovrin_providers_common/net.hpp"
#include "tovrin_providers_gmail/request.hpp"

namespace tovrin_providers_gmail::gmail {

namespace net = tovrin_providers_common::net;
using tovrin_domain::ProviderError;
using tovrin_providers_common::BearerHttpClient;
using tovrin_providers_common::BearerHttpResponse;
using tovrin_providers_common::ProviderContext;

std::string calendar_root() { return net::service_base_url(net::Service::GoogleCalendar); }
std::string people_root() { return net::service_base_url(net::Service::GooglePeople); }
std::string gmail_settings_root() { return gmail_base_url() + "/settings"; }

void check_page_count(std::size_t pages_read) {
  if (pages_read >= kMaxGooglePages) {
    throw ProviderError::server_rejected("Google returned more than " + std::to_string(kMaxGooglePages) +
                                         " pages; the listing was stopped.");
  }
}

std::string next_page_url(const std::string& first_url, std::string_view page_token, std::size_t pages_read) {
  check_page_count(pages_read);
  return first_url + "&pageToken=" + query_value(page_token);
}

GoogleOps::GoogleOps(ProviderContext context)
    : context_(std::move(context)), client_(BearerHttpClient::for_context(context_)) {}

std::string GoogleOps::token() const { return context_.secret(kGmailAccessKey); }

BearerHttpResponse GoogleOps::request(const std::string& method, const std::string& url,
                                      std::optional<std::string> body) const {
  return send(token(), method, url, std::move(body));
}

BearerHttpResponse GoogleOps::send(const std::string& token, const std::string& method, const std::string& url,
                                   std::optional<std::string> body, std::uint32_t attempt) const {
  return send_google_request(client_, token, method, url, std::move(body), attempt);
}

}  // namespace tovrin_providers_gmail::gmail
