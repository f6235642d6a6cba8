/*
 * Blocking HTTP requests are carried by one shared network thread. A caller's request is posted to
 * that thread, and the caller sleeps on a condition variable in a shared Exchange until the reply
 * finishes, the caller stops it or a time limit passes. Reply signals fill the Exchange under its
 * lock, while streaming callbacks run on the calling thread with the lock released. Cancellation
 * sets a flag first and then queues an abort behind whatever is already posted. TLS settings are
 * built afresh for each request, on the thread that asks for it.
 */
#include "tovrin_app_platform/http.hpp"

#include <QMetaObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslCertificate>
#include <QThread>
#include <QTimer>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <future>
#include <memory>
#include <stdexcept>

#include "tovrin_app_platform/thread_handover.hpp"

namespace tovrin_app::http {

// Only the first call has an effect. The callbacks are swapped out under the lock but run after it
// is released, because a callback takes other locks and may call back into this token.
void CancelToken::cancel() {
  std::map<int, std::function<void()>> wakes;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (cancelled_) return;
    cancelled_ = true;
    wakes.swap(wakes_);
  }
  for (auto& [id, wake] : wakes) wake();
}

bool CancelToken::isCancelled() const {
  std::lock_guard<std::mutex> guard(lock_);
  return cancelled_;
}

// On a token that is already cancelled the callback runs at once on the calling thread and 0 comes
// back, meaning nothing was stored and there is nothing to unsubscribe.
int CancelToken::subscribe(std::function<void()> wake) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (!cancelled_) {
      wakes_.emplace(++next_, std::move(wake));
      return next_;
    }
  }
  wake();
  return 0;
}

// An unknown id is ignored, which covers ids whose callbacks cancel() has already taken. Such a
// callback may still be running after this returns, so it must own what it uses.
void CancelToken::unsubscribe(int id) {
  std::lock_guard<std::mutex> guard(lock_);
  wakes_.erase(id);
}

// Names match without regard to case, so "content-type" finds "Content-Type". When a header is
// repeated, the first one received wins.
std::optional<QByteArray> Response::header(std::string_view name) const {
  const QByteArray wanted = QByteArray(name.data(), static_cast<qsizetype>(name.size())).toLower();
  for (const auto& [key, value] : headers)
    if (key.toLower() == wanted) return value;
  return std::nullopt;
}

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
    thread_->setObjectName("tovrin-http");
    context_ = new QObject();
    // The context moves before the thread starts, so functors queued to it run in that thread's
    // event loop.
    context_->moveToThread(thread_);
    thread_->start();
  }
  QThread* thread_ = nullptr;
  QObject* context_ = nullptr;
};

// One manager exists per calling thread, since a QNetworkAccessManager must be used on the thread
// that owns it. Requests call this from inside the posted functor, so theirs lives on the network
// thread.
QNetworkAccessManager& manager() {
  thread_local std::unique_ptr<QNetworkAccessManager> nam;
  if (!nam) {
    nam = std::make_unique<QNetworkAccessManager>();
    nam->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
  }
  return *nam;
}

// What the network thread and the waiting caller share about one exchange.
struct Exchange {
  std::mutex lock;
  std::condition_variable changed;
  bool headSeen = false;
  bool headTaken = false;
  bool finished = false;
  bool stopRequested = false;
  std::deque<QByteArray> chunks;
  Response response;
  // Touched on the network thread alone, without the lock. It is null before the request starts
  // and again once the reply is deleted.
  QPointer<QNetworkReply> reply;
  bool timedOutByDeadline = false;

  void notify() {
    { std::lock_guard<std::mutex> guard(lock); }
    changed.notify_all();
  }
};

void abortOnNetworkThread(const std::shared_ptr<Exchange>& ex) {
  QMetaObject::invokeMethod(
      NetworkThread::shared().context(),
      handover::Sent([ex] {
        if (ex->reply && ex->reply->isRunning()) ex->reply->abort();
      }),
      Qt::QueuedConnection);
}

// The caller holds the exchange's lock and checks headSeen first, as a second call would append
// every header twice. With no HTTP response the status is 0.
void readHead(QNetworkReply* reply, Exchange& ex) {
  ex.response.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  for (const auto& pair : reply->rawHeaderPairs()) ex.response.headers.emplace_back(pair.first, pair.second);
  ex.headSeen = true;
}

void start(const Request& request, const std::shared_ptr<Exchange>& ex, bool streaming) {
  QNetworkRequest qreq(request.url);
  for (const auto& [name, value] : request.headers) qreq.setRawHeader(name, value);
  qreq.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  qreq.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
  qreq.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
  // A stored credential is never added by Qt on its own.
  qreq.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
  qreq.setTransferTimeout(static_cast<int>(request.inactivity.count()));
  qreq.setSslConfiguration(sslConfiguration());
  // Copies, because the queued functor may run after the caller has given up waiting and its
  // request is gone.
  const QByteArray body = request.body;
  const QByteArray method = request.method;
  const auto deadline = request.deadline;

  QMetaObject::invokeMethod(
      NetworkThread::shared().context(),
      handover::Sent([qreq, body, method, deadline, ex, streaming] {
        {
          std::lock_guard<std::mutex> guard(ex->lock);
          // Catches a stop made before the request began. The abort queued for it found no reply
          // to act on, so without this check the request would go out anyway.
          if (ex->stopRequested) {
            ex->response.cancelled = true;
            ex->finished = true;
            ex->changed.notify_all();
            return;
          }
        }
        // A GET goes out without its body; other methods send theirs, even when it is empty.
        QNetworkReply* reply = method == "GET" ? manager().get(qreq) : manager().sendCustomRequest(qreq, method, body);
        ex->reply = reply;
        auto tls = std::make_shared<bool>(false);
        // The errors are only recorded, not ignored, so the handshake still fails; the flag lets
        // the finished handler report why.
        QObject::connect(reply, &QNetworkReply::sslErrors, reply, [tls](const QList<QSslError>&) { *tls = true; });
        auto* timer = new QTimer(reply);
        timer->setSingleShot(true);
        QObject::connect(timer, &QTimer::timeout, reply, [reply, ex] {
          {
            // The lock must be released before abort(), which emits finished synchronously; that
            // handler takes the same non-recursive mutex.
            std::lock_guard<std::mutex> guard(ex->lock);
            ex->timedOutByDeadline = true;
          }
          reply->abort();
        });
        timer->start(static_cast<int>(deadline.count()));
        if (streaming) {
          QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, ex] {
            std::lock_guard<std::mutex> guard(ex->lock);
            if (!ex->headSeen) readHead(reply, *ex);
            if (!reply->isOpen()) return;
            const QByteArray piece = reply->readAll();
            if (!piece.isEmpty()) ex->chunks.push_back(piece);
            ex->changed.notify_all();
          });
        }
        QObject::connect(reply, &QNetworkReply::finished, reply, [reply, ex, tls, streaming, timer] {
          timer->stop();
          std::lock_guard<std::mutex> guard(ex->lock);
          // A transfer that fails before any response still counts as having a head, so a
          // streaming caller's head callback is then given status 0.
          if (!ex->headSeen) readHead(reply, *ex);
          ex->response.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
          const QByteArray rest = reply->isOpen() ? reply->readAll() : QByteArray();
          if (streaming) {
            if (!rest.isEmpty()) ex->chunks.push_back(rest);
          } else {
            ex->response.body = rest;
          }
          const auto error = reply->error();
          ex->response.tlsFailed = *tls || error == QNetworkReply::SslHandshakeFailedError;
          if (error != QNetworkReply::NoError) {
            ex->response.networkError = error;
            ex->response.errorText = reply->errorString();
          }
          // The deadline ends a reply through abort(), which Qt reports as a cancelled operation;
          // the flag tells it from a caller's stop. With status 0 the error becomes TimeoutError,
          // but if 200 had already arrived the original error code stays and only timedOut marks
          // it.
          if (error == QNetworkReply::TimeoutError || ex->timedOutByDeadline) {
            ex->response.timedOut = true;
            if (ex->response.status == 0) ex->response.networkError = QNetworkReply::TimeoutError;
          }
          if (error == QNetworkReply::OperationCanceledError && !ex->timedOutByDeadline) ex->response.cancelled = true;
          ex->finished = true;
          ex->changed.notify_all();
          reply->deleteLater();
        });
      }),
      Qt::QueuedConnection);
}

Response run(const Request& request, const std::function<bool(int)>* onHead,
             const std::function<bool(const QByteArray&)>* onChunk, const CancelToken* cancel) {
  // Waiting here would block the very thread that has to finish the reply.
  if (QThread::currentThread() == NetworkThread::shared().thread())
    throw std::logic_error("http: a blocking request on the network thread");
  auto ex = std::make_shared<Exchange>();
  const bool streaming = onChunk != nullptr;
  int subscription = 0;
  if (cancel) {
    // The flag is set before the abort is queued. So either the start functor sees the flag, or
    // the abort runs after it and finds the reply. The captured pointer keeps the exchange alive
    // for a late callback.
    subscription = const_cast<CancelToken*>(cancel)->subscribe([ex] {
      {
        std::lock_guard<std::mutex> guard(ex->lock);
        ex->stopRequested = true;
      }
      ex->changed.notify_all();
      abortOnNetworkThread(ex);
    });
  }
  start(request, ex, streaming);

  // The deadline ends the request on the network thread; this bound only guards against a
  // network thread that no longer answers.
  const auto guardUntil = std::chrono::steady_clock::now() + request.deadline + std::chrono::seconds(15);
  bool stopping = false;
  std::unique_lock<std::mutex> guard(ex->lock);
  while (true) {
    // Once stopping is set, only the end of the reply wakes this wait; chunks still queued are
    // left undelivered.
    const bool ready = ex->changed.wait_until(guard, guardUntil, [&] {
      return ex->finished || (!stopping && ex->stopRequested) || (streaming && !stopping && !ex->chunks.empty()) ||
             (streaming && !stopping && ex->headSeen && !ex->headTaken);
    });
    if (!ready) {
      ex->response.timedOut = true;
      ex->response.errorText = QStringLiteral("The request timed out.");
      break;
    }
    if (ex->stopRequested && !stopping) {
      stopping = true;  // wait for the abort to finish the reply
      ex->response.cancelled = true;
      continue;
    }
    if (streaming && !stopping && ex->headSeen && !ex->headTaken) {
      ex->headTaken = true;
      const int status = ex->response.status;
      // Callbacks run unlocked so that a slow one does not hold up the network thread, which needs
      // this lock in its signal handlers. The head is always handed over before the first chunk.
      guard.unlock();
      const bool goOn = !onHead || (*onHead)(status);
      guard.lock();
      if (!goOn) {
        stopping = true;
        ex->response.cancelled = true;
        abortOnNetworkThread(ex);
        continue;
      }
    }
    // More chunks may arrive while the callback runs, so the queue is checked again under the lock
    // on each pass.
    while (streaming && !stopping && !ex->chunks.empty()) {
      QByteArray chunk = std::move(ex->chunks.front());
      ex->chunks.pop_front();
      guard.unlock();
      const bool goOn = (*onChunk)(chunk);
      guard.lock();
      if (!goOn) {
        stopping = true;
        ex->response.cancelled = true;
        abortOnNetworkThread(ex);
      }
    }
    if (ex->finished && (stopping || ex->chunks.empty())) break;
  }
  // Moved out while locked, because after a guard timeout the network thread may still write to
  // the exchange.
  Response out = std::move(ex->response);
  if (stopping) out.cancelled = true;
  guard.unlock();
  if (cancel && subscription) const_cast<CancelToken*>(cancel)->unsubscribe(subscription);
  return out;
}

}  // namespace

Response send(const Request& request, const CancelToken* cancel) { return run(request, nullptr, nullptr, cancel); }

// Both callbacks run on the calling thread and must be callable; returning false from either
// aborts the request and marks the response cancelled. The body goes to onChunk piece by piece,
// and the returned response's body stays empty.
Response stream(const Request& request, const std::function<bool(int)>& onHead,
                const std::function<bool(const QByteArray&)>& onChunk, const CancelToken* cancel) {
  return run(request, &onHead, &onChunk, cancel);
}

// The environment is read only in builds with the test flag on; an empty variable counts as unset.
std::optional<std::string> extraTrustFile() {
#if TOVRIN_TEST_ENDPOINTS
  if (const char* caFile = std::getenv("TOVRIN_CA_FILE"); caFile && *caFile) return std::string(caFile);
#endif
  return std::nullopt;
}

QSslConfiguration sslConfiguration() {
  auto config = QSslConfiguration::defaultConfiguration();
  config.setPeerVerifyMode(QSslSocket::VerifyPeer);
  if (const auto caFile = extraTrustFile()) {
    static std::mutex lock;
    static std::string loadedPath;
    static QList<QSslCertificate> extra;
    std::lock_guard<std::mutex> guard(lock);
    // Certificates are reloaded only when the path changes, so new contents under the same path
    // are not noticed while the process runs. The lock is needed because requests can start on
    // several threads at once.
    if (loadedPath != *caFile) {
      extra = QSslCertificate::fromPath(QString::fromStdString(*caFile));
      loadedPath = *caFile;
    }
    auto roots = config.caCertificates();
    roots.append(extra);
    config.setCaCertificates(roots);
  }
  return config;
}

QObject* networkContext() { return NetworkThread::shared().context(); }

// Runs the job and waits for it, passing on whatever it throws. On the network thread itself the
// job runs directly, since queueing and waiting there would never end.
void runOnNetworkThread(const std::function<void()>& job) {
  if (QThread::currentThread() == NetworkThread::shared().thread()) {
    job();
    return;
  }
  auto done = std::make_shared<std::promise<void>>();
  auto future = done->get_future();
  QMetaObject::invokeMethod(networkContext(), handover::Sent([job, done] {
    try {
      job();
      done->set_value();
    } catch (...) {
      done->set_exception(std::current_exception());
    }
  }));
  // Giving up does not withdraw the job: the queued copy may still run later, so whatever it
  // refers to must outlive this call.
  if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
    throw std::runtime_error("The network thread did not answer.");
  future.get();
}

}  // namespace tovrin_app::http
