/*
 * Serves the HTML editor's document and decides which navigations its web view may make.
 * documentUrl remembers the URL it hands out, and allowNavigation lets that one load through and
 * turns other navigations down, passing clicked links on. Account, sender and surface changes
 * reach the web host's policy and gate before policyChanged is emitted.
 */
#include "tovrin_app_ui_compose/compose_html_editor.hpp"

#include "tovrin_app_security/security_settings.hpp"
#include "tovrin_app_security/web_navigation_policy.hpp"
#include "tovrin_app_security/web_view_host.hpp"

namespace tovrin_app {

ComposeHtmlEditorSupport::ComposeHtmlEditorSupport(QObject* parent)
    : QObject(parent),
      // One per editor, since the gate follows its account.
      web_(std::make_shared<ViewWebHost>(SecuritySettingsStore::shared(), AccountID(Uuid{}), QStringLiteral("compose"))) {
  if (WebParts* web = webParts()) profile_ = web->makeProfile(web_);
}

ComposeHtmlEditorSupport::~ComposeHtmlEditorSupport() {
  // The web view may still hold the profile while the view tree is torn down.
  if (profile_) profile_->deleteLater();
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
  web_->gate().setSurface(surface_);
  applyPolicy();
  emit policyChanged();
}

void ComposeHtmlEditorSupport::applyPolicy() {
  const auto uuid = Uuid::parse(accountId_.toStdString());
  // An id that doesn't parse selects the account of a default Uuid, so the previous account's
  // policy does not linger.
  web_->policy().setAccount(uuid ? AccountID(*uuid) : AccountID(Uuid{}));
  web_->gate().setSenderEmail(senderEmail_);
}

QUrl ComposeHtmlEditorSupport::documentUrl(const QString& bodyHtml, bool fitToPane, bool dark) {
  expected_ = editorDocumentUrl(editorDocument(bodyHtml, fitToPane, dark));
  return expected_;
}

bool ComposeHtmlEditorSupport::allowNavigation(const QUrl& url, bool isMainFrame, bool linkClicked) {
  if (isMainFrame && !expected_.isEmpty() && url == expected_) {
    // The pass is good for one load: the same URL is refused afterwards until documentUrl sets it
    // again.
    expected_.clear();
    return true;
  }
  if (linkClicked) {
    openEditorLink(url);
    emit linkActivated(url);
  }
  // Refreshes, form posts, frames and scripted navigations never leave the document.
  return false;
}

}  // namespace tovrin_app
