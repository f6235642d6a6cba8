#pragma once
// How every Gmail request is addressed and sent: the user's resource root, encoded ids and
// one bearer request path that always reads the token afresh.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "tovrin_providers_common/context.hpp"
#include "tovrin_providers_common/http.hpp"

namespace tovrin_providers_gmail {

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
