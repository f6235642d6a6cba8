#pragma once
// Serves documents to Qt WebEngine under the reader scheme: those of a ReaderDocumentStore, or
// whatever a function gives (the web parts' library asks the application through one).
// registerReaderScheme() must run before the web engine makes its first profile.

#include <QByteArray>
#include <QUrl>
#include <QWebEngineUrlSchemeHandler>
#include <functional>
#include <optional>

#include "tovrin_app_platform/reader_documents.hpp"

namespace tovrin_app {

void registerReaderScheme();

class ReaderDocumentSchemeHandler : public QWebEngineUrlSchemeHandler {
  Q_OBJECT
 public:
  // The document's bytes; nothing: not found. Called from the web engine's thread.
  using Documents = std::function<std::optional<QByteArray>(const QUrl&)>;
  explicit ReaderDocumentSchemeHandler(Documents documents, QObject* parent = nullptr);
  explicit ReaderDocumentSchemeHandler(ReaderDocumentStore& store, QObject* parent = nullptr)
      : ReaderDocumentSchemeHandler([&store](const QUrl& url) { return store.document(url); }, parent) {}
  void requestStarted(QWebEngineUrlRequestJob* job) override;

 private:
  Documents documents_;
};

}  // namespace tovrin_app
