/*
 * Trims Unicode white space, folds and compares ASCII case, and replaces substrings, all directly
 * on UTF-8 bytes. Trimming asks leading_space and trailing_space for the size of one white-space
 * character at a time until they report 0. Case folding changes only the letters A to Z, so other
 * characters pass through untouched and lengths stay the same.
 */
#include "tovrin_domain/text.hpp"

#include <array>
#include <cstddef>

namespace tovrin_domain {
namespace {

// UTF-8 spellings of the White_Space characters beyond ASCII.
constexpr std::array<std::string_view, 17> kWideSpaces{
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
    "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
    "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF"};
// Both tables have to be searched at each end of the text; an entry belongs in just one of them.
constexpr std::array<std::string_view, 2> kWideSpacesMore{"\xE2\x81\x9F", "\xE3\x80\x80"};

// The range from '\t' to '\r' takes in line feed, vertical tab and form feed as well.
bool is_ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Length of the white-space character at the front of text, 0 when there is none.
std::size_t leading_space(std::string_view text) {
  if (text.empty()) return 0;
  if (is_ascii_space(text.front())) return 1;
  for (auto s : kWideSpaces)
    if (text.starts_with(s)) return s.size();
  for (auto s : kWideSpacesMore)
    if (text.starts_with(s)) return s.size();
  return 0;
}

// Lead bytes never occur as continuation bytes, so a suffix match is a whole character.
std::size_t trailing_space(std::string_view text) {
  if (text.empty()) return 0;
  if (is_ascii_space(text.back())) return 1;
  for (auto s : kWideSpaces)
    if (text.ends_with(s)) return s.size();
  for (auto s : kWideSpacesMore)
    if (text.ends_with(s)) return s.size();
  return 0;
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

// Measures one character, not the whole run: two leading blanks give 1.
std::size_t leading_unicode_whitespace(std::string_view text) noexcept { return leading_space(text); }

// The result points into the caller's buffer and must not outlive it. Text that is all white space
// comes back empty.
std::string_view trim_unicode_whitespace(std::string_view text) noexcept {
  while (std::size_t n = leading_space(text)) text.remove_prefix(n);
  while (std::size_t n = trailing_space(text)) text.remove_suffix(n);
  return text;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lower(c);
  return out;
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = upper(c);
  return out;
}

bool equals_ignore_ascii_case(std::string_view a, std::string_view b) noexcept {
  // Folding never changes the length, so different sizes settle the answer.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
    // An empty pattern matches everywhere without moving at forward, so the loop below would never
    // end.
    if (from.empty()) return std::string(text);
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    // The search goes on behind the match in the source text, so inserted text is not searched
    // again and matches do not overlap: "aaa" with "aa" replaced by "b" gives "ba".
    for (std::size_t hit; (hit = text.find(from, at)) != std::string_view::npos; at = hit + from.size()) {
        out.append(text.substr(at, hit - at));
        out.append(to);
    }
    out.append(text.substr(at));
    return out;
}

}  // namespace tovrin_domain
