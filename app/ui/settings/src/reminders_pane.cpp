/*
 * Backs the notification, reminder and sound settings page, reading from the platform settings
 * classes at each call and keeping no copy here. A setter writes the value and then emits changed
 * so the page reads again. The setters for reminder times also call a process-wide refresh
 * callback, after the write, so that the callback finds the new times. Lists such as sounds and
 * presentation modes are exchanged with the page by position.
 */
#include "tovrin_app_ui_settings/reminders_pane.hpp"

#include <QLocale>
#include <QTime>
#include <algorithm>

#include "tovrin_app_platform/reminder_settings.hpp"
#include "tovrin_app_platform/sound_settings.hpp"

namespace tovrin_app {

namespace {

// A function-local static is built on first use, so the callback can be installed at any point of
// startup. Each pane in the process shares it.
std::function<void()>& scheduleRefresh() {
  static std::function<void()> refresh;
  return refresh;
}

void replan() {
  // Until a callback is installed the std::function is empty, and calling it would throw.
  if (scheduleRefresh()) scheduleRefresh()();
}

// Slot numbers come from the page; one outside the table gives no slot, which callers treat as
// nothing to read, write or play.
std::optional<TovrinMailSoundSettings::Slot> slotAt(int i) {
  const auto& all = TovrinMailSoundSettings::allSlots();
  if (i < 0 || i >= static_cast<int>(all.size())) return std::nullopt;
  return all[static_cast<std::size_t>(i)];
}

}  // namespace

void RemindersPaneSettings::setScheduleRefresh(std::function<void()> refresh) { scheduleRefresh() = std::move(refresh); }

// Whole hours above 60 are shown as hours: 120 gives "2 hours before", while 90 stays "90 minutes
// before".
QString RemindersPaneSettings::minutesLabel(int minutes) {
  if (minutes == 0) return QStringLiteral("At start or due time");
  if (minutes == 1) return QStringLiteral("1 minute before");
  if (minutes == 60) return QStringLiteral("1 hour before");
  if (minutes > 60 && minutes % 60 == 0) return QString::number(minutes / 60) + QStringLiteral(" hours before");
  return QString::number(minutes) + QStringLiteral(" minutes before");
}

bool RemindersPaneSettings::newMailNotifications() const { return MailNotificationUserSettings::newMailEnabled(); }

void RemindersPaneSettings::setNewMailNotifications(bool on) {
  // No permission to ask for here: the desktop's notification service shows what it is sent.
  MailNotificationUserSettings::setNewMailEnabled(on);
  emit changed();
}

int RemindersPaneSettings::minutesBefore() const { return MeetingReminderUserSettings::minutesBeforeTimedEvent(); }

void RemindersPaneSettings::setMinutesBefore(int minutes) {
  // The range runs from the start of the event to 1440 minutes, one full day ahead.
  MeetingReminderUserSettings::setMinutesBeforeTimedEvent(std::clamp(minutes, 0, 1440));
  emit changed();
  replan();
}

QVariantList RemindersPaneSettings::minuteChoices() const {
  std::vector<int> minutes{0, 5, 10, 15, 30, 45, 60, 120};
  const int current = minutesBefore();
  // A stored value outside the fixed list is added in order, so the page can still select it: 20
  // lands between 15 and 30.
  if (std::find(minutes.begin(), minutes.end(), current) == minutes.end()) {
    minutes.push_back(current);
    std::sort(minutes.begin(), minutes.end());
  }
  QVariantList out;
  for (int m : minutes) out << QVariantMap{{"minutes", m}, {"label", minutesLabel(m)}};
  return out;
}

int RemindersPaneSettings::allDayHour() const { return MeetingReminderUserSettings::allDayReminderHour(); }
int RemindersPaneSettings::allDayMinute() const { return MeetingReminderUserSettings::allDayReminderMinute(); }

void RemindersPaneSettings::setAllDayTime(int hour, int minute) {
  MeetingReminderUserSettings::setAllDayReminderHour(std::clamp(hour, 0, 23));
  MeetingReminderUserSettings::setAllDayReminderMinute(std::clamp(minute, 0, 59));
  emit changed();
  replan();
}

QString RemindersPaneSettings::timeLabel(int hour, int minute) const {
  QString format = QLocale().timeFormat(QLocale::ShortFormat);
  // Seconds are dropped from the locale's pattern: "HH:mm:ss" becomes "HH:mm", and the locale's
  // hour style is kept.
  format.remove(QStringLiteral(":ss"));
  return QLocale().toString(QTime(std::clamp(hour, 0, 23), std::clamp(minute, 0, 59)), format);
}

int RemindersPaneSettings::presentationIndex() const {
  const auto& modes = allPresentationModes();
  const auto it = std::find(modes.begin(), modes.end(), MeetingReminderUserSettings::inAppReminderPresentationMode());
  // A stored mode that is not in the list shows as the first entry; nothing is written back.
  return it == modes.end() ? 0 : static_cast<int>(it - modes.begin());
}

void RemindersPaneSettings::setPresentationIndex(int index) {
  const auto& modes = allPresentationModes();
  if (index < 0 || index >= static_cast<int>(modes.size())) return;
  MeetingReminderUserSettings::setInAppReminderPresentationMode(modes[static_cast<std::size_t>(index)]);
  emit changed();
}

QStringList RemindersPaneSettings::presentationTitles() const {
  QStringList out;
  for (auto m : allPresentationModes()) out << settingsMenuTitle(m);
  return out;
}

// soundId, setSoundId and preview take a position in allSlots, so these labels must stay in the
// same order as that table.
QStringList RemindersPaneSettings::slotLabels() const {
  return {QStringLiteral("Meetings, tasks & follow-ups"), QStringLiteral("New mail in inbox"),
          QStringLiteral("Delete message"), QStringLiteral("Send message")};
}

// Ids and labels are built from the same list in the same order, so one index fits both.
QStringList RemindersPaneSettings::soundChoiceIds() const {
  QStringList out;
  for (const auto& c : TovrinMailSoundSettings::allChoices()) out << c.id;
  return out;
}

QStringList RemindersPaneSettings::soundChoiceLabels() const {
  QStringList out;
  for (const auto& c : TovrinMailSoundSettings::allChoices()) out << c.label;
  return out;
}

QString RemindersPaneSettings::soundId(int slot) const {
  const auto s = slotAt(slot);
  return s ? TovrinMailSoundSettings::soundName(*s) : QString();
}

void RemindersPaneSettings::setSoundId(int slot, const QString& id) {
  const auto s = slotAt(slot);
  if (!s) return;
  TovrinMailSoundSettings::setSoundName(id, *s);
  emit changed();
}

void RemindersPaneSettings::preview(int slot) const {
  // Plays the sound stored for the slot, so a new choice must go through setSoundId before it can
  // be heard here.
  if (const auto s = slotAt(slot)) TovrinMailSoundSettings::playNamed(TovrinMailSoundSettings::soundName(*s));
}

}  // namespace tovrin_app
