#pragma once

namespace tovrin_ffi {
// The core's version text, as the application logs it.
inline constexpr const char* kCoreVersion = "tovrin-mime-0.1.0";
}  // namespace tovrin_ffi
