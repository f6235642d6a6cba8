#pragma once
// What every Google operations object (calendar, vacation, filters, contacts, directory)
// shares: the account context, its bearer client, the token and the one request routine.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tovrin_providers_common/context.hpp"
#include "tovrin_providers_common/http.hpp"

namespace tovrin_providers_gmail::gmail {

// The Google Calendar API root (the configured endpoint, ending in "/calendar/v3").
std::string calendar_root();
// The Google People API root (the configured endpoint, ending in "/v1").
std::string people_root();
// The Gmail settings of the signed-in user: the Gmail root + "/users/me/settings".
std::string gmail_settings_root();

// A listing that runs past this many pages ends with an error instead of asking forever.
inline constexpr std::size_t kMaxGooglePages = 1000;

// ProviderError::ServerRejected when `pages_read` pages were read already and another is due.
void check_page_count(std::size_t pages_read);
// `first_url` (which already has a query) with "&pageToken=" and the encoded token appended,
// for the page after `pages_read` pages; ProviderError::ServerRejected once the cap is reached.
std::string next_page_url(const std::string& first_url, std::string_view page_token, std::size_t pages_read);

// The context and client every Google operations type holds; derive from it.
class GoogleOps {
public:
  // Makes the client from the context (host poster when it has one) and keeps the context.
  explicit GoogleOps(tovrin_providers_common::ProviderContext context);

  const tovrin_providers_common::ProviderContext& context() const noexcept { return context_; }

  // The account's "gmail_access" secret, read afresh; ProviderError::AuthFailed when missing or empty.
  std::string token() const;

  // Reads the token, then sends one request: Authorization "Bearer <token>", Content-Type
  // "application/json" also without a body, no Prefer. A token failure sends nothing.
  // Only answers 200-299 come back; anything else is the client's ProviderError.
  tovrin_providers_common::BearerHttpResponse request(const std::string& method, const std::string& url,
                                                      std::optional<std::string> body = std::nullopt) const;
  // The same with a token the caller read once (paged syncs), starting at the given attempt
  // of the client's throttling repeats (0: a fresh request).
  tovrin_providers_common::BearerHttpResponse send(const std::string& token, const std::string& method,
                                                   const std::string& url,
                                                   std::optional<std::string> body = std::nullopt,
                                                   std::uint32_t attempt = 0) const;

private:
  tovrin_providers_common::ProviderContext context_;
  tovrin_providers_common::BearerHttpClient client_;
};

}  // namespace tovrin_providers_gmail::gmail
