#pragma once
// Where account secrets live: the keychain, never the database. The keychain form runs every
// call on the keychain's own thread with a bounded wait, so a caller on a core worker (or a
// callback from the core) never needs the GUI thread or a core pool thread to be answered.

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "tovrin_app/ids.hpp"

namespace tovrin_app {

class AccountSecretStore {
 public:
  virtual ~AccountSecretStore() = default;
  // Absent when none is stored; throws when the keychain cannot answer (locked, unavailable).
  virtual std::optional<std::string> load(const AccountID& accountId, const std::string& key) = 0;
  virtual void save(const AccountID& accountId, const std::string& key, const std::string& secret) = 0;
  virtual void remove(const AccountID& accountId, const std::string& key) = 0;
  virtual void removeAll(const AccountID& accountId) = 0;
};

// The Secret Service through the platform's KeychainStore. Keychain errors pass through; a wait
// past `bound` fails with WaitTimedOut.
std::shared_ptr<AccountSecretStore> makeKeychainSecretStore(
    std::chrono::milliseconds bound = std::chrono::seconds(20));

}  // namespace tovrin_app
