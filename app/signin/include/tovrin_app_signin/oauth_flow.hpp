#pragma once
// The one interactive sign-in of the application: OAuth 2.0 authorization code with PKCE
// (S256) in the system browser, redirected to a listener on 127.0.0.1 that takes only loopback
// peers, with a random state checked by the caller; and the token endpoint requests that follow
// (code exchange and refresh). Vendors build their query items and read the callback; this file
// holds what they share.
//
// Every call here blocks (browser round trip, token request): run it on a worker, never on the
// GUI thread. One listener per sign-in; it stops listening when it is destroyed.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovrin_app {

using QueryItems = std::vector<std::pair<std::string, std::string>>;

namespace OAuthPkce {
// 48 random bytes in base64url without padding: 64 characters.
std::string randomVerifier();
// base64url (no padding) of SHA-256 over the verifier: 43 characters.
std::string codeChallenge(std::string_view verifier);
// A fresh random UUID, upper-case.
std::string randomState();
// Percent-encodes all but ASCII letters, digits and !$'()*,-./:;@_~ (so "+" is %2B, " " is %20).
std::string formEscape(std::string_view text);
std::string formUrlEncoded(const QueryItems& fields);
// The endpoint with the items as its query, in order (same escaping).
std::string urlWithQuery(const std::string& endpoint, const QueryItems& items);
}  // namespace OAuthPkce

// Opens the URL in the user's browser; false when it could not be opened.
using BrowserLauncher = std::function<bool(const std::string& url)>;
// The desktop's browser (QDesktopServices on the GUI thread; a bounded wait for it).
BrowserLauncher systemBrowserLauncher();

// Lets the user abandon a sign-in that waits for the browser.
class SignInCancellation {
 public:
  void cancel() { cancelled_ = true; }
  bool cancelled() const { return cancelled_; }

 private:
  std::atomic<bool> cancelled_{false};
};

// The browser came back without finishing: cancelled by the user, or no answer in time.
class SignInAbandoned : public std::runtime_error {
 public:
  enum class Case { cancelled, timedOut, browserUnavailable };
  explicit SignInAbandoned(Case c);
  Case errorCase() const { return case_; }

 private:
  Case case_;
};

struct InteractiveOptions {
  BrowserLauncher launcher;
  std::shared_ptr<SignInCancellation> cancellation;
  std::chrono::milliseconds timeout = std::chrono::minutes(10);
};

// The query of the request that reached the loopback listener.
struct CallbackQuery {
  QueryItems items;  // decoded, in order
  // The first item of that name with a non-empty value.
  std::optional<std::string> value(std::string_view name) const;
};

// Listens on 127.0.0.1 (never another address) on a free port for the browser's redirect. A
// connection from any address that is not loopback is closed unanswered. Only GET
// /callback completes the wait; other paths get 404 and the wait goes on.
class LoopbackListener {
 public:
  LoopbackListener();  // throws when no port can be bound
  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  int port() const;
  std::string redirectUri() const;  // "http://127.0.0.1:<port>/callback"
  // The first callback; throws SignInAbandoned when cancelled or out of time.
  CallbackQuery waitForCallback(std::chrono::milliseconds timeout,
                                const std::shared_ptr<SignInCancellation>& cancellation);
  std::size_t refusedConnections() const;

  // Whether a peer may talk to the listener (loopback only, IPv4 or IPv6).
  static bool acceptsPeer(std::string_view address);

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

// One browser round trip: builds the authorize URL with a fresh verifier, challenge and state,
// opens it, and returns what came back. The state is not checked here (each vendor checks it in
// its own order and words).
struct AuthorizationRequest {
  std::string authorizeEndpoint;
  // The ordered query items for this redirect URI, challenge and state.
  std::function<QueryItems(const std::string& redirectUri, const std::string& challenge, const std::string& state)>
      queryItems;
  // A registered https page that forwards to the listener instead of the loopback URI itself;
  // the listener's port then travels in the state ("<UUID>.<port>").
  std::optional<std::string> forwardingRedirectPage;
};

struct AuthorizationCallback {
  CallbackQuery query;
  std::string state;         // the state that was sent
  std::string verifier;      // for the code exchange
  std::string redirectUri;   // as sent in the authorize request
};

AuthorizationCallback runAuthorizationInBrowser(const AuthorizationRequest& request, const InteractiveOptions& options);

// The port carried in a forwarding state ("<UUID>.<port>"); nothing unless it is exactly that
// shape with a port from 1 to 65535. A forwarding page must use only this, and only toward
// 127.0.0.1.
std::optional<int> loopbackPortFromState(std::string_view state);

// A token endpoint answer.
struct TokenAnswer {
  std::string accessToken;
  std::optional<std::string> refreshToken;  // absent when the answer had none (or an empty one)
  std::optional<std::int64_t> expiresIn;
  std::optional<std::string> idToken;
};

// A token endpoint that did not answer 2xx. Only "invalid_grant" means the grant is gone (the
// user must sign in again); anything else (429, 5xx, other errors) is worth another try later.
class TokenRequestError : public std::runtime_error {
 public:
  TokenRequestError(int status, std::string oauthError, std::optional<std::chrono::seconds> retryAfter,
                    std::string detail);
  int status() const { return status_; }
  const std::string& oauthError() const { return oauthError_; }
  const std::string& detail() const { return detail_; }  // error_description, when sent
  std::optional<std::chrono::seconds> retryAfter() const { return retryAfter_; }
  bool grantRevoked() const { return oauthError_ == "invalid_grant"; }
  bool temporary() const { return status_ == 429 || status_ >= 500; }

 private:
  int status_;
  std::string oauthError_;
  std::optional<std::chrono::seconds> retryAfter_;
  std::string detail_;
};

// POSTs the form to the token endpoint (https only, 60 s). `basicAuthorization` is the full
// header value when the client authenticates with Basic. Throws TokenRequestError for a non-2xx
// answer, NetworkError for a transport failure, JsonDecodeError for a 2xx answer that does not
// read.
TokenAnswer requestTokens(const std::string& tokenEndpoint, const QueryItems& fields,
                          const std::optional<std::string>& basicAuthorization = std::nullopt);
// A token endpoint's answer as requestTokens reads it: the tokens of a 2xx answer, else
// TokenRequestError; JsonDecodeError for a 2xx body that does not read.
TokenAnswer readTokenAnswer(int status, std::string_view body, const std::optional<std::string>& retryAfter);

// The request was refused for its access token (HTTP 401): the caller may refresh once.
class BearerUnauthorized : public std::runtime_error {
 public:
  BearerUnauthorized();
};

// GET with a bearer token (https only, 60 s); the status and body of any HTTP answer.
// Transport failures are NetworkError.
struct BearerResponse {
  int status = 0;
  std::string body;
};
BearerResponse bearerGet(const std::string& url, const std::string& accessToken);

}  // namespace tovrin_app
