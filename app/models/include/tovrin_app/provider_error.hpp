#pragma once
// The one error type of failed provider work and the texts users see. Failures arrive as
// the core's interface errors (the bindings' error enums), as errors of the application's
// own Exchange SOAP client, as network errors of Qt's network layer, or already as
// ProviderError; translated() judges each by its case first and its message second, never
// by how some error type happens to print itself.

#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tovrin_app {

class ProviderError : public std::exception {
 public:
  enum class Case { authFailed, tlsFailed, capabilityMismatch, networkTimeout, serverRejected, parseFailed, unknown };

  static ProviderError authFailed() { return ProviderError(Case::authFailed, {}); }
  // The server refused the user name or password: `text` is the core's sentence for it, with the
  // server's own reason when it gave one. Users read it with the way to sign in again.
  static ProviderError loginRefused(std::string text) { return ProviderError(Case::authFailed, std::move(text)); }
  static ProviderError tlsFailed() { return ProviderError(Case::tlsFailed, {}); }
  static ProviderError capabilityMismatch(std::string m) {
    return ProviderError(Case::capabilityMismatch, std::move(m));
  }
  static ProviderError networkTimeout() { return ProviderError(Case::networkTimeout, {}); }
  static ProviderError serverRejected(std::string m) { return ProviderError(Case::serverRejected, std::move(m)); }
  static ProviderError parseFailed(std::string m) { return ProviderError(Case::parseFailed, std::move(m)); }
  static ProviderError unknown(std::string m) { return ProviderError(Case::unknown, std::move(m)); }

  Case errorCase() const noexcept { return case_; }
  // A login the server refused (not a secret that is missing or a token that expired).
  bool isLoginRefusal() const noexcept { return case_ == Case::authFailed && !message_.empty(); }
  // The carried message; empty for the cases without one.
  const std::string& message() const noexcept { return message_; }
  const std::string& userFacingDescription() const noexcept { return description_; }
  std::optional<std::string> errorDescription() const { return description_; }
  const char* what() const noexcept override { return description_.c_str(); }

  // Any failure as one of the seven cases. Never throws.
  static ProviderError translated(const std::exception& error) noexcept;
  static ProviderError translated(std::exception_ptr error) noexcept;

  friend bool operator==(const ProviderError& a, const ProviderError& b) {
    return a.case_ == b.case_ && a.message_ == b.message_;
  }

 private:
  ProviderError(Case c, std::string message);
  Case case_;
  std::string message_;
  std::string description_;
};
std::size_t hashValue(const ProviderError& e) noexcept;

// What the failure itself says: a provider error's carried message, else the exception's text;
// nothing for a failure that is not an exception. Never throws.
std::optional<std::string> carriedMessage(std::exception_ptr error) noexcept;

// The text users see for a failure's own words `detail`: kept when it reads as words, else a
// sentence (a refusal with an HTTP status says what kind of refusal). JSON, type names, ids and
// internal names never reach users; the detail belongs in the log.
std::string userFacingText(std::string_view detail, ProviderError::Case c = ProviderError::Case::unknown);
// The text users see for any failure. Never throws.
std::string userFacingText(std::exception_ptr error) noexcept;

inline constexpr const char* kServerRefusedText = "The server refused the request.";
inline constexpr const char* kSomethingWentWrongText = "Something went wrong. Try again.";
inline constexpr const char* kSignInFailedText = "Sign in failed or expired. Reconnect this account in Settings.";
// The core's sentence for a refused login; its reason, when the server gave one, follows it.
inline constexpr const char* kLoginRefusedText = "The server refused the user name or password.";
// What follows a refused login of an account that exists: the way out.
inline constexpr const char* kSignInAgainText = "Click Sign in again in Settings → Accounts and enter the current password.";
inline constexpr const char* kTlsFailedText = "Secure connection to the server failed.";
inline constexpr const char* kTimedOutText = "The request timed out.";
// No connection could be made (refused, no such host): the core reads these very words from the
// application's Exchange requests as a server that is away, not as a failure of the request (and
// shows a time-out, as for any connection that could not be made).
inline constexpr const char* kUnreachableText = "The server could not be reached.";
inline constexpr const char* kSyncTokenExpiredText = "Mail sync token expired; refreshing will resync from the server.";
inline constexpr const char* kLostAccountContextText =
    "Mail sync lost account context. Pull to refresh; if this repeats, restart the app.";

// Failures of the application's own Exchange SOAP client.
class EwsError : public std::runtime_error {
 public:
  enum class Case { http, soapFault, parseFailed, invalidURL, streamCancelled };
  static EwsError http(int status, std::string body) { return EwsError(Case::http, status, std::move(body)); }
  static EwsError soapFault(std::string t) { return EwsError(Case::soapFault, 0, std::move(t)); }
  static EwsError parseFailed(std::string t) { return EwsError(Case::parseFailed, 0, std::move(t)); }
  static EwsError invalidURL() { return EwsError(Case::invalidURL, 0, {}); }
  static EwsError streamCancelled() { return EwsError(Case::streamCancelled, 0, {}); }
  Case errorCase() const noexcept { return case_; }
  int status() const noexcept { return status_; }
  const std::string& text() const noexcept { return text_; }

 private:
  EwsError(Case c, int status, std::string text);
  Case case_;
  int status_;
  std::string text_;
};

// A failed request of Qt's network layer: `code` holds the QNetworkReply::NetworkError value
// (the named values below match Qt's), `what()` the reply's error text.
class NetworkError : public std::runtime_error {
 public:
  enum Code : int {
    NoError = 0,
    ConnectionRefusedError = 1,
    RemoteHostClosedError = 2,
    HostNotFoundError = 3,
    TimeoutError = 4,
    OperationCanceledError = 5,
    SslHandshakeFailedError = 6,
    TemporaryNetworkFailureError = 7,
    NetworkSessionFailedError = 8,
    ProxyTimeoutError = 104,
    UnknownNetworkError = 99,
  };
  NetworkError(int code, const std::string& text) : std::runtime_error(text), code_(code) {}
  int code() const noexcept { return code_; }

 private:
  int code_;
};

}  // namespace tovrin_app

template <>
struct std::hash<tovrin_app::ProviderError> {
  std::size_t operator()(const tovrin_app::ProviderError& e) const noexcept { return tovrin_app::hashValue(e); }
};
