/*
 * Exposes the To Do operations as a task provider; requests, mapping and the clock live in ops_.
 * Most calls pass straight through. Listing task lists hands on the account id, whereas syncing
 * ignores it and relies on the account in the context.
 */
#include "tovrin_providers_graph/task_provider.hpp"

namespace tovrin_providers_graph {

namespace dom = tovrin_domain;

GraphTaskProvider::GraphTaskProvider(tovrin_providers_common::ProviderContext context) : ops_(std::move(context)) {}

// Takes the clock from the caller, so the completion time used when the server names none can be
// controlled.
GraphTaskProvider::GraphTaskProvider(tovrin_providers_common::ProviderContext context, dom::Clock clock)
    : ops_(std::move(context), std::move(clock)) {}

std::vector<std::string> GraphTaskProvider::list_task_lists(dom::AccountId account_id) const {
  return ops_.list_task_lists(account_id);
}

// The whole list every time: To Do has no incremental sync here, so no token either way.
std::pair<std::vector<dom::ReminderTask>, std::optional<dom::SyncToken>> GraphTaskProvider::sync_tasks(
    dom::AccountId, const std::string& list_id, std::optional<dom::SyncToken>) const {
  // An incoming token has no effect.
  return {ops_.sync_tasks(list_id), std::nullopt};
}

dom::ReminderTask GraphTaskProvider::create_task(const dom::ReminderTask& task) const { return ops_.create_task(task); }

dom::ReminderTask GraphTaskProvider::update_task(const dom::ReminderTask& task) const { return ops_.update_task(task); }

void GraphTaskProvider::complete_task(const dom::ReminderTask& task) const { ops_.complete_task(task); }

void GraphTaskProvider::delete_task(const dom::ReminderTask& task) const { ops_.delete_task(task); }

}  // namespace tovrin_providers_graph
