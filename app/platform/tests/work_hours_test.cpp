/*
 * Pins down how work hours are normalised, judged against a moment and stored per account.
 * Settings are built directly, from defaults or from JSON, and compared after normalisation. The
 * store test writes through the shared preferences, so it clears them before it saves and loads.
 */
#include "tovrin_app_platform/work_hours.hpp"

#include <gtest/gtest.h>

#include <QJsonDocument>

#include "tovrin_app_platform/app_group.hpp"

namespace tovrin_app {
namespace {

TEST(WorkHours, Normalisation) {
  const auto d = AccountWorkHoursSettings::defaults(8, 18);
  EXPECT_EQ(d.startHour(), 8);
  EXPECT_EQ(d.endHour(), 18);
  EXPECT_EQ(d.workDays(), (std::vector<int>{2, 3, 4, 5, 6}));
  EXPECT_FALSE(d.hideOutsideWorkHours());
  struct Row {
    int start, end, wantStart, wantEnd;
  };
  // Out-of-range or reversed hours are adjusted, not refused, and the end lands after the start:
  // 10 to 10 becomes 10 to 11. The start stops at 22, and -3 to 1 gives 0 to 2, so an end of 1 is
  // raised too.
  for (const Row& r :
       {Row{23, 23, 22, 23}, Row{-3, 1, 0, 2}, Row{10, 10, 10, 11}, Row{5, 30, 5, 24}, Row{1, 0, 1, 2}}) {
    const AccountWorkHoursSettings s(r.start, r.end, {}, false, false);
    EXPECT_EQ(s.startHour(), r.wantStart) << r.start << "-" << r.end;
    EXPECT_EQ(s.endHour(), r.wantEnd) << r.start << "-" << r.end;
  }
  // Days run from 1 (Sunday) to 7: 0 and 9 are dropped, the repeated 2 is merged and the rest
  // sorted. A list with no valid day falls back to the default days.
  EXPECT_EQ(AccountWorkHoursSettings(8, 18, {7, 0, 2, 2, 9, 1}, false, false).workDays(), (std::vector<int>{1, 2, 7}));
  EXPECT_EQ(AccountWorkHoursSettings(8, 18, {0, 8}, false, false).workDays(),
            AccountWorkHoursSettings::defaultWorkDays());
}

TEST(WorkHours, WithinWorkHours) {
  const QTimeZone zone("America/New_York");
  const auto s = AccountWorkHoursSettings::defaults(8, 18);
  auto at = [&](int day, int h, int m) { return QDateTime(QDate(2026, 3, day), QTime(h, m), zone); };  // 2 = Monday
  EXPECT_FALSE(s.isWithinWorkHours(at(2, 7, 59), zone));
  EXPECT_TRUE(s.isWithinWorkHours(at(2, 8, 0), zone));
  EXPECT_TRUE(s.isWithinWorkHours(at(2, 17, 59), zone));
  EXPECT_FALSE(s.isWithinWorkHours(at(2, 18, 0), zone));
  EXPECT_FALSE(s.isWithinWorkHours(at(1, 12, 0), zone));  // Sunday
  const AccountWorkHoursSettings late(0, 24, {2}, false, false);
  EXPECT_TRUE(late.isWithinWorkHours(at(2, 23, 59), zone));
  // Hour 0 lies within 0 to 24, so it is the day, Tuesday, that refuses this one.
  EXPECT_FALSE(late.isWithinWorkHours(at(3, 0, 0), zone));
  // the same instant judged in another zone
  EXPECT_TRUE(s.isWithinWorkHours(at(2, 8, 30), zone));
  // 8:30 in New York is 7:30 in Chicago, before the start at 8.
  EXPECT_FALSE(s.isWithinWorkHours(at(2, 8, 30), QTimeZone("America/Chicago")));
}

TEST(WorkHours, JsonAndStore) {
  TovrinAppGroup::preferences().clearAll();
  const auto empty = AccountWorkHoursSettings::fromJson({});
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, AccountWorkHoursSettings::defaults(8, 18));
  // A missing key takes its default, but one of the wrong type rejects the whole record.
  EXPECT_FALSE(AccountWorkHoursSettings::fromJson(QJsonDocument::fromJson(R"({"startHour":"8"})").object()));
  EXPECT_FALSE(AccountWorkHoursSettings::fromJson(QJsonDocument::fromJson(R"({"hideOutsideWorkHours":1})").object()));

  const QUuid a = QUuid::createUuid(), b = QUuid::createUuid(), c = QUuid::createUuid(), d = QUuid::createUuid();
  const AccountWorkHoursSettings record(9, 17, {2, 4}, true, false);
  AccountWorkHoursStore::save(record, a);
  auto& prefs = TovrinAppGroup::preferences();
  prefs.setValue(AccountWorkHoursStore::key(b), QByteArray("not json"));
  prefs.setValue(AccountWorkHoursStore::key(c), QByteArray(R"({"startHour":"x"})"));
  const auto all = AccountWorkHoursStore::loadAll({a, b, c, d, a});
  EXPECT_EQ(all.size(), 1);
  ASSERT_TRUE(all.contains(a));
  EXPECT_EQ(*all.find(a), record);
  EXPECT_TRUE(AccountWorkHoursStore::key(a).startsWith(QStringLiteral("TovrinMail.accountWorkHours.")));
  // The prefix has 28 characters and a UUID without braces 36.
  EXPECT_EQ(AccountWorkHoursStore::key(a).size(), 28 + 36);
  // the unreadable value is left as stored
  EXPECT_EQ(prefs.value(AccountWorkHoursStore::key(b)).toByteArray(), QByteArray("not json"));
}

}  // namespace
}  // namespace tovrin_app
