/*
 * Reads and writes Microsoft To Do tasks through Graph and maps them to reminder tasks. Replies
 * are decoded into DTOs and passed to map_task, which adds the account and list that the JSON does
 * not carry. Creating sends a full body, while updating first fetches the server's task and sends
 * only the differences. The clock supplies a completion time for completed tasks whose reply has
 * no usable one.
 */
#include "tovrin_providers_graph/graph/tasks.hpp"

#include "graph_support.hpp"
#include "tovrin_domain/provider_error.hpp"
#include "tovrin_domain/text.hpp"
#include "tovrin_providers_common/http.hpp"
#include "tovrin_providers_graph/graph/request.hpp"
#include "tovrin_wire/codec.hpp"
#include "tovrin_wire/writer.hpp"

namespace tovrin_providers_graph::graph::tasks {

namespace dom = tovrin_domain;
using tovrin_providers_common::graph_resource_path;
using tovrin_wire::FieldKind;
using tovrin_wire::read_fields;
using tovrin_wire::Reader;
using tovrin_wire::RecordShape;

namespace {

constexpr FieldKind kOpt = FieldKind::optional;

// RFC 3339 with an offset, else the leading "YYYY-MM-DD" at midnight UTC.
std::optional<dom::Timestamp> task_date(std::string_view text) {
  // The full form goes first because it keeps the time of day. "2024-05-01T09:30:00" has no
  // offset, so it falls through to its first ten characters and gives 2024-05-01 at midnight UTC.
  // Text shorter than ten characters has no date.
  if (auto t = support::parse_rfc3339(text)) return t;
  if (text.size() < 10) return std::nullopt;
  return support::parse_date(text.substr(0, 10));
}

void write_notes(tovrin_wire::Writer& w, const std::optional<std::string>& notes) {
  // Null states outright that there are no notes; a patch uses this to clear notes the server
  // still has.
  if (!notes) {
    w.null();
    return;
  }
  auto b = w.object();
  b.key("content");
  w.string(*notes);
  b.key("contentType");
  w.string("text");
  b.end();
}

void write_due_date(tovrin_wire::Writer& w, const std::optional<dom::Timestamp>& due) {
  if (!due) {
    w.null();
    return;
  }
  // The formatter's text must end in a one-character zone mark, since exactly one character is
  // removed: "2024-05-01T09:30:00Z" is sent without its "Z", next to the zone "UTC".
  std::string when = support::format_utc_seconds(*due);
  when.pop_back();  // Graph pairs a zone-less date-time with its timeZone.
  auto d = w.object();
  d.key("dateTime");
  w.string(when);
  d.key("timeZone");
  w.string("UTC");
  d.end();
}

}  // namespace

void read(Reader& r, GraphTodoListDto& v) {
  static const RecordShape kShape{"GraphTodoListDto", {{"id"}}};
  read_fields(r, kShape, v.id);
}

void read(Reader& r, ODataTodoLists& v) {
  static const RecordShape kShape{"ODataTodoLists", {{"value"}}};
  read_fields(r, kShape, v.value);
}

void read(Reader& r, GraphTodoBodyOwned& v) {
  static const RecordShape kShape{"GraphTodoBodyOwned", {{"content"}}};
  read_fields(r, kShape, v.content);
}

void read(Reader& r, GraphDateTimeDto& v) {
  static const RecordShape kShape{"GraphDateTimeDto", {{"dateTime"}, {"timeZone", kOpt}}};
  read_fields(r, kShape, v.date_time, v.time_zone);
}

void read(Reader& r, GraphTodoTaskDto& v) {
  static const RecordShape kShape{"GraphTodoTaskDto",
                                  {{"id"},
                                   {"title", kOpt},
                                   {"body", kOpt},
                                   {"status", kOpt},
                                   {"dueDateTime", kOpt},
                                   {"completedDateTime", kOpt},
                                   {"importance", kOpt}}};
  read_fields(r, kShape, v.id, v.title, v.body, v.status, v.due_date_time, v.completed_date_time, v.importance);
}

void read(Reader& r, ODataTodoTasks& v) {
  static const RecordShape kShape{"ODataTodoTasks", {{"value"}, {"@odata.nextLink", kOpt}}};
  read_fields(r, kShape, v.value, v.next_link);
}

// Builds the address of the first page with up to 100 tasks. The path must already be encoded and
// have no query of its own, because "?$top=100" is appended as is.
std::string tasks_page_url(std::string_view base, std::string_view path) {
  return std::string(base) + "/" + std::string(path) + "?$top=100";
}

// Turns a decoded task into a domain task. The account and list come from the caller; now is used
// only for a completed task without a readable completion date.
dom::ReminderTask map_task(const dom::AccountId& account, const GraphTodoTaskDto& dto, const std::string& list_id,
                           dom::Timestamp now) {
  dom::ReminderTask task;
  task.account_id = account;
  task.provider_task_id = dto.id;
  task.list_id = list_id;
  task.title = dto.title.value_or("(task)");
  if (dto.body) task.notes = dto.body->content;
  if (dto.due_date_time) task.due_date = task_date(dto.due_date_time->date_time);
  // A set completed_at is what marks a task as done in the domain, so a completed task must get
  // some time, if need be now. Every other status leaves it empty and counts as open.
  if (dto.status && dom::equals_ignore_ascii_case(*dto.status, "completed")) {
    std::optional<dom::Timestamp> done;
    if (dto.completed_date_time) done = task_date(dto.completed_date_time->date_time);
    task.completed_at = done.value_or(now);
  }
  if (dto.importance) {
    // Three importance levels map to priorities 1, 5 and 9, where 1 is the highest. An unknown
    // word leaves the priority as constructed.
    const std::string importance = dom::ascii_lower(*dto.importance);
    if (importance == "high") task.priority = 1;
    else if (importance == "normal") task.priority = 5;
    else if (importance == "low") task.priority = 9;
  }
  return task;
}

// Same mapping with the current system time, for callers that hold no clock.
dom::ReminderTask map_task(const dom::AccountId& account, const GraphTodoTaskDto& dto, const std::string& list_id) {
  return map_task(account, dto, list_id, dom::now_utc());
}

// Body for creating a task: all four keys are written, with null for missing notes or due date.
// The priority is not sent.
std::string task_write_body(const dom::ReminderTask& task) {
  tovrin_wire::Writer w;
  auto o = w.object();
  o.key("title");
  w.string(task.title);
  o.key("body");
  write_notes(w, task.notes);
  o.key("dueDateTime");
  write_due_date(w, task.due_date);
  o.key("status");
  w.string(task.completed_at ? "completed" : "notStarted");
  o.end();
  return w.take();
}

// Builds a PATCH body from the fields in which task differs from current, or returns nothing when
// they agree. If only the title changed from "A" to "B", the body is {"title":"B"}. The current
// task should come from map_task, so that both sides are compared in domain form.
std::optional<std::string> task_patch_body(const dom::ReminderTask& task, const dom::ReminderTask& current) {
  tovrin_wire::Writer w;
  auto o = w.object();
  bool any = false;
  if (task.title != current.title) {
    o.key("title");
    w.string(task.title);
    any = true;
  }
  if (task.notes != current.notes) {
    o.key("body");
    write_notes(w, task.notes);
    any = true;
  }
  if (task.due_date != current.due_date) {
    o.key("dueDateTime");
    write_due_date(w, task.due_date);
    any = true;
  }
  // Only a change of completion moves the status: reopening sends "notStarted", and an open
  // task in any other state keeps it.
  if (task.completed_at.has_value() != current.completed_at.has_value()) {
    o.key("status");
    w.string(task.completed_at ? "completed" : "notStarted");
    any = true;
  }
  // The object is closed even when nothing was written, before the early return and before take().
  o.end();
  if (!any) return std::nullopt;
  return w.take();
}

GraphTaskOps::GraphTaskOps(tovrin_providers_common::ProviderContext context)
    : GraphTaskOps(std::move(context), dom::system_clock()) {}

GraphTaskOps::GraphTaskOps(tovrin_providers_common::ProviderContext context, dom::Clock clock)
    : GraphOps(std::move(context), graph_v1_root()), clock_(std::move(clock)) {}

std::vector<std::string> GraphTaskOps::list_task_lists(const dom::AccountId& account) const {
  // These operations are bound to the context's account; for another one the answer is an empty
  // list, without a token or a request.
  if (!(account == context().account_id)) return {};
  const std::string bearer = token();
  ODataTodoLists page = support::read_body<ODataTodoLists>(send("GET", base() + "/me/todo/lists?$top=50", bearer).body);
  std::vector<std::string> ids;
  ids.reserve(page.value.size());
  // The page is discarded after this loop, so its ids can be moved out.
  for (GraphTodoListDto& list : page.value) ids.push_back(std::move(list.id));
  return ids;
}

// Fetches the whole list page by page until a reply has no next link. Tasks are collected in a
// local vector, so an exception on a later page returns no partial list.
std::vector<dom::ReminderTask> GraphTaskOps::sync_tasks(const std::string& list_id) const {
  const std::string bearer = token();
  const std::string id = graph_resource_path(list_id);
  std::string url = tasks_page_url(base(), "me/todo/lists/" + id + "/tasks");
  std::vector<dom::ReminderTask> tasks;
  for (std::size_t pages = 1;; ++pages) {
    ODataTodoTasks page = support::read_body<ODataTodoTasks>(send("GET", url, bearer).body);
    // Read once per page, so completed tasks on that page without a date share the same fallback
    // time.
    const dom::Timestamp now = clock_();
    for (const GraphTodoTaskDto& dto : page.value) tasks.push_back(map_task(context().account_id, dto, list_id, now));
    if (!page.next_link) break;
    // The server's link is not requested directly: next_page_url turns it into the next address,
    // given the number of pages fetched so far.
    url = next_page_url(*page.next_link, pages);
  }
  return tasks;
}

dom::ReminderTask GraphTaskOps::create_task(const dom::ReminderTask& task) const {
  const std::string bearer = token();
  const std::string list = graph_resource_path(task.list_id);
  const std::string url = base() + "/me/todo/lists/" + list + "/tasks";
  auto dto = support::read_body<GraphTodoTaskDto>(send("POST", url, bearer, task_write_body(task)).body);
  // Account and list are copied from the input because the reply does not contain them; the id
  // comes from the reply.
  return map_task(task.account_id, dto, task.list_id, clock_());
}

dom::ReminderTask GraphTaskOps::update_task(const dom::ReminderTask& task) const {
  const std::string bearer = token();
  const std::string list = graph_resource_path(task.list_id);
  const std::string id = graph_resource_path(task.provider_task_id);
  const std::string url = base() + "/me/todo/lists/" + list + "/tasks/" + id;
  // The task as the server has it now: only what differs from it is sent, so a state this
  // program does not show (in progress, waiting on others, deferred) is never reset.
  auto current = support::read_body<GraphTodoTaskDto>(send("GET", url, bearer).body);
  // One reading serves both mappings of the fetched task, so the compared and the returned version
  // carry the same fallback time.
  const dom::Timestamp now = clock_();
  const std::optional<std::string> changes = task_patch_body(task, map_task(task.account_id, current, task.list_id, now));
  // With no differences, the fetched state is returned and no PATCH is sent.
  if (!changes) return map_task(task.account_id, current, task.list_id, now);
  auto dto = support::read_body<GraphTodoTaskDto>(send("PATCH", url, bearer, *changes).body);
  return map_task(task.account_id, dto, task.list_id, clock_());
}

void GraphTaskOps::complete_task(const dom::ReminderTask& task) const {
  const std::string bearer = token();
  const std::string list = graph_resource_path(task.list_id);
  const std::string id = graph_resource_path(task.provider_task_id);
  // The body names the status alone, so title, notes and due date on the server stay as they are,
  // and no prior fetch is needed.
  send("PATCH", base() + "/me/todo/lists/" + list + "/tasks/" + id, bearer, std::string("{\"status\":\"completed\"}"));
}

void GraphTaskOps::delete_task(const dom::ReminderTask& task) const {
  const std::string bearer = token();
  const std::string list = graph_resource_path(task.list_id);
  const std::string id = graph_resource_path(task.provider_task_id);
  send("DELETE", base() + "/me/todo/lists/" + list + "/tasks/" + id, bearer);
}

}  // namespace tovrin_providers_graph::graph::tasks
