#include "tovrin_app_adapters/null_mail_store.hpp"

namespace tovrin_app {

void NullMailStore::unavailable() { throw PersistenceError::unknown(kUnavailable); }

void NullMailStore::migrate() { unavailable(); }
bool NullMailStore::isSeeded() { unavailable(); }
void NullMailStore::seed(const std::vector<Account>&, const std::vector<Mailbox>&, const std::vector<Message>&) { unavailable(); }
std::vector<Account> NullMailStore::listAccounts() { unavailable(); }
std::vector<Mailbox> NullMailStore::listMailboxes(const AccountID&) { unavailable(); }
std::vector<Message> NullMailStore::listMessages(const MailboxID&) { unavailable(); }
std::vector<Message> NullMailStore::listMessagesForDisplay(const MailboxID&) { unavailable(); }
std::vector<Message> NullMailStore::listMessagesForDisplayPage(const MailboxID&, std::int64_t,
                                                               const std::optional<DisplayListCursor>&) {
  unavailable();
}
std::vector<Message> NullMailStore::listMessagesPendingListDisplay(const MailboxID&, std::int64_t) { unavailable(); }
std::optional<Message> NullMailStore::loadMessage(const MessageID&) { unavailable(); }
std::optional<Message> NullMailStore::loadMessageText(const MessageID&) { unavailable(); }
std::unordered_map<MessageID, Message> NullMailStore::loadMessages(const std::vector<MessageID>&) { unavailable(); }
std::unordered_map<MessageID, Message> NullMailStore::loadMessagesText(const std::vector<MessageID>&) { unavailable(); }
std::unordered_map<MessageID, Message> NullMailStore::loadMessagesCalendarMaterial(const std::vector<MessageID>&) {
  unavailable();
}
void NullMailStore::upsertAccount(const Account&) { unavailable(); }
void NullMailStore::updateAccountSortOrders(const std::vector<AccountID>&) { unavailable(); }
void NullMailStore::upsertMailbox(const Mailbox&) { unavailable(); }
MessageCounts NullMailStore::messageCounts(const MailboxID&, std::optional<Instant>) { unavailable(); }
MessageCounts NullMailStore::messageCountsTogether(const std::vector<MailboxID>&, std::optional<Instant>) {
  unavailable();
}
void NullMailStore::upsertMessage(const Message&) { unavailable(); }
void NullMailStore::upsertMessages(const std::vector<Message>&) { unavailable(); }
void NullMailStore::deleteMessage(const MessageID&) { unavailable(); }
void NullMailStore::deleteMessages(const std::vector<MessageID>&) { unavailable(); }
void NullMailStore::deleteMessages(const AccountID&, Instant) { unavailable(); }
void NullMailStore::deleteMailboxes(const AccountID&) { unavailable(); }
void NullMailStore::deleteMailbox(const MailboxID&) { unavailable(); }
void NullMailStore::purgeMessagesInMailbox(const MailboxID&) { unavailable(); }
void NullMailStore::replaceMailboxes(const AccountID&, const std::vector<Mailbox>&) { unavailable(); }
void NullMailStore::deleteAccount(const AccountID&) { unavailable(); }
void NullMailStore::deleteAccountConfigs(const AccountID&) { unavailable(); }
void NullMailStore::upsertAccountConfig(const AccountID&, const std::string&, ProviderType, const std::string&) { unavailable(); }
std::optional<StoredAccountConfig> NullMailStore::loadAccountConfig(const AccountID&, const std::string&) { unavailable(); }
void NullMailStore::saveSyncToken(const MailboxID&, const std::string&) { unavailable(); }
std::optional<std::string> NullMailStore::loadSyncToken(const MailboxID&) { unavailable(); }
void NullMailStore::saveAccountSecret(const AccountID&, const std::string&, const std::string&) { unavailable(); }
std::optional<std::string> NullMailStore::loadAccountSecret(const AccountID&, const std::string&) { unavailable(); }
void NullMailStore::deleteAccountSecrets(const AccountID&) { unavailable(); }
void NullMailStore::enqueueMailOp(const MailOpRecord&) { unavailable(); }
void NullMailStore::commitMailChange(const MailChange&) { unavailable(); }
MailOpBatch NullMailStore::fetchDueMailOps(std::int64_t, Instant) { unavailable(); }
MailOpBatch NullMailStore::fetchAllPendingMailOps(const AccountID&) { unavailable(); }
void NullMailStore::markMailOpCompleted(const Uuid&) { unavailable(); }
void NullMailStore::markMailOpFailed(const Uuid&, const std::string&, Instant) { unavailable(); }
std::vector<Message> NullMailStore::searchMessages(const AccountID&, const std::optional<MailboxID>&, const std::string&, std::int64_t) { unavailable(); }
std::vector<Message> NullMailStore::searchMessages(const AccountID&, const std::optional<MailboxID>&, const MailSearchQuery&, std::int64_t) { unavailable(); }
void NullMailStore::upsertTask(const ReminderTask&) { unavailable(); }
void NullMailStore::upsertTasks(const std::vector<ReminderTask>&) { unavailable(); }
std::vector<ReminderTask> NullMailStore::listTasks(const AccountID&) { unavailable(); }
void NullMailStore::deleteTask(const ReminderTaskID&) { unavailable(); }
void NullMailStore::saveTaskListSyncToken(const AccountID&, const std::string&, const std::string&) { unavailable(); }
std::optional<std::string> NullMailStore::loadTaskListSyncToken(const AccountID&, const std::string&) { unavailable(); }
void NullMailStore::saveCalendarSyncToken(const AccountID&, const std::string&, const std::string&) { unavailable(); }
std::optional<std::string> NullMailStore::loadCalendarSyncToken(const AccountID&, const std::string&) { unavailable(); }
void NullMailStore::deleteCalendarSyncToken(const AccountID&, const std::string&) { unavailable(); }
void NullMailStore::upsertContact(const Contact&) { unavailable(); }
void NullMailStore::replaceContacts(const AccountID&, const std::vector<Contact>&) { unavailable(); }
std::vector<Contact> NullMailStore::listContacts(const AccountID&) { unavailable(); }
std::vector<Contact> NullMailStore::searchContacts(const AccountID&, const std::string&, std::int64_t) { unavailable(); }
void NullMailStore::recordRecentRecipient(const std::string&, const std::string&, const AccountID&) { unavailable(); }
std::vector<RecentRecipient> NullMailStore::searchRecentRecipients(const std::string&, const std::optional<AccountID>&, std::int64_t) { unavailable(); }
void NullMailStore::upsertCalendarEvent(const CalendarEvent&) { unavailable(); }
std::vector<CalendarEvent> NullMailStore::listCalendarEvents(const AccountID&) { unavailable(); }
void NullMailStore::deleteCalendarEvent(const CalendarEventID&) { unavailable(); }
void NullMailStore::deleteCalendarEvents(const AccountID&, const std::string&) { unavailable(); }
void NullMailStore::replaceCalendarEvents(const AccountID&, const std::string&, const std::vector<CalendarEvent>&) { unavailable(); }
void NullMailStore::appendLog(const AppLogEntry&) { unavailable(); }
std::vector<AppLogEntry> NullMailStore::listLogs(std::optional<Instant>, std::int64_t) { unavailable(); }
void NullMailStore::purgeLogs(Instant) { unavailable(); }
void NullMailStore::deleteAllLogs() { unavailable(); }
void NullMailStore::upsertPhishingScanResult(const PhishingScanPersistedRecord&) { unavailable(); }
void NullMailStore::upsertPhishingScanResults(const std::vector<PhishingScanPersistedRecord>&) { unavailable(); }
std::optional<PhishingScanPersistedRecord> NullMailStore::loadPhishingScanResult(const AccountID&, const MessageID&) { unavailable(); }
void NullMailStore::insertPhishingNotPhishingRule(const AccountID&, const MessageID&) { unavailable(); }
void NullMailStore::insertPhishingNotPhishingSender(const AccountID&, const std::string&) { unavailable(); }
std::vector<PhishingNotPhishingRule> NullMailStore::listPhishingNotPhishingRules(const AccountID&) { unavailable(); }
void NullMailStore::deletePhishingNotPhishingRule(const Uuid&) { unavailable(); }
bool NullMailStore::isMessageMarkedNotPhishing(const AccountID&, const MessageID&) { unavailable(); }
bool NullMailStore::isSenderMarkedNotPhishing(const AccountID&, const std::string&) { unavailable(); }

}  // namespace tovrin_app
