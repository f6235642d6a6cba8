#pragma once
// The reminders model's way to an account's task provider: the provider looked up in the
// registry (at every call, nothing cached), and each task command forwarded to it unchanged.
// Arguments, answers and errors pass through as they are. Only accounts with a task provider
// (Microsoft Graph) have one.
//
// The lookup runs on the GUI thread. The commands block while the provider works, so they run
// inside the caller's job on the core pool, beside the store writes that go with them.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tovrin_app/providers.hpp"
#include "tovrin_app/task_contact.hpp"
#include "tovrin_app_accounts/provider_registry.hpp"

namespace tovrin_app {

class ReminderCommandService {
 public:
  // The registry must outlive the service.
  explicit ReminderCommandService(const AccountProviderRegistry& registry) : registry_(registry) {}

  // None when the registry holds no task provider for the account; the kind is not consulted.
  std::shared_ptr<TaskProvider> taskProvider(const AccountID& accountId, ProviderType providerType) const;

  static std::vector<std::string> listTaskLists(TaskProvider& provider, const AccountID& accountId) {
    return provider.listTaskLists(accountId);
  }
  static TaskSyncResult syncTasks(TaskProvider& provider, const std::string& listId,
                                  const std::optional<SyncToken>& syncToken) {
    return provider.syncTasks(listId, syncToken);
  }
  static ReminderTask createTask(TaskProvider& provider, const ReminderTask& task) { return provider.createTask(task); }
  static ReminderTask updateTask(TaskProvider& provider, const ReminderTask& task) { return provider.updateTask(task); }
  static void completeTask(TaskProvider& provider, const ReminderTask& task) { provider.completeTask(task); }
  static void deleteTask(TaskProvider& provider, const ReminderTask& task) { provider.deleteTask(task); }

 private:
  const AccountProviderRegistry& registry_;
};

}  // namespace tovrin_app
