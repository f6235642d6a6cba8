/*
 * Folds record fields into one order-dependent hash: add feeds each scalar, optional, vector or
 * byte buffer to mix, which updates h_, and value reads the result.
 */
#pragma once
// Field-by-field hashing for the value records and error enums.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tovrin_bindings::detail {

class Hasher {
 public:
  template <class T>
  Hasher& add(const T& v) {
    mix(std::hash<T>{}(v));
    return *this;
  }
  template <class T>
  Hasher& add(const std::optional<T>& v) {
    mix(v ? 1 : 0);
    if (v) add(*v);
    return *this;
  }
  template <class T>
  Hasher& add(const std::vector<T>& v) {
    mix(v.size());
    for (const auto& e : v) add(e);
    return *this;
  }
  // Being a non-template, this overload wins over the vector template, so bytes are hashed in one
  // pass, not one by one.
  Hasher& add(const std::vector<std::uint8_t>& v) {
    mix(v.size());
    mix(std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(v.data()), v.size())));
    return *this;
  }
  std::size_t value() const noexcept { return h_; }

 private:
  void mix(std::size_t v) noexcept { h_ ^= v + 0x9e3779b97f4a7c15ull + (h_ << 6) + (h_ >> 2); }
  std::size_t h_ = 0;
};

}  // namespace tovrin_bindings::detail
