#pragma once
// The HTTP session of one Exchange discovery: every request goes out without credentials, and
// Basic (or a bearer token) is added only after the server answers 401 with a challenge for it,
// only over https and only to hosts of the trusted domain; an origin that challenged once gets
// the credential at once from then on. Redirects are followed over https only, and to another
// origin only when the person approves.

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <chrono>
#include <optional>
#include <set>
#include <string>

#include "tovrin_app_exchange/soap_autodiscover.hpp"
#include "tovrin_app_platform/http.hpp"

namespace tovrin_app {

class AutodiscoverSession {
 public:
  enum class Credential { none, bearer, basic };

  AutodiscoverSession(const AutodiscoverOptions& options, std::string trustedDomain, std::optional<std::string> bearer,
                      std::optional<ExchangeBasicCredentials> basic);

  // A transport failure throws (NetworkError, ProviderError::tlsFailed); a cancelled discovery
  // throws the cancellation.
  http::Response fetch(const QByteArray& method, const QUrl& url, http::HeaderList headers, const QByteArray& body,
                       Credential credential, std::chrono::milliseconds timeout);
  bool mayFollow(const QUrl& from, const QUrl& to) const;
  void checkCancelled() const;

 private:
  std::optional<QByteArray> authorizationFor(Credential credential) const;
  bool trusted(const QUrl& url) const;
  http::Response send(const QByteArray& method, const QUrl& url, const http::HeaderList& headers,
                      const QByteArray& body, const std::optional<QByteArray>& authorization,
                      std::chrono::milliseconds timeout);

  const AutodiscoverOptions& options_;
  std::string trustedDomain_;
  std::optional<std::string> bearer_;
  std::optional<ExchangeBasicCredentials> basic_;
  std::set<QString> challenged_;
};

// A failure that ends the whole discovery: the person cancelled it.
bool isAutodiscoverCancellation(const std::exception_ptr& error);
std::string hostForText(const QUrl& url);
// Where a discovery looks: the host named instead (trimmed) when there is one, else the last
// non-empty piece of the address between "@" signs (empty for "@" alone).
struct DiscoveryDomain {
  std::string domain;
  bool usingOverride = false;
};
DiscoveryDomain discoveryDomain(const std::string& trimmedEmail, const std::optional<std::string>& overrideHost);  // the host, or the whole text when it has none

}  // namespace tovrin_app
