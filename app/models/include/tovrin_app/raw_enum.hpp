#pragma once
// Enumerations with text raw values: each enum specialises RawValues with its texts in case
// order; the raw value of a case, the case of an exact text and the list of cases follow.

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace tovrin_app {

template <class E>
struct RawValues;  // static constexpr std::array<std::string_view, N> names;

template <class E>
constexpr std::string_view rawValue(E e) {
  return RawValues<E>::names[static_cast<std::size_t>(e)];
}

// Only the exact text (case-sensitive) gives a case.
template <class E>
constexpr std::optional<E> fromRawValue(std::string_view text) {
  const auto& names = RawValues<E>::names;
  for (std::size_t k = 0; k < names.size(); ++k)
    if (names[k] == text) return static_cast<E>(k);
  return std::nullopt;
}

template <class E>
constexpr auto allCases() {
  std::array<E, RawValues<E>::names.size()> out{};
  for (std::size_t k = 0; k < out.size(); ++k) out[k] = static_cast<E>(k);
  return out;
}

}  // namespace tovrin_app
