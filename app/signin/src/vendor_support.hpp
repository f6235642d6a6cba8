#pragma once
// Small helpers the vendor sign-in files share.

#include <chrono>
#include <string>
#include <vector>

#include "tovrin_app/ids.hpp"
#include "tovrin_app/provider_error.hpp"
#include "tovrin_app_platform/app_clock.hpp"
#include "tovrin_app_signin/oauth_flow.hpp"

namespace tovrin_app::signin_support {

inline Instant now() {
  return AppClock::now();
}

inline std::string joined(const std::vector<std::string>& scopes) {
  std::string out;
  for (const auto& s : scopes) {
    if (!out.empty()) out += ' ';
    out += s;
  }
  return out;
}

// The body of a 2xx answer; a 401 is BearerUnauthorized; other statuses are
// ProviderError::serverRejected unless `otherFailureIsAuth` asks for authFailed.
inline std::string bearerJson(const std::string& url, const std::string& accessToken,
                              bool otherFailureIsAuth = false) {
  const auto r = bearerGet(url, accessToken);
  if (r.status == 401) throw BearerUnauthorized();
  if (r.status < 200 || r.status > 299) {
    if (otherFailureIsAuth) throw ProviderError::authFailed();
    throw ProviderError::serverRejected("The server refused the request (HTTP " + std::to_string(r.status) + ").");
  }
  return r.body;
}

}  // namespace tovrin_app::signin_support
