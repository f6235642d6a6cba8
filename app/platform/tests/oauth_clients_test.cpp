/*
 * Checks the client identifiers, redirect addresses and error-text matchers offered as free
 * functions. The identifier test drives its function through an environment variable of this
 * process, so it unsets the variable before taking its baseline and again at the end. The other
 * tests compare the returned text.
 */
#include "tovrin_app_platform/oauth_clients.hpp"

#include <gtest/gtest.h>

namespace tovrin_app {
namespace {

using namespace TovrinBundledOAuthClients;

TEST(OAuthClients, GoogleClientIdOverride) {
  // The built-in identifier is a build setting (empty when none is built in).
  qunsetenv("TOVRIN_GOOGLE_OAUTH_CLIENT_ID");
  // The baseline may be empty, so the later checks compare with it and not with a fixed
  // identifier.
  const QString builtIn = googleClientId();
  EXPECT_EQ(builtIn, builtIn.trimmed());
  // An override of nothing but white space counts as no override.
  qputenv("TOVRIN_GOOGLE_OAUTH_CLIENT_ID", " \n ");
  EXPECT_EQ(googleClientId(), builtIn);
  // The newline at the end is trimmed, as happens when a value comes from a file.
  qputenv("TOVRIN_GOOGLE_OAUTH_CLIENT_ID", "dev-id.apps.example\n");
  EXPECT_EQ(googleClientId(), QStringLiteral("dev-id.apps.example"));
  qunsetenv("TOVRIN_GOOGLE_OAUTH_CLIENT_ID");
  EXPECT_EQ(googleClientId(), builtIn);
}

TEST(OAuthClients, RedirectsAndHint) {
  EXPECT_EQ(microsoftPkceRedirectUri(), QStringLiteral("http://127.0.0.1/callback"));
  EXPECT_EQ(microsoftMsalRedirectUri(),
            QStringLiteral("msauth.") + applicationIdentifier() + QStringLiteral("://auth"));
  const QString hint = microsoftRedirectRegistrationHint();
  // Three line breaks make four lines, with none to spare at the end.
  EXPECT_EQ(hint.count(QLatin1Char('\n')), 3);
  EXPECT_TRUE(hint.startsWith(QStringLiteral("Register these redirect URIs on the Entra app for client ID ") +
                              microsoftClientId()));
  EXPECT_TRUE(hint.contains(microsoftMsalRedirectUri()));
  EXPECT_TRUE(hint.contains(microsoftPkceRedirectUri()));
}

TEST(OAuthClients, RecognisesRegistrationMistakes) {
  EXPECT_TRUE(isRedirectUriRegistrationError(QStringLiteral("AADSTS50011: mismatch")));
  EXPECT_TRUE(isRedirectUriRegistrationError(QStringLiteral("The Reply URL specified")));
  EXPECT_FALSE(isRedirectUriRegistrationError(QStringLiteral("invalid_grant")));
  EXPECT_TRUE(isGoogleClientSecretConfigurationError(QStringLiteral("client_secret is missing.")));
  // Matching ignores case, and "missing" may stand apart from "client_secret"; the next check
  // shows that the name alone is not enough.
  EXPECT_TRUE(isGoogleClientSecretConfigurationError(QStringLiteral("CLIENT_SECRET: a value is Missing")));
  EXPECT_FALSE(isGoogleClientSecretConfigurationError(QStringLiteral("bad client_secret")));
}

}  // namespace
}  // namespace tovrin_app
