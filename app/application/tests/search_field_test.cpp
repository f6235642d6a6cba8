// Search as a person does it, in the graph tovrin-mail builds, against Dovecot: five messages in
// German, French, Russian, Japanese and Chinese on an IMAP account, words typed into the main
// window's search field (on a keyboard, Chinese and Japanese through an input method's commit),
// and the list showing the messages found.
#include <QInputMethodEvent>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQml/QQmlExtensionPlugin>
#include <QtTest>

#include <algorithm>

#include "mail_peers.hpp"
#include "test_application.hpp"
#include "tovrin_app_shell/app_context.hpp"
#include "tovrin_app_shell/window_manager.hpp"
#include "tovrin_app_ui_mail/mail_view.hpp"
#include "view_test_support.hpp"

Q_IMPORT_QML_PLUGIN(TovrinMail_ShellPlugin)
Q_IMPORT_QML_PLUGIN(TovrinMail_MailPlugin)
Q_IMPORT_QML_PLUGIN(TovrinMail_AccountsPlugin)
Q_IMPORT_QML_PLUGIN(TovrinMail_CalendarPlugin)

using namespace tovrin_app;
using app_test::await;
using app_test::waitUntil;

namespace {

struct Letter {
  const char* id;
  const char* subject;
  const char* body;
};
// Subjects the searches below do not find, so what is found is found by the body's words.
const Letter kLetters[] = {
    {"de", "Termin", "Treffen mit Herrn Müller an der Straße vor dem Rathaus, bitte pünktlich."},
    {"fr", "Demain", "Une question un peu naïf : on se voit au café demain matin ?"},
    {"ru", "Vstrecha", "Увидимся в пятницу в Москва-Сити, в десять утра."},
    {"ja", "Raishuu", "資料をご確認ください。来週は東京都庁で会議を行います。"},
    {"zh", "Anpai", "请查看北京办事处的预算报告，谢谢。"},
};

std::string mail(const Letter& letter, int n) {
  // The bodies as phones and web mail send them: UTF-8, base64.
  return std::string("From: Sender <sender") + letter.id + "@example.org>\r\nTo: tester@example.test\r\nSubject: " +
         letter.subject + "\r\nMessage-ID: <search-" + letter.id + "@example.org>\r\nDate: Tue, 15 Dec 2026 10:0" +
         std::to_string(n) + ":00 +0000\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n"
         "Content-Transfer-Encoding: base64\r\n\r\n" + QByteArray(letter.body).toBase64().toStdString() + "\r\n";
}

bool composedByInputMethod(const QString& piece) {
  return std::any_of(piece.begin(), piece.end(), [](QChar c) { return c.unicode() >= 0x3000; });
}

}  // namespace

class SearchFieldTest : public QObject {
  Q_OBJECT

  std::unique_ptr<app_test::MailPeers> peers;
  app_test::TestApplication app;
  AccountID account{Uuid{}};
  std::unique_ptr<QQmlApplicationEngine> engine;
  std::unique_ptr<WindowManager> windows;
  QQuickWindow* window = nullptr;
  MailView* view = nullptr;

  MailboxID inbox() const { return app.folder(account, MailboxRole::inbox)->id; }
  // The subjects the list shows, sorted.
  QStringList shown() const {
    QStringList out;
    auto* rows = view->messages();
    for (int i = 0; i < rows->rowCount(); ++i)
      if (const Message* m = rows->messageAt(i)) out << QString::fromStdString(m->subject);
    out.sort();
    return out;
  }
  // A key press carrying its character, as a keyboard of a Latin or a Russian layout gives it.
  void press(QChar c) {
    const auto key = c == QLatin1Char(' ') ? Qt::Key_Space : Qt::Key(c.toUpper().unicode());
    QTest::sendKeyEvent(QTest::Click, window, key, QString(c), Qt::NoModifier);
  }
  // An input method's road: the characters composed (shown underlined in the field), then
  // committed.
  void commit(const QString& text) {
    QObject* focus = window->focusObject();
    QVERIFY(focus);
    QInputMethodEvent composing(text, {QInputMethodEvent::Attribute(QInputMethodEvent::TextFormat, 0, int(text.size()), QVariant())});
    QCoreApplication::sendEvent(focus, &composing);
    QInputMethodEvent committed;
    committed.setCommitString(text);
    QCoreApplication::sendEvent(focus, &committed);
  }

 private slots:
  void initTestCase() {
    peers = std::make_unique<app_test::MailPeers>("search_field");
    int n = 0;
    for (const auto& letter : kLetters) peers->dovecot.seed_message("INBOX", mail(letter, ++n));
    QVERIFY(app.start());
    const auto added = app.addImapAccount(peers->dovecot, peers->sink);
    QVERIFY2(added.has_value(), qPrintable(app.model->logging()->lastErrorMessageText()));
    account = *added;
    QVERIFY(waitUntil([&] { return app.folder(account, MailboxRole::inbox).has_value(); }));
    // Every body stored, so each message's words are in the index.
    auto store = app.model->store();
    QVERIFY(waitUntil([&] {
      auto read = app.model->runOnCore([store, box = inbox()] {
        int withText = 0;
        for (const auto& listed : store->listMessages(box))
          if (const auto m = store->loadMessageText(listed.id); m && m->bodyPlain && !m->bodyPlain->empty()) ++withText;
        return withText;
      });
      return await(read) && read.result() == int(std::size(kLetters));
    }));

    AppContext::setModel(app.model.get());
    engine = std::make_unique<QQmlApplicationEngine>();
    windows = std::make_unique<WindowManager>(*engine);
    AppContext::setWindowManager(windows.get());
    engine->addImportPath(QStringLiteral("qrc:/"));
    engine->load(QUrl(QStringLiteral("qrc:/TovrinMail/Shell/Main.qml")));
    QVERIFY(!engine->rootObjects().isEmpty());
    window = qobject_cast<QQuickWindow*>(engine->rootObjects().constFirst());
    QVERIFY(window);
    view = engine->singletonInstance<MailView*>(qmlTypeId("TovrinMail.Mail", 1, 0, "MailView"));
    QVERIFY(view);
    view->setFolderCommands(app.services->folderCommands());
    window->requestActivate();
    QVERIFY(QTest::qWaitForWindowExposed(window, app_test::kWaitBound));
    QVERIFY(QTest::qWaitForWindowActive(window, app_test::kWaitBound));
    app.model->mailSelection()->selectMailbox(inbox());
    QVERIFY2(waitUntil([&] { return shown().size() == qsizetype(std::size(kLetters)); }), qPrintable(shown().join('|')));
  }

  void cleanupTestCase() {
    windows.reset();
    engine.reset();
    app.stop();
    peers.reset();
  }

  void wordsTypedInTheSearchFieldFindTheirMessage_data() {
    QTest::addColumn<QStringList>("typed");  // pieces: a keyboard's, or an input method's commit
    QTest::addColumn<QStringList>("found");
    const auto row = [](const char* name, QStringList typed, QStringList found) {
      QTest::newRow(name) << typed << found;
    };
    const QStringList de{"Termin"}, fr{"Demain"}, ru{"Vstrecha"}, ja{"Raishuu"}, zh{"Anpai"};
    row("Müller", {"Müller"}, de);
    row("muller", {"muller"}, de);
    row("Straße", {"Straße"}, de);
    row("café", {"café"}, fr);
    row("cafe", {"cafe"}, fr);
    row("naïf", {"naïf"}, fr);
    row("пятницу", {"пятницу"}, ru);
    row("Москва", {"Москва"}, ru);
    row("東京", {"東京"}, ja);
    row("会議", {"会議"}, ja);
    row("北京", {"北京"}, zh);
    row("预算", {"预算"}, zh);
    // What else a person types.
    row("one character, the last of its word", {"告"}, zh);
    row("two words of one message", {"東京", " ", "会議"}, ja);
    row("words of two messages", {"北京", " Москва"}, {});
    row("punctuation between the words", {"Müller - Straße"}, de);
    row("Japanese quotes", {"「東京」"}, ja);
    row("a quoted word", {"\"", "预算", "\""}, zh);
    row("a word written with another's characters", {"東京タワー"}, {});
  }

  void wordsTypedInTheSearchFieldFindTheirMessage() {
    QFETCH(QStringList, typed);
    QFETCH(QStringList, found);
    QQuickItem* field = view_test::findItem(window->contentItem(), QStringLiteral("searchField"));
    QVERIFY(field && field->isVisible());
    field->forceActiveFocus();
    QVERIFY(waitUntil([&] { return field->hasActiveFocus(); }));
    // The field emptied as a person does it: the folder's own list is back.
    QTest::keyClick(window, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(window, Qt::Key_Backspace);
    QVERIFY2(waitUntil([&] { return shown().size() == qsizetype(std::size(kLetters)); }), qPrintable(shown().join('|')));
    for (const QString& piece : typed) {
      if (composedByInputMethod(piece)) {
        commit(piece);
      } else {
        for (QChar c : piece) press(c);
      }
    }
    QCOMPARE(field->property("text").toString(), typed.join(QString()));
    QCOMPARE(view->list()->searchText(), typed.join(QString()));
    QTest::keyClick(window, Qt::Key_Return);
    // The answer to the whole text: of overlapping searches only the newest is shown.
    QVERIFY(await(app.services->sync().performSearchIfNeeded()));
    QVERIFY2(waitUntil([&] { return shown() == found; }), qPrintable(shown().join('|')));
    QVERIFY2(!app.model->logging()->lastErrorMessageText().startsWith(QStringLiteral("Search failed")),
             qPrintable(app.model->logging()->lastErrorMessageText()));
  }
};

QTEST_MAIN(SearchFieldTest)
#include "search_field_test.moc"
