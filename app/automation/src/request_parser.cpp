#include "tovrin_app_automation/request_parser.hpp"

#include <QStringDecoder>
#include <QUrl>
#include <charconv>

namespace tovrin_app {

namespace {

QString trimBlanks(QStringView text) {
  qsizetype begin = 0;
  qsizetype end = text.size();
  while (begin < end && (text[begin] == u' ' || text[begin] == u'\t')) ++begin;
  while (end > begin && (text[end - 1] == u' ' || text[end - 1] == u'\t')) --end;
  return text.mid(begin, end - begin).toString();
}

// A Content-Length value: one or more digits and nothing else, within 64 bits. A sign, blanks
// inside, a list ("5, 5") or an overflow make it unreadable.
std::optional<qint64> declaredLength(const QString& text) {
  const QByteArray bytes = text.toLatin1();
  const char* begin = bytes.constData();
  const char* end = begin + bytes.size();
  if (begin == end || *begin < '0' || *begin > '9') return std::nullopt;
  qint64 value = 0;
  const auto [ptr, ec] = std::from_chars(begin, end, value);
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

}  // namespace

RequestParser::State RequestParser::fail(HTTPResponse reply) {
  failure_ = std::move(reply);
  state_ = State::failed;
  buffer_.clear();
  return state_;
}

RequestParser::State RequestParser::feed(QByteArrayView bytes) {
  if (state_ == State::done || state_ == State::failed) return state_;
  buffer_.append(bytes);
  if (state_ == State::head) {
    // Only the bytes not searched yet (and three before them, for a split terminator).
    const qsizetype from = std::max<qsizetype>(0, scanned_ - 3);
    const qsizetype end = buffer_.indexOf("\r\n\r\n", from);
    if (end < 0) {
      scanned_ = buffer_.size();
      if (buffer_.size() > limits_.maxHead) return fail(HTTPResponse::error(431, QStringLiteral("Request head too large")));
      return state_;
    }
    if (end > limits_.maxHead) return fail(HTTPResponse::error(431, QStringLiteral("Request head too large")));
    return parseHead(end);
  }
  return takeBody();
}

RequestParser::State RequestParser::finishInput() {
  if (state_ == State::head) return fail(HTTPResponse::badRequest(QStringLiteral("Incomplete request")));
  if (state_ == State::body) return fail(HTTPResponse::badRequest(QStringLiteral("Short body")));
  return state_;
}

RequestParser::State RequestParser::parseHead(qsizetype end) {
  QStringDecoder decode(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
  const QString head = decode(QByteArrayView(buffer_).first(end));
  if (decode.hasError()) return fail(HTTPResponse::badRequest(QStringLiteral("Incomplete request")));
  bodyStart_ = end + 4;

  QStringList lines = head.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
  if (lines.isEmpty()) return fail(HTTPResponse::badRequest(QStringLiteral("Bad request line")));
  const QStringList words = lines.front().split(u' ', Qt::SkipEmptyParts);
  if (words.size() < 2) return fail(HTTPResponse::badRequest(QStringLiteral("Bad request line")));
  request_.method = words[0].toUpper();
  const QUrl url(QStringLiteral("http://127.0.0.1") + words[1], QUrl::StrictMode);
  if (!url.isValid()) return fail(HTTPResponse::badRequest(QStringLiteral("Bad URL")));

  // The framing headers are counted as they come: the map keeps only the last of a name.
  int lengthHeaders = 0;
  int encodingHeaders = 0;
  for (qsizetype k = 1; k < lines.size(); ++k) {
    const QString& line = lines[k];
    const qsizetype colon = line.indexOf(u':');
    if (colon < 0) continue;
    QString name = trimBlanks(QStringView(line).first(colon)).toLower();
    if (name == u"content-length") ++lengthHeaders;
    if (name == u"transfer-encoding") ++encodingHeaders;
    request_.headers[std::move(name)] = trimBlanks(QStringView(line).mid(colon + 1));
  }

  // The body's end must be beyond doubt (a client and anything between could otherwise each
  // read another request into the same bytes): chunked or otherwise encoded bodies are not
  // read, and a length that is repeated, unreadable or beside an encoding is refused.
  if (encodingHeaders > 0) return fail(HTTPResponse::badRequest(QStringLiteral("Transfer-Encoding not supported")));
  if (lengthHeaders > 1) return fail(HTTPResponse::badRequest(QStringLiteral("Repeated Content-Length")));
  if (lengthHeaders == 1) {
    const auto length = declaredLength(request_.headers.at(QStringLiteral("content-length")));
    if (!length) return fail(HTTPResponse::badRequest(QStringLiteral("Bad Content-Length")));
    declared_ = *length;
  }
  if (declared_ > limits_.maxBody) return fail(HTTPResponse::error(413, QStringLiteral("Body too large")));

  QString path = url.path(QUrl::FullyDecoded);
  if (path.size() > 1 && path.endsWith(u'/')) path.chop(1);
  request_.path = path;
  // Items with an equals sign only; a plus sign stays a plus sign; the last of a name wins.
  const QString query = url.query(QUrl::FullyEncoded);
  for (const QString& item : query.split(u'&', Qt::SkipEmptyParts)) {
    const qsizetype eq = item.indexOf(u'=');
    if (eq < 0) continue;
    request_.query[QUrl::fromPercentEncoding(item.left(eq).toUtf8())] =
        QUrl::fromPercentEncoding(item.mid(eq + 1).toUtf8());
  }
  if (const auto it = request_.headers.find(QStringLiteral("authorization")); it != request_.headers.end())
    request_.bearerToken = parseBearer(it->second);
  state_ = State::body;
  return takeBody();
}

RequestParser::State RequestParser::takeBody() {
  if (buffer_.size() - bodyStart_ < declared_) return state_;
  if (declared_ > 0) request_.body = buffer_.mid(bodyStart_, declared_);
  buffer_.clear();
  state_ = State::done;
  return state_;
}

}  // namespace tovrin_app
