#pragma once
// The application's own OAuth client registrations (build settings), the redirect URIs, and
// tests that recognise typical registration mistakes in an error's text.

#include <QString>

namespace tovrin_app::TovrinBundledOAuthClients {

// The application's reverse-DNS identifier, used where a platform bundle id would be. It is also
// the name of the installed desktop entry (without ".desktop"): the window, notifications and the
// launcher badge name that one entry, so the desktop ties them to the program.
QString applicationIdentifier();
// "application://" + applicationIdentifier() + ".desktop", the launcher entry's address.
QString launcherEntryUri();
// TOVRIN_GOOGLE_OAUTH_CLIENT_ID, trimmed, when set and not blank; else the built-in identifier.
QString googleClientId();
QString microsoftClientId();
QString microsoftMsalRedirectUri();  // "msauth." + applicationIdentifier() + "://auth"
QString microsoftPkceRedirectUri();  // "http://127.0.0.1/callback"
// Four lines telling an administrator which redirect URIs to register.
QString microsoftRedirectRegistrationHint();

// Both work on the error's full text, lower-cased, by plain substring tests.
bool isRedirectUriRegistrationError(const QString& errorDescription);
bool isGoogleClientSecretConfigurationError(const QString& errorDescription);

}  // namespace tovrin_app::TovrinBundledOAuthClients
