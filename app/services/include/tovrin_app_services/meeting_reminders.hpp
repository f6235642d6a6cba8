#pragma once
// When the in-app reminder of a meeting is raised: 15 minutes before each timed meeting of the
// current day. Shows nothing itself; deliveries go to the calendar model through hooks.
//
// States of one occurrence (key "providerEventId|start minute"):
//   armed (its fire time ahead) -> delivered by the alarm, or by catch-up when its fire time
//   passed less than 45 minutes ago and the meeting has not started;
//   delivered -> snoozed (a deadline, its event id held back) -> delivered again;
//   any -> dismissed (persisted, never delivered again).
// Every wait is an absolute deadline on one DeadlineTimer, so sleep and clock changes never
// make a reminder late by more than a slice; the schedule is rebuilt at local midnight, on
// wake and on clock or time-zone changes. GUI thread only.

#include <QString>
#include <QTimeZone>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tovrin_app/calendar.hpp"
#include "tovrin_app_services/deadline_timer.hpp"

namespace tovrin_app {

class Preferences;

// What decides when meeting reminders fire; the calendar model hands it the events that may
// remind and tells it about dismissals and snoozes.
class MeetingReminderScheduler {
 public:
  virtual ~MeetingReminderScheduler() = default;
  virtual void rescheduleAllEvents(const std::vector<CalendarEvent>& events) = 0;
  virtual void dismissPermanently(const std::string& occurrenceKey) = 0;
  virtual void snooze(const CalendarEvent& event, int minutes) = 0;
};

// Start, then title with numbers compared by value ("Review 2" before "Review 10") and letters
// without regard to case: the order reminders are queued in.
int naturalTitleCompare(const QString& a, const QString& b);
bool meetingReminderOrderLess(const CalendarEvent& a, const CalendarEvent& b);

struct MeetingReminderHooks {
  // Queues the due reminders, in order (the model's presentMeetingReminders).
  std::function<void(const std::vector<std::pair<CalendarEvent, std::string>>&)> present;
  // Whether an alert with this key is queued or shown.
  std::function<bool(const std::string&)> isActiveInQueue;
  // The model collects its events and calls rescheduleAllEvents again.
  std::function<void()> refreshSchedule;
  std::function<bool(const AccountID&, Instant)> isMuted;
  // One info line under "meeting.reminder" with its JSON context.
  std::function<void(const QString& message, const QString& contextJson)> log;
  // The user's time zone; nothing: the system's, read afresh.
  std::function<QTimeZone()> timeZone;
};

class MeetingReminderCoordinator final : public QObject, public MeetingReminderScheduler {
  Q_OBJECT

 public:
  static constexpr std::chrono::seconds kLeadTime{900};
  static constexpr std::chrono::seconds kCatchUpWindow{2700};
  static constexpr std::size_t kStoredDismissedKeys = 800;
  static constexpr const char* kDismissedKey = "meetingReminders.dismissedOccurrenceKeys";

  // `preferences` holds the dismissed keys; `now`: the clock (nothing: the system clock).
  explicit MeetingReminderCoordinator(Preferences& preferences, std::function<Instant()> now = {},
                                      QObject* parent = nullptr);

  // Sets the model's hooks and loads the dismissed keys; before that nothing is presented.
  void attach(MeetingReminderHooks hooks);

  void rescheduleAllEvents(const std::vector<CalendarEvent>& events) override;
  void dismissPermanently(const std::string& occurrenceKey) override;
  void snooze(const CalendarEvent& event, int minutes) override;

  // Resume, clock and time-zone changes: what fell due runs now, then the day is rebuilt.
  void systemDidWake() { timeChanged(); }
  void clockOrTimeZoneChanged() { timeChanged(); }

  static std::string occurrenceKey(const CalendarEvent& event);
  bool isStale(const CalendarEvent& event) const;
  // "reason: title start=…" and the context JSON of one delivery.
  static std::pair<QString, QString> logLine(const CalendarEvent& event, const QString& reason, Instant now);

  DeadlineTimer& deadlines() { return deadlines_; }
  const std::set<std::string>& dismissedOccurrenceKeys() const { return dismissed_; }
  const std::set<std::string>& snoozedProviderEventIds() const { return snoozedIds_; }
  std::optional<Instant> scheduledAlarm() const { return alarmAt_; }

 private:
  using Pair = std::pair<CalendarEvent, std::string>;
  QTimeZone zone() const;
  std::optional<Instant> fireTime(const CalendarEvent& event) const;
  bool isMuted(const CalendarEvent& event) const;
  std::vector<CalendarEvent> timedMeetingsStartingToday(const std::vector<CalendarEvent>& events, Instant now) const;
  bool passesCommonFilter(const CalendarEvent& event) const;
  void deliverCatchUp(const std::vector<CalendarEvent>& today, Instant now);
  void armNextAlarm(const std::vector<CalendarEvent>& today, Instant now);
  void deliverBatch(const std::vector<Pair>& batch);
  void logFiring(const CalendarEvent& event, const QString& reason);
  void armMidnight();
  void timeChanged();
  void loadDismissed();
  void persistDismissed();

  Preferences& preferences_;
  DeadlineTimer deadlines_;
  std::unique_ptr<MeetingReminderHooks> hooks_;
  std::map<std::string, DeadlineTimer::Id> snoozeTimers_;
  std::set<std::string> snoozedIds_;
  std::set<std::string> dismissed_;
  std::optional<DeadlineTimer::Id> alarm_;
  std::optional<Instant> alarmAt_;
  std::optional<DeadlineTimer::Id> midnight_;
  std::vector<CalendarEvent> lastEvents_;
};

}  // namespace tovrin_app
