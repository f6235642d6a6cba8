// New mail a person hears of, in the graph tovrin-mail builds, on a private session bus with a
// fake notification service, against Dovecot: mail that a background poll brings to the inbox
// while another folder is shown is stored, listed in the model and posted as a notification of
// the program's desktop entry; the same mail with the inbox shown plays the sound only. The
// user's input (pointer, keys) tells the poll planner the user is active, at most once per gap.
#include <QDBusConnection>
#include <QSignalSpy>
#include <QtTest>

#include "test_application.hpp"
#include "tovrin_app_platform/oauth_clients.hpp"
#include "tovrin_app_platform/sound_settings.hpp"

using namespace tovrin_app;
using app_test::await;
using app_test::waitUntil;

namespace {

std::string rfc822(int n) {
  return "From: Sender " + std::to_string(n) + " <sender" + std::to_string(n) +
         "@example.org>\r\nTo: tester@example.test\r\nSubject: Message " + std::to_string(n) +
         "\r\nMessage-ID: <new-mail-" + std::to_string(n) + "@example.org>\r\nDate: Tue, 15 Dec 2026 10:" +
         (n < 10 ? "0" : "") + std::to_string(n) +
         ":00 +0000\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nBody number " + std::to_string(n) + "\r\n";
}

// Records every Notify call.
class FakeNotifications : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
 public:
  QStringList summaries;
  QList<QVariantMap> hints;
 public slots:
  Q_SCRIPTABLE uint Notify(const QString&, uint, const QString&, const QString& summary, const QString&,
                           const QStringList&, const QVariantMap& h, int) {
    summaries << summary;
    hints << h;
    return uint(100 + summaries.size());
  }
  Q_SCRIPTABLE QStringList GetCapabilities() { return {QStringLiteral("body"), QStringLiteral("actions")}; }
};

}  // namespace

class NewMailTest : public QObject {
  Q_OBJECT

  std::unique_ptr<tovrin_test::DovecotPeer> dovecot;
  std::unique_ptr<tovrin_test::SmtpSink> sink;
  app_test::TestApplication app;
  QDBusConnection fakes_ = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fakes"));
  FakeNotifications notifications_;
  AccountID account{Uuid{}};
  QList<QUrl> played_;

  std::optional<Mailbox> folder(MailboxRole role) const { return app.folder(account, role); }
  bool modelListHas(const MailboxID& id, const std::string& subject) const {
    if (auto list = app.model->messagesInMailbox(id))
      for (const auto& m : *list)
        if (m.subject == subject) return true;
    return false;
  }
  // One background poll of the inbox, as the poll loop's tick runs it.
  void pollInbox() {
    auto polled = app.services->sync().runMailboxRefreshReporting(account, folder(MailboxRole::inbox)->id,
                                                                  "backgroundPoll");
    QVERIFY(await(polled));
    QVERIFY2(!polled.result(), qPrintable(polled.result().value_or(QString())));
  }

 private slots:
  void initTestCase() {
    QVERIFY(fakes_.isConnected());
    QVERIFY(fakes_.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &notifications_,
                                  QDBusConnection::ExportScriptableSlots));
    QVERIFY(fakes_.registerService(QStringLiteral("org.freedesktop.Notifications")));
    TovrinMailSoundSettings::setPlayerForTesting([this](const QUrl& url) { played_ << url; });

    dovecot = std::make_unique<tovrin_test::DovecotPeer>();
    tovrin_test::SmtpSink::Options sinkOptions;
    sinkOptions.user = dovecot->user();
    sinkOptions.password = dovecot->password();
    sink = std::make_unique<tovrin_test::SmtpSink>(sinkOptions);
    const std::string trust = app.dir.filePath(QStringLiteral("trust.pem")).toStdString();
    app_test::writeTrustFile(trust, {dovecot->ca_file(), sink->ca_file()});
    qputenv("SSL_CERT_FILE", QByteArray::fromStdString(trust));
    for (int n = 1; n <= 3; ++n) dovecot->seed_message("INBOX", rfc822(n));
    dovecot->seed_message("Sent", rfc822(30), {"\\Seen"});

    QVERIFY(app.start());
    // The window is in front: whether a notification is posted depends on the folder shown.
    app.model->setApplicationActiveProbe([] { return true; });
    const auto added = app.addImapAccount(*dovecot, *sink);
    QVERIFY2(added.has_value(), qPrintable(app.model->logging()->lastErrorMessageText()));
    account = *added;
    QVERIFY(waitUntil([&] { return folder(MailboxRole::inbox) && folder(MailboxRole::sent); }));
    const MailboxID inbox = folder(MailboxRole::inbox)->id;
    QVERIFY(waitUntil([&] { return modelListHas(inbox, "Message 3"); }));
  }

  void cleanupTestCase() {
    app.stop();
    TovrinMailSoundSettings::setPlayerForTesting({});
  }

  // Sent shown: the poll stores the new inbox mail, the model lists it though it shows another
  // folder, and a notification names the sender and the program's desktop entry.
  void mailPolledIntoAnInboxNotShownIsNotified() {
    const MailboxID inbox = folder(MailboxRole::inbox)->id;
    app.model->mailSelection()->selectMailbox(folder(MailboxRole::sent)->id);
    pollInbox();  // the inbox's first list after start-up only primes it
    const int sounds = played_.size();
    notifications_.summaries.clear();

    dovecot->seed_message("INBOX", rfc822(4));
    pollInbox();
    QVERIFY(waitUntil([&] { return modelListHas(inbox, "Message 4"); }));
    QVERIFY(waitUntil([&] { return !notifications_.summaries.isEmpty(); }));
    QCOMPARE(notifications_.summaries, QStringList{QStringLiteral("Sender 4")});
    QCOMPARE(notifications_.hints.first().value(QStringLiteral("desktop-entry")).toString(),
             TovrinBundledOAuthClients::applicationIdentifier());
    QCOMPARE(played_.size(), sounds + 1);
  }

  // The inbox shown and the window in front: the sound, and no notification.
  void mailPolledIntoTheInboxShownOnlySounds() {
    const MailboxID inbox = folder(MailboxRole::inbox)->id;
    app.model->mailSelection()->selectMailbox(inbox);
    const int sounds = played_.size();
    notifications_.summaries.clear();

    dovecot->seed_message("INBOX", rfc822(5));
    pollInbox();
    QVERIFY(waitUntil([&] { return modelListHas(inbox, "Message 5"); }));
    QVERIFY(waitUntil([&] { return played_.size() == sounds + 1; }));
    // A notification, had one been asked for, goes out on the same turn as the sound.
    QTest::qWait(200);
    QVERIFY(notifications_.summaries.isEmpty());
  }

  // Moving the pointer or typing keeps the planner from counting the user idle; a burst of input
  // gives one stamp.
  void inputCountsAsUserActivity() {
    auto& sync = app.services->sync();
    QVERIFY(waitUntil([&] { return sync.mailOrchestrator().has_value(); }));
    const int before = sync.inputActivityStamps();
    QObject target;
    for (auto type : {QEvent::MouseMove, QEvent::KeyPress, QEvent::MouseMove}) {
      QEvent input(type);
      QCoreApplication::sendEvent(&target, &input);
    }
    QCOMPARE(sync.inputActivityStamps(), before + 1);
    QEvent other(QEvent::Timer);
    QCoreApplication::sendEvent(&target, &other);
    QCOMPARE(sync.inputActivityStamps(), before + 1);
  }
};

QTEST_MAIN(NewMailTest)
#include "new_mail_test.moc"
