#include <gtest/gtest.h>

#include "tovrin_store/error.hpp"
#include "tovrin_store/util.hpp"

using namespace std::chrono;
using tovrin_store::StoreError;
using tovrin_store::util::format_dt;
using tovrin_store::util::parse_dt;
using tovrin_store::util::Time;

TEST(StoreTimes, FormatsFractionOnlyWhenPresent) {
  const Time base = sys_days{year{2024} / 3 / 5} + hours{7} + minutes{8} + seconds{9};
  EXPECT_EQ(format_dt(base), "2024-03-05T07:08:09+00:00");
  EXPECT_EQ(format_dt(base + milliseconds{250}), "2024-03-05T07:08:09.250+00:00");
  EXPECT_EQ(format_dt(base + microseconds{1}), "2024-03-05T07:08:09.000001+00:00");
  EXPECT_EQ(format_dt(base + nanoseconds{5}), "2024-03-05T07:08:09.000000005+00:00");
}

TEST(StoreTimes, ParsesOffsetsToUtcAndRoundTrips) {
  EXPECT_EQ(parse_dt("2024-01-02T03:04:05Z"), parse_dt("2024-01-02T05:04:05+02:00"));
  const Time t = sys_days{year{2023} / 12 / 31} + hours{23} + nanoseconds{123456789};
  EXPECT_EQ(parse_dt(format_dt(t)), t);
  // The last instants a timestamp holds still read back.
  for (const Time edge : {Time::max(), Time::min()}) EXPECT_EQ(parse_dt(format_dt(edge)), edge);
}

TEST(StoreTimes, ParseFaultTexts) {
  struct Case {
    const char* input;
    const char* text;
  };
  const Case cases[] = {
      {"2024-01-02", "premature end of input"},
      {"2024-01-02T03:04:05", "premature end of input"},
      {"2024-01-02T03:04:05Zjunk", "trailing input"},
      {"2024-13-02T03:04:05Z", "input is out of range"},
      {"2024-02-30T03:04:05Z", "no possible date and time matching input"},
      {"2024-0x-02T03:04:05Z", "input contains invalid characters"},
      {"9999-12-31T23:59:59Z", "input is out of range"},
      {"2262-04-12T01:47:17+02:00", "input is out of range"},
      {"1677-09-21T00:12:43Z", "input is out of range"},
  };
  for (const auto& c : cases) {
    try {
      parse_dt(c.input);
      ADD_FAILURE() << c.input;
    } catch (const StoreError& e) {
      EXPECT_EQ(e.kind(), StoreError::Kind::Message);
      EXPECT_STREQ(e.what(), c.text) << c.input;
    }
  }
}
