#pragma once
// Zoom connection: the authorization-code flow with PKCE against Zoom, whose registered redirect
// is an https page (a setting) that forwards the browser to our loopback listener; the port
// travels in the state, which is checked exactly on return. Client id and secret are settings
// (build settings or the environment), sent as Basic authentication on token requests.
// All calls block: run them on a worker, never the GUI thread.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "tovrin_app/ids.hpp"
#include "tovrin_app/providers.hpp"
#include "tovrin_app_signin/oauth_flow.hpp"
#include "tovrin_app_signin/settings.hpp"

namespace tovrin_app {

class ZoomError : public std::runtime_error {
 public:
  enum class Case {
    tokenExchangeFailed,
    meetingCreationFailed,
    badURL,
    authCancelled,
    sessionStartFailed,
    noCodeInCallback,
    stateMismatch,
    credentialsNotConfigured,
    notConnected
  };
  static ZoomError tokenExchangeFailed(int status, const std::string& detail);
  static ZoomError meetingCreationFailed(int status, const std::string& detail);
  static ZoomError simple(Case c);
  Case errorCase() const { return case_; }
  int status() const { return status_; }

 private:
  ZoomError(Case c, int status, const std::string& text) : std::runtime_error(text), case_(c), status_(status) {}
  Case case_;
  int status_;
};

namespace ZoomOAuth {

struct Config {
  std::string clientId;
  std::string clientSecret;
};

// `expiresAt` is always set: the answer's lifetime, else the token's own expiry, else an hour.
struct Tokens {
  std::string accessToken;
  std::optional<std::string> refreshToken;
  std::optional<Instant> expiresAt;
};

// The settings' client; credentialsNotConfigured when the id or the secret is empty.
Config validatedCredentials(const SignInSettings& settings, const std::optional<Config>& given);
std::string basicAuthHeader(const Config& config);

Tokens signIn(const SignInSettings& settings, const std::optional<Config>& config, const InteractiveOptions& options);
// "invalid_grant" is ProviderError::authFailed (reconnect Zoom); 429 and 5xx TokenRequestError
// (try later); other refusals tokenExchangeFailed.
Tokens refresh(const SignInSettings& settings, const std::optional<Config>& config, const std::string& refreshToken);

}  // namespace ZoomOAuth

// Reads a created meeting from its JSON (keys as the fields); throws JsonDecodeError.
namespace ZoomMeetingResponse {
MeetingResponse fromJson(std::string_view json);
}
namespace TeamsMeetingResponse {
MeetingResponse fromJson(std::string_view json);
}

}  // namespace tovrin_app
