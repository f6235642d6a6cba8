/*
 * Writes timestamps as UTC text and reads them back, in integers throughout so that no nanosecond
 * is lost. Reading goes left to right through one Reader, which holds the position; the date and
 * time ranges are checked once the whole text has been read. Text that is refused ends in a
 * StoreError.
 */
#include <date/date.h>

#include <cstdint>
#include <cstdio>

#include "tovrin_store/error.hpp"
#include "tovrin_store/util.hpp"

namespace tovrin_store::util {

std::string format_dt(Time t) {
  // Whole seconds and days in integers: the start of the first day a timestamp holds lies
  // outside its range, so no day may be turned back into nanoseconds.
  constexpr std::int64_t kNanos = 1000000000;
  const std::int64_t count = t.time_since_epoch().count();
  std::int64_t whole = count / kNanos;
  std::int64_t nanos = count % kNanos;
  // Division rounds toward zero, so times before 1970 need a borrow: a count of -1 gives 0 s and
  // -1 ns, made -1 s and 999999999 ns here.
  if (nanos < 0) {
    nanos += kNanos;
    --whole;
  }
  std::int64_t day_count = whole / 86400;
  std::int64_t s = whole % 86400;
  // The same borrow for days: -1 s becomes second 86399 of day -1, which is 1969-12-31T23:59:59.
  if (s < 0) {
    s += 86400;
    --day_count;
  }
  const date::year_month_day ymd{date::sys_days{date::days{static_cast<int>(day_count)}}};
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02lld:%02lld:%02lld", static_cast<int>(ymd.year()),
                        static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                        static_cast<long long>(s / 3600), static_cast<long long>(s / 60 % 60),
                        static_cast<long long>(s % 60));
  std::string out(buf, static_cast<std::size_t>(n));
  if (nanos != 0) {
    // Takes the shortest of 3, 6 or 9 digits that keeps the value exact: 500000000 gives .500,
    // 250000 gives .000250 and 1500 gives .000001500.
    if (nanos % 1000000 == 0)
      n = std::snprintf(buf, sizeof buf, ".%03lld", static_cast<long long>(nanos / 1000000));
    else if (nanos % 1000 == 0)
      n = std::snprintf(buf, sizeof buf, ".%06lld", static_cast<long long>(nanos / 1000));
    else
      n = std::snprintf(buf, sizeof buf, ".%09lld", static_cast<long long>(nanos));
    out.append(buf, static_cast<std::size_t>(n));
  }
  out += "+00:00";
  return out;
}

namespace {

[[noreturn]] void fault(const char* text) { throw StoreError::message(text); }

class Reader {
 public:
  explicit Reader(std::string_view s) : s_(s) {}
  bool done() const { return pos_ >= s_.size(); }
  // Neither peek() nor skip() checks for the end, so done() must be tested before the character is
  // read.
  char peek() const { return s_[pos_]; }
  // Takes exactly `count` digits, with no sign or space allowed. The callers ask for four at most,
  // so the int cannot overflow.
  int digits(std::size_t count) {
    int v = 0;
    for (std::size_t i = 0; i < count; ++i) {
      if (done()) fault("premature end of input");
      const char c = s_[pos_];
      if (c < '0' || c > '9') fault("input contains invalid characters");
      v = v * 10 + (c - '0');
      ++pos_;
    }
    return v;
  }
  void expect(char c) {
    if (done()) fault("premature end of input");
    if (s_[pos_] != c) fault("input contains invalid characters");
    ++pos_;
  }
  void skip() { ++pos_; }

 private:
  std::string_view s_;
  std::size_t pos_ = 0;
};

}  // namespace

Time parse_dt(std::string_view text) {
  using namespace std::chrono;
  Reader r(text);
  const int year = r.digits(4);
  r.expect('-');
  const int month = r.digits(2);
  r.expect('-');
  const int day = r.digits(2);
  if (r.done()) fault("premature end of input");
  const char sep = r.peek();
  if (sep != 'T' && sep != 't' && sep != ' ') fault("input contains invalid characters");
  r.skip();
  const int hour = r.digits(2);
  r.expect(':');
  const int minute = r.digits(2);
  r.expect(':');
  const int second = r.digits(2);
  long long nanos = 0;
  if (!r.done() && r.peek() == '.') {
    r.skip();
    int count = 0;
    while (!r.done() && r.peek() >= '0' && r.peek() <= '9') {
      // Digits after the ninth are read but dropped, so the fraction is cut, not rounded.
      if (count < 9) nanos = nanos * 10 + (r.peek() - '0');
      ++count;
      r.skip();
    }
    if (count == 0) fault("input contains invalid characters");
    // Scales a short fraction up to nanoseconds: .5 is 5 after one digit, and eight more factors
    // of ten make it 500000000.
    for (int i = count; i < 9; ++i) nanos *= 10;
  }
  // The offset is required: 2024-01-01T00:00:00 with nothing after it is refused here.
  if (r.done()) fault("premature end of input");
  int offset_minutes = 0;
  const char z = r.peek();
  if (z == 'Z' || z == 'z') {
    r.skip();
  } else if (z == '+' || z == '-') {
    r.skip();
    const int oh = r.digits(2);
    r.expect(':');
    const int om = r.digits(2);
    if (oh > 23 || om > 59) fault("input is out of range");
    // The sign covers hours and minutes together: -05:30 gives -330. It is subtracted below, so
    // 12:00 at -05:30 becomes 17:30 UTC.
    offset_minutes = (oh * 60 + om) * (z == '-' ? -1 : 1);
  } else {
    fault("input contains invalid characters");
  }
  if (!r.done()) fault("trailing input");
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60)
    fault("input is out of range");
  const date::year_month_day ymd{date::year{year}, date::month{static_cast<unsigned>(month)},
                                 date::day{static_cast<unsigned>(day)}};
  // The test above lets day 31 through for every month; this one refuses days the month lacks,
  // such as 2023-02-29.
  if (!ymd.ok()) fault("no possible date and time matching input");
  // A leap second folds into the next second. Counted in seconds first, so a year a
  // timestamp cannot hold is refused instead of overflowing.
  const seconds at = date::sys_days{ymd}.time_since_epoch() + hours{hour} + minutes{minute} + seconds{second} -
                     minutes{offset_minutes};
  const auto t = tovrin_domain::checked_timestamp_from_unix(at.count(), nanos);
  if (!t) fault("input is out of range");
  return *t;
}

}  // namespace tovrin_store::util
