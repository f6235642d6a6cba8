#pragma once

#include <string>
#include <string_view>

namespace tovrin_store::detail {

// Unicode lower-casing of UTF-8 text (simple case mapping); invalid bytes are kept as they are.
std::string unicode_lower(std::string_view text);
// Unicode White_Space trimmed, then lower-cased: the form of stored addresses.
std::string canonical_address(std::string_view text);
// A LIKE pattern "%text%" in which the user's % and _ (and the escape character) match literally;
// use with ESCAPE '\'.
std::string like_contains_pattern(std::string_view text);

}  // namespace tovrin_store::detail
