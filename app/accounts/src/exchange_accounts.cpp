// Exchange accounts of AccountsService: the wizard's add (staged or, with autodiscover, full), the
// deferred autodiscover of a staged account and the user's re-run.
#include <chrono>
#include <nlohmann/json.hpp>

#include "tovrin_app/provider_error.hpp"
#include "tovrin_app_accounts/accounts_service.hpp"
#include "tovrin_app_accounts/exchange_setup.hpp"
#include "tovrin_app_model/app_model.hpp"
#include "tovrin_app_platform/app_clock.hpp"
#include "tovrin_app_platform/future_support.hpp"
#include "tovrin_app_platform/keychain.hpp"

namespace tovrin_app {

namespace {

const QString kExchangeWizardSource = QStringLiteral("exchange.wizard");

Instant nowInstant() {
  return AppClock::now();
}

// The full "ews" configuration from discovered endpoints.
std::string discoveredConfigJson(const ExchangeAccountSetup::ValidatedInputs& inputs, const std::string& endpointsJson,
                                 const std::optional<std::string>& domainLabel) {
  nlohmann::json j{{"emailAddress", inputs.email},
                   {"endpoints", nlohmann::json::parse(endpointsJson)},
                   {"basicUsername", inputs.effectiveUsername}};
  if (domainLabel) j["autodiscoverDomainOverride"] = *domainLabel;
  return j.dump();
}

struct StoredEws {
  std::string emailAddress;
  std::optional<std::string> basicUsername;
  std::optional<std::string> domainOverride;
  bool staged = false;
};

std::optional<StoredEws> readStoredEws(MailStore& store, const AccountID& id) {
  auto config = store.loadAccountConfig(id, "ews");
  if (!config) return std::nullopt;
  const auto j = nlohmann::json::parse(config->configJSON, nullptr, false);
  auto staged = ExchangeAccountSetup::isStagedConfig(config->configJSON);
  if (!staged) return std::nullopt;
  StoredEws s;
  s.emailAddress = j["emailAddress"].get<std::string>();
  s.staged = *staged;
  if (auto u = j.find("basicUsername"); u != j.end() && u->is_string()) s.basicUsername = u->get<std::string>();
  if (auto o = j.find("autodiscoverDomainOverride"); o != j.end() && o->is_string())
    s.domainOverride = o->get<std::string>();
  return s;
}

// Validates, discovers and writes a whole new "ews" configuration (row and password untouched).
void completeAutodiscover(MailStore& store, ExchangeAutodiscover& autodiscover, const AccountID& id,
                          const std::string& email, const std::string& username, const std::string& password,
                          const std::optional<std::string>& domainOverride) {
  const auto inputs = ExchangeAccountSetup::validatedLocalEwsInputs(email, username, password, domainOverride, {});
  const std::string endpoints =
      autodiscover.discoverEndpointsJson(inputs.email, inputs.effectiveUsername, inputs.password, inputs.hostOverride);
  store.upsertAccountConfig(
      id, "ews", ProviderType::exchangeEws,
      discoveredConfigJson(inputs, endpoints, ExchangeAccountSetup::persistedDomainLabel(domainOverride, {})));
}

}  // namespace

QFuture<std::optional<AccountID>> AccountsService::addExchangeLocalAccount(
    const QString& displayName, const QString& emailAddress, const QString& username, const QString& password,
    const std::optional<QString>& autodiscoverDomainOverride, const std::optional<QString>& manualExchangeServerHost,
    bool syncMailboxesAfterSignIn) {
  auto added = std::make_shared<std::optional<AccountID>>();
  auto toStd = [](const std::optional<QString>& s) { return s ? std::optional(s->toStdString()) : std::nullopt; };
  auto op = [this, added, name = displayName.toStdString(), email = emailAddress.toStdString(),
             user = username.toStdString(), pass = password.toStdString(), override = toStd(autodiscoverDomainOverride),
             manual = toStd(manualExchangeServerHost), full = syncMailboxesAfterSignIn]() -> QFuture<void> {
    clearError();
    auto store = model_.store();
    auto autodiscover = autodiscover_;
    auto done = std::make_shared<QPromise<void>>();
    done->start();
    auto adding =
        model_.runOnCore([store, autodiscover, name, email, user, pass, override, manual, full] {
          if (!full)
            return ExchangeAccountSetup::stageLocalEwsAccount(*store, name, email, user, pass, override, manual,
                                                              nowInstant());
          const auto inputs = ExchangeAccountSetup::validatedLocalEwsInputs(email, user, pass, override, manual);
          if (!autodiscover) throw ProviderError::capabilityMismatch("Exchange autodiscover is not available.");
          const std::string endpoints = autodiscover->discoverEndpointsJson(inputs.email, inputs.effectiveUsername,
                                                                            inputs.password, inputs.hostOverride);
          // Staged first (rolled back on a failed write), then the discovered endpoints.
          Account account = ExchangeAccountSetup::stageLocalEwsAccount(*store, name, email, user, pass, override,
                                                                       manual, nowInstant());
          ImapAccountProvisioner::writeNewAccount(*store, account.id, [&] {
            store->upsertAccountConfig(
                account.id, "ews", ProviderType::exchangeEws,
                discoveredConfigJson(inputs, endpoints, ExchangeAccountSetup::persistedDomainLabel(override, manual)));
          });
          return account;
        });
    futures::then(this, std::move(adding), [this, added, full, done](QFuture<Account> f) {
      try {
        *added = f.result().id;
      } catch (const ProviderError& e) {
        model_.logging()->setLastErrorMessage(e.errorCase() == ProviderError::Case::serverRejected
                                                  ? QString::fromStdString(e.message())
                                                  : QStringLiteral("Exchange setup failed: ") +
                                                        QString::fromUtf8(e.what()));
      } catch (const std::exception& e) {
        model_.logging()->setLastErrorMessage(QStringLiteral("Exchange setup failed: ") + QString::fromUtf8(e.what()));
      }
      if (!*added) {
        done->finish();
        return;
      }
      futures::then(this, finishNewAccountSelection(**added, full), [done] { done->finish(); });
    }).onCanceled([done] { done->finish(); });
    return done->future();
  };
  return serialized(std::move(op)).then([added] { return *added; });
}

QFuture<void> AccountsService::completeStagedExchangeAutodiscoverIfNeeded(const AccountID& accountId) {
  const auto& list = model_.accounts()->accounts();
  auto it = std::find_if(list.begin(), list.end(), [&](const Account& a) { return a.id == accountId; });
  if (it == list.end() || it->providerType != ProviderType::exchangeEws || it->authType != AuthType::usernamePassword ||
      !autodiscover_)
    return futures::readyVoid();
  auto store = model_.store();
  auto autodiscover = autodiscover_;
  auto done = std::make_shared<QPromise<void>>();
  done->start();
  auto completing =
      model_.runOnCore([store, autodiscover, accountId] {
        std::optional<StoredEws> stored;
        std::optional<std::string> password;
        try {
          stored = readStoredEws(*store, accountId);
          if (!stored || !stored->staged) return;
          password = store->loadAccountSecret(accountId, "ews_basic_password");
        } catch (...) {
          return;
        }
        if (!password) return;
        try {
          completeAutodiscover(*store, *autodiscover, accountId, stored->emailAddress,
                               stored->basicUsername.value_or(stored->emailAddress), *password, stored->domainOverride);
        } catch (...) {
          throw ProviderError::translated(std::current_exception());
        }
      });
  futures::then(this, std::move(completing), [this, done](QFuture<void> f) {
    const QString failure = failureText(f);
    if (failure.isEmpty()) {
      done->finish();
      return;
    }
    auto logged = model_.logging()->log(AppLogLevel::warning, kExchangeWizardSource,
                                        QStringLiteral("Exchange account saved; autodiscover failed: ") + failure);
    futures::then(this, std::move(logged), [done] { done->finish(); });
  }).onCanceled([done] { done->finish(); });
  return done->future();
}

QFuture<void> AccountsService::rerunExchangeAutodiscover(const AccountID& accountId) {
  clearError();
  const auto& list = model_.accounts()->accounts();
  auto it = std::find_if(list.begin(), list.end(), [&](const Account& a) { return a.id == accountId; });
  if (it == list.end() || it->providerType != ProviderType::exchangeEws || it->authType != AuthType::usernamePassword)
    return futures::readyVoid();
  enum class Outcome { discovered, noConfig, noPassword, keyringLocked, keyringUnavailable };
  auto store = model_.store();
  auto autodiscover = autodiscover_;
  const std::string rowAddress = it->emailAddress;
  auto done = std::make_shared<QPromise<void>>();
  done->start();
  auto discovering =
      model_.runOnCore([store, autodiscover, accountId, rowAddress] {
        std::optional<StoredEws> stored;
        try {
          stored = readStoredEws(*store, accountId);
        } catch (...) {
        }
        if (!stored) return Outcome::noConfig;
        std::optional<std::string> password;
        try {
          password = store->loadAccountSecret(accountId, "ews_basic_password");
        } catch (const KeychainError& e) {
          // A keyring that cannot be read holds the password still: it is not missing.
          return e.kind() == KeychainError::Kind::locked ? Outcome::keyringLocked : Outcome::keyringUnavailable;
        } catch (...) {
        }
        if (!password || password->empty()) return Outcome::noPassword;
        try {
          if (!autodiscover) throw ProviderError::capabilityMismatch("Exchange autodiscover is not available.");
          completeAutodiscover(*store, *autodiscover, accountId, stored->emailAddress,
                               stored->basicUsername.value_or(rowAddress), *password, stored->domainOverride);
        } catch (...) {
          throw ProviderError::translated(std::current_exception());
        }
        return Outcome::discovered;
      });
  futures::then(this, std::move(discovering), [this, done](QFuture<Outcome> f) {
    const QString failure = failureText(f);
    if (!failure.isEmpty()) {
      reportError(kAutodiscoverFailed, failure);
      return done->finish();
    }
    switch (f.result()) {
      case Outcome::noConfig:
        model_.logging()->setLastErrorMessage(QString::fromUtf8(kExchangeConfigNotFound));
        return done->finish();
      case Outcome::noPassword:
        model_.logging()->setLastErrorMessage(QString::fromUtf8(kExchangePasswordNeeded));
        return done->finish();
      case Outcome::keyringLocked:
        model_.logging()->setLastErrorMessage(QString::fromUtf8(KeychainStore::kLockedText));
        return done->finish();
      case Outcome::keyringUnavailable:
        model_.logging()->setLastErrorMessage(QString::fromUtf8(KeychainStore::kUnavailableText));
        return done->finish();
      case Outcome::discovered:
        break;
    }
    futures::then(this, rebuildProvidersFromPersistence(), [done] { done->finish(); });
  }).onCanceled([done] { done->finish(); });
  return done->future();
}

}  // namespace tovrin_app
