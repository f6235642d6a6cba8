/*
 * Gives the program a MailStore to hold when there is no database behind it, so callers keep one
 * interface and need no null check. The class carries no handle, path, secret store or other data
 * member, so no call can change what a later one does and no order of calls matters. Its overrides
 * share one private static helper that never returns, and that is how an operation ends in an
 * error instead of a made-up result. Callers therefore have to be ready for an exception from
 * reads as well as writes.
 */
#pragma once
// The store that stands in when the database cannot be opened: it holds nothing and refuses
// every operation, reads and secret operations included, with one error, so no write is ever
// reported as done and no read passes for an empty store.

#include "tovrin_app/mail_store.hpp"
#include "tovrin_app/mailbox.hpp"
#include "tovrin_app/calendar.hpp"
#include "tovrin_app/message.hpp"
#include "tovrin_app/search.hpp"
#include "tovrin_app/task_contact.hpp"
#include "tovrin_app_adapters/phishing_records.hpp"
#include "tovrin_app_platform/app_log.hpp"

namespace tovrin_app {

// Each override repeats a MailStore signature exactly, and `override` makes the compiler reject
// one that has drifted. A new pure virtual in MailStore must be declared here too, or this class
// becomes abstract and cannot be created. A new virtual with a default body gives no such warning:
// the default is inherited quietly. That already holds for operations CoreMailStore overrides and
// this class does not, such as filePath, writeSourcePart, rebuildSearchIndex and releasePageCache.
class NullMailStore final : public MailStore {
 public:
  // Public and constexpr, so code outside the class can use the same text without creating a
  // store.
  static constexpr const char* kUnavailable = "Mail database is unavailable.";

  void migrate() override;
  // A plain false would read as a fresh database waiting for seed(), so refusing matters here as
  // much as it does for writes.
  bool isSeeded() override;
  void seed(const std::vector<Account>& accounts, const std::vector<Mailbox>& mailboxes,
            const std::vector<Message>& messages) override;
  std::vector<Account> listAccounts() override;
  std::vector<Mailbox> listMailboxes(const AccountID& accountId) override;
  std::vector<Message> listMessages(const MailboxID& mailboxId) override;
  std::vector<Message> listMessagesForDisplay(const MailboxID& mailboxId) override;
  std::vector<Message> listMessagesForDisplayPage(const MailboxID& mailboxId, std::int64_t limit,
                                                  const std::optional<DisplayListCursor>& after) override;
  std::vector<Message> listMessagesPendingListDisplay(const MailboxID& mailboxId, std::int64_t limit) override;
  // An empty optional is how a load says the message is not stored; returning one here would turn
  // an unavailable database into a missing message.
  std::optional<Message> loadMessage(const MessageID& messageId) override;
  std::optional<Message> loadMessageText(const MessageID& messageId) override;
  std::unordered_map<MessageID, Message> loadMessages(const std::vector<MessageID>& messageIds) override;
  std::unordered_map<MessageID, Message> loadMessagesText(const std::vector<MessageID>& messageIds) override;
  std::unordered_map<MessageID, Message> loadMessagesCalendarMaterial(const std::vector<MessageID>& messageIds) override;
  void upsertAccount(const Account& account) override;
  void updateAccountSortOrders(const std::vector<AccountID>& orderedIds) override;
  void upsertMailbox(const Mailbox& mailbox) override;
  // Counts have no spare value for "unknown": zeros would look like a mailbox with no messages.
  MessageCounts messageCounts(const MailboxID& mailboxId, std::optional<Instant> receivedOnOrAfter) override;
  MessageCounts messageCountsTogether(const std::vector<MailboxID>& mailboxIds,
                                      std::optional<Instant> receivedOnOrAfter) override;
  void upsertMessage(const Message& message) override;
  void upsertMessages(const std::vector<Message>& messages) override;
  void deleteMessage(const MessageID& messageId) override;
  void deleteMessages(const std::vector<MessageID>& messageIds) override;
  // Both deleteMessages overloads have to be declared, because declaring one name in a derived
  // class hides the base's other overloads of it for calls made through this type.
  void deleteMessages(const AccountID& accountId, Instant receivedBefore) override;
  void deleteMailboxes(const AccountID& accountId) override;
  void deleteMailbox(const MailboxID& mailboxId) override;
  void purgeMessagesInMailbox(const MailboxID& mailboxId) override;
  void replaceMailboxes(const AccountID& accountId, const std::vector<Mailbox>& mailboxes) override;
  void deleteAccount(const AccountID& accountId) override;
  void deleteAccountConfigs(const AccountID& accountId) override;
  void upsertAccountConfig(const AccountID& accountId, const std::string& key, ProviderType providerType,
                           const std::string& configJSON) override;
  std::optional<StoredAccountConfig> loadAccountConfig(const AccountID& accountId, const std::string& key) override;
  void saveSyncToken(const MailboxID& mailboxId, const std::string& token) override;
  std::optional<std::string> loadSyncToken(const MailboxID& mailboxId) override;
  // CoreMailStore sends secrets to the keychain, which does not depend on the database file. This
  // class is given no AccountSecretStore, so it has no way to reach them.
  void saveAccountSecret(const AccountID& accountId, const std::string& secretKey, const std::string& secret) override;
  std::optional<std::string> loadAccountSecret(const AccountID& accountId, const std::string& secretKey) override;
  void deleteAccountSecrets(const AccountID& accountId) override;
  void enqueueMailOp(const MailOpRecord& op) override;
  void commitMailChange(const MailChange& change) override;
  // An empty batch would tell the caller that the queue has been worked off, while operations may
  // still be waiting in the database that did not open.
  MailOpBatch fetchDueMailOps(std::int64_t limit, Instant now) override;
  MailOpBatch fetchAllPendingMailOps(const AccountID& accountId) override;
  void markMailOpCompleted(const Uuid& id) override;
  void markMailOpFailed(const Uuid& id, const std::string& error, Instant nextRunAt) override;
  std::vector<Message> searchMessages(const AccountID& accountId, const std::optional<MailboxID>& mailboxId,
                                      const std::string& query, std::int64_t limit) override;
  std::vector<Message> searchMessages(const AccountID& accountId, const std::optional<MailboxID>& mailboxId,
                                      const MailSearchQuery& search, std::int64_t limit) override;
  void upsertTask(const ReminderTask& task) override;
  void upsertTasks(const std::vector<ReminderTask>& tasks) override;
  std::vector<ReminderTask> listTasks(const AccountID& accountId) override;
  void deleteTask(const ReminderTaskID& taskId) override;
  void saveTaskListSyncToken(const AccountID& accountId, const std::string& listId, const std::string& token) override;
  std::optional<std::string> loadTaskListSyncToken(const AccountID& accountId, const std::string& listId) override;
  void saveCalendarSyncToken(const AccountID& accountId, const std::string& calendarId,
                             const std::string& token) override;
  std::optional<std::string> loadCalendarSyncToken(const AccountID& accountId, const std::string& calendarId) override;
  void deleteCalendarSyncToken(const AccountID& accountId, const std::string& calendarId) override;
  void upsertContact(const Contact& contact) override;
  void replaceContacts(const AccountID& accountId, const std::vector<Contact>& contacts) override;
  std::vector<Contact> listContacts(const AccountID& accountId) override;
  std::vector<Contact> searchContacts(const AccountID& accountId, const std::string& query,
                                      std::int64_t limit) override;
  void recordRecentRecipient(const std::string& email, const std::string& displayName,
                             const AccountID& accountId) override;
  std::vector<RecentRecipient> searchRecentRecipients(const std::string& query,
                                                      const std::optional<AccountID>& accountId,
                                                      std::int64_t limit) override;
  void upsertCalendarEvent(const CalendarEvent& event) override;
  std::vector<CalendarEvent> listCalendarEvents(const AccountID& accountId) override;
  void deleteCalendarEvent(const CalendarEventID& eventId) override;
  void deleteCalendarEvents(const AccountID& accountId, const std::string& calendarId) override;
  void replaceCalendarEvents(const AccountID& accountId, const std::string& calendarId,
                             const std::vector<CalendarEvent>& events) override;
  // Logging through the store is refused as well, so a handler that records a store failure with
  // this same object meets the same error again.
  void appendLog(const AppLogEntry& entry) override;
  std::vector<AppLogEntry> listLogs(std::optional<Instant> since, std::int64_t limit) override;
  void purgeLogs(Instant olderThan) override;
  void deleteAllLogs() override;
  void upsertPhishingScanResult(const PhishingScanPersistedRecord& record) override;
  void upsertPhishingScanResults(const std::vector<PhishingScanPersistedRecord>& records) override;
  std::optional<PhishingScanPersistedRecord> loadPhishingScanResult(const AccountID& accountId,
                                                                    const MessageID& messageId) override;
  void insertPhishingNotPhishingRule(const AccountID& accountId, const MessageID& messageId) override;
  void insertPhishingNotPhishingSender(const AccountID& accountId, const std::string& senderEmailLower) override;
  std::vector<PhishingNotPhishingRule> listPhishingNotPhishingRules(const AccountID& accountId) override;
  void deletePhishingNotPhishingRule(const Uuid& id) override;
  // Either bool would be a claim about the user's rules: false would say that no rule exists, when
  // none could be looked up.
  bool isMessageMarkedNotPhishing(const AccountID& accountId, const MessageID& messageId) override;
  bool isSenderMarkedNotPhishing(const AccountID& accountId, const std::string& fromEmail) override;

 private:
  // [[noreturn]] lets overrides with a return type consist of this call alone, with no dummy value
  // to return. It is also a promise: if control ever came back from here the behaviour would be
  // undefined, so each path through it must throw or end the program. It takes no argument, so the
  // error cannot say which operation was refused.
  [[noreturn]] static void unavailable();
};

}  // namespace tovrin_app
