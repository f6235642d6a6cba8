/*
 * Builds the composer's editable web page: one profile is shared by every page, while the request
 * gate, the bridge object and its channel belong to each page. A body goes through editorDocument
 * into the in-memory store, and the page then loads the address the store returns. Once the
 * document is ready, the injected script reports the content back through the bridge. Navigation
 * is refused except for that one announced load.
 */
#include "tovrin_app_ui_compose/compose_editor_page.hpp"

#include <QCoreApplication>
#include <QWebChannel>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>

#include "tovrin_app_platform/reader_documents.hpp"
#include "tovrin_app_platform/reader_scheme_handler.hpp"
#include "tovrin_app_platform/web_spelling.hpp"
#include "tovrin_app_security/security_settings.hpp"
#include "tovrin_app_security/web_navigation_policy.hpp"
#include "tovrin_app_security/web_view_guard.hpp"

namespace tovrin_app {

// The interceptor is built from the dereferenced policy source, so the source must be initialised
// first. Both are owned by the parent, not by the gate.
ComposeEditorGate::ComposeEditorGate(SecuritySettingsStore& store, QObject* parent, const QString& surface)
    : policy_(new PolicySnapshotSource(store, AccountID(Uuid{}), parent)),
      interceptor_(new RemoteContentInterceptor(store, *policy_, surface, parent)) {}

void ComposeEditorGate::setAccount(const AccountID& account, const QString& senderEmail) {
  policy_->setAccount(account);
  interceptor_->setSenderEmail(senderEmail);
}

QWebEngineProfile* ComposeEditorPage::editorProfile() {
  // Runs once, at the first call, which must come after the application object exists since that
  // becomes the parent.
  static QWebEngineProfile* profile = [] {
    // No storage name: off the record. Owned by the application, so it outlives every page.
    const QString dictionaries = web_spelling::useDictionaries(TOVRIN_WEB_DICTIONARIES_BUILD_DIR);
    auto* p = new QWebEngineProfile(QCoreApplication::instance());
    web_spelling::checkSpelling(*p, dictionaries);
    p->installUrlSchemeHandler(ReaderDocumentStore::scheme, new ReaderDocumentSchemeHandler(ReaderDocumentStore::shared(), p));
    p->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
    p->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    return p;
  }();
  return profile;
}

ComposeEditorPage::ComposeEditorPage(QObject* parent, SecuritySettingsStore* security)
    : QWebEnginePage(editorProfile(), parent),
      bridge_(new ComposeEditorBridge(this)),
      channel_(new QWebChannel(this)),
      gate_(security ? *security : SecuritySettingsStore::shared(), this) {
  // Set on the page, not on the shared profile, so two open composers can each follow their own
  // account's policy.
  setUrlRequestInterceptor(gate_.interceptor());
  auto* s = settings();
  s->setAttribute(QWebEngineSettings::JavascriptEnabled, false);
  s->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
  s->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
  // Remote loads reach the gate, which refuses them by the account's policy and records them;
  // otherwise the engine drops them unseen.
  s->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, true);
  s->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
  s->setAttribute(QWebEngineSettings::PluginsEnabled, false);
  s->setAttribute(QWebEngineSettings::AutoLoadIconsForPage, false);
  s->setAttribute(QWebEngineSettings::DnsPrefetchEnabled, false);

  channel_->registerObject(QStringLiteral("bridge"), bridge_);
  // Channel and script must share a world: the script finds its transport only where the channel
  // is installed.
  setWebChannel(channel_, QWebEngineScript::ApplicationWorld);

  QWebEngineScript script;
  script.setName(QStringLiteral("tovrin-compose-bridge"));
  script.setWorldId(QWebEngineScript::ApplicationWorld);
  // The script looks up the editable root at once and gives up if it is absent, so the document
  // must be parsed by then.
  script.setInjectionPoint(QWebEngineScript::DocumentReady);
  script.setRunsOnSubFrames(false);
  script.setSourceCode(editorBridgeScript());
  scripts().insert(script);
}

void ComposeEditorPage::setPolicyAccount(const AccountID& account, const QString& senderEmail) {
  gate_.setAccount(account, senderEmail);
}

void ComposeEditorPage::setBodyHtml(const QString& bodyHtml) { load(editorDocument(bodyHtml)); }

void ComposeEditorPage::loadUnsanitisedForTest(const QString& document) { load(document); }

void ComposeEditorPage::load(const QString& document) {
  // Announced before loading, or acceptNavigationRequest would refuse it. pageLoading also
  // releases content requests still waiting on the old page.
  expected_ = editorDocumentUrl(document);
  bridge_->pageLoading();
  QWebEnginePage::load(expected_);
}

bool ComposeEditorPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) {
  if (isMainFrame && !expected_.isEmpty() && url == expected_) {
    // Good for one load: a second request for the same address finds this empty and is refused.
    expected_.clear();
    return true;
  }
  // A clicked link is handed on and reported, yet still returns false, so the draft stays in
  // place.
  if (type == NavigationTypeLinkClicked) {
    ComposeEditorGate::openLink(url);
    emit linkActivated(url);
  }
  // Refreshes, form posts, frames and scripted navigations never leave the document.
  return false;
}

}  // namespace tovrin_app
