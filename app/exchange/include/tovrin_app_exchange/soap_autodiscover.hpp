#pragma once
// Finds a mailbox's EWS endpoint through the SOAP Autodiscover service (GetUserSettings): one
// request per service URL, following the service's redirections to another URL or address up to
// depth 9. Either at one service URL (the account-setup discovery's SOAP attempts) or on its own
// from the address's domain. Blocking: runs on the core pool, never the GUI thread.
//
// The requests go through the discovery's HTTP session, which holds the credential rule (Basic
// only over https, only to the mailbox's own domain or the host named, only after a challenge)
// and the redirect rule (https only; another origin only when the person approves).

#include <QByteArray>
#include <QUrl>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tovrin_app_exchange/persisted_config.hpp"
#include "tovrin_app_platform/http.hpp"

namespace tovrin_app {

struct ExchangeBasicCredentials {
  std::string username;
  std::string password;
  std::optional<std::string> domain;
};

// The HTTP client of a discovery.
struct AutodiscoverOptions {
  // The Exchange Online JSON autodiscover service, always asked first by the account-setup
  // discovery (never with credentials: it is not the mailbox's own domain).
  std::string cloudHost = "autodiscover-s.outlook.com";
  std::chrono::milliseconds timeout = std::chrono::seconds(20);
  // Asked before a redirect to another origin is followed; without it none is.
  std::function<bool(const QUrl& from, const QUrl& to)> approveRedirect;
  std::shared_ptr<http::CancelToken> cancel;
};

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
  // The host, the fault text, the code or the last failure's description.
  const std::string& detail() const noexcept { return detail_; }
  const std::string& extra() const noexcept { return extra_; }  // the user error message of a code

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

class AutodiscoverSession;  // the HTTP session of one discovery (src/)

class ExchangeSOAPAutodiscover {
 public:
  explicit ExchangeSOAPAutodiscover(AutodiscoverOptions options = {});

  // From the address's domain (or the host named instead): its candidate service URLs in turn.
  // invalidEmail for an address without "@", noCandidates without a domain, unreachable with
  // the last failure's text when every candidate failed. A cancelled discovery stops at once.
  ExchangeDiscoveredConfiguration discover(const std::string& email, const ExchangeBasicCredentials& credentials,
                                           const std::optional<std::string>& overrideHost);
  // At one service URL, whose own host is trusted with the credentials.
  ExchangeDiscoveredConfiguration discoverAtEndpoint(const QUrl& endpoint, const std::string& email,
                                                     const ExchangeBasicCredentials& credentials);
  // Within a discovery whose session already holds the credentials and its rules.
  static ExchangeDiscoveredConfiguration discoverAtEndpoint(AutodiscoverSession& session, const QUrl& endpoint,
                                                            const std::string& email, int redirectDepth = 0);

  // "https://autodiscover.<domain>", "https://<domain>", "https://mail.<domain>" (or the named
  // host alone), each with the service path; repeats and texts that do not parse dropped.
  static std::vector<QUrl> candidateURLs(const std::string& domain, bool usingHostOverride);
  static ParsedUserSettingsResponse parseGetUserSettingsResponse(const std::string& text);
  static std::string buildGetUserSettingsRequest(const std::string& email);
  static std::string wrapAutodiscoverEnvelope(const std::string& bodyXML, const QUrl& to);

 private:
  AutodiscoverOptions options_;
};

}  // namespace tovrin_app
