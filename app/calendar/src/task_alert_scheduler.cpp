/*
 * Keeps one pending timer per task and hands the task's id and snapshot to deliver_ when its alert
 * fires. rescheduleAllTasks drops the timers and rebuilds them from a fresh list, leaving out
 * muted, completed, undated, out-of-window and dismissed tasks; snooze arms one task directly.
 * Both go through arm and share scheduled_, keyed by the id's storage key. dismissed_ is keyed by
 * task and due date together, and a rebuild leaves it as it is.
 */
#include "tovrin_app_calendar/task_alert_scheduler.hpp"

#include <QDateTime>
#include <algorithm>
#include <charconv>

#include "tovrin_app_platform/app_clock.hpp"
#include "tovrin_app_platform/reminder_settings.hpp"

namespace tovrin_app {

namespace {

// Whole seconds plus the fraction, so a quarter second reads as .25 exactly.
double secondsSince1970(Instant t) {
  // floor keeps the rest non-negative before 1970: -0.25 s becomes -1 plus 0.75.
  const auto whole = std::chrono::floor<std::chrono::seconds>(t.time_since_epoch());
  const auto rest = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch() - whole);
  return static_cast<double>(whole.count()) + static_cast<double>(rest.count()) / 1e9;
}

Instant fromMSecs(qint64 ms) { return instantFromUnixMillis(ms); }

}  // namespace

TaskAlertScheduler::TaskAlertScheduler(std::function<Instant()> now, std::function<int()> leadMinutes, QObject* parent)
    : QObject(parent), deadlines_(std::move(now)), leadMinutes_(std::move(leadMinutes)) {}

int TaskAlertScheduler::leadMinutes() const {
  const int minutes = leadMinutes_ ? leadMinutes_() : MeetingReminderUserSettings::minutesBeforeTimedEvent();
  // A negative lead would put the alert after the due time.
  return std::clamp(minutes, 0, 1440);
}

std::string TaskAlertScheduler::secondsText(double seconds) {
  // The shortest text that reads back as the same double, always with a fraction part.
  char buffer[64];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, seconds, std::chars_format::fixed);
  std::string text = ec == std::errc{} ? std::string(buffer, end) : std::string("0");
  // A dot, or the n in nan and inf, leaves the text alone; 1700000000 becomes 1700000000.0.
  if (text.find_first_of(".en") == std::string::npos) text += ".0";
  return text;
}

// The due date is part of the key, so a dismissed task moved to a new date can alert again.
std::string TaskAlertScheduler::dismissalKey(const ReminderTask& task) {
  return task.id.storageKey() + "|" + (task.dueDate ? secondsText(secondsSince1970(*task.dueDate)) : "0.0");
}

std::optional<Instant> TaskAlertScheduler::scheduledAt(const ReminderTaskID& id) const {
  auto it = scheduled_.find(id.storageKey());
  if (it == scheduled_.end()) return std::nullopt;
  return it->second.second;
}

void TaskAlertScheduler::arm(const ReminderTaskID& id, Instant at, const ReminderTask& snapshot) {
  const auto key = id.storageKey();
  // Without this the replaced timer would still fire and erase the new entry.
  cancelScheduled(id);
  const auto timer = deadlines_.schedule(at, [this, key, id, snapshot] {
    // Erased before delivery, so a snooze made inside deliver_ keeps the entry it adds.
    scheduled_.erase(key);
    if (deliver_) deliver_(id, snapshot);
  });
  scheduled_[key] = {timer, at};
}

void TaskAlertScheduler::rescheduleAllTasks(const std::vector<ReminderTask>& tasks) {
  for (const auto& [_, entry] : scheduled_) deadlines_.cancel(entry.first);
  scheduled_.clear();

  const Instant now = deadlines_.now();
  const auto lead = std::chrono::minutes(leadMinutes());
  // Calendar days in the shown zone, so a clock change inside the window moves the edge with it.
  const QDateTime horizonDate = AppClock::toDateTime(now, AppClock::zone()).addDays(kHorizonDays);
  if (!horizonDate.isValid()) return;
  const Instant horizon = fromMSecs(horizonDate.toMSecsSinceEpoch());

  for (const auto& task : tasks) {
    if (isMuted_ && isMuted_(task.accountId, now)) continue;
    if (task.completedAt || !task.dueDate) continue;
    // Due exactly now is skipped. Due in 10 minutes with a lead of 15 gives a time 5 minutes past,
    // raised to now below.
    if (*task.dueDate <= now || *task.dueDate > horizon) continue;
    if (dismissed_.count(dismissalKey(task))) continue;
    // A fire time already passed fires at once.
    arm(task.id, std::max(*task.dueDate - lead, now), task);
  }
}

void TaskAlertScheduler::snooze(const ReminderTaskID& id, int minutes, const ReminderTask& snapshot) {
  const Instant now = deadlines_.now();
  arm(id, minutes > 0 ? now + std::chrono::minutes(minutes) : now, snapshot);
}

void TaskAlertScheduler::cancelScheduled(const ReminderTaskID& id) {
  auto it = scheduled_.find(id.storageKey());
  if (it == scheduled_.end()) return;
  deadlines_.cancel(it->second.first);
  scheduled_.erase(it);
}

void TaskAlertScheduler::dismissPermanently(const ReminderTask& task) {
  // Recorded as well as cancelled, so that later rebuilds skip it.
  dismissed_.insert(dismissalKey(task));
  cancelScheduled(task.id);
}

}  // namespace tovrin_app
