/*
 * Checks the reminder and notification settings and the default times for an out-of-office period.
 * The settings tests write raw values to the shared preferences and read them back through the
 * typed functions, which replace or limit what does not fit. The time tests pass fixed moments in
 * a named zone, so the machine's own zone and clock play no part.
 */
#include "tovrin_app_platform/reminder_settings.hpp"

#include <gtest/gtest.h>

#include <QTimeZone>

#include "tovrin_app_platform/app_group.hpp"

namespace tovrin_app {
namespace {

class ReminderSettings : public ::testing::Test {
 protected:
  // The preferences are shared by the whole process, so values left by an earlier test would hide
  // the defaults.
  void SetUp() override { prefs().clearAll(); }
  static Preferences& prefs() { return TovrinAppGroup::preferences(); }
};

TEST_F(ReminderSettings, DefaultsClampingAndKinds) {
  using namespace MeetingReminderUserSettings;
  EXPECT_TRUE(MailNotificationUserSettings::newMailEnabled());
  EXPECT_EQ(allDayReminderHour(), 9);
  EXPECT_EQ(allDayReminderMinute(), 0);
  EXPECT_EQ(minutesBeforeTimedEvent(), 15);
  EXPECT_EQ(inAppReminderPresentationMode(), InAppReminderPresentationMode::both);

  // A number out of range moves to the nearest limit and does not fall back to the default: hour
  // 30 reads as 23, minute -5 as 0, and 5000 minutes as 1440, a full day.
  prefs().setValue(QStringLiteral("meetingReminders.allDayReminderHour"), 30);
  prefs().setValue(QStringLiteral("meetingReminders.allDayReminderMinute"), -5);
  prefs().setValue(QStringLiteral("meetingReminders.minutesBeforeTimedEvent"), 5000);
  // The capital letter keeps this from matching the banner mode, so the default, both, is used.
  prefs().setValue(QStringLiteral("meetingReminders.presentationMode"), QStringLiteral("Banner"));
  EXPECT_EQ(allDayReminderHour(), 23);
  EXPECT_EQ(allDayReminderMinute(), 0);
  EXPECT_EQ(minutesBeforeTimedEvent(), 1440);
  EXPECT_EQ(inAppReminderPresentationMode(), InAppReminderPresentationMode::both);

  // A value of the wrong kind gives the default of 15, even where it could be converted: neither
  // the text "30" nor the fraction 7.5 is accepted.
  prefs().setValue(QStringLiteral("meetingReminders.minutesBeforeTimedEvent"), QStringLiteral("30"));
  EXPECT_EQ(minutesBeforeTimedEvent(), 15);
  prefs().setValue(QStringLiteral("meetingReminders.minutesBeforeTimedEvent"), 7.5);
  EXPECT_EQ(minutesBeforeTimedEvent(), 15);
  // The setter limits the value before storing it, which the raw read below shows.
  setMinutesBeforeTimedEvent(2000);
  EXPECT_EQ(prefs().value(QStringLiteral("meetingReminders.minutesBeforeTimedEvent")).toInt(), 1440);
  setInAppReminderPresentationMode(InAppReminderPresentationMode::modal);
  EXPECT_EQ(inAppReminderPresentationMode(), InAppReminderPresentationMode::modal);
  MailNotificationUserSettings::setNewMailEnabled(false);
  EXPECT_FALSE(MailNotificationUserSettings::newMailEnabled());
  EXPECT_TRUE(showsBanner(InAppReminderPresentationMode::banner));
  EXPECT_FALSE(showsCenterModal(InAppReminderPresentationMode::banner));
  EXPECT_EQ(settingsMenuTitle(InAppReminderPresentationMode::modal), QStringLiteral("Center window only"));
}

TEST(TodoBarSettings, OutOfOfficeDefaultTimes) {
  using namespace MailTodoBarUserSettings;
  const QTimeZone zone("Europe/Berlin");
  const QDateTime mondayLate(QDate(2026, 3, 2), QTime(23, 30), zone);
  const QDateTime mondayEarly(QDate(2026, 3, 2), QTime(7, 0), zone);
  const QDateTime tuesdaySix(QDate(2026, 3, 3), QTime(18, 0), zone);
  // The end is 18:00 on the day after the given moment, whether that is 23:30 or 7:00 on Monday.
  EXPECT_EQ(outOfOfficeDefaultEnd(mondayLate), tuesdaySix);
  EXPECT_EQ(outOfOfficeDefaultEnd(mondayEarly), tuesdaySix);
  // At 20:00 the working day is over, yet start and end of day stay on the same date, at the
  // working hours 8 and 18.
  const QDateTime evening(QDate(2026, 3, 2), QTime(20, 0), zone);
  EXPECT_EQ(outOfOfficeDefaultStart(evening), QDateTime(QDate(2026, 3, 2), QTime(8, 0), zone));
  EXPECT_EQ(outOfOfficeEndOfDay(evening), QDateTime(QDate(2026, 3, 2), QTime(18, 0), zone));
  EXPECT_EQ(normalizedWorkHourRange(), std::make_pair(8, 18));
}

}  // namespace
}  // namespace tovrin_app
