#pragma once
// The editable state of one open composer and how each kind of session is seeded: a new
// message (or meeting request), reply, reply to all (Reply-To honoured), forward (attachments
// kept) and an edited server draft (attachments and server id kept, no second signature).
// Building touches no store and no network; the caller hands in what is on screen.

#include <QString>
#include <QUrl>
#include <QUuid>
#include <functional>
#include <optional>
#include <vector>

#include "tovrin_app/account.hpp"
#include "tovrin_app/message.hpp"
#include "tovrin_app/presentation.hpp"
#include "tovrin_app/providers.hpp"
#include "tovrin_app_model/interface_requests.hpp"

namespace tovrin_app {

enum class MeetingRecurrencePreset { none, daily, weekly, monthly };

struct ComposeSession {
  QString id;  // upper-case UUID
  ComposeDraftKind kind = ComposeDraftKind::newMessage();
  QString to;
  QString cc;
  QString bcc;
  QString subject;
  QString bodyText;
  QString bodyHtml;
  bool isHtmlEnabled = false;
  std::vector<MessageAttachment> attachments;
  std::optional<AccountID> sendingAccountId;
  bool isMeetingInvite = false;
  Instant meetingStart{};
  Instant meetingEnd{};
  QString meetingLocation;
  QString meetingRoomResourceEmail;
  MeetingRecurrencePreset meetingRecurrence = MeetingRecurrencePreset::none;
  std::optional<MessageID> serverDraftMessageId;
  // One Message-ID for every attempt to send this message, so Sent can be searched for it.
  std::optional<std::string> internetMessageId;
  // The message may already have left (its earlier send was never confirmed): Sent is
  // searched for its Message-ID before it goes out again.
  bool checkSentBeforeSending = false;
  // The thread a reply or forward belongs to (In-Reply-To for a reply, References for both).
  std::optional<std::string> inReplyTo;
  std::vector<std::string> references;
};

// What a session is built from: the model's state at the moment of building.
struct ComposeContext {
  std::vector<Account> accounts;
  // The message list on screen (the quote takes the conversation from it).
  std::vector<Message> shownMessages;
  // The account of the current mail context (selected mailbox, selected, default or first).
  std::optional<AccountID> contextAccountId;
  std::optional<AccountID> selectedAccountId;
  // Consumed by a new session; the caller clears its own copy.
  std::optional<MeetingInviteComposeSeed> meetingSeed;
  // The signatures of an account (plain, HTML); nothing: the stored settings.
  std::function<std::pair<QString, QString>(const AccountID&)> signatures;
  std::function<Instant()> now;
};

// The RRULE value of a meeting request repeated by the preset, anchored on its start as the
// invitation writes it (UTC): weekly on the start's weekday (BYDAY), monthly on its day of the
// month (BYMONTHDAY); none for a single meeting.
std::optional<std::string> meetingRecurrenceRule(MeetingRecurrencePreset preset, Instant start);

// "<" + new lower-case UUID + "@tovrin.invalid>", the form the core's senders make.
std::string newOutgoingMessageId();

ComposeSession makeComposeSession(const ComposeDraftKind& kind, const ComposeContext& context);

// A new message from a mailto: link (an event's description, a message): its addresses, subject
// and body, the body above the signature. Other header fields are ignored: a link sets nothing
// the composer does not show.
ComposeSession mailtoComposeSession(const QUrl& url, const ComposeContext& context);

// The References of a message answering or forwarding `parent`: the parent's References (or
// its In-Reply-To when it has none) followed by the parent's own Message-ID.
std::vector<std::string> threadReferences(const Message& parent);

// A session continuing a queued outbox message (Edit in the outbox): addresses without names,
// HTML on when the message had an HTML body, no server draft. A draft that carries its
// Message-ID may have left already: the session keeps it and checks Sent before sending.
ComposeSession composeSessionFromDraft(const MessageDraft& draft, const ComposeContext& context);

}  // namespace tovrin_app
