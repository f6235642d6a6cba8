// Microsoft To Do task lists and tasks against the fixture server.
#include <gtest/gtest.h>

#include <chrono>

#include "graph_fixture.hpp"
#include "tovrin_providers_graph/task_provider.hpp"

using namespace tovrin_providers_graph;
using namespace tovrin_providers_graph::graph::tasks;
using namespace graph_test;
using namespace std::chrono;
using tovrin_domain::ProviderError;
using tovrin_domain::ReminderTask;
using tovrin_domain::Timestamp;
using tovrin_test::Reply;
using Kind = ProviderError::Kind;

namespace {

// Noon rather than midnight, so a test can tell a value that kept its time of day from one cut to
// its date. It is also the completion time expected where a completed task has no readable one.
const Timestamp kNow = Timestamp{sys_days{2024y / 7 / 1}} + 12h;

// Runs JSON through the DTO and the mapping with no request made; the list id is "L" for every
// case, and kNow stands in for the clock.
ReminderTask mapped(const std::string& json) {
  return map_task(graph_context().account_id, tovrin_wire::from_json<GraphTodoTaskDto>(json), "L", kNow);
}

// account_ has to be the account of the provider's own context: a call for another account is
// answered empty, without a request.
class GraphTasks : public GraphTest {
protected:
  GraphTaskProvider provider_{graph_context(), tovrin_domain::fixed_clock(kNow)};
  tovrin_domain::AccountId account_ = graph_context().account_id;
};

// Leaves notes, due date, completion and priority unset, so each test adds just the fields it is
// about.
ReminderTask task_in(const std::string& list, const std::string& id) {
  ReminderTask t;
  t.account_id = graph_context().account_id;
  t.list_id = list;
  t.provider_task_id = id;
  t.title = "Call";
  return t;
}

}  // namespace

TEST(GraphTaskMapping, Fields) {
  struct Case {
    std::string json;
    std::optional<Timestamp> due;
    std::optional<Timestamp> completed;
    std::optional<int> priority;
  };
  // Midnight, because a Graph date without an offset is read as its day alone: 2024-05-01T09:30:00
  // gives May 1 00:00.
  const Timestamp may1 = Timestamp{sys_days{2024y / 5 / 1}};
  // Status and importance are matched without regard to case. A completion date counts only on a
  // completed task, and a missing or unreadable one falls back to kNow. A due date with an offset
  // keeps its time: 09:30+02:00 gives 07:30 UTC, whatever timeZone says. Importance high, normal
  // and low give 1, 5 and 9; another word gives no priority.
  const std::vector<Case> cases{
      {R"({"id":"t","status":"Completed","completedDateTime":{"dateTime":"2024-05-01T09:30:00.0000000"}})",
       std::nullopt, may1, std::nullopt},
      {R"({"id":"t","status":"completed"})", std::nullopt, kNow, std::nullopt},
      {R"({"id":"t","status":"completed","completedDateTime":{"dateTime":"garbage"}})", std::nullopt, kNow,
       std::nullopt},
      {R"({"id":"t","status":"notStarted","completedDateTime":{"dateTime":"2024-05-01T09:30:00"}})", std::nullopt,
       std::nullopt, std::nullopt},
      {R"({"id":"t","dueDateTime":{"dateTime":"2024-05-01T09:30:00+02:00","timeZone":"x"},"importance":"HIGH"})",
       may1 + 7h + 30min, std::nullopt, 1},
      {R"({"id":"t","dueDateTime":{"dateTime":"2024-05"},"importance":"Low"})", std::nullopt, std::nullopt, 9},
      {R"({"id":"t","importance":"normal"})", std::nullopt, std::nullopt, 5},
      {R"({"id":"t","importance":"urgent"})", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    ReminderTask t = mapped(c.json);
    EXPECT_EQ(t.due_date, c.due) << c.json;
    EXPECT_EQ(t.completed_at, c.completed) << c.json;
    EXPECT_EQ(t.priority, c.priority) << c.json;
    EXPECT_FALSE(t.start_date);
    EXPECT_FALSE(t.recurrence_rule);
  }
  // A missing title gets the placeholder, while a title sent as empty stays empty (checked below);
  // an HTML body goes into the notes with its markup.
  ReminderTask plain = mapped(R"({"id":"t1","body":{"content":"<b>x</b>","contentType":"html"}})");
  EXPECT_EQ(plain.title, "(task)");
  EXPECT_EQ(plain.notes, "<b>x</b>");
  EXPECT_EQ(plain.list_id, "L");
  EXPECT_EQ(plain.provider_task_id, "t1");
  EXPECT_EQ(mapped(R"({"id":"t","title":""})").title, "");
  EXPECT_EQ(tasks_page_url("https://g/v1.0", "me/todo/lists/x/tasks"), "https://g/v1.0/me/todo/lists/x/tasks?$top=100");
}

TEST_F(GraphTasks, ListsOnlyForOwnAccountAndFirstPage) {
  EXPECT_TRUE(provider_.list_task_lists(tovrin_domain::AccountId::create()).empty());
  EXPECT_EQ(server->request_count(), 0u);
  std::string page = R"({"value":[)";
  // Fifty entries, L0 to L49, fill exactly the $top=50 page that is asked for.
  for (int i = 0; i < 50; ++i) page += std::string(i ? "," : "") + R"({"id":"L)" + std::to_string(i) + R"(","displayName":"n"})";
  // The page offers a next link, so the single recorded request below proves that the link is not
  // followed.
  page += R"(],"@odata.nextLink":")" + server->base_url() + R"(/v1.0/more"})";
  server->on("GET", "/v1.0/me/todo/lists", Reply::json(page));
  auto lists = provider_.list_task_lists(account_);
  ASSERT_EQ(lists.size(), 50u);
  EXPECT_EQ(lists[49], "L49");
  ASSERT_EQ(server->request_count(), 1u);
  EXPECT_EQ(server->requests()[0].target, "/v1.0/me/todo/lists?$top=50");
}

TEST_F(GraphTasks, SyncFollowsPagesWithOneToken) {
  int token_reads = 0;
  auto ctx = graph_context();
  // Counts every read of a secret; the counter is captured by reference and so must outlive the
  // provider.
  ctx.secret_loader = [&](const std::string& key) -> std::optional<std::string> {
    ++token_reads;
    return key == "graph_access" ? std::optional<std::string>("G1") : std::nullopt;
  };
  GraphTaskProvider provider(ctx, tovrin_domain::fixed_clock(kNow));
  // One path serves both pages, told apart by the query: the first request carries $top=100 and
  // falls through to the page with the next link.
  server->on("GET", "/v1.0/me/todo/lists/AAMk-x_1=/tasks", [&](const tovrin_test::RecordedRequest& r) {
    if (r.query == "$skip=1") return Reply::json(R"({"value":[{"id":"t2","title":"b"}]})");
    return Reply::json(R"({"value":[{"id":"t1","title":"a"}],"@odata.nextLink":")" + server->base_url() +
                       R"(/v1.0/me/todo/lists/AAMk-x_1=/tasks?$skip=1"})");
  });
  // The blanks around the list id are trimmed for the URL, but the tasks keep the id exactly as
  // the caller gave it. The sync token passed in leaves no trace in the request, and none comes
  // back.
  auto [tasks, token] = provider.sync_tasks(account_, " AAMk-x_1= ", tovrin_domain::SyncToken{"t"});
  ASSERT_EQ(tasks.size(), 2u);
  EXPECT_EQ(tasks[0].provider_task_id, "t1");
  EXPECT_EQ(tasks[1].list_id, " AAMk-x_1= ");
  EXPECT_EQ(tasks[1].account_id, account_);
  EXPECT_FALSE(token);
  // Two pages, one read: the token is loaded once for the whole sync, not once per request.
  EXPECT_EQ(token_reads, 1);
  auto requests = server->requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/v1.0/me/todo/lists/AAMk-x_1=/tasks?$top=100");
  EXPECT_EQ(requests[1].target, "/v1.0/me/todo/lists/AAMk-x_1=/tasks?$skip=1");
}

TEST_F(GraphTasks, BadIdsAndMissingToken) {
  EXPECT_EQ(error_of([&] { provider_.sync_tasks(account_, "a/b", std::nullopt); }).message(),
            "invalid Graph resource id");
  EXPECT_EQ(error_of([&] { provider_.complete_task(task_in("L", "  ")); }).message(), "empty Graph resource id");
  // The list id is bad here as well, so AuthFailed shows that the token is looked up before the id
  // is checked.
  GraphTaskProvider no_token(context_with({}), tovrin_domain::fixed_clock(kNow));
  EXPECT_EQ(error_of([&] { no_token.sync_tasks(account_, "a/b", std::nullopt); }).kind(), Kind::AuthFailed);
  // All three failures above come before anything is sent.
  EXPECT_EQ(server->request_count(), 0u);
  server->on("GET", "/v1.0/me/todo/lists/L/tasks", Reply::json(R"({"value":[{"id":"t","body":{"contentType":"x"}}]})"));
  auto e = error_of([&] { provider_.sync_tasks(account_, "L", std::nullopt); });
  EXPECT_EQ(e.kind(), Kind::ParseFailed);
  // Checks only the start of the message, leaving the JSON reader free to add details after it.
  EXPECT_EQ(e.message().rfind("missing field `content`", 0), 0u) << e.message();
}

TEST_F(GraphTasks, CreateSendsTheWholeTaskCompleteAndDeleteTheirOwn) {
  // The answer differs from the task sent in id, priority and due date, so the checks on the
  // created record fail if it is merely an echo of the input.
  server->on("POST", "/v1.0/me/todo/lists/L/tasks",
             Reply::json(R"({"id":"new","title":"Call","importance":"high",)"
                         R"("dueDateTime":{"dateTime":"2024-07-01T00:00:00.0000000","timeZone":"UTC"}})",
                         201));
  // Completing a task must succeed even though this answer is not JSON: its body is not read.
  server->on("PATCH", "/v1.0/me/todo/lists/L/tasks/T", Reply::json("not json at all"));
  server->on("DELETE", "/v1.0/me/todo/lists/L/tasks/T", Reply::json("", 204));
  ReminderTask t = task_in("L", "T");
  t.priority = 9;
  t.due_date = kNow;
  ReminderTask created = provider_.create_task(t);
  EXPECT_EQ(created.provider_task_id, "new");
  EXPECT_EQ(created.priority, 1) << "the record as the server answered";
  EXPECT_EQ(created.due_date, Timestamp{sys_days{2024y / 7 / 1}});
  provider_.complete_task(t);
  provider_.delete_task(t);
  auto r = server->requests();
  ASSERT_EQ(r.size(), 3u);
  // Compared as exact text, so field order matters, and missing notes go out as an explicit null.
  // The due date is sent with its time, 12:00, although reading a date back keeps just the day.
  EXPECT_EQ(r[0].body,
            R"({"title":"Call","body":null,"dueDateTime":{"dateTime":"2024-07-01T12:00:00","timeZone":"UTC"},)"
            R"("status":"notStarted"})");
  EXPECT_EQ(r[1].method, "PATCH");
  EXPECT_EQ(r[1].body, R"({"status":"completed"})");
  EXPECT_EQ(r[2].method, "DELETE");
  EXPECT_EQ(r[2].body, "");
}

// An update sends only what differs from the task as the server has it: a status this program
// does not show survives an edit, and only a change of completion moves the status.
TEST_F(GraphTasks, UpdateSendsOnlyWhatChanged) {
  const std::string on_server =
      R"({"id":"T","title":"Call","body":{"content":"n","contentType":"text"},"status":"%s",)"
      R"("dueDateTime":{"dateTime":"2024-07-01T12:00:00.0000000","timeZone":"UTC"}})";
  auto server_task = [&](const std::string& status) {
    std::string json = on_server;
    // Overwrites the two characters of the placeholder; the text is never used as a printf format.
    json.replace(json.find("%s"), 2, status);
    return json;
  };
  ReminderTask same = task_in("L", "T");
  same.notes = "n";
  same.due_date = Timestamp{sys_days{2024y / 7 / 1}};  // as the mapping reads the server's date
  ReminderTask retitled = same;
  retitled.title = "Call back";
  ReminderTask cleared = same;
  // A field emptied here but present on the server must be sent as null, since leaving it out
  // would mean no change.
  cleared.notes.reset();
  cleared.due_date.reset();
  ReminderTask done = same;
  done.completed_at = kNow;
  struct Case {
    const char* status;
    ReminderTask task;
    // None means that no PATCH may be sent at all.
    std::optional<std::string> patch;
  };
  // Only crossing between completed and not completed sends a status: "deferred" with an open task
  // sends nothing, while "completed" with an open task sends notStarted.
  const std::vector<Case> cases{
      {"inProgress", retitled, R"({"title":"Call back"})"},
      {"waitingOnOthers", cleared, R"({"body":null,"dueDateTime":null})"},
      {"deferred", same, std::nullopt},
      {"inProgress", done, R"({"status":"completed"})"},
      {"completed", same, R"({"status":"notStarted"})"},
      {"completed", done, std::nullopt},
  };
  for (const Case& c : cases) {
    // Each case starts with an empty request record, so r[0] and r[1] belong to it alone; the
    // handlers are therefore registered again.
    server->reset();
    server->on("GET", "/v1.0/me/todo/lists/L/tasks/T", Reply::json(server_task(c.status)));
    // Registered also for cases that expect no PATCH; an unwanted one would show up as a second
    // request.
    server->on("PATCH", "/v1.0/me/todo/lists/L/tasks/T", Reply::json(server_task(c.status)));
    ReminderTask updated = provider_.update_task(c.task);
    EXPECT_EQ(updated.provider_task_id, "T");
    auto r = server->requests();
    ASSERT_GE(r.size(), 1u);
    EXPECT_EQ(r[0].method, "GET");
    if (c.patch) {
      // Stops the test before r[1] is read if the PATCH was not sent.
      ASSERT_EQ(r.size(), 2u) << c.status;
      EXPECT_EQ(r[1].method, "PATCH");
      EXPECT_EQ(r[1].body, *c.patch) << c.status;
    } else {
      EXPECT_EQ(r.size(), 1u) << c.status << ": nothing changed, nothing sent";
    }
  }
}
