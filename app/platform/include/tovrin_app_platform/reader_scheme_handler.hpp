#pragma once
// Serves the documents of a ReaderDocumentStore to Qt WebEngine under the reader scheme.
// registerReaderScheme() must run before the application object is created.

#include <QWebEngineUrlSchemeHandler>

namespace tovrin_app {

class ReaderDocumentStore;

void registerReaderScheme();

class ReaderDocumentSchemeHandler : public QWebEngineUrlSchemeHandler {
  Q_OBJECT
 public:
  explicit ReaderDocumentSchemeHandler(ReaderDocumentStore& store, QObject* parent = nullptr);
  void requestStarted(QWebEngineUrlRequestJob* job) override;

 private:
  ReaderDocumentStore& store_;
};

}  // namespace tovrin_app
