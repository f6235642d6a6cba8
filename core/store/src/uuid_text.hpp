#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tovrin_store::detail {

// The lower-case hyphenated text of a UUID written in any of its four spellings.
std::optional<std::string> canonical_uuid_text(std::string_view text);

// ASCII lower-casing, as SQL lower() does.
std::string ascii_lower(std::string_view text);

}  // namespace tovrin_store::detail
