#pragma once
// Due follow-ups of messages: the queue the follow-up strip and centre window show (earliest
// follow-up date first), the one shown in the centre window, and what the user does with them:
// dismiss clears the message's follow-up date, snooze moves it to minutes from now. Every date
// change goes through the mail actions' one path (stored, shown, pushed, schedule rebuilt by
// the list commit). The coordinator hands in what fell due. GUI thread only.
//
// One alert: presented (queued, shown, attention, sound) -> dismissed or cleared (gone, date
// removed) | snoozed (gone; the new date comes back under a new key) | muted (gone while its
// account's reminders are muted).

#include <QFuture>
#include <QObject>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tovrin_app/presentation.hpp"

namespace tovrin_app {

struct MailFollowUpHooks {
  // Whether the account's reminders are muted at a moment; nothing: never.
  std::function<bool(const AccountID&, Instant)> isMuted;
  // Hands the messages that may remind to the coordinator.
  std::function<void(const std::vector<Message>&)> reschedule;
  // Stores a message's follow-up date (none: removed) and shows and pushes it; true once stored,
  // false when the message is gone or the write failed (the writer reports the failure).
  std::function<QFuture<bool>(const MessageID&, std::optional<Instant>)> writeFollowUp;
  // A snooze is about to move the message's date to the moment given (the reminder comes then).
  std::function<void(const MessageID&, Instant)> snoozed;
  std::function<void(const AccountID&)> playReminderSound;
  std::function<void()> requestUserAttention;
  // The clock; nothing: the wall clock.
  std::function<Instant()> now;
};

class MailFollowUps : public QObject {
  Q_OBJECT

 public:
  explicit MailFollowUps(MailFollowUpHooks hooks, QObject* parent = nullptr);

  const std::vector<MailFollowUpReminderAlert>& pendingMailFollowUps() const { return pending_; }
  const std::optional<MailFollowUpReminderAlert>& mailFollowUpModal() const { return modal_; }
  void setMailFollowUpModal(std::optional<MailFollowUpReminderAlert> alert);

  // Messages of muted accounts left out, the rest handed to the coordinator.
  void refreshMailFollowUpSchedule(const std::vector<Message>& messages);
  // A due follow-up: queued (a key already queued is replaced in place), shown, with the
  // attention request and the reminders sound. Nothing at all while its account is muted.
  void presentMailFollowUpReminder(const Message& message, const std::string& occurrenceKey);
  // The queued or shown alert's message, else the storage key in front of the key's date.
  std::optional<MessageID> mailFollowUpMessageId(const std::string& occurrenceKey) const;

  // The operations end when the store has answered; several keys are handled one after another.
  QFuture<void> dismissMailFollowUpReminder(const std::string& occurrenceKey);
  QFuture<void> dismissMailFollowUpReminders(std::vector<std::string> occurrenceKeys);
  QFuture<void> snoozeMailFollowUpReminder(const std::string& occurrenceKey, std::int64_t minutes);
  QFuture<void> snoozeMailFollowUpReminders(std::vector<std::string> occurrenceKeys, std::int64_t minutes);
  // Removes the message's follow-up date and every queued alert of it.
  QFuture<void> clearMailFollowUp(const MessageID& id);
  // Queued alerts of accounts muted now leave the queue.
  void clearPendingForMutedAccounts();

 signals:
  void mailFollowUpsChanged();

 private:
  Instant now() const;
  bool isMuted(const AccountID& id) const;
  void showFirstIf(const std::function<bool(const MailFollowUpReminderAlert&)>& wasShown);
  QFuture<void> each(std::vector<std::string> keys, std::function<QFuture<void>(const std::string&)> run);

  MailFollowUpHooks hooks_;
  std::vector<MailFollowUpReminderAlert> pending_;
  std::optional<MailFollowUpReminderAlert> modal_;
};

}  // namespace tovrin_app
