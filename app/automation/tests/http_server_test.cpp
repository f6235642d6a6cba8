// The automation server on an ephemeral loopback port, driven by curl and by a raw socket: the
// byte-exact 401, the Host and browser refusals, the token rules, heads in pieces, every limit and
// time-out, one request per connection, stop and restart on the same port, and audit lines that
// never carry the token.
#include <QElapsedTimer>
#include <QMutex>
#include <QPromise>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include "child_program.hpp"
#include "wait_until.hpp"
#include "tovrin_app_automation/http_server.hpp"

using namespace tovrin_app;

namespace {

// The hex letters are upper case on purpose of use: healthAndTokenWithCurl sends a lower-cased
// copy and expects 401, a check that would mean nothing for a token without capital letters.
const QString kToken = QStringLiteral("5C0FFEE0-1234-4ABC-9DEF-00112233AABB");

using app_test::waitUntil;

// Writes the pieces one after another, then reads until the server closes.
QByteArray exchange(quint16 port, const QList<QByteArray>& pieces) {
  QTcpSocket s;
  bool connected = false;
  // The flag remembers that the connection was made once. Polling state() instead could miss it,
  // because the state may already have moved on.
  QObject::connect(&s, &QTcpSocket::connected, [&connected] { connected = true; });
  s.connectToHost(QHostAddress::LocalHost, port);
  // A server that answers at once may have closed again before this loop looks.
  if (!waitUntil([&] { return connected; })) return "no connection";
  QByteArray got;
  for (const auto& piece : pieces) {
    // The server may answer and close before all pieces are sent. The rest is then dropped, but
    // the reply is still collected below.
    if (s.state() != QAbstractSocket::ConnectedState) break;
    s.write(piece);
    // Draining the write buffer before the next piece hands the pieces over in separate writes.
    // TCP may still join them on the way, so a test can't count on the exact cuts reaching the
    // server.
    waitUntil([&] { return s.bytesToWrite() == 0 || s.state() != QAbstractSocket::ConnectedState; });
  }
  waitUntil([&] {
    got += s.readAll();
    return s.state() == QAbstractSocket::UnconnectedState;
  });
  // Bytes that came in together with the close are still in the socket's buffer, so one last read
  // is added.
  return got + s.readAll();
}

// Sends the bytes, ends our input to the server (a half close, as nc -N does), then reads the
// reply until the server closes; blocking, with a time limit on each read.
QByteArray halfClosedExchange(quint16 port, const QByteArray& bytes, const std::function<void()>& meanwhile = {}) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Twenty seconds for each recv. After that recv returns -1, the loop ends and the bytes read so
  // far are returned, so a silent server can't hang the test.
  timeval limit{20, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  QByteArray got;
  // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that would end
  // the program. If any of the three steps fails, or send takes just part of the bytes, the result
  // is empty.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
      ::send(fd, bytes.constData(), static_cast<size_t>(bytes.size()), MSG_NOSIGNAL) == bytes.size() &&
      ::shutdown(fd, SHUT_WR) == 0) {
    // Called after our side has ended and before the first recv blocks this thread, so it is the
    // one place where a caller can release an answer that the server is holding back.
    if (meanwhile) meanwhile();
    char buffer[4096];
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) got.append(buffer, n);
  }
  ::close(fd);
  return got;
}

// Each extra header has to bring its own CRLF, because the text appended after it is the blank
// line that ends the head.
QByteArray get(quint16 port, const QByteArray& target, const QByteArray& extraHeaders = {}) {
  return exchange(port, {"GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) + "\r\n" +
                         extraHeaders + "\r\n"});
}

// Without a CRLF indexOf gives -1 and left returns an empty array, so the text "no connection"
// can't pass for a status line.
QByteArray statusLine(const QByteArray& reply) { return reply.left(reply.indexOf("\r\n")); }
// The 4 skips the blank line's CRLF CRLF. The result has a meaning only for a complete head, which
// is why the tests compare the status line first.
QByteArray bodyOf(const QByteArray& reply) { return reply.mid(reply.indexOf("\r\n\r\n") + 4); }

// With -i curl prints the head before the body, so statusLine and bodyOf work on its output as
// they do on a raw reply. When curl can't connect, -s leaves the output empty.
QByteArray curl(const QStringList& args) {
  return app_test::runProgram(QStringLiteral("curl"), QStringList{"-s", "-i", "--max-time", "60"} + args, {}, 90000)
      .out;
}

// Global because Qt's message handler is a plain function pointer and can't carry an object.
// Messages may come from several threads, hence the lock.
QStringList gMessages;
QMutex gMessagesMutex;
void captureMessages(QtMsgType, const QMessageLogContext&, const QString& text) {
  QMutexLocker lock(&gMessagesMutex);
  gMessages << text;
}

}  // namespace

// Qt Test runs all the slots on one object, in the order they are declared, so seen, held and
// audit carry over from one test to the next. The handler and the audit callback fill them on the
// server's thread while tests read them, so each access takes the mutex. Tests that count entries
// clear them first or rely on releaseHeld having emptied held.
class HttpServerTest : public QObject {
  Q_OBJECT

  // Filled on the server's thread.
  QMutex mutex;
  std::vector<HTTPRequest> seen;
  // Keeps a promise alive after the handler has returned. A started QPromise that is destroyed
  // unfinished cancels its future, which would end the wait these tests need.
  std::vector<std::shared_ptr<QPromise<HTTPResponse>>> held;
  QStringList audit;

  LocalAutomationHTTPServer::RequestHandler handler() {
    return [this](const HTTPRequest& r) {
      QMutexLocker lock(&mutex);
      seen.push_back(r);
      auto promise = std::make_shared<QPromise<HTTPResponse>>();
      promise->start();
      // This path gets no answer until releaseHeld runs, which lets a test keep a request inside
      // the handler for as long as it likes.
      if (r.path == u"/v1/hold") {
        held.push_back(promise);
      } else if (r.path == u"/v1/gone") {
        // The application went away: the promise ends without an answer.
        auto future = promise->future();
        // This drops the last reference, and destroying the unfinished promise cancels the future.
        // The future must be taken before, since promise is null afterwards.
        promise.reset();
        return future;
      } else {
        // Echoing the method lets a test see what the server made of it, for example "post"
        // arriving here as "POST".
        promise->addResult(HTTPResponse::json(200, "{\"method\":\"" + r.method.toUtf8() + "\"}"));
        promise->finish();
      }
      // For an ordinary path the future is already finished here; for a held one it is still
      // pending.
      return promise->future();
    };
  }

  // Any audit callback in the given options is replaced. The callbacks point at this test object,
  // so the server must not outlive it.
  std::unique_ptr<LocalAutomationHTTPServer> make(LocalAutomationHTTPServer::Options options = {}) {
    options.audit = [this](const QString& line) {
      QMutexLocker lock(&mutex);
      audit << line;
    };
    // Port 0 lets the system choose a free port, so callers have to ask port() for the real one.
    auto server = std::make_unique<LocalAutomationHTTPServer>(0, kToken, handler(), options);
    auto started = server->start();
    // Null means that the start did not finish in time. A start that ended with an exception
    // counts as finished too, as the test of the stopped server shows.
    if (!waitUntil([&] { return started.isFinished(); })) return nullptr;
    return server;
  }
  int heldCount() {
    QMutexLocker lock(&mutex);
    return static_cast<int>(held.size());
  }
  // Answers and forgets all held requests. Emptying the list also brings heldCount back to 0,
  // which later tests need because they wait for exact counts.
  void releaseHeld() {
    QMutexLocker lock(&mutex);
    for (auto& p : held) {
      p->addResult(HTTPResponse::ok());
      p->finish();
    }
    held.clear();
  }

 private slots:
  // Qt Test calls this before the first test, so the messages of the whole run are collected for
  // auditLinesCarryNoToken.
  void initTestCase() { qInstallMessageHandler(captureMessages); }

  void unauthorizedIsByteExact() {
    auto server = make();
    QVERIFY(server && server->port() != 0);
    // The whole reply is compared, so an added header, another order or another spelling fails.
    // The body length is 1 + 7 + 1 + 14 + 1 = 24 for the braces, the two quoted words and the
    // colon.
    QCOMPARE(get(server->port(), "/v1/accounts"),
             QByteArray("HTTP/1.1 401 Unauthorized\r\nContent-Type: application/json; charset=utf-8\r\n"
                        "Content-Length: 24\r\nConnection: close\r\n\r\n{\"error\":\"unauthorized\"}"));
  }

  // A client that ends its side once the request is sent still gets its answer; one that ends
  // it early learns why nothing is served.
  void aPeerThatEndsItsInputStillGetsTheReply() {
    auto server = make();
    QVERIFY(server);
    const quint16 port = server->port();
    const QByteArray host = "Host: 127.0.0.1:" + QByteArray::number(port) + "\r\n";
    const QByteArray auth = "Authorization: Bearer " + kToken.toUtf8() + "\r\n";
    // The last two requests are cut short in different places. One lacks the blank line after its
    // head; the other announces 10 bytes and sends 4. Each has its own error text, so the body is
    // compared as well as the status.
    const struct {
      QByteArray request;
      QByteArray status;
      QByteArray body;
    } cases[] = {
        {"GET /v1/health HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 200 OK", "{\"ok\":true}"},
        {"POST /v1/echo HTTP/1.1\r\n" + host + auth + "Content-Length: 2\r\n\r\n{}", "HTTP/1.1 200 OK",
         "{\"method\":\"POST\"}"},
        {"GET /v1/echo HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 401 Unauthorized", "{\"error\":\"unauthorized\"}"},
        {"GET /v1/health HTTP/1.1\r\n" + host, "HTTP/1.1 400 Bad Request", "{\"error\":\"Incomplete request\"}"},
        {"POST /v1/echo HTTP/1.1\r\n" + host + auth + "Content-Length: 10\r\n\r\nabcd", "HTTP/1.1 400 Bad Request",
         "{\"error\":\"Short body\"}"},
    };
    for (const auto& c : cases) {
      const QByteArray reply = halfClosedExchange(port, c.request);
      QCOMPARE(statusLine(reply), c.status);
      QCOMPARE(bodyOf(reply), c.body);
    }
    // An answer that takes its time reaches the peer as well.
    const QByteArray held = halfClosedExchange(port, "GET /v1/hold HTTP/1.1\r\n" + host + auth + "\r\n", [&] {
      // QVERIFY returns from the lambda alone, so a failure here also skips the release and the
      // outer test goes on to read.
      QVERIFY(waitUntil([&] { return heldCount() == 1; }));
      releaseHeld();
    });
    QCOMPARE(statusLine(held), QByteArray("HTTP/1.1 200 OK"));
  }

  void healthAndTokenWithCurl() {
    auto server = make();
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(server->port());
    const QString local = QStringLiteral("http://localhost:%1").arg(server->port());
    struct Case {
      QStringList args;
      QByteArray status;
      QByteArray body;
    };
    // Health needs no token and ignores a wrong one and the query. For other paths the scheme may
    // be in any case with extra spaces, but the token must match in case. A foreign Host, an
    // Origin, a foreign Referer or a cross-site mark gives 403 even on health or beside the right
    // token, so these refusals come before the token counts.
    const QList<Case> cases{
        {{base + "/v1/health"}, "HTTP/1.1 200 OK", R"({"ok":true})"},
        {{"-X", "POST", "-H", "Authorization: Bearer wrong", local + "/v1/health?x=1"}, "HTTP/1.1 200 OK",
         R"({"ok":true})"},
        {{"-H", "Authorization: BEARER   " + kToken + "  ", base + "/v1/accounts"}, "HTTP/1.1 200 OK",
         R"({"method":"GET"})"},
        {{"-H", "Authorization: Bearer " + kToken.toLower(), base + "/v1/accounts"}, "HTTP/1.1 401 Unauthorized",
         R"({"error":"unauthorized"})"},
        {{"-H", "Authorization: Basic " + kToken, base + "/v1/accounts"}, "HTTP/1.1 401 Unauthorized",
         R"({"error":"unauthorized"})"},
        {{"-H", "Authorization: Bearer", base + "/v1/accounts"}, "HTTP/1.1 401 Unauthorized",
         R"({"error":"unauthorized"})"},
        {{"-X", "OPTIONS", base + "/v1/health"}, "HTTP/1.1 404 Not Found", R"({"error":"not found"})"},
        {{"-H", "Origin: http://localhost", base + "/v1/health"}, "HTTP/1.1 403 Forbidden", R"({"error":"forbidden"})"},
        {{"-H", "Host: evil.example:" + QString::number(server->port()), base + "/v1/health"},
         "HTTP/1.1 403 Forbidden", R"({"error":"forbidden"})"},
        {{"-H", "Sec-Fetch-Site: cross-site", "-H", "Authorization: Bearer " + kToken, base + "/v1/accounts"},
         "HTTP/1.1 403 Forbidden", R"({"error":"forbidden"})"},
        {{"-H", "Referer: http://10.0.0.8/", base + "/v1/health"}, "HTTP/1.1 403 Forbidden",
         R"({"error":"forbidden"})"},
    };
    for (const auto& c : cases) {
      const QByteArray reply = curl(c.args);
      QVERIFY2(reply.contains("Connection: close\r\n"), reply.constData());
      QCOMPARE(statusLine(reply), c.status);
      QCOMPARE(bodyOf(reply), c.body);
    }
    // The IPv6 loopback listens on the same port when the machine has one.
    const QByteArray v6 = curl({"-g", QStringLiteral("http://[::1]:%1/v1/health").arg(server->port())});
    // Empty output means that no connection was made, as on a machine without IPv6, and the check
    // is left out.
    if (!v6.isEmpty()) QCOMPARE(statusLine(v6), QByteArray("HTTP/1.1 200 OK"));
  }

  void headInPiecesAndOneRequestPerConnection() {
    auto server = make();
    const QByteArray port = QByteArray::number(server->port());
    // The cuts fall inside the method, the Host name, the word Bearer, the blank line and the
    // 4-byte body, so the server has to join input across each of these borders.
    const QByteArray reply =
        exchange(server->port(), {"po", "st /v1/thing HTTP/1.1\r\nHo", "st: localhost:" + port + "\r\nAuthorization: Bea",
                                  "rer " + kToken.toUtf8() + "\r\nContent-Length: 4\r\n\r", "\nab", "cd"});
    QCOMPARE(statusLine(reply), QByteArray("HTTP/1.1 200 OK"));
    QCOMPARE(bodyOf(reply), QByteArray(R"({"method":"POST"})"));
    {
      // The lock is given up at the end of this block. Held any longer, it would stop the handler
      // on the server's thread while the next exchange waits for its reply.
      QMutexLocker lock(&mutex);
      QCOMPARE(seen.back().body, QByteArray("abcd"));
      seen.clear();
    }
    const QByteArray one = "GET /v1/a HTTP/1.1\r\nHost: localhost:" + port + "\r\nAuthorization: Bearer " +
                           kToken.toUtf8() + "\r\n\r\n";
    // Both requests go out in one write, so the second is likely to be waiting when the first is
    // answered. It must get neither a reply nor a handler call.
    const QByteArray twice = exchange(server->port(), {one + one});
    QCOMPARE(twice.count("HTTP/1.1"), 1);
    QMutexLocker lock(&mutex);
    QCOMPARE(seen.size(), std::size_t(1));
  }

  void anApplicationThatIsGoneAnswers503() {
    auto server = make();
    // The token is needed to reach the handler at all. The cancelled future has to become a 503
    // instead of an endless wait.
    const QByteArray reply = get(server->port(), "/v1/gone", "Authorization: Bearer " + kToken.toUtf8() + "\r\n");
    QCOMPARE(statusLine(reply), QByteArray("HTTP/1.1 503 Service Unavailable"));
    QCOMPARE(bodyOf(reply), QByteArray("{\"error\":\"app_unavailable\"}"));
  }

  void limits() {
    auto server = make();
    const QByteArray host = "Host: 127.0.0.1:" + QByteArray::number(server->port()) + "\r\n";
    struct Case {
      QByteArray request;
      QByteArray status;
    };
    // None of these requests carries a token, yet none gets a 401: the size and framing checks
    // answer first. The 413 is decided from the announced length alone, as no body is sent.
    const QList<Case> cases{
        {"GET /v1/x HTTP/1.1\r\n" + host + "X: " + QByteArray(17 * 1024, 'a') + "\r\n\r\n",
         "HTTP/1.1 431 Request Header Fields Too Large"},
        {"POST /v1/x HTTP/1.1\r\n" + host + "Content-Length: 9000000\r\n\r\n", "HTTP/1.1 413 Payload Too Large"},
        {"POST /v1/x HTTP/1.1\r\n" + host + "Content-Length: -5\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"POST /v1/x HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"GET\r\n\r\n", "HTTP/1.1 400 Bad Request"},
    };
    for (const auto& c : cases) QCOMPARE(statusLine(exchange(server->port(), {c.request})), c.status);
  }

  // An authorised request whose length is given twice, or beside an encoding, carries a second
  // request in its body: one 400 goes back and the handler never sees either.
  void ambiguousFramingIsAnswered400AndNeverRouted() {
    auto server = make();
    const QByteArray head = "POST /v1/echo HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(server->port()) +
                            "\r\nAuthorization: Bearer " + kToken.toUtf8() + "\r\n";
    // These 44 bytes follow "{}" in the body. Read with length 2, the request would end before
    // them and leave them looking like a new one; read with length 46, they belong to the body.
    const QByteArray hidden = "GET /v1/hidden HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    {
      // Earlier tests have left requests in seen, and the check at the end expects exactly none.
      QMutexLocker lock(&mutex);
      seen.clear();
    }
    const QList<QByteArray> framings{"Content-Length: 2\r\nContent-Length: " + QByteArray::number(hidden.size() + 2) + "\r\n",
                                     "Content-Length: 2\r\nTransfer-Encoding: chunked\r\n"};
    for (const QByteArray& framing : framings) {
      const QByteArray reply = exchange(server->port(), {head + framing + "\r\n{}" + hidden});
      QCOMPARE(statusLine(reply), QByteArray("HTTP/1.1 400 Bad Request"));
      QCOMPARE(reply.count("HTTP/1.1"), 1);
    }
    QMutexLocker lock(&mutex);
    QCOMPARE(seen.size(), std::size_t(0));
  }

  void timeOuts() {
    LocalAutomationHTTPServer::Options options;
    options.headTimeout = std::chrono::milliseconds(300);
    options.bodyTimeout = std::chrono::milliseconds(300);
    options.handlerTimeout = std::chrono::milliseconds(300);
    auto server = make(options);
    const QByteArray host = "Host: 127.0.0.1:" + QByteArray::number(server->port()) + "\r\n";
    const QByteArray auth = "Authorization: Bearer " + kToken.toUtf8() + "\r\n";
    // The head never ends, so the head limit applies.
    QCOMPARE(statusLine(exchange(server->port(), {"GET /v1/x HT"})), QByteArray("HTTP/1.1 408 Request Timeout"));
    // Only 2 of the 10 announced bytes arrive. The request has no token either, and the expected
    // answer is still 408.
    QCOMPARE(statusLine(exchange(server->port(), {"POST /v1/x HTTP/1.1\r\n" + host + "Content-Length: 10\r\n\r\nab"})),
             QByteArray("HTTP/1.1 408 Request Timeout"));
    // The request is complete and inside the handler, which doesn't answer, so the third limit
    // gives 504.
    const QByteArray late = exchange(server->port(), {"GET /v1/hold HTTP/1.1\r\n" + host + auth + "\r\n"});
    QCOMPARE(statusLine(late), QByteArray("HTTP/1.1 504 Gateway Timeout"));
    // The timed-out request's promise is still in held. Without this, handlerLimit would start its
    // count at 1.
    releaseHeld();
  }

  // The server learns of a closed connection a moment after the client does, so each limit is
  // checked on its own server, where no earlier close can still be counted against it.
  void handlerLimit() {
    LocalAutomationHTTPServer::Options options;
    options.maxRoutedRequests = 2;
    auto server = make(options);
    const quint16 port = server->port();
    const QByteArray hold = "GET /v1/hold HTTP/1.1\r\nHost: localhost:" + QByteArray::number(port) +
                            "\r\nAuthorization: Bearer " + kToken.toUtf8() + "\r\n\r\n";
    std::vector<std::unique_ptr<QTcpSocket>> waiting;
    for (int k = 0; k < 2; ++k) {
      waiting.push_back(std::make_unique<QTcpSocket>());
      waiting.back()->connectToHost(QHostAddress::LocalHost, port);
      QVERIFY(waitUntil([&] { return waiting.back()->state() == QAbstractSocket::ConnectedState; }));
      waiting.back()->write(hold);
    }
    // Both must be inside the handler before the third is sent, or the third could take one of the
    // two places.
    QVERIFY(waitUntil([&] { return heldCount() == 2; }));
    // A third request while two are inside the handler.
    const QByteArray busy = exchange(port, {hold});
    QCOMPARE(statusLine(busy), QByteArray("HTTP/1.1 503 Service Unavailable"));
    QCOMPARE(bodyOf(busy), QByteArray(R"({"error":"busy"})"));
    releaseHeld();
    for (auto& s : waiting) {
      // Data received before the close stays readable, so the reply can be read after the socket
      // is unconnected.
      QVERIFY(waitUntil([&] { return s->state() == QAbstractSocket::UnconnectedState; }));
      QCOMPARE(statusLine(s->readAll()), QByteArray("HTTP/1.1 200 OK"));
    }
  }

  void connectionLimit() {
    LocalAutomationHTTPServer::Options options;
    options.maxConnections = 3;
    // The idle connections must stay open for the whole test, however slow the machine.
    options.headTimeout = std::chrono::minutes(5);
    auto server = make(options);
    const quint16 port = server->port();
    std::vector<std::unique_ptr<QTcpSocket>> idle;
    // These connections send nothing, which shows that open connections count against the limit
    // and not just requests.
    for (int k = 0; k < 3; ++k) {
      idle.push_back(std::make_unique<QTcpSocket>());
      idle.back()->connectToHost(QHostAddress::LocalHost, port);
      QVERIFY(waitUntil([&] { return idle.back()->state() == QAbstractSocket::ConnectedState; }));
    }
    const QByteArray request = "GET /v1/x HTTP/1.1\r\nHost: localhost:" + QByteArray::number(port) +
                               "\r\nAuthorization: Bearer " + kToken.toUtf8() + "\r\n\r\n";
    // Answered at once, whether or not the fourth connection says anything.
    const QByteArray refused = exchange(port, {request});
    QCOMPARE(statusLine(refused), QByteArray("HTTP/1.1 503 Service Unavailable"));
    QCOMPARE(bodyOf(refused), QByteArray(R"({"error":"busy"})"));
    // With no pieces, exchange connects and only reads, so the refusal can't depend on a request.
    QCOMPARE(statusLine(exchange(port, {})), QByteArray("HTTP/1.1 503 Service Unavailable"));
    // The newcomers were turned away and no idle connection was dropped to make room.
    for (auto& s : idle) QCOMPARE(s->state(), QAbstractSocket::ConnectedState);
    // A freed place takes a new request again.
    idle.front()->abort();
    // Tried again and again, since an attempt may still get 503 until the server has noticed the
    // abort. Each attempt is a new connection.
    QVERIFY(waitUntil([&] { return statusLine(exchange(port, {request})) == "HTTP/1.1 200 OK"; }));
  }

  void stopFreesThePortAndAStoppedServerStaysStopped() {
    auto server = make();
    const quint16 port = server->port();
    auto second = std::make_unique<LocalAutomationHTTPServer>(port, kToken, handler());
    auto refused = second->start();
    QVERIFY(waitUntil([&] { return refused.isFinished(); }));
    // The port is taken, so the start ends with an exception stored in the future, and
    // waitForFinished throws it here.
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, refused.waitForFinished());
    auto stopped = server->stopAndWait();
    QVERIFY(waitUntil([&] { return stopped.isFinished(); }));
    QTcpServer probe;
    QVERIFY2(probe.listen(QHostAddress::LocalHost, port), "the port is free again");
    // The probe must let go of the port, so that the next start can't fail just because the port
    // is in use.
    probe.close();
    auto again = server->start();
    QVERIFY(waitUntil([&] { return again.isFinished(); }));
    // Written as try and catch because the message matters too: it tells a stopped server from a
    // port that is taken.
    try {
      again.waitForFinished();
      QFAIL("a stopped server started again");
    } catch (const std::runtime_error& e) {
      QCOMPARE(QString::fromUtf8(e.what()), QString::fromLatin1(LocalAutomationHTTPServer::kNotConfigured));
    }
    // Stopping twice returns at once.
    QVERIFY(server->stopAndWait().isFinished());
  }

  void auditLinesCarryNoToken() {
    {
      // Lines from earlier tests could satisfy the contains checks below without this test's
      // requests.
      QMutexLocker lock(&mutex);
      audit.clear();
    }
    auto server = make();
    get(server->port(), "/v1/messages?id=secret-id", "Authorization: Bearer " + kToken.toUtf8() + "\r\n");
    get(server->port(), "/v1/x", "Authorization: Bearer nope-" + kToken.toUtf8() + "\r\n");
    QStringList lines;
    {
      // A copy is taken so that the lock isn't held during the checks.
      QMutexLocker lock(&mutex);
      lines = audit;
    }
    // The path is logged without its query, which is where secret-id was sent.
    QVERIFY(lines.contains(QStringLiteral("GET /v1/messages 200")));
    // The refused value has the real token inside it, so a log that quoted refused credentials
    // would be caught below.
    QVERIFY(lines.contains(QStringLiteral("GET /v1/x 401")));
    QMutexLocker lock(&gMessagesMutex);
    for (const QString& line : lines + gMessages) {
      // Case is ignored because an earlier test sent the token in lower case, and such a copy must
      // not show up either.
      QVERIFY2(!line.contains(kToken, Qt::CaseInsensitive), qPrintable(line));
      QVERIFY2(!line.contains(u"secret-id"), qPrintable(line));
    }
  }
};

// Runs the tests with a QCoreApplication, so no display is needed. The class with Q_OBJECT is
// defined in a source file, so its moc output has to be included after it.
QTEST_GUILESS_MAIN(HttpServerTest)
#include "http_server_test.moc"
