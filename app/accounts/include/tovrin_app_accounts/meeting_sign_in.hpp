#pragma once
// What a meeting service's sign-in hands over (Zoom, or Teams for an account of another kind).

#include <optional>
#include <string>

#include "tovrin_app/ids.hpp"

namespace tovrin_app {

struct MeetingSignInTokens {
  std::string accessToken;
  std::optional<std::string> refreshToken;
  std::optional<Instant> expiresAt;
};

}  // namespace tovrin_app
