#include "tovrin_app_ui_compose/compose_html_editor.hpp"

#include "tovrin_app_platform/reader_documents.hpp"
#include "tovrin_app_platform/reader_scheme_handler.hpp"
#include "tovrin_app_security/security_settings.hpp"
#include "tovrin_app_security/web_view_guard.hpp"

namespace tovrin_app {

ComposeHtmlEditorSupport::ComposeHtmlEditorSupport(QObject* parent)
    : QObject(parent), profile_(new QQuickWebEngineProfile()) {
  // No storage name: off the record. One per editor, since the gate follows its account.
  profile_->setHttpCacheType(QQuickWebEngineProfile::MemoryHttpCache);
  profile_->setPersistentCookiesPolicy(QQuickWebEngineProfile::NoPersistentCookies);
  profile_->installUrlSchemeHandler(ReaderDocumentStore::scheme,
                                    new ReaderDocumentSchemeHandler(ReaderDocumentStore::shared(), profile_));
  gate_ = std::make_unique<ComposeEditorGate>(SecuritySettingsStore::shared(), profile_);
  profile_->setUrlRequestInterceptor(gate_->interceptor());
}

ComposeHtmlEditorSupport::~ComposeHtmlEditorSupport() {
  // The web view may still hold the profile while the view tree is torn down.
  profile_->deleteLater();
}

void ComposeHtmlEditorSupport::setAccountId(const QString& id) {
  if (id == accountId_) return;
  accountId_ = id;
  applyPolicy();
  emit policyChanged();
}

void ComposeHtmlEditorSupport::setSenderEmail(const QString& email) {
  if (email == senderEmail_) return;
  senderEmail_ = email;
  applyPolicy();
  emit policyChanged();
}

void ComposeHtmlEditorSupport::setSurface(const QString& surface) {
  if (surface == surface_) return;
  surface_ = surface;
  // A gate of its own for the new name; the old one stays with the profile, which may still be
  // using it for a request under way.
  gate_ = std::make_unique<ComposeEditorGate>(SecuritySettingsStore::shared(), profile_, surface_);
  profile_->setUrlRequestInterceptor(gate_->interceptor());
  applyPolicy();
  emit policyChanged();
}

void ComposeHtmlEditorSupport::applyPolicy() {
  const auto uuid = Uuid::parse(accountId_.toStdString());
  gate_->setAccount(uuid ? AccountID(*uuid) : AccountID(Uuid{}), senderEmail_);
}

QUrl ComposeHtmlEditorSupport::documentUrl(const QString& bodyHtml, bool fitToPane) {
  expected_ = editorDocumentUrl(ComposeEditorPage::editorDocument(bodyHtml, fitToPane));
  return expected_;
}

bool ComposeHtmlEditorSupport::allowNavigation(const QUrl& url, bool isMainFrame, bool linkClicked) {
  if (isMainFrame && !expected_.isEmpty() && url == expected_) {
    expected_.clear();
    return true;
  }
  if (linkClicked) {
    ComposeEditorGate::openLink(url);
    emit linkActivated(url);
  }
  // Refreshes, form posts, frames and scripted navigations never leave the document.
  return false;
}

}  // namespace tovrin_app
