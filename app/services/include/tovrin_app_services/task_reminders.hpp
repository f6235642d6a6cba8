#pragma once
// In-app reminders for tasks with a due date: each fires the user's lead time before it is due
// and hands the task to the model, which decides whether to show it. Tasks that are completed,
// already due, more than 60 days ahead, dismissed or of a muted account get none. Waits are
// absolute deadlines on one DeadlineTimer, so a sleep or a clock change is caught up on wake
// instead of firing late. Dismissals last while the application runs; nothing persists.
// GUI thread only.

#include <QObject>
#include <QTimeZone>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tovrin_app/task_contact.hpp"
#include "tovrin_app_services/deadline_timer.hpp"

namespace tovrin_app {

struct TaskReminderHooks {
  // Nothing: no muting check.
  std::function<bool(const AccountID&, Instant)> isMuted;
  // The model's delivery: its own copy of the task when it has one, else the fallback.
  std::function<void(const ReminderTaskID&, const ReminderTask& fallback)> deliver;
  // Minutes before the due date; nothing: the reminder lead-time setting.
  std::function<int()> leadMinutes;
};

class TaskReminderCoordinator final : public QObject {
  Q_OBJECT

 public:
  static constexpr int kLookAheadDays = 60;

  // `now`: the clock (nothing: the system clock); `zone`: the calendar of the 60-day look-ahead.
  explicit TaskReminderCoordinator(std::function<Instant()> now = {}, QTimeZone zone = QTimeZone::systemTimeZone(),
                                   QObject* parent = nullptr);

  void attach(TaskReminderHooks hooks);
  // Cancels every timer, snoozes included, and arms one per task that qualifies.
  void rescheduleAllTasks(const std::vector<ReminderTask>& tasks);
  // Replaces the task's timer with one that hands the snapshot over after `minutes` (at once when
  // not positive); no lead time, look-ahead, muting or dismissal check.
  void snooze(const ReminderTaskID& taskId, int minutes, const ReminderTask& snapshot);
  void cancelScheduled(const ReminderTaskID& taskId);
  // This due date of the task stays quiet until the application quits; a moved date comes again.
  void dismissPermanently(const ReminderTask& task);
  // What fell due while asleep or before a clock change fires now.
  void systemDidWake() { deadlines_.recheck(); }

  // The task id's storage key, "|" and the due date in seconds as a decimal with a fractional
  // part ("1700000000.0"; "0.0" without a due date).
  static std::string dismissalKey(const ReminderTask& task);

  bool isScheduled(const ReminderTaskID& taskId) const { return scheduled_.count(taskId.storageKey()) != 0; }
  std::size_t pending() const { return scheduled_.size(); }
  DeadlineTimer& deadlines() { return deadlines_; }

 private:
  void arm(const ReminderTaskID& taskId, const ReminderTask& task, Instant fireAt);

  DeadlineTimer deadlines_;
  QTimeZone zone_;
  TaskReminderHooks hooks_;
  std::map<std::string, DeadlineTimer::Id> scheduled_;
  std::set<std::string> dismissedKeys_;
};

}  // namespace tovrin_app
