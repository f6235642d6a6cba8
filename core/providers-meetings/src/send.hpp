#pragma once
// The request rules both meeting services share.
#include <optional>
#include <string>
#include <utility>

#include "tovrin_domain/provider_error.hpp"
#include "tovrin_providers_common/http.hpp"
#include "tovrin_wire/reader.hpp"

namespace tovrin_providers_meetings::detail {

// Sends one meeting request with the given token; the reply of a 2xx status, else the
// client's ProviderError.
inline std::string send_meeting_request(const tovrin_providers_common::BearerHttpClient& http, const char* method,
                                        const std::string& url, const std::string& token,
                                        std::optional<std::string> body) {
  auto response = http.request_json(method, url, token, std::move(body), "application/json", std::nullopt);
  return std::move(response.body);
}

// Sends one meeting request and hands back the status whatever it is; only transport
// failures throw.
inline std::uint16_t send_for_status(const tovrin_providers_common::BearerHttpClient& http, const char* method,
                                     const std::string& url, const std::string& token,
                                     std::optional<std::string> body) {
  return http.request_json_any_status(method, url, token, std::move(body), "application/json", std::nullopt).status;
}

inline bool removed_or_gone(std::uint16_t status) { return status == 404 || (status >= 200 && status <= 299); }

// Reads the reply as the service's wire record; reading failures become ParseFailed.
template <class Wire>
Wire read_reply(const std::string& body) {
  try {
    return Wire::from_json(body);
  } catch (const tovrin_wire::JsonError& e) {
    throw tovrin_domain::ProviderError::parse_failed(e.what());
  }
}

// The service created a meeting whose reply cannot be used. The meeting is removed again
// (`remove` answers whether that worked), so the failed call leaves nothing behind; when it
// cannot be removed, or its id is unknown, the error says that it may still exist.
template <class Id, class Remove>
[[noreturn]] void abandon_created_meeting(const tovrin_domain::ProviderError& failure, const std::optional<Id>& id,
                                          Remove&& remove) {
  bool removed = false;
  if (id) {
    try {
      removed = remove(*id);
    } catch (const tovrin_domain::ProviderError&) {
      removed = false;
    }
  }
  if (removed) throw failure;
  throw tovrin_domain::ProviderError::parse_failed(failure.message() +
                                                   " (the meeting may have been created and was not removed)");
}

}  // namespace tovrin_providers_meetings::detail
