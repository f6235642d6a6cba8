#pragma once
// The request rules both meeting services share.
#include <string>
#include <utility>

#include "tovrin_domain/provider_error.hpp"
#include "tovrin_providers_common/http.hpp"
#include "tovrin_wire/reader.hpp"

namespace tovrin_providers_meetings::detail {

// POSTs the body as JSON with the token that token_source gives (read only now, after the
// body is built) and returns the reply body of a 2xx status.
template <class TokenSource>
std::string post_meeting_request(const tovrin_providers_common::BearerHttpClient& http, const std::string& url,
                                 std::string body, TokenSource&& token_source) {
  std::string token = token_source();
  auto response = http.request_json("POST", url, token, std::move(body), "application/json", std::nullopt);
  return std::move(response.body);
}

// Reads the reply as the service's wire record; reading failures become ParseFailed.
template <class Wire>
Wire read_reply(const std::string& body) {
  try {
    return Wire::from_json(body);
  } catch (const tovrin_wire::JsonError& e) {
    throw tovrin_domain::ProviderError::parse_failed(e.what());
  }
}

}  // namespace tovrin_providers_meetings::detail
