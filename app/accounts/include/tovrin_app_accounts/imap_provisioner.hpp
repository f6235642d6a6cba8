#pragma once
// Adding an IMAP/SMTP account and its first server listing. Blocking: run on the core pool.
//
// A new account is checked against the server (when asked) before anything is stored, with its
// settings and password handed to the core session directly. The account row, its
// configurations, its secrets and its first folders are then written; when a write fails,
// everything of the account written so far is removed again, so a failed add never leaves a
// half-made account for sync to pick up. The first inbox page goes through the sync layer's
// ingest on the GUI thread (account management), then the inbox's sync token is stored.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tovrin_app/account.hpp"
#include "tovrin_app/mail_store.hpp"
#include "tovrin_app/mailbox.hpp"
#include "tovrin_app/message.hpp"
#include "tovrin_app/providers.hpp"
#include "tovrin_app_accounts/connection_config.hpp"
#include "tovrin_app_accounts/seams.hpp"

namespace tovrin_app {

struct InitialInboxSync {
  std::vector<Message> messages;
  std::optional<std::string> syncToken;
};

struct FirstListing {
  std::vector<Mailbox> mailboxes;
  std::optional<InitialInboxSync> inboxSync;
};

struct AddAccountResult {
  Account account;
  FirstListing listing;
};

// The first folder with the inbox role, else the first folder; nothing for an empty list.
std::optional<MailboxID> inboxChoice(const std::vector<Mailbox>& mailboxes);

namespace ImapAccountProvisioner {

struct Request {
  std::string displayName;
  std::string emailAddress;
  ImapConnectionConfig imap;
  std::optional<SmtpConnectionConfig> smtp;
  bool verifyConnection = false;
};

// Lists the server's folders and syncs the inbox once, with the given settings and password
// (nothing is read from or written to the store). Throws the provider's error.
FirstListing probeWithSettings(const Account& account, const ImapConnectionConfig& imap,
                               const std::optional<SmtpConnectionConfig>& smtp);
// The same for a stored account: settings and password come from the store.
FirstListing probeStored(const Account& account, std::shared_ptr<MailStore> store);

// Writes the listed folders, in list order.
void storeFirstFolders(MailStore& store, const FirstListing& listing);
// Stores the inbox's sync token of the first page, once its messages are written.
void storeFirstSyncToken(MailStore& store, const FirstListing& listing);

// Throws the first error; on a failed write the account's secrets, configurations and row are
// removed before the error is passed on. The inbox page comes back in the listing, unwritten.
AddAccountResult addAccount(std::shared_ptr<MailStore> store, const Request& request, Instant now);

// Everything of an account in the store and keychain: secrets, configurations, then the row.
// Tries every step and throws the first failure.
void removeStoredAccount(MailStore& store, const AccountID& accountId);

// Runs the writes of a new account; when one fails, everything of the account is removed again
// (as far as it goes) and that first failure is thrown.
void writeNewAccount(MailStore& store, const AccountID& accountId, const std::function<void()>& writes);

}  // namespace ImapAccountProvisioner

}  // namespace tovrin_app
