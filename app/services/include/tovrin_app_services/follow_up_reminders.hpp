#pragma once
// Reminders for messages with a follow-up date: each fires the user's lead time before the
// date, then checks the stored message still carries that date before handing it to the model.
// All waits are absolute deadlines on one DeadlineTimer (sleep and clock changes are caught up
// on wake); every reschedule replaces all of them, after handing over what already fell due.
// A key that fired once is not armed again in this run (list commits reschedule often, and a
// date inside the lead window would otherwise remind on each). A date the user snoozed to fires
// at the date itself: a snooze of 15 minutes under a 15-minute lead would otherwise come back at
// once. Nothing persists: after a restart the next reschedule arms the dates still ahead. GUI
// thread only.

#include <QFuture>
#include <QObject>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tovrin_app/message.hpp"
#include "tovrin_app_services/deadline_timer.hpp"

namespace tovrin_app {

struct FollowUpReminderHooks {
  std::function<bool(const AccountID&, Instant)> isMuted;
  // The stored message (read off the GUI thread); none when it is gone or the read failed.
  std::function<QFuture<std::optional<Message>>(const MessageID&)> loadMessage;
  // Queues the follow-up banner for the stored message.
  std::function<void(const Message&, const std::string& occurrenceKey, Instant followUpAt)> present;
  // Minutes before the date; nothing: the reminder lead-time setting.
  std::function<int()> leadMinutes;
};

class MailFollowUpReminderCoordinator final : public QObject {
  Q_OBJECT

 public:
  explicit MailFollowUpReminderCoordinator(std::function<Instant()> now = {}, QObject* parent = nullptr);

  void attach(FollowUpReminderHooks hooks);
  // Cancels every pending reminder and arms one per message whose follow-up date is ahead and
  // whose key has not been handed over yet.
  void reschedule(const std::vector<Message>& messages);
  // The message's follow-up date is being moved to `until` by a snooze: that date reminds at
  // `until`, without the lead. Told before the date is written, so the write's reschedule sees it.
  void snoozedUntil(const MessageID& id, Instant until);
  // What fell due while asleep or before a clock change fires now.
  void systemDidWake() { deadlines_.recheck(); }

  // The message's storage key, "|" and the follow-up date in seconds as a decimal with a
  // fractional part ("1700000000.0").
  static std::string occurrenceKey(const MessageID& id, Instant followUpAt);

  DeadlineTimer& deadlines() { return deadlines_; }
  std::size_t pending() const { return armed_.size(); }

 private:
  void deliverIfNeeded(const std::string& key, const Message& armedCopy, Instant expected);

  DeadlineTimer deadlines_;
  std::optional<FollowUpReminderHooks> hooks_;
  std::map<std::string, DeadlineTimer::Id> armed_;
  std::set<std::string> fired_;
  // Snoozed dates by message storage key.
  std::map<std::string, Instant> snoozed_;
};

}  // namespace tovrin_app
