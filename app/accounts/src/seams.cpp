/*
 * Gives the account work seams their plain defaults: the start, stop, refresh, reconfigure and
 * prune steps finish at once without touching the store, while a non-empty batch of messages is
 * written through a task on the core.
 */
#include "tovrin_app_accounts/seams.hpp"

#include "tovrin_app_model/app_model.hpp"
#include "tovrin_app_platform/future_support.hpp"

namespace tovrin_app {

QFuture<void> StoreOnlyWorkControl::stopAccountWork(const AccountID&) { return futures::readyVoid(); }

QFuture<void> AccountWorkControl::startAccountAfterWizard(const AccountID&) { return futures::readyVoid(); }

QFuture<void> AccountWorkControl::refreshSelectedAccount() { return futures::readyVoid(); }

QFuture<void> AccountWorkControl::reconfigureMailOrchestrator() { return futures::readyVoid(); }

QFuture<bool> AccountWorkControl::pruneMailSyncWindowInCore(const AccountID&) { return futures::readyFuture(false); }

QFuture<void> AccountWorkControl::ingestMessages(AppModel& model, std::vector<Message> messages) {
  if (messages.empty()) return futures::readyVoid();
  // The store handle and the messages move into the task, so it needs neither the model nor the
  // caller's vector when it runs.
  return model.runOnCore([store = model.store(), messages = std::move(messages)] { store->upsertMessages(messages); });
}

}  // namespace tovrin_app
