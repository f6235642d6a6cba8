#pragma once
// A login the server declined for a reason the person has to see to (an administrator to call, a
// privacy rule to accept, an alert): neither a refused password nor a server to ask again soon.

#include <string_view>

#include "tovrin_app/provider_error.hpp"

namespace tovrin_app {

// The core's sentence for it; the server's words, when it gave some, follow it.
inline constexpr const char* kSignInDeclinedText = "The server declined the sign-in.";

inline bool isSignInDeclined(const ProviderError& e) noexcept {
  return e.errorCase() == ProviderError::Case::serverRejected &&
         std::string_view(e.message()).starts_with(kSignInDeclinedText);
}

}  // namespace tovrin_app
