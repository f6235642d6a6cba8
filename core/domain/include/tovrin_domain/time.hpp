#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

namespace tovrin_domain {

// The one UTC instant type of the core: nanoseconds since the Unix epoch, no offset kept.
using Timestamp = std::chrono::sys_time<std::chrono::nanoseconds>;

// Whatever reads "now" takes one of these, so tests can pin the time.
using Clock = std::function<Timestamp()>;

// The system's current UTC time.
Timestamp now_utc();

// A Clock reading the system time.
Clock system_clock();

// A Clock that always answers the given instant (tests, replays).
Clock fixed_clock(Timestamp at);

// Builds a Timestamp from whole seconds since the epoch plus nanoseconds.
constexpr Timestamp timestamp_from_unix(std::int64_t seconds, std::int64_t nanos = 0) {
  return Timestamp{std::chrono::seconds{seconds} + std::chrono::nanoseconds{nanos}};
}

// The same instant, or nothing when it lies outside what a Timestamp holds (about 1677-09-21
// to 2262-04-11); for instants read from outside input.
std::optional<Timestamp> checked_timestamp_from_unix(std::int64_t seconds, std::int64_t nanos = 0);

// The start of a UTC calendar day, or nothing for a day outside the years a Timestamp holds
// (about 1678 to 2261); a day inside leaves room to add a time of day and an offset.
std::optional<Timestamp> timestamp_from_day(std::chrono::sys_days day);

}  // namespace tovrin_domain
