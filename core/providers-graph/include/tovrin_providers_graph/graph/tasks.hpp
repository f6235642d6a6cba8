#pragma once
// Microsoft To Do wire records, the task mapping and the task operations object.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tovrin_domain/contact.hpp"
#include "tovrin_domain/ids.hpp"
#include "tovrin_domain/provider_results.hpp"
#include "tovrin_domain/time.hpp"
#include "tovrin_providers_graph/graph/ops.hpp"
#include "tovrin_wire/reader.hpp"

namespace tovrin_providers_graph::graph::tasks {

struct GraphTodoListDto {
  std::string id;  // required
};

struct ODataTodoLists {
  std::vector<GraphTodoListDto> value;  // required
};

struct GraphTodoBodyOwned {
  std::string content;  // required
};

struct GraphDateTimeDto {
  std::string date_time;  // required
  std::optional<std::string> time_zone;
};

struct GraphTodoTaskDto {
  std::string id;  // required
  std::optional<std::string> title;
  std::optional<GraphTodoBodyOwned> body;
  std::optional<std::string> status;
  std::optional<GraphDateTimeDto> due_date_time;
  std::optional<GraphDateTimeDto> completed_date_time;
  std::optional<std::string> importance;
};

struct ODataTodoTasks {
  std::vector<GraphTodoTaskDto> value;  // required
  std::optional<std::string> next_link;
};

void read(tovrin_wire::Reader& r, GraphTodoListDto& v);
void read(tovrin_wire::Reader& r, ODataTodoLists& v);
void read(tovrin_wire::Reader& r, GraphTodoBodyOwned& v);
void read(tovrin_wire::Reader& r, GraphDateTimeDto& v);
void read(tovrin_wire::Reader& r, GraphTodoTaskDto& v);
void read(tovrin_wire::Reader& r, ODataTodoTasks& v);

// Base + "/" + path + "?$top=100".
std::string tasks_page_url(std::string_view base, std::string_view path);

// One task; `now` stands in for a completion time the server does not give.
tovrin_domain::ReminderTask map_task(const tovrin_domain::AccountId& account, const GraphTodoTaskDto& dto,
                                     const std::string& list_id, tovrin_domain::Timestamp now);
tovrin_domain::ReminderTask map_task(const tovrin_domain::AccountId& account, const GraphTodoTaskDto& dto,
                                     const std::string& list_id);

// The create body: title, the notes as a text body or null, the due date as a UTC date-time or
// null, and the status ("completed" or "notStarted").
std::string task_write_body(const tovrin_domain::ReminderTask& task);
// The update body against the task as the server has it: only the fields that differ (title,
// notes, due date, and the status only when completion changed); none when nothing does.
std::optional<std::string> task_patch_body(const tovrin_domain::ReminderTask& task,
                                           const tovrin_domain::ReminderTask& current);

class GraphTaskOps : public GraphOps {
public:
  explicit GraphTaskOps(tovrin_providers_common::ProviderContext context);
  GraphTaskOps(tovrin_providers_common::ProviderContext context, tovrin_domain::Clock clock);

  std::vector<std::string> list_task_lists(const tovrin_domain::AccountId& account) const;
  std::vector<tovrin_domain::ReminderTask> sync_tasks(const std::string& list_id) const;
  tovrin_domain::ReminderTask create_task(const tovrin_domain::ReminderTask& task) const;
  tovrin_domain::ReminderTask update_task(const tovrin_domain::ReminderTask& task) const;
  void complete_task(const tovrin_domain::ReminderTask& task) const;
  void delete_task(const tovrin_domain::ReminderTask& task) const;

private:
  tovrin_domain::Clock clock_;
};

}  // namespace tovrin_providers_graph::graph::tasks
