// The application model over a real store file and the real core: start-up order, the folder
// recount while loading, the store-unavailable path, the log buffer and the error history. Every core call must come from
// the core pool: the core entry check records any call made on the GUI thread.
#include "tovrin_app_model/app_model.hpp"

#include <QDir>
#include <QFile>
#include <QPromise>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>
#include <QtTest>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "tovrin_app_adapters/core_mail_store.hpp"
#include "tovrin_app_model/connection_debug.hpp"
#include "tovrin_app_model/core_pool.hpp"
#include "tovrin_app_model/reentry.hpp"
#include "tovrin_app_platform/future_support.hpp"
#include "tovrin_bindings/runtime.hpp"
#include "gui_thread_core_calls.hpp"
#include "no_secrets.hpp"
#include "wait_until.hpp"

using namespace tovrin_app;
using namespace app_test;

namespace {

std::shared_ptr<MailStore> openRealStore(const std::string& path) {
  return std::make_shared<CoreMailStore>(path, std::make_shared<NoSecrets>());
}

Account makeAccount(const char* uuid, const char* name, std::int64_t sortOrder) {
  Account a;
  a.id = AccountID(*Uuid::parse(uuid));
  a.displayName = name;
  a.emailAddress = std::string(name) + "@example.test";
  a.authType = AuthType::usernamePassword;
  a.sortOrder = sortOrder;
  a.createdAt = instantFromUnixSeconds(1000 + sortOrder);
  a.updatedAt = a.createdAt;
  return a;
}

// A temporary profile: the settings file and the database path.
struct Profile {
  QTemporaryDir dir;
  std::unique_ptr<Preferences> preferences;
  QString databasePath;

  Profile() {
    preferences = std::make_unique<Preferences>(dir.filePath(QStringLiteral("config/TovrinMail.json")));
    databasePath = dir.filePath(QStringLiteral("tovrinmail.sqlite"));
  }

  AppModelOptions options() const {
    AppModelOptions o;
    o.databasePath = databasePath;
    o.openStore = openRealStore;
    o.preferences = preferences.get();
    return o;
  }
};

bool waitForBootstrap(AppModel& model) {
  QSignalSpy finished(&model, &AppModel::bootstrapFinished);
  return finished.wait(app_test::kWaitBound);
}

template <class R>
R waitFor(QFuture<R> future) {
  app_test::settleOrAbort(future);
  return future.result();
}

std::vector<AppLogEntry> storedLogs(AppModel& model) { return waitFor(model.logging()->fetchLogsForUI(1000)); }

// A message of the folder, its body stored; `id` is its provider id and subject.
Message storedMessage(const MailboxID& box, const char* id, std::int64_t at) {
  Message m(box.accountId, id);
  m.subject = id;
  m.from = MailAddress{std::string("Sender"), "sender@example.test"};
  m.receivedAt = instantFromUnixSeconds(at);
  m.mailboxIds = {box};
  m.bodyPlain = "Body";
  m.storeHasBodyPayload = true;
  m.attachmentMetadataConfirmed = true;
  return m;
}

}  // namespace

class AppModelTest : public QObject {
  Q_OBJECT

 private slots:
  void init() { startCountingGuiThreadCoreCalls(); }
  void cleanup() { stopCountingGuiThreadCoreCalls(); }

  void startUpRunsOffTheGuiThreadInOrder() {
    Profile profile;
    const char* onlyId = "0000000A-0000-4000-8000-00000000000A";
    {
      // Seeded before the check matters: this test's own store calls run here.
      tovrin_bindings::setCoreEntryCheck(nullptr);
      auto seed = openRealStore(profile.databasePath.toStdString());
      seed->migrate();
      seed->upsertAccount(makeAccount(onlyId, "solo", 0));
      seed.reset();
      tovrin_bindings::setCoreEntryCheck(&countGuiThreadCoreCalls);
    }
    profile.preferences->setValue(QStringLiteral("TovrinMail.logMinimumLevel"), QStringLiteral("info"));

    AppModel model(profile.options());
    QStringList order;
    model.addStartupHook(AppModel::StartupStage::accountsLoaded, [&order](AppModel& m) {
      order << QStringLiteral("accountsLoaded bootstrapped=%1 accounts=%2 logsReady=%3")
                   .arg(m.shell()->isBootstrapped())
                   .arg(m.accounts()->accountCount())
                   .arg(m.logging()->logsStoreReady());
      return QtFuture::makeReadyFuture();
    });
    model.addStartupHook(AppModel::StartupStage::ready, [&order](AppModel& m) {
      order << QStringLiteral("ready bootstrapped=%1 selected=%2")
                   .arg(m.shell()->isBootstrapped())
                   .arg(m.mailSelection()->selectedUnifiedMailboxRoleText());
      return QtFuture::makeReadyFuture();
    });

    model.start();
    // Nothing has come back yet: the store answers through the event loop.
    QVERIFY(!model.shell()->isBootstrapped());
    QVERIFY(model.shell()->databaseStoragePath().isEmpty());
    QVERIFY(waitForBootstrap(model));

    QCOMPARE(order, QStringList({QStringLiteral("accountsLoaded bootstrapped=0 accounts=1 logsReady=1"),
                                 QStringLiteral("ready bootstrapped=1 selected=inbox")}));
    QVERIFY(model.shell()->isMailStoreAvailable());
    QVERIFY(!model.shell()->bootstrapInProgress());
    QCOMPARE(model.shell()->databaseStoragePath(), profile.databasePath);
    // The only account becomes the default, is persisted and is selected.
    const QString id = QString::fromLatin1(onlyId);
    QCOMPARE(model.accounts()->defaultAccountIdText(), id);
    QCOMPARE(profile.preferences->value(QStringLiteral("TovrinMail.defaultAccountId")).toString(), id);
    QCOMPARE(model.accounts()->selectedAccountIdText(), id);
    QCOMPARE(model.accounts()->calendarSelectedAccountIdText(), id);

    const auto logs = storedLogs(model);
    const auto ready = std::find_if(logs.begin(), logs.end(),
                                    [](const AppLogEntry& e) { return e.source == QStringLiteral("app.bootstrap"); });
    QVERIFY(ready != logs.end());
    QCOMPARE(ready->message, QStringLiteral("Database ready. Schema up to date; loaded 1 account(s)."));
    QVERIFY(ready->contextJSON.has_value());
    QVERIFY(ready->contextJSON->endsWith(QStringLiteral("\",\"accountCount\":1}")));

    // Single entry: a second plain run does nothing; a forced reload runs again.
    QSignalSpy finished(&model, &AppModel::bootstrapFinished);
    model.bootstrap(false);
    QCoreApplication::processEvents();
    QCOMPARE(finished.count(), 0);
    model.reloadFromStorage();
    // The reload can finish inside the call when every core answer is already there.
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, app_test::kWaitBound);
    QCOMPARE(order.size(), 4);
    QCOMPARE(model.accounts()->accountCount(), 1);

    QCOMPARE(gGuiThreadCoreCalls.load(), 0);
  }

  // Work left for the window's first frame: at once while nothing holds the gate; held, it waits
  // for the frame, then runs once each in the order asked, after the frame's own call has
  // returned, and not for a context that has gone; work asked once the gate is open but before
  // the held work has run goes behind it. One frame opens it for good.
  void workLeftForTheFirstFrameRunsOnceAfterIt() {
    Profile profile;
    AppModel model(profile.options());
    QStringList ran;
    QObject first, second;
    model.afterFirstFrame(&first, [&] { ran << QStringLiteral("unheld"); });
    QCOMPARE(ran, QStringList{QStringLiteral("unheld")});
    QVERIFY(model.isFirstFrameShown());

    model.holdUntilFirstFrame();
    QVERIFY(!model.isFirstFrameShown());
    auto gone = std::make_unique<QObject>();
    model.afterFirstFrame(&first, [&] { ran << QStringLiteral("a"); });
    model.afterFirstFrame(gone.get(), [&] { ran << QStringLiteral("gone"); });
    model.afterFirstFrame(&second, [&] { ran << QStringLiteral("b"); });
    model.afterFirstFrame(&first, [&] { ran << QStringLiteral("c"); });
    QCoreApplication::processEvents();
    QCOMPARE(ran.size(), 1);
    gone.reset();

    model.firstFrameShown();
    QVERIFY(model.isFirstFrameShown());
    QCOMPARE(ran.size(), 1);  // queued behind the frame
    model.afterFirstFrame(&second, [&] { ran << QStringLiteral("d"); });
    QCOMPARE(ran.size(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(ran.size(), 5, app_test::kWaitBound);
    QCoreApplication::processEvents();
    QCOMPARE(ran, QStringList({QStringLiteral("unheld"), QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"),
                               QStringLiteral("d")}));

    // Opened once: a later frame or hold changes nothing, and new work runs at once.
    model.firstFrameShown();
    model.holdUntilFirstFrame();
    QVERIFY(model.isFirstFrameShown());
    model.afterFirstFrame(&second, [&] { ran << QStringLiteral("later"); });
    QCoreApplication::processEvents();
    QCOMPARE(ran.size(), 6);
    QCOMPARE(ran.back(), QStringLiteral("later"));
  }

  // Loading from the store recounts each account's folders, one account after the other, and
  // waits for each before it goes on; an account without stored folders is not recounted.
  void loadingRecountsEachAccountsFoldersInTurn() {
    Profile profile;
    const std::vector<Account> seeded{makeAccount("0000000A-0000-4000-8000-00000000000A", "first", 0),
                                      makeAccount("0000000B-0000-4000-8000-00000000000B", "empty", 1),
                                      makeAccount("0000000C-0000-4000-8000-00000000000C", "third", 2)};
    {
      tovrin_bindings::setCoreEntryCheck(nullptr);
      auto seed = openRealStore(profile.databasePath.toStdString());
      seed->migrate();
      for (const auto& a : seeded) seed->upsertAccount(a);
      for (const auto& a : {seeded[0], seeded[2]})
        seed->replaceMailboxes(a.id, {Mailbox(std::nullopt, a.id, "INBOX", "Inbox", MailboxRole::inbox)});
      seed.reset();
      tovrin_bindings::setCoreEntryCheck(&countGuiThreadCoreCalls);
    }
    AppModel model(profile.options());
    QStringList asked;
    std::vector<std::shared_ptr<QPromise<void>>> pending;
    model.setMailboxCountsRefresh([&](const AccountID& id) {
      for (const auto& a : seeded)
        if (a.id == id) asked << QString::fromStdString(a.displayName);
      // The folders are in the model by the time their counts are asked for.
      if (!model.mailboxesByAccount().contains(id)) asked << QStringLiteral("(no folders)");
      pending.push_back(std::make_shared<QPromise<void>>());
      pending.back()->start();
      return pending.back()->future();
    });
    model.start();
    QTRY_COMPARE_WITH_TIMEOUT(asked, QStringList{QStringLiteral("first")}, app_test::kWaitBound);
    QVERIFY(!model.shell()->isBootstrapped());
    pending[0]->finish();
    QTRY_COMPARE_WITH_TIMEOUT(asked, (QStringList{QStringLiteral("first"), QStringLiteral("third")}), app_test::kWaitBound);
    QVERIFY(!model.shell()->isBootstrapped());
    // A recount that never finishes (its promise dropped) does not hold loading up.
    pending[1].reset();
    QTRY_VERIFY_WITH_TIMEOUT(model.shell()->isBootstrapped(), app_test::kWaitBound);
    QCOMPARE(asked.size(), 2);
    QCOMPARE(gGuiThreadCoreCalls.load(), 0);
  }

  void aStoreThatCannotOpenShowsTheReason() {
    Profile profile;
    // The database's folder is a plain file, so the core cannot create the database.
    const QString blocker = profile.dir.filePath(QStringLiteral("not-a-folder"));
    QFile file(blocker);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    AppModelOptions options = profile.options();
    options.databasePath = blocker + QStringLiteral("/tovrinmail.sqlite");

    AppModel model(options);
    bool hookRan = false;
    model.addStartupHook(AppModel::StartupStage::ready, [&hookRan](AppModel&) {
      hookRan = true;
      return QtFuture::makeReadyFuture();
    });
    model.start();
    QVERIFY(waitForBootstrap(model));

    QVERIFY(!model.shell()->isMailStoreAvailable());
    QVERIFY(model.shell()->isBootstrapped());
    QVERIFY(!hookRan);  // nothing of the sequence runs over the null store
    const QString reason = model.shell()->mailStoreUnavailableReason();
    QVERIFY2(reason.startsWith(QStringLiteral("Tovrin Mail could not open its database (")), qPrintable(reason));
    QVERIFY(reason.contains(QStringLiteral("writable by your user")));
    QCOMPARE(model.logging()->lastErrorMessageText(), reason);
    QCOMPARE(model.accounts()->accountCount(), 0);
    // The change hook records the reason shortly after, and its error line waits in the buffer.
    QTRY_COMPARE(model.logging()->recentErrors().size(), 1);
    QVERIFY(model.logging()->recentErrors().first().endsWith(reason));
    QTRY_COMPARE(model.logging()->pendingLogs().size(), std::size_t{1});
    QCOMPARE(model.logging()->pendingLogs().front().source, QStringLiteral("ui.banner"));
    QVERIFY(!model.logging()->logsStoreReady());
    QVERIFY(storedLogs(model).empty());  // the null store lists nothing

    QCOMPARE(gGuiThreadCoreCalls.load(), 0);
  }

  // A store whose search index a newer version made refuses to open, in a folder that is there
  // and writable: its own sentence is shown, without the advice to check the folder.
  void aStoreOfANewerVersionShowsItsOwnReason() {
    Profile profile;
    {
      tovrin_bindings::setCoreEntryCheck(nullptr);
      openRealStore(profile.databasePath.toStdString()).reset();
      sqlite3* raw = nullptr;
      QCOMPARE(sqlite3_open(profile.databasePath.toUtf8().constData(), &raw), SQLITE_OK);
      sqlite3_stmt* st = nullptr;
      sqlite3_prepare_v2(raw, "SELECT sql FROM sqlite_master WHERE name = 'messagesFtsContent'", -1, &st, nullptr);
      std::string view = sqlite3_step(st) == SQLITE_ROW ? reinterpret_cast<const char*>(sqlite3_column_text(st, 0)) : "";
      sqlite3_finalize(st);
      const auto at = view.find("bodiesFromSource, ");
      QVERIFY(at != std::string::npos);
      view.replace(at, view.find(')', at) - at, "bodiesFromSource, 99");
      for (const std::string& sql : {std::string("DROP VIEW messagesFtsContent"), view})
        QCOMPARE(sqlite3_exec(raw, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
      sqlite3_close(raw);
      tovrin_bindings::setCoreEntryCheck(&countGuiThreadCoreCalls);
    }
    AppModel model(profile.options());
    model.start();
    QVERIFY(waitForBootstrap(model));
    QVERIFY(!model.shell()->isMailStoreAvailable());
    QCOMPARE(model.shell()->mailStoreUnavailableReason(),
             QStringLiteral("Tovrin Mail could not open its database (This mail store was last opened by a newer "
                            "version of Tovrin Mail, whose search index this version cannot keep; open it with that "
                            "version or a newer one).\nAccounts and mail are kept in the folder of ") +
                 profile.databasePath + QStringLiteral("."));
    QCOMPARE(gGuiThreadCoreCalls.load(), 0);
  }

  // An account's connection logger writes info lines under "account.debug.<provider>" from any
  // thread, only for an account that asks for it, masked like every line.
  void connectionDebugLinesGoToTheLogForThatAccountOnly() {
    Profile profile;
    profile.preferences->setValue(QStringLiteral("TovrinMail.logMinimumLevel"), QStringLiteral("info"));
    AppModel model(profile.options());
    Account quiet;
    quiet.providerType = ProviderType::imapSmtp;
    Account verbose = quiet;
    verbose.id = AccountID();
    verbose.debugVerboseConnection = true;
    QVERIFY(!connectionDebugFor(*model.logging(), quiet).isEnabled());
    const AccountConnectionDebug debug = connectionDebugFor(*model.logging(), verbose);
    QVERIFY(debug.isEnabled());
    std::thread([&debug] { debug.log("imap", "Logged in as bob@example.test", {{"host", "imap.example.test"}}); })
        .join();
    QTRY_COMPARE(model.logging()->pendingLogs().size(), std::size_t{1});
    const AppLogEntry& line = model.logging()->pendingLogs().front();
    QCOMPARE(line.source, QStringLiteral("account.debug.imapSmtp"));
    QCOMPARE(line.level, AppLogLevel::info);
    QVERIFY2(!line.message.contains(QStringLiteral("bob@example.test")), qPrintable(line.message));
    QVERIFY(line.contextJSON && line.contextJSON->contains(QStringLiteral("\"subsystem\":\"imap\"")));
    QVERIFY(line.contextJSON->contains(QString::fromStdString(verbose.id.uuidString())));
  }

  void theLogBufferKeepsTheNewest200AndFlushesThemInOrder() {
    Profile profile;
    profile.preferences->setValue(QStringLiteral("TovrinMail.logMinimumLevel"), QStringLiteral("debug"));
    AppModel model(profile.options());
    for (int i = 0; i < 250; ++i)
      model.logging()->log(AppLogLevel::debug, QStringLiteral("test"), QStringLiteral("line %1").arg(i));
    const auto& pending = model.logging()->pendingLogs();
    QCOMPARE(pending.size(), std::size_t{200});
    QCOMPARE(pending.front().message, QStringLiteral("line 50"));
    QCOMPARE(pending.back().message, QStringLiteral("line 249"));
    // Masked before it is kept; the buffer stays at 200, so "line 50" goes.
    model.logging()->log(AppLogLevel::debug, QStringLiteral("test"), QStringLiteral("from alice@example.test"));
    QCOMPARE(model.logging()->pendingLogs().size(), std::size_t{200});
    QCOMPARE(model.logging()->pendingLogs().front().message, QStringLiteral("line 51"));
    QVERIFY(!model.logging()->pendingLogs().back().message.contains(QStringLiteral("alice@example.test")));

    model.start();
    QVERIFY(waitForBootstrap(model));
    QVERIFY(model.logging()->pendingLogs().empty());
    QSet<QString> stored;
    for (const auto& entry : storedLogs(model))
      if (entry.source == QStringLiteral("test")) stored.insert(entry.message);
    QSet<QString> expected;
    for (int i = 51; i < 250; ++i) expected.insert(QStringLiteral("line %1").arg(i));
    QCOMPARE(stored.size(), 200);
    QVERIFY(!stored.contains(QStringLiteral("line 50")));
    QVERIFY(stored.contains(expected));
    QCOMPARE(gGuiThreadCoreCalls.load(), 0);
  }

  void theErrorHistoryKeepsTheNewest80() {
    Profile profile;
    AppModel model(profile.options());
    AppLogging& logging = *model.logging();
    for (int i = 0; i < 85; ++i) logging.setLastErrorMessage(QStringLiteral("error %1").arg(i));
    QTRY_COMPARE(logging.recentErrors().size(), 80);
    const QRegularExpression stamped(QStringLiteral("^\\[\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\] error 5$"));
    QVERIFY2(stamped.match(logging.recentErrors().first()).hasMatch(), qPrintable(logging.recentErrors().first()));
    QVERIFY(logging.recentErrors().last().endsWith(QStringLiteral("] error 84")));
    auto* history = logging.errorHistory();
    QCOMPARE(history->rowCount(), 80);
    const int entryRole = history->roleNames().key("entry");
    QVERIFY(history->index(0, 0).data(entryRole).toString().endsWith(QStringLiteral("error 84")));
    QVERIFY(history->index(79, 0).data(entryRole).toString().endsWith(QStringLiteral("error 5")));
    // With the store not ready yet, the error lines wait in the buffer.
    QTRY_COMPARE(logging.pendingLogs().size(), std::size_t{85});

    logging.clearErrorBannerAndHistory();
    QVERIFY(logging.recentErrors().isEmpty());
    QCOMPARE(history->rowCount(), 0);
  }

  void theErrorTextIsRecordedOncePerChange_data() {
    QTest::addColumn<QStringList>("texts");  // "<none>" assigns no text
    QTest::addColumn<int>("entries");
    QTest::newRow("re-spaced repeat") << QStringList{QStringLiteral("  disk full\n"), QStringLiteral("disk full")} << 1;
    QTest::newRow("repeat after none") << QStringList{QStringLiteral("disk full"), QStringLiteral("<none>"),
                                                      QStringLiteral("disk full")}
                                       << 2;
    QTest::newRow("blank or empty") << QStringList{QStringLiteral("   "), QString()} << 0;
    QTest::newRow("two texts") << QStringList{QStringLiteral("a"), QStringLiteral("b")} << 2;
  }

  void theErrorTextIsRecordedOncePerChange() {
    QFETCH(QStringList, texts);
    QFETCH(int, entries);
    Profile profile;
    AppModel model(profile.options());
    AppLogging& logging = *model.logging();
    for (const QString& text : texts)
      logging.setLastErrorMessage(text == QStringLiteral("<none>") ? std::nullopt : std::optional<QString>(text));
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    QCOMPARE(logging.recentErrors().size(), entries);
    QCOMPARE(static_cast<int>(logging.pendingLogs().size()), entries);
    if (entries > 0) QVERIFY(logging.recentErrors().first().endsWith(QStringLiteral("] ") + texts.first().trimmed()));
  }

  void theBannerShowsOnlyWhenSwitchedOnAndSet() {
    Profile profile;
    AppModel model(profile.options());
    AppLogging& logging = *model.logging();
    QSignalSpy visible(&logging, &AppLogging::errorBannerVisibleChanged);
    logging.setLastErrorMessage(QStringLiteral("Could not send."));
    QVERIFY(!logging.errorBannerVisible());  // banners are off by default
    logging.setShowErrorBanners(true);
    QVERIFY(logging.errorBannerVisible());
    QCOMPARE(profile.preferences->value(QStringLiteral("TovrinMail.showErrorBanners")), QVariant(true));
    logging.dismissError();
    QVERIFY(!logging.errorBannerVisible());
    QCOMPARE(visible.count(), 2);
  }

  void accountChoicesLoadFromTheSettings() {
    Profile profile;
    const char* first = "0000000A-0000-4000-8000-00000000000A";
    const char* second = "0000000B-0000-4000-8000-00000000000B";
    const char* removed = "0000000C-0000-4000-8000-00000000000C";
    {
      tovrin_bindings::setCoreEntryCheck(nullptr);
      auto seed = openRealStore(profile.databasePath.toStdString());
      seed->migrate();
      seed->upsertAccount(makeAccount(first, "first", 0));
      seed->upsertAccount(makeAccount(second, "second", 1));
      seed.reset();
      tovrin_bindings::setCoreEntryCheck(&countGuiThreadCoreCalls);
    }
    Preferences& prefs = *profile.preferences;
    const QString excludedKey = QStringLiteral("TovrinMail.unifiedMailboxExcludedAccountIds");
    const QStringList storedExcluded{QString::fromLatin1(second), QString::fromLatin1(removed),
                                     QStringLiteral("not a uuid")};
    prefs.setValue(excludedKey, storedExcluded);
    // A lower-case default naming a current account is accepted.
    prefs.setValue(QStringLiteral("TovrinMail.defaultAccountId"), QString::fromLatin1(first).toLower());
    // Only the legacy calendar key, naming a current account.
    prefs.setValue(QStringLiteral("TovrinMail.calendarFilterAccountId"), QString::fromLatin1(second));
    prefs.setValue(QStringLiteral("TovrinMail.calendarHiddenVisibilityKeys"),
                   QStringList{QString::fromLatin1(first) + QStringLiteral("|cal-1"),
                               QString::fromLatin1(removed) + QStringLiteral("|cal-2")});
    const QByteArray outOfOffice = QByteArray("{\"") + first +
                                   "\":{\"isEnabled\":true,\"internalMessage\":\"away\",\"externalMessage\":\"\","
                                   "\"audience\":\"all\",\"declineMeetingInvitations\":false,"
                                   "\"declineMeetingInvitationMessage\":\"\"},\"nope\":{}}";
    prefs.setValue(QStringLiteral("TovrinMail.outOfOfficeDisplayCache"), outOfOffice);

    AppModel model(profile.options());
    model.start();
    QVERIFY(waitForBootstrap(model));
    const AccountID firstId(*Uuid::parse(first));
    const AccountID secondId(*Uuid::parse(second));

    // Stale and unreadable ids drop out in memory; the stored array stays until the next write.
    QCOMPARE(model.accounts()->unifiedMailboxExcludedAccountIdTexts(), QStringList{QString::fromLatin1(second)});
    QCOMPARE(prefs.value(excludedKey).toStringList(), storedExcluded);
    QVERIFY(!model.isAccountIncludedInUnifiedFolders(secondId));
    QVERIFY(model.isAccountIncludedInUnifiedFolders(firstId));
    QCOMPARE(model.accounts()->defaultAccountIdText(), QString::fromLatin1(first));
    QCOMPARE(model.accounts()->calendarFilterAccountIds(), std::set<AccountID>{secondId});
    QCOMPARE(model.accounts()->calendarHiddenVisibilityKeys(),
             std::set<std::string>{std::string(first) + "|cal-1"});
    QCOMPARE(model.accounts()->outOfOfficeDisplayCacheByAccountId().size(), std::size_t{1});
    QVERIFY(model.accounts()->outOfOfficeDisplayCacheByAccountId().at(firstId).isEnabled);

    // Writes: sorted, upper case, the legacy key gone, an empty filter removes the key.
    model.setDefaultAccountId(firstId);
    QCOMPARE(prefs.value(QStringLiteral("TovrinMail.defaultAccountId")).toString(), QString::fromLatin1(first));
    model.setAccountIncludedInUnifiedFolders(firstId, false);
    QCOMPARE(prefs.value(excludedKey).toStringList(),
             (QStringList{QString::fromLatin1(first), QString::fromLatin1(second)}));
    model.persistCalendarFilterAccounts();
    QCOMPARE(prefs.value(QStringLiteral("TovrinMail.calendarFilterAccountIds")).toStringList(),
             QStringList{QString::fromLatin1(second)});
    QVERIFY(!prefs.contains(QStringLiteral("TovrinMail.calendarFilterAccountId")));
    model.accounts()->setCalendarFilterAccountIds({});
    model.persistCalendarFilterAccounts();
    QVERIFY(!prefs.contains(QStringLiteral("TovrinMail.calendarFilterAccountIds")));
    // An id that names no account is ignored; clearing removes the key.
    model.setDefaultAccountId(AccountID(*Uuid::parse(removed)));
    QCOMPARE(model.accounts()->defaultAccountIdText(), QString::fromLatin1(first));
    model.setDefaultAccountId(std::nullopt);
    QVERIFY(!prefs.contains(QStringLiteral("TovrinMail.defaultAccountId")));

    // The account a new draft is written from.
    model.accounts()->setSelectedAccountId(firstId);
    model.mailSelection()->selectMailbox(MailboxID(secondId, "INBOX"));
    QCOMPARE(model.composeAccountIdForCurrentMailContext(), std::optional<AccountID>(secondId));
    model.mailSelection()->selectUnifiedMailboxRole(MailboxRole::inbox);
    model.accounts()->setSelectedAccountId(secondId);
    QCOMPARE(model.composeAccountIdForCurrentMailContext(), std::optional<AccountID>(firstId));  // the first account
    model.setDefaultAccountId(secondId);
    QCOMPARE(model.composeAccountIdForCurrentMailContext(), std::optional<AccountID>(secondId));
    QCOMPARE(gGuiThreadCoreCalls.load(), 0);
  }

  void includingAnAccountOverridesItsScheduleOnlyWhileItHides() {
    Profile profile;
    AppModel model(profile.options());
    const AccountID id(*Uuid::parse("0000000A-0000-4000-8000-00000000000A"));
    bool hidden = true;
    model.setAccountDisplaySchedule([&hidden](const AccountID&, Instant) { return hidden; }, {});
    QVERIFY(!model.isAccountIncludedInUnifiedFolders(id));
    model.setAccountIncludedInUnifiedFolders(id, true);
    QVERIFY(model.isAccountIncludedInUnifiedFolders(id));  // shown despite the schedule
    model.setAccountIncludedInUnifiedFolders(id, false);
    QVERIFY(!model.isAccountIncludedInUnifiedFolders(id));
    hidden = false;
    model.setAccountIncludedInUnifiedFolders(id, true);
    hidden = true;
    QVERIFY(!model.isAccountIncludedInUnifiedFolders(id));  // answers follow the schedule again
  }

  // What the store no longer holds leaves the screen at once: a removed account's folders and
  // mail (its chosen folder gives way to the unified inbox), and mail a narrowed sync window
  // deleted (the local outbox stays).
  void removedAccountsAndPrunedMailLeaveTheLists() {
    Profile profile;
    const Account first = makeAccount("0000000A-0000-4000-8000-00000000000A", "first", 0);
    const Account second = makeAccount("0000000B-0000-4000-8000-00000000000B", "second", 1);
    const MailboxID firstInbox(first.id, "INBOX"), secondInbox(second.id, "INBOX");
    const MailboxID outbox(first.id, "local-outbox");
    const auto message = storedMessage;
    {
      tovrin_bindings::setCoreEntryCheck(nullptr);
      auto seed = openRealStore(profile.databasePath.toStdString());
      seed->migrate();
      for (const auto& a : {first, second}) seed->upsertAccount(a);
      seed->replaceMailboxes(first.id, {Mailbox(std::nullopt, first.id, "INBOX", "Inbox", MailboxRole::inbox),
                                        Mailbox(std::nullopt, first.id, "local-outbox", "Outbox", MailboxRole::outbox)});
      seed->replaceMailboxes(second.id, {Mailbox(std::nullopt, second.id, "INBOX", "Inbox", MailboxRole::inbox)});
      seed->upsertMessages({message(firstInbox, "old", 1000000000), message(firstInbox, "new", 1700000000),
                            message(outbox, "queued", 1000000000), message(secondInbox, "theirs", 1700000100)});
      seed.reset();
      tovrin_bindings::setCoreEntryCheck(&countGuiThreadCoreCalls);
    }
    AppModel model(profile.options());
    model.start();
    QVERIFY(waitForBootstrap(model));
    QTRY_COMPARE_WITH_TIMEOUT(model.messageList()->rowCount(), 3, app_test::kWaitBound);  // the unified inbox
    model.mailSelection()->selectMailbox(secondInbox);
    QTRY_COMPARE_WITH_TIMEOUT(model.messageList()->rowCount(), 1, app_test::kWaitBound);

    model.accounts()->setAccounts({first});
    QVERIFY(!model.mailboxesByAccount().contains(second.id));
    QVERIFY(!model.messagesInMailbox(secondInbox));
    QCOMPARE(model.mailSelection()->selectedUnifiedMailboxRole(), std::optional(MailboxRole::inbox));
    QTRY_COMPARE_WITH_TIMEOUT(model.messageList()->rowCount(), 2, app_test::kWaitBound);

    // The queued message is as old, but the local outbox keeps it.
    model.commitMailboxMessageList(outbox, {message(outbox, "queued", 1000000000)}, nullptr);
    const Instant cutoff = instantFromUnixSeconds(1500000000);
    model.setAccountDisplaySchedule(
        {}, [&](const AccountID& id) { return id == first.id ? std::optional(cutoff) : std::nullopt; });
    model.dropCachedMessagesBefore(first.id, cutoff);
    QTRY_COMPARE_WITH_TIMEOUT(model.messageList()->rowCount(), 1, app_test::kWaitBound);
    QCOMPARE(model.messagesInMailbox(firstInbox)->at(0).providerMessageId, std::string("new"));
    QCOMPARE(model.messagesInMailbox(outbox)->size(), std::size_t(1));
    // A list read before the prune that lands after it brings the older mail back to no list.
    model.commitMailboxMessageList(
        firstInbox, {message(firstInbox, "old", 1000000000), message(firstInbox, "new", 1700000000)}, nullptr);
    QCOMPARE(model.messagesInMailbox(firstInbox)->size(), std::size_t(1));
    QCOMPARE(model.messagesInMailbox(firstInbox)->at(0).providerMessageId, std::string("new"));
    model.commitMailboxMessageList(outbox, {message(outbox, "queued", 1000000000)}, nullptr);
    QCOMPARE(model.messagesInMailbox(outbox)->size(), std::size_t(1));
    QCOMPARE(gGuiThreadCoreCalls.load(), 0);
  }

  // A folder opened shows what the store holds for it, whether its list was never read or was
  // read before the store changed while another folder was shown; an empty one shows as empty.
  void anOpenedFolderShowsWhatTheStoreHolds() {
    Profile profile;
    const Account account = makeAccount("0000000C-0000-4000-8000-00000000000C", "only", 0);
    const MailboxID inbox(account.id, "INBOX"), trash(account.id, "Trash"), archive(account.id, "Archive");
    {
      tovrin_bindings::setCoreEntryCheck(nullptr);
      auto seed = openRealStore(profile.databasePath.toStdString());
      seed->migrate();
      seed->upsertAccount(account);
      seed->replaceMailboxes(account.id, {Mailbox(std::nullopt, account.id, "INBOX", "Inbox", MailboxRole::inbox),
                                          Mailbox(std::nullopt, account.id, "Trash", "Trash", MailboxRole::trash),
                                          Mailbox(std::nullopt, account.id, "Archive", "Archive", MailboxRole::archive)});
      seed->upsertMessages({storedMessage(inbox, "hello", 1700000000), storedMessage(trash, "binned", 1700000100)});
      seed.reset();
      tovrin_bindings::setCoreEntryCheck(&countGuiThreadCoreCalls);
    }
    AppModel model(profile.options());
    model.start();
    QVERIFY(waitForBootstrap(model));
    QTRY_COMPARE_WITH_TIMEOUT(model.messageList()->rowCount(), 1, app_test::kWaitBound);  // the unified inbox
    const auto held = [&](const MailboxID& id) {
      const auto list = model.messagesInMailbox(id);
      return list ? int(list->size()) : -1;
    };

    model.mailSelection()->selectMailbox(trash);
    QTRY_COMPARE_WITH_TIMEOUT(held(trash), 1, app_test::kWaitBound);
    QTRY_COMPARE_WITH_TIMEOUT(model.messageList()->rowCount(), 1, app_test::kWaitBound);

    model.mailSelection()->selectMailbox(inbox);
    auto store = model.store();
    app_test::settleOrAbort(
        model.runOnCore([store, m = storedMessage(trash, "binned later", 1700000200)] { store->upsertMessage(m); }));
    model.mailSelection()->selectMailbox(trash);
    QTRY_COMPARE_WITH_TIMEOUT(held(trash), 2, app_test::kWaitBound);
    QTRY_COMPARE_WITH_TIMEOUT(model.messageList()->rowCount(), 2, app_test::kWaitBound);

    model.mailSelection()->selectMailbox(archive);
    QTRY_COMPARE_WITH_TIMEOUT(held(archive), 0, app_test::kWaitBound);
    // The list shows the model's read a turn later, as above.
    QTRY_COMPARE_WITH_TIMEOUT(model.messageList()->rowCount(), 0, app_test::kWaitBound);
    QTRY_VERIFY_WITH_TIMEOUT(!model.messageList()->loading(), app_test::kWaitBound);
    QCOMPARE(model.messageList()->rowCount(), 0);
    QCOMPARE(gGuiThreadCoreCalls.load(), 0);
  }

  // A file whose search index took text of an earlier version has it made again after the start,
  // in steps beside the window: the title-bar line says how far it has come, then goes, and every
  // message is found again by its words, Japanese ones too, in the search field's query form.
  void anOlderSearchIndexIsMadeAgainBesideTheWindow() {
    Profile profile;
    const Account account = makeAccount("0000000D-0000-4000-8000-00000000000D", "only", 0);
    const MailboxID inbox(account.id, "INBOX");
    constexpr int kMessages = 700;  // more than a start makes before the window opens
    {
      tovrin_bindings::setCoreEntryCheck(nullptr);
      auto seed = openRealStore(profile.databasePath.toStdString());
      seed->migrate();
      seed->upsertAccount(account);
      seed->replaceMailboxes(account.id, {Mailbox(std::nullopt, account.id, "INBOX", "Inbox", MailboxRole::inbox)});
      std::vector<Message> all;
      for (int i = 0; i < kMessages; ++i) {
        const std::string id = "m" + std::to_string(i);
        Message m = storedMessage(inbox, id.c_str(), 1700000000 + i);
        m.bodyPlain = "marker" + std::to_string(i) + " \u6771\u4EAC\u3067\u4F1A\u8B70";  // 東京で会議
        all.push_back(std::move(m));
      }
      seed->upsertMessages(all);
      seed.reset();
      // The view and the trigger of an earlier text version, as an earlier program left them.
      sqlite3* raw = nullptr;
      QCOMPARE(sqlite3_open(profile.databasePath.toUtf8().constData(), &raw), SQLITE_OK);
      const auto earlier = [raw](const char* name) {
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(raw, "SELECT sql FROM sqlite_master WHERE name = ?1", -1, &st, nullptr);
        sqlite3_bind_text(st, 1, name, -1, SQLITE_STATIC);
        std::string sql = sqlite3_step(st) == SQLITE_ROW ? reinterpret_cast<const char*>(sqlite3_column_text(st, 0)) : "";
        sqlite3_finalize(st);
        const auto at = sql.find("bodiesFromSource, 1)");
        if (at != std::string::npos) sql.replace(at, 20, "bodiesFromSource, 0)");
        return sql;
      };
      const std::string view = earlier("messagesFtsContent"), trigger = earlier("messages_after_delete_remove_fts");
      QVERIFY(view.find("bodiesFromSource, 0)") != std::string::npos);
      QVERIFY(trigger.find("bodiesFromSource, 0)") != std::string::npos);
      for (const std::string& sql : {std::string("DROP TRIGGER messages_after_delete_remove_fts"),
                                     std::string("DROP VIEW messagesFtsContent"), view, trigger})
        QCOMPARE(sqlite3_exec(raw, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
      sqlite3_close(raw);
      tovrin_bindings::setCoreEntryCheck(&countGuiThreadCoreCalls);
    }
    AppModel model(profile.options());
    QStringList lines;
    connect(model.activity(), &MailActivity::mailTitleBarActivityMessageChanged, this,
            [&] { lines << model.activity()->mailTitleBarActivityMessage(); });
    model.start();
    QVERIFY(waitForBootstrap(model));
    QVERIFY(waitUntil([&] { return lines.size() >= 2 && lines.back().isEmpty(); }));
    QVERIFY2(lines.front().startsWith(QStringLiteral("Updating the search index (")), qPrintable(lines.join('|')));
    for (const auto& line : lines)
      QVERIFY2(line.isEmpty() || line.startsWith(QStringLiteral("Updating the search index (")), qPrintable(line));
    auto store = model.store();
    const auto found = [&](const std::string& text) {
      return waitFor(model.runOnCore([store, account, inbox, text] {
        return store->searchMessages(account.id, inbox, text, -1);
      }));
    };
    QCOMPARE(found("\u6771\u4EAC").size(), std::size_t(kMessages));  // 東京
    QCOMPARE(found("\u4F1A\u8B70").size(), std::size_t(kMessages));  // 会議
    for (int i : {0, 350, 699}) {
      const auto one = found("marker" + std::to_string(i));
      QCOMPARE(one.size(), std::size_t(1));
      QCOMPARE(one.front().id.providerMessageId, "m" + std::to_string(i));
    }
    QCOMPARE(waitFor(model.runOnCore([store] { return store->rebuildSearchIndex(10); })).finished, true);
    QCOMPARE(gGuiThreadCoreCalls.load(), 0);
  }

  // A reload whose store read may have started before a folder was made or deleted here does not
  // undo that: the folder shown stays, the one taken off stays off, until a later read.
  void aReloadKeepsTheFoldersChangedWhileItRead() {
    Profile profile;
    const Account account = makeAccount("0000000D-0000-4000-8000-00000000000D", "only", 0);
    const Mailbox inbox(std::nullopt, account.id, "INBOX", "Inbox", MailboxRole::inbox);
    const Mailbox trash(std::nullopt, account.id, "Trash", "Trash", MailboxRole::trash);
    const Mailbox made(std::nullopt, account.id, "local:made", "Projects", MailboxRole::custom);
    {
      tovrin_bindings::setCoreEntryCheck(nullptr);
      auto seed = openRealStore(profile.databasePath.toStdString());
      seed->migrate();
      seed->upsertAccount(account);
      seed->replaceMailboxes(account.id, {inbox, trash});
      seed.reset();
      tovrin_bindings::setCoreEntryCheck(&countGuiThreadCoreCalls);
    }
    AppModel model(profile.options());
    model.start();
    QVERIFY(waitForBootstrap(model));
    const auto shown = [&] {
      QStringList names;
      for (const auto& m : model.mailboxesByAccount().at(account.id)) names << QString::fromStdString(m.name);
      names.sort();
      return names;
    };
    QTRY_COMPARE_WITH_TIMEOUT(shown(), (QStringList{QStringLiteral("Inbox"), QStringLiteral("Trash")}), app_test::kWaitBound);

    // The store holds neither change: any read of it is older than both.
    auto reload = model.hydrateLocalMailStateFromStore();
    model.replaceMailboxesInPlace(account.id, {inbox, made});
    app_test::settleOrAbort(reload);
    QCOMPARE(shown(), (QStringList{QStringLiteral("Inbox"), QStringLiteral("Projects")}));

    // A read started after them is the store's word.
    app_test::settleOrAbort(model.hydrateLocalMailStateFromStore());
    QCOMPARE(shown(), (QStringList{QStringLiteral("Inbox"), QStringLiteral("Trash")}));
    QCOMPARE(gGuiThreadCoreCalls.load(), 0);
  }

  void aStoredOutOfOfficeCacheThatDoesNotReadIsKept() {
    Profile profile;
    const QString key = QStringLiteral("TovrinMail.outOfOfficeDisplayCache");
    profile.preferences->setValue(key, QByteArray("not json"));
    AppModel model(profile.options());
    model.loadOutOfOfficeDisplayCacheFromDefaults();
    QVERIFY(model.accounts()->outOfOfficeDisplayCacheByAccountId().empty());
    QCOMPARE(profile.preferences->value(key).toByteArray(), QByteArray("not json"));
  }

  // Offline is no network at all: a network whose internet check fails (an intranet, a captive
  // portal) still runs queued changes and sync against a mail server it reaches.
  void onlyNoNetworkAtAllIsOffline_data() {
    using R = QNetworkInformation::Reachability;
    QTest::addColumn<R>("reachability");
    QTest::addColumn<bool>("connected");
    QTest::newRow("disconnected") << R::Disconnected << false;
    QTest::newRow("local") << R::Local << true;
    QTest::newRow("site") << R::Site << true;
    QTest::newRow("online") << R::Online << true;
    QTest::newRow("unknown") << R::Unknown << true;
  }
  void onlyNoNetworkAtAllIsOffline() {
    QFETCH(QNetworkInformation::Reachability, reachability);
    QFETCH(bool, connected);
    QCOMPARE(SystemNetworkReachability::isConnected(reachability), connected);
  }

  void logSettingsReadAndClamp() {
    Profile profile;
    Preferences& prefs = *profile.preferences;
    const QString retention = QStringLiteral("TovrinMail.logsRetentionDays");
    for (const auto& [stored, read] : {std::pair{0, 7}, {-3, 7}, {1000, 1000}, {12, 12}}) {
      prefs.setValue(retention, stored);
      QCOMPARE(AppLogging::loadLogsRetentionDays(prefs), read);
    }
    prefs.setValue(QStringLiteral("TovrinMail.logMinimumLevel"), QStringLiteral("loud"));
    QCOMPARE(AppLogging::loadLogMinimumLevel(prefs), AppLogLevel::error);
    prefs.setValue(QStringLiteral("TovrinMail.logMinimumLevel"), QStringLiteral("warning"));
    QCOMPARE(AppLogging::loadLogMinimumLevel(prefs), AppLogLevel::warning);

    AppModel model(profile.options());
    model.logging()->setLogsRetentionDays(0);
    QCOMPARE(prefs.value(retention).toInt(), 1);
    model.logging()->setLogsRetentionDays(90);
    QCOMPARE(prefs.value(retention).toInt(), 60);
    QCOMPARE(model.logging()->logsRetentionDays(), 60);
  }

  // Pool jobs finish on the pool while their continuations are attached here: each continuation
  // runs once, a plain cancel skips it, an error reaches it, and none runs once its context has
  // gone. Many rounds, because the race this guards against is narrow.
  // Freed memory is set to go back after mail work; a poll alone (it found nothing) does not
  // ask for it, and one that ran beside other work leaves that work's turn as it was. The views
  // are told first that mail work settled, once each time.
  void memoryGoesBackAfterMailWorkNotAfterAPollAlone() {
    Profile profile;
    AppModel model(profile.options());
    QSignalSpy settled(&model, &AppModel::mailWorkSettled);
    // What the sync keeps for its next work goes with it, on the core pool, once each time.
    std::atomic<int> released{0};
    std::atomic<bool> releasedOnGuiThread{false};
    QThread* const gui = QThread::currentThread();
    model.setReleaseWhenMailWorkSettles([&] {
      if (QThread::currentThread() == gui) releasedOnGuiThread = true;
      ++released;
    });
    using K = MailTitleBarActivityKind;
    MailActivity& activity = *model.activity();
    const auto run = [&](std::vector<K> kinds) {
      for (const K kind : kinds) activity.beginMailTitleBarActivity(kind);
      QTRY_VERIFY(!activity.mailTitleBarActivityMessage().isEmpty());
      for (const K kind : kinds) activity.endMailTitleBarActivity(kind);
      QTRY_VERIFY(activity.mailTitleBarActivityMessage().isEmpty());
    };
    run({K::backgroundPoll});
    run({K::backgroundPoll});
    QCOMPARE(model.memoryGiveBacksAsked(), 0);
    run({K::downloadingBodies});
    QCOMPARE(model.memoryGiveBacksAsked(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(settled.count(), 1, app_test::kWaitBound);
    QTRY_COMPARE_WITH_TIMEOUT(released.load(), 1, app_test::kWaitBound);
    run({K::backgroundPoll, K::syncingMessages});
    QCOMPARE(model.memoryGiveBacksAsked(), 2);
    QTRY_COMPARE_WITH_TIMEOUT(settled.count(), 2, app_test::kWaitBound);
    QTRY_COMPARE_WITH_TIMEOUT(released.load(), 2, app_test::kWaitBound);
    model.corePool().waitForDone();
    QCOMPARE(released.load(), 2);
    QVERIFY(!releasedOnGuiThread);
  }

  void poolContinuationsRunOnceEach() {
    QThreadPool pool;
    pool.setMaxThreadCount(4);
    QObject context;
    int runs = 0;
    const int rounds = 100000;
    for (int round = 0; round < rounds; ++round) {
      futures::whenFinished(&context, runOnPool(pool, [round] { return round; }),
                            [&runs, round](QFuture<int> done) { runs += done.result() == round ? 1 : 1000000; });
      if (round % 64 == 0) QCoreApplication::processEvents();
    }
    pool.waitForDone();
    QTRY_COMPARE(runs, rounds);

    bool failedRan = false, cancelledRan = false, orphanRan = false;
    futures::whenFinished(&context, runOnPool(pool, []() -> int { throw std::runtime_error("no"); }),
                          [&failedRan](QFuture<int> done) { failedRan = futures::failureOf(done) != nullptr; });
    QFuture<int> cancelled = futures::startedPromise<int>()->future();  // its promise goes unfinished
    futures::whenFinished(&context, cancelled, [&cancelledRan](QFuture<int>) { cancelledRan = true; });
    {
      QObject gone;
      futures::whenFinished(&gone, runOnPool(pool, [] { return 1; }), [&orphanRan](QFuture<int>) { orphanRan = true; });
    }
    pool.waitForDone();
    QTRY_VERIFY(failedRan);
    QCoreApplication::processEvents();
    QVERIFY(cancelled.isCanceled());
    QVERIFY(!cancelledRan);
    QVERIFY(!orphanRan);

    // A continuation's own answer, or its error, or the cancel it was spared, goes on in its future.
    auto doubled = futures::thenOn(&context, runOnPool(pool, [] { return 21; }),
                                   [](QFuture<int> done) { return done.result() * 2; });
    auto thrown = futures::thenOn(&context, runOnPool(pool, [] { return 1; }), [](QFuture<int>) -> int {
      throw std::runtime_error("later");
    });
    auto spared = futures::thenOn(&context, futures::startedPromise<int>()->future(), [](QFuture<int>) { return 1; });
    QTRY_VERIFY(doubled.isFinished() && thrown.isFinished() && spared.isFinished());
    QCOMPARE(doubled.result(), 42);
    QVERIFY(futures::failureOf(thrown) != nullptr);
    QVERIFY(spared.isCanceled());
    QVERIFY(futures::failureOf(spared) == nullptr);
  }
};

QTEST_GUILESS_MAIN(AppModelTest)
#include "app_model_test.moc"
