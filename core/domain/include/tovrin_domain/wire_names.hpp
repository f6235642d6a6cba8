#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>

namespace tovrin_domain {

// Each enumeration of the core specialises WireNames with its wire names in code order
// (the order is the value kept in memory, starting at 0).
template <typename E>
struct WireNames;

// All wire names of E in declaration order (for "unknown variant" messages).
template <typename E>
constexpr std::span<const std::string_view> wire_names() {
  return std::span<const std::string_view>(WireNames<E>::names);
}

template <typename E>
constexpr std::string_view to_wire_name(E value) {
  const auto index = static_cast<std::size_t>(static_cast<std::underlying_type_t<E>>(value));
  return index < WireNames<E>::names.size() ? WireNames<E>::names[index] : std::string_view{};
}

// Exact, case-sensitive match; no fallback variant.
template <typename E>
constexpr std::optional<E> enum_from_wire_name(std::string_view name) {
  const auto& names = WireNames<E>::names;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return static_cast<E>(i);
  }
  return std::nullopt;
}

}  // namespace tovrin_domain
