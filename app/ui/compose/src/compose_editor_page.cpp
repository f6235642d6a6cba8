#include "tovrin_app_ui_compose/compose_editor_page.hpp"

#include "tovrin_app_mail_reading/html_document.hpp"

#include <QCoreApplication>
#include <QFile>
#include <QWebChannel>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>

#include "tovrin_app_platform/html_sanitizer.hpp"
#include "tovrin_app_platform/reader_documents.hpp"
#include "tovrin_app_platform/reader_scheme_handler.hpp"
#include "tovrin_app_security/security_settings.hpp"
#include "tovrin_app_security/web_view_guard.hpp"

namespace tovrin_app {

namespace {

const char* kBridgeScript = R"JS(
new QWebChannel(qt.webChannelTransport, function (channel) {
  var bridge = channel.objects.bridge;
  function push() { bridge.contentChanged(document.body.innerHTML, document.body.innerText); }
  ['input', 'keyup', 'blur'].forEach(function (name) { document.addEventListener(name, push, true); });
  push();
});
)JS";

HtmlAllowList editorAllowList() {
  HtmlAllowList allow = HtmlAllowList::quotedMail(false);
  allow.imageSchemes += QStringLiteral("data");  // pasted and inline images
  return allow;
}

}  // namespace

ComposeEditorGate::ComposeEditorGate(SecuritySettingsStore& store, QObject* parent)
    : policy_(new PolicySnapshotSource(store, AccountID(Uuid{}), parent)),
      interceptor_(new RemoteContentInterceptor(store, *policy_, QStringLiteral("compose"), parent)) {}

void ComposeEditorGate::setAccount(const AccountID& account, const QString& senderEmail) {
  policy_->setAccount(account);
  interceptor_->setSenderEmail(senderEmail);
}

QUrl editorDocumentUrl(const QString& document) { return ReaderDocumentStore::shared().add(document); }

QString editorBridgeScript() {
  QFile library(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
  QString source;
  if (library.open(QIODevice::ReadOnly)) source = QString::fromUtf8(library.readAll());
  return source + QLatin1Char('\n') + QString::fromUtf8(kBridgeScript);
}

void ComposeEditorBridge::contentChanged(const QString& html, const QString& text) {
  // What comes back is sanitised too: a paste can bring anything into the editor.
  html_ = sanitizeHtml(html, editorAllowList());
  text_ = text;
  emit changed(html_, text_);
}

QWebEngineProfile* ComposeEditorPage::editorProfile() {
  static QWebEngineProfile* profile = [] {
    // No storage name: off the record. Owned by the application, so it outlives every page.
    auto* p = new QWebEngineProfile(QCoreApplication::instance());
    p->installUrlSchemeHandler(ReaderDocumentStore::scheme, new ReaderDocumentSchemeHandler(ReaderDocumentStore::shared(), p));
    p->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
    p->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    return p;
  }();
  return profile;
}

QString ComposeEditorPage::editorDocument(const QString& bodyHtml, bool fitToPane) {
  const QString fit = fitToPane ? QStringLiteral("<style>") + QString::fromStdString(html::editorFitStyleRules()) +
                                      QStringLiteral("</style>")
                                : QString();
  return QStringLiteral(
             "<!doctype html><html><head><meta charset=\"utf-8\">"
             "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; img-src data:; "
             "style-src 'unsafe-inline'\">") +
         fit + QStringLiteral("</head><body contenteditable=\"true\">") + sanitizeHtml(bodyHtml, editorAllowList()) +
         QStringLiteral("</body></html>");
}

ComposeEditorPage::ComposeEditorPage(QObject* parent, SecuritySettingsStore* security)
    : QWebEnginePage(editorProfile(), parent),
      bridge_(new ComposeEditorBridge(this)),
      channel_(new QWebChannel(this)),
      gate_(security ? *security : SecuritySettingsStore::shared(), this) {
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
  setWebChannel(channel_, QWebEngineScript::ApplicationWorld);

  QWebEngineScript script;
  script.setName(QStringLiteral("tovrin-compose-bridge"));
  script.setWorldId(QWebEngineScript::ApplicationWorld);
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
  expected_ = editorDocumentUrl(document);
  QWebEnginePage::load(expected_);
}

bool ComposeEditorPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) {
  if (isMainFrame && !expected_.isEmpty() && url == expected_) {
    expected_.clear();
    return true;
  }
  if (type == NavigationTypeLinkClicked) emit linkActivated(url);
  // Refreshes, form posts, frames and scripted navigations never leave the document.
  return false;
}

}  // namespace tovrin_app
