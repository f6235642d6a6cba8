#include "tovrin_domain/time.hpp"

namespace tovrin_domain {

Timestamp now_utc() {
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

Clock system_clock() { return [] { return now_utc(); }; }

Clock fixed_clock(Timestamp at) { return [at] { return at; }; }

}  // namespace tovrin_domain
