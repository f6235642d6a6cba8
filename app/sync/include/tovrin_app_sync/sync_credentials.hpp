#pragma once
// Whether an account's stored sign-in material is complete enough to start mail sync: reads
// only the store (configuration records and secrets), never a server. Blocking: run it on a
// worker.

#include <optional>
#include <string>

#include "tovrin_app/account.hpp"
#include "tovrin_app/mail_store.hpp"
#include "tovrin_app_platform/keychain.hpp"

namespace tovrin_app {

namespace credential_sentences {
inline constexpr const char* microsoftNotSignedIn =
    "Microsoft account is not signed in. Add or reconnect this account in Settings.";
inline constexpr const char* microsoftIncomplete =
    "Microsoft sign-in is incomplete for this account. Settings → Accounts → open the account → Re-authenticate.";
inline constexpr const char* googleNotSignedIn =
    "Google account is not signed in. Add or reconnect this account in Settings.";
inline constexpr const char* googleIncomplete =
    "Google sign-in is incomplete for this account. Settings → Accounts → open the account → Re-authenticate.";
inline constexpr const char* imapPasswordMissing = "IMAP password is not stored for this account.";
inline constexpr const char* exchangeSettingsMissing = "Exchange server settings are missing for this account.";
inline constexpr const char* exchangePasswordMissing =
    "Password is not stored for this Exchange account on this device. Settings → Accounts → open the account → "
    "Re-authenticate.";
// The keyring could not be read: nothing is missing, it has to be unlocked or started.
inline constexpr const char* keyringLocked = KeychainStore::kLockedText;
inline constexpr const char* keyringUnavailable = KeychainStore::kUnavailableText;
}  // namespace credential_sentences

// The sentence saying what is missing, or none. A failing store read counts as nothing stored; a
// locked or unavailable keyring is said as such; a password the server refused says so.
std::optional<std::string> mailSyncCredentialIssue(const Account& account, MailStore& store);

}  // namespace tovrin_app
