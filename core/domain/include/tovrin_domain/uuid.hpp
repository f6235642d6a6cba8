#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tovrin_domain {

// A text that is no UUID. what() is "UUID parsing failed: " followed by reason().
class UuidError : public std::runtime_error {
 public:
  explicit UuidError(std::string reason);
  const std::string& reason() const noexcept { return reason_; }

 private:
  std::string reason_;
};

// A 128-bit UUID. Text out is always 36 lower-case hyphenated characters.
struct Uuid {
  std::array<std::uint8_t, 16> bytes{};

  // A random version 4 UUID from the operating system's random source.
  static Uuid create_v4();

  // Reads the simple (32), hyphenated (36), braced (38) or "urn:uuid:" (45) form,
  // hexadecimal digits in either case. Throws UuidError naming the fault.
  static Uuid parse(std::string_view text);
  static std::optional<Uuid> try_parse(std::string_view text) noexcept;

  // The fault description of a text that does not parse ("invalid length: found 3", ...);
  // empty when the text parses.
  static std::string parse_fault(std::string_view text);

  std::string to_string() const;        // lower-case hyphenated
  std::string to_upper_string() const;  // upper-case hyphenated (the application's spelling)
  bool is_nil() const noexcept;

  friend bool operator==(const Uuid&, const Uuid&) = default;
  friend auto operator<=>(const Uuid&, const Uuid&) = default;
};

}  // namespace tovrin_domain

template <>
struct std::hash<tovrin_domain::Uuid> {
  std::size_t operator()(const tovrin_domain::Uuid& u) const noexcept {
    std::uint64_t a = 0, b = 0;
    for (int i = 0; i < 8; ++i) a = (a << 8) | u.bytes[static_cast<std::size_t>(i)];
    for (int i = 8; i < 16; ++i) b = (b << 8) | u.bytes[static_cast<std::size_t>(i)];
    return static_cast<std::size_t>(a ^ (b * 0x9e3779b97f4a7c15ULL));
  }
};
