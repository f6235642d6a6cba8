#pragma once
// The Zoom sign-in in a file of its own: the sign-in library's Zoom header cannot share a file
// with the provider adapters' header (both name the meeting answers).

#include "tovrin_app_accounts/meeting_sign_in.hpp"
#include "tovrin_app_signin/oauth_flow.hpp"
#include "tovrin_app_signin/settings.hpp"

namespace tovrin_app {

// Blocking: the browser round trip and the token request.
MeetingSignInTokens zoomSignIn(const SignInSettings& settings, const InteractiveOptions& options);

}  // namespace tovrin_app
