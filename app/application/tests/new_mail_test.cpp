// New mail a person hears of, in the graph tovrin-mail builds, on a private session bus with a
// fake notification service, against Dovecot: mail that a background poll brings to the inbox
// while another folder is shown is stored, listed in the model and posted as a notification of
// the program's desktop entry; the same mail with the inbox shown plays the sound only. The
// user's input (pointer, keys) tells the poll planner the user is active, at most once per gap.
#include <QDBusConnection>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QtTest>

#include "mail_peers.hpp"
#include "test_application.hpp"
#include "tovrin_app_platform/oauth_clients.hpp"
#include "tovrin_app_mail/mail_loops.hpp"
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

  std::unique_ptr<app_test::MailPeers> peers;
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

    peers = std::make_unique<app_test::MailPeers>("new_mail");
    for (int n = 1; n <= 3; ++n) peers->dovecot.seed_message("INBOX", rfc822(n));
    peers->dovecot.seed_message("Sent", rfc822(30), {"\\Seen"});

    QVERIFY(app.start());
    // The window is in front: whether a notification is posted depends on the folder shown.
    app.model->setApplicationActiveProbe([] { return true; });
    const auto added = app.addImapAccount(peers->dovecot, peers->sink);
    QVERIFY2(added.has_value(), qPrintable(app.model->logging()->lastErrorMessageText()));
    account = *added;
    QVERIFY(waitUntil([&] { return folder(MailboxRole::inbox) && folder(MailboxRole::sent); }));
    const MailboxID inbox = folder(MailboxRole::inbox)->id;
    QVERIFY(waitUntil([&] { return modelListHas(inbox, "Message 3"); }));
  }

  void cleanupTestCase() {
    app.stop();
    peers.reset();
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

    peers->dovecot.seed_message("INBOX", rfc822(4));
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

    peers->dovecot.seed_message("INBOX", rfc822(5));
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

  // The unified Sent shown, the program started again: the poll loop's own cycle, with no launch
  // sync and no refresh on activation to help it, fetches the inbox's new mail too, stores it, and
  // the notification service is asked once; the loop then waits no longer than the background
  // interval for its next cycle.
  void thePollLoopBringsInboxMailWhileTheUnifiedSentIsShown() {
    app.stop();
    ApplicationServicesOptions wiring;
    wiring.sync.syncOnStartup = false;
    wiring.observeBecameActive = [](QObject*, std::function<void()>) { return QMetaObject::Connection(); };
    QObject scope;
    std::vector<SyncWorkItem> polled;
    std::vector<std::uint64_t> waits;
    QVERIFY(app.start(nullptr, wiring, [&] {
      // The loops wait for the window's first frame: the folder shown is chosen before it.
      app.model->holdUntilFirstFrame();
      QObject::connect(&app.services->sync(), &SyncCoordinator::workItemFinished, &scope,
                       [&](const SyncWorkItem& item, bool ok, const QString&, bool) {
                         if (ok && item.trigger == "backgroundPoll") polled.push_back(item);
                       });
      QObject::connect(&app.services->loops(), &MailLoops::pollingWaitStarted, &scope,
                       [&](std::uint64_t secs) { waits.push_back(secs); });
    }));
    const auto opened = qScopeGuard([&] { app.model->firstFrameShown(); });
    app.model->setApplicationActiveProbe([] { return true; });
    QVERIFY(waitUntil([&] { return folder(MailboxRole::inbox) && folder(MailboxRole::sent); }));
    const MailboxID inbox = folder(MailboxRole::inbox)->id;
    app.model->mailSelection()->selectUnifiedMailboxRole(MailboxRole::sent);
    // The inbox's list read again after start-up primes it: only later arrivals are news.
    QVERIFY(await(app.model->hydrateLocalMailStateFromStore()));
    QVERIFY(modelListHas(inbox, "Message 3"));
    peers->dovecot.seed_message("INBOX", rfc822(6));
    const int sounds = played_.size();
    notifications_.summaries.clear();

    app.model->firstFrameShown();
    QVERIFY2(waitUntil([&] { return !waits.empty(); }), "the poll loop ran no cycle");
    QVERIFY(std::any_of(polled.begin(), polled.end(), [&](const SyncWorkItem& item) { return item.mailboxId == inbox; }));
    QVERIFY(std::any_of(polled.begin(), polled.end(),
                        [&](const SyncWorkItem& item) { return item.mailboxId == folder(MailboxRole::sent)->id; }));
    QVERIFY(waits.front() <= 120);
    auto store = app.model->store();
    auto stored = app.model->runOnCore([store, inbox] {
      for (const auto& m : store->listMessages(inbox))
        if (m.subject == "Message 6") return true;
      return false;
    });
    QVERIFY(await(stored));
    QVERIFY2(stored.result(), "the inbox's new mail was not stored");
    QVERIFY(waitUntil([&] { return modelListHas(inbox, "Message 6"); }));
    QVERIFY(waitUntil([&] { return !notifications_.summaries.isEmpty(); }));
    // A second notification, had one been asked for, goes out on the same turns.
    QTest::qWait(200);
    QCOMPARE(notifications_.summaries, QStringList{QStringLiteral("Sender 6")});
    QCOMPARE(played_.size(), sounds + 1);
  }
};

QTEST_MAIN(NewMailTest)
#include "new_mail_test.moc"
