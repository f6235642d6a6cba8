// The sequence the setup wizard runs once a new account is stored.
#include "tovrin_app_accounts/accounts_service.hpp"
#include "tovrin_app_model/app_model.hpp"
#include "tovrin_app_platform/future_support.hpp"

namespace tovrin_app {

// Each step reports its own failures; the sequence always goes on to the next.
QFuture<void> AccountsService::bootstrapAccountAfterWizard(const AccountID& accountId) {
  model_.accounts()->setSelectedAccountId(accountId);
  auto done = std::make_shared<QPromise<void>>();
  done->start();
  auto selectInbox = [this, accountId, done] {
    if (model_.mailSelection()->selectedUnifiedMailboxRole()) {
      done->finish();
      return;
    }
    auto store = model_.store();
    futures::then(this, model_.runOnCore([store, accountId] { return store->listMailboxes(accountId); }),
                  [this, done](QFuture<std::vector<Mailbox>> f) {
                    if (failureText(f).isEmpty()) {
                      for (const auto& m : f.result()) {
                        if (m.role == MailboxRole::inbox) {
                          model_.mailSelection()->selectMailbox(m.id);
                          break;
                        }
                      }
                    }
                    done->finish();
                  });
  };
  futures::then(this, completeStagedExchangeAutodiscoverIfNeeded(accountId), [this, accountId, selectInbox] {
    futures::then(this, probeImapAccountIfNeeded(accountId), [this, accountId, selectInbox] {
      futures::then(this, rebuildProvidersFromPersistence(), [this, accountId, selectInbox] {
        futures::then(this, work_->startAccountAfterWizard(accountId), [selectInbox](QFuture<void>) { selectInbox(); });
      });
    });
  });
  return done->future();
}

}  // namespace tovrin_app
