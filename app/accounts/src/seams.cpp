#include "tovrin_app_accounts/seams.hpp"

#include "tovrin_app_platform/future_support.hpp"

namespace tovrin_app {

QFuture<void> StoreOnlyWorkControl::stopAccountWork(const AccountID&) { return futures::readyVoid(); }

QFuture<void> AccountWorkControl::startAccountAfterWizard(const AccountID&) { return futures::readyVoid(); }

QFuture<void> AccountWorkControl::refreshSelectedAccount() { return futures::readyVoid(); }

QFuture<void> AccountWorkControl::reconfigureMailOrchestrator() { return futures::readyVoid(); }

QFuture<bool> AccountWorkControl::pruneMailSyncWindowInCore(const AccountID&) { return futures::readyFuture(false); }

void StoreOnlyWorkControl::ingestFirstPage(MailStore& store, const std::vector<Message>& messages) {
  store.upsertMessages(messages);
}

}  // namespace tovrin_app
