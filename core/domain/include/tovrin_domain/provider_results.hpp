#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tovrin_domain/calendar.hpp"
#include "tovrin_domain/ids.hpp"
#include "tovrin_domain/mailbox.hpp"
#include "tovrin_domain/message.hpp"
#include "tovrin_domain/provider_error.hpp"
#include "tovrin_domain/time.hpp"
#include "tovrin_domain/wire_names.hpp"

namespace tovrin_domain {

// Eleven booleans in JSON key order ("supportsThreading" ... "supportsServerCategories").
struct ProviderCapabilities {
  bool supports_threading = false;
  bool supports_server_search = false;
  bool supports_push = false;
  bool supports_server_drafts = false;
  bool supports_calendar = false;
  bool supports_tasks = false;
  bool supports_contacts = false;
  bool supports_directory = false;
  bool supports_server_importance = false;
  bool supports_server_follow_up_date = false;
  bool supports_server_categories = false;

  friend bool operator==(const ProviderCapabilities&, const ProviderCapabilities&) = default;
};

// An opaque provider token; JSON form is the bare string.
struct SyncToken {
  std::string value;

  friend bool operator==(const SyncToken&, const SyncToken&) = default;
};

// In memory only.
struct MailboxSyncResult {
  std::vector<Message> messages;
  std::optional<SyncToken> next_sync_token;
  std::vector<std::string> removed_provider_message_ids;

  friend bool operator==(const MailboxSyncResult&, const MailboxSyncResult&) = default;
};

// JSON keys "events", "nextSyncToken", "removedProviderEventIds". A none list and an
// empty list differ (null vs []).
struct CalendarSyncResult {
  std::vector<CalendarEvent> events;
  std::optional<SyncToken> next_sync_token;
  std::optional<std::vector<std::string>> removed_provider_event_ids;

  friend bool operator==(const CalendarSyncResult&, const CalendarSyncResult&) = default;
};

// JSON keys "itemId", "isRead".
struct EwsReadFlagChange {
  std::string item_id;
  bool is_read = false;

  friend bool operator==(const EwsReadFlagChange&, const EwsReadFlagChange&) = default;
};

// JSON keys "messages", "removedItemIds" and "readFlagChanges" (both left out when empty),
// "provisionalNextToken", "isLast".
struct EwsSyncPage {
  std::vector<Message> messages;
  std::vector<std::string> removed_item_ids;
  std::vector<EwsReadFlagChange> read_flag_changes;
  std::string provisional_next_token;
  bool is_last = false;

  friend bool operator==(const EwsSyncPage&, const EwsSyncPage&) = default;
};

inline constexpr std::string_view kEwsChangeCreateOrUpdate = "createOrUpdate";
inline constexpr std::string_view kEwsChangeDelete = "delete";
inline constexpr std::string_view kEwsFolderIdPrefix = "ewsfid:";

// JSON keys "changeType", "folderId", "mailbox".
struct EwsFolderHierarchyChange {
  std::string change_type;  // kEwsChangeCreateOrUpdate or kEwsChangeDelete
  std::string folder_id;    // "ewsfid:" + the EWS folder id
  std::optional<Mailbox> mailbox;

  friend bool operator==(const EwsFolderHierarchyChange&, const EwsFolderHierarchyChange&) = default;
};

// JSON keys "changes", "nextSyncToken".
struct EwsFolderHierarchySyncResult {
  std::vector<EwsFolderHierarchyChange> changes;
  std::string next_sync_token;

  friend bool operator==(const EwsFolderHierarchySyncResult&, const EwsFolderHierarchySyncResult&) = default;
};

// Fields in JSON key order (13).
struct MessageDraft {
  AccountId account_id;
  std::string from_email;
  std::optional<std::string> from_display_name;
  std::vector<MailAddress> to;
  std::vector<MailAddress> cc;
  std::vector<MailAddress> bcc;
  std::string subject;
  std::optional<std::string> body_plain;
  std::optional<std::string> body_html;
  std::vector<MessageAttachment> attachments;
  std::optional<std::string> calendar_invite_ics;
  std::optional<MessageId> server_draft_message_id;
  // The Message-ID every attempt of this message carries, so Sent can be searched for it
  // before a resend; none: the sender makes one.
  std::optional<std::string> internet_message_id;
  // The thread it answers: the parent's Message-ID (a reply) and the chain of ids before it
  // (a reply or a forward); they go out as In-Reply-To and References.
  std::optional<std::string> in_reply_to;
  std::vector<std::string> references;

  friend bool operator==(const MessageDraft&, const MessageDraft&) = default;
};

// The error text of a queued send whose payload holds no readable draft.
inline constexpr std::string_view kMissingDraftText = "missing draft";

enum class MeetingInvitationReply : std::int32_t { accept = 0, tentative = 1, decline = 2 };
template <>
struct WireNames<MeetingInvitationReply> {
  static constexpr std::array<std::string_view, 3> names{"accept", "tentative", "decline"};
};

enum class CalendarListKind : std::int32_t { owned = 0, sharedWithMe = 1, resource = 2, other = 3 };
template <>
struct WireNames<CalendarListKind> {
  static constexpr std::array<std::string_view, 4> names{"owned", "sharedWithMe", "resource", "other"};
};

// JSON keys "id", "displayName", "ownerName", "ownerEmail", "canEdit", "isPrimary", "kind".
struct CalendarListEntry {
  std::string id;
  std::string display_name;
  std::optional<std::string> owner_name;
  std::optional<std::string> owner_email;
  bool can_edit = false;
  bool is_primary = false;
  CalendarListKind kind = CalendarListKind::owned;

  friend bool operator==(const CalendarListEntry&, const CalendarListEntry&) = default;
};

// JSON keys "email", "busyIntervals" (each a two-element array: start, end).
struct FreeBusyResult {
  std::string email;
  std::vector<std::pair<Timestamp, Timestamp>> busy_intervals;

  friend bool operator==(const FreeBusyResult&, const FreeBusyResult&) = default;
};

// The authentication state of a provider session; nothing in the core stores or sends it.
enum class ProviderAuthState : std::int32_t { signedOut = 0, signedIn = 1, needsReauth = 2 };
template <>
struct WireNames<ProviderAuthState> {
  static constexpr std::array<std::string_view, 3> names{"signedOut", "signedIn", "needsReauth"};
};

}  // namespace tovrin_domain
