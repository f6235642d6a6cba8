/*
 * Arms one timer per task and hands the task to the deliver hook when it fires. Regular reminders
 * and snoozes share one map keyed by task id, so a newer timer for a task replaces the older one,
 * and a full reschedule clears them all before arming again.
 */
#include "tovrin_app_services/task_reminders.hpp"

#include <QDateTime>

#include <algorithm>
#include <charconv>
#include <chrono>

#include "tovrin_app_platform/reminder_settings.hpp"

namespace tovrin_app {

namespace {

// A snooze longer than this is kept at this length: far beyond any use, and the deadline stays
// well inside what the clock's nanosecond count can hold.
constexpr int kLongestSnoozeMinutes = 100 * 366 * 24 * 60;

// Whole seconds get a ".0", so 1700000000 becomes "1700000000.0", in line with the "0.0" used for
// a task without a due date.
std::string secondsText(Instant at) {
  const double seconds = std::chrono::duration<double>(at.time_since_epoch()).count();
  char buffer[400];  // the widest double in fixed notation fits
  const auto done = std::to_chars(buffer, buffer + sizeof buffer, seconds, std::chars_format::fixed);
  std::string number(buffer, done.ptr);
  if (number.find('.') == std::string::npos) number += ".0";
  return number;
}

}  // namespace

TaskReminderCoordinator::TaskReminderCoordinator(std::function<Instant()> now, QTimeZone zone, QObject* parent)
    : QObject(parent), deadlines_(std::move(now), this), zone_(std::move(zone)) {}

void TaskReminderCoordinator::attach(TaskReminderHooks hooks) { hooks_ = std::move(hooks); }

// The due date is part of the key, so moving it makes a dismissed task remind again.
std::string TaskReminderCoordinator::dismissalKey(const ReminderTask& task) {
  return task.id.storageKey() + "|" + (task.dueDate ? secondsText(*task.dueDate) : std::string("0.0"));
}

void TaskReminderCoordinator::rescheduleAllTasks(const std::vector<ReminderTask>& tasks) {
  for (const auto& [key, id] : scheduled_) deadlines_.cancel(id);
  scheduled_.clear();

  const Instant now = deadlines_.now();
  const int minutes = hooks_.leadMinutes ? hooks_.leadMinutes() : MeetingReminderUserSettings::minutesBeforeTimedEvent();
  // Held between zero and one day. With 15 minutes, a task due at 10:00 is armed for 9:45.
  const auto lead = std::chrono::minutes(std::clamp(minutes, 0, 1440));
  // Sixty calendar days on the user's calendar, not sixty times 86,400 seconds.
  const auto nowMs = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  const QDateTime lookAheadDate = QDateTime::fromMSecsSinceEpoch(nowMs, zone_).addDays(kLookAheadDays);
  // The old timers are already cancelled here, so an invalid date leaves nothing armed.
  if (!lookAheadDate.isValid()) return;
  const Instant lookAhead = Instant(std::chrono::milliseconds(lookAheadDate.toMSecsSinceEpoch()));

  for (const auto& task : tasks) {
    if (hooks_.isMuted && hooks_.isMuted(task.accountId, now)) continue;
    if (task.completedAt || !task.dueDate) continue;
    if (*task.dueDate <= now || *task.dueDate > lookAhead) continue;
    if (dismissedKeys_.count(dismissalKey(task))) continue;
    // Inside the lead window with the due date still ahead: at once.
    arm(task.id, task, std::max(*task.dueDate - lead, now));
  }
}

// Delivers the snapshot passed in, not the task's state at the time the timer fires.
void TaskReminderCoordinator::snooze(const ReminderTaskID& taskId, int minutes, const ReminderTask& snapshot) {
  cancelScheduled(taskId);
  const auto wait = std::chrono::minutes(std::clamp(minutes, 0, kLongestSnoozeMinutes));
  arm(taskId, snapshot, deadlines_.now() + wait);
}

void TaskReminderCoordinator::cancelScheduled(const ReminderTaskID& taskId) {
  auto it = scheduled_.find(taskId.storageKey());
  if (it == scheduled_.end()) return;
  deadlines_.cancel(it->second);
  scheduled_.erase(it);
}

void TaskReminderCoordinator::dismissPermanently(const ReminderTask& task) {
  dismissedKeys_.insert(dismissalKey(task));
  // Cancelling the pending timer is needed because the timer callback does not look at
  // dismissedKeys_.
  cancelScheduled(task.id);
}

void TaskReminderCoordinator::arm(const ReminderTaskID& taskId, const ReminderTask& task, Instant fireAt) {
  const auto key = taskId.storageKey();
  if (auto old = scheduled_.find(key); old != scheduled_.end()) deadlines_.cancel(old->second);
  scheduled_[key] = deadlines_.schedule(fireAt, [this, key, taskId, task] {
    // Erased before delivery, so a snooze made from inside the deliver hook keeps its new entry.
    scheduled_.erase(key);
    if (hooks_.deliver) hooks_.deliver(taskId, task);
  });
}

}  // namespace tovrin_app
