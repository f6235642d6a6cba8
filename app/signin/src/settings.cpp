/*
 * Builds the sign-in settings in layers, where a later layer replaces an earlier one: built-in
 * values, then saved preferences, then the environment. Blank entries are skipped in the last two,
 * so they cannot erase a value from below. defaults() leaves out the preferences, and load()
 * starts from its result.
 */
#include "tovrin_app_signin/settings.hpp"

#include <QString>
#include <QVariant>
#include <QtGlobal>

#include "tovrin_app_platform/app_group.hpp"
#include "tovrin_app_platform/oauth_clients.hpp"

namespace tovrin_app {

namespace {

// The environment wins when set and not blank (trimmed), as for the other client settings.
void fromEnvironment(std::string& value, const char* name) {
  // An unset variable reads as an empty string, so unset and blank variables take the same path
  // and leave value as it was.
  const QString text = qEnvironmentVariable(name).trimmed();
  if (!text.isEmpty()) value = text.toStdString();
}

// Looks the name up under "signin/", so "zoomClientId" is read from "signin/zoomClientId". Saving
// a blank text does not clear a setting; the value from defaults() stays.
void fromPreferences(const Preferences& preferences, std::string& value, const char* name) {
  const QString key = QStringLiteral("signin/") + QLatin1String(name);
  if (!preferences.contains(key)) return;
  const QString text = preferences.value(key).toString().trimmed();
  // An unsubstituted build variable is no value.
  if (!text.isEmpty() && !text.contains(QLatin1String("$("))) value = text.toStdString();
}

// These five values are the ones the environment can replace in this code; the endpoints, the
// hosts and the Microsoft client ID have no variable here.
void applyEnvironment(SignInSettings& s) {
  fromEnvironment(s.googleClientSecret, "TOVRIN_GOOGLE_OAUTH_CLIENT_SECRET");
  fromEnvironment(s.zoomClientId, "TOVRIN_ZOOM_CLIENT_ID");
  fromEnvironment(s.zoomClientSecret, "TOVRIN_ZOOM_CLIENT_SECRET");
  fromEnvironment(s.zoomRedirectPage, "TOVRIN_ZOOM_OAUTH_REDIRECT_URI");
  fromEnvironment(s.googleClientId, "TOVRIN_GOOGLE_OAUTH_CLIENT_ID");
}

}  // namespace

// Fields not assigned here keep the initial values of SignInSettings.
SignInSettings SignInSettings::defaults() {
  SignInSettings s;
  s.microsoftClientId = TovrinBundledOAuthClients::microsoftClientId().toStdString();
  s.googleClientId = TovrinBundledOAuthClients::googleClientId().toStdString();
  s.googleClientSecret = TOVRIN_GOOGLE_OAUTH_CLIENT_SECRET_DEFAULT;
  s.zoomClientId = TOVRIN_ZOOM_CLIENT_ID_DEFAULT;
  s.zoomClientSecret = TOVRIN_ZOOM_CLIENT_SECRET_DEFAULT;
  applyEnvironment(s);
  return s;
}

SignInSettings SignInSettings::load(const Preferences& preferences) {
  SignInSettings s = defaults();
  // Pairs a preference name with the member it fills, so one loop handles every entry. A new
  // setting that should be read from preferences needs a row in the table.
  struct Field {
    const char* name;
    std::string SignInSettings::*member;
  };
  static const Field fields[] = {
      {"microsoftAuthority", &SignInSettings::microsoftAuthority},
      {"microsoftGraphBase", &SignInSettings::microsoftGraphBase},
      {"exchangeOnlineResource", &SignInSettings::exchangeOnlineResource},
      {"microsoftClientId", &SignInSettings::microsoftClientId},
      {"googleAuthorizeEndpoint", &SignInSettings::googleAuthorizeEndpoint},
      {"googleTokenEndpoint", &SignInSettings::googleTokenEndpoint},
      {"googleUserInfoEndpoint", &SignInSettings::googleUserInfoEndpoint},
      {"googleMailHost", &SignInSettings::googleMailHost},
      {"googleApisHost", &SignInSettings::googleApisHost},
      {"googleAccountSettingsHost", &SignInSettings::googleAccountSettingsHost},
      {"googleConsumerMailDomain", &SignInSettings::googleConsumerMailDomain},
      {"gmailImapHost", &SignInSettings::gmailImapHost},
      {"gmailSmtpHost", &SignInSettings::gmailSmtpHost},
      {"googleClientId", &SignInSettings::googleClientId},
      {"zoomAuthorizeEndpoint", &SignInSettings::zoomAuthorizeEndpoint},
      {"zoomTokenEndpoint", &SignInSettings::zoomTokenEndpoint},
      {"zoomRedirectPage", &SignInSettings::zoomRedirectPage},
      {"zoomClientId", &SignInSettings::zoomClientId},
  };
  // Client secrets never come from the settings file: build settings or the environment only.
  for (const auto& f : fields) fromPreferences(preferences, s.*(f.member), f.name);
  // defaults() has already applied the environment, but the loop above may have written over it.
  // If both the preferences and the environment give a Zoom client ID, this second pass makes the
  // environment's one count.
  applyEnvironment(s);
  return s;
}

}  // namespace tovrin_app
