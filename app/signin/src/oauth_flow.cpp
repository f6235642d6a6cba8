#include "tovrin_app_signin/oauth_flow.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <QCoreApplication>
#include <QDesktopServices>
#include <QHostAddress>
#include <QMetaObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QUrl>
#include <QUrlQuery>
#include <charconv>
#include <condition_variable>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>

#include "json_fields.hpp"
#include "network.hpp"
#include "tovrin_app/json.hpp"
#include "tovrin_app/provider_error.hpp"

namespace tovrin_app {

namespace {

// Moves standard base64 to the URL alphabet and drops the padding: the bytes FB FF encode to
// "+/8=" and come out as "-_8".
std::string base64Url(const unsigned char* data, std::size_t size) {
  Bytes bytes(data, data + size);
  std::string text = base64Encode(bytes);
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '+') out += '-';
    else if (c == '/') out += '_';
    else if (c != '=') out += c;
  }
  return out;
}

// Bytes that formEscape leaves as they are. '&', '=', '+', '%' and the space are not among them,
// because they would change how a query or form body is split.
bool unreservedInForm(unsigned char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '!': case '$': case '\'': case '(': case ')': case '*': case ',': case '-': case '.':
    case '/': case ':': case ';': case '@': case '_': case '~':
      return true;
    default:
      return false;
  }
}

}  // namespace

namespace OAuthPkce {

// 48 bytes divide evenly by 3, so base64 needs no padding and the verifier has 64 characters,
// within the 43 to 128 that PKCE allows.
std::string randomVerifier() {
  unsigned char bytes[48];
  if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("No secure random source.");
  return base64Url(bytes, sizeof bytes);
}

// Hashes the verifier's text, not the random bytes behind it, as the S256 method requires. The
// 32-byte digest gives 44 base64 characters, the last one '=', so the challenge has 43.
std::string codeChallenge(std::string_view verifier) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(verifier.data(), verifier.size(), digest, &length, EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("SHA-256 failed.");
  return base64Url(digest, length);
}

// loopbackPortFromState expects this text to be 36 characters long, so that an appended dot lands
// at index 36.
std::string randomState() { return Uuid::random().upperText(); }

std::string formEscape(std::string_view text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // The unsigned type matters: a signed byte of 0x80 or more would make c >> 4 a negative index
  // into hex. A space becomes %20, not '+', and a UTF-8 "é" becomes %C3%A9.
  for (unsigned char c : text) {
    if (unreservedInForm(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// Keeps the given order and repeated names. A field with an empty value still appears, as "name=".
std::string formUrlEncoded(const QueryItems& fields) {
  std::string out;
  for (const auto& [name, value] : fields) {
    if (!out.empty()) out += '&';
    out += formEscape(name) + "=" + formEscape(value);
  }
  return out;
}

// Extends an endpoint that already has a query: "/auth?p=1" with x=2 gives "/auth?p=1&x=2".
// Without items the endpoint comes back unchanged.
std::string urlWithQuery(const std::string& endpoint, const QueryItems& items) {
  const auto query = formUrlEncoded(items);
  if (query.empty()) return endpoint;
  return endpoint + (endpoint.find('?') == std::string::npos ? "?" : "&") + query;
}

}  // namespace OAuthPkce

// The launcher opens the URL on the application object's thread, whichever thread calls it. It
// returns false for an invalid URL, a missing application object, a failed open or no answer
// within 20 seconds.
BrowserLauncher systemBrowserLauncher() {
  return [](const std::string& url) {
    const QUrl target(QString::fromStdString(url), QUrl::StrictMode);
    if (!target.isValid()) return false;
    auto* app = QCoreApplication::instance();
    if (!app) return false;
    if (QThread::currentThread() == app->thread()) return QDesktopServices::openUrl(target);
    // The promise is shared with the posted call because the wait can end first. After 20 seconds
    // this function has returned, and the call may still run and set a value that nobody reads.
    auto opened = std::make_shared<std::promise<bool>>();
    auto future = opened->get_future();
    QMetaObject::invokeMethod(app, [target, opened] { opened->set_value(QDesktopServices::openUrl(target)); });
    if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) return false;
    return future.get();
  };
}

namespace {

const char* abandonedText(SignInAbandoned::Case c) {
  switch (c) {
    case SignInAbandoned::Case::cancelled: return "Sign-in was cancelled.";
    case SignInAbandoned::Case::timedOut: return "Sign-in did not finish in time. Try again.";
    case SignInAbandoned::Case::browserUnavailable: return "The web browser could not be opened for sign-in.";
  }
  return "Sign-in was cancelled.";
}

}  // namespace

SignInAbandoned::SignInAbandoned(Case c) : std::runtime_error(abandonedText(c)), case_(c) {}

// The first item with the name decides, and an empty value counts as absent: for "code=&code=x",
// looking up code gives nothing.
std::optional<std::string> CallbackQuery::value(std::string_view name) const {
  for (const auto& [n, v] : items) {
    if (n == name) {
      if (v.empty()) return std::nullopt;
      return v;
    }
  }
  return std::nullopt;
}

// ---- the loopback listener ----

struct LoopbackListener::Impl {
  // Only touched on the network thread.
  QTcpServer* server = nullptr;
  // Written on the network thread before the constructor returns and not changed afterwards, so
  // port() and redirectUri() read it without the lock.
  int port = 0;

  // Guards callback and refused, which the network thread writes and other threads read.
  std::mutex lock;
  std::condition_variable arrived;
  std::optional<CallbackQuery> callback;
  std::size_t refused = 0;
};

namespace {

// Limits what one connection can make us buffer; a connection that goes over it is dropped without
// an answer.
constexpr qsizetype kMaxRequestBytes = 16 * 1024;

const char* kDonePage =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>Tovrin Mail</title></head>"
    "<body><p>Sign-in is complete. You can close this window and return to Tovrin Mail.</p></body></html>";

// disconnectFromHost() lets the queued reply go out before the socket closes, where abort() would
// discard it. Content-Length counts bytes, so the empty bodies of the error answers give 0.
void answer(QTcpSocket* socket, const char* status, const QByteArray& body) {
  QByteArray reply = QByteArray("HTTP/1.1 ") + status + "\r\nContent-Type: text/html; charset=utf-8\r\n" +
                     "Cache-Control: no-store\r\nConnection: close\r\nContent-Length: " +
                     QByteArray::number(body.size()) + "\r\n\r\n" + body;
  socket->write(reply);
  socket->disconnectFromHost();
}

// Reads one request line; the callback's query is all we need of it.
void serve(QTcpSocket* socket, const std::weak_ptr<LoopbackListener::Impl>& weak) {
  // TCP can deliver the request line in pieces, so each connection collects its bytes here across
  // readyRead signals until a line end shows up.
  auto buffer = std::make_shared<QByteArray>();
  QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, buffer, weak] {
    buffer->append(socket->readAll());
    if (buffer->size() > kMaxRequestBytes) {
      socket->abort();
      return;
    }
    const auto lineEnd = buffer->indexOf("\r\n");
    if (lineEnd < 0) return;
    // "GET /callback?code=abc HTTP/1.1" gives exactly three parts; a line with any other count is
    // turned away.
    const QList<QByteArray> parts = buffer->left(lineEnd).split(' ');
    if (parts.size() != 3 || parts[0] != "GET") {
      answer(socket, "405 Method Not Allowed", {});
      return;
    }
    // Browsers also ask for paths such as /favicon.ico. Those get a 404 and do not end the wait
    // for the real callback.
    const QUrl target(QString::fromLatin1(parts[1]));
    if (target.path() != QLatin1String("/callback")) {
      answer(socket, "404 Not Found", {});
      return;
    }
    // The connection holds the listener's state weakly, so a socket that outlives the listener
    // finds nothing to write to and is closed.
    auto impl = weak.lock();
    if (!impl) {
      socket->abort();
      return;
    }
    CallbackQuery query;
    // The query stays encoded until it has been split into items. A %26 inside a value therefore
    // turns into '&' only afterwards and does not start a new item.
    const QUrlQuery items(target.query(QUrl::FullyEncoded));
    for (const auto& [name, value] : items.queryItems(QUrl::FullyDecoded))
      query.items.emplace_back(name.toStdString(), value.toStdString());
    answer(socket, "200 OK", kDonePage);
    std::lock_guard<std::mutex> guard(impl->lock);
    // The first callback wins. A repeated request still sees the final page but cannot replace
    // what the waiting caller gets.
    if (!impl->callback) {
      impl->callback = std::move(query);
      impl->arrived.notify_all();
    }
  });
  QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
}

}  // namespace

// Text that does not parse as an IP address is refused. An IPv4 address written in IPv6-mapped
// form is judged by its IPv4 part, so a mapped loopback peer is accepted.
bool LoopbackListener::acceptsPeer(std::string_view address) {
  QHostAddress peer(QString::fromUtf8(address.data(), static_cast<qsizetype>(address.size())));
  if (peer.isNull()) return false;
  bool mapped = false;
  const quint32 v4 = peer.toIPv4Address(&mapped);
  if (mapped) return QHostAddress(v4).isLoopback();
  return peer.isLoopback();
}

// Builds the server on the network thread, where its signals are handled, and waits until it is
// listening, so the port is known once construction ends. Failure to listen ends in an exception,
// with the server already deleted.
LoopbackListener::LoopbackListener() : impl_(std::make_shared<Impl>()) {
  std::weak_ptr<Impl> weak = impl_;
  signin_net::runOnNetworkThread([this, weak] {
    auto* server = new QTcpServer(signin_net::context());
    // 127.0.0.1 only: the redirect must never be reachable from another machine.
    if (!server->listen(QHostAddress(QHostAddress::LocalHost), 0)) {
      delete server;
      throw std::runtime_error("The sign-in listener could not start on 127.0.0.1.");
    }
    QObject::connect(server, &QTcpServer::newConnection, server, [server, weak] {
      // One newConnection signal can stand for several waiting connections, so the queue is
      // emptied each time.
      while (QTcpSocket* socket = server->nextPendingConnection()) {
        if (!acceptsPeer(socket->peerAddress().toString().toStdString())) {
          if (auto impl = weak.lock()) {
            std::lock_guard<std::mutex> guard(impl->lock);
            ++impl->refused;
          }
          socket->abort();
          socket->deleteLater();
          continue;
        }
        serve(socket, weak);
      }
    });
    // listen() was given port 0, which lets the system pick a free one; serverPort() tells which.
    impl_->server = server;
    impl_->port = server->serverPort();
  });
}

// The server must be closed and deleted on the thread it lives on. The job captures the plain
// server pointer and not this object, so it does not depend on the listener still existing.
// Exceptions stop here because a destructor must not let them out.
LoopbackListener::~LoopbackListener() {
  QTcpServer* server = impl_->server;
  try {
    signin_net::runOnNetworkThread([server] {
      server->close();
      server->deleteLater();
    });
  } catch (...) {
    // The network thread did not answer; the server goes with the process.
  }
}

int LoopbackListener::port() const { return impl_->port; }

std::string LoopbackListener::redirectUri() const {
  return "http://127.0.0.1:" + std::to_string(impl_->port) + "/callback";
}

std::size_t LoopbackListener::refusedConnections() const {
  std::lock_guard<std::mutex> guard(impl_->lock);
  return impl_->refused;
}

// A callback that has already arrived is returned even if the sign-in was cancelled or the time is
// up, since it is checked first. The result is a copy and the stored callback stays, so another
// call returns at once with the same query. A null cancellation means that only the timeout ends
// the wait.
CallbackQuery LoopbackListener::waitForCallback(std::chrono::milliseconds timeout,
                                                const std::shared_ptr<SignInCancellation>& cancellation) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::unique_lock<std::mutex> guard(impl_->lock);
  while (!impl_->callback) {
    if (cancellation && cancellation->cancelled()) throw SignInAbandoned(SignInAbandoned::Case::cancelled);
    // The deadline is looked at only between waits of up to 200 ms, so a timeout of 1000 ms may be
    // reported at about 1200 ms.
    if (std::chrono::steady_clock::now() >= deadline) throw SignInAbandoned(SignInAbandoned::Case::timedOut);
    // Wakes now and then to notice a cancellation.
    impl_->arrived.wait_for(guard, std::chrono::milliseconds(200));
  }
  return *impl_->callback;
}

// Reads the port back from a state built for a forwarding page: a 36-character UUID, a dot and the
// port. A UUID followed by ".49152" gives 49152; a state without the dot gives nothing.
std::optional<int> loopbackPortFromState(std::string_view state) {
  const auto dot = state.rfind('.');
  if (dot == std::string_view::npos || dot != 36) return std::nullopt;
  if (!Uuid::parse(state.substr(0, dot))) return std::nullopt;
  const auto digits = state.substr(dot + 1);
  // At most five digits keep the number far inside int, and refusing a leading zero leaves one
  // spelling for each port.
  if (digits.empty() || digits.size() > 5 || digits.front() == '0') return std::nullopt;
  int port = 0;
  auto result = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  // from_chars stops at the first character it cannot use without reporting an error, so "80x" is
  // caught only by checking that the whole text was read.
  if (result.ec != std::errc() || result.ptr != digits.data() + digits.size()) return std::nullopt;
  if (port < 1 || port > 65535) return std::nullopt;
  return port;
}

// The listener comes first because its port goes into the URL and it must be accepting connections
// before the browser opens. As a local object it is closed on return and on every exception, so
// the address works for this one sign-in only.
AuthorizationCallback runAuthorizationInBrowser(const AuthorizationRequest& request,
                                                const InteractiveOptions& options) {
  LoopbackListener listener;
  AuthorizationCallback result;
  result.verifier = OAuthPkce::randomVerifier();
  const auto challenge = OAuthPkce::codeChallenge(result.verifier);
  result.state = OAuthPkce::randomState();
  // A fixed forwarding page cannot hold the changing port in its own address, so the port travels
  // at the end of the state.
  if (request.forwardingRedirectPage) {
    result.state += "." + std::to_string(listener.port());
    result.redirectUri = *request.forwardingRedirectPage;
  } else {
    // OAuth expects the token request to repeat the redirect address used here, which is why it is
    // part of the result.
    result.redirectUri = listener.redirectUri();
  }
  const auto url =
      OAuthPkce::urlWithQuery(request.authorizeEndpoint, request.queryItems(result.redirectUri, challenge, result.state));
  if (!QUrl(QString::fromStdString(url), QUrl::StrictMode).isValid())
    throw ProviderError::parseFailed("Bad auth URL");
  const auto launcher = options.launcher ? options.launcher : systemBrowserLauncher();
  if (!launcher(url)) throw SignInAbandoned(SignInAbandoned::Case::browserUnavailable);
  result.query = listener.waitForCallback(options.timeout, options.cancellation);
  return result;
}

// ---- token endpoint ----

namespace {

// Understands whole seconds only: "120" gives two minutes, while an HTTP date or a negative number
// gives nothing and leaves the delay to the caller. Long waits are cut to a day, so "100000" gives
// 86400.
std::optional<std::chrono::seconds> parseRetryAfter(const std::optional<std::string>& header) {
  if (!header || header->empty()) return std::nullopt;
  std::int64_t seconds = 0;
  auto result = std::from_chars(header->data(), header->data() + header->size(), seconds);
  if (result.ec != std::errc() || result.ptr != header->data() + header->size() || seconds < 0) return std::nullopt;
  return std::chrono::seconds(std::min<std::int64_t>(seconds, 24 * 3600));
}

// A short machine word such as "invalid_grant"; anything else is not repeated in texts.
std::string safeErrorWord(const std::string& word) {
  if (word.empty() || word.size() > 64) return {};
  for (char c : word)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
      return {};
  return word;
}

// Status 400 with "invalid_grant" ends in "(HTTP 400, invalid_grant)."; only 429 and statuses from
// 500 up add the sentence about another try.
std::string tokenErrorText(int status, const std::string& word) {
  std::string text = "The sign-in server did not issue a token (HTTP " + std::to_string(status);
  if (!word.empty()) text += ", " + word;
  text += ").";
  if (status == 429 || status >= 500) text += " Tovrin Mail will try again later.";
  return text;
}

[[noreturn]] void throwTransport(const signin_net::HttpResult& r) {
  throw NetworkError(r.networkError == 0 ? NetworkError::UnknownNetworkError : r.networkError, r.errorText);
}

}  // namespace

// The base class is initialised before the members, so the message reads oauthError before it is
// moved away. The stored error keeps the server's own word, while the message has it only if
// safeErrorWord lets it pass.
TokenRequestError::TokenRequestError(int status, std::string oauthError,
                                     std::optional<std::chrono::seconds> retryAfter, std::string detail)
    : std::runtime_error(tokenErrorText(status, safeErrorWord(oauthError))),
      status_(status),
      oauthError_(std::move(oauthError)),
      retryAfter_(retryAfter),
      detail_(std::move(detail)) {}

// basicAuthorization is the complete header value, scheme included; without it the client is
// identified by the form fields alone.
TokenAnswer requestTokens(const std::string& tokenEndpoint, const QueryItems& fields,
                          const std::optional<std::string>& basicAuthorization) {
  signin_net::HttpCall call;
  call.method = "POST";
  call.url = tokenEndpoint;
  call.headers = {{"Content-Type", "application/x-www-form-urlencoded"}, {"Accept", "application/json"}};
  if (basicAuthorization) call.headers.emplace_back("Authorization", *basicAuthorization);
  call.body = OAuthPkce::formUrlEncoded(fields);
  const auto r = signin_net::send(call);
  if (r.status == 0) throwTransport(r);
  return readTokenAnswer(r.status, std::string_view(r.body.constData(), static_cast<std::size_t>(r.body.size())),
                         r.retryAfter);
}

TokenAnswer readTokenAnswer(int status, std::string_view body, const std::optional<std::string>& retryAfter) {
  if (status < 200 || status > 299) {
    std::string error, description;
    // Parsing without exceptions turns an HTML error page into a value that is not an object. The
    // caller then still gets the status, with an empty error word and detail.
    auto answer = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
    if (answer.is_object()) {
      if (auto it = answer.find("error"); it != answer.end() && it->is_string()) error = it->get<std::string>();
      if (auto it = answer.find("error_description"); it != answer.end() && it->is_string())
        description = it->get<std::string>().substr(0, 2048);
    }
    throw TokenRequestError(status, error, parseRetryAfter(retryAfter), description);
  }
  const auto j = signin_json::parseObject(body);
  TokenAnswer answer;
  answer.accessToken = signin_json::requiredString(j, "access_token");
  answer.refreshToken = signin_json::optionalString(j, "refresh_token");
  // An empty refresh token is treated as none sent, so it cannot be taken for a new one that
  // replaces the stored token.
  if (answer.refreshToken && answer.refreshToken->empty()) answer.refreshToken.reset();
  answer.expiresIn = signin_json::optionalInt(j, "expires_in");
  answer.idToken = signin_json::optionalString(j, "id_token");
  return answer;
}

BearerUnauthorized::BearerUnauthorized() : std::runtime_error("The server refused the access token (HTTP 401).") {}

// Returns any HTTP status, 401 included, so callers must check it before they use the body.
BearerResponse bearerGet(const std::string& url, const std::string& accessToken) {
  signin_net::HttpCall call;
  call.method = "GET";
  call.url = url;
  call.headers = {{"Authorization", "Bearer " + accessToken}, {"Accept", "application/json"}};
  const auto r = signin_net::send(call);
  if (r.status == 0) throwTransport(r);
  return {r.status, r.body.toStdString()};
}

}  // namespace tovrin_app
