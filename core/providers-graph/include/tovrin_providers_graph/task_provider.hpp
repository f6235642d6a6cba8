/*
 * Puts task lists and tasks behind the common TaskProvider interface, with one operations object
 * as its only data member. A sync takes the caller's last token and returns the tasks paired with
 * an optional new one, so keeping the token between calls is the caller's job.
 */
#pragma once
// The task provider of Microsoft 365 accounts (Microsoft To Do).
#include "tovrin_providers_common/traits.hpp"
#include "tovrin_providers_graph/graph/tasks.hpp"

namespace tovrin_providers_graph {

class GraphTaskProvider : public tovrin_providers_common::TaskProvider {
public:
  explicit GraphTaskProvider(tovrin_providers_common::ProviderContext context);
  // Takes the time source as an argument, so a caller can control what counts as now.
  GraphTaskProvider(tovrin_providers_common::ProviderContext context, tovrin_domain::Clock clock);

  std::vector<std::string> list_task_lists(tovrin_domain::AccountId account_id) const override;
  std::pair<std::vector<tovrin_domain::ReminderTask>, std::optional<tovrin_domain::SyncToken>> sync_tasks(
      tovrin_domain::AccountId account_id, const std::string& list_id,
      std::optional<tovrin_domain::SyncToken> sync_token) const override;
  tovrin_domain::ReminderTask create_task(const tovrin_domain::ReminderTask& task) const override;
  tovrin_domain::ReminderTask update_task(const tovrin_domain::ReminderTask& task) const override;
  void complete_task(const tovrin_domain::ReminderTask& task) const override;
  void delete_task(const tovrin_domain::ReminderTask& task) const override;

private:
  graph::tasks::GraphTaskOps ops_;
};

}  // namespace tovrin_providers_graph
