#pragma once
// What sign-in tests share: a real store file in a temporary folder whose secrets go to the real
// keychain (the test runs on a private session bus), the HTTPS fixture server trusted through
// TOVRIN_CA_FILE, an identity provider played by that server (authorize answers with a redirect
// carrying a code; the token endpoint checks the PKCE verifier against the challenge), and a
// "browser" that follows redirects with libcurl.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tovrin_app/account.hpp"
#include "tovrin_app_adapters/core_mail_store.hpp"
#include "tovrin_app_signin/credentials.hpp"
#include "tovrin_app_signin/oauth_flow.hpp"
#include "tovrin_app_signin/settings.hpp"
#include "tovrin_test/http_fixture.hpp"
#include "tovrin_test/temp_dir.hpp"

namespace signin_test {

using namespace tovrin_app;

// Form or query text into its decoded pairs.
std::multimap<std::string, std::string> decodeForm(const std::string& text);
std::string formValue(const std::string& body, const std::string& name);

// An unsigned JSON Web Token whose payload is `payloadJson`.
std::string jwt(const std::string& payloadJson);

Instant now();

// Plays the identity provider on the fixture server: authorize at `authorizePath`, token at
// `tokenPath`. Token answers come from a queue; when the queue is empty a code exchange whose
// verifier matches gets `defaultAnswer`.
class IdentityProvider {
 public:
  IdentityProvider(tovrin_test::HttpFixtureServer& server, std::string authorizePath, std::string tokenPath);

  // What the authorize endpoint does with the browser: by default it redirects back with
  // "code" and the request's state; a non-empty map replaces those query items.
  void setCallbackItems(std::vector<std::pair<std::string, std::string>> items);
  void queueTokenReply(tovrin_test::Reply reply);
  tovrin_test::Reply defaultAnswer = tovrin_test::Reply::json(
      R"({"access_token":"access-1","refresh_token":"refresh-1","expires_in":3600,"token_type":"Bearer"})");

  std::vector<tovrin_test::RecordedRequest> authorizeRequests() const;
  std::vector<tovrin_test::RecordedRequest> tokenRequests() const;
  // Whether every code exchange carried the verifier of the challenge its authorize request sent.
  bool pkceVerified() const;

  std::string authorizeUrl() const;
  std::string tokenUrl() const;

 private:
  tovrin_test::HttpFixtureServer& server_;
  std::string authorizePath_, tokenPath_;
  mutable std::mutex lock_;
  std::vector<std::pair<std::string, std::string>> callbackItems_;
  std::vector<tovrin_test::Reply> queued_;
  std::map<std::string, std::string> challengeByCode_;
  int issued_ = 0;
  bool pkceOk_ = true;
  int exchanges_ = 0;
};

// A browser that fetches the URL and follows every redirect (https with the fixture's CA, then
// the loopback listener), trusting `caFile`.
BrowserLauncher followingBrowser(const std::string& caFile);

struct StoreFixture {
  StoreFixture();
  tovrin_test::TempDir dir;
  std::unique_ptr<CoreMailStore> store;
  AccountCredentialStore credentials;
};

// The fixture server, trusted by sign-in's network layer.
struct ServerFixture {
  ServerFixture();
  tovrin_test::HttpFixtureServer server;
  // Every endpoint pointed at the fixture server.
  SignInSettings settings() const;
  // The same endpoints in a settings file, where the application's sign-ins read them.
  void writeSettings(Preferences& preferences) const;
};

Account account(ProviderType type, const std::string& email);

}  // namespace signin_test
