#pragma once
// MIME encoded words in header text ("=?UTF-8?B?Wm/Dqw==?="): names from some servers arrive
// still encoded. Pure function; no state.

#include <string>
#include <string_view>

namespace tovrin_app {

// The text with every well-formed encoded word decoded to UTF-8 (blanks between two adjacent
// words dropped); anything else, and a word whose charset is unknown, stays as written.
std::string decodeEncodedWords(std::string_view text);

}  // namespace tovrin_app
