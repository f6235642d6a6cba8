// The HTML body editor fed hostile quoted HTML: no script runs, no request reaches the HTTPS
// fixture server, the page stays put, and the isolated bridge still reads the body back. Its
// requests pass the account's gate (refusals in the egress ledger under "compose"), a body
// above a data: URL's size limit loads whole, and the page is drawn in the dark or light theme.
#include <QColor>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QWebEngineScript>

#include "tovrin_app_platform/app_group.hpp"
#include "tovrin_app_platform/reader_documents.hpp"
#include "tovrin_app_platform/reader_scheme_handler.hpp"
#include "tovrin_app_security/security_settings.hpp"
#include "tovrin_app_ui_compose/compose_editor_page.hpp"
#include "tovrin_test/http_fixture.hpp"
#include "tovrin_test/temp_dir.hpp"
#include "wait_bound.hpp"

namespace {

using tovrin_app::AccountID;
using tovrin_app::ComposeEditorPage;
using tovrin_app::SecuritySettingsStore;

QString hostile(const QString& base) {
  return QStringLiteral(
             "<html><head><title>Original</title>"
             "<meta http-equiv=\"refresh\" content=\"0;url=%1/refresh\">"
             "<link rel=\"stylesheet\" href=\"%1/style.css\"><base href=\"%1/\">"
             "<style>body{background:url(%1/bg.png)}</style></head>"
             "<body><div id=\"tovrinmail-root\" contenteditable=\"true\"><p id=\"quoted\">Quoted text</p>"
             "<script>document.title='script ran'</script>"
             "<img src=\"%1/pixel.gif\" onerror=\"document.title='handler ran'\">"
             "<img src=\"relative.gif\"><iframe src=\"%1/frame\"></iframe>"
             "<object data=\"%1/object\"></object><video poster=\"%1/poster.png\"></video>"
             "<form action=\"%1/post\" method=\"post\"><input name=\"x\" value=\"y\" autofocus "
             "onfocus=\"this.form.submit()\"></form>"
             "<a href=\"javascript:document.title='link ran'\">link</a>"
             "<svg><image href=\"%1/svg.png\"/><script>document.title='svg ran'</script></svg>"
             "</div></body></html>")
      .arg(base);
}

// One settings file per test, the ledger on.
struct Settings {
  tovrin_test::TempDir dir;
  tovrin_app::Preferences prefs{QString::fromStdString((dir.path() / "settings.json").string())};
  SecuritySettingsStore store{prefs};
  AccountID account{*tovrin_app::Uuid::parse("0000000A-0000-4000-8000-00000000000A")};
  Settings() { store.setEgressLedgerEnabled(true); }
  QStringList refused() const {
    QStringList hosts;
    for (const auto& e : store.recentEgressLedgerEntries())
      if (!e.allowed && e.surface == QStringLiteral("compose")) hosts << e.host;
    return hosts;
  }
};

// Stands in for the system's URL handlers.
class LinkSink : public QObject {
  Q_OBJECT
 public:
  QList<QUrl> opened;
 public slots:
  void open(const QUrl& url) { opened.append(url); }
};

class ComposeEditorTest : public QObject {
  Q_OBJECT

 private slots:
  void hostileHtmlStaysInert_data() {
    QTest::addColumn<bool>("sanitised");
    QTest::newRow("through the editor") << true;
    QTest::newRow("loaded as given") << false;
  }

  void hostileHtmlStaysInert() {
    QFETCH(bool, sanitised);
    tovrin_test::HttpFixtureServer fixture;
    Settings settings;
    const QString base = QString::fromStdString(fixture.base_url());
    ComposeEditorPage page(nullptr, &settings.store);
    page.setPolicyAccount(settings.account, QStringLiteral("mallory@example.org"));
    QSignalSpy loaded(&page, &QWebEnginePage::loadFinished);
    QSignalSpy bridged(page.bridge(), &tovrin_app::ComposeEditorBridge::changed);
    if (sanitised) page.setBodyHtml(hostile(base));
    else page.loadUnsanitisedForTest(hostile(base));
    QVERIFY(loaded.wait(app_test::kWaitBound));
    QVERIFY(loaded.at(0).at(0).toBool());
    QVERIFY(bridged.count() > 0 || bridged.wait(app_test::kWaitBound));

    if (!sanitised) {
      // The gate itself refused the page's loads (the engine asked it rather than dropping them).
      QTRY_VERIFY_WITH_TIMEOUT(settings.refused().contains(QStringLiteral("127.0.0.1/pixel.gif")), app_test::kWaitBound);
      QVERIFY(settings.refused().contains(QStringLiteral("127.0.0.1/style.css")));
    }
    QVERIFY(fixture.requests().empty());
    QVERIFY(!page.title().contains(QStringLiteral("ran")));
    QCOMPARE(page.url().scheme(), QString::fromLatin1(tovrin_app::ReaderDocumentStore::scheme));
    const QString html = page.bridge()->html();
    QVERIFY(html.contains(QStringLiteral("Quoted text")));
    for (const QString& bad : {QStringLiteral("<script"), QStringLiteral("onerror"), QStringLiteral("onfocus"),
                               QStringLiteral("javascript:"), QStringLiteral("<iframe"), QStringLiteral("<form"), base})
      QVERIFY2(!html.contains(bad), qPrintable(bad));
  }

  // A clicked link never loads in the editor: web and mail links reach the system's handler,
  // the page stays on its document, and script, file, data and unknown schemes go nowhere.
  void clickedLinksGoToTheSystemHandler() {
    struct Page : ComposeEditorPage {
      using ComposeEditorPage::ComposeEditorPage;
      using ComposeEditorPage::acceptNavigationRequest;
    };
    LinkSink sink;
    for (const char* scheme : {"https", "http", "mailto", "ftp", "file", "javascript", "data"})
      QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &sink, "open");
    Settings settings;
    Page page(nullptr, &settings.store);
    QSignalSpy reported(&page, &ComposeEditorPage::linkActivated);
    const QList<QUrl> clicked{QUrl("https://example.test/a"), QUrl("http://example.test/b"), QUrl("mailto:bob@example.test"),
                              QUrl("ftp://example.test/c"), QUrl("file:///etc/passwd"), QUrl("javascript:alert(1)"),
                              QUrl("data:text/html,x")};
    for (const QUrl& url : clicked)
      QVERIFY(!page.acceptNavigationRequest(url, QWebEnginePage::NavigationTypeLinkClicked, true));
    QCOMPARE(sink.opened, (QList<QUrl>{clicked[0], clicked[1], clicked[2]}));
    QCOMPARE(reported.count(), clicked.size());
    // Other navigations are not links: nothing is opened.
    QVERIFY(!page.acceptNavigationRequest(QUrl("https://example.test/refresh"), QWebEnginePage::NavigationTypeRedirect, true));
    QCOMPARE(sink.opened.size(), 3);
    for (const char* scheme : {"https", "http", "mailto", "ftp", "file", "javascript", "data"})
      QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
  }

  // In the dark theme the page is drawn dark with light text, in the light one light with dark
  // text; what the bridge reads back carries no colour from it.
  void thePageTakesTheTheme() {
    for (const bool dark : {false, true}) {
      Settings settings;
      ComposeEditorPage page(nullptr, &settings.store);
      QSignalSpy loaded(&page, &QWebEnginePage::loadFinished);
      QSignalSpy bridged(page.bridge(), &tovrin_app::ComposeEditorBridge::changed);
      page.loadUnsanitisedForTest(ComposeEditorPage::editorDocument(QStringLiteral("<p>Hello</p>"), true, dark));
      QVERIFY(loaded.wait(app_test::kWaitBound));
      QVERIFY(bridged.count() > 0 || bridged.wait(app_test::kWaitBound));
      QStringList colours;
      page.runJavaScript(QStringLiteral("var s = getComputedStyle(document.getElementById('tovrinmail-root'));"
                                        "[s.backgroundColor, s.color]"),
                         QWebEngineScript::ApplicationWorld, [&colours](const QVariant& v) { colours = v.toStringList(); });
      QTRY_COMPARE_WITH_TIMEOUT(colours.size(), 2, app_test::kWaitBound);
      // "rgb(r, g, b)" as the engine reports it.
      const auto lightness = [](const QString& css) {
        const QStringList parts = QString(css).remove(QRegularExpression(QStringLiteral("[^0-9,]"))).split(QLatin1Char(','));
        return parts.size() >= 3 ? QColor(parts[0].toInt(), parts[1].toInt(), parts[2].toInt()).lightness() : -1;
      };
      const QByteArray what = (dark ? "dark: " : "light: ") + colours.join(QLatin1Char(' ')).toUtf8();
      QVERIFY2(dark ? lightness(colours[0]) < 80 : lightness(colours[0]) > 200, what.constData());
      QVERIFY2(dark ? lightness(colours[1]) > 180 : lightness(colours[1]) < 80, what.constData());
      QCOMPARE(page.bridge()->html(), QStringLiteral("<p>Hello</p>"));
    }
  }

  // A long quoted reply: above a data: URL's 2 MB, the whole body reaches the bridge.
  void aBodyOfSeveralMegabytesLoadsWhole() {
    Settings settings;
    ComposeEditorPage page(nullptr, &settings.store);
    QSignalSpy bridged(page.bridge(), &tovrin_app::ComposeEditorBridge::changed);
    // Just past the limit (the page only has to exceed it), in few long paragraphs: a page of tens
    // of thousands of blocks takes long to lay out.
    constexpr qsizetype kLimit = 2 * 1024 * 1024;
    QString body = QStringLiteral("<p>first line</p>");
    const QString line = QStringLiteral("<p>%1</p>").arg(QString(8000, QLatin1Char('q')));
    while (body.size() <= kLimit) body += line;
    body += QStringLiteral("<p>last line</p>");
    page.setBodyHtml(body);
    // An editable page this size takes the renderer tens of seconds quiet and minutes on a loaded
    // machine; the bound stays below the watchdog's, so a page that never loads fails here.
    QTRY_VERIFY_WITH_TIMEOUT(page.bridge()->text().contains(QStringLiteral("last line")), 420000);
    QVERIFY(page.bridge()->text().startsWith(QStringLiteral("first line")));
    QVERIFY(page.bridge()->html().size() > kLimit);
  }
};

}  // namespace

int main(int argc, char** argv) {
  tovrin_app::registerReaderScheme();
  QGuiApplication app(argc, argv);
  ComposeEditorTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "compose_editor_test.moc"
