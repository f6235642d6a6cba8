#pragma once
// The application's own Exchange SOAP requests (the streaming subscription's Subscribe,
// GetStreamingEvents and Unsubscribe): the envelope, the credential, the answer's checks.
// Blocking: called on a worker thread, never the GUI thread. Plain requests take one of the
// host's throttle permits; a streaming connection takes none, so open streams never starve the
// host's other requests. Every wait can be cancelled. Only https endpoints are used: an http
// endpoint would send the password in the clear.

#include <QByteArray>
#include <QUrl>
#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "tovrin_app/provider_error.hpp"
#include "tovrin_app_platform/http.hpp"

namespace tovrin_app {

inline constexpr const char* kEwsHttpRefusedText =
    "This Exchange server address uses http, which would send the password unencrypted. Use its https address.";

struct EwsAuthentication {
  enum class Kind { bearer, basic };
  Kind kind = Kind::basic;
  std::string token;
  std::string username;
  std::string password;
  static EwsAuthentication bearer(std::string token) { return {Kind::bearer, std::move(token), {}, {}}; }
  static EwsAuthentication basic(std::string user, std::string password) {
    return {Kind::basic, {}, std::move(user), std::move(password)};
  }
  std::string authorizationHeader() const;
};

// The text shown to users for an error of this client.
std::string ewsErrorDescription(const EwsError& error);
// Any error of the streaming road as one line for the log (secrets never appear in it).
std::string describeEwsFailure(std::exception_ptr error);

class EwsSoapClient {
 public:
  struct Limits {
    std::chrono::milliseconds request = std::chrono::seconds(120);
    std::chrono::milliseconds slotWait = std::chrono::seconds(120);
  };
  EwsSoapClient() = default;
  explicit EwsSoapClient(Limits limits) : limits_(limits) {}

  static std::string wrapEnvelope(std::string_view innerXml);

  // The answer's text. Throws EwsError (HTTP status, fault, error response, bad UTF-8, bad URL,
  // streamCancelled when cancelled), ProviderError::serverRejected for an http endpoint, and
  // NetworkError for transport failures.
  std::string send(const QUrl& endpoint, std::string_view soapActionLocalName, std::string_view innerXml,
                   const EwsAuthentication& authentication, const http::CancelToken* cancel = nullptr) const;

  // Hands the body to `onBytes` as it arrives (whole pieces, not single bytes) until the answer
  // ends (returns normally), `onBytes` returns false (returns normally) or the request fails
  // (throws as send; a status outside 2xx is EwsError::http with "Streaming response status N").
  void streamBytes(const QUrl& endpoint, std::string_view soapActionLocalName, std::string_view innerXml,
                   const EwsAuthentication& authentication, std::chrono::milliseconds timeout,
                   const std::function<bool(const QByteArray&)>& onBytes,
                   const http::CancelToken* cancel = nullptr) const;

 private:
  Limits limits_;
};

}  // namespace tovrin_app
