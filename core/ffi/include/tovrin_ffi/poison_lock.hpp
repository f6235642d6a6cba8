#pragma once
// A lock whose guarded value is lost for good when a call fails unexpectedly while holding
// it: every later call is refused. Declared errors (BridgeError) are ordinary returns and
// do not poison.

#include <mutex>
#include <utility>

#include "tovrin_ffi/errors.hpp"

namespace tovrin_ffi {

template <class T>
class PoisonLock {
 public:
  template <class... A>
  explicit PoisonLock(A&&... args) : value_(std::forward<A>(args)...) {}

  // Runs body(value) under the lock. A poisoned lock throws on_poisoned() instead.
  template <class F, class P>
  auto with(F&& body, P&& on_poisoned) -> decltype(body(std::declval<T&>())) {
    std::lock_guard guard(mutex_);
    if (poisoned_) throw on_poisoned();
    try {
      return body(value_);
    } catch (const BridgeError&) {
      throw;
    } catch (...) {
      poisoned_ = true;
      throw;
    }
  }

  bool poisoned() {
    std::lock_guard guard(mutex_);
    return poisoned_;
  }

 private:
  std::mutex mutex_;
  bool poisoned_ = false;
  T value_;
};

}  // namespace tovrin_ffi
