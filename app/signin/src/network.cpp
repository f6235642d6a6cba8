#include "network.hpp"

#include <QFile>
#include <QMetaObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QThread>
#include <QUrl>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>

#include "tovrin_app/provider_error.hpp"

namespace tovrin_app::signin_net {

namespace {

class NetworkThread {
 public:
  static NetworkThread& shared() {
    static NetworkThread* instance = new NetworkThread();  // never destroyed: outlives every caller
    return *instance;
  }
  QObject* context() const { return context_; }
  QThread* thread() const { return thread_; }

 private:
  NetworkThread() {
    thread_ = new QThread();
    thread_->setObjectName("tovrin-signin-net");
    context_ = new QObject();
    context_->moveToThread(thread_);
    thread_->start();
  }
  QThread* thread_ = nullptr;
  QObject* context_ = nullptr;
};

QNetworkAccessManager& manager() {
  thread_local std::unique_ptr<QNetworkAccessManager> nam;
  if (!nam) {
    nam = std::make_unique<QNetworkAccessManager>();
    nam->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
  }
  return *nam;
}

// System roots plus the PEM file named by TOVRIN_CA_FILE (as for the core); always verified.
QSslConfiguration sslConfiguration() {
  auto config = QSslConfiguration::defaultConfiguration();
  config.setPeerVerifyMode(QSslSocket::VerifyPeer);
  if (const char* caFile = std::getenv("TOVRIN_CA_FILE"); caFile && *caFile) {
    static std::mutex lock;
    static std::string loadedPath;
    static QList<QSslCertificate> extra;
    std::lock_guard<std::mutex> guard(lock);
    if (loadedPath != caFile) {
      extra = QSslCertificate::fromPath(QString::fromLocal8Bit(caFile));
      loadedPath = caFile;
    }
    auto roots = config.caCertificates();
    roots.append(extra);
    config.setCaCertificates(roots);
  }
  return config;
}

}  // namespace

QObject* context() { return NetworkThread::shared().context(); }

void runOnNetworkThread(const std::function<void()>& job) {
  if (QThread::currentThread() == NetworkThread::shared().thread()) {
    job();
    return;
  }
  auto done = std::make_shared<std::promise<void>>();
  auto future = done->get_future();
  QMetaObject::invokeMethod(context(), [job, done] {
    try {
      job();
      done->set_value();
    } catch (...) {
      done->set_exception(std::current_exception());
    }
  });
  if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
    throw NetworkError(NetworkError::TimeoutError, "The sign-in network thread did not answer.");
  future.get();
}

HttpResult send(const HttpCall& call) {
  const QUrl url(QString::fromStdString(call.url), QUrl::StrictMode);
  if (!url.isValid() || url.host().isEmpty())
    throw ProviderError::parseFailed("Invalid sign-in server address.");
  // Tokens, codes and passwords travel in these requests: never over plain http.
  if (url.scheme().toLower() != QLatin1String("https"))
    throw ProviderError::parseFailed("Sign-in server addresses must use https.");

  QNetworkRequest request(url);
  for (const auto& [name, value] : call.headers)
    request.setRawHeader(QByteArray::fromStdString(name), QByteArray::fromStdString(value));
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
  request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
  request.setTransferTimeout(static_cast<int>(call.timeout.count()));
  request.setSslConfiguration(sslConfiguration());
  const QByteArray body = QByteArray::fromStdString(call.body);
  const QByteArray method = QByteArray::fromStdString(call.method);

  auto promise = std::make_shared<std::promise<HttpResult>>();
  auto future = promise->get_future();
  QMetaObject::invokeMethod(context(), [request, body, method, promise] {
    QNetworkReply* reply = method == "GET" ? manager().get(request) : manager().sendCustomRequest(request, method, body);
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, promise] {
      HttpResult r;
      r.networkError = reply->error();
      r.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
      r.body = reply->readAll();
      r.errorText = reply->errorString().toStdString();
      if (reply->hasRawHeader("Retry-After")) r.retryAfter = reply->rawHeader("Retry-After").trimmed().toStdString();
      promise->set_value(std::move(r));
      reply->deleteLater();
    });
  });
  if (future.wait_for(call.timeout + std::chrono::seconds(10)) != std::future_status::ready)
    throw NetworkError(NetworkError::TimeoutError, "The request timed out.");
  HttpResult result = future.get();
  // An HTTP error status still carries an answer; only a missing answer is a transport failure.
  if (result.status != 0) result.networkError = 0;
  return result;
}

}  // namespace tovrin_app::signin_net
