#pragma once
// Small records the model publishes to the views: due reminders and follow-ups, the
// follow-up and reminder editor sheets, the calendar scope, the decline-and-propose item,
// the meeting-invite compose seed and recipient suggestions. Each carries its identity.

#include <optional>
#include <string>
#include <variant>

#include "tovrin_app/calendar.hpp"
#include "tovrin_app/message.hpp"
#include "tovrin_app/task_contact.hpp"

namespace tovrin_app {

struct MeetingReminderAlert {
  std::string occurrenceKey;
  CalendarEvent event;
  const std::string& id() const { return occurrenceKey; }
  friend bool operator==(const MeetingReminderAlert&, const MeetingReminderAlert&) = default;
};

struct MailFollowUpReminderAlert {
  std::string occurrenceKey;
  Message message;
  const std::string& id() const { return occurrenceKey; }
  friend bool operator==(const MailFollowUpReminderAlert&, const MailFollowUpReminderAlert&) = default;
};

struct MailFollowUpSheetSelection {
  MessageID messageId;
  std::optional<Instant> initialFollowUp;
  const MessageID& id() const { return messageId; }
  friend bool operator==(const MailFollowUpSheetSelection&, const MailFollowUpSheetSelection&) = default;
};

// Create a new task (no task) or edit the given one.
struct ReminderEditorSheetKind {
  std::optional<ReminderTask> editing;

  static ReminderEditorSheetKind makeNew() { return {}; }
  static ReminderEditorSheetKind edit(ReminderTask task) { return {std::move(task)}; }
  bool isNew() const { return !editing.has_value(); }
  // "new", or the task id's storage key.
  std::string id() const { return editing ? editing->id.storageKey() : std::string("new"); }
  friend bool operator==(const ReminderEditorSheetKind&, const ReminderEditorSheetKind&) = default;
};

enum class CalendarNavScope { month, week, day };
template <>
struct RawValues<CalendarNavScope> {
  static constexpr std::array<std::string_view, 3> names{"month", "week", "day"};
};
std::string_view label(CalendarNavScope scope);

struct DeclineProposeNavItem {
  std::string id;
  CalendarEvent event;
  explicit DeclineProposeNavItem(CalendarEvent e) : id(e.id.storageKey() + "|propose-new-time"), event(std::move(e)) {}
  friend bool operator==(const DeclineProposeNavItem&, const DeclineProposeNavItem&) = default;
};

struct MeetingInviteComposeSeed {
  Instant proposedStart{};
  Instant proposedEnd{};
  std::optional<AccountID> accountId;
  friend bool operator==(const MeetingInviteComposeSeed&, const MeetingInviteComposeSeed&) = default;
};

struct ComposeAddressSuggestion {
  std::string email;
  std::string displayName;
  std::string source;
  std::optional<AccountID> accountId;
  // The trimmed, lower-cased address; for a name-only row "name:" and the lower-cased name.
  std::string id() const;
  friend bool operator==(const ComposeAddressSuggestion&, const ComposeAddressSuggestion&) = default;
};

std::size_t hashValue(const MeetingReminderAlert& v) noexcept;
std::size_t hashValue(const MailFollowUpReminderAlert& v) noexcept;
std::size_t hashValue(const DeclineProposeNavItem& v) noexcept;
std::size_t hashValue(const ComposeAddressSuggestion& v) noexcept;

}  // namespace tovrin_app

TOVRIN_APP_STD_HASH(MeetingReminderAlert)
TOVRIN_APP_STD_HASH(MailFollowUpReminderAlert)
TOVRIN_APP_STD_HASH(DeclineProposeNavItem)
TOVRIN_APP_STD_HASH(ComposeAddressSuggestion)
