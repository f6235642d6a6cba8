#pragma once
// The records that pass between the automation server and its router, the JSON reply builders
// and the reply's bytes on the wire. Plain values: no sockets, no model.

#include <QByteArray>
#include <QString>
#include <map>
#include <optional>

namespace tovrin_app {

struct HTTPRequest {
  QString method;  // upper-cased
  QString path;    // percent-decoded, without a trailing slash (the root stays "/")
  std::map<QString, QString> query;
  std::map<QString, QString> headers;  // names lower-cased, values trimmed
  std::optional<QString> bearerToken;
  std::optional<QByteArray> body;  // absent when empty

  // "1" exactly; any other value does not confirm.
  bool confirmed() const;
};

struct HTTPResponse {
  int status = 200;
  QByteArray contentType = "application/json; charset=utf-8";
  QByteArray body;

  static HTTPResponse json(int status, QByteArray body);
  // {"error": message}; a text that cannot be written as JSON gives {"error":"encode"}.
  static HTTPResponse error(int status, const QString& message);
  static HTTPResponse badRequest(const QString& message);
  static HTTPResponse ok();  // {"ok":true}
};

// The reason phrase of a status code ("" for codes we never send).
QByteArray httpReasonPhrase(int status);
// Status line, Content-Type, Content-Length, "Connection: close", the blank line and the body.
QByteArray serializeHTTPResponse(const HTTPResponse& response);

// The token of an "authorization" header of the bearer scheme (scheme word in any case).
std::optional<QString> parseBearer(const QString& headerValue);

// Whether a request may be served at all: Host names this server's loopback port, no browser
// made it (Origin, Sec-Fetch-*, a Referer of another host). Nothing: it may; else the 403 reply.
std::optional<HTTPResponse> browserOrHostRejection(const std::map<QString, QString>& headers, quint16 port);

}  // namespace tovrin_app
