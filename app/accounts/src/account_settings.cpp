// Per-account settings of AccountsService: names, delegated owner, colour, directory search and
// the mail sync window.
#include <QJsonDocument>
#include <QJsonObject>
#include <chrono>
#include <nlohmann/json.hpp>

#include "tovrin_app/provider_error.hpp"
#include "tovrin_app_accounts/account_labels.hpp"
#include "tovrin_app_accounts/accounts_service.hpp"
#include "tovrin_app_model/app_model.hpp"
#include "tovrin_app_platform/app_clock.hpp"
#include "tovrin_app_platform/appearance.hpp"
#include "tovrin_app_platform/future_support.hpp"

namespace tovrin_app {

namespace {

const QString kSyncWindowSource = QStringLiteral("mail.syncWindow");
const QString kColorSource = QStringLiteral("accounts.color");

Instant now() { return AppClock::now(); }

std::optional<Account> findIn(const std::vector<Account>& accounts, const AccountID& id) {
  for (const auto& a : accounts)
    if (a.id == id) return a;
  return std::nullopt;
}

ExchangeMailSyncFilterType storedWindow(MailStore& store, const AccountID& id) {
  try {
    auto config = store.loadAccountConfig(id, "mail_sync_window");
    if (!config) return MailSyncWindow::defaultForCurrentPlatform;
    return MailSyncWindow::resolved(MailSyncWindow::parseStoredText(config->configJSON));
  } catch (...) {
    return MailSyncWindow::defaultForCurrentPlatform;
  }
}

std::optional<ExchangeMailSyncFilterType> exchangeWindow(MailStore& store, const AccountID& id) {
  try {
    auto config = store.loadAccountConfig(id, "ews");
    if (!config || config->providerType != ProviderType::exchangeEws) return std::nullopt;
    const auto json = nlohmann::json::parse(config->configJSON, nullptr, false);
    if (!json.is_object() || !json.contains("emailAddress") || !json.contains("endpoints")) return std::nullopt;
    const auto field = json.find("mailSyncFilterType");
    if (field == json.end() || !field->is_number_integer()) return MailSyncWindow::defaultForCurrentPlatform;
    return MailSyncWindow::resolved(field->get<long long>());
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace

// Writes the changed copy, then shows the store's list.
QFuture<void> AccountsService::saveAccountCopy(Account changed, const char* failurePrefix) {
  changed.updatedAt = now();
  auto store = model_.store();
  auto saved = model_.runOnCore([store, changed] {
    store->upsertAccount(changed);
    return store->listAccounts();
  });
  return futures::then(this, std::move(saved), [this, failurePrefix](QFuture<std::vector<Account>> f) {
    const QString failure = failureText(f);
    if (!failure.isEmpty()) {
      reportError(failurePrefix, failure);
      return;
    }
    model_.accounts()->setAccounts(deduplicatedByAccountId(f.result()));
  });
}

QFuture<void> AccountsService::updateAccountBasics(const AccountID& accountId, const QString& displayName,
                                                   const QString& emailAddress) {
  auto account = findIn(model_.accounts()->accounts(), accountId);
  if (!account) return futures::readyVoid();
  account->displayName = displayName.toStdString();
  account->emailAddress = emailAddress.toStdString();
  return saveAccountCopy(*account, kUpdateFailed);
}

QFuture<void> AccountsService::setAccountDebugVerboseConnection(const AccountID& accountId, bool enabled) {
  auto account = findIn(model_.accounts()->accounts(), accountId);
  if (!account || account->debugVerboseConnection == enabled) return futures::readyVoid();
  account->debugVerboseConnection = enabled;
  account->updatedAt = now();
  auto store = model_.store();
  const Account written = *account;
  auto done = std::make_shared<QPromise<void>>();
  done->start();
  futures::then(this, model_.runOnCore([store, written] { store->upsertAccount(written); }),
                [this, written, done](QFuture<void> f) {
                  const QString failure = failureText(f);
                  if (!failure.isEmpty()) {
                    reportError(kDebugFailed, failure);
                    done->finish();
                    return;
                  }
                  auto list = model_.accounts()->accounts();
                  for (auto& a : list)
                    if (a.id == written.id) a = written;
                  model_.accounts()->setAccounts(std::move(list));
                  // The providers pick the tracing choice up when they are made.
                  futures::then(this, rebuildProvidersFromPersistence(), [done] { done->finish(); });
                })
      .onCanceled([done] { done->finish(); });
  return done->future();
}

QFuture<void> AccountsService::setAccountDelegatedMailboxOwnerEmail(const AccountID& accountId,
                                                                    const std::optional<QString>& owner) {
  auto account = findIn(model_.accounts()->accounts(), accountId);
  if (!account) return futures::readyVoid();
  account->delegatedMailboxOwnerEmail = owner ? std::optional(owner->toStdString()) : std::nullopt;
  return saveAccountCopy(*account, kDelegateFailed);
}

QFuture<void> AccountsService::setAccountDefaultColor(const AccountID& accountId, const std::optional<QString>& hex) {
  auto account = findIn(model_.accounts()->accounts(), accountId);
  if (!account) return futures::readyVoid();
  const auto current =
      account->defaultColorHex ? std::optional(QString::fromStdString(*account->defaultColorHex)) : std::nullopt;
  if (normalizedColorHex(hex) == normalizedColorHex(current)) return futures::readyVoid();
  account->defaultColorHex = hex ? std::optional(hex->toStdString()) : std::nullopt;
  account->updatedAt = now();
  auto store = model_.store();
  const Account written = *account;
  return futures::then(
      this, model_.runOnCore([store, written] { store->upsertAccount(written); }),
      [this, written, hex](QFuture<void> f) {
        const QString failure = failureText(f);
        if (!failure.isEmpty()) {
          reportError(kColorFailed, failure);
          return;
        }
        // In place, without a reload; the account may have gone meanwhile.
        auto list = model_.accounts()->accounts();
        for (auto& a : list) {
          if (a.id == written.id) {
            a = written;
            model_.accounts()->setAccounts(std::move(list));
            break;
          }
        }
        QJsonObject context;
        context.insert(QStringLiteral("accountId"), QString::fromStdString(written.id.uuidString()));
        context.insert(QStringLiteral("color"), hex.value_or(QString()));
        model_.logging()->log(AppLogLevel::info, kColorSource, QStringLiteral("Account color updated."),
                              QString::fromUtf8(QJsonDocument(context).toJson(QJsonDocument::Compact)));
      });
}

QColor AccountsService::accountBorderColor(const AccountID& accountId) const {
  auto account = findIn(model_.accounts()->accounts(), accountId);
  if (!account || !account->defaultColorHex) return {};
  return colorFromHex(QString::fromStdString(*account->defaultColorHex)).value_or(QColor());
}

QFuture<std::vector<Contact>> AccountsService::searchDirectory(const AccountID& accountId, const QString& query) {
  auto provider = registry_.directoryProvider(accountId);
  if (!provider) return futures::readyFuture(std::vector<Contact>{});
  return model_.runOnCore([provider, q = query.toStdString()] { return provider->searchDirectory(q); });
}

// ---- mail sync window

QFuture<ExchangeMailSyncFilterType> AccountsService::loadMailSyncWindow(const AccountID& accountId) {
  if (!model_.accounts()->contains(accountId)) return futures::readyFuture(MailSyncWindow::defaultForCurrentPlatform);
  auto store = model_.store();
  return model_.runOnCore([store, accountId] { return storedWindow(*store, accountId); });
}

QFuture<std::optional<ExchangeMailSyncFilterType>> AccountsService::loadEwsMailSyncSettings(
    const AccountID& accountId) {
  auto store = model_.store();
  return model_.runOnCore([store, accountId] { return exchangeWindow(*store, accountId); });
}

QFuture<ExchangeMailSyncFilterType> AccountsService::effectiveMailSyncWindow(const AccountID& accountId) {
  auto account = findIn(model_.accounts()->accounts(), accountId);
  auto store = model_.store();
  const bool exchange = account && account->providerType == ProviderType::exchangeEws;
  const bool listed = account.has_value();
  return model_.runOnCore([store, accountId, exchange, listed] {
    if (exchange)
      if (auto window = exchangeWindow(*store, accountId)) return *window;
    return listed ? storedWindow(*store, accountId) : MailSyncWindow::defaultForCurrentPlatform;
  });
}

QFuture<void> AccountsService::saveMailSyncWindow(const AccountID& accountId, ExchangeMailSyncFilterType window) {
  clearError();
  auto account = findIn(model_.accounts()->accounts(), accountId);
  if (!account) return futures::readyVoid();
  auto store = model_.store();
  auto done = std::make_shared<QPromise<void>>();
  done->start();
  auto saved = model_.runOnCore([store, account = *account, window] {
    // The row first, so the configuration that refers to it can be written.
    store->upsertAccount(account);
    store->upsertAccountConfig(account.id, "mail_sync_window", account.providerType,
                               std::to_string(MailSyncWindow::rawValue(window)));
  });
  futures::then(this, std::move(saved), [this, accountId, done](QFuture<void> f) {
    const QString failure = failureText(f);
    if (!failure.isEmpty()) {
      reportError(kSyncWindowFailed, failure);
      done->finish();
      return;
    }
    futures::then(this, applyMailSyncWindowPrune(accountId), [done] { done->finish(); });
  }).onCanceled([done] { done->finish(); });
  return done->future();
}

QFuture<void> AccountsService::applyMailSyncWindowPrune(const AccountID& accountId) {
  auto done = std::make_shared<QPromise<void>>();
  done->start();
  if (!work_) {
    pruneMailSyncWindowHere(accountId, done);
    return done->future();
  }
  // The core's orchestrator finds the account's window and deletes the older mail itself.
  futures::then(this, work_->pruneMailSyncWindowInCore(accountId), [this, accountId, done](QFuture<bool> pruned) {
    const QString failure = failureText(pruned);
    if (failure.isEmpty() && !pruned.result()) return pruneMailSyncWindowHere(accountId, done);
    if (!failure.isEmpty())
      model_.logging()->log(AppLogLevel::warning, kSyncWindowSource, QStringLiteral("Prune failed: ") + failure);
    emit accountMessagesPruned(QString::fromStdString(accountId.uuidString()));
    done->finish();
  }).onCanceled([done] { done->finish(); });
  return done->future();
}

void AccountsService::pruneMailSyncWindowHere(const AccountID& accountId, std::shared_ptr<QPromise<void>> done) {
  auto store = model_.store();
  futures::then(this, effectiveMailSyncWindow(accountId),
                [this, accountId, store, done](ExchangeMailSyncFilterType window) {
                  const auto cutoff = MailSyncWindow::localSyncCutoffDate(window, AppClock::nowUtc());
                  if (!cutoff) {
                    // Nothing to delete, but counts made under a narrower window grow again.
                    emit accountMessagesPruned(QString::fromStdString(accountId.uuidString()));
                    done->finish();
                    return;
                  }
                  const Instant before{std::chrono::milliseconds(cutoff->toMSecsSinceEpoch())};
                  // The store keeps what waits in the local outbox, however old.
                  futures::then(
                      this, model_.runOnCore([store, accountId, before] { store->deleteMessages(accountId, before); }),
                      [this, accountId, done](QFuture<void> f) {
                        const QString failure = failureText(f);
                        if (!failure.isEmpty())
                          model_.logging()->log(AppLogLevel::warning, kSyncWindowSource,
                                                QStringLiteral("Prune failed: ") + failure);
                        emit accountMessagesPruned(QString::fromStdString(accountId.uuidString()));
                        done->finish();
                      });
                })
      .onCanceled([done] { done->finish(); });
}

}  // namespace tovrin_app
