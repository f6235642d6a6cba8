#pragma once
// Reader documents built off the GUI thread and remembered: the last documents built are kept
// in an LRU keyed by the SHA-256 of the trimmed HTML, the fit-to-pane choice and the data: URL
// rule, so showing a
// prefetched or an already seen message costs a lookup. Thread-safe.

#include <QFuture>
#include <QThreadPool>
#include <QUrl>

#include <cstddef>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "tovrin_app_mail_reading/html_document.hpp"

namespace tovrin_app {

class ReaderDocumentStore;

class ReaderHTMLPreparer {
 public:
  explicit ReaderHTMLPreparer(std::size_t maxEntries = 32, std::size_t maxBytes = std::size_t(96) << 20);
  static ReaderHTMLPreparer& shared();

  // The reader document of the HTML (empty for blank HTML, which is not kept). Blocks while it
  // builds: call it on a worker.
  std::string readerDocument(std::string_view html, bool fitToPane, html::InlineDataRule data = {});
  // The same, built on the pool.
  QFuture<std::string> prepare(QThreadPool& pool, std::string html, bool fitToPane, html::InlineDataRule data = {});
  // Built on the pool and handed to the document store, which serves it from memory: the URL the
  // web view loads. Blank HTML gives an empty URL.
  QFuture<QUrl> prepareDocumentUrl(QThreadPool& pool, ReaderDocumentStore& documents, std::string html,
                                   bool fitToPane, html::InlineDataRule data = {});

  std::size_t count() const;
  bool contains(std::string_view html, bool fitToPane, html::InlineDataRule data = {}) const;
  // How many documents were built (the misses).
  std::size_t builds() const;

 private:
  struct Entry {
    std::string key;
    std::string document;
  };
  static std::string keyOf(std::string_view trimmed, bool fitToPane, html::InlineDataRule data);
  void evictLocked();

  std::size_t maxEntries_;
  std::size_t maxBytes_;
  mutable std::mutex mutex_;
  std::list<Entry> recency_;  // front: most recently used
  std::unordered_map<std::string, std::list<Entry>::iterator> byKey_;
  std::size_t bytes_ = 0;
  std::size_t builds_ = 0;
};

}  // namespace tovrin_app
