// The sequence the setup wizard runs once a new account is stored.
#include "tovrin_app_accounts/accounts_service.hpp"
#include "tovrin_app_model/app_model.hpp"
#include "tovrin_app_platform/future_support.hpp"

namespace tovrin_app {

// Each step reports its own failures; the sequence always goes on to the next. With a mail
// orchestrator the sync layer's first run selects what is shown; without one, a Gmail account's
// first folders come through its provider and the selected account is refreshed.
QFuture<void> AccountsService::bootstrapAccountAfterWizard(const AccountID& accountId) {
  model_.accounts()->setSelectedAccountId(accountId);
  auto done = std::make_shared<QPromise<void>>();
  done->start();
  auto refresh = [this, done] {
    futures::then(this, work_->refreshSelectedAccount(), [done](QFuture<void>) { done->finish(); });
  };
  auto withoutOrchestrator = [this, accountId, refresh] {
    // The shown role is looked at again: the steps before may have taken a while.
    if (model_.mailSelection()->selectedUnifiedMailboxRole()) {
      model_.mailSelection()->clearSelectedMailbox();
      return refresh();
    }
    auto store = model_.store();
    futures::then(this, model_.runOnCore([store, accountId] { return store->listMailboxes(accountId); }),
                  [this, refresh](QFuture<std::vector<Mailbox>> f) {
                    if (failureText(f).isEmpty()) {
                      for (const auto& m : f.result()) {
                        if (m.role == MailboxRole::inbox) {
                          model_.mailSelection()->selectMailbox(m.id);
                          break;
                        }
                      }
                    }
                    refresh();
                  });
  };
  futures::then(this, completeStagedExchangeAutodiscoverIfNeeded(accountId), [this, accountId, done,
                                                                              withoutOrchestrator] {
    futures::then(this, probeImapAccountIfNeeded(accountId), [this, accountId, done, withoutOrchestrator] {
      futures::then(this, rebuildProvidersFromPersistence(), [this, accountId, done, withoutOrchestrator] {
        futures::then(this, work_->startAccountAfterWizard(accountId),
                      [this, accountId, done, withoutOrchestrator](QFuture<void>) {
                        if (work_->hasMailOrchestrator()) return done->finish();
                        futures::then(this, bootstrapGmailMailboxesIfNeeded(accountId), withoutOrchestrator);
                      });
      });
    });
  });
  return done->future();
}

}  // namespace tovrin_app
