#pragma once
// The local automation HTTP server: listens on 127.0.0.1 and ::1 only, on a thread of its own,
// reads one bounded request per connection, refuses what a browser or another host name could
// have sent, answers the health route itself, checks the bearer token and hands every other
// request to the owner's handler. Each reply carries "Connection: close", then the connection
// closes. Knows no route and no model.
//
// Server: made -> start() (listening) -> stopAndWait() (listeners closed; connections already
// accepted finish their one exchange, then the thread ends). A stopped server is not started
// again.
// Connection: accepted -> head (10 s) -> body (30 s) -> handler (60 s, else 504) -> one reply
// -> closed. At most 16 connections and 4 requests in the handler at once; beyond: 503.

#include <QByteArray>
#include <QFuture>
#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>

#include "tovrin_app_automation/http_types.hpp"
#include "tovrin_app_automation/request_parser.hpp"

class QThread;

namespace tovrin_app {

class AutomationServerWorker;

class LocalAutomationHTTPServer : public QObject {
  Q_OBJECT

 public:
  // Called on the server's thread; the reply may come from any thread. A cancelled future
  // means the application is gone (503).
  using RequestHandler = std::function<QFuture<HTTPResponse>(const HTTPRequest&)>;
  struct Options {
    RequestParser::Limits limits;
    std::chrono::milliseconds headTimeout{10000};
    std::chrono::milliseconds bodyTimeout{30000};
    std::chrono::milliseconds handlerTimeout{60000};
    int maxConnections = 16;
    int maxRoutedRequests = 4;
    // One content-free line per request ("GET /v1/accounts 200"), on the server's thread.
    std::function<void(const QString&)> audit;
  };

  static constexpr const char* kInvalidPort = "Invalid port";
  static constexpr const char* kCouldNotCreateListener = "Could not create listener";
  static constexpr const char* kNotConfigured = "Server not configured";

  // Port 0 takes a free port (tests); the owner passes 1 to 65535.
  LocalAutomationHTTPServer(quint16 port, QString expectedToken, RequestHandler handler, Options options,
                            QObject* parent = nullptr);
  LocalAutomationHTTPServer(quint16 port, QString expectedToken, RequestHandler handler,
                            QObject* parent = nullptr);
  // Stops listening; accepted connections still finish.
  ~LocalAutomationHTTPServer() override;

  // Finishes when both loopback listeners listen, or fails with the reason as a runtime_error.
  QFuture<void> start();
  // Finishes once no listener is left; returns at once when there is none.
  QFuture<void> stopAndWait();
  // The port listened on (the chosen one for port 0); 0 before start.
  quint16 port() const { return boundPort_; }

 private:
  quint16 requestedPort_;
  quint16 boundPort_ = 0;
  bool started_ = false;
  bool stopped_ = false;
  // Lives on thread_; deletes itself (and ends the thread) when stopped and idle.
  AutomationServerWorker* worker_ = nullptr;
  QThread* thread_ = nullptr;
};

}  // namespace tovrin_app
