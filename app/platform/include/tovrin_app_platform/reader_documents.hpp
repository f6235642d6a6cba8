#pragma once
// Prepared reader documents kept in memory and served to the web view under their own URL
// scheme (no files), and the link-hover script with the text shown for a hovered link.
// Thread-safe: the web engine's scheme handler reads from its own thread.

#include <QByteArray>
#include <QHash>
#include <QMutex>
#include <QString>
#include <QUrl>
#include <list>
#include <optional>

namespace tovrin_app {

class ReaderDocumentStore {
 public:
  static constexpr const char* scheme = "tovrin-reader";
  static constexpr qsizetype urlLoadThreshold = 80000;  // UTF-8 bytes

  // Holds at most `maxDocuments` documents and `maxBytes` bytes; the least recently served go
  // first, but the newest document is always kept whatever its size.
  explicit ReaderDocumentStore(int maxDocuments = 32, qsizetype maxBytes = qsizetype(256) << 20);

  static ReaderDocumentStore& shared();

  // True when the document has at least 80,000 UTF-8 bytes and goes by URL.
  static bool shouldLoadViaDocumentUrl(const QString& html);
  // The URL under which the document is served; the same document gets the same URL while it
  // is held. Nothing for a document below the threshold.
  std::optional<QUrl> documentUrl(const QString& html);
  // Any size; for a reader that sends every document through the scheme.
  QUrl add(const QString& html);
  // The document's bytes for the scheme handler; nothing for an unknown or released URL.
  std::optional<QByteArray> document(const QUrl& url);
  // Only documents this store holds are trusted, whatever the URL's text says.
  bool isTrustedReaderDocument(const QUrl& url) const;
  void release(const QUrl& url);
  int count() const;

 private:
  struct Entry {
    QByteArray bytes;
    QByteArray digest;
  };
  static std::optional<QString> tokenOf(const QUrl& url);
  void touch(const QString& token);
  void evict();

  mutable QMutex mutex_;
  int maxDocuments_;
  qsizetype maxBytes_;
  qsizetype totalBytes_ = 0;
  QHash<QString, Entry> byToken_;
  QHash<QByteArray, QString> tokenByDigest_;
  std::list<QString> recency_;  // front: most recently used
};

namespace LinkHover {

inline constexpr const char* handlerName = "tovrinLinkHover";
// Injected at document end into the main frame: posts {href} over the web channel object named
// handlerName whenever the link under the pointer changes (the empty text for none).
const QString& userScriptSource();
// The text shown for a hovered link; nothing for no link.
std::optional<QString> statusText(const std::optional<QString>& link);

}  // namespace LinkHover

}  // namespace tovrin_app
