#pragma once
// The per-call runtime: built by an export for one call, driven on the calling thread until
// the operation completes, and dropped before the export returns. It keeps no thread,
// socket or timer between calls; lower layers may ask whether one is current.

#include <optional>
#include <system_error>
#include <utility>

#include "tovrin_ffi/errors.hpp"

namespace tovrin_ffi::runtime {

class CallRuntime {
 public:
  // Throws std::system_error when the runtime cannot be built.
  CallRuntime();
  ~CallRuntime();
  CallRuntime(const CallRuntime&) = delete;
  CallRuntime& operator=(const CallRuntime&) = delete;

  // Runs the operation to completion on the calling thread and returns its result unchanged.
  template <class F>
  decltype(auto) block_on(F&& operation) {
    return std::forward<F>(operation)();
  }

  // True while a per-call runtime is running an operation on this thread.
  static bool is_current() noexcept;
};

// Builds a runtime, runs the operation on it, drops it. A build failure is reported as
// `on_build_failure(system error text)`; the operation then does not run.
template <class F, class E>
decltype(auto) run_on_call_runtime(F&& operation, E&& on_build_failure) {
  std::optional<CallRuntime> rt;
  try {
    rt.emplace();
  } catch (const std::system_error& e) {
    throw on_build_failure(e.what());
  }
  return rt->block_on(std::forward<F>(operation));
}

}  // namespace tovrin_ffi::runtime

namespace tovrin_ffi::bridge_util {
// Provider sessions: a runtime that cannot be built is ProviderFailed.
template <class F>
decltype(auto) run_async(F&& operation) {
  return runtime::run_on_call_runtime(std::forward<F>(operation),
                                      [](const char* text) { return MailBridgeError::provider_failed(text); });
}
}  // namespace tovrin_ffi::bridge_util

namespace tovrin_ffi::sync_bridge {
// Sync session and orchestrators: a runtime that cannot be built is SyncFailed.
template <class F>
decltype(auto) run_async(F&& operation) {
  return runtime::run_on_call_runtime(std::forward<F>(operation),
                                      [](const char* text) { return SyncBridgeError::sync_failed(text); });
}
}  // namespace tovrin_ffi::sync_bridge
