#include "tovrin_app_signin/zoom.hpp"

#include "json_fields.hpp"
#include "tovrin_app/json.hpp"
#include "tovrin_app/provider_error.hpp"
#include "tovrin_app_signin/credentials.hpp"
#include "vendor_support.hpp"

namespace tovrin_app {

ZoomError ZoomError::tokenExchangeFailed(int status, const std::string& detail) {
  return ZoomError(Case::tokenExchangeFailed, status,
                   "Zoom token exchange failed (HTTP " + std::to_string(status) + "): " + detail);
}

ZoomError ZoomError::meetingCreationFailed(int status, const std::string& detail) {
  return ZoomError(Case::meetingCreationFailed, status,
                   "Zoom meeting creation failed (HTTP " + std::to_string(status) + "): " + detail);
}

ZoomError ZoomError::simple(Case c) {
  const char* text = "";
  switch (c) {
    case Case::badURL: text = "Invalid Zoom authorization URL."; break;
    case Case::authCancelled: text = "Zoom sign-in was cancelled."; break;
    case Case::sessionStartFailed: text = "Could not start the Zoom sign-in session."; break;
    case Case::noCodeInCallback: text = "No authorization code received from Zoom."; break;
    case Case::stateMismatch: text = "Zoom OAuth state mismatch (possible CSRF)."; break;
    case Case::credentialsNotConfigured:
      text = "Zoom OAuth credentials are not configured. Set TOVRIN_ZOOM_CLIENT_ID and TOVRIN_ZOOM_CLIENT_SECRET "
             "in the environment before starting Tovrin Mail.";
      break;
    case Case::notConnected: text = "Zoom is not connected for this account."; break;
    case Case::tokenExchangeFailed:
    case Case::meetingCreationFailed: break;
  }
  return ZoomError(c, 0, text);
}

namespace ZoomOAuth {

Config validatedCredentials(const SignInSettings& settings, const std::optional<Config>& given) {
  Config config = given ? *given : Config{settings.zoomClientId, settings.zoomClientSecret};
  if (config.clientId.empty() || config.clientSecret.empty())
    throw ZoomError::simple(ZoomError::Case::credentialsNotConfigured);
  return config;
}

std::string basicAuthHeader(const Config& config) {
  const std::string pair = config.clientId + ":" + config.clientSecret;
  return "Basic " + base64Encode(Bytes(pair.begin(), pair.end()));
}

namespace {

Tokens tokenRequest(const SignInSettings& settings, const Config& config, const QueryItems& fields,
                    const std::optional<std::string>& fallbackRefresh) {
  TokenAnswer answer;
  try {
    answer = requestTokens(settings.zoomTokenEndpoint, fields, basicAuthHeader(config));
  } catch (const TokenRequestError& e) {
    if (fallbackRefresh && e.grantRevoked()) throw ProviderError::authFailed();
    if (e.temporary()) throw;
    // The server's words, not its whole body: an echo of the request never reaches a text.
    throw ZoomError::tokenExchangeFailed(e.status(), e.detail().empty() ? e.oauthError() : e.detail());
  }
  Tokens tokens;
  tokens.accessToken = answer.accessToken;
  tokens.refreshToken = answer.refreshToken ? answer.refreshToken : fallbackRefresh;
  tokens.expiresAt = expiryForNewToken(answer.accessToken, answer.expiresIn, signin_support::now());
  return tokens;
}

}  // namespace

Tokens signIn(const SignInSettings& settings, const std::optional<Config>& given, const InteractiveOptions& options) {
  const auto config = validatedCredentials(settings, given);
  AuthorizationRequest request;
  request.authorizeEndpoint = settings.zoomAuthorizeEndpoint;
  request.forwardingRedirectPage = settings.zoomRedirectPage;
  request.queryItems = [config](const std::string& redirectUri, const std::string& challenge,
                                const std::string& state) {
    return QueryItems{{"response_type", "code"},   {"client_id", config.clientId},
                      {"redirect_uri", redirectUri}, {"code_challenge", challenge},
                      {"code_challenge_method", "S256"}, {"state", state}};
  };
  AuthorizationCallback callback;
  try {
    callback = runAuthorizationInBrowser(request, options);
  } catch (const SignInAbandoned& e) {
    if (e.errorCase() == SignInAbandoned::Case::cancelled) throw ZoomError::simple(ZoomError::Case::authCancelled);
    if (e.errorCase() == SignInAbandoned::Case::browserUnavailable)
      throw ZoomError::simple(ZoomError::Case::sessionStartFailed);
    throw;
  } catch (const ProviderError& e) {
    if (e.errorCase() == ProviderError::Case::parseFailed) throw ZoomError::simple(ZoomError::Case::badURL);
    throw;
  }
  const auto code = callback.query.value("code");
  if (!code) throw ZoomError::simple(ZoomError::Case::noCodeInCallback);
  if (callback.query.value("state") != callback.state) throw ZoomError::simple(ZoomError::Case::stateMismatch);
  return tokenRequest(settings, config,
                      {{"grant_type", "authorization_code"},
                       {"code", *code},
                       {"redirect_uri", callback.redirectUri},
                       {"code_verifier", callback.verifier}},
                      std::nullopt);
}

Tokens refresh(const SignInSettings& settings, const std::optional<Config>& given, const std::string& refreshToken) {
  const auto config = validatedCredentials(settings, given);
  return tokenRequest(settings, config, {{"grant_type", "refresh_token"}, {"refresh_token", refreshToken}},
                      refreshToken);
}

}  // namespace ZoomOAuth

ZoomMeetingResponse::MeetingResponse ZoomMeetingResponse::fromJson(std::string_view text) {
  const auto j = signin_json::parseObject(text);
  return {signin_json::requiredInt(j, "id"), signin_json::requiredString(j, "joinUrl"),
          signin_json::optionalString(j, "password"), signin_json::requiredString(j, "topic")};
}

TeamsMeetingResponse::MeetingResponse TeamsMeetingResponse::fromJson(std::string_view text) {
  const auto j = signin_json::parseObject(text);
  return {signin_json::requiredString(j, "id"), signin_json::requiredString(j, "joinUrl"),
          signin_json::requiredString(j, "subject")};
}

}  // namespace tovrin_app
