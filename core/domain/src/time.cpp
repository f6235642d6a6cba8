#include "tovrin_domain/time.hpp"

#include <limits>

namespace tovrin_domain {

Timestamp now_utc() {
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

Clock system_clock() { return [] { return now_utc(); }; }

Clock fixed_clock(Timestamp at) { return [at] { return at; }; }

std::optional<Timestamp> timestamp_from_day(std::chrono::sys_days day) {
  // One day of margin at each end of the nanosecond range.
  constexpr std::int64_t kDayNanos = std::int64_t{86400} * 1000000000;
  constexpr std::int64_t kMaxDays = std::numeric_limits<std::int64_t>::max() / kDayNanos - 1;
  const std::int64_t n = day.time_since_epoch().count();
  if (n < -kMaxDays || n > kMaxDays) return std::nullopt;
  return Timestamp{day};
}

}  // namespace tovrin_domain
