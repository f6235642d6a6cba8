#pragma once
// Test helper: the real core store handle of libtovrin_core.so on a real database file,
// driven through the C interface (named operations, JSON payloads).

#include <optional>
#include <stdexcept>
#include <string>

namespace tovrin_app::testing {

// A store call the core refused; `what()` carries the core's text.
class CoreStoreError : public std::runtime_error {
 public:
  CoreStoreError(int code, const std::string& text) : std::runtime_error(text), code(code) {}
  int code;
};

class CoreStore {
 public:
  explicit CoreStore(const std::string& path);
  ~CoreStore();
  CoreStore(const CoreStore&) = delete;
  CoreStore& operator=(const CoreStore&) = delete;

  // One named store operation; answers the core's JSON text.
  std::string invoke(const std::string& operation, const std::optional<std::string>& payload = std::nullopt);

 private:
  void* handle_ = nullptr;
};

}  // namespace tovrin_app::testing
