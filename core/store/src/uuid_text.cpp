/*
 * Reduces a UUID to one comparable text by stripping any wrapper, collecting 32 characters, then
 * checking, lower-casing and hyphenating them.
 */
#include "uuid_text.hpp"

namespace tovrin_store::detail {

std::optional<std::string> canonical_uuid_text(std::string_view text) {
  std::string_view body = text;
  // The prefix is matched in lower case only; 45 is its 9 characters plus the 36 hyphenated ones.
  if (body.size() == 45 && body.substr(0, 9) == "urn:uuid:") body.remove_prefix(9);
  if (body.size() == 38 && body.front() == '{' && body.back() == '}') body = body.substr(1, 36);
  std::string hex;
  if (body.size() == 36) {
    for (std::size_t i = 0; i < 36; ++i) {
      const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
      // Refuses a missing or a stray hyphen, so exactly 32 characters reach the loop below.
      if (dash != (body[i] == '-')) return std::nullopt;
      if (!dash) hex.push_back(body[i]);
    }
  } else if (body.size() == 32) {
    hex = std::string(body);
  } else {
    return std::nullopt;
  }
  std::string out;
  for (std::size_t i = 0; i < 32; ++i) {
    char c = hex[i];
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
    // Counts digits, not output positions: 8, 12, 16, 20 put hyphens at 8, 13, 18, 23.
    if (i == 8 || i == 12 || i == 16 || i == 20) out.push_back('-');
    out.push_back(c);
  }
  return out;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace tovrin_store::detail
