#pragma once
// Small text helpers shared by the provider code.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tovrin_providers_common::text {

// Leading and trailing Unicode White_Space removed (UTF-8).
std::string_view trim_unicode(std::string_view s);
bool is_blank(std::string_view s);
std::string ascii_lower(std::string_view s);
bool contains(std::string_view haystack, std::string_view needle);
bool starts_with(std::string_view s, std::string_view prefix);

// Standard base64 (RFC 4648, "+" "/", padded), one line.
std::string base64_encode(std::string_view bytes);
// Strict decoding: canonical padding, no stray characters. None on any fault.
std::optional<std::string> base64_decode(std::string_view text);

// Every byte other than ASCII letters, digits, "-", ".", "_" and "~" as "%XX" (upper-case
// hex; a space is "%20"): safe as one URL path segment or query value.
std::string percent_encode(std::string_view bytes);

// One code point of UTF-8 text and its length in bytes; length 0 where no valid sequence starts
// (a cut-off, overlong or surrogate sequence, or one beyond U+10FFFF).
struct CodePoint {
  char32_t value = 0;
  std::size_t length = 0;
};
CodePoint decode_utf8(std::string_view s, std::size_t i);
bool is_valid_utf8(std::string_view s);
// Unicode White_Space.
bool is_white_space(char32_t c);

// UTF-8 with every invalid or cut-off sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);
// A header value a server gave raw: kept when it is valid UTF-8 (RFC 6532), else every byte read
// as ISO-8859-1, as the mail parser reads such a header. The same bytes always give the same
// text, so a Message-ID taken so matches the References another message names it by.
std::string utf8_or_latin1(std::string_view bytes);
// Number of code points of valid UTF-8 text; the first n code points.
std::string utf8_prefix_chars(std::string_view utf8, std::size_t n);

// The words of an HTML body for a preview line: tags dropped, with what head, title, style,
// script and template elements hold; character references decoded; each run of white space one
// space; trimmed. About the first 2 KB of text: a preview needs no more.
std::string html_preview_text(std::string_view html);

// Escaping for values placed into XML element text or a double-quoted attribute.
std::string xml_escape_text(std::string_view s);
std::string xml_escape_attribute(std::string_view s);

}  // namespace tovrin_providers_common::text
