#pragma once
// Finds an Exchange mailbox's EWS endpoint from its address: the JSON autodiscover service
// first, then POX and SOAP (GetUserSettings) attempts interleaved host by host. Blocking: runs on
// the core pool, never the GUI thread; requests run one after another on the shared network
// thread, each with its own time-out, and the whole discovery can be cancelled.
//
// Credentials are sent only where they are needed: every request goes out without them, and
// Basic (or a bearer token) is added only after the server answers 401 with a challenge for it,
// only over https, and only to hosts of the mailbox's own domain (or the host the user named).
// A redirect to another origin is followed only when the user approves it.

#include <QByteArray>
#include <QUrl>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>

#include "tovrin_app_accounts/seams.hpp"
#include "tovrin_app_exchange/persisted_config.hpp"
#include "tovrin_app_platform/http.hpp"

namespace tovrin_app {

struct ExchangeBasicCredentials {
  std::string username;
  std::string password;
  std::optional<std::string> domain;
};

struct AutodiscoverOptions {
  // The Exchange Online JSON autodiscover service, always asked first (never with credentials:
  // it is not the mailbox's own domain).
  std::string cloudHost = "autodiscover-s.outlook.com";
  std::chrono::milliseconds timeout = std::chrono::seconds(20);
  // Asked before a redirect to another origin is followed; without it none is.
  std::function<bool(const QUrl& from, const QUrl& to)> approveRedirect;
  std::shared_ptr<http::CancelToken> cancel;
};

// Failures of the SOAP autodiscover exchange with one service URL.
class SoapAutodiscoverError : public std::runtime_error {
 public:
  enum class Case {
    httpError,
    soapFault,
    autodiscoverErrorCode,
    unreachable,
    invalidEmail,
    noCandidates,
    noEwsUrl,
    tooManyRedirects
  };
  SoapAutodiscoverError(Case c, std::string detail = {}, int status = 0, std::string extra = {});
  Case errorCase() const noexcept { return case_; }
  int status() const noexcept { return status_; }
  const std::string& detail() const noexcept { return detail_; }  // host, fault text, code or description
  const std::string& extra() const noexcept { return extra_; }    // the user error message of a code

 private:
  Case case_;
  int status_;
  std::string detail_;
  std::string extra_;
};

struct ParsedUserSettingsResponse {
  std::optional<std::string> userErrorCode;
  std::optional<std::string> userErrorMessage;
  std::optional<std::string> redirectTarget;
  std::map<std::string, std::string> settings;
  bool operator==(const ParsedUserSettingsResponse&) const = default;
};

class ExchangeAutodiscoverService final : public ExchangeAutodiscover {
 public:
  explicit ExchangeAutodiscoverService(AutodiscoverOptions options = {});

  // The seam of account management: the endpoints JSON of a discovery with Basic credentials.
  std::string discoverEndpointsJson(const std::string& email, const std::string& username, const std::string& password,
                                    const std::optional<std::string>& overrideDomain) override;

  // Throws ProviderError (parseFailed, serverRejected, authFailed) or the last recorded error.
  ExchangePersistedEndpoints discover(const std::string& email, const std::optional<std::string>& bearerToken,
                                      const std::optional<std::string>& basicUsername,
                                      const std::optional<std::string>& basicPassword,
                                      const std::optional<std::string>& overrideDomain);

  // SOAP GetUserSettings at one service URL, following its redirections up to depth 9.
  ExchangeDiscoveredConfiguration discoverAtEndpoint(const QUrl& endpoint, const std::string& email,
                                                     const ExchangeBasicCredentials& credentials);

  // Pure readers of the answers.
  static ExchangePersistedEndpoints parseJSON(const QByteArray& body, const std::string& email);
  static ExchangePersistedEndpoints parsePOX(const QByteArray& body, const std::string& email);
  static ParsedUserSettingsResponse parseGetUserSettingsResponse(const std::string& text);
  static std::string buildPOXRequest(const std::string& email);
  static std::string buildGetUserSettingsEnvelope(const std::string& email, const QUrl& endpoint);

 private:
  class Session;
  ExchangeDiscoveredConfiguration soapAt(Session& session, const QUrl& url, const std::string& address, int depth);
  AutodiscoverOptions options_;
};

}  // namespace tovrin_app
