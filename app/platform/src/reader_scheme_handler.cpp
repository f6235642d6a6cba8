#include "tovrin_app_platform/reader_scheme_handler.hpp"

#include <QBuffer>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

namespace tovrin_app {

void registerReaderScheme() {
  // Once: a program that makes its own pages registers it before the web parts' library does.
  if (!QWebEngineUrlScheme::schemeByName(ReaderDocumentStore::scheme).name().isEmpty()) return;
  QWebEngineUrlScheme scheme(ReaderDocumentStore::scheme);
  scheme.setSyntax(QWebEngineUrlScheme::Syntax::Path);
  // Local: pages from the web cannot load or link to reader documents.
  scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::LocalScheme);
  QWebEngineUrlScheme::registerScheme(scheme);
}

ReaderDocumentSchemeHandler::ReaderDocumentSchemeHandler(Documents documents, QObject* parent)
    : QWebEngineUrlSchemeHandler(parent), documents_(std::move(documents)) {}

void ReaderDocumentSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
  if (job->requestMethod() != "GET") {
    job->fail(QWebEngineUrlRequestJob::RequestDenied);
    return;
  }
  const auto bytes = documents_(job->requestUrl());
  if (!bytes) {
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    return;
  }
  auto* buffer = new QBuffer(job);
  buffer->setData(*bytes);
  buffer->open(QIODevice::ReadOnly);
  job->reply("text/html;charset=utf-8", buffer);
}

}  // namespace tovrin_app
