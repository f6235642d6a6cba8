// A message too large to download whole (300 MB, the newest of the inbox), in the graph
// tovrin-mail builds with the mail window's view and a reader over the reading road, against
// Dovecot: the body run marks it, and its row in the account's inbox and in the unified inbox
// says so with its size in place of the preview, and the reader says so in place of the body,
// asking the server for nothing; whether the row was shown before the mark came (the reader
// takes the mark from the store, and the row with it), opened before the body run reached it
// (the server's refusal marks it), or shown only after it (a restart on the same profile).
#include <QQmlComponent>
#include <QQmlEngine>
#include <QtQml/QQmlExtensionPlugin>
#include <QtTest>

#include <algorithm>

#include "mail_peers.hpp"
#include "reading_road.hpp"
#include "test_application.hpp"
#include "tovrin_app_mail/mail_list_controller.hpp"
#include "tovrin_app_mail/mail_list_proxy_model.hpp"
#include "tovrin_app_mail_reading/mail_reading.hpp"
#include "tovrin_app_mail_reading/model_reading.hpp"
#include "tovrin_app_shell/app_context.hpp"
#include "tovrin_app_ui_mail/mail_view.hpp"
#include "tovrin_app_ui_reader/message_reader.hpp"

Q_IMPORT_QML_PLUGIN(TovrinMail_ShellPlugin)
Q_IMPORT_QML_PLUGIN(TovrinMail_MailPlugin)

using namespace tovrin_app;
using app_test::await;
using app_test::waitUntil;

namespace {

constexpr std::size_t kLarge = std::size_t{300} << 20;
const QString kRowLine = QStringLiteral("Too large to download (300 MB)");
const QString kReaderSentence =
    QStringLiteral("This message is too large to download (300 MB). Its headers are shown here.");

std::string small(int n) {
  return "From: Sender " + std::to_string(n) + " <sender" + std::to_string(n) +
         "@example.org>\r\nTo: tester@example.test\r\nSubject: Message " + std::to_string(n) +
         "\r\nMessage-ID: <too-large-" + std::to_string(n) + "@example.org>\r\nDate: Tue, 15 Dec 2026 10:0" +
         std::to_string(n) + ":00 +0000\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nBody number " +
         std::to_string(n) + "\r\n";
}

std::string large() {
  std::string text =
      "From: Big Sender <big@example.org>\r\nTo: tester@example.test\r\nSubject: The large one\r\n"
      "Message-ID: <too-large-big@example.org>\r\nDate: Tue, 15 Dec 2026 11:00:00 +0000\r\n"
      "Content-Type: text/plain; charset=utf-8\r\n\r\n";
  text.reserve(kLarge);
  const std::string line = std::string(78, 'x') + "\r\n";
  while (text.size() + line.size() <= kLarge) text += line;
  text.append(kLarge - text.size() - 2, 'y');
  text += "\r\n";
  return text;
}

}  // namespace

class TooLargeMailTest : public QObject {
  Q_OBJECT

  std::unique_ptr<app_test::MailPeers> peers;
  app_test::TestApplication app;
  std::unique_ptr<MailReading> reading;
  AccountID account{Uuid{}};

  // The application with its reading road, as main() wires it.
  void start() {
    QVERIFY(app_test::startWithReadingRoad(app, reading));
  }
  void stop() {
    MessageReader::setServices({});
    app.stop();
    reading.reset();
  }

  // The mail window's own view over the running graph, and the readers' services as main() sets them.
  MailView* mailWindow(QQmlEngine& engine) {
    engine.addImportPath(QStringLiteral("qrc:/"));
    AppContext::setModel(app.model.get());
    QQmlComponent importer(&engine);
    importer.setData("import QtQml\nimport TovrinMail.Shell\nimport TovrinMail.Mail\nQtObject {}", QUrl());
    std::unique_ptr<QObject> imported(importer.create());
    if (!imported) qWarning().noquote() << importer.errorString();
    auto* view = engine.singletonInstance<MailView*>(qmlTypeId("TovrinMail.Mail", 1, 0, "MailView"));
    if (!view) return nullptr;
    view->setFolderCommands(app.services->folderCommands());
    ReaderServices readers;
    readers.model = app.model.get();
    readers.reading = [this] { return reading.get(); };
    readers.list = view->list();
    MessageReader::setServices(readers);
    return view;
  }

  // The preview line of the row the window shows for the large message, if it shows one.
  static std::optional<QString> shownLine(MailView& view) {
    auto* rows = view.messages();
    for (int i = 0; i < rows->rowCount(); ++i)
      if (const Message* m = rows->messageAt(i); m && m->subject == "The large one")
        return rows->data(rows->index(i), MailListProxyModel::SnippetRole).toString();
    return std::nullopt;
  }

  // The row's line and the reader's sentence in the account's inbox, then in the unified one.
  void rowAndReaderSaySo(MailView& view, const MailboxID& inbox) {
    const auto stored = [&] {
      auto store = app.model->store();
      auto read = app.model->runOnCore([store, inbox] { return store->listMessagesForDisplayPage(inbox, 10, std::nullopt); });
      QString out;
      if (await(read))
        for (const auto& m : read.result())
          out += QString::fromStdString(" " + m.subject + (m.tooLargeBytes ? " (marked)" : ""));
      return out;
    };
    for (const bool unified : {false, true}) {
      if (unified)
        app.model->mailSelection()->selectUnifiedMailboxRole(MailboxRole::inbox);
      else
        app.model->mailSelection()->selectMailbox(inbox);
      const char* where = unified ? "the unified inbox" : "the account's inbox";
      QVERIFY2(waitUntil([&] { return shownLine(view) == kRowLine; }),
               qPrintable(QStringLiteral("%1 shows \"%2\"; stored:%3")
                              .arg(where, shownLine(view).value_or(QStringLiteral("(no row)")), stored())));
      const Message* row = nullptr;
      for (int i = 0; i < view.messages()->rowCount(); ++i)
        if (const Message* m = view.messages()->messageAt(i); m && m->subject == "The large one") row = m;
      QVERIFY(row);
      MessageReader reader;
      reader.setMessageKey(QString::fromStdString(row->id.storageKey()));
      QVERIFY2(waitUntil([&] { return !reader.isLoading() && reader.plainBody() == kReaderSentence; }),
               qPrintable(QStringLiteral("the reader in %1 shows %2 \"%3\"")
                              .arg(where, reader.bodyKind(), reader.plainBody().left(200))));
      QCOMPARE(reader.bodyKind(), QStringLiteral("plain"));
    }
  }

 private slots:
  void initTestCase() {
    peers = std::make_unique<app_test::MailPeers>("too_large_mail");
    for (int n = 1; n <= 3; ++n) peers->dovecot.seed_message("INBOX", small(n));
    start();
  }

  void cleanupTestCase() {
    stop();
    peers.reset();
  }

  // The account is added with the large message on the server and the body run marks it. The
  // window's list is read again only once the folder's downloads end: until then it shows the
  // row as the listing wrote it, unmarked, while the store holds the mark. That row is put back
  // here and opened: the reader says so, asks the server for nothing, and the row says so too.
  void aRowShownBeforeItsMarkSaysSoOnceMarked() {
    QQmlEngine engine;
    MailView* view = mailWindow(engine);
    QVERIFY(view);
    peers->dovecot.seed_message("INBOX", large());
    const auto added = app.addImapAccount(peers->dovecot, peers->sink);
    QVERIFY2(added.has_value(), qPrintable(app.model->logging()->lastErrorMessageText()));
    account = *added;
    QVERIFY(waitUntil([&] { return app.folder(account, MailboxRole::inbox).has_value(); }));
    const MailboxID inbox = app.folder(account, MailboxRole::inbox)->id;
    app.model->mailSelection()->selectMailbox(inbox);
    QVERIFY2(waitUntil([&] { return shownLine(*view) == kRowLine; }), "the large message was not listed marked");

    std::vector<Message> listed = *app.model->messagesInMailbox(inbox);
    const auto unmarked = std::find_if(listed.begin(), listed.end(), [](const Message& m) { return m.tooLargeBytes.has_value(); });
    QVERIFY(unmarked != listed.end());
    unmarked->tooLargeBytes.reset();
    const MessageID id = unmarked->id;
    app.model->commitMailboxMessageList(inbox, std::move(listed), nullptr);
    QVERIFY2(waitUntil([&] { return shownLine(*view) == QString(); }), "the row as first listed is not shown");
    MessageReader reader;
    reader.setMessageKey(QString::fromStdString(id.storageKey()));
    QVERIFY2(waitUntil([&] { return !reader.isLoading(); }), "the reader did not finish loading");
    QCOMPARE(reader.plainBody(), kReaderSentence);
    QCOMPARE(reader.bodyKind(), QStringLiteral("plain"));
    QCOMPARE(reading->lastErrorMessage(), QString());  // nothing asked of the server
    QVERIFY2(waitUntil([&] { return shownLine(*view) == kRowLine; }),
             qPrintable(QStringLiteral("the row shows \"%1\"").arg(shownLine(*view).value_or(QStringLiteral("(none)")))));
    rowAndReaderSaySo(*view, inbox);
  }

  // Opened before the body run reached it (its row listed, no mark stored yet): the reader's one
  // ask of the server is refused as too large, the message is marked so, and the reader and the
  // row say so without an error.
  void aMessageOpenedBeforeTheBodyRunReachedItSaysSo() {
    QVERIFY(account != AccountID{Uuid{}});
    QQmlEngine engine;
    MailView* view = mailWindow(engine);
    QVERIFY(view);
    const MailboxID inbox = app.folder(account, MailboxRole::inbox)->id;
    app.model->mailSelection()->selectMailbox(inbox);
    QVERIFY(waitUntil([&] { return shownLine(*view) == kRowLine; }));
    std::vector<Message> listed = *app.model->messagesInMailbox(inbox);
    const auto row = std::find_if(listed.begin(), listed.end(), [](const Message& m) { return m.tooLargeBytes.has_value(); });
    QVERIFY(row != listed.end());
    row->tooLargeBytes.reset();
    const Message unmarked = *row;
    // The row as a listing writes it: its mark goes with the stored row it belonged to.
    auto store = app.model->store();
    const auto storedMark = [&] {
      auto read = app.model->runOnCore([store, id = unmarked.id] { return store->loadMessage(id); });
      return await(read) && read.resultCount() > 0 && read.result() ? read.result()->tooLargeBytes : std::nullopt;
    };
    QVERIFY(await(app.model->runOnCore([store, unmarked] {
      store->deleteMessage(unmarked.id);
      store->upsertMessage(unmarked);
    })));
    QVERIFY(!storedMark());
    app.model->commitMailboxMessageList(inbox, std::move(listed), nullptr);
    QVERIFY2(waitUntil([&] { return shownLine(*view) == QString(); }), "the row as listed is not shown");

    MessageReader reader;
    reader.setMessageKey(QString::fromStdString(unmarked.id.storageKey()));
    QVERIFY2(waitUntil([&] { return !reader.isLoading(); }), "the reader did not finish loading");
    QCOMPARE(reader.plainBody(), kReaderSentence);
    QCOMPARE(reading->lastErrorMessage(), QString());
    QVERIFY(waitUntil([&] { return shownLine(*view) == kRowLine; }));
    QCOMPARE(storedMark(), std::optional<std::int64_t>(std::int64_t(kLarge)));
  }

  // Started again on the same profile, the mark stored before anything is shown.
  void aRowFirstShownAfterItsMarkSaysSo() {
    QVERIFY(account != AccountID{Uuid{}});
    stop();
    start();
    QQmlEngine engine;
    MailView* view = mailWindow(engine);
    QVERIFY(view);
    QVERIFY(waitUntil([&] { return app.folder(account, MailboxRole::inbox).has_value(); }));
    rowAndReaderSaySo(*view, app.folder(account, MailboxRole::inbox)->id);
  }
};

QTEST_MAIN(TooLargeMailTest)
#include "too_large_mail_test.moc"
