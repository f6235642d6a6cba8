// Per-account sounds of AccountsService: the account's own choices, stored in its "sounds"
// configuration, and the sound each event plays.
#include <QJsonDocument>

#include "tovrin_app_accounts/accounts_service.hpp"
#include "tovrin_app_model/app_model.hpp"
#include "tovrin_app_platform/future_support.hpp"

namespace tovrin_app {

// Answers from the overrides held in memory, without reading the store. No account means the
// global sound; an account with no entry still goes through soundForAccount, with no overrides.
QString AccountsService::soundName(TovrinMailSoundSettings::Slot slot,
                                   const std::optional<AccountID>& accountId) const {
  if (!accountId) return TovrinMailSoundSettings::soundName(slot);
  auto it = soundOverrides_.find(*accountId);
  return soundForAccount(it == soundOverrides_.end() ? std::nullopt : std::optional(it->second), slot);
}

AccountSoundOverrides AccountsService::accountSoundOverrides(const AccountID& accountId) const {
  auto it = soundOverrides_.find(accountId);
  return it == soundOverrides_.end() ? AccountSoundOverrides{} : it->second;
}

// Writes to the store first and changes the map in memory only once that has succeeded, so a
// failed save leaves the old sounds playing. An unlisted account is skipped without an error.
QFuture<void> AccountsService::saveAccountSoundOverrides(const AccountID& accountId,
                                                         const AccountSoundOverrides& overrides) {
  const auto& list = model_.accounts()->accounts();
  auto it = std::find_if(list.begin(), list.end(), [&](const Account& a) { return a.id == accountId; });
  if (it == list.end()) return futures::readyVoid();
  const Account account = *it;
  const std::string json = QJsonDocument(overrides.toJson()).toJson(QJsonDocument::Compact).toStdString();
  auto store = model_.store();
  auto saving = model_.runOnCore([store, account, json] {
    // The row first, so the configuration that refers to it can be written.
    store->upsertAccount(account);
    store->upsertAccountConfig(account.id, "sounds", account.providerType, json);
  });
  return futures::then(this, std::move(saving), [this, accountId, overrides](QFuture<void> f) {
    const QString failure = failureText(f);
    if (!failure.isEmpty()) {
      reportError(kSoundsFailed, failure);
      return;
    }
    // Kept as given, like the stored text. Sound ids are normalised only when
    // reloadAccountSoundOverridesFromStore reads them back.
    soundOverrides_.insert_or_assign(accountId, overrides);
  });
}

// Builds a complete new map on the core and swaps it in afterwards, so soundName does not see a
// half-loaded state.
QFuture<void> AccountsService::reloadAccountSoundOverridesFromStore() {
  auto store = model_.store();
  const auto accounts = model_.accounts()->accounts();
  auto loading = model_.runOnCore([store, accounts] {
    std::map<AccountID, AccountSoundOverrides> loaded;
    for (const auto& a : accounts) {
      // Starts from the defaults, so a missing entry, JSON that is not an object and an object
      // that does not decode all leave the account with default overrides.
      AccountSoundOverrides record;
      // The try sits inside the loop so that one account's bad entry does not cost the others
      // theirs.
      try {
        if (auto config = store->loadAccountConfig(a.id, "sounds")) {
          const auto doc = QJsonDocument::fromJson(QByteArray::fromStdString(config->configJSON));
          if (doc.isObject()) {
            if (auto decoded = AccountSoundOverrides::fromJson(doc.object())) {
              record = *decoded;
              record.normalizeSoundIds();
            }
          }
        }
      } catch (...) {
        // An unreadable entry falls back to the global sounds.
      }
      loaded.insert_or_assign(a.id, record);
    }
    return loaded;
  });
  return futures::then(this, std::move(loading), [this](QFuture<std::map<AccountID, AccountSoundOverrides>> f) {
    // The whole map is replaced, which also drops accounts no longer listed. If the load failed,
    // the previous map stays.
    if (failureText(f).isEmpty()) soundOverrides_ = f.result();
  });
}

}  // namespace tovrin_app
