#pragma once
// Every address sign-in talks to and the application's own OAuth client registrations: all
// settings, so tests point them at a local fixture server. Defaults are the public services;
// client identifiers and secrets default to build settings (placeholders in the source tree).
// Addresses and client ids may be set in the settings file under "signin/<name>" (a blank value
// keeps the default); client secrets come only from build settings or the environment, never
// from the settings file. The environment (TOVRIN_GOOGLE_OAUTH_CLIENT_ID,
// TOVRIN_GOOGLE_OAUTH_CLIENT_SECRET, TOVRIN_ZOOM_CLIENT_ID, TOVRIN_ZOOM_CLIENT_SECRET,
// TOVRIN_ZOOM_OAUTH_REDIRECT_URI) wins over both.

#include <string>

namespace tovrin_app {

class Preferences;

struct SignInSettings {
  // Microsoft identity platform authority (tenant and "/oauth2/v2.0/..." are appended).
  std::string microsoftAuthority = "https://login.microsoftonline.com";
  std::string microsoftGraphBase = "https://graph.microsoft.com";  // + "/v1.0/me"
  std::string exchangeOnlineResource = "https://outlook.office365.com";
  std::string microsoftClientId;  // built-in application id

  std::string googleAuthorizeEndpoint = "https://accounts.google.com/o/oauth2/v2/auth";
  std::string googleTokenEndpoint = "https://oauth2.googleapis.com/token";
  std::string googleUserInfoEndpoint = "https://www.googleapis.com/oauth2/v3/userinfo";
  std::string googleMailHost = "https://mail.google.com";
  std::string googleApisHost = "https://www.googleapis.com";
  std::string googleAccountSettingsHost = "myaccount.google.com";
  std::string googleConsumerMailDomain = "gmail.com";
  std::string gmailImapHost = "imap.gmail.com";
  std::string gmailSmtpHost = "smtp.gmail.com";
  std::string googleClientId;  // see TovrinBundledOAuthClients::googleClientId
  // Google's desktop clients are issued a secret that is not confidential but is required on
  // code exchange and refresh; empty means none is sent.
  std::string googleClientSecret;

  std::string zoomAuthorizeEndpoint = "https://zoom.us/oauth/authorize";
  std::string zoomTokenEndpoint = "https://zoom.us/oauth/token";
  // The registered https page that forwards the browser to the loopback port named in the state.
  std::string zoomRedirectPage = "https://tovrinmail.invalid/zoom/oauth/callback";
  std::string zoomClientId;
  std::string zoomClientSecret;

  // The built-in values (build settings and the environment), without the settings file.
  static SignInSettings defaults();
  // defaults() with the settings file's "signin/..." values over them.
  static SignInSettings load(const Preferences& preferences);
};

}  // namespace tovrin_app
