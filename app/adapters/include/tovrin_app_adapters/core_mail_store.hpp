#pragma once
// The application's store over the core's database: every operation but the secret ones is
// one named core store operation with a JSON payload; secrets go to the keychain. Calls block
// until the core answered: run them on the application's core pool, never the GUI thread.
// Errors reach the caller unchanged (PersistenceError, StoreBridgeError, JsonDecodeError,
// KeychainError); nothing is logged, retried or cached.

#include <memory>
#include <optional>
#include <string>

#include "tovrin_app/mail_store.hpp"
#include "tovrin_app/mailbox.hpp"
#include "tovrin_app/calendar.hpp"
#include "tovrin_app/message.hpp"
#include "tovrin_app/search.hpp"
#include "tovrin_app/task_contact.hpp"
#include "tovrin_app_adapters/account_secrets.hpp"
#include "tovrin_app_adapters/phishing_records.hpp"
#include "tovrin_app_platform/app_log.hpp"
#include "tovrin_bindings/objects.hpp"

namespace tovrin_app {

class CoreMailStore final : public MailStore {
 public:
  // Opens (creating and migrating) the database file. Throws PersistenceError when the core
  // library is not usable, StoreBridgeError::OpenFailed when the file cannot be opened.
  explicit CoreMailStore(const std::string& path,
                         std::shared_ptr<AccountSecretStore> secrets = makeKeychainSecretStore());
  // Over a handle already open (tests wrap the real one to watch the calls).
  CoreMailStore(std::shared_ptr<tovrin_bindings::CoreMailStoreHandleProtocol> handle,
                std::shared_ptr<AccountSecretStore> secrets);

  void migrate() override;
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
  std::optional<Message> loadMessage(const MessageID& messageId) override;
  std::optional<std::string> filePath() const override { return path_; }
  std::optional<Message> loadMessageText(const MessageID& messageId) override;
  std::unordered_map<MessageID, Message> loadMessages(const std::vector<MessageID>& messageIds) override;
  std::unordered_map<MessageID, Message> loadMessagesText(const std::vector<MessageID>& messageIds) override;
  std::unordered_map<MessageID, Message> loadMessagesCalendarMaterial(const std::vector<MessageID>& messageIds) override;
  std::optional<std::int64_t> writeSourcePart(const MessageID& messageId, std::int64_t partIndex, int fd) override;
  void upsertAccount(const Account& account) override;
  void updateAccountSortOrders(const std::vector<AccountID>& orderedIds) override;
  void upsertMailbox(const Mailbox& mailbox) override;
  MessageCounts messageCounts(const MailboxID& mailboxId, std::optional<Instant> receivedOnOrAfter) override;
  MessageCounts messageCountsTogether(const std::vector<MailboxID>& mailboxIds,
                                      std::optional<Instant> receivedOnOrAfter) override;
  void upsertMessage(const Message& message) override;
  void upsertMessages(const std::vector<Message>& messages) override;
  void deleteMessage(const MessageID& messageId) override;
  void deleteMessages(const std::vector<MessageID>& messageIds) override;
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
  void saveAccountSecret(const AccountID& accountId, const std::string& secretKey, const std::string& secret) override;
  std::optional<std::string> loadAccountSecret(const AccountID& accountId, const std::string& secretKey) override;
  void deleteAccountSecrets(const AccountID& accountId) override;
  void enqueueMailOp(const MailOpRecord& op) override;
  void commitMailChange(const MailChange& change) override;
  MailOpBatch fetchDueMailOps(std::int64_t limit, Instant now) override;
  MailOpBatch fetchAllPendingMailOps(const AccountID& accountId) override;
  void markMailOpCompleted(const Uuid& id) override;
  void markMailOpFailed(const Uuid& id, const std::string& error, Instant nextRunAt) override;
  SearchIndexProgress rebuildSearchIndex(std::int64_t maxMessages) override;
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
  bool isMessageMarkedNotPhishing(const AccountID& accountId, const MessageID& messageId) override;
  bool isSenderMarkedNotPhishing(const AccountID& accountId, const std::string& fromEmail) override;
  void releasePageCache() override;
  std::optional<MessagesToJudge> messagesWithoutPhishingScan(const AccountID& accountId,
                                                             const std::optional<std::string>& after,
                                                             int limit) override;
  std::optional<std::vector<StoredPhishingScan>> scanStoredMessagesForPhishing(
      const std::vector<MessageID>& messageIds, const std::vector<std::string>& configs) override;

  // ---- beyond the protocol

  // Takes a queued operation out of the queue for the user (withdrawing from the outbox),
  // under the queue's claim: only while no run holds it, with the attempt count read in `op`.
  enum class WithdrawOutcome { withdrawn, alreadySending, notQueued };
  WithdrawOutcome withdrawMailOp(const MailOpRecord& op, Instant now);
  // The text shown when a withdraw finds the operation held by a run.
  static constexpr const char* kAlreadySending = "The message is already being sent.";

  // Clears the stored follow-up date and/or colour category of a message; a later write of the
  // message does not bring them back. False when the message is not stored.
  bool clearMessageMetadata(const MessageID& messageId, bool followUpDate, bool colorCategory);
  // Writes the message's bodies, raw source, attachments, snippet and payload markers into its
  // stored row in one transaction; flags, folders and the rest stay as stored. False when the
  // message is not stored.
  bool commitMessageBody(const Message& message);

 private:
  std::string invoke(const char* operation, const std::optional<std::string>& payload) const;
  std::unordered_map<MessageID, Message> loadMessageMap(const char* operation, const std::vector<MessageID>& messageIds);

  std::shared_ptr<tovrin_bindings::CoreMailStoreHandleProtocol> handle_;
  std::shared_ptr<AccountSecretStore> secrets_;
  std::optional<std::string> path_;  // opened from a file here
};

}  // namespace tovrin_app
