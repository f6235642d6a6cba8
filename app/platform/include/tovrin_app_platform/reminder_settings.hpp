#pragma once
// New-mail notifications, reminder timing and presentation, and the fixed work-hour range with
// the out-of-office default times. Read afresh from the shared settings on every use.

#include <QDateTime>
#include <QObject>
#include <QString>
#include <optional>
#include <utility>
#include <vector>

namespace tovrin_app {

namespace MailNotificationUserSettings {
bool newMailEnabled();
void setNewMailEnabled(bool on);
}  // namespace MailNotificationUserSettings

enum class InAppReminderPresentationMode { banner, modal, both };

QString rawValue(InAppReminderPresentationMode m);
std::optional<InAppReminderPresentationMode> inAppReminderPresentationModeFromRaw(const QString& raw);
const std::vector<InAppReminderPresentationMode>& allPresentationModes();
bool showsBanner(InAppReminderPresentationMode m);
bool showsCenterModal(InAppReminderPresentationMode m);
QString settingsMenuTitle(InAppReminderPresentationMode m);

// Announces each write of the presentation mode (GUI thread), so overlays already on screen
// follow it.
class ReminderPresentationChanges : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
 signals:
  void changed();
};

namespace MeetingReminderUserSettings {
int allDayReminderHour();
void setAllDayReminderHour(int v);
int allDayReminderMinute();
void setAllDayReminderMinute(int v);
int minutesBeforeTimedEvent();
void setMinutesBeforeTimedEvent(int v);
InAppReminderPresentationMode inAppReminderPresentationMode();
void setInAppReminderPresentationMode(InAppReminderPresentationMode m);
ReminderPresentationChanges& presentationModeChanges();
}  // namespace MeetingReminderUserSettings

namespace MailTodoBarUserSettings {
std::pair<int, int> normalizedWorkHourRange();  // (8, 18)
// The times are taken in the local time zone of `reference` (pass local time).
QDateTime outOfOfficeDefaultStart(const QDateTime& reference);  // 08:00 of the reference's day
QDateTime outOfOfficeEndOfDay(const QDateTime& reference);      // 18:00 of the reference's day
QDateTime outOfOfficeDefaultEnd(const QDateTime& after);        // 18:00 of the following day
}  // namespace MailTodoBarUserSettings

}  // namespace tovrin_app
