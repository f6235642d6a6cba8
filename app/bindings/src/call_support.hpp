#pragma once
// The steps every wrapper call shares: lend a core reference, lower the arguments left to
// right, call the export, check the status. Everything lowered before a failure is given back.

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>

#include "tovrin_bindings/callback.hpp"
#include "tovrin_bindings/objects.hpp"
#include "tovrin_bindings/runtime.hpp"

namespace tovrin_bindings::detail {

inline OwnedBuffer lowerArg(const std::string& s) { return lowerString(s); }
inline OwnedBuffer lowerArg(const std::optional<std::string>& s) { return lowerOptionalString(s); }
// An argument lowered before the call; handed over once.
struct LoweredArg {
  mutable OwnedBuffer buffer;
};
inline OwnedBuffer lowerArg(const LoweredArg& a) { return std::move(a.buffer); }
inline std::int8_t lowerArg(bool b) { return b ? 1 : 0; }
inline std::int32_t lowerArg(std::int32_t v) { return v; }
inline std::uint64_t lowerArg(const std::shared_ptr<AccountSecretsCallback>& secrets) {
  if (!secrets) throw std::invalid_argument("an AccountSecretsCallback is required");
  return CallbackHandleMap::shared().insert(secrets);
}

inline TovrinCoreBuffer rawArg(OwnedBuffer& b) noexcept { return b.release(); }
inline std::int8_t rawArg(std::int8_t v) noexcept { return v; }
inline std::int32_t rawArg(std::int32_t v) noexcept { return v; }
inline std::uint64_t rawArg(std::uint64_t v) noexcept { return v; }

// A core reference lent for one call: the export consumes it; freed here if the call never ran.
class LentPointer {
 public:
  LentPointer(const ObjectOps& ops, TovrinHandle pointer) noexcept : ops_(ops), pointer_(pointer) {}
  ~LentPointer() {
    if (pointer_ == nullptr) return;
    TovrinCoreCallStatus status{0, {0, 0, nullptr}};
    ops_.free(pointer_, &status);
    if (status.code != 0) stopProcess("the core failed to release an object reference");
  }
  LentPointer(const LentPointer&) = delete;
  LentPointer& operator=(const LentPointer&) = delete;
  TovrinHandle release() noexcept { return std::exchange(pointer_, nullptr); }

 private:
  const ObjectOps& ops_;
  TovrinHandle pointer_;
};

// One method call; `clone` yields the lent reference (the wrapper's clonePointer()).
template <class Clone, class Export, class... Args>
auto callMethod(const ObjectOps& ops, Clone&& clone, ErrorThrower thrower, Export fn, const Args&... args) {
  return makeCoreCall(
      [&](TovrinCoreCallStatus* status) {
        LentPointer self(ops, clone());
        // Braced initialisation lowers the arguments strictly left to right.
        std::tuple<decltype(lowerArg(args))...> lowered{lowerArg(args)...};
        return std::apply([&](auto&... l) { return fn(self.release(), rawArg(l)..., status); }, lowered);
      },
      thrower);
}

// One constructor or free-function call; the secrets object of a constructor (last) enters the
// handle map after the texts.
template <class Export, class... Args>
auto callFunction(ErrorThrower thrower, Export fn, const Args&... args) {
  return makeCoreCall(
      [&](TovrinCoreCallStatus* status) {
        std::tuple<decltype(lowerArg(args))...> lowered{lowerArg(args)...};
        return std::apply([&](auto&... l) { return fn(rawArg(l)..., status); }, lowered);
      },
      thrower);
}

// For the items declared unable to fail: any failure is a broken contract.
template <class Work>
auto orStop(const char* item, Work&& work) {
  try {
    return work();
  } catch (const std::exception& e) {
    stopProcess(std::string(item) + " failed although the interface declares it cannot: " + e.what());
  }
}

}  // namespace tovrin_bindings::detail
