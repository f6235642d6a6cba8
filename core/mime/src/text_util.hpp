#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "tovrin_domain/utf8.hpp"

namespace tovrin_mime::text {

// Trims Unicode white space (UTF-8) from both ends.
std::string_view trim(std::string_view s);
std::string ascii_lower(std::string_view s);
std::string ascii_upper(std::string_view s);
bool contains(std::string_view haystack, std::string_view needle);
bool iequals(std::string_view a, std::string_view b);
// UTF-8 with each maximal invalid subsequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);
using tovrin_domain::append_utf8;
void replace_all(std::string& s, std::string_view from, std::string_view to);

}  // namespace tovrin_mime::text
