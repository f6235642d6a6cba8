#pragma once
// The reminders model's way to an account's task provider: the provider looked up in the
// registry, and each task command forwarded to it unchanged on the pool. Arguments, answers and
// errors pass through as they are. Only accounts with a task provider (Microsoft Graph) have one.

#include <QFuture>
#include <QThreadPool>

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
  // Both must outlive the service.
  ReminderCommandService(const AccountProviderRegistry& registry, QThreadPool& pool);

  // None when the registry holds no task provider for the account; the kind is not consulted.
  std::shared_ptr<TaskProvider> taskProvider(const AccountID& accountId, ProviderType providerType) const;

  QFuture<std::vector<std::string>> listTaskLists(std::shared_ptr<TaskProvider> provider, const AccountID& accountId);
  QFuture<TaskSyncResult> syncTasks(std::shared_ptr<TaskProvider> provider, const std::string& listId,
                                    const std::optional<SyncToken>& syncToken);
  QFuture<ReminderTask> createTask(std::shared_ptr<TaskProvider> provider, const ReminderTask& task);
  QFuture<ReminderTask> updateTask(std::shared_ptr<TaskProvider> provider, const ReminderTask& task);
  QFuture<void> completeTask(std::shared_ptr<TaskProvider> provider, const ReminderTask& task);
  QFuture<void> deleteTask(std::shared_ptr<TaskProvider> provider, const ReminderTask& task);

 private:
  const AccountProviderRegistry& registry_;
  QThreadPool& pool_;
};

}  // namespace tovrin_app
