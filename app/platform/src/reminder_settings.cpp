/*
 * Reads and writes the notification and meeting reminder settings in the shared preferences, and
 * computes default out-of-office times. Numbers are bounded on writing and again on reading, so a
 * value stored by other means still comes back in range. The presentation mode is stored as text,
 * and setting it is announced through presentationModeChanges(). The out-of-office functions store
 * nothing; they work from fixed hours in the time zone of the date they are given.
 */
#include "tovrin_app_platform/reminder_settings.hpp"

#include <QTimeZone>

#include "pref_values.hpp"

namespace tovrin_app {
namespace {

const QString kNewMail = QStringLiteral("TovrinMail.notifications.newMail");
const QString kAllDayHour = QStringLiteral("meetingReminders.allDayReminderHour");
const QString kAllDayMinute = QStringLiteral("meetingReminders.allDayReminderMinute");
const QString kMinutesBefore = QStringLiteral("meetingReminders.minutesBeforeTimedEvent");
const QString kPresentation = QStringLiteral("meetingReminders.presentationMode");

// The fallback is for absent or non-integer values only; one out of range is clamped. A stored
// hour of 30 reads as 23, not as the default 9.
int readClamped(const QString& key, int fallback, int lo, int hi) {
  const auto v = prefs::readInteger(key);
  return v ? static_cast<int>(prefs::clampTo(*v, lo, hi)) : fallback;
}

void writeClamped(const QString& key, int v, int lo, int hi) {
  prefs::suite().setValue(key, static_cast<int>(prefs::clampTo(v, lo, hi)));
}

// hour:minute:00 on the day of `date`, in its own time zone; a time in a daylight-saving gap
// moves to the next existing time, a repeated time takes the first.
QDateTime dateOnWorkday(const QDateTime& date, int hour, int minute) {
  const QDate day = date.date();
  const QTime wanted(hour, minute, 0);
  QDateTime candidate(day, wanted, date.timeZone());
  if (candidate.isValid()) {
    // Qt picks the first of two repeated times already; make sure of it.
    const QDateTime earlier = candidate.addSecs(-3600);
    // An hour earlier shows the same clock time only where clocks went back by an hour, as when
    // 02:30 occurs twice. On other days the test fails and candidate stays.
    if (earlier.date() == day && earlier.time() == wanted) candidate = earlier;
    return candidate;
  }
  // Tries each following minute for up to three hours. If clocks jump from 02:00 to 03:00 and
  // 02:30 is invalid, step 30 finds 03:00.
  for (int step = 1; step <= 180; ++step) {
    const QDateTime next(day, wanted.addSecs(step * 60), date.timeZone());
    if (next.isValid() && next.date() == day) return next;
  }
  // With no valid time found, as for an invalid date, the input comes back unchanged.
  return date;
}

}  // namespace

namespace MailNotificationUserSettings {
bool newMailEnabled() {
  const QVariant v = prefs::suite().value(kNewMail);
  // Notifications are on until the user has stored a choice.
  if (!v.isValid()) return true;
  return v.toBool();
}
void setNewMailEnabled(bool on) { prefs::suite().setValue(kNewMail, on); }
}  // namespace MailNotificationUserSettings

// These strings are what the settings hold. If one is changed, choices saved under the old text no
// longer match and read as both.
QString rawValue(InAppReminderPresentationMode m) {
  switch (m) {
    case InAppReminderPresentationMode::banner:
      return QStringLiteral("banner");
    case InAppReminderPresentationMode::modal:
      return QStringLiteral("modal");
    case InAppReminderPresentationMode::both:
      return QStringLiteral("both");
  }
  return {};
}

// inAppReminderPresentationModeFromRaw() searches this list, so a mode left out of it could be
// saved but not read back.
const std::vector<InAppReminderPresentationMode>& allPresentationModes() {
  static const std::vector<InAppReminderPresentationMode> all{
      InAppReminderPresentationMode::banner, InAppReminderPresentationMode::modal, InAppReminderPresentationMode::both};
  return all;
}

std::optional<InAppReminderPresentationMode> inAppReminderPresentationModeFromRaw(const QString& raw) {
  for (auto m : allPresentationModes()) {
    if (rawValue(m) == raw) return m;
  }
  return std::nullopt;
}

// Each of these two tests rules out the single mode that lacks the display, so both passes the two
// of them.
bool showsBanner(InAppReminderPresentationMode m) { return m != InAppReminderPresentationMode::modal; }
bool showsCenterModal(InAppReminderPresentationMode m) { return m != InAppReminderPresentationMode::banner; }

QString settingsMenuTitle(InAppReminderPresentationMode m) {
  switch (m) {
    case InAppReminderPresentationMode::banner:
      return QStringLiteral("Banner only");
    case InAppReminderPresentationMode::modal:
      return QStringLiteral("Center window only");
    case InAppReminderPresentationMode::both:
      return QStringLiteral("Banner and center window");
  }
  return {};
}

namespace MeetingReminderUserSettings {
// Together with the minute below, the default is 09:00.
int allDayReminderHour() { return readClamped(kAllDayHour, 9, 0, 23); }
void setAllDayReminderHour(int v) { writeClamped(kAllDayHour, v, 0, 23); }
int allDayReminderMinute() { return readClamped(kAllDayMinute, 0, 0, 59); }
void setAllDayReminderMinute(int v) { writeClamped(kAllDayMinute, v, 0, 59); }
// 15 minutes unless set, and at most 1440, which is one day.
int minutesBeforeTimedEvent() { return readClamped(kMinutesBefore, 15, 0, 1440); }
void setMinutesBeforeTimedEvent(int v) { writeClamped(kMinutesBefore, v, 0, 1440); }

InAppReminderPresentationMode inAppReminderPresentationMode() {
  const auto raw = prefs::readString(kPresentation);
  if (!raw) return InAppReminderPresentationMode::both;
  // Unknown text is treated like a missing setting.
  return inAppReminderPresentationModeFromRaw(*raw).value_or(InAppReminderPresentationMode::both);
}
void setInAppReminderPresentationMode(InAppReminderPresentationMode m) {
  prefs::suite().setValue(kPresentation, rawValue(m));
  // Sent after the value is stored, so a listener that reads the mode gets the new one. It is also
  // sent when the mode is set to what it already was.
  emit presentationModeChanges().changed();
}
// One object for the whole process, made on first use, so that listeners and the setter share it.
ReminderPresentationChanges& presentationModeChanges() {
  static ReminderPresentationChanges changes;
  return changes;
}
}  // namespace MeetingReminderUserSettings

namespace MailTodoBarUserSettings {
// The start and end functions below both take their hour from here: 08:00 and 18:00.
std::pair<int, int> normalizedWorkHourRange() { return {8, 18}; }

QDateTime outOfOfficeDefaultStart(const QDateTime& reference) {
  return dateOnWorkday(reference, normalizedWorkHourRange().first, 0);
}

QDateTime outOfOfficeEndOfDay(const QDateTime& reference) {
  return dateOnWorkday(reference, normalizedWorkHourRange().second, 0);
}

// Gives 18:00 on the day after the given one: 14:00 on 4 March leads to 18:00 on 5 March.
QDateTime outOfOfficeDefaultEnd(const QDateTime& after) {
  const QDateTime startOfDay = after.date().startOfDay(after.timeZone());
  QDateTime next = startOfDay.addDays(1);
  // If the next day cannot be formed, the end falls on the same day as the input.
  if (!next.isValid()) next = after;
  return outOfOfficeEndOfDay(next);
}
}  // namespace MailTodoBarUserSettings

}  // namespace tovrin_app
