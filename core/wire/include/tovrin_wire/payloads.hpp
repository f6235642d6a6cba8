#pragma once
// Payload records read at the core interface: the store handle's operation payloads and the
// session payloads. Only read, never written. Session payloads name themselves "Payload"
// in reading errors.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tovrin_wire/records.hpp"

namespace tovrin_wire {

// ---- store handle payloads ----------------------------------------------------------------
struct SeedPayload {
  std::vector<d::Account> accounts;
  std::vector<d::Mailbox> mailboxes;
  std::vector<d::Message> messages;
};
struct MessagesPayload {
  std::vector<d::Message> messages;
};
struct AccountIdPayload {
  d::AccountId account_id;
};
struct LogsSincePayload {
  std::optional<d::Timestamp> since;
  std::int32_t limit = 0;
};
struct MailboxIdPayload {
  d::MailboxId mailbox_id;
};
struct MessageIdPayload {
  d::MessageId message_id;
};
struct PurgeLogsPayload {
  d::Timestamp older_than{};
};
struct SyncTokenPayload {
  d::MailboxId mailbox_id;
  std::string token;
};
// Also carries calendar sync tokens: list_id then holds the calendar id.
struct TaskTokenPayload {
  d::AccountId account_id;
  std::string list_id;
  std::string token;
};
struct MailOpFailPayload {
  d::Uuid id;
  std::string error;
  d::Timestamp next_run_at{};
};
struct MessageIdsPayload {
  std::vector<d::MessageId> message_ids;
};
struct SortOrdersPayload {
  std::vector<d::AccountId> ordered_ids;
};
struct DeleteBeforePayload {
  d::AccountId account_id;
  d::Timestamp received_before{};
};
struct FetchMailOpsPayload {
  std::int32_t limit = 0;
  d::Timestamp now{};
};
struct RecentSearchPayload {
  std::string query;
  std::optional<d::AccountId> account_id;
  std::int32_t limit = 0;
};
struct SearchIndexRebuildPayload {
  std::int32_t max_messages = 0;
};
struct SearchSimplePayload {
  d::AccountId account_id;
  std::string query;
  std::int32_t limit = 0;
};
struct CalendarScopePayload {
  d::AccountId account_id;
  std::string calendar_id;
};
struct ContactSearchPayload {
  d::AccountId account_id;
  std::string query;
  std::int32_t limit = 0;
};
struct MessageCountsPayload {
  d::MailboxId mailbox_id;
  std::optional<d::Timestamp> received_on_or_after;
};
struct MessageCountsTogetherPayload {
  std::vector<d::MailboxId> mailbox_ids;
  std::optional<d::Timestamp> received_on_or_after;
};
struct PhishingSenderPayload {
  d::AccountId account_id;
  std::string sender_email_lower;
};
// Stored messages to scan, each with its account's checks as the scanner reads them.
struct PhishingStoredScanPayload {
  std::vector<d::MessageId> message_ids;
  std::vector<std::string> configs;
};
// Where the background phishing scan of an account goes on: after that server id, so many at most.
struct PhishingUnscannedPayload {
  d::AccountId account_id;
  std::optional<std::string> after_provider_message_id;
  std::int32_t limit = 0;
};
struct SearchAdvancedPayload {
  d::AccountId account_id;
  std::string fts_match;
  std::optional<d::MailboxId> mailbox_id;
  std::int32_t limit = 0;
};
struct RecentRecipientPayload {
  std::string email;
  std::string display_name;
  d::AccountId account_id;
};
struct ReplaceCalendarPayload {
  d::AccountId account_id;
  std::string calendar_id;
  std::vector<d::CalendarEvent> events;
};
struct ReplaceContactsPayload {
  d::AccountId account_id;
  std::vector<d::Contact> contacts;
};
struct ReplaceMailboxesPayload {
  d::AccountId account_id;
  std::vector<d::Mailbox> mailboxes;
};
struct AccountConfigLoadPayload {
  d::AccountId account_id;
  std::string key;
};
struct AccountConfigUpsertPayload {
  d::AccountId account_id;
  std::string key;
  d::ProviderType provider_type = d::ProviderType::microsoftGraph;
  std::string config_json;
};
// "limit" holds no value when absent or null; the store handle then asks for 48.
// A task identity as the application writes it (camelCase keys).
struct TaskIdentityPayload {
  d::ReminderTaskId id;
};
// Withdraws one queued operation only while no run holds its claim.
struct WithdrawMailOpPayload {
  d::Uuid id;
  std::int32_t attempts = 0;
  d::Timestamp now{};
};
// Which of a message's local fields to clear; a cleared field stays cleared on later writes.
struct ClearMessageMetadataPayload {
  d::MessageId message_id;
  bool follow_up_date = false;
  bool color_category = false;
};
// One part of a stored message's source written to a file the caller opened.
struct SourcePartPayload {
  d::MessageId message_id;
  std::int32_t part_index = 0;
  std::int32_t fd = -1;
};
// A message to fetch and store in the open store file at `store_path`.
struct FetchAndStorePayload {
  d::MessageId message_id;
  std::string store_path;
};
struct ListMessagesPendingPayload {
  d::MailboxId mailbox_id;
  std::optional<std::int32_t> limit;
};
// One page of a folder's display list: the rows after the cursor (the last row of the page
// before), which is given whole or not at all.
struct DisplayListPagePayload {
  d::MailboxId mailbox_id;
  std::int32_t limit = 0;
  std::optional<d::Timestamp> after_received_at;
  std::optional<std::string> after_provider_message_id;
};
// One stored message's fields that a mail action changes; every other field stays as stored.
struct MessagePatchPayload {
  d::MessageId message_id;
  std::optional<std::vector<d::MailboxId>> mailbox_ids;
  std::vector<d::MessageFlag> set_flags;
  std::vector<d::MessageFlag> clear_flags;
};
// A local mail change and the queued operations that carry it to the server.
struct MailChangePayload {
  std::vector<MessagePatchPayload> patches;
  std::vector<d::MessageId> delete_ids;
  std::vector<d::MailOpRecord> ops;
};

void read(Reader& r, SeedPayload& v);
void read(Reader& r, WithdrawMailOpPayload& v);
void read(Reader& r, TaskIdentityPayload& v);
void read(Reader& r, ClearMessageMetadataPayload& v);
void read(Reader& r, SourcePartPayload& v);
void read(Reader& r, FetchAndStorePayload& v);
void read(Reader& r, MessagePatchPayload& v);
void read(Reader& r, MailChangePayload& v);
void read(Reader& r, MessagesPayload& v);
void read(Reader& r, AccountIdPayload& v);
void read(Reader& r, LogsSincePayload& v);
void read(Reader& r, MailboxIdPayload& v);
void read(Reader& r, MessageIdPayload& v);
void read(Reader& r, PurgeLogsPayload& v);
void read(Reader& r, SyncTokenPayload& v);
void read(Reader& r, TaskTokenPayload& v);
void read(Reader& r, MailOpFailPayload& v);
void read(Reader& r, MessageIdsPayload& v);
void read(Reader& r, SortOrdersPayload& v);
void read(Reader& r, DeleteBeforePayload& v);
void read(Reader& r, FetchMailOpsPayload& v);
void read(Reader& r, RecentSearchPayload& v);
void read(Reader& r, SearchSimplePayload& v);
void read(Reader& r, SearchIndexRebuildPayload& v);
void read(Reader& r, CalendarScopePayload& v);
void read(Reader& r, ContactSearchPayload& v);
void read(Reader& r, MessageCountsPayload& v);
void read(Reader& r, MessageCountsTogetherPayload& v);
void read(Reader& r, PhishingSenderPayload& v);
void read(Reader& r, PhishingStoredScanPayload& v);
void read(Reader& r, PhishingUnscannedPayload& v);
void read(Reader& r, SearchAdvancedPayload& v);
void read(Reader& r, RecentRecipientPayload& v);
void read(Reader& r, ReplaceCalendarPayload& v);
void read(Reader& r, ReplaceContactsPayload& v);
void read(Reader& r, ReplaceMailboxesPayload& v);
void read(Reader& r, AccountConfigLoadPayload& v);
void read(Reader& r, AccountConfigUpsertPayload& v);
void read(Reader& r, ListMessagesPendingPayload& v);
void read(Reader& r, DisplayListPagePayload& v);

// ---- session payloads ---------------------------------------------------------------------
// Mail session.
struct CreateMailboxPayload {
  std::string display_name;
  std::optional<d::MailboxId> parent_mailbox_id;
};
struct RenameMailboxPayload {
  d::MailboxId mailbox_id;
  std::string new_display_name;
};
struct RemoteSearchPayload {
  d::MailboxId mailbox_id;
  std::string query;
  std::uint32_t limit = 50;
};
struct MessageIdSearchPayload {
  d::MailboxId mailbox_id;
  std::string internet_message_id;
};
struct ReportPhishingPayload {
  std::string provider_message_id;
  bool move_when_reported = true;
};
// Rules, task, contact and directory sessions.
struct DeleteRulePayload {
  std::string rule_id;
};
struct ReorderRulesPayload {
  std::vector<std::string> ordered_rule_ids;
};
struct SyncTasksPayload {
  std::string list_id;
  std::optional<std::string> sync_token;
};
struct SearchContactsPayload {
  std::string query;
};
struct SearchDirectoryPayload {
  std::string query;
};
// Online-meeting session.
struct TeamsCreateMeetingPayload {
  std::string subject;
  d::Timestamp start{};
  d::Timestamp end{};
};
struct TeamsDeleteMeetingPayload {
  std::string meeting_id;
};
struct ZoomCreateMeetingPayload {
  std::string topic;
  d::Timestamp start{};
  std::int64_t duration_minutes = 0;
  std::optional<std::string> timezone;
  std::optional<std::string> agenda;
};
struct ZoomUpdateMeetingPayload {
  std::int64_t meeting_id = 0;
  std::optional<std::string> topic;
  std::optional<d::Timestamp> start;
  std::optional<std::int64_t> duration_minutes;
  std::optional<std::string> timezone;
  std::optional<std::string> agenda;
};
struct ZoomDeleteMeetingPayload {
  std::int64_t meeting_id = 0;
};
// Meeting service replies (read from HTTP bodies).
struct TeamsMeetingWire {
  std::string id;
  std::optional<std::string> join_web_url;
  std::optional<std::string> subject;
};
struct ZoomMeetingWire {
  std::int64_t id = 0;
  std::string join_url;
  std::optional<std::string> password;
  std::optional<std::string> topic;
};
// Security scanner switches; every key has a default.
struct PhishingHeuristicConfig {
  bool link_mismatch = true;
  bool display_name_vs_from = true;
  bool reply_to_differs = true;
  bool urgency_keywords = false;
  bool plain_vs_html_urls = true;
  bool html_hidden_style_hints = true;
  bool attachment_metadata = true;
};
// Calendar and contact sessions.
struct ListCalendarsPayload {
  std::string account_email;
};
struct SyncCalendarPayload {
  std::string calendar_id;
  std::optional<std::string> sync_token;
};
struct GetFreeBusyPayload {
  std::vector<std::string> attendees;
  d::Timestamp start{};
  d::Timestamp end{};
};
struct SubscribeToSharedCalendarPayload {
  std::string calendar_id_or_owner_email;
  std::string account_email;
};
struct UnsubscribeFromCalendarPayload {
  std::string calendar_id;
};
struct RespondToMeetingInvitationPayload {
  d::CalendarEvent event;
  d::MeetingInvitationReply response = d::MeetingInvitationReply::accept;
  std::optional<std::string> comment;
};
struct DeclineInvitationProposingNewTimePayload {
  d::CalendarEvent event;
  d::Timestamp proposed_start{};
  d::Timestamp proposed_end{};
  std::optional<std::string> comment;
};
struct SyncContactsPayload {
  std::optional<std::string> sync_token;
};
// A contact to create: every key may be left out.
struct CreateContactPayload {
  std::optional<std::string> display_name;
  std::optional<std::string> given_name;
  std::optional<std::string> family_name;
  std::vector<std::string> emails;
  std::vector<std::string> phones;
  std::optional<std::string> organization;
};

// Calendar merge requests of the interface. Recent mutations map provider event ids to the
// time of the latest local change.
using RecentMutations = std::map<std::string, d::Timestamp>;
struct MergeCalendarCollectionRequest {
  std::vector<d::CalendarEvent> working;
  std::string calendar_id;
  d::CalendarSyncResult result;
  RecentMutations recent_mutations;
};
struct ProtectedCalendarEventsRequest {
  std::vector<d::CalendarEvent> store_events;
  std::string calendar_id;
  std::vector<std::string> server_provider_event_ids;
  RecentMutations recent_mutations;
};

void read(Reader& r, MergeCalendarCollectionRequest& v);
void read(Reader& r, ProtectedCalendarEventsRequest& v);
void read(Reader& r, CreateMailboxPayload& v);
void read(Reader& r, RenameMailboxPayload& v);
void read(Reader& r, RemoteSearchPayload& v);
void read(Reader& r, MessageIdSearchPayload& v);
void read(Reader& r, ReportPhishingPayload& v);
void read(Reader& r, DeleteRulePayload& v);
void read(Reader& r, ReorderRulesPayload& v);
void read(Reader& r, SyncTasksPayload& v);
void read(Reader& r, SearchContactsPayload& v);
void read(Reader& r, CreateContactPayload& v);
void read(Reader& r, SearchDirectoryPayload& v);
void read(Reader& r, TeamsCreateMeetingPayload& v);
void read(Reader& r, TeamsDeleteMeetingPayload& v);
void read(Reader& r, ZoomCreateMeetingPayload& v);
void read(Reader& r, ZoomUpdateMeetingPayload& v);
void read(Reader& r, ZoomDeleteMeetingPayload& v);
void read(Reader& r, TeamsMeetingWire& v);
void read(Reader& r, ZoomMeetingWire& v);
void read(Reader& r, PhishingHeuristicConfig& v);
void read(Reader& r, ListCalendarsPayload& v);
void read(Reader& r, SyncCalendarPayload& v);
void read(Reader& r, GetFreeBusyPayload& v);
void read(Reader& r, SubscribeToSharedCalendarPayload& v);
void read(Reader& r, UnsubscribeFromCalendarPayload& v);
void read(Reader& r, RespondToMeetingInvitationPayload& v);
void read(Reader& r, DeclineInvitationProposingNewTimePayload& v);
void read(Reader& r, SyncContactsPayload& v);

}  // namespace tovrin_wire
