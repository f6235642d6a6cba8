#pragma once

#include <string>
#include <string_view>

#include <tovrin_domain/text.hpp>

namespace tovrin_security::text {

// Trims Unicode white space (UTF-8) from both ends.
inline std::string_view trim(std::string_view s) { return tovrin_domain::trim_unicode_whitespace(s); }
inline std::string ascii_lower(std::string_view s) { return tovrin_domain::ascii_lower(s); }
inline bool is_ascii_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

}  // namespace tovrin_security::text
