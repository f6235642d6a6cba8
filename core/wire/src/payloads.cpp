// Store handle and session payload readers.
#include "tovrin_wire/payloads.hpp"

namespace tovrin_wire {

namespace {
// An optional key may be absent from an object, but in the array form its place must be filled:
// next_in_array accepts a short array only when each field it leaves out is defaulted.
constexpr FieldKind opt = FieldKind::optional;
// A defaulted key may be absent in both forms, in an array as long as the fields after it are
// defaulted and left out too. Where a particular value has to stand in for it, the reader below
// sets that value, or resets the struct, before it calls read_fields.
constexpr FieldKind dflt = FieldKind::defaulted;

// The order of keys is part of the format, because a record may also arrive as an array and is
// then matched by position. The members in the matching read_fields call follow the same order, so
// moving a key here without moving its member would put values in the wrong place or fail on their
// types. The name given first shows up in errors: the number 5 in place of this record is reported
// as an integer where "struct SeedPayload" was expected.
const RecordShape kSeed{"SeedPayload", {{"accounts"}, {"mailboxes"}, {"messages"}}};
const RecordShape kMessages{"MessagesPayload", {{"messages"}}};
const RecordShape kAccountId{"AccountIdPayload", {{"accountId"}}};
const RecordShape kLogsSince{"LogsSincePayload", {{"since", opt}, {"limit"}}};
const RecordShape kMailboxIdP{"MailboxIdPayload", {{"mailboxId"}}};
const RecordShape kMessageIdP{"MessageIdPayload", {{"messageId"}}};
const RecordShape kPurgeLogs{"PurgeLogsPayload", {{"olderThan"}}};
const RecordShape kSyncToken{"SyncTokenPayload", {{"mailboxId"}, {"token"}}};
const RecordShape kTaskToken{"TaskTokenPayload", {{"accountId"}, {"listId"}, {"token"}}};
const RecordShape kMailOpFail{"MailOpFailPayload", {{"id"}, {"error"}, {"nextRunAt"}}};
const RecordShape kMessageIds{"MessageIdsPayload", {{"messageIds"}}};
const RecordShape kSortOrders{"SortOrdersPayload", {{"orderedIds"}}};
const RecordShape kDeleteBefore{"DeleteBeforePayload", {{"accountId"}, {"receivedBefore"}}};
const RecordShape kFetchMailOps{"FetchMailOpsPayload", {{"limit"}, {"now"}}};
const RecordShape kRecentSearch{"RecentSearchPayload", {{"query"}, {"accountId", opt}, {"limit"}}};
const RecordShape kSearchIndexRebuild{"SearchIndexRebuildPayload", {{"maxMessages"}}};
const RecordShape kSearchSimple{"SearchSimplePayload", {{"accountId"}, {"query"}, {"limit"}}};
const RecordShape kCalendarScope{"CalendarScopePayload", {{"accountId"}, {"calendarId"}}};
const RecordShape kContactSearch{"ContactSearchPayload", {{"accountId"}, {"query"}, {"limit"}}};
// An object may leave out receivedOnOrAfter, an array may not: a single element fails with
// "invalid length 1, expected struct MessageCountsPayload with 2 elements".
const RecordShape kMessageCounts{"MessageCountsPayload", {{"mailboxId"}, {"receivedOnOrAfter", opt}}};
const RecordShape kMessageCountsTogether{"MessageCountsTogetherPayload", {{"mailboxIds"}, {"receivedOnOrAfter", opt}}};
const RecordShape kPhishingSender{"PhishingSenderPayload", {{"accountId"}, {"senderEmailLower"}}};
const RecordShape kPhishingStoredScan{"PhishingStoredScanPayload", {{"messageIds"}, {"configs"}}};
// A key that matches no name in the shape is skipped together with its value. A misspelt
// afterProviderMessageId is therefore not reported; the record reads as if the key had been left
// out. A misspelt limit does fail, as a missing field, because it is required.
const RecordShape kPhishingUnscanned{"PhishingUnscannedPayload",
                                     {{"accountId"}, {"afterProviderMessageId", opt}, {"limit"}}};
// mailboxId may be absent from an object but still owns the third place of an array. An array of
// account, match text and limit would have its limit read as mailboxId, so the array form needs
// four elements.
const RecordShape kSearchAdvanced{"SearchAdvancedPayload",
                                  {{"accountId"}, {"ftsMatch"}, {"mailboxId", opt}, {"limit"}}};
const RecordShape kRecentRecipient{"RecentRecipientPayload", {{"email"}, {"displayName"}, {"accountId"}}};
// events is required, so replacing a calendar with nothing takes an explicit empty list. A missing
// key is an error and is not taken to mean "no events"; the contacts and mailboxes shapes below
// follow the same rule.
const RecordShape kReplaceCalendar{"ReplaceCalendarPayload", {{"accountId"}, {"calendarId"}, {"events"}}};
const RecordShape kReplaceContacts{"ReplaceContactsPayload", {{"accountId"}, {"contacts"}}};
const RecordShape kReplaceMailboxes{"ReplaceMailboxesPayload", {{"accountId"}, {"mailboxes"}}};
const RecordShape kConfigLoad{"AccountConfigLoadPayload", {{"accountId"}, {"key"}}};
// Keys are compared byte for byte, so the capitals in configJSON matter. A sender that writes
// configJson has that key skipped as unknown, and the record then fails at its closing brace with
// a missing configJSON field.
const RecordShape kConfigUpsert{"AccountConfigUpsertPayload",
                                {{"accountId"}, {"key"}, {"providerType"}, {"configJSON"}}};
const RecordShape kTaskIdentity{"ReminderTaskID", {{"accountId"}, {"listId"}, {"providerTaskId"}}};
const RecordShape kWithdrawMailOp{"WithdrawMailOpPayload", {{"id"}, {"attempts"}, {"now"}}};
// With two defaulted fields at the end, an array may stop after messageId or after followUpDate,
// but it cannot give colorCategory alone. An object can give either one by itself.
const RecordShape kClearMetadata{"ClearMessageMetadataPayload",
                                 {{"messageId"}, {"followUpDate", dflt}, {"colorCategory", dflt}}};
const RecordShape kSourcePart{"SourcePartPayload", {{"messageId"}, {"partIndex"}, {"fd"}}};
const RecordShape kFetchAndStore{"FetchAndStorePayload", {{"messageId"}, {"storePath"}}};
// Two kinds of absence meet here. An object needs just messageId, while an array needs at least
// two elements, because mailboxIds is optional and keeps its place; the two flag fields are
// defaulted and may be cut off the end.
const RecordShape kMessagePatch{"MessagePatchPayload",
                                {{"messageId"}, {"mailboxIds", opt}, {"setFlags", dflt}, {"clearFlags", dflt}}};
// Each list is defaulted, so both an empty object and an empty array are accepted as a change that
// does nothing. In the array form, ops can be sent only with patches and deleteIds in front of it.
const RecordShape kMailChange{"MailChangePayload", {{"patches", dflt}, {"deleteIds", dflt}, {"ops", dflt}}};
const RecordShape kListPending{"ListMessagesPendingPayload", {{"mailboxId"}, {"limit", opt}}};
// The two after fields are optional independently of each other, so this shape also accepts one
// without the other. A caller that needs them as a pair has to check for that itself.
const RecordShape kDisplayPage{"DisplayListPagePayload",
                               {{"mailboxId"}, {"limit"}, {"afterReceivedAt", opt}, {"afterProviderMessageId", opt}}};

// Many shapes from here on carry the plain name Payload. A type or length error then says "struct
// Payload" without telling which request was meant; a missing or duplicate field is still named by
// its key.
const RecordShape kCreateMailbox{"Payload", {{"displayName"}, {"parentMailboxId", opt}}};
const RecordShape kRenameMailbox{"Payload", {{"mailboxId"}, {"newDisplayName"}}};
const RecordShape kRemoteSearch{"Payload", {{"mailboxId"}, {"query"}, {"limit", dflt}}};
const RecordShape kMessageIdSearch{"Payload", {{"mailboxId"}, {"internetMessageId"}}};
const RecordShape kReportPhishing{"Payload", {{"providerMessageId"}, {"moveWhenReported", dflt}}};
const RecordShape kDeleteRule{"Payload", {{"ruleId"}}};
const RecordShape kReorderRules{"Payload", {{"orderedRuleIds"}}};
const RecordShape kSyncTasks{"Payload", {{"listId"}, {"syncToken", opt}}};
// Used by both SearchContactsPayload and SearchDirectoryPayload. A key added for one of them would
// change what the other accepts as well, so give a request its own shape once it needs more than
// query.
const RecordShape kQuery{"Payload", {{"query"}}};
const RecordShape kTeamsCreate{"Payload", {{"subject"}, {"start"}, {"end"}}};
const RecordShape kMeetingId{"Payload", {{"meetingId"}}};
const RecordShape kZoomCreate{"Payload",
                              {{"topic"}, {"start"}, {"durationMinutes"}, {"timezone", opt}, {"agenda", opt}}};
// An object may name the meeting and just the parts to change, for example meetingId and topic.
// The array form has no such shorthand: the other five fields are optional and not defaulted, so
// it needs six elements. Creating a meeting is stricter and requires topic, start and
// durationMinutes.
const RecordShape kZoomUpdate{"Payload",
                              {{"meetingId"},
                               {"topic", opt},
                               {"start", opt},
                               {"durationMinutes", opt},
                               {"timezone", opt},
                               {"agenda", opt}}};
// joinWebUrl is optional here, so an answer without it still reads and the code that uses the
// meeting must cope with its absence. In the Zoom shape below join_url is required, and an answer
// without it fails the whole read.
const RecordShape kTeamsWire{"TeamsMeetingWire", {{"id"}, {"joinWebUrl", opt}, {"subject", opt}}};
const RecordShape kZoomWire{"ZoomMeetingWire", {{"id"}, {"join_url"}, {"password", opt}, {"topic", opt}}};
// An empty object or array is valid and leaves the struct's initial values in place. An array of
// two sets linkMismatch and displayNameVsFrom and leaves the other five as they were.
const RecordShape kHeuristics{"PhishingHeuristicConfig",
                              {{"linkMismatch", dflt},
                               {"displayNameVsFrom", dflt},
                               {"replyToDiffers", dflt},
                               {"urgencyKeywords", dflt},
                               {"plainVsHtmlUrls", dflt},
                               {"htmlHiddenStyleHints", dflt},
                               {"attachmentMetadata", dflt}}};
const RecordShape kListCalendars{"Payload", {{"accountEmail"}}};
const RecordShape kSyncCalendar{"Payload", {{"calendarId"}, {"syncToken", opt}}};
const RecordShape kFreeBusy{"Payload", {{"attendees"}, {"start"}, {"end"}}};
const RecordShape kSubscribe{"Payload", {{"calendarIdOrOwnerEmail"}, {"accountEmail"}}};
const RecordShape kUnsubscribe{"Payload", {{"calendarId"}}};
const RecordShape kRespond{"Payload", {{"event"}, {"response"}, {"comment", opt}}};
const RecordShape kDeclinePropose{"Payload", {{"event"}, {"proposedStart"}, {"proposedEnd"}, {"comment", opt}}};
// Optional differs from defaulted even in a record with a single field: an empty object passes,
// but an empty array fails with "invalid length 0, expected struct Payload with 1 element".
const RecordShape kSyncContacts{"Payload", {{"syncToken", opt}}};
// An empty object passes, but an empty array does not: displayName, the first field left out, is
// optional and not defaulted. As organization comes last and is optional too, an array must hold
// six elements even though emails and phones are defaulted.
const RecordShape kCreateContact{"Payload",
                                 {{"displayName", opt},
                                  {"givenName", opt},
                                  {"familyName", opt},
                                  {"emails", dflt},
                                  {"phones", dflt},
                                  {"organization", opt}}};
const RecordShape kMergeCalendar{"MergeCalendarCollectionRequest",
                                 {{"working"}, {"calendarId"}, {"result"}, {"recentMutations"}}};
const RecordShape kProtectedEvents{"ProtectedCalendarEventsRequest",
                                   {{"storeEvents"}, {"calendarId"}, {"serverProviderEventIds"}, {"recentMutations"}}};
}  // namespace

// Adding a field to any of these records takes two edits in step: an entry in the shape and the
// member at the same place in the call. If existing senders must keep working, put it last and
// make it defaulted, since a required key fails for objects without it and an optional one fails
// for the shorter arrays.
void read(Reader& r, SeedPayload& v) { read_fields(r, kSeed, v.accounts, v.mailboxes, v.messages); }
void read(Reader& r, MessagesPayload& v) { read_fields(r, kMessages, v.messages); }
void read(Reader& r, AccountIdPayload& v) { read_fields(r, kAccountId, v.account_id); }
void read(Reader& r, LogsSincePayload& v) { read_fields(r, kLogsSince, v.since, v.limit); }
void read(Reader& r, MailboxIdPayload& v) { read_fields(r, kMailboxIdP, v.mailbox_id); }
void read(Reader& r, MessageIdPayload& v) { read_fields(r, kMessageIdP, v.message_id); }
void read(Reader& r, PurgeLogsPayload& v) { read_fields(r, kPurgeLogs, v.older_than); }
void read(Reader& r, SyncTokenPayload& v) { read_fields(r, kSyncToken, v.mailbox_id, v.token); }
void read(Reader& r, TaskTokenPayload& v) { read_fields(r, kTaskToken, v.account_id, v.list_id, v.token); }
void read(Reader& r, MailOpFailPayload& v) { read_fields(r, kMailOpFail, v.id, v.error, v.next_run_at); }
void read(Reader& r, MessageIdsPayload& v) { read_fields(r, kMessageIds, v.message_ids); }
void read(Reader& r, SortOrdersPayload& v) { read_fields(r, kSortOrders, v.ordered_ids); }
void read(Reader& r, DeleteBeforePayload& v) { read_fields(r, kDeleteBefore, v.account_id, v.received_before); }
// The payload is flat while its target is nested, so the members of v.id are passed one by one.
// Reading v.id with its own overload would not do: the ReminderTaskId reader takes snake_case
// keys, and this request uses accountId, listId and providerTaskId.
void read(Reader& r, TaskIdentityPayload& v) {
  read_fields(r, kTaskIdentity, v.id.account_id, v.id.list_id, v.id.provider_task_id);
}
void read(Reader& r, WithdrawMailOpPayload& v) { read_fields(r, kWithdrawMailOp, v.id, v.attempts, v.now); }
void read(Reader& r, ClearMessageMetadataPayload& v) {
  read_fields(r, kClearMetadata, v.message_id, v.follow_up_date, v.color_category);
}
void read(Reader& r, SourcePartPayload& v) { read_fields(r, kSourcePart, v.message_id, v.part_index, v.fd); }
void read(Reader& r, FetchAndStorePayload& v) { read_fields(r, kFetchAndStore, v.message_id, v.store_path); }
void read(Reader& r, FetchMailOpsPayload& v) { read_fields(r, kFetchMailOps, v.limit, v.now); }
void read(Reader& r, RecentSearchPayload& v) { read_fields(r, kRecentSearch, v.query, v.account_id, v.limit); }
void read(Reader& r, SearchIndexRebuildPayload& v) { read_fields(r, kSearchIndexRebuild, v.max_messages); }
void read(Reader& r, SearchSimplePayload& v) { read_fields(r, kSearchSimple, v.account_id, v.query, v.limit); }
void read(Reader& r, CalendarScopePayload& v) { read_fields(r, kCalendarScope, v.account_id, v.calendar_id); }
void read(Reader& r, ContactSearchPayload& v) { read_fields(r, kContactSearch, v.account_id, v.query, v.limit); }
void read(Reader& r, MessageCountsPayload& v) {
  read_fields(r, kMessageCounts, v.mailbox_id, v.received_on_or_after);
}
void read(Reader& r, MessageCountsTogetherPayload& v) {
  read_fields(r, kMessageCountsTogether, v.mailbox_ids, v.received_on_or_after);
}
void read(Reader& r, PhishingSenderPayload& v) {
  read_fields(r, kPhishingSender, v.account_id, v.sender_email_lower);
}
void read(Reader& r, PhishingStoredScanPayload& v) {
  read_fields(r, kPhishingStoredScan, v.message_ids, v.configs);
}
void read(Reader& r, PhishingUnscannedPayload& v) {
  read_fields(r, kPhishingUnscanned, v.account_id, v.after_provider_message_id, v.limit);
}
void read(Reader& r, SearchAdvancedPayload& v) {
  read_fields(r, kSearchAdvanced, v.account_id, v.fts_match, v.mailbox_id, v.limit);
}
void read(Reader& r, RecentRecipientPayload& v) {
  read_fields(r, kRecentRecipient, v.email, v.display_name, v.account_id);
}
void read(Reader& r, ReplaceCalendarPayload& v) {
  read_fields(r, kReplaceCalendar, v.account_id, v.calendar_id, v.events);
}
void read(Reader& r, ReplaceContactsPayload& v) { read_fields(r, kReplaceContacts, v.account_id, v.contacts); }
void read(Reader& r, ReplaceMailboxesPayload& v) { read_fields(r, kReplaceMailboxes, v.account_id, v.mailboxes); }
void read(Reader& r, AccountConfigLoadPayload& v) { read_fields(r, kConfigLoad, v.account_id, v.key); }
void read(Reader& r, AccountConfigUpsertPayload& v) {
  read_fields(r, kConfigUpsert, v.account_id, v.key, v.provider_type, v.config_json);
}
void read(Reader& r, MessagePatchPayload& v) {
  read_fields(r, kMessagePatch, v.message_id, v.mailbox_ids, v.set_flags, v.clear_flags);
}
void read(Reader& r, MailChangePayload& v) { read_fields(r, kMailChange, v.patches, v.delete_ids, v.ops); }
void read(Reader& r, ListMessagesPendingPayload& v) { read_fields(r, kListPending, v.mailbox_id, v.limit); }
void read(Reader& r, DisplayListPagePayload& v) {
  read_fields(r, kDisplayPage, v.mailbox_id, v.limit, v.after_received_at, v.after_provider_message_id);
}

void read(Reader& r, CreateMailboxPayload& v) {
  read_fields(r, kCreateMailbox, v.display_name, v.parent_mailbox_id);
}
void read(Reader& r, RenameMailboxPayload& v) { read_fields(r, kRenameMailbox, v.mailbox_id, v.new_display_name); }
void read(Reader& r, RemoteSearchPayload& v) {
  // Must come before the read. limit is defaulted, so an input with just mailboxId and query
  // passes and this 50 stands; set afterwards, it would overwrite a limit that was sent.
  v.limit = 50;
  read_fields(r, kRemoteSearch, v.mailbox_id, v.query, v.limit);
}
void read(Reader& r, MessageIdSearchPayload& v) {
  read_fields(r, kMessageIdSearch, v.mailbox_id, v.internet_message_id);
}
void read(Reader& r, ReportPhishingPayload& v) {
  // Set first for the same reason: a request with just providerMessageId means "move as well", and
  // a sender who does not want the move has to send false.
  v.move_when_reported = true;
  read_fields(r, kReportPhishing, v.provider_message_id, v.move_when_reported);
}
void read(Reader& r, DeleteRulePayload& v) { read_fields(r, kDeleteRule, v.rule_id); }
void read(Reader& r, ReorderRulesPayload& v) { read_fields(r, kReorderRules, v.ordered_rule_ids); }
void read(Reader& r, SyncTasksPayload& v) { read_fields(r, kSyncTasks, v.list_id, v.sync_token); }
void read(Reader& r, SearchContactsPayload& v) { read_fields(r, kQuery, v.query); }
void read(Reader& r, CreateContactPayload& v) {
  // Clears whatever an earlier use left in v. After reading an object with just givenName, emails
  // and phones then hold the struct's initial values and not entries from a previous contact.
  v = CreateContactPayload{};
  read_fields(r, kCreateContact, v.display_name, v.given_name, v.family_name, v.emails, v.phones, v.organization);
}
void read(Reader& r, SearchDirectoryPayload& v) { read_fields(r, kQuery, v.query); }
void read(Reader& r, TeamsCreateMeetingPayload& v) { read_fields(r, kTeamsCreate, v.subject, v.start, v.end); }
// Shares its shape with the Zoom delete request, so the same text reads as either type. The choice
// between the two services has to come from the caller, not from the payload.
void read(Reader& r, TeamsDeleteMeetingPayload& v) { read_fields(r, kMeetingId, v.meeting_id); }
void read(Reader& r, ZoomCreateMeetingPayload& v) {
  read_fields(r, kZoomCreate, v.topic, v.start, v.duration_minutes, v.timezone, v.agenda);
}
void read(Reader& r, ZoomUpdateMeetingPayload& v) {
  read_fields(r, kZoomUpdate, v.meeting_id, v.topic, v.start, v.duration_minutes, v.timezone, v.agenda);
}
void read(Reader& r, ZoomDeleteMeetingPayload& v) { read_fields(r, kMeetingId, v.meeting_id); }
void read(Reader& r, TeamsMeetingWire& v) { read_fields(r, kTeamsWire, v.id, v.join_web_url, v.subject); }
void read(Reader& r, ZoomMeetingWire& v) { read_fields(r, kZoomWire, v.id, v.join_url, v.password, v.topic); }
void read(Reader& r, PhishingHeuristicConfig& v) {
  // Brings back the struct's own initial values, which stand for each key the input leaves out.
  // Without this, a reused v would carry settings from an earlier config into a partial one.
  v = PhishingHeuristicConfig{};
  read_fields(r, kHeuristics, v.link_mismatch, v.display_name_vs_from, v.reply_to_differs, v.urgency_keywords,
              v.plain_vs_html_urls, v.html_hidden_style_hints, v.attachment_metadata);
}
void read(Reader& r, ListCalendarsPayload& v) { read_fields(r, kListCalendars, v.account_email); }
void read(Reader& r, SyncCalendarPayload& v) { read_fields(r, kSyncCalendar, v.calendar_id, v.sync_token); }
void read(Reader& r, GetFreeBusyPayload& v) { read_fields(r, kFreeBusy, v.attendees, v.start, v.end); }
void read(Reader& r, SubscribeToSharedCalendarPayload& v) {
  read_fields(r, kSubscribe, v.calendar_id_or_owner_email, v.account_email);
}
void read(Reader& r, UnsubscribeFromCalendarPayload& v) { read_fields(r, kUnsubscribe, v.calendar_id); }
void read(Reader& r, RespondToMeetingInvitationPayload& v) {
  read_fields(r, kRespond, v.event, v.response, v.comment);
}
void read(Reader& r, DeclineInvitationProposingNewTimePayload& v) {
  read_fields(r, kDeclinePropose, v.event, v.proposed_start, v.proposed_end, v.comment);
}
void read(Reader& r, SyncContactsPayload& v) { read_fields(r, kSyncContacts, v.sync_token); }
void read(Reader& r, MergeCalendarCollectionRequest& v) {
  read_fields(r, kMergeCalendar, v.working, v.calendar_id, v.result, v.recent_mutations);
}
void read(Reader& r, ProtectedCalendarEventsRequest& v) {
  read_fields(r, kProtectedEvents, v.store_events, v.calendar_id, v.server_provider_event_ids, v.recent_mutations);
}

}  // namespace tovrin_wire
