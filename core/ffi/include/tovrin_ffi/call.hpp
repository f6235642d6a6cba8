#pragma once
// The export boundary: runs an export's body and reports its outcome through the status
// record. Nothing thrown inside ever crosses: the declared error enum becomes code 1 with
// its wire bytes, anything else code 2 with a message ("Unknown panic!" when there is none).

#include <exception>
#include <string_view>
#include <type_traits>
#include <vector>

#include "tovrin_core.h"
#include "tovrin_ffi/errors.hpp"

namespace tovrin_ffi {

// For exports that declare no error.
struct NoDeclaredError {};

void set_declared_error(TovrinCoreCallStatus* status, const BridgeError& e) noexcept;
void set_internal_error(TovrinCoreCallStatus* status, std::string_view message) noexcept;

template <class Declared, class F>
auto guarded_call(TovrinCoreCallStatus* status, F&& body) noexcept -> decltype(body()) {
  using R = decltype(body());
  try {
    return body();
  } catch (const InternalFailure& e) {
    set_internal_error(status, e.message());
  } catch (const std::exception& e) {
    if constexpr (!std::is_same_v<Declared, NoDeclaredError>) {
      if (const auto* declared = dynamic_cast<const Declared*>(&e)) {
        set_declared_error(status, *declared);
        if constexpr (!std::is_void_v<R>) return R{};
        else return;
      }
    }
    set_internal_error(status, e.what());
  } catch (...) {
    set_internal_error(status, "Unknown panic!");
  }
  if constexpr (!std::is_void_v<R>) return R{};
}

}  // namespace tovrin_ffi
