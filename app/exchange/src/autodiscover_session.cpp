/*
 * Sends the HTTP requests of an Exchange lookup, deciding for each one whether it may carry the
 * credential, and works out which domain or host to look at. fetch gets the header value from
 * authorizationFor, checks the URL with trusted and hands over to send, which throws on
 * cancellation and transport failure but returns a response for every HTTP status. Origins that
 * have challenged stay in challenged_ as long as the session lives.
 */
#include "autodiscover_session.hpp"

#include <QNetworkReply>
#include <exception>

#include "tovrin_app/provider_error.hpp"
#include "tovrin_app/text.hpp"

namespace tovrin_app {

namespace {

bool sameOrigin(const QUrl& a, const QUrl& b) {
  return a.scheme().toLower() == b.scheme().toLower() && a.host().toLower() == b.host().toLower() &&
         a.port(443) == b.port(443);
}

QString originOf(const QUrl& url) {
  return url.scheme().toLower() + "://" + url.host().toLower() + ":" + QString::number(url.port(443));
}

[[noreturn]] void throwCancelled() {
  // isAutodiscoverCancellation recognises a cancel by this code; with another code, a cancel would
  // look like one failed address and the search would go on.
  throw NetworkError(QNetworkReply::OperationCanceledError, "Exchange autodiscover was cancelled.");
}

bool offers(const http::Response& r, AutodiscoverSession::Credential credential) {
  const std::string scheme = credential == AutodiscoverSession::Credential::bearer ? "bearer" : "basic";
  // Looks for the scheme anywhere in the value, so "Negotiate, Basic realm=x" offers basic, and a
  // server may also spread its schemes over several headers.
  for (const auto& [name, value] : r.headers)
    if (name.toLower() == "www-authenticate" && text::containsIgnoringCase(value.toStdString(), scheme)) return true;
  return false;
}

}  // namespace

bool isAutodiscoverCancellation(const std::exception_ptr& error) {
  try {
    // Rethrowing is the way to look inside an exception_ptr; the pointer must not be null.
    std::rethrow_exception(error);
  } catch (const NetworkError& e) {
    return e.code() == QNetworkReply::OperationCanceledError;
  } catch (...) {
    return false;
  }
}

std::string hostForText(const QUrl& url) {
  return url.host().isEmpty() ? url.toString().toStdString() : url.host().toStdString();
}

DiscoveryDomain discoveryDomain(const std::string& trimmedEmail, const std::optional<std::string>& overrideHost) {
  if (overrideHost && !text::trimmed(*overrideHost).empty()) return {std::string(text::trimmed(*overrideHost)), true};
  DiscoveryDomain out;
  std::size_t from = 0;
  while (true) {
    const auto at = trimmedEmail.find('@', from);
    const std::string piece = trimmedEmail.substr(from, at == std::string::npos ? std::string::npos : at - from);
    if (!piece.empty()) out.domain = piece;
    if (at == std::string::npos) break;
    from = at + 1;
  }
  return out;
}

// Keeps a reference to options, so they must outlive the session. The domain is lowercased here
// because trusted compares it with a lowercased host.
AutodiscoverSession::AutodiscoverSession(const AutodiscoverOptions& options, std::string trustedDomain,
                                         std::optional<std::string> bearer,
                                         std::optional<ExchangeBasicCredentials> basic)
    : options_(options),
      trustedDomain_(text::asciiLowercased(trustedDomain)),
      bearer_(std::move(bearer)),
      basic_(std::move(basic)) {}

http::Response AutodiscoverSession::fetch(const QByteArray& method, const QUrl& url, http::HeaderList headers,
                                          const QByteArray& body, Credential credential,
                                          std::chrono::milliseconds timeout) {
  const auto authorization = authorizationFor(credential);
  const bool mayAuthorize = authorization && trusted(url);
  const bool preemptive = mayAuthorize && challenged_.contains(originOf(url));
  http::Response r = send(method, url, headers, body, preemptive ? authorization : std::nullopt, timeout);
  // The second request is sent only if the first went out bare; a 401 to a request that already
  // carried the credential goes back to the caller, so there is no retry loop.
  if (r.status == 401 && mayAuthorize && !preemptive && offers(r, credential)) {
    challenged_.insert(originOf(url));
    r = send(method, url, headers, body, authorization, timeout);
  }
  return r;
}

bool AutodiscoverSession::mayFollow(const QUrl& from, const QUrl& to) const {
  if (to.scheme().toLower() != QLatin1String("https")) return false;
  if (sameOrigin(from, to)) return true;
  // Without an approveRedirect callback, a redirect to another origin is refused.
  return options_.approveRedirect && options_.approveRedirect(from, to);
}

void AutodiscoverSession::checkCancelled() const {
  if (options_.cancel && options_.cancel->isCancelled()) throwCancelled();
}

std::optional<QByteArray> AutodiscoverSession::authorizationFor(Credential credential) const {
  if (credential == Credential::bearer && bearer_) return QByteArray::fromStdString("Bearer " + *bearer_);
  if (credential == Credential::basic && basic_) {
    const std::string user =
        basic_->domain && !basic_->domain->empty() ? *basic_->domain + "\\" + basic_->username : basic_->username;
    return "Basic " + QByteArray::fromStdString(user + ":" + basic_->password).toBase64();
  }
  return std::nullopt;
}

// Credentials go only over https and only to the trusted domain or the named host.
bool AutodiscoverSession::trusted(const QUrl& url) const {
  if (url.scheme().toLower() != QLatin1String("https") || trustedDomain_.empty()) return false;
  const std::string host = text::asciiLowercased(url.host().toStdString());
  // The added dot makes the match end at a label: with "example.com", "mail.example.com" passes
  // and "badexample.com" does not.
  return host == trustedDomain_ || (host.size() > trustedDomain_.size() + 1 && host.ends_with("." + trustedDomain_));
}

http::Response AutodiscoverSession::send(const QByteArray& method, const QUrl& url, const http::HeaderList& headers,
                                         const QByteArray& body, const std::optional<QByteArray>& authorization,
                                         std::chrono::milliseconds timeout) {
  checkCancelled();
  http::Request request;
  request.method = method;
  request.url = url;
  request.headers = headers;
  // Added to the request's own copy of the headers, so the caller's list never holds the
  // credential.
  if (authorization) request.headers.emplace_back("Authorization", *authorization);
  request.body = body;
  request.inactivity = timeout;
  request.deadline = timeout;
  http::Response r = http::send(request, options_.cancel.get());
  if (r.cancelled && options_.cancel && options_.cancel->isCancelled()) throwCancelled();
  // Status 0 means no HTTP answer came; the more specific causes are tested before the general
  // network error.
  if (r.status == 0) {
    if (r.timedOut) throw NetworkError(QNetworkReply::TimeoutError, "The request timed out.");
    if (r.tlsFailed) throw ProviderError::tlsFailed();
    throw NetworkError(r.networkError ? r.networkError : QNetworkReply::UnknownNetworkError, r.errorText.toStdString());
  }
  return r;
}

}  // namespace tovrin_app
