#include "tovrin_app_adapters/ews_http.hpp"

#include <re2/re2.h>

#include <QByteArray>
#include <QFile>
#include <QMetaObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QThread>
#include <QUrl>

#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>

#include "tovrin_app/text.hpp"
#include "tovrin_app_adapters/bounded_worker.hpp"
#include "tovrin_app_adapters/exchange_throttle.hpp"
#include "tovrin_bindings/errors.hpp"

namespace tovrin_app {

namespace {

using tovrin_bindings::EwsHttpBridgeError;

constexpr const char* kMessagesNamespace = "http://schemas.microsoft.com/exchange/services/2006/messages/";
constexpr std::size_t kSnippetBytes = 2048;

[[noreturn]] void fail(const std::string& message) {
  throw EwsHttpBridgeError(EwsHttpBridgeError::Case::RequestFailed, message);
}

struct Outcome {
  QNetworkReply::NetworkError error = QNetworkReply::NoError;
  bool tls = false;
  int status = 0;  // 0: no HTTP response
  QByteArray body;
  QString errorText;
};

// The network thread and its access manager live for the rest of the process.
class NetworkThread {
 public:
  static NetworkThread& shared() {
    static NetworkThread* instance = new NetworkThread();  // never destroyed: outlives every caller
    return *instance;
  }
  QObject* context() const { return context_; }

 private:
  NetworkThread() {
    thread_ = new QThread();
    thread_->setObjectName("tovrin-ews-http");
    context_ = new QObject();
    context_->moveToThread(thread_);
    thread_->start();
  }
  QThread* thread_ = nullptr;
  QObject* context_ = nullptr;
};

QNetworkAccessManager& manager() {
  // One per network thread; made on first use there.
  thread_local std::unique_ptr<QNetworkAccessManager> nam;
  if (!nam) {
    nam = std::make_unique<QNetworkAccessManager>();
    nam->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
  }
  return *nam;
}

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

std::optional<std::string> firstCapture(const std::string& text, const RE2& pattern) {
  std::string capture;
  if (!RE2::PartialMatch(text, pattern, &capture)) return std::nullopt;
  return capture;
}

std::string lowerAscii(std::string text) {
  for (auto& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

}  // namespace

bool isValidUtf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      n = 1;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 2;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    for (std::size_t k = 1; k <= n; ++k) {
      if (i + k >= s.size()) return false;
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    if ((n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += n + 1;
  }
  return true;
}

std::optional<std::string> soapFaultMessage(const std::string& body) {
  const auto lower = lowerAscii(body);
  if (lower.find("<soap:fault") == std::string::npos && lower.find(":fault>") == std::string::npos)
    return std::nullopt;
  static const RE2 faultString(R"(<faultstring[^>]*>([\s\S]*?)</faultstring>)");
  if (auto found = firstCapture(body, faultString)) return std::string(text::trimmed(*found));
  return std::string("EWS SOAP fault");
}

std::string performEwsHttpPost(const std::string& endpoint, const std::string& soapAction,
                               const std::string& envelopeXml, const std::string& authorization,
                               const EwsPostLimits& limits) {
  const QUrl url(QString::fromStdString(std::string(text::trimmed(endpoint))), QUrl::StrictMode);
  if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty()) fail("invalid EWS URL");
  // Basic credentials travel in the header: never over plain http.
  if (url.scheme().toLower() != "https") fail("EWS URL must use https");

  std::string hostKey = url.host().toStdString();
  if (url.port() != -1) hostKey += ":" + std::to_string(url.port());
  std::optional<ExchangeEndpointThrottle::Permit> permit;
  try {
    permit.emplace(ExchangeEndpointThrottle::shared().acquire(hostKey, limits.slotWait));
  } catch (const WaitTimedOut&) {
    fail("The request timed out.");
  }

  auto promise = std::make_shared<std::promise<Outcome>>();
  auto future = promise->get_future();
  QNetworkRequest request(url);
  request.setHeader(QNetworkRequest::ContentTypeHeader, "text/xml; charset=utf-8");
  request.setRawHeader("SOAPAction", QByteArray(kMessagesNamespace) + QByteArray::fromStdString(soapAction));
  request.setRawHeader("Authorization", QByteArray::fromStdString(authorization));
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
  request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
  request.setTransferTimeout(static_cast<int>(limits.request.count()));
  request.setSslConfiguration(sslConfiguration());
  const QByteArray body = QByteArray::fromStdString(envelopeXml);

  QMetaObject::invokeMethod(
      NetworkThread::shared().context(),
      [request, body, promise] {
        auto* reply = manager().post(request, body);
        auto tls = std::make_shared<bool>(false);
        QObject::connect(reply, &QNetworkReply::sslErrors, reply, [tls](const QList<QSslError>&) { *tls = true; });
        QObject::connect(reply, &QNetworkReply::finished, reply, [reply, tls, promise] {
          Outcome o;
          o.error = reply->error();
          o.tls = *tls || o.error == QNetworkReply::SslHandshakeFailedError;
          o.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
          o.body = reply->readAll();
          o.errorText = reply->errorString();
          promise->set_value(std::move(o));
          reply->deleteLater();
        });
      },
      Qt::QueuedConnection);

  // The transfer time-out ends the request; this bound only guards against a stuck thread.
  if (future.wait_for(limits.request + std::chrono::seconds(10)) != std::future_status::ready)
    fail("The request timed out.");
  const Outcome o = future.get();
  permit.reset();

  if (o.status == 0) {
    if (o.error == QNetworkReply::TimeoutError || o.error == QNetworkReply::OperationCanceledError)
      fail("The request timed out.");
    if (o.tls) fail("Secure connection to the server failed.");
    fail(o.errorText.toStdString());
  }
  const std::string text = o.body.toStdString();
  if (o.status < 200 || o.status > 299) {
    std::string snippet = text.substr(0, kSnippetBytes);
    if (!isValidUtf8(snippet)) snippet.clear();
    fail("EWS HTTP " + std::to_string(o.status) + ": " + snippet);
  }
  if (!isValidUtf8(text)) fail("EWS: response not UTF-8");
  if (auto fault = soapFaultMessage(text)) fail(*fault);
  if (text.find("ResponseClass=\"Error\"") == std::string::npos) return text;

  static const RE2 responseCode(R"(<(?:m:)?ResponseCode>([^<]+)</(?:m:)?ResponseCode>)");
  static const RE2 messageText(R"(<(?:m:)?MessageText>([^<]*)</(?:m:)?MessageText>)");
  const auto code = firstCapture(text, responseCode).value_or("Error");
  const auto message = firstCapture(text, messageText).value_or("");
  fail(message.empty() ? code : code + ": " + message);
}

}  // namespace tovrin_app
