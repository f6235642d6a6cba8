#pragma once
#include <memory>

#include "tovrin_sync/domain.hpp"

namespace tovrin_sync::testing {

// A clock the test moves by hand; copies share one time.
class TestClock {
 public:
  TestClock() : now_(std::make_shared<Timestamp>(add_seconds(unix_epoch(), 1'800'000'000))) {}
  Clock clock() const {
    auto now = now_;
    return [now] { return *now; };
  }
  Timestamp now() const { return *now_; }
  void advance(std::int64_t seconds) { *now_ = add_seconds(*now_, seconds); }
  void set(Timestamp t) { *now_ = t; }

 private:
  std::shared_ptr<Timestamp> now_;
};

}  // namespace tovrin_sync::testing
