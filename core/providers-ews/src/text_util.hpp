#pragma once
// Small UTF-8 and XML text helpers of the EWS readers and request builders.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tovrin_providers_ews::ews::detail {

struct CodePoint {
  std::uint32_t value = 0;
  std::size_t length = 0;  // 0: not a valid sequence at this position
};

CodePoint decode_utf8(std::string_view s, std::size_t pos);
bool is_white_space(std::uint32_t cp);
bool is_valid_utf8(std::string_view s);
// Unicode White_Space removed at both ends.
std::string trim(std::string_view s);
bool is_blank(std::string_view s);
// The first n characters (code points); never cuts a character.
std::string prefix_chars(std::string_view s, std::size_t n);
std::string ascii_lower(std::string_view s);
// A decimal signed 32-bit number with an optional "+" or "-"; none for anything else.
std::optional<std::int32_t> parse_int32(std::string_view s);

// Text for XML: & < > (and " when asked) as entities; tab, line feed and carriage return as
// character references in attributes (and a carriage return in element text) so they read
// back unchanged; characters XML 1.0 cannot carry are dropped and invalid UTF-8 becomes U+FFFD.
std::string xml_escape(std::string_view s, bool quote);

}  // namespace tovrin_providers_ews::ews::detail
