/*
 * Finds the task provider registered for an account by its id alone, giving nullptr when there is
 * none.
 */
#include "tovrin_app_services/reminder_command_service.hpp"

namespace tovrin_app {

std::shared_ptr<TaskProvider> ReminderCommandService::taskProvider(const AccountID& accountId, ProviderType) const {
  const auto& tasks = registry_.content().task;
  auto it = tasks.find(accountId);
  return it == tasks.end() ? nullptr : it->second;
}

}  // namespace tovrin_app
