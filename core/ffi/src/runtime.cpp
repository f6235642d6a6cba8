/*
 * Keeps a per-thread count of live CallRuntime objects, so nested ones leave is_current() true
 * until the outermost ends.
 */
#include "tovrin_ffi/runtime.hpp"

namespace tovrin_ffi::runtime {

namespace {
thread_local int running_runtimes = 0;
}

CallRuntime::CallRuntime() { ++running_runtimes; }

CallRuntime::~CallRuntime() { --running_runtimes; }

bool CallRuntime::is_current() noexcept { return running_runtimes > 0; }

}  // namespace tovrin_ffi::runtime
