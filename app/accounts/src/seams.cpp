#include "tovrin_app_accounts/seams.hpp"

#include <QPromise>

namespace tovrin_app {

QFuture<void> StoreOnlyWorkControl::stopAccountWork(const AccountID&) {
  QPromise<void> done;
  done.start();
  done.finish();
  return done.future();
}

QFuture<void> AccountWorkControl::startAccountAfterWizard(const AccountID&) {
  QPromise<void> done;
  done.start();
  done.finish();
  return done.future();
}

void StoreOnlyWorkControl::ingestFirstPage(MailStore& store, const std::vector<Message>& messages) {
  store.upsertMessages(messages);
}

}  // namespace tovrin_app
