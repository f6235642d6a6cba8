#include "tovrin_domain/time.hpp"

#include <limits>

namespace tovrin_domain {

Timestamp now_utc() {
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

Clock system_clock() { return [] { return now_utc(); }; }

Clock fixed_clock(Timestamp at) { return [at] { return at; }; }

std::optional<Timestamp> checked_timestamp_from_unix(std::int64_t seconds, std::int64_t nanos) {
  constexpr std::int64_t kNanos = 1000000000;
  std::int64_t s = 0;
  if (__builtin_add_overflow(seconds, nanos / kNanos, &s)) return std::nullopt;
  std::int64_t n = nanos % kNanos;
  // Before the epoch the fraction is taken from the next whole second, so the earliest
  // instants (whose whole seconds alone lie past the range) still convert.
  if (s < 0 && n > 0) {
    s += 1;
    n -= kNanos;
  } else if (s > 0 && n < 0) {
    s -= 1;
    n += kNanos;
  }
  std::int64_t whole = 0;
  std::int64_t total = 0;
  if (__builtin_mul_overflow(s, kNanos, &whole)) return std::nullopt;
  if (__builtin_add_overflow(whole, n, &total)) return std::nullopt;
  return Timestamp{std::chrono::nanoseconds{total}};
}

std::optional<Timestamp> timestamp_from_day(std::chrono::sys_days day) {
  // One day of margin at each end of the nanosecond range.
  constexpr std::int64_t kDayNanos = std::int64_t{86400} * 1000000000;
  constexpr std::int64_t kMaxDays = std::numeric_limits<std::int64_t>::max() / kDayNanos - 1;
  const std::int64_t n = day.time_since_epoch().count();
  if (n < -kMaxDays || n > kMaxDays) return std::nullopt;
  return Timestamp{day};
}

}  // namespace tovrin_domain
