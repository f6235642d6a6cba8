// What every Gmail mail request shares: the token, the request helpers and capabilities.
#include "tovrin_domain/provider_error.hpp"
#include "tovrin_providers_gmail/gmail_mail_ops.hpp"

namespace tovrin_providers_gmail {

using tovrin_providers_common::BearerHttpClient;
using tovrin_providers_common::ProviderContext;

// client_ is built while context is still whole; the move into context_ has to stay in the body,
// after that.
GmailMailOps::GmailMailOps(ProviderContext context, dom::Clock clock)
    : client_(BearerHttpClient::for_context(context)), state_(), clock_(std::move(clock)) {
  context_ = std::move(context);
  // An empty clock would throw when called, so the system clock stands in for it.
  if (!clock_) clock_ = dom::system_clock();
}

std::string GmailMailOps::token() const { return context_.secret(kGmailAccessKey); }

// Asks for the token on every call instead of keeping a copy, and hands back only the body of the
// answer.
std::string GmailMailOps::request(const std::string& method, const std::string& url,
                                  std::optional<std::string> body) const {
  return send_google_request(client_, token(), method, url, std::move(body)).body;
}

std::string GmailMailOps::get_json(const std::string& url) const { return request("GET", url, std::nullopt); }

void GmailMailOps::post_json(const std::string& url, std::string body) const {
  // The answer body is dropped; post_json_response is the variant for callers that need it.
  request("POST", url, std::move(body));
}

std::string GmailMailOps::post_json_response(const std::string& url, std::string body) const {
  return request("POST", url, std::move(body));
}

std::string GmailMailOps::message_url(std::string_view provider_message_id) const {
  // The id goes through path_segment so that it stays a single segment of the path.
  return gmail_base_url() + "/messages/" + path_segment(provider_message_id);
}

}  // namespace tovrin_providers_gmail
