#pragma once
// The application's one persistence interface, the queued offline mail operation and the
// persistence error. Implementations (the adapter over the core's store, the null store)
// live in app/adapters.
//
// Calls block until the store has answered and throw on failure; callers run them off the
// GUI thread (on the application's core pool), never on it.

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "tovrin_app/account.hpp"
#include "tovrin_app/ids.hpp"
#include "tovrin_app/message.hpp"
#include "tovrin_app/raw_enum.hpp"

namespace tovrin_app {

struct Mailbox;
struct Message;
struct ReminderTask;
struct Contact;
struct CalendarEvent;
struct MailSearchQuery;
struct AppLogEntry;                  // the application log row (application infrastructure)
struct PhishingScanPersistedRecord;  // phishing records (phishing and trust)
struct PhishingNotPhishingRule;

enum class MailOpType {
  updateFlags,
  deleteMessage,
  moveMessage,
  markAllRead,
  emptyMailbox,
  createMailbox,
  renameMailbox,
  deleteMailbox,
  sendMessage
};
template <>
struct RawValues<MailOpType> {
  static constexpr std::array<std::string_view, 9> names{"updateFlags",   "deleteMessage", "moveMessage",
                                                         "markAllRead",   "emptyMailbox",  "createMailbox",
                                                         "renameMailbox", "deleteMailbox", "sendMessage"};
};

struct MailOpRecord {
  static constexpr std::int64_t maxAttempts = 20;

  Uuid id;
  AccountID accountId{Uuid{}};
  MailOpType type = MailOpType::updateFlags;
  std::string payloadJSON;
  std::int64_t attempts = 0;
  Instant nextRunAt{};
  std::optional<std::string> lastError;
  Instant createdAt{};
  std::optional<std::string> dedupKey;

  friend bool operator==(const MailOpRecord&, const MailOpRecord&) = default;
};
std::size_t hashValue(const MailOpRecord& r) noexcept;

// A queued operation that did not read: kept out of the run and reported, never dropped
// silently and never allowed to stop the records beside it.
struct UnreadableMailOp {
  std::size_t index = 0;                // position in the store's answer
  std::optional<std::string> idText;    // the "id" text when there was one
  std::optional<std::string> typeText;  // the "type" text when there was one
  std::string error;                    // why it did not read
  std::string rawJson;                  // the record as the store gave it
};

struct MailOpBatch {
  std::vector<MailOpRecord> ops;
  std::vector<UnreadableMailOp> setAside;
};

// Reads a store answer holding an array of queued operations record by record. Only text
// that is no JSON array at all fails as a whole.
MailOpBatch decodeMailOpRecords(std::string_view json);

class PersistenceError : public std::runtime_error {
 public:
  enum class Case { missingApplicationSupportDirectory, invalidDatabasePath, unknown };
  static PersistenceError missingApplicationSupportDirectory() {
    return PersistenceError(Case::missingApplicationSupportDirectory, {});
  }
  static PersistenceError invalidDatabasePath() { return PersistenceError(Case::invalidDatabasePath, {}); }
  static PersistenceError unknown(std::string message) { return PersistenceError(Case::unknown, std::move(message)); }

  Case errorCase() const noexcept { return case_; }
  const std::string& message() const noexcept { return message_; }
  friend bool operator==(const PersistenceError& a, const PersistenceError& b) {
    return a.case_ == b.case_ && a.message_ == b.message_;
  }

 private:
  PersistenceError(Case c, std::string message);
  Case case_;
  std::string message_;
};

// Where a page of a folder's display list continues: the last row of the page before.
struct DisplayListCursor {
  Instant receivedAt{};
  std::string providerMessageId;
  static DisplayListCursor after(const Message& last) { return {last.receivedAt, last.providerMessageId}; }
};

struct MessageCounts {
  std::int64_t unread = 0;
  std::int64_t total = 0;
  friend bool operator==(const MessageCounts&, const MessageCounts&) = default;
};

// One stored message's fields a mail action changes; every other field stays as stored.
struct MessagePatch {
  MessageID messageId;
  std::optional<std::vector<MailboxID>> mailboxIds;
  std::vector<MessageFlag> setFlags;
  std::vector<MessageFlag> clearFlags;
};

// A local mail change and the queued operations that carry it to the server.
struct MailChange {
  std::vector<MessagePatch> patches;
  std::vector<MessageID> deleteIds;
  std::vector<MailOpRecord> ops;
  bool empty() const { return patches.empty() && deleteIds.empty() && ops.empty(); }
};

struct StoredAccountConfig {
  ProviderType providerType = ProviderType::imapSmtp;
  std::string configJSON;
  friend bool operator==(const StoredAccountConfig&, const StoredAccountConfig&) = default;
};

struct RecentRecipient {
  std::string email;
  std::string displayName;
  AccountID accountId{Uuid{}};
  Instant lastUsedAt{};
  friend bool operator==(const RecentRecipient&, const RecentRecipient&) = default;
};

// Where a rebuild of the search index stands (done of total messages, as counted when it began);
// a store without such an index has always finished.
struct SearchIndexProgress {
  std::int64_t done = 0;
  std::int64_t total = 0;
  bool finished = true;
  friend bool operator==(const SearchIndexProgress&, const SearchIndexProgress&) = default;
};

// The protocol's operations, in protocol order.
class MailStore {
 public:
  virtual ~MailStore() = default;

  virtual void migrate() = 0;
  // At rest: lets go of the pages the store's connections keep cached from their reads.
  virtual void releasePageCache() {}
  virtual bool isSeeded() = 0;
  virtual void seed(const std::vector<Account>& accounts, const std::vector<Mailbox>& mailboxes,
                    const std::vector<Message>& messages) = 0;
  virtual std::vector<Account> listAccounts() = 0;
  virtual std::vector<Mailbox> listMailboxes(const AccountID& accountId) = 0;
  virtual std::vector<Message> listMessages(const MailboxID& mailboxId) = 0;
  virtual std::vector<Message> listMessagesForDisplay(const MailboxID& mailboxId) = 0;
  // One page of the display list, newest first (ties by descending message id): at most `limit`
  // (at least 1) rows after `after`, or the first rows. A shorter page is the last one.
  virtual std::vector<Message> listMessagesForDisplayPage(const MailboxID& mailboxId, std::int64_t limit,
                                                          const std::optional<DisplayListCursor>& after) = 0;
  virtual std::vector<Message> listMessagesPendingListDisplay(const MailboxID& mailboxId, std::int64_t limit) = 0;
  virtual std::optional<Message> loadMessage(const MessageID& messageId) = 0;
  // The database file this store reads and writes, where it has one the core can open too.
  virtual std::optional<std::string> filePath() const { return std::nullopt; }
  // The stored message without its source or its attachments' data: its bodies, headers and
  // attachment names, for readers of its text (a far smaller answer for a large message).
  virtual std::optional<Message> loadMessageText(const MessageID& messageId) = 0;
  virtual std::unordered_map<MessageID, Message> loadMessages(const std::vector<MessageID>& messageIds) = 0;
  // loadMessageText of each, in one read.
  virtual std::unordered_map<MessageID, Message> loadMessagesText(const std::vector<MessageID>& messageIds) = 0;
  // The stored messages as far as they can hold a calendar: no attachment data, and the source
  // and each body only where it names one (a calendar part's type or "BEGIN:VCALENDAR"); what a
  // search for invitations reads, mostly headers alone.
  virtual std::unordered_map<MessageID, Message> loadMessagesCalendarMaterial(
      const std::vector<MessageID>& messageIds) = 0;
  // The content of the stored source's part `partIndex` (as its attachments are numbered) written
  // to the open regular file `fd` as it is decoded, never held whole: the bytes written, or nothing
  // when the store holds no source with that part (a store without sources: always nothing).
  virtual std::optional<std::int64_t> writeSourcePart(const MessageID& messageId, std::int64_t partIndex, int fd) {
    (void)messageId;
    (void)partIndex;
    (void)fd;
    return std::nullopt;
  }
  virtual void upsertAccount(const Account& account) = 0;
  virtual void updateAccountSortOrders(const std::vector<AccountID>& orderedIds) = 0;
  virtual void upsertMailbox(const Mailbox& mailbox) = 0;
  virtual MessageCounts messageCounts(const MailboxID& mailboxId, std::optional<Instant> receivedOnOrAfter) = 0;
  // The folders' counts together, each message once however many of them hold it (a label copy).
  virtual MessageCounts messageCountsTogether(const std::vector<MailboxID>& mailboxIds,
                                              std::optional<Instant> receivedOnOrAfter) = 0;
  virtual void upsertMessage(const Message& message) = 0;
  virtual void upsertMessages(const std::vector<Message>& messages) = 0;
  virtual void deleteMessage(const MessageID& messageId) = 0;
  virtual void deleteMessages(const std::vector<MessageID>& messageIds) = 0;
  virtual void deleteMessages(const AccountID& accountId, Instant receivedBefore) = 0;
  virtual void deleteMailboxes(const AccountID& accountId) = 0;
  virtual void deleteMailbox(const MailboxID& mailboxId) = 0;
  virtual void purgeMessagesInMailbox(const MailboxID& mailboxId) = 0;
  virtual void replaceMailboxes(const AccountID& accountId, const std::vector<Mailbox>& mailboxes) = 0;
  virtual void deleteAccount(const AccountID& accountId) = 0;
  virtual void deleteAccountConfigs(const AccountID& accountId) = 0;
  virtual void upsertAccountConfig(const AccountID& accountId, const std::string& key, ProviderType providerType,
                                   const std::string& configJSON) = 0;
  virtual std::optional<StoredAccountConfig> loadAccountConfig(const AccountID& accountId, const std::string& key) = 0;
  virtual void saveSyncToken(const MailboxID& mailboxId, const std::string& token) = 0;
  virtual std::optional<std::string> loadSyncToken(const MailboxID& mailboxId) = 0;
  virtual void saveAccountSecret(const AccountID& accountId, const std::string& secretKey,
                                 const std::string& secret) = 0;
  virtual std::optional<std::string> loadAccountSecret(const AccountID& accountId, const std::string& secretKey) = 0;
  virtual void deleteAccountSecrets(const AccountID& accountId) = 0;
  virtual void enqueueMailOp(const MailOpRecord& op) = 0;
  // Patches, deletes and queued operations in one transaction: all of it is stored or none.
  virtual void commitMailChange(const MailChange& change) = 0;
  // Records that do not read are set aside in the batch, not thrown.
  virtual MailOpBatch fetchDueMailOps(std::int64_t limit, Instant now) = 0;
  virtual MailOpBatch fetchAllPendingMailOps(const AccountID& accountId) = 0;
  virtual void markMailOpCompleted(const Uuid& id) = 0;
  virtual void markMailOpFailed(const Uuid& id, const std::string& error, Instant nextRunAt) = 0;
  virtual std::vector<Message> searchMessages(const AccountID& accountId, const std::optional<MailboxID>& mailboxId,
                                              const std::string& query, std::int64_t limit) = 0;
  virtual std::vector<Message> searchMessages(const AccountID& accountId, const std::optional<MailboxID>& mailboxId,
                                              const MailSearchQuery& search, std::int64_t limit) = 0;
  // One step (up to `maxMessages` messages) of making the search index again after its rules
  // changed; searches miss the messages it has not reached yet.
  virtual SearchIndexProgress rebuildSearchIndex(std::int64_t maxMessages) {
    (void)maxMessages;
    return {};
  }
  virtual void upsertTask(const ReminderTask& task) = 0;
  // One transaction: every task is stored or none.
  virtual void upsertTasks(const std::vector<ReminderTask>& tasks) = 0;
  virtual std::vector<ReminderTask> listTasks(const AccountID& accountId) = 0;
  virtual void deleteTask(const ReminderTaskID& taskId) = 0;
  virtual void saveTaskListSyncToken(const AccountID& accountId, const std::string& listId,
                                     const std::string& token) = 0;
  virtual std::optional<std::string> loadTaskListSyncToken(const AccountID& accountId, const std::string& listId) = 0;
  virtual void saveCalendarSyncToken(const AccountID& accountId, const std::string& calendarId,
                                     const std::string& token) = 0;
  virtual std::optional<std::string> loadCalendarSyncToken(const AccountID& accountId,
                                                           const std::string& calendarId) = 0;
  virtual void deleteCalendarSyncToken(const AccountID& accountId, const std::string& calendarId) = 0;
  virtual void upsertContact(const Contact& contact) = 0;
  virtual void replaceContacts(const AccountID& accountId, const std::vector<Contact>& contacts) = 0;
  virtual std::vector<Contact> listContacts(const AccountID& accountId) = 0;
  virtual std::vector<Contact> searchContacts(const AccountID& accountId, const std::string& query,
                                              std::int64_t limit) = 0;
  virtual void recordRecentRecipient(const std::string& email, const std::string& displayName,
                                     const AccountID& accountId) = 0;
  virtual std::vector<RecentRecipient> searchRecentRecipients(const std::string& query,
                                                              const std::optional<AccountID>& accountId,
                                                              std::int64_t limit) = 0;
  virtual void upsertCalendarEvent(const CalendarEvent& event) = 0;
  virtual std::vector<CalendarEvent> listCalendarEvents(const AccountID& accountId) = 0;
  virtual void deleteCalendarEvent(const CalendarEventID& eventId) = 0;
  virtual void deleteCalendarEvents(const AccountID& accountId, const std::string& calendarId) = 0;
  virtual void replaceCalendarEvents(const AccountID& accountId, const std::string& calendarId,
                                     const std::vector<CalendarEvent>& events) = 0;
  virtual void appendLog(const AppLogEntry& entry) = 0;
  virtual std::vector<AppLogEntry> listLogs(std::optional<Instant> since, std::int64_t limit) = 0;
  virtual void purgeLogs(Instant olderThan) = 0;
  virtual void deleteAllLogs() = 0;
  virtual void upsertPhishingScanResult(const PhishingScanPersistedRecord& record) = 0;
  // Several in one write, all or none.
  virtual void upsertPhishingScanResults(const std::vector<PhishingScanPersistedRecord>& records) = 0;
  virtual std::optional<PhishingScanPersistedRecord> loadPhishingScanResult(const AccountID& accountId,
                                                                            const MessageID& messageId) = 0;
  virtual void insertPhishingNotPhishingRule(const AccountID& accountId, const MessageID& messageId) = 0;
  virtual void insertPhishingNotPhishingSender(const AccountID& accountId, const std::string& senderEmailLower) = 0;
  virtual std::vector<PhishingNotPhishingRule> listPhishingNotPhishingRules(const AccountID& accountId) = 0;
  virtual void deletePhishingNotPhishingRule(const Uuid& id) = 0;
  virtual bool isMessageMarkedNotPhishing(const AccountID& accountId, const MessageID& messageId) = 0;
  virtual bool isSenderMarkedNotPhishing(const AccountID& accountId, const std::string& fromEmail) = 0;
  // The phishing scans of stored messages made where they are stored, one for each id in order,
  // `configs[i]` the scanner's settings for message i; none where this store makes none (each
  // message is then read and scanned by the caller).
  struct StoredPhishingScan {
    bool found = false;
    // False where the caller must scan the message itself (to fail as it would).
    bool scanned = false;
    std::string fromEmail;
    bool markedNotPhishing = false;
    // False where the message's body is not stored yet: findings on its headers, not kept.
    bool bodyStored = true;
    std::string bodyHash;
    // The stored findings while current for the body and the engine, else the scanner's answer.
    std::optional<std::string> storedFindingsJSON;
    std::optional<std::string> scannerAnswer;
  };
  virtual std::optional<std::vector<StoredPhishingScan>> scanStoredMessagesForPhishing(
      const std::vector<MessageID>& messageIds, const std::vector<std::string>& configs) {
    (void)messageIds;
    (void)configs;
    return std::nullopt;
  }
  // The account's messages whose body is stored and which have no result of the current scan
  // engine, in the store's order of their server ids after `after`, at most `limit`; `after`
  // of the answer goes on from its last. Nothing where it cannot tell.
  struct MessagesToJudge {
    std::vector<MessageID> ids;
    std::string after;
  };
  virtual std::optional<MessagesToJudge> messagesWithoutPhishingScan(const AccountID& accountId,
                                                                     const std::optional<std::string>& after,
                                                                     int limit) {
    (void)accountId;
    (void)after;
    (void)limit;
    return std::nullopt;
  }
};

}  // namespace tovrin_app

TOVRIN_APP_STD_HASH(MailOpRecord)
