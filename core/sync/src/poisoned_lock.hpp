#pragma once
// The lock of the calendar and contact orchestrators: a holder that fails with anything but
// SyncBridgeError leaves it poisoned for the life of the object.
#include <mutex>
#include <type_traits>
#include <utility>

#include "tovrin_sync/sync_bridge_error.hpp"

namespace tovrin_sync::detail {

inline constexpr const char* kPoisonedLockText = "poisoned lock: another task failed inside";

template <class T>
class PoisonedLock {
 public:
  template <class F>
  auto with(F&& body) -> decltype(body(std::declval<T&>())) {
    std::lock_guard lock(mutex_);
    if (poisoned_) throw SyncBridgeError::parse_failed(kPoisonedLockText);
    try {
      return body(value_);
    } catch (const SyncBridgeError&) {
      throw;
    } catch (...) {
      poisoned_ = true;
      throw;
    }
  }
  void poison() {
    std::lock_guard lock(mutex_);
    poisoned_ = true;
  }

 private:
  std::mutex mutex_;
  bool poisoned_ = false;
  T value_{};
};

}  // namespace tovrin_sync::detail
