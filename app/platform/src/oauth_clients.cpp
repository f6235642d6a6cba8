/*
 * Supplies the client IDs and redirect URIs for Google and Microsoft sign-in, and recognises
 * provider error texts that point to a configuration problem. The identifiers come from build-time
 * macros; only the Google client ID can be replaced at run time, through an environment variable.
 * The launcher entry and the MSAL redirect are both built from applicationIdentifier(), so a
 * change to that macro changes both.
 */
#include "tovrin_app_platform/oauth_clients.hpp"

#include <QtGlobal>

namespace tovrin_app::TovrinBundledOAuthClients {

QString applicationIdentifier() { return QStringLiteral(TOVRIN_APPLICATION_ID); }

QString launcherEntryUri() {
  return QStringLiteral("application://") + applicationIdentifier() + QStringLiteral(".desktop");
}

QString googleClientId() {
  // A value of spaces alone trims to empty and falls back to the built-in ID. The variable is read
  // again on each call.
  const QString fromEnv = qEnvironmentVariable("TOVRIN_GOOGLE_OAUTH_CLIENT_ID").trimmed();
  if (!fromEnv.isEmpty()) return fromEnv;
  return QStringLiteral(TOVRIN_GOOGLE_OAUTH_CLIENT_ID_BUILTIN);
}

QString microsoftClientId() { return QStringLiteral(TOVRIN_MICROSOFT_CLIENT_ID_BUILTIN); }

QString microsoftMsalRedirectUri() {
  return QStringLiteral("msauth.") + applicationIdentifier() + QStringLiteral("://auth");
}

// The sign-in flow listens on a loopback port; the identity platform matches this on any port.
QString microsoftPkceRedirectUri() { return QStringLiteral("http://127.0.0.1/callback"); }

QString microsoftRedirectRegistrationHint() {
  return QStringLiteral("Register these redirect URIs on the Entra app for client ID ") + microsoftClientId() +
         QString::fromUtf8(" (Authentication \u2192 Add a platform if needed):\n\u2022 MSAL clients: ") +
         microsoftMsalRedirectUri() + QString::fromUtf8("\n\u2022 Desktop PKCE: ") + microsoftPkceRedirectUri() +
         QStringLiteral(
             "\nOn mobile devices, Tovrin Mail uses in-app sign-in with the MSAL redirect URI above "
             "(not Microsoft Authenticator).");
}

bool isRedirectUriRegistrationError(const QString& errorDescription) {
  // The needles are lower case, so the text must be too: "AADSTS50011: ..." matches "aadsts50011".
  const QString text = errorDescription.toLower();
  for (const char* needle :
       {"redirect_uri", "redirect uri", "aadsts50011", "reply url", "msalinternalerrorinvalidredirecturi"}) {
    if (text.contains(QLatin1String(needle))) return true;
  }
  return false;
}

bool isGoogleClientSecretConfigurationError(const QString& errorDescription) {
  const QString text = errorDescription.toLower();
  if (text.contains(QLatin1String("client_secret is missing"))) return true;
  // The two words may stand in either order and apart, as in "missing parameter: client_secret".
  return text.contains(QLatin1String("client_secret")) && text.contains(QLatin1String("missing"));
}

}  // namespace tovrin_app::TovrinBundledOAuthClients
