/*
 * Turns the local server's replies into HTTP/1.1 bytes and decides, from headers alone, whether a
 * request may proceed. The reply builders all go through HTTPResponse::json, so each one carries
 * JSON; serializeHTTPResponse then frames it with its status, reason phrase and body length. On
 * the request side, RequestParser fills in the bearer token with parseBearer, and
 * browserOrHostRejection yields a ready 403 or nothing.
 */
#include "tovrin_app_automation/http_types.hpp"

#include <QUrl>

#include "automation_json.hpp"

namespace tovrin_app {

namespace {

// Strips spaces and tabs only, at both ends; QString::trimmed would take line breaks and other
// white space too.
QString trimBlanks(const QString& text) {
  qsizetype begin = 0;
  qsizetype end = text.size();
  while (begin < end && (text[begin] == u' ' || text[begin] == u'\t')) ++begin;
  while (end > begin && (text[end - 1] == u' ' || text[end - 1] == u'\t')) --end;
  return text.mid(begin, end - begin);
}

bool isLoopbackName(const QString& host) {
  const QString h = host.toLower();
  return h == u"127.0.0.1" || h == u"localhost" || h == u"::1" || h == u"0:0:0:0:0:0:0:1";
}

}  // namespace

// Only the exact value 1 counts: confirm=yes, confirm=true and a bare confirm leave the request
// unconfirmed.
bool HTTPRequest::confirmed() const {
  const auto it = query.find(QStringLiteral("confirm"));
  return it != query.end() && it->second == u"1";
}

HTTPResponse HTTPResponse::json(int status, QByteArray body) { return HTTPResponse{status, "application/json; charset=utf-8", std::move(body)}; }

HTTPResponse HTTPResponse::error(int status, const QString& message) {
  return json(status, automation_json::errorBody(message));
}

HTTPResponse HTTPResponse::badRequest(const QString& message) {
  auto body = automation_json::errorBody(message);
  // Falls back to a fixed text when errorBody answers with its encode error, so the client still
  // gets a 400 that says what it is.
  if (body == R"({"error":"encode"})") body = R"({"error":"bad request"})";
  return json(400, std::move(body));
}

HTTPResponse HTTPResponse::ok() { return json(200, R"({"ok":true})"); }

QByteArray httpReasonPhrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 408: return "Request Timeout";
    case 413: return "Payload Too Large";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "";
  }
}

QByteArray serializeHTTPResponse(const HTTPResponse& response) {
  QByteArray out = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + httpReasonPhrase(response.status) +
                   "\r\nContent-Type: " + response.contentType +
                   "\r\nContent-Length: " + QByteArray::number(response.body.size()) +
                   "\r\nConnection: close\r\n\r\n";
  out += response.body;
  return out;
}

std::optional<QString> parseBearer(const QString& headerValue) {
  const QString trimmed = trimBlanks(headerValue);
  // The scheme matches in any case and needs a space after it: "bEaReR  abc" gives abc, while
  // "Bearer" alone gives nothing.
  if (!trimmed.left(7).toLower().startsWith(u"bearer ")) return std::nullopt;
  const QString token = trimBlanks(trimmed.mid(7));
  if (token.isEmpty()) return std::nullopt;
  return token;
}

std::optional<HTTPResponse> browserOrHostRejection(const std::map<QString, QString>& headers, quint16 port) {
  const auto forbidden = [] { return HTTPResponse::error(403, QStringLiteral("forbidden")); };
  // A page in a browser can reach loopback ports; a name other than our own is DNS rebinding.
  const auto host = headers.find(QStringLiteral("host"));
  if (host == headers.end()) return forbidden();
  const QString p = QString::number(port);
  const QString h = host->second.toLower();
  // The port must be there and match: for port 8080, LOCALHOST:8080 passes, localhost and
  // localhost:80 do not.
  if (h != QStringLiteral("127.0.0.1:") + p && h != QStringLiteral("localhost:") + p &&
      h != QStringLiteral("[::1]:") + p)
    return forbidden();
  // No client of this interface is a browser: anything a browser adds is refused.
  for (const auto& [name, value] : headers) {
    // The prefix test relies on lower-case header names, which RequestParser::parseHead produces.
    if (name.startsWith(u"sec-fetch-")) return forbidden();
    if (name == u"origin" && !value.trimmed().isEmpty()) return forbidden();
  }
  if (const auto referer = headers.find(QStringLiteral("referer")); referer != headers.end()) {
    const QString value = referer->second.trimmed();
    if (!value.isEmpty()) {
      const QUrl url(value, QUrl::StrictMode);
      // A referer from a loopback page passes on whatever port; one that does not parse strictly
      // or has no host is refused.
      if (!url.isValid() || url.host().isEmpty() || !isLoopbackName(url.host())) return forbidden();
    }
  }
  return std::nullopt;
}

}  // namespace tovrin_app
