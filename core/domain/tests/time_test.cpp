#include "tovrin_domain/time.hpp"

#include <gtest/gtest.h>

namespace tovrin_domain {
namespace {

TEST(TimestampFromDay, OnlyDaysTheRangeHolds) {
  using std::chrono::days;
  using std::chrono::sys_days;
  EXPECT_EQ(timestamp_from_day(sys_days{days{0}}), timestamp_from_unix(0));
  EXPECT_EQ(timestamp_from_day(sys_days{days{19875}}), timestamp_from_unix(19875LL * 86400));
  EXPECT_TRUE(timestamp_from_day(sys_days{days{106750}}));
  EXPECT_TRUE(timestamp_from_day(sys_days{days{-106750}}));
  EXPECT_FALSE(timestamp_from_day(sys_days{days{106751}}));
  EXPECT_FALSE(timestamp_from_day(sys_days{days{-106751}}));
  EXPECT_FALSE(timestamp_from_day(sys_days{days{-349838}}));
}

}  // namespace
}  // namespace tovrin_domain
