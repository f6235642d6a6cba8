// The account window's Exchange sections: the server address and autodiscover host of every
// Exchange account, the user name and password of accounts that sign in with them, the refresh
// from autodiscover and the reconnect. The stored password never enters the form: an empty
// password field keeps it.
#include <QPromise>

#include "tovrin_app_accounts/accounts_service.hpp"
#include "tovrin_app_model/app_model.hpp"
#include "tovrin_app_platform/future_support.hpp"
#include "tovrin_app_ui_accounts/account_management_form.hpp"
#include "tovrin_app_ui_accounts/account_views.hpp"

namespace tovrin_app {

namespace {

// Stands in wherever there is nothing to do, so callers can chain on the result without a special
// case.
QFuture<void> ready() { return QtFuture::makeReadyFuture(); }

}  // namespace

bool AccountManagementForm::showsEwsBasicAuthSection() const {
  const Account* a = selectedAccount();
  return a && a->providerType == ProviderType::exchangeEws && a->authType == AuthType::usernamePassword;
}

// Fills the form in two steps: the fields are emptied at once, then the stored settings arrive
// through a future. The generation is the one the caller's load belongs to.
QFuture<void> AccountManagementForm::loadExchangeForm(quint64 generation, const Account& account) {
  // Clearing comes before the provider test, so choosing an account that is not Exchange also
  // removes the last account's address, user name and typed password.
  ewsMailServerUrl_.clear();
  ewsAutodiscoverHostOverride_.clear();
  ewsUsername_.clear();
  ewsPassword_.clear();
  const auto& calls = AccountViews::exchangeSettings();
  if (account.providerType != ProviderType::exchangeEws) return ready();
  const bool withPassword = account.authType == AuthType::usernamePassword;
  // Without a loadForm call the form behaves as if nothing were stored, and the user name can
  // still fall back to the address.
  auto form = calls.loadForm ? calls.loadForm(account.id)
                             : QtFuture::makeReadyFuture(std::optional<ExchangeEwsConnectionFormSettings>());
  auto show = [this, generation, withPassword,
               email = account.emailAddress](std::optional<ExchangeEwsConnectionFormSettings> stored) {
    // If the load began in generation 4 and generation_ is 5 by now, the answer belongs to an
    // earlier load and must not overwrite the fields.
    if (generation != generation_) return;
    if (stored) {
      ewsMailServerUrl_ = QString::fromStdString(stored->mailServerEwsUrl);
      ewsAutodiscoverHostOverride_ = QString::fromStdString(stored->autodiscoverHostOverride);
    }
    // The account's email address is the suggested user name until settings have been stored.
    // Accounts without password sign-in keep the field empty.
    if (withPassword) ewsUsername_ = QString::fromStdString(stored ? stored->username : email);
  };
  return futures::then(this, form, show);
}

// Returns the write as a function to be run later. The id and the fields are copied now, so
// editing the form or choosing another account before it runs does not change what is written or
// where.
std::function<QFuture<void>()> AccountManagementForm::exchangeWriteStep(const Account& snapshot) const {
  QPointer<AccountsService> guard(service());
  return [guard, id = snapshot.id, withPassword = snapshot.authType == AuthType::usernamePassword,
          user = ewsUsername_, password = ewsPassword_, url = ewsMailServerUrl_, host = ewsAutodiscoverHostOverride_] {
    if (!guard) return ready();
    const auto& calls = AccountViews::exchangeSettings();
    // An empty password is handed on as it is. Accounts without password sign-in write only the
    // server address and the host.
    if (withPassword) return calls.saveCredentials ? calls.saveCredentials(id, user, password, url, host) : ready();
    return calls.saveServer ? calls.saveServer(id, url, host) : ready();
  };
}

// Runs write back, autodiscover and reload in that order. The write back comes first because the
// reload empties the fields and fills them from the store, which would lose unsaved edits.
QFuture<void> AccountManagementForm::refreshFromAutodiscover() {
  AccountsService* s = service();
  if (!s || !selected_ || ewsAutodiscoverBusy_ || !showsEwsBasicAuthSection()) return ready();
  const AccountID id = *selected_;
  // Set before the first step so that a second press returns at once; it is cleared only after the
  // reload.
  ewsAutodiscoverBusy_ = true;
  emit changed();
  QPointer<AccountsService> guard(s);
  // The promise is shared by the nested continuations and finished in the innermost one, so a
  // caller waiting on the future continues after the form has been reloaded.
  auto done = std::make_shared<QPromise<void>>();
  done->start();
  futures::then(this, writeBack(id), [this, guard, id, done] {
    // If the service has gone during the write back, the rerun is skipped and the reload still
    // follows, which also clears the busy flag.
    QFuture<void> rerun = guard ? guard->rerunExchangeAutodiscover(id) : ready();
    futures::then(this, rerun, [this, done] {
      futures::then(this, reload(), [this, done] {
        ewsAutodiscoverBusy_ = false;
        emit changed();
        done->finish();
      });
    });
  });
  return done->future();
}

QFuture<void> AccountManagementForm::reconnectExchange() {
  const auto& calls = AccountViews::exchangeSettings();
  // With no reconnect call set the method ends here, before the write back, so nothing is stored
  // either.
  if (!selected_ || !calls.reconnect) return ready();
  const AccountID id = *selected_;
  auto done = std::make_shared<QPromise<void>>();
  done->start();
  futures::then(this, writeBack(id), [this, id, done] {
    // Looked up again, because the set of calls can be replaced while the write back runs.
    const auto& reconnect = AccountViews::exchangeSettings().reconnect;
    QFuture<void> step = reconnect ? reconnect(id, ewsUsername_, ewsPassword_, ewsMailServerUrl_, ewsAutodiscoverHostOverride_)
                                   : ready();
    futures::then(this, step, [this, done] { futures::then(this, reload(), [done] { done->finish(); }); });
  });
  return done->future();
}

}  // namespace tovrin_app
