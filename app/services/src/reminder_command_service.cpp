#include "tovrin_app_services/reminder_command_service.hpp"

#include "tovrin_app_model/core_pool.hpp"

namespace tovrin_app {

ReminderCommandService::ReminderCommandService(const AccountProviderRegistry& registry, QThreadPool& pool)
    : registry_(registry), pool_(pool) {}

std::shared_ptr<TaskProvider> ReminderCommandService::taskProvider(const AccountID& accountId, ProviderType) const {
  const auto& tasks = registry_.content().task;
  auto it = tasks.find(accountId);
  return it == tasks.end() ? nullptr : it->second;
}

QFuture<std::vector<std::string>> ReminderCommandService::listTaskLists(std::shared_ptr<TaskProvider> provider,
                                                                        const AccountID& accountId) {
  return runOnPool(pool_, [provider = std::move(provider), accountId] { return provider->listTaskLists(accountId); });
}

QFuture<TaskSyncResult> ReminderCommandService::syncTasks(std::shared_ptr<TaskProvider> provider,
                                                          const std::string& listId,
                                                          const std::optional<SyncToken>& syncToken) {
  return runOnPool(pool_, [provider = std::move(provider), listId, syncToken] {
    return provider->syncTasks(listId, syncToken);
  });
}

QFuture<ReminderTask> ReminderCommandService::createTask(std::shared_ptr<TaskProvider> provider,
                                                         const ReminderTask& task) {
  return runOnPool(pool_, [provider = std::move(provider), task] { return provider->createTask(task); });
}

QFuture<ReminderTask> ReminderCommandService::updateTask(std::shared_ptr<TaskProvider> provider,
                                                         const ReminderTask& task) {
  return runOnPool(pool_, [provider = std::move(provider), task] { return provider->updateTask(task); });
}

QFuture<void> ReminderCommandService::completeTask(std::shared_ptr<TaskProvider> provider, const ReminderTask& task) {
  return runOnPool(pool_, [provider = std::move(provider), task] { provider->completeTask(task); });
}

QFuture<void> ReminderCommandService::deleteTask(std::shared_ptr<TaskProvider> provider, const ReminderTask& task) {
  return runOnPool(pool_, [provider = std::move(provider), task] { provider->deleteTask(task); });
}

}  // namespace tovrin_app
