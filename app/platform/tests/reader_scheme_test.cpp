// The reader scheme served from memory to a real web engine page (runs under xvfb-run).
#include <QGuiApplication>
#include <QSignalSpy>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>

#include "tovrin_app_platform/reader_documents.hpp"
#include "tovrin_app_platform/reader_scheme_handler.hpp"
#include "wait_bound.hpp"

namespace {

using tovrin_app::ReaderDocumentSchemeHandler;
using tovrin_app::ReaderDocumentStore;

// The page hands over its text later through a callback, so the event loop runs until it arrives.
// On a timeout the placeholder is returned, which fails the check for the held text.
QString pageText(QWebEnginePage& page) {
  QString text;
  bool done = false;
  page.toPlainText([&](const QString& t) {
    text = t;
    done = true;
  });
  if (!QTest::qWaitFor([&] { return done; }, app_test::kWaitBound)) return QStringLiteral("(no text)");
  return text;
}

class ReaderSchemeTest : public QObject {
  Q_OBJECT
 private slots:
  void servesHeldDocumentsOnly() {
    // Locals are destroyed in reverse order, so the page goes before the handler and the profile
    // it uses, and the store goes last.
    ReaderDocumentStore store;
    QWebEngineProfile profile;  // off the record
    ReaderDocumentSchemeHandler handler(store);
    profile.installUrlSchemeHandler(ReaderDocumentStore::scheme, &handler);
    QWebEnginePage page(&profile);
    page.settings()->setAttribute(QWebEngineSettings::JavascriptEnabled, false);

    // 90,000 characters put the document over the size from which documentUrl gives an address.
    const QString body = QString(90'000, QLatin1Char('x'));
    const auto url = store.documentUrl(QStringLiteral("<html><body><p id=\"m\">held document</p><p>") + body +
                                       QStringLiteral("</p></body></html>"));
    QVERIFY(url.has_value());
    // The spy counts over both loads, so the second one is awaited as a size of 2.
    QSignalSpy loaded(&page, &QWebEnginePage::loadFinished);
    page.load(*url);
    QTRY_COMPARE_WITH_TIMEOUT(loaded.size(), 1, app_test::kWaitBound);
    QCOMPARE(loaded.at(0).at(0).toBool(), true);
    QVERIFY(pageText(page).startsWith(QStringLiteral("held document")));

    // The same address is loaded again after its document is gone; the old text must not come
    // back.
    store.release(*url);
    page.load(*url);
    QTRY_COMPARE_WITH_TIMEOUT(loaded.size(), 2, app_test::kWaitBound);
    QVERIFY(!pageText(page).contains(QStringLiteral("held document")));
  }
};

}  // namespace

int main(int argc, char** argv) {
  // Qt WebEngine needs custom schemes registered before the application object exists, which is
  // why main is written out here.
  tovrin_app::registerReaderScheme();
  QGuiApplication app(argc, argv);
  ReaderSchemeTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "reader_scheme_test.moc"
