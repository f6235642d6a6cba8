#pragma once
// Requests one part of the interface hands to another through the application model: what a
// composer opens for, the folder the user is about to delete, and the event the editor sheet
// shows. Plain immutable values.

#include <optional>
#include <string>

#include "tovrin_app/calendar.hpp"
#include "tovrin_app/mailbox.hpp"
#include "tovrin_app/message.hpp"

namespace tovrin_app {

// What a composer starts from: a message for the four anchored kinds, nothing for a new one.
class ComposeDraftKind {
 public:
  enum class Case { editDraft, reply, replyAll, forward, newMessage };

  static ComposeDraftKind editDraft(Message anchor) { return {Case::editDraft, std::move(anchor)}; }
  static ComposeDraftKind reply(Message anchor) { return {Case::reply, std::move(anchor)}; }
  static ComposeDraftKind replyAll(Message anchor) { return {Case::replyAll, std::move(anchor)}; }
  static ComposeDraftKind forward(Message anchor) { return {Case::forward, std::move(anchor)}; }
  static ComposeDraftKind newMessage() { return {Case::newMessage, std::nullopt}; }

  Case kind() const { return case_; }
  const std::optional<Message>& anchor() const { return anchor_; }
  // The same kind around another message; a new message stays new.
  ComposeDraftKind replacingAnchor(Message anchor) const;

  friend bool operator==(const ComposeDraftKind&, const ComposeDraftKind&) = default;

 private:
  ComposeDraftKind(Case c, std::optional<Message> anchor) : case_(c), anchor_(std::move(anchor)) {}
  Case case_;
  std::optional<Message> anchor_;
};

struct DeleteFolderConfirmationRequest {
  AccountID accountId{Uuid{}};
  std::string providerMailboxId;
  std::string displayName;
  MailboxRole role = MailboxRole::custom;
  std::string confirmationMessage;
  // The shown folder's rules, carried to the delete.
  CoreFolderRules coreRules;

  // The upper-case account UUID, U+001E, the provider id as stored.
  std::string id() const;
  // The folder to delete: no parent, no counts, its provider id trimmed.
  Mailbox mailboxForDelete() const;
  friend bool operator==(const DeleteFolderConfirmationRequest&, const DeleteFolderConfirmationRequest&) = default;
};
std::size_t hashValue(const DeleteFolderConfirmationRequest& r) noexcept;

struct CalendarEventEditorDraft {
  CalendarEvent event;
  // The provider event id, "|", the start in seconds since 1970 (shortest text, with a fraction).
  std::string id() const;
  friend bool operator==(const CalendarEventEditorDraft&, const CalendarEventEditorDraft&) = default;
};
inline std::size_t hashValue(const CalendarEventEditorDraft& d) noexcept { return hashValue(d.event); }

// Seconds since 1970 as the shortest decimal that reads back to the same double, always with a
// fraction part ("1740819600.0").
std::string secondsText(Instant at);

}  // namespace tovrin_app
