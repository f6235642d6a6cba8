#include "tovrin_app_platform/app_clock.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace tovrin_app {
namespace {

using namespace std::chrono_literals;

// A pinned clock answers its instant in the zone it was given, across the day line and the
// nights clocks change; reset gives back the system's time and zone.
TEST(AppClock, APinnedClockAnswersItsInstantInItsZone) {
  struct Case {
    const char* zone;
    QDate day;
    QTime time;
    qint64 utcOffset;  // seconds at that moment
  };
  for (const Case& c : {Case{"UTC", QDate(2026, 12, 31), QTime(23, 59, 30), 0},
                        Case{"Pacific/Kiritimati", QDate(2026, 1, 1), QTime(0, 0, 30), 14 * 3600},
                        Case{"Pacific/Honolulu", QDate(2026, 12, 31), QTime(22, 20), -10 * 3600},
                        Case{"Europe/Berlin", QDate(2026, 3, 29), QTime(3, 30), 2 * 3600},
                        Case{"America/New_York", QDate(2026, 11, 1), QTime(0, 30), -4 * 3600}}) {
    SCOPED_TRACE(c.zone);
    const QByteArray before = qgetenv("TZ");
    {
      PinnedAppClock pin(c.day, c.time, c.zone);
      EXPECT_EQ(AppClock::today(), c.day);
      EXPECT_EQ(AppClock::nowLocal().time(), c.time);
      EXPECT_EQ(AppClock::zone().id(), QByteArray(c.zone));
      EXPECT_EQ(AppClock::nowLocal().offsetFromUtc(), c.utcOffset);
      // Qt's own local time follows the pinned zone, so conversions elsewhere agree.
      EXPECT_EQ(QDateTime::fromMSecsSinceEpoch(AppClock::msecsSinceEpoch()).time(), c.time);
      EXPECT_EQ(AppClock::nowUtc().toMSecsSinceEpoch(), AppClock::msecsSinceEpoch());
      EXPECT_EQ(AppClock::secsSinceEpoch(), AppClock::msecsSinceEpoch() / 1000);
      // A stopped clock stands still until moved.
      const auto at = AppClock::now();
      std::this_thread::sleep_for(2ms);
      EXPECT_EQ(AppClock::now(), at);
      AppClock::advanceForTesting(1h);
      EXPECT_EQ(AppClock::now(), at + 1h);
    }
    EXPECT_EQ(qgetenv("TZ"), before);
  }
  const auto system = std::chrono::system_clock::now();
  EXPECT_LT(std::chrono::abs(AppClock::now() - system), 60s);
}

TEST(AppClock, ARunningClockGoesOnFromItsStart) {
  const auto start = AppClock::fromDateTime(QDateTime(QDate(2026, 10, 25), QTime(0, 30), QTimeZone::utc()));
  PinnedAppClock pin(start, "Europe/Berlin", true);
  std::this_thread::sleep_for(5ms);
  EXPECT_GT(AppClock::now(), start);
  EXPECT_LT(AppClock::now(), start + 1h);
  EXPECT_EQ(AppClock::today(), QDate(2026, 10, 25));
}

}  // namespace
}  // namespace tovrin_app
