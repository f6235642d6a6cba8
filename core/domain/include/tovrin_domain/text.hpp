#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tovrin_domain {

// Drops leading and trailing characters with the Unicode White_Space property (UTF-8).
std::string_view trim_unicode_whitespace(std::string_view text) noexcept;
// Length of the White_Space character text starts with (UTF-8), 0 when it starts with another.
std::size_t leading_unicode_whitespace(std::string_view text) noexcept;

// Only A to Z are changed; every other byte stays as it is.
std::string ascii_lower(std::string_view text);
std::string ascii_upper(std::string_view text);

// Same length and equal bytes when A to Z are compared without case.
bool equals_ignore_ascii_case(std::string_view a, std::string_view b) noexcept;

// Each occurrence of `from` (not empty), left to right, replaced by `to`; in one pass, so a text
// made of nothing else costs its length.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to);

}  // namespace tovrin_domain
