#pragma once
// The application's own HTTP requests (sign-in, Exchange) on Qt's network layer, on one network
// thread of their own. Callers block on a worker thread (never the GUI thread, never the network
// thread). Every request has Qt's inactivity time-out and a total deadline, can be cancelled,
// never follows a redirect (so a credential never reaches a host it was not meant for) and
// verifies TLS against the system roots (plus, in builds for tests and the demo, extraTrustFile).

#include <QByteArray>
#include <QObject>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovrin_app::http {

// Shared between the owner of some work and the threads waiting for it. Thread-safe.
class CancelToken {
 public:
  void cancel();
  bool isCancelled() const;
  // `wake` runs once on cancel (at once when already cancelled), on the cancelling thread.
  int subscribe(std::function<void()> wake);
  void unsubscribe(int id);

 private:
  mutable std::mutex lock_;
  bool cancelled_ = false;
  int next_ = 0;
  std::map<int, std::function<void()>> wakes_;
};

using HeaderList = std::vector<std::pair<QByteArray, QByteArray>>;

struct Request {
  QByteArray method = "GET";
  QUrl url;
  HeaderList headers;
  QByteArray body;
  std::chrono::milliseconds inactivity = std::chrono::seconds(60);  // no byte for this long ends it
  std::chrono::milliseconds deadline = std::chrono::seconds(120);   // the whole exchange
};

struct Response {
  int status = 0;  // 0: no HTTP answer (see networkError)
  HeaderList headers;
  QByteArray body;       // empty for streamed requests
  int networkError = 0;  // QNetworkReply::NetworkError; with a status, a failure after the head
  QString errorText;
  bool tlsFailed = false;
  bool timedOut = false;   // inactivity or deadline
  bool cancelled = false;  // by the token or by the chunk reader

  std::optional<QByteArray> header(std::string_view name) const;  // case-insensitive
};

// Sends and waits. Transport failures come back in the response, never as exceptions.
Response send(const Request& request, const CancelToken* cancel = nullptr);

// Sends and hands the body to `onChunk` on the calling thread as it arrives; `onChunk`
// returning false ends the transfer (the response then says cancelled). `onHead` runs once,
// before any chunk, with the status; returning false ends the transfer without reading the body.
Response stream(const Request& request, const std::function<bool(int status)>& onHead,
                const std::function<bool(const QByteArray& chunk)>& onChunk, const CancelToken* cancel = nullptr);

QSslConfiguration sslConfiguration();
// The PEM file of extra roots named by TOVRIN_CA_FILE: read only in builds made with
// TOVRIN_TEST_ENDPOINTS (tests, benches, the demo), never in a package.
std::optional<std::string> extraTrustFile();
// The QObject living on the network thread, for objects that must live there.
QObject* networkContext();
// Runs `job` on the network thread and waits for it (inline when already there).
void runOnNetworkThread(const std::function<void()>& job);

}  // namespace tovrin_app::http
