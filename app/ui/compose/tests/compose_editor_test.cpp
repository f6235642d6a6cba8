// The HTML body editor fed hostile quoted HTML: no script runs, no request reaches the HTTPS
// fixture server, the page stays put, and the isolated bridge still reads the body back.
#include <QGuiApplication>
#include <QSignalSpy>
#include <QTest>

#include "tovrin_app_ui_compose/compose_editor_page.hpp"
#include "tovrin_test/http_fixture.hpp"

namespace {

using tovrin_app::ComposeEditorPage;

QString hostile(const QString& base) {
  return QStringLiteral(
             "<html><head><title>Original</title>"
             "<meta http-equiv=\"refresh\" content=\"0;url=%1/refresh\">"
             "<link rel=\"stylesheet\" href=\"%1/style.css\"><base href=\"%1/\">"
             "<style>body{background:url(%1/bg.png)}</style></head>"
             "<body><p id=\"quoted\">Quoted text</p>"
             "<script>document.title='script ran'</script>"
             "<img src=\"%1/pixel.gif\" onerror=\"document.title='handler ran'\">"
             "<img src=\"relative.gif\"><iframe src=\"%1/frame\"></iframe>"
             "<object data=\"%1/object\"></object><video poster=\"%1/poster.png\"></video>"
             "<form action=\"%1/post\" method=\"post\"><input name=\"x\" value=\"y\" autofocus "
             "onfocus=\"this.form.submit()\"></form>"
             "<a href=\"javascript:document.title='link ran'\">link</a>"
             "<svg><image href=\"%1/svg.png\"/><script>document.title='svg ran'</script></svg>"
             "</body></html>")
      .arg(base);
}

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
    const QString base = QString::fromStdString(fixture.base_url());
    ComposeEditorPage page;
    QSignalSpy loaded(&page, &QWebEnginePage::loadFinished);
    QSignalSpy bridged(page.bridge(), &tovrin_app::ComposeEditorBridge::changed);
    if (sanitised) page.setBodyHtml(hostile(base));
    else page.loadUnsanitisedForTest(hostile(base));
    QVERIFY(loaded.wait(60000));
    QVERIFY(bridged.count() > 0 || bridged.wait(60000));

    QVERIFY(fixture.requests().empty());
    QVERIFY(!page.title().contains(QStringLiteral("ran")));
    QVERIFY(page.url().scheme() == QLatin1String("data") || page.url().isEmpty() ||
            page.url().scheme() == QLatin1String("about"));
    const QString html = page.bridge()->html();
    QVERIFY(html.contains(QStringLiteral("Quoted text")));
    for (const QString& bad : {QStringLiteral("<script"), QStringLiteral("onerror"), QStringLiteral("onfocus"),
                               QStringLiteral("javascript:"), QStringLiteral("<iframe"), QStringLiteral("<form"), base})
      QVERIFY2(!html.contains(bad), qPrintable(bad));
  }
};

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  ComposeEditorTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "compose_editor_test.moc"
