/*
 * Keeps HTML documents in memory under random tokens and hands out URLs for them; it also supplies
 * the link hover script and the text shown for a link. add() stores a document or finds equal
 * bytes by their SHA-256 digest, and document() gets the bytes back from the URL. byToken_,
 * tokenByDigest_, recency_ (newest first) and totalBytes_ describe the same set of documents and
 * have to change together under mutex_.
 */
#include "tovrin_app_platform/reader_documents.hpp"

#include <QCryptographicHash>
#include <QMutexLocker>
#include <QRandomGenerator>
#include <algorithm>

namespace tovrin_app {

// A limit of zero or less still allows one document.
ReaderDocumentStore::ReaderDocumentStore(int maxDocuments, qsizetype maxBytes)
    : maxDocuments_(std::max(1, maxDocuments)), maxBytes_(maxBytes) {}

ReaderDocumentStore& ReaderDocumentStore::shared() {
  static ReaderDocumentStore store;
  return store;
}

// Measured in UTF-8 bytes, not characters, so accented text reaches the threshold at a shorter
// length. The threshold itself counts as reached.
bool ReaderDocumentStore::shouldLoadViaDocumentUrl(const QString& html) {
  return html.toUtf8().size() >= urlLoadThreshold;
}

std::optional<QUrl> ReaderDocumentStore::documentUrl(const QString& html) {
  if (!shouldLoadViaDocumentUrl(html)) return std::nullopt;
  return add(html);
}

QUrl ReaderDocumentStore::add(const QString& html) {
  QByteArray bytes = html.toUtf8();
  const QByteArray digest = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
  // Encoding and hashing are done before locking, so other threads do not wait for them.
  QMutexLocker lock(&mutex_);
  QString token = tokenByDigest_.value(digest);
  if (token.isEmpty()) {
    // Unguessable names: a document cannot reach another by guessing its URL.
    quint64 random[2];
    // Two 64-bit values make 16 bytes, hence a token of 32 hex digits.
    QRandomGenerator::system()->fillRange(random);
    token = QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(random), sizeof random).toHex());
    // The size must be added before the next statement moves the bytes away.
    totalBytes_ += bytes.size();
    byToken_.insert(token, Entry{std::move(bytes), digest});
    tokenByDigest_.insert(digest, token);
    recency_.push_front(token);
  } else {
    touch(token);
  }
  // The token just added or touched is at the front and evict() keeps at least one, so the URL
  // returned below has its document at this point.
  evict();
  return QUrl(QString::fromLatin1(scheme) + QLatin1Char(':') + token + QStringLiteral(".html"));
}

std::optional<QString> ReaderDocumentStore::tokenOf(const QUrl& url) {
  if (url.scheme() != QLatin1String(scheme)) return std::nullopt;
  const QString path = url.path();
  if (!path.endsWith(QStringLiteral(".html"), Qt::CaseInsensitive)) return std::nullopt;
  // Cuts the 5 characters of ".html". Tokens are stored as lower-case hex, so the path is lowered
  // to match them.
  return path.left(path.size() - 5).toLower();
}

std::optional<QByteArray> ReaderDocumentStore::document(const QUrl& url) {
  const auto token = tokenOf(url);
  if (!token) return std::nullopt;
  QMutexLocker lock(&mutex_);
  const auto it = byToken_.constFind(*token);
  if (it == byToken_.cend()) return std::nullopt;
  // Reading counts as use and puts off eviction.
  touch(*token);
  return it->bytes;
}

// True only while the token is in the store. Unlike document(), this leaves the recency order
// alone.
bool ReaderDocumentStore::isTrustedReaderDocument(const QUrl& url) const {
  const auto token = tokenOf(url);
  if (!token) return false;
  QMutexLocker lock(&mutex_);
  return byToken_.contains(*token);
}

// Equal documents share one entry and users are not counted, so one release removes it for all of
// them. A URL that is unknown or already evicted is ignored.
void ReaderDocumentStore::release(const QUrl& url) {
  const auto token = tokenOf(url);
  if (!token) return;
  QMutexLocker lock(&mutex_);
  const auto it = byToken_.find(*token);
  if (it == byToken_.end()) return;
  // Size and digest come from the entry, so both are used before it is erased.
  totalBytes_ -= it->bytes.size();
  tokenByDigest_.remove(it->digest);
  byToken_.erase(it);
  recency_.remove(*token);
}

int ReaderDocumentStore::count() const {
  QMutexLocker lock(&mutex_);
  return static_cast<int>(byToken_.size());
}

// The caller must hold mutex_. Splicing moves the list node to the front without copying the
// token.
void ReaderDocumentStore::touch(const QString& token) {
  const auto it = std::find(recency_.begin(), recency_.end(), token);
  if (it != recency_.end()) recency_.splice(recency_.begin(), recency_, it);
}

// The caller must hold mutex_. Drops the least recently used documents until both limits are met,
// but keeps the newest even if it alone exceeds maxBytes_.
void ReaderDocumentStore::evict() {
  while (recency_.size() > 1 && (static_cast<int>(recency_.size()) > maxDocuments_ || totalBytes_ > maxBytes_)) {
    const QString oldest = recency_.back();
    recency_.pop_back();
    const auto it = byToken_.find(oldest);
    if (it == byToken_.end()) continue;
    totalBytes_ -= it->bytes.size();
    tokenByDigest_.remove(it->digest);
    byToken_.erase(it);
  }
}

namespace LinkHover {

// The script does nothing unless the page has its root element and the web channel offers
// tovrinLinkHover. It posts only when the address differs from the last one, so moving within a
// link sends one message and leaving it sends an empty one.
const QString& userScriptSource() {
  static const QString source = QStringLiteral(R"JS((function () {
  var root = document.getElementById("tovrinmail-root");
  if (!root || typeof qt === "undefined" || !qt.webChannelTransport || typeof QWebChannel === "undefined") return;
  new QWebChannel(qt.webChannelTransport, function (channel) {
    var handler = channel.objects.tovrinLinkHover;
    if (!handler) return;
    var last = "";
    function report(href) {
      var value = href || "";
      if (value === last) return;
      last = value;
      handler.postMessage({ href: value });
    }
    root.addEventListener("mousemove", function (event) {
      var target = event.target;
      if (!target || typeof target.closest !== "function") { report(""); return; }
      var link = target.closest("a[href]");
      report(link ? link.href : "");
    }, true);
    root.addEventListener("mouseleave", function () { report(""); }, true);
  });
})();)JS");
  return source;
}

std::optional<QString> statusText(const std::optional<QString>& link) {
  if (!link || link->isEmpty()) return std::nullopt;
  const QUrl url(*link, QUrl::StrictMode);
  // Text that does not parse as a strict URL is shown as it came.
  if (!url.isValid()) return *link;
  const QString scheme = url.scheme().toLower();
  if (scheme == QLatin1String("javascript")) return QStringLiteral("javascript: (blocked link)");
  if (scheme == QLatin1String("file")) return QStringLiteral("file: (local file link)");
  if (scheme == QLatin1String("data")) {
    const QString absolute = url.toString();
    const qsizetype comma = absolute.indexOf(QLatin1Char(','));
    // "data:" is 5 characters long. In "data:text/html;base64,AAAA" the comma is at 21, the part
    // between is "text/html;base64", and the result is "data:text/html (inline content)". Without
    // a semicolon the general text below is used.
    if (comma >= 5) {
      const QString mediaPart = absolute.mid(5, comma - 5).toLower();
      const qsizetype semicolon = mediaPart.indexOf(QLatin1Char(';'));
      if (semicolon >= 0)
        return QStringLiteral("data:") + mediaPart.left(semicolon) + QStringLiteral(" (inline content)");
    }
    return QStringLiteral("data: (inline content)");
  }
  return url.toString();
}

}  // namespace LinkHover

}  // namespace tovrin_app
