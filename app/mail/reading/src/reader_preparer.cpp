/*
 * Turns message HTML into finished reader documents and keeps them in a bounded cache that drops
 * the least recently used first. A request is trimmed, hashed into a key and looked up; on a miss
 * the document is built without the lock and then stored. The pool variants run this same path on
 * a worker thread. The recency list owns the entries, newest first, and the key map points into
 * it, so both must change together under the mutex, along with the byte total.
 */
#include "tovrin_app_mail_reading/reader_preparer.hpp"

#include <QString>

#include "digest.hpp"
#include "tovrin_app/text.hpp"
#include "tovrin_app_mail_reading/html_document.hpp"
#include "tovrin_app_model/core_pool.hpp"
#include "tovrin_app_platform/reader_documents.hpp"

namespace tovrin_app {

// A limit of 0 entries becomes 1, which matches eviction never removing the newest entry.
ReaderHTMLPreparer::ReaderHTMLPreparer(std::size_t maxEntries, std::size_t maxBytes)
    : maxEntries_(std::max<std::size_t>(1, maxEntries)), maxBytes_(maxBytes) {}

ReaderHTMLPreparer& ReaderHTMLPreparer::shared() {
  static ReaderHTMLPreparer preparer;
  return preparer;
}

// The settings are part of the key because they change the built document: fitToPane on, data off
// and a bound of 0 append "100" to the digest.
std::string ReaderHTMLPreparer::keyOf(std::string_view trimmed, bool fitToPane, html::InlineDataRule data) {
  std::string key = reading::sha256(trimmed);
  key += fitToPane ? '1' : '0';
  key += data.allowed ? '1' : '0';
  key += std::to_string(data.maxDecodedBytes);
  return key;
}

// The caller must hold the mutex. With a limit of 2 entries, a third small one pushes out just the
// last in the list. Size and key are read from that entry before it is popped.
void ReaderHTMLPreparer::evictLocked() {
  // The newest entry always stays, whatever its size.
  while (recency_.size() > 1 && (recency_.size() > maxEntries_ || bytes_ > maxBytes_)) {
    bytes_ -= recency_.back().document.size();
    byKey_.erase(recency_.back().key);
    recency_.pop_back();
  }
}

std::string ReaderHTMLPreparer::readerDocument(std::string_view html, bool fitToPane, html::InlineDataRule data) {
  const std::string_view trimmed = text::trimmed(html);
  if (trimmed.empty()) return {};
  std::string key = keyOf(trimmed, fitToPane, data);
  {
    std::lock_guard lock(mutex_);
    if (auto it = byKey_.find(key); it != byKey_.end()) {
      // Splicing relinks the node without copying it, so the iterators held in the map stay valid.
      recency_.splice(recency_.begin(), recency_, it->second);
      return it->second->document;
    }
  }
  std::string document = html::makeReaderWebDocument(trimmed, fitToPane, data);
  // Two threads can miss on the same key and both build. The later one finds the entry here and
  // returns it, so bytes are not counted twice, though both builds are counted.
  std::lock_guard lock(mutex_);
  ++builds_;
  if (auto it = byKey_.find(key); it != byKey_.end()) {
    recency_.splice(recency_.begin(), recency_, it->second);
    return it->second->document;
  }
  bytes_ += document.size();
  recency_.push_front(Entry{key, document});
  byKey_.emplace(std::move(key), recency_.begin());
  evictLocked();
  return document;
}

QFuture<std::string> ReaderHTMLPreparer::prepare(QThreadPool& pool, std::string html, bool fitToPane,
                                                 html::InlineDataRule data) {
  // The task owns its HTML but holds a bare pointer to this preparer, which must outlive it.
  return runOnPool(pool, [this, html = std::move(html), fitToPane, data] { return readerDocument(html, fitToPane, data); });
}

QFuture<QUrl> ReaderHTMLPreparer::prepareDocumentUrl(QThreadPool& pool, ReaderDocumentStore& documents,
                                                     std::string html, bool fitToPane, html::InlineDataRule data) {
  return runOnPool(pool, [this, &documents, html = std::move(html), fitToPane, data] {
    const std::string document = readerDocument(html, fitToPane, data);
    // Blank HTML gives an empty URL and adds nothing to the store.
    if (document.empty()) return QUrl();
    return documents.add(QString::fromUtf8(document.data(), qsizetype(document.size())));
  });
}

std::size_t ReaderHTMLPreparer::count() const {
  std::lock_guard lock(mutex_);
  return recency_.size();
}

// A pure lookup: it does not move the entry forward, so asking does not delay its eviction.
bool ReaderHTMLPreparer::contains(std::string_view html, bool fitToPane, html::InlineDataRule data) const {
  const std::string key = keyOf(text::trimmed(html), fitToPane, data);
  std::lock_guard lock(mutex_);
  return byKey_.count(key) > 0;
}

std::size_t ReaderHTMLPreparer::builds() const {
  std::lock_guard lock(mutex_);
  return builds_;
}

}  // namespace tovrin_app
