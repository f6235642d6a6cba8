/*
 * Checks which days and Unix times convert to a nanosecond timestamp and which are refused. One
 * test probes whole days around both limits; the other runs a table of second and nanosecond pairs
 * and splits each accepted result back into its parts.
 */
#include "tovrin_domain/time.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace tovrin_domain {
namespace {

TEST(TimestampFromDay, OnlyDaysTheRangeHolds) {
  using std::chrono::days;
  using std::chrono::sys_days;
  EXPECT_EQ(timestamp_from_day(sys_days{days{0}}), timestamp_from_unix(0));
  EXPECT_EQ(timestamp_from_day(sys_days{days{19875}}), timestamp_from_unix(19875LL * 86400));
  // The day limit is symmetric and tighter than signed 64-bit nanoseconds: midnight of day 106751
  // is 9223286400 s, below the maximum of about 9223372036 s, yet it is refused.
  EXPECT_TRUE(timestamp_from_day(sys_days{days{106750}}));
  EXPECT_TRUE(timestamp_from_day(sys_days{days{-106750}}));
  EXPECT_FALSE(timestamp_from_day(sys_days{days{106751}}));
  EXPECT_FALSE(timestamp_from_day(sys_days{days{-106751}}));
  EXPECT_FALSE(timestamp_from_day(sys_days{days{-349838}}));
}

TEST(CheckedTimestampFromUnix, EdgeYears) {
  using std::chrono::year;
  using std::chrono::sys_days;
  // Seconds from the epoch to midnight UTC. The table adds the time of day: 763 is 00:12:43 and
  // 85636 is 23:47:16.
  const auto day = [](int y, unsigned m, unsigned d) {
    return std::chrono::duration_cast<std::chrono::seconds>(sys_days{year{y} / m / d}.time_since_epoch()).count();
  };
  struct Case {
    std::int64_t seconds;
    std::int64_t nanos;
    bool held;
  };
  // The range ends at 1677-09-21T00:12:43.145224192Z and 2262-04-11T23:47:16.854775807Z.
  const Case cases[] = {
      {0, 0, true},
      {day(1677, 9, 21) + 763, 145224192, true},
      {day(1677, 9, 21) + 763, 145224191, false},
      {day(1677, 9, 20), 0, false},
      {day(1678, 1, 1), 0, true},
      {day(2261, 12, 31), 999999999, true},
      {day(2262, 4, 11) + 85636, 854775807, true},
      {day(2262, 4, 11) + 85636, 854775808, false},
      {day(2262, 4, 12), 0, false},
      {day(0, 1, 1), 0, false},
      {day(9999, 12, 31) + 86399, 0, false},
      {std::numeric_limits<std::int64_t>::max(), 0, false},
      {std::numeric_limits<std::int64_t>::min(), 0, false},
  };
  for (const Case& c : cases) {
    const auto t = checked_timestamp_from_unix(c.seconds, c.nanos);
    ASSERT_EQ(t.has_value(), c.held) << c.seconds << "s " << c.nanos << "ns";
    if (!t) continue;
    // Split back into whole seconds and a fraction, as the earliest instant cannot be summed.
    std::int64_t whole = t->time_since_epoch().count() / 1000000000;
    std::int64_t fraction = t->time_since_epoch().count() % 1000000000;
    // Division truncates toward zero, so instants before 1970 can leave a negative fraction. The
    // earliest one splits into -9223372036 and -854775808, then becomes -9223372037 and 145224192.
    if (fraction < 0) {
      fraction += 1000000000;
      --whole;
    }
    EXPECT_EQ(whole, c.seconds);
    EXPECT_EQ(fraction, c.nanos);
  }
}

}  // namespace
}  // namespace tovrin_domain
