#pragma once
// Shared by the C exports of the mail, calendar and contact sync orchestrators.

#include <cstdint>
#include <memory>

#include "tovrin_ffi/errors.hpp"
#include "tovrin_ffi/handle.hpp"
#include "tovrin_sync/sync_bridge_error.hpp"

namespace tovrin_ffi::orchestrator_exports {

// A method call's hold on an orchestrator object.
template <class T>
class Self {
 public:
  explicit Self(TovrinHandle h) : ref_(h) {}
  T* operator->() const { return ref_->get(); }

 private:
  MethodRef<std::unique_ptr<T>> ref_;
};

// The engine's own error enum carries the same three cases in the same order.
template <class F>
auto sync_errors(F&& body) -> decltype(body()) {
  try {
    return body();
  } catch (const tovrin_sync::SyncBridgeError& e) {
    throw SyncBridgeError(static_cast<SyncBridgeError::Kind>(static_cast<std::int32_t>(e.kind()) + 1), e.what());
  }
}

}  // namespace tovrin_ffi::orchestrator_exports
