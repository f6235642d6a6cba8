#include "tovrin_sync/domain.hpp"

#include <chrono>

namespace tovrin_sync {

std::int64_t whole_seconds_between(const Timestamp& from, const Timestamp& to) {
  return std::chrono::duration_cast<std::chrono::seconds>(to - from).count();
}

Timestamp add_seconds(const Timestamp& t, std::int64_t seconds) { return t + std::chrono::seconds(seconds); }

}  // namespace tovrin_sync
