// The reminder model over a real store file and the real core library, with the task server
// played in memory: incremental list sync with a failing list, failures that stop a refresh,
// creation (notes kept, one save at a time, a refresh when no list is known), edits,
// completion, reopening and deletion, deleting completed tasks that stops part-way, the texts
// for accounts without tasks, and the due-alert queue on a hand-moved clock.
#include "tovrin_app_calendar/reminder_model.hpp"

#include <QJsonDocument>
#include <QJsonObject>

#include "calendar_test_support.hpp"
#include "tovrin_app/json.hpp"
#include "tovrin_app_platform/app_clock.hpp"

using namespace calendar_test;

namespace {

ReminderTask task(const Account& a, const std::string& list, const std::string& id, const std::string& title,
                  std::optional<Instant> due = std::nullopt) {
  ReminderTask t(std::nullopt, a.id, id, list, title);
  t.dueDate = due;
  return t;
}

// A started model: two Microsoft 365 accounts with task servers, an IMAP and an Exchange account.
struct World {
  Account graph = makeAccount(1, ProviderType::microsoftGraph, "me@example.test");
  Account graph2 = makeAccount(2, ProviderType::microsoftGraph, "two@example.test");
  Account imap = makeAccount(3, ProviderType::imapSmtp, "imap@example.test");
  Account ews = makeAccount(4, ProviderType::exchangeEws, "ews@example.test");
  Profile profile{{graph, graph2, imap, ews}};
  AppModel model{profile.options()};
  std::map<AccountID, std::shared_ptr<ScriptedTasks>> servers{{graph.id, std::make_shared<ScriptedTasks>()},
                                                              {graph2.id, std::make_shared<ScriptedTasks>()}};
  Instant clock = instantFromUnixSeconds(1'773'000'000);
  int lead = 15;
  std::set<AccountID> muted;
  int attention = 0;
  std::vector<AccountID> sounds;
  bool notificationService = false;
  int notificationAsks = 0;
  std::unique_ptr<ReminderModel> reminders;

  World() {
    ReminderModelHooks hooks;
    hooks.taskProvider = [this](const AccountID& id) -> std::shared_ptr<TaskProvider> {
      auto it = servers.find(id);
      return it == servers.end() ? nullptr : it->second;
    };
    hooks.anyTaskProvider = [this] { return !servers.empty(); };
    hooks.isMutingReminders = [this](const AccountID& id, Instant) { return muted.count(id) != 0; };
    hooks.playReminderSound = [this](const AccountID& id) { sounds.push_back(id); };
    hooks.requestUserAttention = [this] { ++attention; };
    hooks.now = [this] { return clock; };
    hooks.leadMinutes = [this] { return lead; };
    hooks.notificationsAvailable = [this] {
      ++notificationAsks;
      return tovrin_app::futures::readyFuture(notificationService);
    };
    reminders = std::make_unique<ReminderModel>(model, hooks);
    model.logging()->setLogMinimumLevel(AppLogLevel::debug);
    if (!startModel(model)) qFatal("the model did not start");
  }
  ScriptedTasks& server(const Account& a) { return *servers.at(a.id); }
  std::vector<ReminderTask> cached(const Account& a) const {
    auto it = reminders->reminderTasksByAccount().find(a.id);
    return it == reminders->reminderTasksByAccount().end() ? std::vector<ReminderTask>{} : it->second;
  }
  std::vector<ReminderTask> stored(const Account& a) {
    auto store = model.store();
    return waitFor(model.runOnCore([store, id = a.id] { return store->listTasks(id); }));
  }
  std::optional<std::string> token(const Account& a, const std::string& list) {
    auto store = model.store();
    return waitFor(model.runOnCore([store, id = a.id, list] { return store->loadTaskListSyncToken(id, list); }));
  }
  void store(const ReminderTask& t) {
    auto store = model.store();
    waitFor(model.runOnCore([store, t] { store->upsertTask(t); }));
  }
  QString lastError() { return model.logging()->lastErrorMessageText(); }
  // The stored log lines of these sources, oldest first, as "level|source|message|context";
  // waits until `count` of them are there (lines are written on the core pool).
  QStringList logLines(const QString& prefix, int count) {
    QStringList out;
    for (int round = 0; round < 500; ++round) {
      out.clear();
      for (const auto& e : waitFor(model.logging()->fetchLogsForUI(500))) {
        if (!e.source.startsWith(prefix)) continue;
        out.prepend(rawValue(e.level) + "|" + e.source + "|" + e.message + "|" + e.contextJSON.value_or(QString()));
      }
      if (out.size() >= count) break;
      QTest::qWait(20);
    }
    return out;
  }
  // Whether this exact line was logged (lines are stored on the core pool, not in call order).
  bool logged(const QString& line) {
    const QString source = line.section(QLatin1Char('|'), 1, 1);
    for (int round = 0; round < 500; ++round) {
      if (logLines(source, 0).contains(line)) return true;
      QTest::qWait(20);
    }
    return false;
  }
  std::vector<std::string> names(const std::vector<ReminderTask>& list) const {
    std::vector<std::string> out;
    for (const auto& t : list) out.push_back(t.providerTaskId + "=" + t.title);
    return out;
  }
};

QString upper(const Account& a) { return QString::fromStdString(a.id.uuidString()); }

}  // namespace

class ReminderModelTest : public QObject {
  Q_OBJECT

 private slots:
  void init() { startCountingGuiThreadCoreCalls(); }
  void cleanup() { QCOMPARE(stopCountingGuiThreadCoreCalls(), 0); }

  void aRefreshSyncsEachListFromItsTokenAndSkipsAFailingList() {
    World w;
    auto& s = w.server(w.graph);
    s.lists = {"L1", "L2", "L\"3"};
    s.answers["L1"] = {{task(w.graph, "L1", "a", "Alpha"), task(w.graph, "L1", "b", "Beta")}, SyncToken{"t1"}};
    s.answers["L\"3"] = {{task(w.graph, "L\"3", "c", "Gamma")}, SyncToken{"t3"}};
    s.failOn("sync:L2", std::make_exception_ptr(ProviderError::serverRejected("list gone")));
    w.server(w.graph2).lists = {};
    waitFor(w.reminders->refreshReminders());

    QCOMPARE(w.lastError(), QString());
    QCOMPARE(s.calls(), (std::vector<std::string>{"lists:", "sync:L1|-", "sync:L2|-", "sync:L\"3|-"}));
    QCOMPARE(w.names(w.cached(w.graph)), (std::vector<std::string>{"a=Alpha", "b=Beta", "c=Gamma"}));
    QCOMPARE(w.token(w.graph, "L1"), std::optional<std::string>("t1"));
    QCOMPARE(w.token(w.graph, "L2"), std::optional<std::string>());
    // Accounts without a task server get an empty list of lists and keep their tasks.
    QVERIFY(w.reminders->taskListsByAccount().at(w.imap.id).empty());
    QVERIFY(w.reminders->taskListsByAccount().at(w.ews.id).empty());
    QCOMPARE(w.reminders->taskListsByAccount().at(w.graph.id).size(), std::size_t(3));

    const auto g = upper(w.graph);
    // The account selected in Mail is named (nobody is chosen in the reminders filter).
    QVERIFY(w.logged("info|reminders.refresh|Refresh requested.|{\"selectedAccountId\":\"" + g + "\"}"));
    QVERIFY(w.logged("info|reminders.lists|Discovered reminder lists.|{\"accountId\":\"" + g + "\",\"count\":3}"));
    QVERIFY(w.logged("warning|reminders.listSync|Skipped reminder list sync: list gone|{\"accountId\":\"" + g +
                     "\",\"listId\":\"L2\",\"error\":\"list gone\"}"));
    QVERIFY(w.logged("info|reminders.sync|Reminders synced.|{\"accountId\":\"" + g + "\",\"taskCount\":3}"));
    QVERIFY(
        w.logged("info|reminders.sync|Reminders synced.|{\"accountId\":\"" + upper(w.graph2) + "\",\"taskCount\":0}"));
    QCOMPARE(w.logLines(QStringLiteral("reminders."), 6).size(), 6);

    // The next refresh is incremental from the stored tokens; no new token keeps the old one.
    s.clearCalls();
    s.answers["L1"] = {{task(w.graph, "L1", "a", "Alpha renamed")}, std::nullopt};
    s.failOn("sync:L2", nullptr);
    waitFor(w.reminders->refreshReminders());
    QCOMPARE(s.calls(), (std::vector<std::string>{"lists:", "sync:L1|t1", "sync:L2|-", "sync:L\"3|t3"}));
    QCOMPARE(w.token(w.graph, "L1"), std::optional<std::string>("t1"));
    QCOMPARE(w.names(w.cached(w.graph)).front(), std::string("a=Alpha renamed"));
    QVERIFY(w.logLines(QStringLiteral("reminders.refresh"), 2).size() == 2);
  }

  // Sixty calendar days in the shown zone: across a clock change the horizon is 23 or 25 hours
  // nearer or further than 60 × 24 hours.
  void theScreenListsTasksByDueDateThenTitleWithinSixtyDays_data() {
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QString>("now");
    QTest::addColumn<QString>("horizon");
    QTest::newRow("Berlin, spring forward ahead") << QByteArray("Europe/Berlin") << "2026-03-08T20:00:00Z"
                                                  << "2026-05-07T19:00:00Z";
    QTest::newRow("Berlin, on the spring day") << QByteArray("Europe/Berlin") << "2026-03-29T00:30:00Z"
                                               << "2026-05-27T23:30:00Z";
    QTest::newRow("Berlin, fall back ahead") << QByteArray("Europe/Berlin") << "2026-10-20T10:00:00Z"
                                             << "2026-12-19T11:00:00Z";
    QTest::newRow("Berlin, on the autumn day") << QByteArray("Europe/Berlin") << "2026-10-25T00:30:00Z"
                                               << "2026-12-24T01:30:00Z";
    QTest::newRow("New York, spring forward ahead") << QByteArray("America/New_York") << "2026-03-01T17:00:00Z"
                                                    << "2026-04-30T16:00:00Z";
    QTest::newRow("UTC") << QByteArray("UTC") << "2026-03-08T20:00:00Z" << "2026-05-07T20:00:00Z";
  }

  // Each ask reaches the notification check; a missing service is said once while it lasts,
  // and again after it came and went.
  void aMissingNotificationServiceIsSaidOnce() {
    World w;
    const QString line = "info|reminders.notifications|No desktop notification service is running: reminders show "
                         "inside Tovrin Mail only.|";
    for (int i = 0; i < 2; ++i) waitFor(w.reminders->requestReminderNotificationsIfNeeded());
    QCOMPARE(w.notificationAsks, 2);
    QVERIFY(w.logged(line));
    QCOMPARE(w.logLines("reminders.notifications", 1).count(line), 1);
    w.notificationService = true;
    waitFor(w.reminders->requestReminderNotificationsIfNeeded());
    w.notificationService = false;
    waitFor(w.reminders->requestReminderNotificationsIfNeeded());
    QCOMPARE(w.notificationAsks, 4);
    QTRY_COMPARE(w.logLines("reminders.notifications", 2).count(line), 2);
  }

  void theScreenListsTasksByDueDateThenTitleWithinSixtyDays() {
    QFETCH(QByteArray, zone);
    QFETCH(QString, now);
    QFETCH(QString, horizon);
    const Instant at = *parseInstant(now.toStdString());
    const Instant edge = *parseInstant(horizon.toStdString());
    PinnedAppClock clock(at, zone);
    World w;
    w.clock = at;
    const auto day = std::chrono::hours(24);
    auto done = [](ReminderTask t) {
      t.completedAt = instantFromUnixSeconds(1);
      return t;
    };
    const ReminderTask far = task(w.graph, "L1", "far", "Far", edge + std::chrono::seconds(1));
    const ReminderTask soon = task(w.graph, "L2", "soon", "Soon", edge);
    w.reminders->commitReminderTasks(
        w.graph.id, {task(w.graph, "L1", "banana", "Banana"), task(w.graph, "L1", "apple", "apple"), far,
                  done(task(w.graph, "L2", "farDone", "Far done", edge + day)), soon,
                  task(w.graph, "L1", "over", "Overdue", at - day)});
    // Alerts are armed up to the same edge.
    QVERIFY(w.reminders->coordinator().scheduledAt(soon.id));
    QVERIFY(!w.reminders->coordinator().scheduledAt(far.id));
    w.reminders->commitReminderTasks(w.graph2.id, {task(w.graph2, "M", "same", "Same day", at - day)});
    const std::vector<std::string> all{"over=Overdue", "same=Same day", "soon=Soon", "farDone=Far done",
                                       "apple=apple", "banana=Banana"};
    QCOMPARE(w.names(w.reminders->reminderTasksDisplayed()), all);
    w.reminders->setRemindersSelectedAccountIds({w.graph.id});
    w.reminders->setRemindersListFilter(std::string("L2"));
    QCOMPARE(w.names(w.reminders->reminderTasksDisplayed()), (std::vector<std::string>{"soon=Soon", "farDone=Far done"}));
    w.reminders->setRemindersSelectedAccountIds({w.graph2.id});
    w.reminders->setRemindersListFilter(std::nullopt);
    QCOMPARE(w.names(w.reminders->reminderTasksDisplayed()), (std::vector<std::string>{"same=Same day"}));
  }

  void aFailedListingStopsTheRefreshAndKeepsTheCache() {
    World w;
    w.server(w.graph).lists = {"L1"};
    w.server(w.graph2).lists = {"M1"};
    w.reminders->commitReminderTasks(w.graph.id, {task(w.graph, "L1", "old", "Old")});
    w.server(w.graph).failOn("lists", std::make_exception_ptr(ProviderError::serverRejected("token expired")));
    waitFor(w.reminders->refreshReminders());
    QCOMPARE(w.lastError(), QStringLiteral("Reminders sync failed: token expired"));
    QCOMPARE(w.names(w.cached(w.graph)), (std::vector<std::string>{"old=Old"}));
    QVERIFY(!w.reminders->taskListsByAccount().count(w.graph.id));
    QVERIFY(w.server(w.graph2).calls().empty());  // the next account is not refreshed
  }

  // A refresh or a store read that answers after its account was removed holds nothing for it
  // (no lists, no tasks); the accounts still there are refreshed as before.
  void anAnswerArrivingAfterItsAccountWentHoldsNothingForIt() {
    struct Case {
      const char* name;
      std::function<QFuture<void>(World&)> run;
    };
    const Case cases[] = {
        {"refresh", [](World& w) { return w.reminders->refreshReminders(); }},
        {"store reload", [](World& w) { return w.reminders->reloadReminderTasksFromStore(); }},
    };
    for (const auto& c : cases) {
      World w;
      w.server(w.graph).lists = {"L1"};
      w.server(w.graph).answers["L1"] = {{task(w.graph, "L1", "a", "Alpha")}, SyncToken{"t1"}};
      w.server(w.graph2).lists = {"M1"};
      w.server(w.graph2).answers["M1"] = {{task(w.graph2, "M1", "m", "Mu")}, SyncToken{"t2"}};
      w.store(task(w.graph, "L1", "s", "Stored"));
      w.store(task(w.graph2, "M1", "m", "Mu"));
      auto running = c.run(w);
      // Its answer comes back on this thread, so it can only arrive after the removal.
      w.model.accounts()->setAccounts({w.graph2, w.ews});
      w.reminders->pruneStaleAccountCaches();
      waitFor(running);
      for (const auto* gone : {&w.graph, &w.imap}) {
        QVERIFY2(!w.reminders->reminderTasksByAccount().count(gone->id), c.name);
        QVERIFY2(!w.reminders->taskListsByAccount().count(gone->id), c.name);
      }
      QCOMPARE(w.names(w.cached(w.graph2)), (std::vector<std::string>{"m=Mu"}));
    }
  }

  void creationKeepsTheNotesAndSavesOnceAtATime() {
    World w;
    w.server(w.graph).lists = {"L1", "L2"};
    w.model.accounts()->setSelectedAccountId(w.graph.id);
    // No list known yet: one refresh first, then the task goes to the first list.
    const auto due = w.clock + std::chrono::hours(3);
    // The first save is held at the server, so the second press surely comes while it is on its way.
    w.server(w.graph).holdCreates(true);
    auto first = w.reminders->createAndMergeReminder("  Call Ann ", std::string("Ask about the lease"), due);
    QVERIFY(w.reminders->isSavingReminder());
    auto second = w.reminders->createAndMergeReminder("  Call Ann ", std::string("Ask about the lease"), due);
    waitFor(second);
    w.server(w.graph).holdCreates(false);
    waitFor(first);
    QVERIFY(!w.reminders->isSavingReminder());
    auto calls = w.server(w.graph).calls();
    QCOMPARE(std::count_if(calls.begin(), calls.end(), [](const std::string& c) { return c.starts_with("create:"); }),
             1);
    QCOMPARE(calls.back(), std::string("create:  Call Ann |Ask about the lease|L1"));
    auto stored = w.stored(w.graph);
    QCOMPARE(stored.size(), std::size_t(1));
    QCOMPARE(stored[0].notes, std::optional<std::string>("Ask about the lease"));
    QCOMPARE(stored[0].providerTaskId, std::string("srv-1"));
    QCOMPARE(w.cached(w.graph), stored);
    QVERIFY(w.logged("info|reminders.create|Created.|" + ReminderModel::taskContext(stored[0].id)));
    QVERIFY(ReminderModel::taskContext(stored[0].id).contains(QStringLiteral("\\u001esrv-1")));

    // With a list filter of this account the task goes there; in a chosen account through A1-A3.
    w.reminders->setRemindersListFilter(std::string("L2"));
    w.reminders->setRemindersSelectedAccountIds({w.graph2.id, w.imap.id});
    waitFor(w.reminders->createReminder(w.graph.id, "Second", std::nullopt, std::nullopt));
    QCOMPARE(w.server(w.graph).calls().back(), std::string("create:Second|-|L2"));
    QCOMPARE(w.reminders->remindersSelectedAccountIds(), (std::set<AccountID>{w.graph2.id, w.imap.id}));

    // An account whose server has no list: refreshed once, then told so.
    w.server(w.graph2).lists = {};
    waitFor(w.reminders->createReminder(w.graph2.id, "Nowhere", std::nullopt, std::nullopt));
    QCOMPARE(w.lastError(), QStringLiteral("No reminder list is available yet. Open the Reminders section, tap "
                                           "Refresh, then try again."));
    QVERIFY(w.stored(w.graph2).empty());

    // A refusal by the server stores nothing.
    w.server(w.graph).failOn("create", std::make_exception_ptr(ProviderError::serverRejected("quota exceeded")));
    waitFor(w.reminders->createReminder(w.graph.id, "Refused", std::nullopt, std::nullopt));
    QCOMPARE(w.lastError(), QStringLiteral("Could not save the reminder: quota exceeded"));
    QCOMPARE(w.stored(w.graph).size(), std::size_t(2));

    // Nobody chosen and no mail account selected.
    w.reminders->setRemindersSelectedAccountIds({});
    w.model.accounts()->setSelectedAccountId(std::nullopt);
    waitFor(w.reminders->createAndMergeReminder("x", std::nullopt, std::nullopt));
    QCOMPARE(w.lastError(),
             QStringLiteral("Select an account in Mail (or the account picker) before adding a reminder."));
  }

  void editsCompletionReopeningAndDeletionGoToTheServerThenTheStore() {
    World w;
    auto open = task(w.graph, "L1", "t1", "Draft", w.clock + std::chrono::hours(2));
    w.store(open);
    w.reminders->commitReminderTasks(w.graph.id, w.stored(w.graph));
    auto& s = w.server(w.graph);

    // Reopening an open task does nothing at all, not even clearing the last error.
    w.model.logging()->setLastErrorMessage(QStringLiteral("earlier"));
    waitFor(w.reminders->reopenReminderTask(open));
    QCOMPARE(w.lastError(), QStringLiteral("earlier"));
    QVERIFY(s.calls().empty());

    // The edited copy is stored, not the server's answer; absent notes clear them.
    waitFor(w.reminders->updateReminderTask(open, " Final ", std::nullopt, std::nullopt));
    QCOMPARE(w.lastError(), QString());
    QCOMPARE(w.stored(w.graph)[0].title, std::string(" Final "));
    QVERIFY(!w.stored(w.graph)[0].dueDate);

    const auto edited = w.cached(w.graph)[0];
    waitFor(w.reminders->completeReminderTask(edited));
    QCOMPARE(w.stored(w.graph)[0].completedAt, std::optional<Instant>(w.clock));
    // Completing again calls the server again with a new time.
    w.clock += std::chrono::minutes(5);
    waitFor(w.reminders->completeReminderTask(w.cached(w.graph)[0]));
    QCOMPARE(w.stored(w.graph)[0].completedAt, std::optional<Instant>(w.clock));
    waitFor(w.reminders->reopenReminderTask(w.cached(w.graph)[0]));
    QVERIFY(!w.stored(w.graph)[0].completedAt);
    QCOMPARE(s.calls(), (std::vector<std::string>{"update:t1| Final |open", "complete:t1", "complete:t1",
                                                  "update:t1| Final |open"}));

    s.failOn("delete:t1", std::make_exception_ptr(ProviderError::serverRejected("locked")));
    waitFor(w.reminders->deleteReminderTask(w.cached(w.graph)[0]));
    QCOMPARE(w.lastError(), QStringLiteral("Could not delete the reminder: locked"));
    QCOMPARE(w.stored(w.graph).size(), std::size_t(1));
    s.failOn("delete:t1", nullptr);
    waitFor(w.reminders->deleteReminderTask(w.cached(w.graph)[0]));
    QVERIFY(w.stored(w.graph).empty());
    QVERIFY(w.cached(w.graph).empty());
    QVERIFY(w.logged("info|reminders.delete|Deleted.|" + ReminderModel::taskContext(open.id)));
  }

  void accountsWithoutATaskServerAreToldWhy() {
    World w;
    const auto gone = makeAccount(9, ProviderType::microsoftGraph, "gone@example.test");
    w.servers.erase(w.graph2.id);  // building its provider failed
    struct Case {
      Account account;
      QString text;
    };
    const std::vector<Case> cases{
        {w.graph2, QStringLiteral("Microsoft To Do sync is not connected for this account. Sign in again under "
                                  "Settings \u2192 Accounts, or check Settings \u2192 Logs for Graph errors.")},
        {w.ews, QStringLiteral("Reminders/tasks sync is not wired for this on\u2011prem Exchange account yet.")},
        {w.imap, QStringLiteral("This account cannot sync reminders yet. Use Microsoft 365 (Graph) for server-backed "
                                "tasks.")},
        {gone, QStringLiteral("This account cannot sync reminders yet. Use Microsoft 365 (Graph) for server-backed "
                              "tasks.")},
    };
    for (const auto& c : cases) {
      QCOMPARE(w.reminders->remindersTaskProviderMissingUserMessage(c.account.id), c.text);
      const auto t = task(c.account, "L", "t", "T");
      // The editor that asked gets the text back and stays open with it.
      QCOMPARE(waitFor(w.reminders->updateReminderTask(t, "New", std::nullopt, std::nullopt)).value_or(QString()),
               c.text);
      QCOMPARE(w.lastError(), c.text);
      QCOMPARE(w.model.logging()->lastErrorMessageFor(ErrorOrigin::reminders), c.text);
      QVERIFY(w.model.logging()->lastErrorMessageFor(ErrorOrigin::contacts).isEmpty());
      QVERIFY(w.model.logging()->lastErrorMessageFor(ErrorOrigin::general).isEmpty());
      waitFor(w.reminders->deleteReminderTask(t));
      QCOMPARE(w.lastError(), c.text);
      // Completing only publishes it: with nobody chosen while an account has tasks, no banner.
      waitFor(w.reminders->completeReminderTask(t));
      QCOMPARE(w.lastError(), QString());
      QCOMPARE(w.reminders->accountIntegrationMessages().at(c.account.id), c.text);
    }
    w.reminders->setRemindersSelectedAccountIds({w.imap.id});
    waitFor(w.reminders->completeReminderTask(task(w.imap, "L", "t", "T")));
    QCOMPARE(w.lastError(), cases[2].text);
  }

  // Tasks read from the store while start-up runs have their alerts armed once it is done, not
  // when the Reminders screen first opens; a muted account (work hours, out of office) gets none.
  void taskAlertsAreArmedAtStartUpAndHonourMuting() {
    struct Case {
      bool muted;
      std::size_t armed;
    };
    for (const auto& c : {Case{false, 1}, Case{true, 0}}) {
      const Account a = makeAccount(1, ProviderType::microsoftGraph, "me@example.test");
      Profile profile{{a}};
      const Instant clock = instantFromUnixSeconds(1'773'000'000);
      tovrin_bindings::setCoreEntryCheck(nullptr);
      Profile::openStore(profile.databasePath.toStdString())
          ->upsertTask(task(a, "L1", "t1", "Pay rent", clock + std::chrono::hours(2)));
      tovrin_bindings::setCoreEntryCheck(&countGuiThreadCoreCalls);
      AppModel model{profile.options()};
      ReminderModelHooks hooks;
      hooks.now = [clock] { return clock; };
      hooks.leadMinutes = [] { return 15; };
      hooks.isMutingReminders = [muted = c.muted](const AccountID&, Instant) { return muted; };
      ReminderModel reminders(model, hooks);
      // As the application does: the stored tasks are read, and committed, while start-up runs.
      model.addStartupHook(AppModel::StartupStage::accountsLoaded,
                           [&reminders](AppModel&) { return reminders.reloadReminderTasksFromStore(); });
      QVERIFY(startModel(model));
      QCOMPARE(reminders.allCachedReminderTasks().size(), std::size_t(1));
      QTRY_COMPARE(reminders.coordinator().scheduledCount(), c.armed);
      if (c.armed)
        QCOMPARE(reminders.coordinator().scheduledAt(reminders.allCachedReminderTasks().front().id),
                 std::optional<Instant>(clock + std::chrono::minutes(105)));
    }
  }

  void deletingCompletedTasksThatStopsPartWaySaysWhatRemains() {
    World w;
    const auto done = [&](const Account& a, const std::string& id) {
      auto t = task(a, "L1", id, id);
      t.completedAt = w.clock;
      return t;
    };
    for (const auto& t : {done(w.graph, "a1"), done(w.graph, "a2"), task(w.graph, "L1", "open", "open"),
                          done(w.graph2, "b1"), done(w.graph2, "b2")})
      w.store(t);
    waitFor(w.reminders->reloadReminderTasksFromStore());
    w.server(w.graph2).failOn("delete:b2", std::make_exception_ptr(ProviderError::serverRejected("busy")));
    waitFor(w.reminders->deleteCompletedTasksOnServerForRemindersSelection());

    QCOMPARE(w.lastError(), QStringLiteral("Could not delete completed tasks: busy 1 of 4 completed tasks were not "
                                           "deleted."));
    QCOMPARE(w.names(w.stored(w.graph)), (std::vector<std::string>{"open=open"}));
    QCOMPARE(w.names(w.stored(w.graph2)), (std::vector<std::string>{"b2=b2"}));
    // The account being worked on shows what is really left.
    QCOMPARE(w.names(w.cached(w.graph2)), (std::vector<std::string>{"b2=b2"}));
    QVERIFY(
        w.logged(QStringLiteral("info|reminders.completed.delete|Delete completed requested.|"
                                "{\"displayedCount\":4,\"accounts\":2}")));

    // Nothing completed on screen: no server is asked and nothing is logged.
    w.reminders->setRemindersSelectedAccountIds({w.graph.id});
    const auto before = w.server(w.graph).calls().size();
    waitFor(w.reminders->deleteCompletedTasksOnServerForRemindersSelection());
    QCOMPARE(w.server(w.graph).calls().size(), before);
    QCOMPARE(w.logLines(QStringLiteral("reminders.completed"), 2).size(), 2);
  }

  void dueAlertsFireTheLeadTimeBeforeAndQueueByDueTime() {
    World w;
    using std::chrono::minutes;
    auto a = task(w.graph, "L1", "A", "A", w.clock + minutes(60));
    auto b = task(w.graph, "L1", "B", "B", w.clock + minutes(30));
    auto c = task(w.graph, "L1", "C", "C", w.clock + minutes(30));
    auto soon = task(w.graph2, "L1", "S", "Soon", w.clock + minutes(5));
    auto far = task(w.graph, "L1", "F", "Far", w.clock + std::chrono::hours(24 * 61));
    auto past = task(w.graph, "L1", "P", "Past", w.clock - minutes(1));
    auto completed = task(w.graph, "L1", "D", "Done", w.clock + minutes(60));
    completed.completedAt = w.clock;
    w.muted = {w.graph2.id};
    w.reminders->commitReminderTasks(w.graph.id, {a, b, c, far, past, completed});
    w.reminders->commitReminderTasks(w.graph2.id, {soon});
    auto& co = w.reminders->coordinator();
    QCOMPARE(co.scheduledCount(), std::size_t(3));
    QCOMPARE(co.scheduledAt(a.id), std::optional<Instant>(w.clock + minutes(45)));
    QCOMPARE(co.scheduledAt(b.id), std::optional<Instant>(w.clock + minutes(15)));
    QVERIFY(!co.scheduledAt(soon.id));  // muted account

    // Delivered in the order A, B, C: the queue reads B, C, A and the centre shows C.
    w.reminders->deliverTaskReminderIfNeeded(a.id, a);
    w.clock += minutes(15);
    co.deadlines().recheck();
    QCOMPARE(w.reminders->pendingTaskReminders().size(), std::size_t(3));
    QCOMPARE(w.names(w.reminders->pendingTaskReminders()), (std::vector<std::string>{"B=B", "C=C", "A=A"}));
    QCOMPARE(w.reminders->taskReminderModal()->providerTaskId, std::string("C"));
    QCOMPARE(w.attention, 3);
    QCOMPARE(w.sounds.size(), std::size_t(3));

    // Dismissing the shown task moves the centre to the head of the queue; it is not re-armed.
    w.reminders->dismissTaskReminder(c);
    QCOMPARE(w.reminders->taskReminderModal()->providerTaskId, std::string("B"));
    w.reminders->refreshTaskReminderSchedule(w.reminders->allCachedReminderTasks());
    QVERIFY(!co.scheduledAt(c.id));
    // A new due time is a new key: armed again.
    auto moved = c;
    moved.dueDate = *c.dueDate + minutes(1);
    w.reminders->commitReminderTasks(w.graph.id, {a, b, moved});
    QVERIFY(co.scheduledAt(c.id));

    // Snoozed: gone from the queue, back after the snooze unless stale by then.
    w.reminders->snoozeTaskReminders({b.id}, 15);
    QCOMPARE(w.names(w.reminders->pendingTaskReminders()), (std::vector<std::string>{"A=A"}));
    QCOMPARE(co.scheduledAt(b.id), std::optional<Instant>(w.clock + minutes(15)));
    w.clock += minutes(15);
    co.deadlines().recheck();
    QCOMPARE(w.names(w.reminders->pendingTaskReminders()).front(), std::string("B=B"));
    w.reminders->snoozeTaskReminder(b, 15);  // due now; back 15 minutes later: stale
    w.clock += minutes(15);
    co.deadlines().recheck();
    // B stayed away; C (moved to one minute later) and A fell due meanwhile.
    QCOMPARE(w.names(w.reminders->pendingTaskReminders()), (std::vector<std::string>{"C=C", "A=A"}));

    // A task completed after its deadline was armed: the cached copy decides, no alert.
    auto doneA = a;
    doneA.completedAt = w.clock;
    w.reminders->dismissTaskReminders({a.id, c.id, soon.id});
    QVERIFY(w.reminders->pendingTaskReminders().empty());
    QVERIFY(!w.reminders->taskReminderModal());
    w.reminders->commitReminderTasks(w.graph.id, {doneA});
    w.reminders->deliverTaskReminderIfNeeded(a.id, a);
    QVERIFY(w.reminders->pendingTaskReminders().empty());
    w.reminders->snoozeTaskReminders({}, 5);
    QVERIFY(w.reminders->pendingTaskReminders().empty());
  }

  void dismissalKeysNameTheDueTime() {
    World w;
    auto t = task(w.graph, " L1 ", "t1", "T", instantFromUnixSeconds(1'773'000'000));
    QCOMPARE(TaskAlertScheduler::dismissalKey(t), t.id.storageKey() + "|1773000000.0");
    t.dueDate = *t.dueDate + std::chrono::milliseconds(250);
    QCOMPARE(TaskAlertScheduler::dismissalKey(t), t.id.storageKey() + "|1773000000.25");
    t.dueDate.reset();
    QCOMPARE(TaskAlertScheduler::dismissalKey(t), t.id.storageKey() + "|0.0");
  }
};

QTEST_GUILESS_MAIN(ReminderModelTest)
#include "reminder_model_test.moc"
