#include "tovrin_app_automation/http_server.hpp"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFutureWatcher>
#include <QHostAddress>
#include <QPointer>
#include <QPromise>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <stdexcept>
#include <vector>

#include "tovrin_app_platform/future_support.hpp"
#include "tovrin_app_platform/thread_handover.hpp"

namespace tovrin_app {

namespace {

constexpr qint64 kReadChunk = 512 * 1024;
// After a reply: how long its bytes may take to leave, then how long the peer's unread input is
// drained before the connection is dropped.
constexpr std::chrono::milliseconds kReplyWriteLimit{60000};
constexpr std::chrono::milliseconds kDrainLimit{2000};
// How long a reply owed to a peer that has ended its input may take to leave.
constexpr int kOwedReplyLimitMs = 2000;

QByteArray digest(const QString& token) { return QCryptographicHash::hash(token.toUtf8(), QCryptographicHash::Sha256); }

// Both digests have the same length: the comparison takes the same time wherever they differ.
bool sameDigest(const QByteArray& a, const QByteArray& b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (qsizetype k = 0; k < a.size(); ++k) diff |= static_cast<unsigned char>(a[k] ^ b[k]);
  return diff == 0;
}

// The path of an audit line: only route-shaped paths, never ids, queries or other input.
QString auditPath(const QString& path) {
  if (!path.startsWith(u"/v1/") || path.size() > 40) return QStringLiteral("-");
  for (QChar c : path)
    if (!((c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'/' || c == u'_')) return QStringLiteral("-");
  return path;
}

}  // namespace

// Everything of a running server that lives on its thread.
class AutomationServerWorker : public QObject {
 public:
  struct Connection {
    QPointer<QTcpSocket> socket;
    RequestParser parser;
    QPointer<QTimer> timer;
    QString method = QStringLiteral("-");
    QString path = QStringLiteral("-");
    bool replied = false;
    // A second descriptor of the connection. A peer that ends its input after the request
    // (a half close) still reads the reply, but Qt's socket takes the end of input for a
    // disconnect and closes its own descriptor; the reply then goes out on this one.
    int fd = -1;
    Connection(QTcpSocket* s, RequestParser p) : socket(s), parser(std::move(p)) {}
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection() { closeFd(); }
    void closeFd() {
      if (fd >= 0) ::close(fd);
      fd = -1;
    }
  };

  AutomationServerWorker(QString token, LocalAutomationHTTPServer::RequestHandler handler,
                         LocalAutomationHTTPServer::Options options)
      : expected_(digest(token)), handler_(std::move(handler)), options_(std::move(options)) {}

  // On the worker's thread.
  std::optional<QString> listen(quint16 port, std::atomic<quint16>& bound) {
    auto* v4 = new QTcpServer(this);
    if (!v4->listen(QHostAddress::LocalHost, port)) return closeAll();
    listeners_.push_back(v4);
    auto* v6 = new QTcpServer(this);
    if (v6->listen(QHostAddress::LocalHostIPv6, v4->serverPort())) {
      listeners_.push_back(v6);
    } else if (v6->serverError() != QAbstractSocket::UnsupportedSocketOperationError &&
               v6->serverError() != QAbstractSocket::SocketAddressNotAvailableError) {
      // ::1 exists but the port is taken there: "localhost" could reach another program.
      return closeAll();
    } else {
      delete v6;
    }
    for (auto* listener : listeners_) {
      // Qt's own cap on connections not yet taken stays at its default: this object takes each
      // at once and counts its own.
      connect(listener, &QTcpServer::newConnection, this, [this, listener] { accept(listener); });
    }
    port_ = v4->serverPort();
    bound = port_;
    return std::nullopt;
  }

  void stopListening() {
    for (auto* listener : listeners_) {
      listener->close();
      listener->deleteLater();
    }
    listeners_.clear();
    stopping_ = true;
    maybeEnd();
  }

 private:
  std::optional<QString> closeAll() {
    for (auto* listener : listeners_) delete listener;
    listeners_.clear();
    return QString::fromLatin1(LocalAutomationHTTPServer::kCouldNotCreateListener);
  }

  void accept(QTcpServer* listener) {
    while (QTcpSocket* socket = listener->nextPendingConnection()) {
      const QHostAddress peer = socket->peerAddress();
      if (peer != QHostAddress(QHostAddress::LocalHost) && peer != QHostAddress(QHostAddress::LocalHostIPv6)) {
        socket->abort();
        socket->deleteLater();
        continue;
      }
      auto c = std::make_shared<Connection>(socket, RequestParser(options_.limits));
      c->fd = ::fcntl(static_cast<int>(socket->socketDescriptor()), F_DUPFD_CLOEXEC, 0);
      socket->setParent(this);
      socket->setReadBufferSize(kReadChunk);
      c->timer = new QTimer(socket);
      c->timer->setSingleShot(true);
      ++connections_;
      connect(socket, &QTcpSocket::disconnected, this, [this, c] { closed(c); });
      if (connections_ > options_.maxConnections) {
        reply(c, HTTPResponse::error(503, QStringLiteral("busy")));
        continue;
      }
      connect(c->timer, &QTimer::timeout, this, [this, c] { timedOut(c); });
      connect(socket, &QTcpSocket::readyRead, this, [this, c] { readable(c); });
      c->timer->start(options_.headTimeout);
      if (socket->bytesAvailable() > 0) readable(c);
    }
  }

  void readable(const std::shared_ptr<Connection>& c) {
    if (!c->socket) return;
    const auto before = c->parser.state();
    while (c->socket->bytesAvailable() > 0) {
      if (before != RequestParser::State::head && before != RequestParser::State::body) {
        c->socket->readAll();  // bytes after the one request are never looked at
        return;
      }
      const auto state = c->parser.feed(c->socket->read(kReadChunk));
      if (state == RequestParser::State::done || state == RequestParser::State::failed) break;
    }
    const auto state = c->parser.state();
    if (state == RequestParser::State::failed) return reply(c, c->parser.failure());
    if (state == RequestParser::State::body && before == RequestParser::State::head && c->timer)
      c->timer->start(options_.bodyTimeout);
    if (state == RequestParser::State::done && before != RequestParser::State::done) process(c);
  }

  void timedOut(const std::shared_ptr<Connection>& c) {
    if (c->replied) {
      if (c->socket) c->socket->abort();
      return;
    }
    const auto state = c->parser.state();
    if (state == RequestParser::State::head || state == RequestParser::State::body)
      return reply(c, HTTPResponse::error(408, QStringLiteral("Request timeout")));
    reply(c, HTTPResponse::error(504, QStringLiteral("timeout")));
  }

  void process(const std::shared_ptr<Connection>& c) {
    if (c->timer) c->timer->stop();
    const HTTPRequest& request = c->parser.request();
    c->method = request.method;
    c->path = auditPath(request.path);
    if (auto refused = browserOrHostRejection(request.headers, port_)) return reply(c, *refused);
    if (request.method == u"OPTIONS") return reply(c, HTTPResponse::error(404, QStringLiteral("not found")));
    if (request.path == u"/v1/health") return reply(c, HTTPResponse::ok());
    if (!request.bearerToken || !sameDigest(digest(*request.bearerToken), expected_))
      return reply(c, HTTPResponse::error(401, QStringLiteral("unauthorized")));
    if (routed_ >= options_.maxRoutedRequests) return reply(c, HTTPResponse::error(503, QStringLiteral("busy")));
    ++routed_;
    if (c->timer) c->timer->start(options_.handlerTimeout);
    auto* watcher = new QFutureWatcher<HTTPResponse>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, c] {
      --routed_;
      HTTPResponse response = HTTPResponse::error(503, QStringLiteral("app_unavailable"));
      QFuture<HTTPResponse> future = watcher->future();
      watcher->deleteLater();
      if (!future.isCanceled() && future.resultCount() > 0) {
        try {
          response = future.result();
        } catch (...) {
          response = HTTPResponse::error(500, QStringLiteral("internal error"));
        }
      }
      // Nothing is written when the peer left or a time-out answered first.
      reply(c, response);
      maybeEnd();
    });
    QFuture<HTTPResponse> future;
    try {
      future = handler_(request);
    } catch (...) {
      auto promise = std::make_shared<QPromise<HTTPResponse>>();
      promise->start();
      promise->addResult(HTTPResponse::error(500, QStringLiteral("internal error")));
      promise->finish();
      future = promise->future();
    }
    watcher->setFuture(future);
  }

  void reply(const std::shared_ptr<Connection>& c, const HTTPResponse& response) {
    if (c->replied || (!c->socket && c->fd < 0)) return;
    c->replied = true;
    if (c->timer) c->timer->stop();
    if (options_.audit) options_.audit(c->method + u' ' + c->path + u' ' + QString::number(response.status));
    if (!c->socket || c->socket->state() != QAbstractSocket::ConnectedState) return replyOnOwnDescriptor(c, response);
    // Closing while the peer's bytes are still unread would reset the connection and could
    // lose the reply: send it, end our side, and drain the rest until the peer closes.
    QTcpSocket* socket = c->socket;
    QTimer* timer = c->timer;
    connect(socket, &QTcpSocket::readyRead, this, [socket] { socket->readAll(); });
    const auto sent = [socket, timer] {
      if (socket->bytesToWrite() > 0 || socket->state() != QAbstractSocket::ConnectedState) return;
      ::shutdown(static_cast<int>(socket->socketDescriptor()), SHUT_WR);
      if (timer) timer->start(kDrainLimit);
    };
    connect(socket, &QTcpSocket::bytesWritten, this, sent);
    socket->write(serializeHTTPResponse(response));
    // Handed to the system at once: a peer that has ended its input makes Qt drop the socket
    // with whatever it still holds.
    socket->flush();
    if (timer) timer->start(kReplyWriteLimit);
    socket->readAll();
  }

  void closed(const std::shared_ptr<Connection>& c) {
    --connections_;
    if (!c->replied && c->socket) {
      // The peer ended its input (or left): the request it sent is answered all the same.
      if (c->socket->bytesAvailable() > 0) readable(c);
      const auto state = c->parser.state();
      if (state == RequestParser::State::head || state == RequestParser::State::body) {
        c->parser.finishInput();
        reply(c, c->parser.failure());
      }
    } else {
      c->replied = true;
      c->closeFd();
    }
    if (c->socket) c->socket->deleteLater();
    maybeEnd();
  }

  // Writes the reply on the connection's own descriptor, then ends our side and lets it go.
  static void replyOnOwnDescriptor(const std::shared_ptr<Connection>& c, const HTTPResponse& response) {
    if (c->fd < 0) return;
    const QByteArray bytes = serializeHTTPResponse(response);
    qsizetype sent = 0;
    QElapsedTimer clock;
    clock.start();
    while (sent < bytes.size()) {
      const ssize_t n = ::send(c->fd, bytes.constData() + sent, static_cast<size_t>(bytes.size() - sent),
                               MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        sent += n;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      const qint64 left = kOwedReplyLimitMs - clock.elapsed();
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && left > 0) {
        pollfd p{c->fd, POLLOUT, 0};
        ::poll(&p, 1, static_cast<int>(left));
        continue;
      }
      break;  // the peer is gone, or does not read
    }
    ::shutdown(c->fd, SHUT_WR);
    c->closeFd();
  }

  void maybeEnd() {
    if (stopping_ && connections_ == 0 && routed_ == 0) thread()->quit();
  }

  QByteArray expected_;
  LocalAutomationHTTPServer::RequestHandler handler_;
  LocalAutomationHTTPServer::Options options_;
  std::vector<QTcpServer*> listeners_;
  quint16 port_ = 0;
  int connections_ = 0;
  int routed_ = 0;
  bool stopping_ = false;
};

LocalAutomationHTTPServer::LocalAutomationHTTPServer(quint16 port, QString expectedToken, RequestHandler handler,
                                                     QObject* parent)
    : LocalAutomationHTTPServer(port, std::move(expectedToken), std::move(handler), Options{}, parent) {}

LocalAutomationHTTPServer::LocalAutomationHTTPServer(quint16 port, QString expectedToken, RequestHandler handler,
                                                     Options options, QObject* parent)
    : QObject(parent), requestedPort_(port) {
  thread_ = new QThread();
  thread_->setObjectName(QStringLiteral("automation-http"));
  worker_ = new AutomationServerWorker(std::move(expectedToken), std::move(handler), std::move(options));
  worker_->moveToThread(thread_);
  // The worker ends the thread once stopped and idle; both are then deleted.
  connect(thread_, &QThread::finished, worker_, &QObject::deleteLater);
  connect(thread_, &QThread::finished, thread_, &QObject::deleteLater);
}

LocalAutomationHTTPServer::~LocalAutomationHTTPServer() {
  if (!started_) {
    delete worker_;
    delete thread_;
  } else if (!stopped_) {
    QMetaObject::invokeMethod(worker_, handover::Sent([w = worker_] { w->stopListening(); }), Qt::QueuedConnection);
  }
}

QFuture<void> LocalAutomationHTTPServer::start() {
  auto promise = std::make_shared<QPromise<void>>();
  promise->start();
  if (started_ || stopped_) {
    promise->setException(std::make_exception_ptr(std::runtime_error(kNotConfigured)));
    promise->finish();
    return promise->future();
  }
  started_ = true;
  thread_->start();
  auto bound = std::make_shared<std::atomic<quint16>>(0);
  QMetaObject::invokeMethod(
      worker_,
      handover::Sent([w = worker_, port = requestedPort_, promise, bound] {
        if (auto error = w->listen(port, *bound)) {
          promise->setException(std::make_exception_ptr(std::runtime_error(error->toStdString())));
        }
        handover::sent();
        promise->finish();
      }),
      Qt::QueuedConnection);
  return futures::then(this, promise->future(), [this, bound](QFuture<void> done) {
    boundPort_ = bound->load();
    done.waitForFinished();  // finished: passes the listener's failure on
  });
}

QFuture<void> LocalAutomationHTTPServer::stopAndWait() {
  auto promise = std::make_shared<QPromise<void>>();
  promise->start();
  if (!started_ || stopped_) {
    promise->finish();
    return promise->future();
  }
  stopped_ = true;
  QMetaObject::invokeMethod(
      worker_,
      handover::Sent([w = worker_, promise] {
        w->stopListening();
        handover::sent();
        promise->finish();
      }),
      Qt::QueuedConnection);
  return promise->future();
}

}  // namespace tovrin_app
