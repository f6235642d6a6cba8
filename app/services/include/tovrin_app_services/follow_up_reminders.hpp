#pragma once
// Reminders for messages with a follow-up date: each fires the user's lead time before the
// date, then checks the stored message still carries that date before handing it to the model.
// All waits are absolute deadlines on one DeadlineTimer (sleep and clock changes are caught up
// on wake); every reschedule replaces all of them, after handing over what already fell due.
// A key that fired once is not armed again in this run (list commits reschedule often, and a
// date inside the lead window would otherwise remind on each). A date the user snoozed to fires
// at the date itself: a snooze of 15 minutes under a 15-minute lead would otherwise come back at
// once. Those snoozed dates are kept in the settings, so they hold after a restart; a mark goes
// when the message's date is no longer the snoozed one (moved, cleared, the message gone; a
// failed read of it keeps the mark), when it has fired, or when its date has passed. A mark only moves a reminder later, never adds one.
// Nothing else persists: after a restart the next reschedule arms the dates still ahead. GUI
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

class Preferences;

struct FollowUpReminderHooks {
  std::function<bool(const AccountID&, Instant)> isMuted;
  // The stored message (read off the GUI thread); none when it is gone, a failed future when the
  // read failed.
  std::function<QFuture<std::optional<Message>>(const MessageID&)> loadMessage;
  // Queues the follow-up banner for the stored message.
  std::function<void(const Message&, const std::string& occurrenceKey, Instant followUpAt)> present;
  // Minutes before the date; nothing: the reminder lead-time setting.
  std::function<int()> leadMinutes;
};

class MailFollowUpReminderCoordinator final : public QObject {
  Q_OBJECT

 public:
  // Message storage key -> the snoozed date in Unix seconds.
  static constexpr const char* kSnoozedKey = "mailFollowUpReminders.snoozedDates";

  // `preferences` keeps the snoozed dates (read here); `now`: the clock (nothing: the system clock).
  explicit MailFollowUpReminderCoordinator(Preferences& preferences, std::function<Instant()> now = {},
                                           QObject* parent = nullptr);

  void attach(FollowUpReminderHooks hooks);
  // Cancels every pending reminder and arms one per message whose follow-up date is ahead and
  // whose key has not been handed over yet.
  void reschedule(const std::vector<Message>& messages);
  // The message's follow-up date is being moved to `until` by a snooze: that date reminds at
  // `until`, without the lead. Told before the date is written, so the write's reschedule sees it.
  void snoozedUntil(const MessageID& id, Instant until);
  // The snoozed dates by message storage key.
  std::map<std::string, Instant> snoozedDates() const;
  // What fell due while asleep or before a clock change fires now.
  void systemDidWake() { deadlines_.recheck(); }

  // The message's storage key, "|" and the follow-up date in seconds as a decimal with a
  // fractional part ("1700000000.0").
  static std::string occurrenceKey(const MessageID& id, Instant followUpAt);

  DeadlineTimer& deadlines() { return deadlines_; }
  std::size_t pending() const { return armed_.size(); }

 private:
  // A snooze's mark. `seen`: the message has shown the snoozed date since (loaded marks count
  // as seen); until then the write may not have reached the lists, so an older date there says
  // nothing.
  struct Snooze {
    Instant until;
    bool seen = false;
    bool checking = false;  // a read of the stored message is out
  };

  void deliverIfNeeded(const std::string& key, const Message& armedCopy, Instant expected);
  // Drops the marks whose message shows another date, or none, and those whose date has passed;
  // asks the store about seen marks of messages not in the list.
  void reviewSnoozes(const std::vector<Message>& messages, Instant now);
  void checkStoredSnooze(const std::string& storageKey);
  void loadSnoozes();
  void persistSnoozes();

  Preferences& preferences_;
  DeadlineTimer deadlines_;
  std::optional<FollowUpReminderHooks> hooks_;
  std::map<std::string, DeadlineTimer::Id> armed_;
  std::set<std::string> fired_;
  // Snoozed dates by message storage key.
  std::map<std::string, Snooze> snoozed_;
  // The stored marks could not be read: they are left as they are, never written over.
  bool storedSnoozesUnreadable_ = false;
};

}  // namespace tovrin_app
