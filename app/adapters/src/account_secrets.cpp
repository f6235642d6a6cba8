/*
 * Keeps account secrets in the platform keychain. Each call becomes a job on the shared keychain
 * worker, and the caller waits for it no longer than the bound given at construction. The account
 * id and the texts are turned into Qt values on the calling thread and copied into the job.
 */
#include "tovrin_app_adapters/account_secrets.hpp"

#include <QString>
#include <QUuid>

#include "tovrin_app_adapters/bounded_worker.hpp"
#include "tovrin_app_platform/keychain.hpp"

namespace tovrin_app {

namespace {

QUuid quuid(const AccountID& id) { return QUuid::fromString(QString::fromStdString(id.rawValue.lowerText())); }
QString qtext(const std::string& text) { return QString::fromStdString(text); }

// A keyring that does not answer in time is one that is not available, not one without the secret.
template <class F>
auto bounded(F&& work) {
  // The work runs on the calling thread, and other exceptions pass through. The catch branch only
  // throws, so the same helper serves work that returns a value and work that returns nothing.
  try {
    return work();
  } catch (const WaitTimedOut&) {
    throw KeychainError(KeychainError::Kind::unavailable, QStringLiteral("The keyring did not answer in time"));
  }
}

class KeychainSecretStore final : public AccountSecretStore {
 public:
  explicit KeychainSecretStore(std::chrono::milliseconds bound) : bound_(bound) {}

  // Three outcomes stay apart: a value, nothing when the keychain gave none, and a KeychainError
  // when the wait ran out. The job owns its id and key because it runs on another thread.
  std::optional<std::string> load(const AccountID& accountId, const std::string& key) override {
    return bounded([&] {
      return BoundedWorker::keychain().run(
          [id = quuid(accountId), k = qtext(key)]() -> std::optional<std::string> {
            auto value = KeychainStore::loadPassword(id, k);
            if (!value) return std::nullopt;
            return value->toStdString();
          },
          bound_);
    });
  }
  void save(const AccountID& accountId, const std::string& key, const std::string& secret) override {
    bounded([&] {
      BoundedWorker::keychain().run(
          [id = quuid(accountId), k = qtext(key), s = qtext(secret)] { KeychainStore::savePassword(id, k, s); },
          bound_);
    });
  }
  void remove(const AccountID& accountId, const std::string& key) override {
    BoundedWorker::keychain().run([id = quuid(accountId), k = qtext(key)] { KeychainStore::deletePassword(id, k); },
                                  bound_);
  }
  void removeAll(const AccountID& accountId) override {
    BoundedWorker::keychain().run([id = quuid(accountId)] { KeychainStore::deleteAllAccountSecrets(id); }, bound_);
  }

 private:
  std::chrono::milliseconds bound_;
};

}  // namespace

std::shared_ptr<AccountSecretStore> makeKeychainSecretStore(std::chrono::milliseconds bound) {
  return std::make_shared<KeychainSecretStore>(bound);
}

}  // namespace tovrin_app
