#include "tovrin_app_ui_compose/compose_html_editor.hpp"

#include <QCoreApplication>

namespace tovrin_app {

ComposeHtmlEditorSupport::ComposeHtmlEditorSupport(QObject* parent) : QObject(parent) {}

QQuickWebEngineProfile* ComposeHtmlEditorSupport::profile() {
  static QQuickWebEngineProfile* profile = [] {
    // No storage name: off the record. Owned by the application, so it outlives every view.
    auto* p = new QQuickWebEngineProfile(QCoreApplication::instance());
    p->setUrlRequestInterceptor(makeEditorRequestGate(p));
    p->setHttpCacheType(QQuickWebEngineProfile::MemoryHttpCache);
    p->setPersistentCookiesPolicy(QQuickWebEngineProfile::NoPersistentCookies);
    return p;
  }();
  return profile;
}

QString ComposeHtmlEditorSupport::document(const QString& bodyHtml, bool fitToPane) {
  expectingLoad_ = true;
  return ComposeEditorPage::editorDocument(bodyHtml, fitToPane);
}

bool ComposeHtmlEditorSupport::allowNavigation(const QUrl& url, bool isMainFrame, bool linkClicked) {
  if (isMainFrame && expectingLoad_) {
    expectingLoad_ = false;
    return true;
  }
  if (linkClicked) emit linkActivated(url);
  // Refreshes, form posts, frames and scripted navigations never leave the document.
  return false;
}

}  // namespace tovrin_app
