/*
 * Sends sign-in requests through the shared network-thread helpers in http:: and turns their
 * answers into HttpResult. The address is checked before a request is built, so a bad one fails
 * with ProviderError and nothing goes out. An HTTP error status is an ordinary result here;
 * callers tell a missing answer by status 0.
 */
#include "network.hpp"

#include <QNetworkReply>
#include <QUrl>

#include "tovrin_app/provider_error.hpp"
#include "tovrin_app_platform/http.hpp"

namespace tovrin_app::signin_net {

QObject* context() { return http::networkContext(); }

void runOnNetworkThread(const std::function<void()>& job) {
  try {
    http::runOnNetworkThread(job);
  } catch (const std::runtime_error& e) {
    // The helper's timeout is recognised by its message text alone, so this string must match the
    // one it throws; other runtime errors pass through unchanged.
    if (std::string_view(e.what()) != "The network thread did not answer.") throw;
    throw NetworkError(NetworkError::TimeoutError, "The sign-in network thread did not answer.");
  }
}

HttpResult send(const HttpCall& call) {
  const QUrl url(QString::fromStdString(call.url), QUrl::StrictMode);
  if (!url.isValid() || url.host().isEmpty()) throw ProviderError::parseFailed("Invalid sign-in server address.");
  // Tokens, codes and passwords travel in these requests: never over plain http.
  if (url.scheme().toLower() != QLatin1String("https"))
    throw ProviderError::parseFailed("Sign-in server addresses must use https.");

  http::Request request;
  request.method = QByteArray::fromStdString(call.method);
  request.url = url;
  for (const auto& [name, value] : call.headers)
    request.headers.emplace_back(QByteArray::fromStdString(name), QByteArray::fromStdString(value));
  request.body = QByteArray::fromStdString(call.body);
  request.inactivity = call.timeout;
  request.deadline = call.timeout;
  const http::Response response = http::send(request);
  // A timeout that also carries a network error code does not throw; it returns with status 0 like
  // other transport failures.
  if (response.status == 0 && response.timedOut && response.networkError == 0)
    throw NetworkError(NetworkError::TimeoutError, "The request timed out.");

  HttpResult r;
  r.status = response.status;
  r.body = response.body;
  // An HTTP error status still carries an answer; only a missing answer is a transport failure.
  r.networkError =
      response.status != 0 ? 0 : (response.networkError ? response.networkError : QNetworkReply::UnknownNetworkError);
  r.errorText = response.errorText.toStdString();
  if (auto retry = response.header("Retry-After")) r.retryAfter = retry->trimmed().toStdString();
  return r;
}

}  // namespace tovrin_app::signin_net
