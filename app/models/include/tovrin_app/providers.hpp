#pragma once
// The provider protocols through which the application reaches each account's server, and
// the records that cross them. Each protocol has one implementation over the core's
// per-account session (app/adapters). Calls block until the provider has answered and throw
// on failure (ProviderError or whatever the core reported); callers run them off the GUI
// thread and translate failures with ProviderError::translated.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tovrin_app/account.hpp"
#include "tovrin_app/calendar.hpp"
#include "tovrin_app/mailbox.hpp"
#include "tovrin_app/message.hpp"
#include "tovrin_app/out_of_office.hpp"
#include "tovrin_app/raw_enum.hpp"
#include "tovrin_app/rules.hpp"
#include "tovrin_app/task_contact.hpp"

namespace tovrin_app {

// An opaque provider sync position; JSON: the bare string.
struct SyncToken {
  std::string rawValue;
  friend bool operator==(const SyncToken&, const SyncToken&) = default;
};

struct ProviderCapabilities {
  bool supportsThreading = false;
  bool supportsServerSearch = false;
  bool supportsPush = false;
  bool supportsServerDrafts = false;
  bool supportsCalendar = false;
  bool supportsTasks = false;
  bool supportsContacts = false;
  bool supportsDirectory = false;
  bool supportsServerImportance = false;
  bool supportsServerFollowUpDate = false;
  bool supportsServerCategories = false;
  friend bool operator==(const ProviderCapabilities&, const ProviderCapabilities&) = default;
};

// JSON: {"<case>": {}}.
enum class ProviderAuthState { signedOut, signedIn, needsReauth };
template <>
struct RawValues<ProviderAuthState> {
  static constexpr std::array<std::string_view, 3> names{"signedOut", "signedIn", "needsReauth"};
};
std::string encodeProviderAuthState(ProviderAuthState s);
ProviderAuthState decodeProviderAuthState(std::string_view json);

struct MessageDraft {
  AccountID accountId{Uuid{}};
  std::string fromEmail;
  std::optional<std::string> fromDisplayName;
  std::vector<MailAddress> to;
  std::vector<MailAddress> cc;
  std::vector<MailAddress> bcc;
  std::string subject;
  std::optional<std::string> bodyPlain;
  std::optional<std::string> bodyHtml;
  std::vector<MessageAttachment> attachments;
  std::optional<std::string> calendarInviteIcs;
  std::optional<MessageID> serverDraftMessageId;
  // The Message-ID every attempt of this message carries; none: the sender makes one.
  std::optional<std::string> internetMessageId;
  // The thread it answers: the parent's Message-ID and the ids before it (In-Reply-To and
  // References on the wire).
  std::optional<std::string> inReplyTo;
  std::vector<std::string> references;
  friend bool operator==(const MessageDraft&, const MessageDraft&) = default;
};

enum class CalendarListKind { owned, sharedWithMe, resource, other };
template <>
struct RawValues<CalendarListKind> {
  static constexpr std::array<std::string_view, 4> names{"owned", "sharedWithMe", "resource", "other"};
};

struct CalendarListEntry {
  std::string id;
  std::string displayName;
  std::optional<std::string> ownerName;
  std::optional<std::string> ownerEmail;
  bool canEdit = false;
  bool isPrimary = false;
  CalendarListKind kind = CalendarListKind::owned;
  friend bool operator==(const CalendarListEntry&, const CalendarListEntry&) = default;
};

struct CalendarSyncResult {
  std::vector<CalendarEvent> events;
  std::optional<SyncToken> nextSyncToken;
  std::optional<std::vector<std::string>> removedProviderEventIds;
  friend bool operator==(const CalendarSyncResult&, const CalendarSyncResult&) = default;
};

struct MailboxSyncResult {
  std::vector<Message> messages;
  std::optional<SyncToken> nextSyncToken;
};

// A fetched message whose body the provider may have written into the store itself.
struct StoredFetch {
  Message message;
  bool stored = false;
};

class MailProvider {
 public:
  virtual ~MailProvider() = default;
  virtual void authenticate() = 0;
  virtual void refreshTokenIfNeeded() = 0;
  virtual ProviderCapabilities discoverCapabilities() = 0;
  virtual std::vector<Mailbox> listMailboxes(const AccountID& accountId) = 0;
  virtual MailboxSyncResult syncMailbox(const MailboxID& mailboxId, const std::optional<SyncToken>& syncToken) = 0;
  virtual Message fetchMessage(const MessageID& messageId) = 0;
  // Before a fetch of the message's body (ask no server): the first waits while a sync of this
  // process fetches it and answers true (its body stored since, or its fetch failed); else it
  // claims the fetch, so that no sync fetches it beside the caller's, and answers false; the
  // caller releases a claim once its copy is stored or its fetch failed. A provider whose syncs
  // say nothing: false, and nothing to release.
  virtual bool awaitOrClaimBodyFetch(const MessageID&) { return false; }
  virtual void releaseBodyFetch(const MessageID&) {}
  // The message fetched and its body written into its row of the store file at `storePath` in
  // one call: once `stored`, the message comes without its source where its text and numbered
  // attachments read without it (an empty source in its place). Not stored (no such row, or a
  // body the caller must read from the source), the message as fetchMessage gives it. Nothing:
  // this provider does not write the store (fetchMessage and the caller's write instead).
  virtual std::optional<StoredFetch> fetchAndStoreMessage(const MessageID&, const std::string& storePath) {
    (void)storePath;
    return std::nullopt;
  }
  virtual Message sendMessage(const MessageDraft& draft) = 0;
  virtual Message saveDraft(const MessageDraft& draft);
  virtual void sendServerDraft(const MessageID& messageId);
  virtual void deleteDraft(const MessageID& messageId);
  virtual void moveMessage(const MessageID& messageId, const MailboxID& targetMailboxId) = 0;
  virtual void updateFlags(const MessageID& messageId, const std::set<MessageFlag>& flags) = 0;
  virtual void deleteMessage(const MessageID& messageId) = 0;

  // Not a requirement: providers sync message metadata through their own adapter type.
  void updateUserMetadata(const Message& message);
};

class CalendarProvider {
 public:
  // The refusals of the meeting replies, by a provider without them and for an account without a
  // calendar provider alike.
  static constexpr const char* kNoMeetingResponses = "Meeting responses are not supported for this calendar account.";
  static constexpr const char* kNoProposedNewTime =
      "Decline with proposed new time is not supported for this calendar account.";

  virtual ~CalendarProvider() = default;
  virtual std::vector<CalendarListEntry> listCalendars(const AccountID& accountId, const std::string& accountEmail) = 0;
  virtual CalendarSyncResult syncCalendar(const std::string& calendarId, const std::optional<SyncToken>& syncToken) = 0;
  virtual CalendarEvent createEvent(const CalendarEvent& event) = 0;
  virtual CalendarEvent updateEvent(const CalendarEvent& event) = 0;
  virtual void deleteEvent(const CalendarEvent& event) = 0;
  virtual std::vector<FreeBusyResult> getFreeBusy(const std::vector<std::string>& attendees, Instant start,
                                                  Instant end);
  virtual void subscribeToSharedCalendar(const std::string& calendarIdOrOwnerEmail, const std::string& accountEmail);
  virtual void unsubscribeFromCalendar(const std::string& calendarId);
  virtual void respondToMeetingInvitation(const std::string& attendeeEmail, const CalendarEvent& event,
                                          MeetingInvitationReplyKind response,
                                          const std::optional<std::string>& comment);
  virtual void declineInvitationProposingNewTime(const std::string& attendeeEmail, const CalendarEvent& event,
                                                 Instant proposedStart, Instant proposedEnd,
                                                 const std::optional<std::string>& comment);
};

struct ContactSyncResult {
  std::vector<Contact> contacts;
  std::optional<SyncToken> nextSyncToken;
};

class ContactProvider {
 public:
  virtual ~ContactProvider() = default;
  virtual ContactSyncResult syncContacts(const AccountID& accountId, const std::optional<SyncToken>& syncToken) = 0;
  virtual std::vector<Contact> searchContacts(const AccountID& accountId, const std::string& query) = 0;
  // Creates the contact in the account from the draft's names, addresses, phones and
  // organisation; the contact as the server made it, with its new id.
  virtual Contact createContact(const Contact& draft) = 0;
};

class DirectoryProvider {
 public:
  virtual ~DirectoryProvider() = default;
  virtual std::vector<Contact> searchDirectory(const std::string& query) = 0;
};

struct TaskSyncResult {
  std::vector<ReminderTask> tasks;
  std::optional<SyncToken> nextSyncToken;
};

class TaskProvider {
 public:
  virtual ~TaskProvider() = default;
  virtual std::vector<std::string> listTaskLists(const AccountID& accountId) = 0;
  virtual TaskSyncResult syncTasks(const std::string& listId, const std::optional<SyncToken>& syncToken) = 0;
  virtual ReminderTask createTask(const ReminderTask& task) = 0;
  virtual ReminderTask updateTask(const ReminderTask& task) = 0;
  virtual void completeTask(const ReminderTask& task) = 0;
  virtual void deleteTask(const ReminderTask& task) = 0;
};

// A created online meeting as the meeting session returns it (JSON keys as the fields).
namespace ZoomMeetingResponse {
struct MeetingResponse {
  std::int64_t id = 0;
  std::string joinUrl;
  std::optional<std::string> password;
  std::string topic;
  friend bool operator==(const MeetingResponse&, const MeetingResponse&) = default;
};
}  // namespace ZoomMeetingResponse

namespace TeamsMeetingResponse {
struct MeetingResponse {
  std::string id;
  std::string joinUrl;
  std::string subject;
  friend bool operator==(const MeetingResponse&, const MeetingResponse&) = default;
};
}  // namespace TeamsMeetingResponse

class OutOfOfficeProvider {
 public:
  virtual ~OutOfOfficeProvider() = default;
  virtual OutOfOfficeSettings fetchOutOfOffice() = 0;
  virtual void applyOutOfOffice(const OutOfOfficeSettings& settings) = 0;
};

class MailRulesProvider {
 public:
  virtual ~MailRulesProvider() = default;
  virtual std::vector<MailServerRule> listRules(const AccountID& accountId) = 0;
  virtual MailServerRule createRule(const AccountID& accountId, const MailServerRule& rule) = 0;
  virtual MailServerRule updateRule(const AccountID& accountId, const MailServerRule& rule) = 0;
  virtual void deleteRule(const AccountID& accountId, const std::string& ruleId) = 0;
  virtual void reorderRules(const AccountID& accountId, const std::vector<std::string>& orderedRuleIds) = 0;
};

}  // namespace tovrin_app
