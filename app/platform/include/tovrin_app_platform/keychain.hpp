#pragma once
// Account secrets in the desktop's Secret Service: one item per account and secret name, a
// memory cache in front, never a prompt. A locked or missing keyring is reported as such, never
// as "no secret". Every call may block: use it from the keychain thread, never the GUI thread.
//
// Item attributes: service "TovrinMail", account "<UUID>:<secret name>", account_id "<UUID>",
// secret_name "<secret name>". Items of the older layout carry account "<UUID>" only.

#include <QString>
#include <QUuid>
#include <optional>
#include <stdexcept>

namespace tovrin_app {

class KeychainError : public std::runtime_error {
 public:
  enum class Kind {
    locked,       // the keyring is locked; unlocking needs the user
    unavailable,  // no Secret Service, or no default keyring
    failed,       // the service refused or failed the operation
  };
  KeychainError(Kind kind, const QString& message);
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

namespace KeychainStore {

inline constexpr const char* serviceName = "TovrinMail";
// What a locked keyring reads as, wherever it stops a sign-in: the state and the way out.
inline constexpr const char* kLockedText =
    "The keyring that holds your account passwords is locked. Unlock it (in Passwords and Keys, or by "
    "signing in to the desktop again), then try again.";
// What a keyring that cannot be reached or that refuses reads as: nothing stored is missing.
inline constexpr const char* kUnavailableText =
    "The keyring that holds your account passwords is not available. Start it (signing in to the desktop again "
    "starts it), then try again. Nothing stored was changed.";
// The sentence for a keychain failure: locked, or not available.
const char* sentenceFor(const KeychainError& error);

// The secret, or nothing when the keyring holds none; throws KeychainError (locked, unavailable).
std::optional<QString> loadPassword(const QUuid& accountId, const QString& key);
// Replaces the item in place; the cache changes only after the keyring took the value. An empty
// password deletes the secret.
void savePassword(const QUuid& accountId, const QString& key, const QString& password);
// Succeeds when the item does not exist.
void deletePassword(const QUuid& accountId, const QString& key);
// Removes every item of the account (found by attribute), including items of the older layout;
// tries all of them and then throws the first failure.
void deleteAllAccountSecrets(const QUuid& accountId);
void clearMemoryCache();

// The secret names an item of the older layout is known to hold (it predates secret names and
// held the account's password); only these move such an item to the new layout.
bool isLegacyItemName(const QString& key);

}  // namespace KeychainStore

}  // namespace tovrin_app
