// Reminder tasks through the core's real Microsoft To Do session against the HTTPS fixture
// server: a refresh lists the lists and reads each list's tasks into the store, and a new
// reminder is posted with the notes the user typed.
#include <nlohmann/json.hpp>

#include "provider_fixture_support.hpp"
#include "tovrin_app_adapters/providers.hpp"
#include "tovrin_app_calendar/reminder_model.hpp"

using namespace calendar_test;

// Drives the reminder model from refresh to create to reopen against one scripted HTTPS server,
// checking both the requests sent and the tasks cached afterwards. The steps build on each other:
// the refresh supplies the lists that the create posts to and the completed task that is later
// reopened. Replies are queued before each step, in the order its requests are expected. A shared
// counter checks that none of these steps enters the core on the GUI thread.
class ReminderProviderTest : public QObject {
  Q_OBJECT

 private slots:
  // Qt Test runs this before the test function, so the server and its base URL setting exist
  // before a provider is built. The "/v1.0" given here reappears as the prefix of each path
  // checked below.
  void initTestCase() { server_ = startProviderFixture({{"TOVRIN_BASE_URL_GRAPH", "/v1.0"}}); }

  void aRefreshReadsEveryListAndANewReminderKeepsItsNotes() {
    const Account graph = makeAccount(1, ProviderType::microsoftGraph, "me@example.test");
    Profile profile({graph});
    auto bridgeStore =
        std::make_shared<CoreMailStore>(profile.databasePath.toStdString(), std::make_shared<MemorySecrets>());
    // The check is lifted while the provider is built on this thread and installed again straight
    // after, so this setup is not counted as a GUI thread call.
    tovrin_bindings::setCoreEntryCheck(nullptr);
    std::shared_ptr<TaskProvider> provider = std::make_shared<CoreTaskProvider>(graph, tokenBridge(graph, bridgeStore));
    tovrin_bindings::setCoreEntryCheck(&countGuiThreadCoreCalls);

    AppModel model(profile.options());
    ReminderModelHooks hooks;
    // Captures graph and provider by reference; both are declared before the model and the
    // reminders, so they outlive them.
    hooks.taskProvider = [&](const AccountID& id) { return id == graph.id ? provider : nullptr; };
    hooks.anyTaskProvider = [] { return true; };
    ReminderModel reminders(model, hooks);
    QVERIFY(startModel(model));
    // Zeroed only after startup, so the final check covers just the refresh, create and reopen.
    gGuiThreadCoreCalls = 0;

    server_->reset();
    server_->enqueue(tovrin_test::Reply::json(R"({"value":[{"id":"list-a"},{"id":"list-b"}]})"));
    server_->enqueue(tovrin_test::Reply::json(
        R"({"value":[{"id":"t1","title":"Pay rent","status":"notStarted","dueDateTime":{"dateTime":"2026-04-01T09:00:00.0000000","timeZone":"UTC"}},)"
        R"({"id":"t2","title":"Old","status":"completed","completedDateTime":{"dateTime":"2026-03-01T10:00:00.0000000","timeZone":"UTC"}}]})"));
    // The second list fails on purpose: the refresh must still keep the two tasks of list-a,
    // report no error and go on naming list-b among the lists.
    server_->enqueue(tovrin_test::Reply::json(R"({"error":{"message":"list is gone"}})", 404));
    waitFor(reminders.refreshReminders());
    QCOMPARE(model.logging()->lastErrorMessageText(), QString());
    auto requests = server_->requests();
    QCOMPARE(requests.size(), std::size_t(3));
    // The query string is cut off before comparing, so paging or filter parameters are not pinned
    // by this test.
    QCOMPARE(QString::fromStdString(requests[0].path).section('?', 0, 0), QStringLiteral("/v1.0/me/todo/lists"));
    QCOMPARE(QString::fromStdString(requests[1].path).section('?', 0, 0),
             QStringLiteral("/v1.0/me/todo/lists/list-a/tasks"));
    QCOMPARE(requests[1].header("Authorization").value_or(""), "Bearer token-" + graph.id.uuidString());
    const auto& cached = reminders.reminderTasksByAccount().at(graph.id);
    QCOMPARE(cached.size(), std::size_t(2));
    QCOMPARE(cached[0].title, std::string("Pay rent"));  // open tasks first
    QVERIFY(cached[1].completedAt.has_value());
    QCOMPARE(reminders.taskListsByAccount().at(graph.id), (std::vector<std::string>{"list-a", "list-b"}));

    server_->reset();
    server_->enqueue(tovrin_test::Reply::json(R"({"id":"t3","title":"Call the plumber","status":"notStarted",)"
                                              R"("body":{"content":"Leak under the sink","contentType":"text"}})",
                                              201));
    // The create call takes no account, so the selection has to be made first.
    model.accounts()->setSelectedAccountId(graph.id);
    // Midnight UTC on 2 April 2026 plus nine hours, which must reach the server as
    // 2026-04-02T09:00:00 with time zone UTC.
    const Instant due = std::chrono::sys_days{std::chrono::year{2026} / 4 / 2} + std::chrono::hours{9};
    waitFor(reminders.createAndMergeReminder("Call the plumber", std::string("Leak under the sink"), due));
    QCOMPARE(model.logging()->lastErrorMessageText(), QString());
    requests = server_->requests();
    QCOMPARE(requests.size(), std::size_t(1));
    QCOMPARE(QString::fromStdString(requests[0].method), QStringLiteral("POST"));
    // No list is passed either; the task goes to list-a, the first one the refresh returned.
    QCOMPARE(QString::fromStdString(requests[0].path), QStringLiteral("/v1.0/me/todo/lists/list-a/tasks"));
    const auto body = nlohmann::json::parse(requests[0].body);
    QCOMPARE(body["body"]["content"].get<std::string>(), std::string("Leak under the sink"));
    QCOMPARE(body["dueDateTime"]["dateTime"].get<std::string>(), std::string("2026-04-02T09:00:00"));
    QCOMPARE(body["dueDateTime"]["timeZone"].get<std::string>(), std::string("UTC"));
    QCOMPARE(body["status"].get<std::string>(), std::string("notStarted"));
    // Two refreshed tasks plus the created one: the reply is merged into the cache, as the single
    // request above rules out a second refresh.
    QCOMPARE(reminders.reminderTasksByAccount().at(graph.id).size(), std::size_t(3));

    // Reopening a completed task tells the server it is not started any more.
    ReminderTask done;
    for (const ReminderTask& task : reminders.reminderTasksByAccount().at(graph.id))
      if (task.completedAt) done = task;
    // Guards the search above: had no task been completed, done would still be
    // default-constructed, without a completion time.
    QVERIFY(done.completedAt.has_value());
    server_->reset();
    // Answers the GET that comes before the change; the task still reads completed there, so a
    // PATCH has to follow.
    server_->enqueue(tovrin_test::Reply::json(R"({"id":"t2","title":"Old","status":"completed"})"));
    server_->enqueue(tovrin_test::Reply::json(R"({"id":"t2","title":"Old","status":"notStarted"})"));
    waitFor(reminders.reopenReminderTask(done));
    QCOMPARE(model.logging()->lastErrorMessageText(), QString());
    requests = server_->requests();
    QCOMPARE(requests.size(), std::size_t(2));
    QCOMPARE(QString::fromStdString(requests[0].method), QStringLiteral("GET"));
    QCOMPARE(QString::fromStdString(requests[1].method), QStringLiteral("PATCH"));
    // Compared as exact text, so sending any other field, such as the title, would fail here.
    QCOMPARE(requests[1].body, std::string(R"({"status":"notStarted"})"));
    QCOMPARE(gGuiThreadCoreCalls.load(), 0);
  }

 private:
  std::unique_ptr<tovrin_test::HttpFixtureServer> server_;
};

QTEST_GUILESS_MAIN(ReminderProviderTest)
#include "reminder_provider_test.moc"
