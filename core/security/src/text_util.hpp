#pragma once

#include <string>
#include <string_view>

namespace tovrin_security::text {

// Trims Unicode white space (UTF-8) from both ends.
std::string_view trim(std::string_view s);
std::string ascii_lower(std::string_view s);
bool is_ascii_space(char c);

}  // namespace tovrin_security::text
