#pragma once
// Text rules shared by the application's records: Unicode white-space trimming and full
// Unicode case mapping on UTF-8 text. Pure functions; no state.

#include <string>
#include <string_view>

namespace tovrin_app::text {

// Drops leading and trailing white space and line breaks (U+0009-U+000D, U+0020, U+0085,
// U+00A0, U+1680, U+2000-U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
std::string_view trimmed(std::string_view s) noexcept;
// True for a code point of the set above.
bool isWhiteSpace(char32_t c) noexcept;

// Full Unicode case mapping ("ß" upper-cases to "SS").
std::string lowercased(std::string_view s);
std::string uppercased(std::string_view s);
// Only A to Z lower-cased; every other byte stays as it is.
std::string asciiLowercased(std::string_view s);

// Case-insensitive containment of an ASCII needle (the needles of error texts are ASCII).
bool containsIgnoringCase(std::string_view haystack, std::string_view needle) noexcept;
inline bool contains(std::string_view haystack, std::string_view needle) noexcept {
  return haystack.find(needle) != std::string_view::npos;
}

// Bytes from other mail (a header written raw, a part in no known charset) as UTF-8: kept as
// they are when they are valid UTF-8, else every byte read as ISO-8859-1, as the core's mail
// parser reads such a header. The same bytes always give the same text, so ids taken this way
// still match each other.
std::string utf8OrLatin1(std::string_view bytes);

// The first `count` user-perceived characters (grapheme clusters) of UTF-8 text.
std::string prefixGraphemes(std::string_view s, std::size_t count);

}  // namespace tovrin_app::text
