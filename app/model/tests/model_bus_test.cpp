// The application model on a private session bus (see with_session_bus.sh) over a real store file
// and the real core: the title-bar activity, the unread badge with its launcher signal, the
// new-mail rule with notifications captured by a fake notification service, the visible list and
// its row changes, the delete-folder request, and wake and network re-entry with a fake logind
// and an injected network state. No core call may come from the GUI thread.
#include <QDBusConnection>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QtTest>
#include <atomic>
#include <future>
#include <utility>
#include <QDBusUnixFileDescriptor>
#include <fcntl.h>
#include <unistd.h>

#include "tovrin_app_adapters/core_mail_store.hpp"
#include "tovrin_app_model/app_model.hpp"
#include "tovrin_app_platform/oauth_clients.hpp"
#include "tovrin_app_platform/thread_handover.hpp"
#include "tovrin_bindings/runtime.hpp"
#include "gui_thread_core_calls.hpp"
#include "no_secrets.hpp"
#include "wait_bound.hpp"

using namespace tovrin_app;
using namespace app_test;

namespace {

std::shared_ptr<MailStore> openStore(const std::string& path) {
  return std::make_shared<CoreMailStore>(path, std::make_shared<NoSecrets>());
}

AccountID accountId(int n) { return AccountID(*Uuid::parse(QStringLiteral("0000000%1-0000-4000-8000-000000000000").arg(n).toStdString())); }

Account account(int n) {
  Account a;
  a.id = accountId(n);
  a.displayName = "Account " + std::to_string(n);
  a.emailAddress = "user" + std::to_string(n) + "@example.test";
  a.authType = AuthType::usernamePassword;
  a.sortOrder = n;
  a.createdAt = instantFromUnixSeconds(1000 + n);
  a.updatedAt = a.createdAt;
  return a;
}

Message message(const AccountID& owner, const std::string& id, const std::string& folder, std::int64_t receivedAt,
                bool read = false) {
  Message m(owner, id);
  m.mailboxIds = {MailboxID(owner, folder)};
  m.from = MailAddress{std::string("Sender ") + id, "sender@example.test"};
  m.subject = "Subject " + id;
  m.receivedAt = instantFromUnixSeconds(receivedAt);
  m.bodyPlain = "Body of " + id;
  m.snippet = "Snippet " + id;
  m.storeHasBodyPayload = true;
  m.attachmentMetadataConfirmed = true;
  if (read) m.flags = {MessageFlag::read};
  return m;
}

// Records every Notify call the model sends.
class FakeNotifications : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
 public:
  QStringList summaries;
  QStringList bodies;
  QList<QVariantMap> hints;
  QList<uint> replaces;
  QList<QStringList> actions;
  QStringList capabilities{QStringLiteral("body"), QStringLiteral("body-markup"), QStringLiteral("actions")};
 public slots:
  Q_SCRIPTABLE uint Notify(const QString&, uint replacesId, const QString&, const QString& summary, const QString& body,
                           const QStringList& a, const QVariantMap& h, int) {
    summaries << summary;
    bodies << body;
    hints << h;
    replaces << replacesId;
    actions << a;
    return replacesId != 0 ? replacesId : uint(100 + summaries.size());
  }
  Q_SCRIPTABLE QStringList GetCapabilities() { return capabilities; }
};

// Catches the launcher-entry signal.
class LauncherRecorder : public QObject {
  Q_OBJECT
 public:
  QList<QVariantMap> updates;
  QStringList uris;
 public slots:
  void onUpdate(const QString& uri, const QVariantMap& properties) {
    uris << uri;
    updates << properties;
  }
};

// Grants sleep delay locks: each is one end of a pipe; the lock ends when the client closes it.
class FakeLogind : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")
 public:
  QStringList calls;
  int readEnd = -1;
  ~FakeLogind() override {
    if (readEnd >= 0) ::close(readEnd);
  }
  // True once every holder of the last lock has closed its end.
  bool lastLockReleased() const {
    char byte;
    return readEnd >= 0 && ::read(readEnd, &byte, 1) == 0;
  }
 public slots:
  Q_SCRIPTABLE QDBusUnixFileDescriptor Inhibit(const QString& what, const QString& who, const QString& why,
                                               const QString& mode) {
    calls << QStringList{what, who, why, mode}.join(QLatin1Char('/'));
    int ends[2];
    if (::pipe(ends) != 0) return {};
    if (readEnd >= 0) ::close(readEnd);
    readEnd = ends[0];
    ::fcntl(readEnd, F_SETFL, O_NONBLOCK);  // a held lock reads as "would block"
    QDBusUnixFileDescriptor granted(ends[1]);  // dups the descriptor
    ::close(ends[1]);
    return granted;
  }
};

class FakeNetwork final : public NetworkReachability {
  Q_OBJECT
 public:
  bool isConnected() const override { return connected_; }
  void set(bool connected) {
    connected_ = connected;
    emit connectedChanged(connected);
  }
  bool connected_ = true;
};

struct Folder {
  const char* id;
  const char* name;
  MailboxRole role;
};
const Folder kInboxFolder{"INBOX", "Inbox", MailboxRole::inbox};
const Folder kArchiveFolder{"Archive", "Archive", MailboxRole::archive};
const Folder kSentFolder{"Sent", "Sent", MailboxRole::sent};

// The settings file and the database of one run, seeded through a store of its own.
struct Profile {
  QTemporaryDir dir;
  std::unique_ptr<Preferences> preferences;
  QString databasePath;
  Profile() {
    preferences = std::make_unique<Preferences>(dir.filePath(QStringLiteral("config/TovrinMail.json")));
    databasePath = dir.filePath(QStringLiteral("tovrinmail.sqlite"));
  }
  // The numbered accounts, each with the same folders, and the messages.
  void seed(std::initializer_list<int> accounts, std::initializer_list<Folder> folders,
            const std::vector<Message>& messages = {}) {
    tovrin_bindings::setCoreEntryCheck(nullptr);
    auto store = openStore(databasePath.toStdString());
    store->migrate();
    for (int n : accounts) {
      store->upsertAccount(account(n));
      for (const auto& f : folders) store->upsertMailbox(Mailbox(std::nullopt, accountId(n), f.id, f.name, f.role));
    }
    if (!messages.empty()) store->upsertMessages(messages);
    store.reset();
    tovrin_bindings::setCoreEntryCheck(&countGuiThreadCoreCalls);
  }
};

// A continuation may run at once when its work has already finished, so signals are counted
// rather than waited for one by one.
bool reaches(QSignalSpy& spy, int count) {
  QElapsedTimer timer;
  timer.start();
  while (spy.count() < count && timer.elapsed() < app_test::kWaitBound) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  return spy.count() >= count;
}

}  // namespace

// Starts a reload of the shown lists with every worker held just before the reload takes its
// copy of the lists, so its store read waits until a test has changed them; `letGo` releases them
// (and a test that fails first: workers left held would keep the model from ending).
struct HeldReload {
  AppModel& model;
  std::promise<void> release;
  bool released = false;
  bool held = false;
  QFuture<void> done;
  explicit HeldReload(AppModel& m) : model(m) {
    std::shared_future<void> released = release.get_future().share();
    // The pool's queue hands each job to its worker under Qt's lock, which the thread checker cannot see.
    model.setMailboxCountsRefresh([this, released](const AccountID&) {
      for (int i = 0; i < model.corePool().maxThreadCount(); ++i)
        model.corePool().start(std::function<void()>(handover::Sent([released] { released.wait(); })));
      held = true;
      return QtFuture::makeReadyFuture();
    });
    done = model.hydrateLocalMailStateFromStore();
  }
  void letGo() {
    if (!std::exchange(released, true)) release.set_value();
  }
  ~HeldReload() {
    letGo();
    model.setMailboxCountsRefresh({});
  }
};

class ModelBusTest : public QObject {
  Q_OBJECT

 private:
  QDBusConnection fakes_ = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fakes"));
  FakeNotifications notifications_;
  LauncherRecorder launcher_;
  FakeNetwork network_;
  FakeLogind logind_;
  QList<QUrl> played_;

  AppModelOptions options(Profile& profile) {
    AppModelOptions o;
    o.databasePath = profile.databasePath;
    o.openStore = openStore;
    o.preferences = profile.preferences.get();
    o.launcherBus = QDBusConnection::sessionBus();
    o.notificationBus = QDBusConnection::sessionBus();
    o.sleepBus = QDBusConnection::sessionBus();
    o.network = &network_;
    return o;
  }

  static bool started(AppModel& model) {
    QSignalSpy finished(&model, &AppModel::bootstrapFinished);
    model.start();
    return reaches(finished, 1);
  }

  // Bootstrapped, and the visible list's rows applied.
  static bool startedWithRows(AppModel& model) {
    QSignalSpy rows(model.messageList(), &MessageListModel::rowsApplied);
    return started(model) && reaches(rows, 1);
  }

  void sendWake() {
    QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1"),
                                                     QStringLiteral("org.freedesktop.login1.Manager"),
                                                     QStringLiteral("PrepareForSleep"));
    signal << false;
    QVERIFY(fakes_.send(signal));
  }

 private slots:
  void initTestCase() {
    QVERIFY(fakes_.isConnected());
    QVERIFY(fakes_.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &notifications_,
                                  QDBusConnection::ExportScriptableSlots));
    QVERIFY(fakes_.registerService(QStringLiteral("org.freedesktop.Notifications")));
    QVERIFY(fakes_.registerObject(QStringLiteral("/org/freedesktop/login1"), &logind_,
                                  QDBusConnection::ExportScriptableSlots));
    QVERIFY(fakes_.registerService(QStringLiteral("org.freedesktop.login1")));
    QVERIFY(fakes_.registerService(QStringLiteral("org.freedesktop.timedate1")));
    QVERIFY(fakes_.connect(QString(), QString(), QStringLiteral("com.canonical.Unity.LauncherEntry"),
                           QStringLiteral("Update"), &launcher_, SLOT(onUpdate(QString, QVariantMap))));
    TovrinMailSoundSettings::setPlayerForTesting([this](const QUrl& url) { played_ << url; });
  }

  void init() {
    startCountingGuiThreadCoreCalls();
    notifications_.summaries.clear();
    notifications_.bodies.clear();
    notifications_.replaces.clear();
    notifications_.actions.clear();
    launcher_.updates.clear();
    played_.clear();
    network_.connected_ = true;
  }

  void cleanup() {
    QCOMPARE(stopCountingGuiThreadCoreCalls(), 0);
  }

  void titleBarActivityShowsTheLeadingKind() {
    MailActivity activity;
    using K = MailTitleBarActivityKind;
    QSignalSpy changed(&activity, &MailActivity::mailTitleBarActivityMessageChanged);
    activity.beginMailTitleBarActivity(K::backgroundPoll);
    activity.beginMailTitleBarActivity(K::downloadingBodies);
    QTRY_COMPARE(activity.mailTitleBarActivityMessage(), QStringLiteral("Downloading message content\u2026"));
    activity.endMailTitleBarActivity(K::downloadingBodies);
    QTRY_COMPARE(activity.mailTitleBarActivityMessage(), QStringLiteral("Checking for new mail\u2026"));
    activity.endMailTitleBarActivity(K::backgroundPoll);
    QTRY_VERIFY(!activity.mailTitleBarActivityMessageValue());

    // Many begins and ends in one turn recompute once, and leave the text (none) unchanged: no
    // change is announced. An unmatched end changes no counter.
    changed.clear();
    for (int i = 0; i < 3; ++i) {
      activity.beginMailTitleBarActivity(K::updatingFolders);
      activity.endMailTitleBarActivity(K::updatingFolders);
    }
    activity.endMailTitleBarActivity(K::loadingOlderMail);
    QCoreApplication::processEvents();
    QCOMPARE(changed.count(), 0);
    QCOMPARE(activity.runningCount(K::loadingOlderMail), 0);
    // One change of text is announced once.
    activity.beginMailTitleBarActivity(K::downloadingBodies);
    activity.beginMailTitleBarActivity(K::downloadingBodies);
    QTRY_COMPARE(changed.count(), 1);
    activity.endMailTitleBarActivity(K::downloadingBodies);
    activity.endMailTitleBarActivity(K::downloadingBodies);
    QTRY_COMPARE(changed.count(), 2);

    activity.beginMailTitleBarActivity(K::updatingFolders);
    activity.beginMailTitleBarActivity(K::backgroundPoll);
    QVERIFY(!activity.isMailDatabaseWriteContentionLikely());
    activity.beginMailTitleBarActivity(K::unifiedMailboxSync);
    activity.beginMailTitleBarActivity(K::unifiedMailboxSync);
    activity.endMailTitleBarActivity(K::unifiedMailboxSync);
    QVERIFY(activity.isMailDatabaseWriteContentionLikely());
    QTRY_COMPARE(activity.mailTitleBarActivityMessage(), QStringLiteral("Syncing mail\u2026"));
  }

  // The activity line says the queued changes that wait on a server for as long as they wait:
  // alone while no work runs, after the work's words while some does. The work's own line is
  // left as it was (empty while nothing runs).
  void theActivityLineSaysTheChangesThatWait() {
    MailActivity activity;
    QSignalSpy changed(&activity, &MailActivity::mailActivityLineChanged);
    const QString waits = QStringLiteral("A delete waits in Inbox");
    activity.setMailChangeWaitMessage(waits);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(activity.mailActivityLine(), waits);
    QCOMPARE(activity.mailChangeWaitMessage(), waits);
    QVERIFY(activity.mailTitleBarActivityMessage().isEmpty());
    activity.setMailChangeWaitMessage(waits);
    QCOMPARE(changed.count(), 1);
    activity.beginMailTitleBarActivity(MailTitleBarActivityKind::backgroundPoll);
    QTRY_COMPARE(activity.mailActivityLine(), QStringLiteral("Checking for new mail\u2026 \u00b7 ") + waits);
    activity.endMailTitleBarActivity(MailTitleBarActivityKind::backgroundPoll);
    QTRY_COMPARE(activity.mailActivityLine(), waits);
    changed.clear();
    activity.setMailChangeWaitMessage({});
    QCOMPARE(changed.count(), 1);
    QVERIFY(activity.mailActivityLine().isEmpty());
  }

  void theBadgeCountsUnreadMailOfTheUnifiedInboxes() {
    Profile profile;
    profile.seed({1, 2}, {kInboxFolder, kArchiveFolder},
                 {message(accountId(1), "1", "INBOX", 100), message(accountId(1), "2", "INBOX", 200),
                  message(accountId(1), "3", "INBOX", 300), message(accountId(1), "4", "INBOX", 400, true),
                  message(accountId(1), "5", "Archive", 500), message(accountId(2), "6", "INBOX", 600),
                  message(accountId(2), "7", "INBOX", 700)});
    AppModel model(options(profile));
    QVERIFY(started(model));
    QTRY_COMPARE(model.activity()->inboxBadgeCount(), qint64(5));
    QCOMPARE(model.activity()->windowTitle(), QStringLiteral("Tovrin Mail (5)"));
    QTRY_VERIFY(!launcher_.updates.isEmpty());
    // The launcher entry is the installed desktop entry, named by the application's identifier.
    QCOMPARE(launcher_.uris.last(),
             QStringLiteral("application://") + TovrinBundledOAuthClients::applicationIdentifier() + QStringLiteral(".desktop"));
    QCOMPARE(launcher_.updates.last().value(QStringLiteral("count")).toLongLong(), 5);
    QCOMPARE(launcher_.updates.last().value(QStringLiteral("count-visible")).toBool(), true);

    // Left out of the unified folders: not counted.
    model.setAccountIncludedInUnifiedFolders(accountId(2), false);
    QTRY_COMPARE(model.activity()->inboxBadgeCount(), qint64(3));
    // Hidden by its schedule right now: not counted either; the count of 0 hides the badge.
    model.setAccountDisplaySchedule([](const AccountID& id, Instant) { return id == accountId(1); }, {});
    model.refreshInboxDockBadgeFromStore();
    QTRY_COMPARE(model.activity()->inboxBadgeCount(), qint64(0));
    QCOMPARE(model.activity()->windowTitle(), QStringLiteral("Tovrin Mail"));
    QTRY_COMPARE(launcher_.updates.last().value(QStringLiteral("count-visible")).toBool(), false);
    // Unless the user chose to show it despite the schedule.
    model.setAccountIncludedInUnifiedFolders(accountId(1), true);
    QTRY_COMPARE(model.activity()->inboxBadgeCount(), qint64(3));

    // The newest refresh wins even when an older one answers last.
    const quint64 older = model.activity()->beginBadgeRefresh();
    const quint64 newer = model.activity()->beginBadgeRefresh();
    QVERIFY(model.activity()->applyBadgeCount(newer, 1234));
    QVERIFY(!model.activity()->applyBadgeCount(older, 7));
    QCOMPARE(model.activity()->windowTitle(), QStringLiteral("Tovrin Mail (1234)"));
  }

  // A message in two inbox-role folders of one account (a label named Inbox) counts once; read
  // in both, not at all.
  void aMessageInTwoInboxesCountsOnceOnTheBadge() {
    const Folder label{"Label_7", "Inbox", MailboxRole::inbox};
    const auto inBoth = [&](const AccountID& owner, const std::string& id, std::int64_t at, bool read = false) {
      auto m = message(owner, id, "INBOX", at, read);
      m.mailboxIds.push_back(MailboxID(owner, label.id));
      return m;
    };
    Profile profile;
    profile.seed({1, 2}, {kInboxFolder, label},
                 {inBoth(accountId(1), "both", 100), inBoth(accountId(1), "both-read", 200, true),
                  message(accountId(1), "inbox-only", "INBOX", 300), message(accountId(1), "label-only", "Label_7", 400),
                  inBoth(accountId(2), "other-account", 500)});
    AppModel model(options(profile));
    QVERIFY(started(model));
    QTRY_COMPARE(model.activity()->inboxBadgeCount(), qint64(4));
    QCOMPARE(model.activity()->windowTitle(), QStringLiteral("Tovrin Mail (4)"));
  }

  void newMailNotifiesForOneTo24Messages_data() {
    QTest::addColumn<int>("fresh");
    QTest::addColumn<bool>("read");
    QTest::addColumn<int>("sounds");
    QTest::addColumn<QString>("summary");  // empty: no notification
    QTest::newRow("one") << 1 << false << 1 << QStringLiteral("Sender n0");
    QTest::newRow("three") << 3 << false << 1 << QStringLiteral("3 new messages");
    QTest::newRow("twenty-four") << 24 << false << 1 << QStringLiteral("24 new messages");
    QTest::newRow("twenty-five") << 25 << false << 0 << QString();
    QTest::newRow("one already read") << 1 << true << 1 << QString();
  }

  void newMailNotifiesForOneTo24Messages() {
    QFETCH(int, fresh);
    QFETCH(bool, read);
    QFETCH(int, sounds);
    QFETCH(QString, summary);
    Profile profile;
    profile.seed({1}, {kInboxFolder},
                 {message(accountId(1), "a", "INBOX", 100), message(accountId(1), "b", "INBOX", 200)});
    AppModel model(options(profile));
    QVERIFY(started(model));
    const MailboxID inbox(accountId(1), "INBOX");
    const auto hydrated = model.messagesInMailbox(inbox);
    QVERIFY(hydrated);
    QCOMPARE(hydrated->size(), std::size_t{2});

    // The first commit with a prior list only primes the inbox.
    const std::vector<Message> before = *hydrated;
    std::vector<Message> primedWith = before;
    primedWith.insert(primedWith.begin(), message(accountId(1), "p", "INBOX", 250));
    model.commitMailboxMessageList(inbox, primedWith, &before);
    std::vector<Message> next = primedWith;
    for (int i = 0; i < fresh; ++i)
      next.insert(next.begin(), message(accountId(1), "n" + std::to_string(i), "INBOX", 1000 + i, read));
    model.commitMailboxMessageList(inbox, next, &primedWith);
    QCOMPARE(played_.size(), sounds);
    QTest::qWait(200);
    if (summary.isEmpty()) {
      QVERIFY(notifications_.summaries.isEmpty());
    } else {
      QTRY_COMPARE(notifications_.summaries, QStringList{summary});
      QVERIFY(notifications_.bodies.first().startsWith(QStringLiteral("Account 1\n")));
      QCOMPARE(notifications_.hints.first().value(QStringLiteral("suppress-sound")).toBool(), true);
      // The same desktop entry as the window's and the launcher badge's.
      QCOMPARE(notifications_.hints.first().value(QStringLiteral("desktop-entry")).toString(),
               TovrinBundledOAuthClients::applicationIdentifier());
    }
  }

  // Escaped for a markup-rendering server, replaced instead of stacked, and a click reports
  // the message; a closed notification is posted anew.
  void notificationsReplaceEscapeAndReportClicks() {
    MailNotificationService service(QDBusConnection::sessionBus());
    QSignalSpy clicks(&service, &MailNotificationService::activated);
    const MailboxID inbox(accountId(1), "INBOX");
    Message hostile = message(accountId(1), "h1", "INBOX", 100);
    hostile.from = MailAddress{std::string("<b>Eve</b> & Co"), "eve@example.test"};
    hostile.subject = "<a href=\"https://evil.example\">Pay</a>";
    hostile.snippet.reset();
    const QString identifier = MailNotificationService::notificationIdentifier(hostile.id);
    auto deliverAndWait = [&](const std::vector<Message>& list) {
      const auto before = notifications_.summaries.size();
      QVERIFY(service.deliver(list, inbox, QStringLiteral("Account <1>"), QStringLiteral("Inbox")));
      QTRY_COMPARE(notifications_.summaries.size(), before + 1);
      // The server's id comes back in a reply of its own; a repeat can only replace once it has.
      QTRY_COMPARE(service.serverIdOf(identifier), std::optional<uint>(notifications_.replaces.last() != 0
                                                                           ? notifications_.replaces.last()
                                                                           : 100 + uint(notifications_.summaries.size())));
    };
    deliverAndWait({hostile});
    QCOMPARE(notifications_.summaries.last(), QStringLiteral("&lt;b&gt;Eve&lt;/b&gt; &amp; Co"));
    QCOMPARE(notifications_.bodies.last(),
             QStringLiteral("Account &lt;1&gt;\n&lt;a href=&quot;https://evil.example&quot;&gt;Pay&lt;/a&gt;"));
    QCOMPARE(notifications_.actions.last(), (QStringList{QStringLiteral("default"), QStringLiteral("Open")}));
    QCOMPARE(notifications_.replaces.last(), 0u);
    const uint serverId = 100 + uint(notifications_.summaries.size());

    deliverAndWait({hostile});
    QCOMPARE(notifications_.replaces.last(), serverId);

    QDBusMessage click = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/Notifications"),
                                                    QStringLiteral("org.freedesktop.Notifications"),
                                                    QStringLiteral("ActionInvoked"));
    click << serverId << QStringLiteral("default");
    QVERIFY(fakes_.send(click));
    QTRY_COMPARE(clicks.size(), 1);
    QCOMPARE(clicks.first().at(0).toString(), QString::fromStdString(inbox.storageKey()));
    QCOMPARE(clicks.first().at(1).toString(), QString::fromStdString(hostile.id.storageKey()));
    QCOMPARE(clicks.first().at(2).toString(), QString::fromStdString(accountId(1).uuidString()));

    QDBusMessage closed = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/Notifications"),
                                                     QStringLiteral("org.freedesktop.Notifications"),
                                                     QStringLiteral("NotificationClosed"));
    closed << serverId << 2u;
    QVERIFY(fakes_.send(closed));
    QTRY_VERIFY(!service.serverIdOf(identifier));
    deliverAndWait({hostile});
    QCOMPARE(notifications_.replaces.last(), 0u);

    // A batch names the mailbox but no message.
    const auto batch = MailNotificationService::notificationFor({hostile, message(accountId(1), "h2", "INBOX", 200)},
                                                                inbox, QStringLiteral("A"), QStringLiteral("Inbox"), 42);
    QCOMPARE(batch->identifier, QStringLiteral("tovrin.mail.batch.") + QString::fromStdString(inbox.storageKey()) +
                                    QStringLiteral(".42"));
    QVERIFY(batch->messageKey.isEmpty());
    QCOMPARE(batch->summary, QStringLiteral("2 new messages"));
  }

  // A poll that finds new mail has fetched and stored it (a large message holds tens of MB while
  // it passes): memory goes back after it, whether the mail is listed while the poll is shown or
  // after it ended. A poll that lists nothing new asks for nothing.
  void newMailListedByAPollGivesMemoryBack() {
    Profile profile;
    profile.seed({1}, {kInboxFolder}, {message(accountId(1), "a", "INBOX", 100)});
    AppModel model(options(profile));
    QVERIFY(started(model));
    const MailboxID inbox(accountId(1), "INBOX");
    const auto hydrated = model.messagesInMailbox(inbox);
    QVERIFY(hydrated);
    const std::vector<Message> before = *hydrated;
    model.commitMailboxMessageList(inbox, before, &before);  // primes the inbox
    MailActivity& activity = *model.activity();
    QTRY_VERIFY(activity.mailTitleBarActivityMessage().isEmpty());
    const int asked = model.memoryGiveBacksAsked();
    using K = MailTitleBarActivityKind;
    const auto with = [](std::vector<Message> list, const char* id, int at) {
      list.insert(list.begin(), message(accountId(1), id, "INBOX", at, true));  // read: no notification
      return list;
    };

    activity.beginMailTitleBarActivity(K::backgroundPoll);
    QTRY_VERIFY(!activity.mailTitleBarActivityMessage().isEmpty());
    model.commitMailboxMessageList(inbox, before, &before);
    activity.endMailTitleBarActivity(K::backgroundPoll);
    QTRY_VERIFY(activity.mailTitleBarActivityMessage().isEmpty());
    QCOMPARE(model.memoryGiveBacksAsked(), asked);

    activity.beginMailTitleBarActivity(K::backgroundPoll);
    QTRY_VERIFY(!activity.mailTitleBarActivityMessage().isEmpty());
    const auto one = with(before, "n1", 200);
    model.commitMailboxMessageList(inbox, one, &before);
    activity.endMailTitleBarActivity(K::backgroundPoll);
    QTRY_VERIFY(activity.mailTitleBarActivityMessage().isEmpty());
    QCOMPARE(model.memoryGiveBacksAsked(), asked + 1);

    const auto two = with(one, "n2", 300);
    model.commitMailboxMessageList(inbox, two, &one);
    QCOMPARE(model.memoryGiveBacksAsked(), asked + 2);
  }

  void newMailStaysSilentOutsideAPrimedInbox() {
    Profile profile;
    profile.seed({1}, {kInboxFolder, kSentFolder});
    AppModel model(options(profile));
    QVERIFY(started(model));
    const MailboxID sent(accountId(1), "Sent");
    const std::vector<Message> empty;
    const std::vector<Message> one{message(accountId(1), "s1", "Sent", 100)};
    model.commitMailboxMessageList(sent, one, &empty);
    model.commitMailboxMessageList(sent, {message(accountId(1), "s2", "Sent", 200), one.front()}, &one);
    // An inbox whose first list with a prior list came in: primed, silent.
    const MailboxID inbox(accountId(1), "INBOX");
    model.commitMailboxMessageList(inbox, {message(accountId(1), "i1", "INBOX", 100)}, &empty);
    // An empty new list does not prime.
    QTest::qWait(100);
    QVERIFY(played_.isEmpty());
    QVERIFY(notifications_.summaries.isEmpty());

    // The user looks at that very inbox: sound, no notification.
    model.setApplicationActiveProbe([] { return true; });
    model.mailSelection()->selectMailbox(inbox);
    const std::vector<Message> prior{message(accountId(1), "i1", "INBOX", 100)};
    model.commitMailboxMessageList(inbox, {message(accountId(1), "i2", "INBOX", 200), prior.front()}, &prior);
    QCOMPARE(played_.size(), 1);
    QTest::qWait(200);
    QVERIFY(notifications_.summaries.isEmpty());
  }

  // A reload reads the newest page of each inbox: when mail leaves the top of a large inbox
  // (another client deletes it, a rule or the user moves it), older unread mail slides into the
  // page, and that is not new mail: no sound, no notification. Mail stored in the inbox since,
  // moved in or arrived, still is.
  void olderMailSlidingIntoThePageIsNotNewMail() {
    Profile profile;
    std::vector<Message> many;
    for (int i = 0; i < 230; ++i) many.push_back(message(accountId(1), "m" + std::to_string(i), "INBOX", 1000 + i));
    profile.seed({1}, {kInboxFolder, kArchiveFolder}, many);
    AppModel model(options(profile));
    QVERIFY(started(model));
    const MailboxID inbox(accountId(1), "INBOX");
    const auto reload = [&] {
      QFuture<void> done = model.hydrateLocalMailStateFromStore();
      return QTest::qWaitFor([&] { return done.isFinished(); }, app_test::kWaitBound);
    };
    const auto holds = [&](const std::string& id) {
      const auto list = model.messagesInMailbox(inbox);
      return list && std::any_of(list->begin(), list->end(), [&](const Message& m) { return m.providerMessageId == id; });
    };
    QVERIFY(holds("m229"));
    QVERIFY(!holds("m29"));  // beyond the first page
    QVERIFY(reload());       // the first reload with a list before it only primes
    QTest::qWait(100);
    QVERIFY(played_.isEmpty());

    struct Step {
      const char* name;
      std::function<void(MailStore&)> change;
      int sounds;             // sounds played by the reload after the change
      QStringList summaries;  // notifications posted by it
    };
    const std::vector<Step> steps = {
        {"another client deletes the three newest",
         [](MailStore& store) {
           for (const char* id : {"m229", "m228", "m227"}) store.deleteMessage(MessageID(accountId(1), id));
         },
         0, {}},
        {"a rule moves the newest to the archive",
         [](MailStore& store) {
           auto m = *store.loadMessage(MessageID(accountId(1), "m226"));
           m.mailboxIds = {MailboxID(accountId(1), "Archive")};
           store.upsertMessage(m);
         },
         0, {}},
        {"another client moves it back to the inbox, read", [](MailStore& store) {
           auto m = *store.loadMessage(MessageID(accountId(1), "m226"));
           m.mailboxIds = {MailboxID(accountId(1), "INBOX")};
           m.flags = {MessageFlag::read};
           store.upsertMessage(m);
         },
         1, {}},
        {"an older message is moved in, unread", [](MailStore& store) {
           store.upsertMessage(message(accountId(1), "o1", "INBOX", 1100));
         },
         1, {QStringLiteral("Sender o1")}},
        {"new mail arrives", [](MailStore& store) { store.upsertMessage(message(accountId(1), "n1", "INBOX", 5000)); },
         1, {QStringLiteral("Sender n1")}},
        {"the new mail is deleted again",
         [](MailStore& store) { store.deleteMessage(MessageID(accountId(1), "n1")); }, 0, {}},
    };
    for (const auto& step : steps) {
      played_.clear();
      notifications_.summaries.clear();
      tovrin_bindings::setCoreEntryCheck(nullptr);
      auto store = openStore(profile.databasePath.toStdString());
      step.change(*store);
      store.reset();
      tovrin_bindings::setCoreEntryCheck(&countGuiThreadCoreCalls);
      QVERIFY2(reload(), step.name);
      // A notification, had one been asked for, goes out a turn after the sound.
      QTest::qWait(200);
      QVERIFY2(played_.size() == step.sounds, step.name);
      QVERIFY2(notifications_.summaries == step.summaries, qPrintable(notifications_.summaries.join(QLatin1Char('|'))));
    }
    // The page moved down past the mail that left: older rows are in it now.
    QVERIFY(holds("m28"));
    QVERIFY(!holds("m27"));
  }

  void theVisibleFolderLoadsInPagesAndChangesByRows() {
    Profile profile;
    std::vector<Message> many;
    for (int i = 0; i < 300; ++i) many.push_back(message(accountId(1), "m" + std::to_string(i), "INBOX", 1000 + i));
    many.push_back(message(accountId(1), "old", "Archive", 10));
    profile.seed({1}, {kInboxFolder, kArchiveFolder}, many);
    AppModel model(options(profile));
    QVERIFY(startedWithRows(model));
    MessageListModel& list = *model.messageList();
    QCOMPARE(list.rowCount(), MessageListModel::kPageSize);
    // Only the newest page of the visible folder was read from the store.
    QCOMPARE(list.totalCount(), MessageListModel::kPageSize);
    const auto roles = list.roleNames();
    QCOMPARE(list.index(0).data(roles.key("subject")).toString(), QStringLiteral("Subject m299"));
    QCOMPARE(list.index(0).data(roles.key("isRead")).toBool(), false);
    QVERIFY(!model.messagesInMailbox(MailboxID(accountId(1), "Archive")));

    // At the end of what is in memory the list asks for the next page from the store, once.
    QVERIFY(model.mailboxHasMoreInStore(MailboxID(accountId(1), "INBOX")));
    QVERIFY(list.canFetchMore({}));
    QSignalSpy more(&list, &MessageListModel::rowsApplied);
    list.fetchMore({});
    QVERIFY(!list.canFetchMore({}));
    QVERIFY(reaches(more, 1));
    QVERIFY(!model.mailboxHasMoreInStore(MailboxID(accountId(1), "INBOX")));
    QCOMPARE(list.totalCount(), 300);
    QCOMPARE(list.rowCount(), MessageListModel::kPageSize);
    QVERIFY(list.canFetchMore({}));
    list.fetchMore({});
    QCOMPARE(list.rowCount(), 300);
    QCOMPARE(list.index(299).data(roles.key("subject")).toString(), QStringLiteral("Subject m0"));
    // The store's last page was short: the list ends there.
    QVERIFY(!list.canFetchMore({}));

    // A newer list: one message arrives, one goes, one is read. Only those rows change.
    const MailboxID inbox(accountId(1), "INBOX");
    const std::vector<Message> before = *model.messagesInMailbox(inbox);
    std::vector<Message> after = before;
    after.erase(after.begin() + 10);
    after[0].flags = {MessageFlag::read};
    after.insert(after.begin(), message(accountId(1), "new", "INBOX", 5000));
    QSignalSpy inserted(&list, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&list, &QAbstractItemModel::rowsRemoved);
    QSignalSpy changed(&list, &QAbstractItemModel::dataChanged);
    QSignalSpy reset(&list, &QAbstractItemModel::modelReset);
    QSignalSpy applied(&list, &MessageListModel::rowsApplied);
    model.commitMailboxMessageList(inbox, after, nullptr);
    QVERIFY(reaches(applied, 1));
    QCOMPARE(reset.count(), 0);
    QCOMPARE(inserted.count(), 1);
    QCOMPARE(inserted.first().at(1).toInt(), 0);
    QCOMPARE(removed.count(), 1);
    QCOMPARE(removed.first().at(1).toInt(), 10);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.first().at(0).value<QModelIndex>().row(), 1);
    QCOMPARE(list.rowCount(), 300);
    QCOMPARE(list.index(0).data(roles.key("subject")).toString(), QStringLiteral("Subject new"));
    QCOMPARE(list.index(1).data(roles.key("isRead")).toBool(), true);

    // A folder chosen later is shown from what is in memory, rows replaced as a whole.
    model.mailSelection()->selectMailbox(inbox);
    QVERIFY(reaches(applied, 2));
    QCOMPARE(list.totalCount(), 300);
  }

  // A list that held one message twice, followed by the list without the copy: the rows shown
  // stay those of the list, none left pointing past its end.
  void aMessageListedTwiceLeavesTheRowsInStep() {
    Profile profile;
    profile.seed({1}, {kInboxFolder},
                 {message(accountId(1), "1", "INBOX", 100), message(accountId(1), "2", "INBOX", 200)});
    AppModel model(options(profile));
    QVERIFY(startedWithRows(model));
    MessageListModel& list = *model.messageList();
    const MailboxID inbox(accountId(1), "INBOX");
    model.mailSelection()->selectMailbox(inbox);
    QSignalSpy applied(&list, &MessageListModel::rowsApplied);
    QVERIFY(reaches(applied, 1));
    const std::vector<Message> once = *model.messagesInMailbox(inbox);
    QCOMPARE(once.size(), std::size_t(2));
    std::vector<Message> twice = once;
    twice.push_back(once.back());
    model.commitMailboxMessageList(inbox, twice, nullptr);
    QVERIFY(reaches(applied, 2));
    QCOMPARE(list.rowCount(), 3);
    model.commitMailboxMessageList(inbox, once, nullptr);
    QVERIFY(reaches(applied, 3));
    QCOMPARE(list.totalCount(), 2);
    QCOMPARE(list.rowCount(), 2);
    const auto roles = list.roleNames();
    QCOMPARE(list.index(0).data(roles.key("subject")).toString(), QStringLiteral("Subject 2"));
    QCOMPARE(list.index(1).data(roles.key("subject")).toString(), QStringLiteral("Subject 1"));
  }

  // A reload reads the store on a worker; a change to the list in memory meanwhile (a local
  // change the read may be older than) is kept, and the rest of the list comes from the store:
  // a flag changed, a message that left the list (moved or deleted here) stays out, one that
  // joined it (a new id the server gave) stays in. No later change would touch the row again.
  void aReloadOlderThanAListChangeKeepsIt_data() {
    QTest::addColumn<int>("change");
    QTest::addColumn<std::vector<std::string>>("shown");
    QTest::newRow("a flag changed") << 0 << std::vector<std::string>{"2", "1"};
    QTest::newRow("a message left the list") << 1 << std::vector<std::string>{"1"};
    QTest::newRow("a message joined the list") << 2 << std::vector<std::string>{"2", "3", "1"};
  }
  void aReloadOlderThanAListChangeKeepsIt() {
    QFETCH(int, change);
    QFETCH(std::vector<std::string>, shown);
    Profile profile;
    profile.seed({1}, {kInboxFolder},
                 {message(accountId(1), "1", "INBOX", 100), message(accountId(1), "2", "INBOX", 200)});
    AppModel model(options(profile));
    QVERIFY(startedWithRows(model));
    const MailboxID inbox(accountId(1), "INBOX");
    QCOMPARE(model.messagesInMailbox(inbox)->size(), std::size_t(2));

    HeldReload reload(model);
    QTRY_VERIFY(reload.held);
    QCoreApplication::sendPostedEvents();  // the reload has taken its copy and queued its read
    std::vector<Message> changed = *model.messagesInMailbox(inbox);
    const MessageID second(accountId(1), "2");
    if (change == 0)
      for (auto& m : changed)
        if (m.id == second) m.flags = {MessageFlag::read};
    if (change == 1) std::erase_if(changed, [&](const Message& m) { return m.id == second; });
    if (change == 2) changed.insert(changed.begin() + 1, message(accountId(1), "3", "INBOX", 150));
    model.commitMailboxMessageList(inbox, changed, nullptr);
    reload.letGo();
    QTRY_VERIFY(reload.done.isFinished());

    std::vector<std::string> ids;
    for (const auto& m : *model.messagesInMailbox(inbox)) {
      ids.push_back(m.id.providerMessageId);
      QCOMPARE(m.flags.contains(MessageFlag::read), change == 0 && m.id == second);
    }
    QCOMPARE(ids, shown);
  }

  // The same for the user's own marks on a message (follow-up date, category, importance): the
  // store holds them before the list in memory does, so a reload that read the store before
  // the write would take them back, and a follow-up date gone from the list is never reminded.
  void aReloadOlderThanAUserMarkKeepsIt_data() {
    QTest::addColumn<int>("change");
    QTest::newRow("follow-up date set") << 0;
    QTest::newRow("follow-up date cleared") << 1;
    QTest::newRow("category set") << 2;
    QTest::newRow("marked important") << 3;
  }
  void aReloadOlderThanAUserMarkKeepsIt() {
    QFETCH(int, change);
    const Instant date = instantFromUnixSeconds(1'900'000'000);
    Message marked = message(accountId(1), "2", "INBOX", 200);
    if (change == 1) marked.followUpAt = date;
    Profile profile;
    profile.seed({1}, {kInboxFolder}, {message(accountId(1), "1", "INBOX", 100), marked});
    AppModel model(options(profile));
    QVERIFY(startedWithRows(model));
    const MailboxID inbox(accountId(1), "INBOX");
    const MessageID id(accountId(1), "2");

    HeldReload reload(model);
    QTRY_VERIFY(reload.held);
    QCoreApplication::sendPostedEvents();  // the reload has taken its copy and queued its read
    // As the mail actions hand a stored change to the lists; the store keeps the message as seeded.
    model.applyCachedMessageUpdate(id, [&](Message& m) {
      if (change == 0) m.followUpAt = date;
      if (change == 1) m.followUpAt.reset();
      if (change == 2) m.category = MessageColorCategory::green;
      if (change == 3) m.isImportant = true;
    });
    reload.letGo();
    QTRY_VERIFY(reload.done.isFinished());

    const auto shown = model.messagesInMailbox(inbox);
    QCOMPARE(shown->size(), std::size_t(2));
    for (const auto& m : *shown) {
      const bool changed = m.id == id;
      QCOMPARE(m.followUpAt.has_value(), changed && change == 0);
      QCOMPARE(m.category.has_value(), changed && change == 2);
      QCOMPARE(m.isImportant, changed && change == 3);
      QVERIFY(!m.flags.contains(MessageFlag::read));
    }
  }

  // A reload shows the folder as the store holds it, also when its last message has gone (a
  // queued message sent, a draft sent and removed).
  void aReloadShowsAFolderItsLastMessageLeft() {
    Profile profile;
    profile.seed({1}, {kInboxFolder},
                 {message(accountId(1), "1", "INBOX", 100), message(accountId(1), "2", "INBOX", 200)});
    AppModel model(options(profile));
    QVERIFY(startedWithRows(model));
    const MailboxID inbox(accountId(1), "INBOX");
    QCOMPARE(model.messagesInMailbox(inbox)->size(), std::size_t(2));
    for (const char* id : {"2", "1"}) {
      auto store = model.store();
      const MessageID gone(accountId(1), id);
      QFuture<void> deleted = model.runOnCore([store, gone] { store->deleteMessage(gone); });
      QTRY_VERIFY(deleted.isFinished());
      QFuture<void> reload = model.hydrateLocalMailStateFromStore();
      QTRY_VERIFY(reload.isFinished());
      const auto shown = model.messagesInMailbox(inbox);
      QVERIFY(shown);
      QCOMPARE(shown->size(), std::size_t(std::string(id) == "2" ? 1 : 0));
    }
  }

  void aDeleteFolderRequestIsPresentedUntilAnswered() {
    Profile profile;
    AppModel model(options(profile));
    InterfaceRequests& requests = *model.requests();
    QSignalSpy changed(&requests, &InterfaceRequests::deleteFolderConfirmationChanged);
    const DeleteFolderConfirmationRequest request{accountId(1), "Projects", "Projects", MailboxRole::custom,
                                                  "Delete \"Projects\" and its 3 messages?", {}};
    requests.presentDeleteFolderConfirmation(request);
    QVERIFY(requests.hasDeleteFolderConfirmation());
    QCOMPARE(requests.deleteFolderConfirmationMessage(), QStringLiteral("Delete \"Projects\" and its 3 messages?"));
    QCOMPARE(changed.count(), 1);

    std::vector<Mailbox> deleted;
    model.setDeleteFolderHandler([&deleted](const Mailbox& m) { deleted.push_back(m); });
    requests.answerDeleteFolderConfirmation(QStringLiteral("stale"), true);
    QVERIFY(requests.hasDeleteFolderConfirmation());
    requests.answerDeleteFolderConfirmation(requests.deleteFolderConfirmationId(), true);
    QVERIFY(!requests.hasDeleteFolderConfirmation());
    QCOMPARE(deleted.size(), std::size_t{1});
    QCOMPARE(deleted.front().providerMailboxId, std::string("Projects"));

    // Cancel deletes nothing; without a handler the answer is reported, never dropped.
    requests.presentDeleteFolderConfirmation(request);
    requests.answerDeleteFolderConfirmation(requests.deleteFolderConfirmationId(), false);
    QCOMPARE(deleted.size(), std::size_t{1});
    model.setDeleteFolderHandler({});
    requests.presentDeleteFolderConfirmation(request);
    requests.answerDeleteFolderConfirmation(requests.deleteFolderConfirmationId(), true);
    QVERIFY(model.logging()->lastErrorMessageText().startsWith(QStringLiteral("Could not delete folder")));
  }

  // Only a changed Timezone property of timedated announces a new zone.
  void aNewSystemTimeZoneIsAnnounced() {
    Profile profile;
    AppModel model(options(profile));
    QVERIFY(started(model));
    QSignalSpy zone(&model, &AppModel::systemTimeZoneChanged);
    const auto send = [this](const QString& interface, const QVariantMap& changed, const QStringList& invalidated) {
      QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/timedate1"),
                                                       QStringLiteral("org.freedesktop.DBus.Properties"),
                                                       QStringLiteral("PropertiesChanged"));
      signal << interface << changed << invalidated;
      QVERIFY(fakes_.send(signal));
    };
    const QString timedate = QStringLiteral("org.freedesktop.timedate1");
    send(timedate, {{QStringLiteral("NTP"), true}}, {});
    send(QStringLiteral("org.example.Other"), {{QStringLiteral("Timezone"), QStringLiteral("UTC")}}, {});
    send(timedate, {}, {QStringLiteral("Timezone")});
    QTRY_COMPARE(zone.count(), 1);
    send(timedate, {{QStringLiteral("Timezone"), QStringLiteral("Europe/Berlin")}}, {});
    QTRY_COMPARE(zone.count(), 2);
    QTest::qWait(200);
    QCOMPARE(zone.count(), 2);
  }

  void wakeAndNetworkReturnRunOneSequenceAtATime() {
    Profile profile;
    profile.seed({1}, {});
    AppModel model(options(profile));
    QStringList steps;
    int running = 0;
    int overlaps = 0;
    bool holdNext = false;
    std::shared_ptr<QPromise<void>> held;  // a step the test itself finishes
    const auto step = [&](const QString& name) {
      return [&, name](AppModel&) {
        if (++running > 1) ++overlaps;
        steps << name;
        auto promise = std::make_shared<QPromise<void>>();
        promise->start();
        if (holdNext) {
          holdNext = false;
          held = promise;
          return promise->future();
        }
        // Ends a little later, as a provider rebuild or a sync would.
        QTimer::singleShot(20, [promise, &running] {
          --running;
          promise->finish();
        });
        return promise->future();
      };
    };
    model.addReentryStep(step(QStringLiteral("rebuild")));
    model.addReentryStep(step(QStringLiteral("refresh")));
    QSignalSpy woke(&model, &AppModel::systemDidWake);
    logind_.calls.clear();
    QSignalSpy finished(model.reentryGate(), &ReentryGate::sequenceFinished);
    QVERIFY(started(model));

    // Start-up held a sleep delay lock and gave it back when it ended (the bus call may still be
    // on its way to the fake service when start-up has finished).
    QTRY_COMPARE(logind_.calls,
             QStringList{QStringLiteral("sleep/Tovrin Mail/Mail sync and notification delivery/delay")});
    QTRY_VERIFY(logind_.lastLockReleased());
    QVERIFY(!model.sleepInhibitor()->isHeld());

    sendWake();
    QVERIFY(reaches(finished, 1));
    QCOMPARE(woke.count(), 1);
    QCOMPARE(steps, QStringList({QStringLiteral("rebuild"), QStringLiteral("refresh")}));

    // A forced reload wires again without a second observer: one wake, one sequence.
    QSignalSpy reloaded(&model, &AppModel::bootstrapFinished);
    model.reloadFromStorage();
    QVERIFY(reaches(reloaded, 1));
    sendWake();
    QVERIFY(reaches(finished, 2));
    QTest::qWait(200);
    QCOMPARE(model.reentryGate()->completedRuns(), 2);

    // Network: online again without an offline period does nothing; offline then online runs once.
    network_.set(true);
    network_.set(false);
    network_.set(true);
    QVERIFY(reaches(finished, 3));
    QCOMPARE(model.reentryGate()->completedRuns(), 3);

    // Wake and network return together: serialised, the second waits for the first, which is
    // held at its first step until the network is back.
    network_.set(false);
    holdNext = true;
    sendWake();
    QTRY_VERIFY(held);
    QVERIFY(model.reentryGate()->isRunning());
    network_.set(true);
    network_.set(false);
    network_.set(true);
    QCOMPARE(model.reentryGate()->completedRuns(), 3);
    --running;
    held->finish();
    QTRY_COMPARE_WITH_TIMEOUT(model.reentryGate()->completedRuns(), 5, app_test::kWaitBound);
    QTest::qWait(200);
    QCOMPARE(model.reentryGate()->completedRuns(), 5);
    QCOMPARE(overlaps, 0);
    QCOMPARE(steps.size(), 10);
  }
};

QTEST_GUILESS_MAIN(ModelBusTest)
#include "model_bus_test.moc"
