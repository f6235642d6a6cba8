#pragma once
// How every Gmail request is addressed and sent: the user's resource root, encoded ids and
// one bearer request path that always reads the token afresh.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "tovrin_providers_common/context.hpp"
#include "tovrin_providers_common/http.hpp"

namespace tovrin_providers_gmail {

using tovrin_providers_common::BearerHttpResponse;

inline constexpr const char* kGmailAccessKey = "gmail_access";
inline constexpr const char* kJsonContentType = "application/json";

// The configured Gmail root followed by "/users/me".
std::string gmail_base_url();

// The value percent-encoded for a query string.
std::string query_value(std::string_view value);
// The id percent-encoded as exactly one path segment; ParseFailed "invalid Gmail resource id"
// for "", "." and "..", which would address another resource.
std::string path_segment(std::string_view id);

// True when the URL lies under one of the configured Google service roots (Gmail, Calendar,
// People): the only addresses the account's bearer token is sent to.
bool is_google_service_url(std::string_view url);

// The one way a Google request leaves the core: refused (ProviderError::Unknown, nothing sent)
// unless the URL lies under a Google service root; otherwise the token as bearer, content type
// "application/json" also without a body, no Prefer, through the client's retry rule from
// `attempt` on. The 2xx answer, or the client's ProviderError.
BearerHttpResponse send_google_request(const tovrin_providers_common::BearerHttpClient& client,
                                       const std::string& token, const std::string& method,
                                       const std::string& url, std::optional<std::string> body,
                                       std::uint32_t attempt = 0);

// Message id to the label it was last synchronised in or moved to.
struct GmailState {
  std::map<std::string, std::string> message_labels;
};

// A lock-guarded GmailState shared by whoever holds the handle.
class SharedGmailState {
public:
  SharedGmailState() : impl_(std::make_shared<Impl>()) {}

  // Runs f(state) under the lock. Returns false without calling f when the lock is unusable
  // because an earlier holder failed while holding it.
  template <class F>
  bool with(F&& f) const {
    std::lock_guard lock(impl_->mutex);
    if (impl_->poisoned) return false;
    try {
      f(impl_->state);
    } catch (...) {
      impl_->poisoned = true;
      throw;
    }
    return true;
  }

private:
  struct Impl {
    std::mutex mutex;
    bool poisoned = false;
    GmailState state;
  };
  std::shared_ptr<Impl> impl_;
};

}  // namespace tovrin_providers_gmail
