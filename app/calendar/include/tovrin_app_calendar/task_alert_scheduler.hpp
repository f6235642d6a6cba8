#pragma once
// When a reminder task's in-app alert fires: one deadline per task, the lead time before its
// due time. Shows nothing itself; a firing deadline hands the task to the reminder model.
//
// States of one task's alert:
//   armed (a deadline at due - lead, or at once when that has passed) -> delivered by the model;
//   delivered -> snoozed (a deadline minutes from now) -> delivered again;
//   any -> dismissed (its key "storage key|due seconds" kept in memory; a new due time is a
//   new key, so an edited task is armed again).
// A rebuild cancels every deadline, snoozes included, and arms afresh. Deadlines are absolute
// (DeadlineTimer), so sleep and clock changes never make an alert late by more than a slice.
// GUI thread only.

#include <QObject>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tovrin_app/task_contact.hpp"
#include "tovrin_app_services/deadline_timer.hpp"

namespace tovrin_app {

class TaskAlertScheduler final : public QObject {
  Q_OBJECT

 public:
  static constexpr int kHorizonDays = 60;

  using Deliver = std::function<void(const ReminderTaskID&, const ReminderTask&)>;

  // `now`: the clock (nothing: the system clock). `leadMinutes`: minutes before the due time
  // (nothing: the shared meeting reminder setting); clamped to 0...1440.
  explicit TaskAlertScheduler(std::function<Instant()> now = {}, std::function<int()> leadMinutes = {},
                              QObject* parent = nullptr);

  void setDeliver(Deliver deliver) { deliver_ = std::move(deliver); }
  void setIsMuted(std::function<bool(const AccountID&, Instant)> isMuted) { isMuted_ = std::move(isMuted); }

  void rescheduleAllTasks(const std::vector<ReminderTask>& tasks);
  void snooze(const ReminderTaskID& id, int minutes, const ReminderTask& snapshot);
  void cancelScheduled(const ReminderTaskID& id);
  void dismissPermanently(const ReminderTask& task);

  // "storage key|due time as seconds since 1970" ("0.0" without a due time).
  static std::string dismissalKey(const ReminderTask& task);
  static std::string secondsText(double seconds);

  Instant now() const { return deadlines_.now(); }
  int leadMinutes() const;
  DeadlineTimer& deadlines() { return deadlines_; }
  const std::set<std::string>& dismissedKeys() const { return dismissed_; }
  // When the task's deadline fires; nothing when none is armed.
  std::optional<Instant> scheduledAt(const ReminderTaskID& id) const;
  std::size_t scheduledCount() const { return scheduled_.size(); }

 private:
  void arm(const ReminderTaskID& id, Instant at, const ReminderTask& snapshot);

  DeadlineTimer deadlines_;
  std::function<int()> leadMinutes_;
  std::function<bool(const AccountID&, Instant)> isMuted_;
  Deliver deliver_;
  std::map<std::string, std::pair<DeadlineTimer::Id, Instant>> scheduled_;  // by storage key
  std::set<std::string> dismissed_;
};

}  // namespace tovrin_app
