#pragma once
// Reads one HTTP/1.1 request from bytes that arrive in pieces: the head up to the first blank
// line (found in the raw bytes, so a body that is not UTF-8 never delays it), then the declared
// body. Bounded: the head and the body have limits. The framing must be unambiguous: a
// Transfer-Encoding, a repeated Content-Length or one that is not plain digits is refused (400).
//
// States: head -> body (only while declared bytes are missing) -> done | failed. Bytes after the
// declared body are ignored (one request per connection).

#include <QByteArray>
#include <QByteArrayView>

#include "tovrin_app_automation/http_types.hpp"

namespace tovrin_app {

struct RequestLimits {
  qsizetype maxHead = 16 * 1024;
  qint64 maxBody = 8 * 1024 * 1024;
};

class RequestParser {
 public:
  using Limits = RequestLimits;
  enum class State { head, body, done, failed };

  explicit RequestParser(Limits limits = {}) : limits_(limits) {}

  State feed(QByteArrayView bytes);
  // The peer has finished sending.
  State finishInput();
  State state() const { return state_; }
  // Valid once done.
  const HTTPRequest& request() const { return request_; }
  // Valid once failed.
  const HTTPResponse& failure() const { return failure_; }

 private:
  State fail(HTTPResponse reply);
  State parseHead(qsizetype end);
  State takeBody();

  Limits limits_;
  State state_ = State::head;
  QByteArray buffer_;
  qsizetype scanned_ = 0;
  qsizetype bodyStart_ = 0;
  qint64 declared_ = 0;
  HTTPRequest request_;
  HTTPResponse failure_;
};

}  // namespace tovrin_app
