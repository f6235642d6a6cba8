#pragma once

#include <array>
#include <exception>
#include <string>
#include <string_view>

namespace tovrin_domain {

// The one error of every provider operation. what() is the user-facing description,
// the only form in which a provider failure leaves the core.
class ProviderError : public std::exception {
 public:
  // Cases in declaration order.
  enum class Kind { AuthFailed, TlsFailed, CapabilityMismatch, NetworkTimeout, ServerRejected, ParseFailed, Unknown };

  static ProviderError auth_failed();
  // The server refused the user name or password; `reason` is its own text (may be empty).
  static ProviderError login_refused(std::string reason);
  static ProviderError tls_failed();
  static ProviderError capability_mismatch(std::string message);
  static ProviderError network_timeout();
  static ProviderError server_rejected(std::string message);
  static ProviderError parse_failed(std::string message);
  static ProviderError unknown(std::string message);

  Kind kind() const noexcept { return kind_; }
  // The carried message; empty for the cases that carry none.
  const std::string& message() const noexcept { return message_; }

  std::string user_facing_description() const { return description_; }
  const char* what() const noexcept override { return description_.c_str(); }

 private:
  ProviderError(Kind kind, std::string message);

  Kind kind_;
  std::string message_;
  std::string description_;
};

inline constexpr std::string_view kAuthFailedText = "Sign in failed or expired. Reconnect this account in Settings.";
// A login the server refused, not a secret that is missing; the server's words may follow, quoted.
inline constexpr std::string_view kLoginRefusedText = "The server refused the user name or password.";
// A login the server declined for a reason the person has to see to (an administrator to call, a
// privacy rule to accept, an alert); the server's words may follow, quoted. Not tried again soon.
inline constexpr std::string_view kSignInDeclinedText = "The server declined the sign-in.";
inline constexpr std::string_view kTlsFailedText = "Secure connection to the server failed.";
inline constexpr std::string_view kNetworkTimeoutText = "The request timed out.";
inline constexpr std::string_view kExpiredSyncText =
    "Microsoft mail sync token expired. Tovrin will retry with a full sync; if this persists, refresh mail once.";
// Marks of an expired Graph sync state inside a ServerRejected message (exact byte search).
inline constexpr std::array<std::string_view, 2> kExpiredSyncMarkers{"SyncStateNotFound", "HTTP 410"};

}  // namespace tovrin_domain
