#pragma once
// The application's providers over the core's per-account sessions: each operation is one
// session call with JSON in and JSON out through the store codec. Calls block until the core
// answered: run them on the application's core pool, never on the GUI thread. Errors of the
// core (MailBridgeError, InterfaceInternalError) and of the codec pass through unchanged;
// nothing is cached, retried or logged here. While a call is inside the core, the core may call
// back into the account's secrets bridge on the same thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tovrin_app/providers.hpp"
#include "tovrin_app_adapters/secrets_bridge.hpp"
#include "tovrin_bindings/objects.hpp"

namespace tovrin_app {

// The provider-type text the session constructors take.
std::string providerTypeText(ProviderType type);
// The account id text the session constructors take: the UUID in upper case.
std::string sessionAccountIdText(const AccountID& id);

class CoreMailProvider final : public MailProvider {
 public:
  CoreMailProvider(const Account& account, std::shared_ptr<CoreAccountSecretsBridge> secrets);
  CoreMailProvider(AccountID accountId, std::shared_ptr<tovrin_bindings::CoreMailSessionProtocol> session);

  void authenticate() override {}
  void refreshTokenIfNeeded() override {}
  ProviderCapabilities discoverCapabilities() override;
  std::vector<Mailbox> listMailboxes(const AccountID& accountId) override;
  MailboxSyncResult syncMailbox(const MailboxID& mailboxId, const std::optional<SyncToken>& syncToken) override;
  Message fetchMessage(const MessageID& messageId) override;
  bool awaitOrClaimBodyFetch(const MessageID& messageId) override;
  std::optional<StoredFetch> fetchAndStoreMessage(const MessageID& messageId, const std::string& storePath) override;
  void releaseBodyFetch(const MessageID& messageId) override;
  Message sendMessage(const MessageDraft& draft) override;
  Message saveDraft(const MessageDraft& draft) override;
  void deleteDraft(const MessageID& messageId) override;
  void moveMessage(const MessageID& messageId, const MailboxID& targetMailboxId) override;
  void updateFlags(const MessageID& messageId, const std::set<MessageFlag>& flags) override;
  void deleteMessage(const MessageID& messageId) override;

  Mailbox createMailbox(const std::string& displayName, const std::optional<MailboxID>& parentMailboxId);
  void updateUserMetadata(const Message& message);
  void reportPhishingOnServer(const Message& message, bool moveWhenReported);
  // Whether the server's folder holds a message with this Message-ID; nothing when the
  // provider cannot search. Other failures throw.
  std::optional<bool> mailboxHoldsMessageId(const MailboxID& mailboxId, const std::string& internetMessageId);
  // Gets the server ready for a listing of the folder soon (for IMAP a pooled connection with the
  // folder selected); nothing where the provider has nothing to prepare. Failures throw. A server
  // not reached lately is tried once a pause only, unless `asked` (the person asked for the mail).
  void prepareListing(const MailboxID& mailboxId, bool asked = false);

  const AccountID& accountId() const { return accountId_; }

 private:
  AccountID accountId_;
  std::shared_ptr<tovrin_bindings::CoreMailSessionProtocol> session_;
};

class CoreCalendarProvider final : public CalendarProvider {
 public:
  CoreCalendarProvider(const Account& account, std::shared_ptr<CoreAccountSecretsBridge> secrets);
  // `provider` says how its server keeps all-day events (see allDayAsLocalMidnights_).
  CoreCalendarProvider(AccountID accountId, std::shared_ptr<tovrin_bindings::CoreCalendarSessionProtocol> session,
                       ProviderType provider = ProviderType::microsoftGraph);

  std::vector<CalendarListEntry> listCalendars(const AccountID& accountId, const std::string& accountEmail) override;
  CalendarSyncResult syncCalendar(const std::string& calendarId, const std::optional<SyncToken>& syncToken) override;
  CalendarEvent createEvent(const CalendarEvent& event) override;
  CalendarEvent updateEvent(const CalendarEvent& event) override;
  void deleteEvent(const CalendarEvent& event) override;
  std::vector<FreeBusyResult> getFreeBusy(const std::vector<std::string>& attendees, Instant start,
                                          Instant end) override;
  void subscribeToSharedCalendar(const std::string& calendarIdOrOwnerEmail, const std::string& accountEmail) override;
  void unsubscribeFromCalendar(const std::string& calendarId) override;
  void respondToMeetingInvitation(const std::string& attendeeEmail, const CalendarEvent& event,
                                  MeetingInvitationReplyKind response,
                                  const std::optional<std::string>& comment) override;
  void declineInvitationProposingNewTime(const std::string& attendeeEmail, const CalendarEvent& event,
                                         Instant proposedStart, Instant proposedEnd,
                                         const std::optional<std::string>& comment) override;

 private:
  // The application keeps an all-day event as midnight UTC of its dates. Exchange keeps it as
  // the instants of the mailbox zone's midnights, taken here to be the zone the application
  // shows: events are turned to that form on the way out and back to dates on the way in.
  CalendarEvent toServer(CalendarEvent event) const;
  CalendarEvent fromServer(CalendarEvent event) const;

  AccountID accountId_;
  std::shared_ptr<tovrin_bindings::CoreCalendarSessionProtocol> session_;
  bool allDayAsLocalMidnights_ = false;
};

class CoreContactProvider final : public ContactProvider {
 public:
  CoreContactProvider(const Account& account, std::shared_ptr<CoreAccountSecretsBridge> secrets);
  CoreContactProvider(AccountID accountId, std::shared_ptr<tovrin_bindings::CoreContactSessionProtocol> session);
  ContactSyncResult syncContacts(const AccountID& accountId, const std::optional<SyncToken>& syncToken) override;
  std::vector<Contact> searchContacts(const AccountID& accountId, const std::string& query) override;
  Contact createContact(const Contact& draft) override;

 private:
  AccountID accountId_;
  std::shared_ptr<tovrin_bindings::CoreContactSessionProtocol> session_;
};

class CoreDirectoryProvider final : public DirectoryProvider {
 public:
  CoreDirectoryProvider(const Account& account, std::shared_ptr<CoreAccountSecretsBridge> secrets);
  CoreDirectoryProvider(AccountID accountId, std::shared_ptr<tovrin_bindings::CoreDirectorySessionProtocol> session);
  std::vector<Contact> searchDirectory(const std::string& query) override;

 private:
  AccountID accountId_;
  std::shared_ptr<tovrin_bindings::CoreDirectorySessionProtocol> session_;
};

// Task lists exist only for Microsoft Graph accounts.
class CoreTaskProvider final : public TaskProvider {
 public:
  static constexpr const char* kNeedsGraph = "Tasks need a Microsoft Graph account.";
  // Throws ProviderError::capabilityMismatch(kNeedsGraph) for any other account.
  CoreTaskProvider(const Account& account, std::shared_ptr<CoreAccountSecretsBridge> secrets);
  CoreTaskProvider(AccountID accountId, std::shared_ptr<tovrin_bindings::CoreTaskSessionProtocol> session);

  std::vector<std::string> listTaskLists(const AccountID& accountId) override;
  TaskSyncResult syncTasks(const std::string& listId, const std::optional<SyncToken>& syncToken) override;
  ReminderTask createTask(const ReminderTask& task) override;
  ReminderTask updateTask(const ReminderTask& task) override;
  void completeTask(const ReminderTask& task) override;
  void deleteTask(const ReminderTask& task) override;

 private:
  AccountID accountId_;
  std::shared_ptr<tovrin_bindings::CoreTaskSessionProtocol> session_;
};

// Every operation checks the account first. A change asked for another account is an error
// ("Account mismatch"), never a silent success; a list for another account is empty.
class CoreMailRulesProvider final : public MailRulesProvider {
 public:
  static constexpr const char* kAccountMismatch = "Account mismatch";
  CoreMailRulesProvider(const Account& account, std::shared_ptr<CoreAccountSecretsBridge> secrets);
  CoreMailRulesProvider(AccountID accountId, std::shared_ptr<tovrin_bindings::CoreRulesSessionProtocol> session);

  std::vector<MailServerRule> listRules(const AccountID& accountId) override;
  MailServerRule createRule(const AccountID& accountId, const MailServerRule& rule) override;
  MailServerRule updateRule(const AccountID& accountId, const MailServerRule& rule) override;
  void deleteRule(const AccountID& accountId, const std::string& ruleId) override;
  void reorderRules(const AccountID& accountId, const std::vector<std::string>& orderedRuleIds) override;

 private:
  void requireOwnAccount(const AccountID& accountId) const;
  AccountID accountId_;
  std::shared_ptr<tovrin_bindings::CoreRulesSessionProtocol> session_;
};

class CoreOutOfOfficeProvider final : public OutOfOfficeProvider {
 public:
  CoreOutOfOfficeProvider(const Account& account, std::shared_ptr<CoreAccountSecretsBridge> secrets);
  CoreOutOfOfficeProvider(AccountID accountId, std::shared_ptr<tovrin_bindings::CoreOutOfOfficeSessionProtocol> session);
  OutOfOfficeSettings fetchOutOfOffice() override;
  void applyOutOfOffice(const OutOfOfficeSettings& settings) override;

 private:
  AccountID accountId_;
  std::shared_ptr<tovrin_bindings::CoreOutOfOfficeSessionProtocol> session_;
};

// Online meetings (Teams over the account's Graph access, Zoom) through one meeting session.
class CoreMeetingProvider {
 public:
  enum class Service { zoom, teams };
  CoreMeetingProvider(const Account& account, Service service, std::shared_ptr<CoreAccountSecretsBridge> secrets);
  explicit CoreMeetingProvider(std::shared_ptr<tovrin_bindings::CoreMeetingSessionProtocol> session);

  TeamsMeetingResponse::MeetingResponse createTeamsMeeting(const std::string& subject, Instant start, Instant end);
  // A duration below one minute is sent as one minute.
  ZoomMeetingResponse::MeetingResponse createZoomMeeting(const std::string& topic, Instant start,
                                                         std::int64_t durationMinutes, const std::string& timezone,
                                                         const std::optional<std::string>& agenda);
  void updateZoomMeeting(std::int64_t meetingId, const std::optional<std::string>& topic,
                         const std::optional<Instant>& start, const std::optional<std::int64_t>& durationMinutes,
                         const std::optional<std::string>& timezone, const std::optional<std::string>& agenda);
  void deleteTeamsMeeting(const std::string& meetingId);
  void deleteZoomMeeting(std::int64_t meetingId);

 private:
  std::shared_ptr<tovrin_bindings::CoreMeetingSessionProtocol> session_;
};

}  // namespace tovrin_app
