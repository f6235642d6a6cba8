// The request interceptor inside a real web engine page (runs under xvfb-run): reader
// documents held in memory load through it, addresses the store does not hold are refused,
// and nothing reaches the local fixture server, not even with remote content allowed.
#include <QGuiApplication>
#include <QSignalSpy>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <memory>
#include <vector>

#include "tovrin_app_platform/app_group.hpp"
#include "tovrin_app_platform/reader_documents.hpp"
#include "tovrin_app_platform/reader_scheme_handler.hpp"
#include "tovrin_app_security/security_settings.hpp"
#include "tovrin_app_security/web_view_guard.hpp"
#include "tovrin_test/http_fixture.hpp"
#include "tovrin_test/temp_dir.hpp"
#include "wait_bound.hpp"

namespace {

using namespace tovrin_app;

class WebGuardTest : public QObject {
  Q_OBJECT
 private slots:
  void remoteLoadsPassThePolicyAndLocalHostsNever() {
    tovrin_test::TempDir dir;
    tovrin_test::HttpFixtureServer server;
    Preferences prefs(QString::fromStdString((dir.path() / "settings.json").string()));
    SecuritySettingsStore settings(prefs);
    settings.setEgressLedgerEnabled(true);
    const AccountID account(*Uuid::parse("0000000A-0000-4000-8000-00000000000A"));
    PolicySnapshotSource source(settings, account);
    RemoteContentInterceptor interceptor(settings, source, QStringLiteral("reader"));
    interceptor.setSenderEmail(QStringLiteral("news@shop.example.com"));

    QWebEngineProfile profile;  // off the record
    ReaderDocumentSchemeHandler handler(ReaderDocumentStore::shared());
    profile.installUrlSchemeHandler(ReaderDocumentStore::scheme, &handler);
    QWebEnginePage page(&profile);
    page.setUrlRequestInterceptor(&interceptor);
    page.settings()->setAttribute(QWebEngineSettings::JavascriptEnabled, false);
    // As the reader's view: without it the engine drops remote loads of a local-scheme document
    // before the interceptor is asked, and the gate would go untested.
    page.settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, true);
    page.settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);

    const QString local = QString::fromStdString(server.base_url());
    const QString html = QStringLiteral("<html><head><link rel=\"stylesheet\" href=\"%1/style.css\"></head><body>"
                                        "<p>reader document</p><img src=\"%1/pixel.png\">"
                                        "<img src=\"https://cdn.shop.example.invalid/a.png\"></body></html>")
                             .arg(local);
    const QUrl url = ReaderDocumentStore::shared().add(html);
    QSignalSpy loaded(&page, &QWebEnginePage::loadFinished);

    // Strict: nothing remote loads; the user's one-time allow still never reaches 127.0.0.1.
    page.load(url);
    QTRY_COMPARE_WITH_TIMEOUT(loaded.size(), 1, app_test::kWaitBound);
    QCOMPARE(loaded.at(0).at(0).toBool(), true);
    // The interceptor itself refused them (the engine asked it rather than dropping them first).
    const auto refused = [&settings] {
      QStringList hosts;
      for (const auto& e : settings.recentEgressLedgerEntries())
        if (!e.allowed && e.surface == QStringLiteral("reader")) hosts << e.host;
      return hosts;
    };
    QTRY_VERIFY_WITH_TIMEOUT(refused().contains(QStringLiteral("cdn.shop.example.invalid/a.png")), app_test::kWaitBound);
    QVERIFY(refused().contains(QStringLiteral("127.0.0.1/pixel.png")));
    interceptor.setSessionAllowRemotes(true);
    settings.setRemoteContentMode(RemoteContentMode::permissive, std::nullopt);
    settings.setTrustedDomains({QStringLiteral("127.0.0.1")});
    // Only local resources this time: an allowed remote host would mean a lookup off this machine.
    const QUrl second = ReaderDocumentStore::shared().add(
        QStringLiteral("<html><body><p>second</p><img src=\"%1/again.png\"></body></html>").arg(local));
    page.load(second);
    QTRY_COMPARE_WITH_TIMEOUT(loaded.size(), 2, app_test::kWaitBound);
    QCOMPARE(server.request_count(), std::size_t(0));

    QVERIFY(!page.url().isEmpty());

    // A reader address the document store does not hold is refused by the interceptor.
    const QUrl unknown(QStringLiteral("%1:00000000000000000000000000000000.html").arg(ReaderDocumentStore::scheme));
    QVERIFY(interceptor.shouldBlock(unknown));
    page.load(unknown);
    QTRY_COMPARE_WITH_TIMEOUT(loaded.size(), 3, app_test::kWaitBound);
    QCOMPARE(loaded.at(2).at(0).toBool(), false);
    QCOMPARE(server.request_count(), std::size_t(0));
  }

  // With remote content allowed for the page, a network load passes only as an image, a
  // stylesheet or a font; every other kind is refused (and written as refused to the ledger).
  void consentCoversImagesStylesheetsAndFontsOnly() {
    tovrin_test::TempDir dir;
    Preferences prefs(QString::fromStdString((dir.path() / "settings.json").string()));
    SecuritySettingsStore settings(prefs);
    settings.setEgressLedgerEnabled(true);
    settings.setRemoteContentMode(RemoteContentMode::permissive, std::nullopt);
    const AccountID account(*Uuid::parse("0000000A-0000-4000-8000-00000000000A"));
    PolicySnapshotSource source(settings, account);
    RemoteContentInterceptor interceptor(settings, source, QStringLiteral("reader"));
    interceptor.setSenderEmail(QStringLiteral("news@shop.example.com"));
    interceptor.setSessionAllowRemotes(true);
    const QUrl url(QStringLiteral("https://cdn.shop.example.com/thing"));
    using Info = QWebEngineUrlRequestInfo;
    struct Case {
      Info::ResourceType type;
      bool blocked;
    };
    const std::vector<Case> cases{
        {Info::ResourceTypeImage, false},     {Info::ResourceTypeStylesheet, false},
        {Info::ResourceTypeFontResource, false}, {Info::ResourceTypeMedia, true},
        {Info::ResourceTypePrefetch, true},   {Info::ResourceTypeSubFrame, true},
        {Info::ResourceTypeMainFrame, true},  {Info::ResourceTypeScript, true},
        {Info::ResourceTypeXhr, true},        {Info::ResourceTypePing, true},
        {Info::ResourceTypeObject, true},     {Info::ResourceTypeSubResource, true},
        {Info::ResourceTypeFavicon, true},    {Info::ResourceTypeUnknown, true},
    };
    for (const auto& c : cases) QVERIFY2(interceptor.shouldBlock(url, c.type) == c.blocked, qPrintable(QString::number(c.type)));
    // Our own documents are not network loads: their kind does not matter.
    const QUrl own = ReaderDocumentStore::shared().add(QStringLiteral("<p>own</p>"));
    QVERIFY(!interceptor.shouldBlock(own, Info::ResourceTypeMainFrame));
    std::size_t refused = 0;
    for (const auto& e : settings.recentEgressLedgerEntries())
      if (!e.allowed && e.surface == QStringLiteral("reader")) ++refused;
    QCOMPARE(refused, std::size_t(11));
  }
};

}  // namespace

int main(int argc, char** argv) {
  tovrin_app::registerReaderScheme();
  QGuiApplication app(argc, argv);
  WebGuardTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "web_guard_test.moc"
