// The Exchange part of an account's settings: the connection form read from what is stored, the
// server settings saved, and the reconnect (what the user typed stored, autodiscover again for
// accounts with a password, the providers rebuilt, then the account's folders and shown list
// refreshed). Every step that failed says so in the banner and ends the run there.
#include "support.hpp"
#include "tovrin_app_accounts/accounts_service.hpp"
#include "tovrin_app_adapters/account_secrets.hpp"
#include "tovrin_app_application/application_services.hpp"
#include "tovrin_app_exchange/connection_settings.hpp"
#include "tovrin_app_exchange/persisted_config.hpp"

namespace tovrin_app {

using namespace application_support;

namespace {

// Copies the account out, so a caller can hand it to a core-pool task without reading the model
// there. An id the model does not list gives nullopt, which the callers here treat as nothing to
// do, without an error.
std::optional<Account> accountById(AppModel& model, const AccountID& id) {
  for (const auto& a : model.accounts()->accounts())
    if (a.id == id) return a;
  return std::nullopt;
}

}  // namespace

// Made on first use and then kept in options_, so a store passed in with the options is used
// instead of the keychain. The assignment has no lock: callers here fetch the store before
// runOnCore and capture it, and do not call this inside the task.
std::shared_ptr<AccountSecretStore> ApplicationServices::secretStore() {
  if (!options_.secrets) options_.secrets = makeKeychainSecretStore();
  return options_.secrets;
}

// A step that failed sets the banner and still returns a normally finished future, so this text is
// how the next step learns that it must not go on. For the same reason each run clears the banner
// first: an old message would end it early.
bool ApplicationServices::errorShown() const { return !model_.logging()->lastErrorMessageText().isEmpty(); }

QFuture<std::optional<ExchangeEwsConnectionFormSettings>> ApplicationServices::loadEwsBasicAuthFormForSettings(
    const AccountID& accountId) {
  const auto account = accountById(model_, accountId);
  if (!account) return QtFuture::makeReadyFuture(std::optional<ExchangeEwsConnectionFormSettings>());
  auto store = model_.store();
  auto secrets = secretStore();
  // The task captures the stores and a copy of the account but not `this`, so nothing of the model
  // is touched off its own thread.
  auto loaded = model_.runOnCore([store, secrets, account = *account] {
    return ExchangeEwsConnectionSettingsStore::loadForm(*store, *secrets, account);
  });
  // A cancelled read has no result to take, hence the resultCount() check beside failureOf(). No
  // failure reaches the banner from here.
  return futures::then(this, loaded, [](QFuture<std::optional<ExchangeEwsConnectionFormSettings>> done) {
    // Nothing readable: the screen shows an empty form.
    if (failureOf(done) || done.resultCount() == 0) return std::optional<ExchangeEwsConnectionFormSettings>();
    return done.result();
  });
}

// Shared by both saves and the reconnect. A `username` of nullopt means keep the stored one, while
// an empty string is passed on as typed. The returned future finishes normally even when the save
// failed, so a caller with further steps must ask errorShown() first.
QFuture<void> ApplicationServices::saveExchangeForm(const AccountID& accountId, const QString& url,
                                                    const QString& hostOverride, const std::optional<QString>& username,
                                                    const QString& password, const char* failurePrefix) {
  const auto account = accountById(model_, accountId);
  if (!account) return finished();
  auto store = model_.store();
  auto secrets = secretStore();
  std::optional<std::string> typedUser;
  if (username) typedUser = username->toStdString();
  auto saved = model_.runOnCore([store, secrets, account = *account, url = url.toStdString(),
                                 host = hostOverride.toStdString(), typedUser, pass = password.toStdString()] {
    // With a stored name of CORP\olga and only server settings saved, typedUser is nullopt, so the
    // name is decoded from the stored config and written back unchanged. No config, or one without
    // a name, gives an empty string.
    std::string user = typedUser.value_or("");
    if (!typedUser)
      if (const auto stored = store->loadAccountConfig(account.id, ExchangeEwsStorage::accountConfigKey))
        user = decodeEwsConfig(stored->configJSON).basicUsername.value_or("");
    ExchangeEwsConnectionSettingsStore::save(*store, *secrets, account, url, host, user, pass);
  });
  // The continuation returns a future of its own. unwrap() makes the result finish when the
  // rebuild has finished, not when it has merely been started.
  return futures::then(this, saved,
                       [this, failurePrefix](QFuture<void> done) -> QFuture<void> {
                         if (auto error = failureOf(done)) {
                           setError(QString::fromUtf8(failurePrefix) + describe(error));
                           return finished();
                         }
                         // After the save, because the rebuild works from what is stored.
                         return accounts_.rebuildProvidersFromPersistence();
                       })
      .unwrap();
}

QFuture<void> ApplicationServices::saveEwsMailServerSettings(const AccountID& accountId, const QString& mailServerEwsUrl,
                                                             const QString& autodiscoverHostOverride) {
  setError(std::nullopt);
  // The stored user name and password stay.
  return saveExchangeForm(accountId, mailServerEwsUrl, autodiscoverHostOverride, std::nullopt, {},
                          kExchangeServerSettingsFailed);
}

// Three steps in order: save, rebuild (both inside saveExchangeForm), then the autodiscover a
// staged account still needs. A refused save ends the run before the last one.
QFuture<void> ApplicationServices::saveEwsBasicAuthSettings(const AccountID& accountId, const QString& username,
                                                            const QString& password, const QString& mailServerEwsUrl,
                                                            const QString& autodiscoverHostOverride) {
  setError(std::nullopt);
  auto saved = saveExchangeForm(accountId, mailServerEwsUrl, autodiscoverHostOverride, username, password,
                                kExchangeSettingsFailed);
  return futures::then(this, saved,
                       [this, accountId]() -> QFuture<void> {
                         if (errorShown()) return finished();
                         return accounts_.completeStagedExchangeAutodiscoverIfNeeded(accountId);
                       })
      .unwrap();
}

// Takes one of three roads: an account without a password only saves and rebuilds, a form left
// blank runs autodiscover with what is stored, and anything typed is saved first. All of them end
// in thenRefresh.
QFuture<void> ApplicationServices::reconnectExchangeAccount(const AccountID& accountId, const QString& username,
                                                            const QString& password, const QString& mailServerEwsUrl,
                                                            const QString& autodiscoverHostOverride) {
  setError(std::nullopt);
  const auto account = accountById(model_, accountId);
  if (!account || account->providerType != ProviderType::exchangeEws) return finished();
  // Trimmed, so a server field holding one space counts as blank.
  const bool serverBlank = mailServerEwsUrl.trimmed().isEmpty() && autodiscoverHostOverride.trimmed().isEmpty();
  // The common tail. It waits for the whole road before it, and leaves both the sign-in mark and
  // the folders alone when that road put an error in the banner.
  const auto thenRefresh = [this, accountId](QFuture<void> step) {
    return futures::then(this, std::move(step),
                         [this, accountId]() -> QFuture<void> {
                           if (errorShown()) return finished();
                           // A refused password shows again when the next stream is refused.
                           accounts_.clearSignInNeeded(accountId);
                           return refreshAfterReconnect(accountId);
                         })
        .unwrap();
  };

  if (account->authType != AuthType::usernamePassword) {
    // Signed in with Microsoft: no password here and no autodiscover.
    if (serverBlank) return thenRefresh(accounts_.rebuildProvidersFromPersistence());
    return thenRefresh(saveEwsMailServerSettings(accountId, mailServerEwsUrl, autodiscoverHostOverride));
  }

  // The password is not trimmed: spaces may be part of it, so one made of spaces counts as typed.
  // A blank user name with the password "new pw" therefore skips this branch and is saved below.
  if (serverBlank && username.trimmed().isEmpty() && password.isEmpty()) {
    // Nothing typed: autodiscover again with the stored password, unless it is stored empty.
    auto store = model_.store();
    // Three answers: true for a password stored empty, false for one that is there, nullopt for
    // one that is missing or could not be read.
    auto read = model_.runOnCore([store, accountId]() -> std::optional<bool> {
      try {
        const auto stored = store->loadAccountSecret(accountId, ExchangeEwsStorage::basicPasswordSecretKey);
        if (!stored) return std::nullopt;
        return stored->empty();
      } catch (...) {
        return std::nullopt;  // the re-run reports what is missing
      }
    });
    auto rerun = futures::then(this, read, [this, accountId](QFuture<std::optional<bool>> done) -> QFuture<void> {
      // Compared with an optional holding true, so both false and nullopt go on to autodiscover. A
      // failed or cancelled read does too.
      if (!failureOf(done) && done.resultCount() > 0 && done.result() == std::optional<bool>(true)) {
        setError(QString::fromUtf8(kEnterPasswordBeforeReconnecting));
        return finished();
      }
      return accounts_.rerunExchangeAutodiscover(accountId);
    });
    return thenRefresh(rerun.unwrap());
  }

  // What was typed is stored first; a staged account finds its endpoints, then autodiscover
  // runs again with the new values.
  auto saved = saveExchangeForm(accountId, mailServerEwsUrl, autodiscoverHostOverride, username, password,
                                kExchangeSettingsFailed);
  // The inner chain is unwrapped and returned, so the refresh waits for both autodiscover steps.
  // The banner is asked again between them, since the first may have failed.
  auto rediscovered = futures::then(this, saved, [this, accountId]() -> QFuture<void> {
    if (errorShown()) return finished();
    auto staged = accounts_.completeStagedExchangeAutodiscoverIfNeeded(accountId);
    return futures::then(this, staged,
                         [this, accountId]() -> QFuture<void> {
                           if (errorShown()) return finished();
                           return accounts_.rerunExchangeAutodiscover(accountId);
                         })
        .unwrap();
  });
  return thenRefresh(rediscovered.unwrap());
}

// The account's folder list (the rebuild left sync without an orchestrator; the refresh makes and
// configures a new one), then the unified list it takes part in or its own shown folder.
QFuture<void> ApplicationServices::refreshAfterReconnect(const AccountID& accountId) {
  QFuture<void> folders;
  if (TovrinCoreLibrary::isAvailable()) {
    // The continuation takes the finished future and does not look at its outcome: the Outbox is
    // ensured after a failed refresh as well.
    folders = futures::then(this, sync_->runFolderRefresh(accountId), [this, accountId](QFuture<void>) {
                return sync_->ensureLocalOutboxExists(accountId);
              }).unwrap();
  } else {
    sync_->reportOrchestratorUnavailable(QStringLiteral("Folder refresh"));
    folders = sync_->ensureLocalOutboxExists(accountId);
  }
  // Runs after the folder list, because the inbox looked up below is read from the model's
  // folders.
  auto shownList = futures::then(this, folders, [this, accountId](QFuture<void>) -> QFuture<void> {
    auto* selection = model_.mailSelection();
    // A unified folder on screen is reloaded only when this account takes part in it. Otherwise
    // the checks below decide.
    if (const auto role = selection->selectedUnifiedMailboxRole();
        role && model_.isAccountIncludedInUnifiedFolders(accountId))
      return sync_->reloadUnifiedRoleListsFromStore(*role);
    if (model_.accounts()->selectedAccountId() != accountId) return finished();
    // No folder chosen for the account shown: its first folder with the inbox role is selected. If
    // it has none, the selection stays empty and the run ends at the check below.
    if (!selection->selectedMailboxId()) {
      if (auto it = model_.mailboxesByAccount().find(accountId); it != model_.mailboxesByAccount().end())
        for (const auto& m : it->second)
          if (m.role == MailboxRole::inbox) {
            selection->selectMailbox(m.id);
            break;
          }
    }
    // Read again, since the block above may just have made the selection. It can also be a folder
    // of another account, which is not this run's to refresh.
    const auto shown = selection->selectedMailboxId();
    if (!shown || shown->accountId != accountId) return finished();
    if (!TovrinCoreLibrary::isAvailable()) {
      sync_->reportOrchestratorUnavailable(QStringLiteral("Message refresh"));
      return finished();
    }
    return sync_->runMailboxRefresh(accountId, *shown, "userRefresh");
  });
  return shownList.unwrap();
}

}  // namespace tovrin_app
