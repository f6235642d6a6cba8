/*
 * Builds error values that hold a kind, the raw message and a description. The factories go
 * through one constructor, which has describe choose the description from kind and message;
 * login_refused then replaces it with its own wording.
 */
#include "tovrin_domain/provider_error.hpp"

namespace tovrin_domain {
namespace {

// The authentication, TLS and timeout kinds get fixed text whatever the message says; the raw
// message stays in message_.
std::string describe(ProviderError::Kind kind, const std::string& message) {
  switch (kind) {
    case ProviderError::Kind::AuthFailed: return std::string(kAuthFailedText);
    case ProviderError::Kind::TlsFailed: return std::string(kTlsFailedText);
    case ProviderError::Kind::NetworkTimeout: return std::string(kNetworkTimeoutText);
    case ProviderError::Kind::ServerRejected:
      // A marker anywhere in the message is enough, but its case must match. Without one, the
      // server's own words are the description.
      for (auto marker : kExpiredSyncMarkers)
        if (message.find(marker) != std::string::npos) return std::string(kExpiredSyncText);
      return message;
    case ProviderError::Kind::CapabilityMismatch:
    case ProviderError::Kind::ParseFailed:
    case ProviderError::Kind::Unknown:
      return message;
  }
  return message;
}

}  // namespace

// describe reads the members, not the moved-from parameter, so kind_ and message_ must be declared
// before description_.
ProviderError::ProviderError(Kind kind, std::string message)
    : kind_(kind), message_(std::move(message)), description_(describe(kind_, message_)) {}

ProviderError ProviderError::auth_failed() { return ProviderError(Kind::AuthFailed, {}); }
ProviderError ProviderError::login_refused(std::string reason) {
  ProviderError e(Kind::AuthFailed, std::move(reason));
  e.description_ = std::string(kLoginRefusedText);
  // Uses e.message_ because reason has been moved from. With an empty reason the description stays
  // at the fixed text, without empty quotes.
  if (!e.message_.empty()) e.description_ += " The server said: \"" + e.message_ + "\"";
  return e;
}
ProviderError ProviderError::tls_failed() { return ProviderError(Kind::TlsFailed, {}); }
ProviderError ProviderError::capability_mismatch(std::string message) {
  return ProviderError(Kind::CapabilityMismatch, std::move(message));
}
ProviderError ProviderError::network_timeout() { return ProviderError(Kind::NetworkTimeout, {}); }
ProviderError ProviderError::server_rejected(std::string message) {
  return ProviderError(Kind::ServerRejected, std::move(message));
}
ProviderError ProviderError::parse_failed(std::string message) {
  return ProviderError(Kind::ParseFailed, std::move(message));
}
ProviderError ProviderError::unknown(std::string message) { return ProviderError(Kind::Unknown, std::move(message)); }

}  // namespace tovrin_domain
