#pragma once
// Small UTF-8 and XML text helpers of the EWS readers and request builders.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tovrin_providers_common/text.hpp"

namespace tovrin_providers_ews::ews::detail {

using tovrin_providers_common::text::ascii_lower;
using tovrin_providers_common::text::CodePoint;
using tovrin_providers_common::text::decode_utf8;
using tovrin_providers_common::text::is_blank;
using tovrin_providers_common::text::is_valid_utf8;
using tovrin_providers_common::text::is_white_space;

// Unicode White_Space removed at both ends.
inline std::string trim(std::string_view s) { return std::string(tovrin_providers_common::text::trim_unicode(s)); }
// The first n characters (code points); never cuts a character.
inline std::string prefix_chars(std::string_view s, std::size_t n) {
  return tovrin_providers_common::text::utf8_prefix_chars(s, n);
}
// A decimal signed 32-bit number with an optional "+" or "-"; none for anything else.
std::optional<std::int32_t> parse_int32(std::string_view s);

// Text for XML: & < > (and " when asked) as entities; tab, line feed and carriage return as
// character references in attributes (and a carriage return in element text) so they read
// back unchanged; characters XML 1.0 cannot carry are dropped and invalid UTF-8 becomes U+FFFD.
std::string xml_escape(std::string_view s, bool quote);

}  // namespace tovrin_providers_ews::ews::detail
