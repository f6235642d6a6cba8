/*
 * Text helpers for providers: UTF-8 checks and repair, trimming, Base64, percent-encoding and XML
 * escaping. The functions keep no state between calls, and those that return a std::string build a
 * new one. decode_utf8 is the base of the UTF-8 part: a length of 0 marks a broken sequence, and
 * each caller decides whether to reject it, replace it or step over it. The escaping functions
 * work byte by byte and let the bytes of multi-byte characters through unchanged.
 */
#include "tovrin_providers_common/text.hpp"

#include <array>
#include <cstdint>
#include <optional>

#include "tovrin_domain/html_text.hpp"
#include "tovrin_domain/text.hpp"
#include "tovrin_wire/reader.hpp"

namespace tovrin_providers_common::text {

// Works on a decoded code point, not a byte: 0x85 and 0xA0 also occur as continuation bytes in
// UTF-8.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Index i must be inside s, as the first byte is read unchecked. The bytes E2 82 AC give 0x2, then
// 0x82, then 0x20AC, with length 3. A length of 0 means invalid, so callers must not add it
// blindly to their index or they would loop forever.
CodePoint decode_utf8(std::string_view s, std::size_t i) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c0 = b(i);
  if (c0 < 0x80) return {c0, 1};
  std::size_t len = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if (c0 >= 0xC2 && c0 <= 0xDF) { len = 2; cp = c0 & 0x1F; min = 0x80; }
  else if (c0 >= 0xE0 && c0 <= 0xEF) { len = 3; cp = c0 & 0x0F; min = 0x800; }
  else if (c0 >= 0xF0 && c0 <= 0xF4) { len = 4; cp = c0 & 0x07; min = 0x10000; }
  else return {0, 0};
  if (i + len > s.size()) {
    // A cut-off sequence: report how many continuation bytes are valid so far.
    return {0, 0};
  }
  for (std::size_t k = 1; k < len; ++k) {
    unsigned char ck = b(i + k);
    if ((ck & 0xC0) != 0x80) return {0, 0};
    cp = (cp << 6) | (ck & 0x3F);
  }
  // Refuses overlong forms, surrogates and values beyond Unicode. E0 80 80, for example, decodes
  // to 0, below the 0x800 that three bytes must reach.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {0, 0};
  return {cp, len};
}

bool is_valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t len = decode_utf8(s, i).length;
    if (len == 0) return false;
    i += len;
  }
  return true;
}

namespace {

// Length of the longest valid-prefix of a broken sequence (for one U+FFFD per maximal subpart).
std::size_t broken_length(std::string_view s, std::size_t i) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c0 = b(i);
  std::size_t len = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c0 >= 0xC2 && c0 <= 0xDF) len = 2;
  else if (c0 >= 0xE0 && c0 <= 0xEF) { len = 3; if (c0 == 0xE0) lo = 0xA0; if (c0 == 0xED) hi = 0x9F; }
  else if (c0 >= 0xF0 && c0 <= 0xF4) { len = 4; if (c0 == 0xF0) lo = 0x90; if (c0 == 0xF4) hi = 0x8F; }
  else return 1;
  std::size_t k = 1;
  for (; k < len && i + k < s.size(); ++k) {
    unsigned char ck = b(i + k);
    if (k == 1 ? (ck < lo || ck > hi) : ((ck & 0xC0) != 0x80)) break;
  }
  return k;
}

// XML 1.0 allows no control characters but tab, line feed and carriage return.
bool is_xml_char(char c) {
  auto u = static_cast<unsigned char>(c);
  return u >= 0x20 || u == '\t' || u == '\n' || u == '\r';
}

const char* kB64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

std::string_view trim_unicode(std::string_view s) { return tovrin_domain::trim_unicode_whitespace(s); }

bool is_blank(std::string_view s) { return trim_unicode(s).empty(); }

std::string ascii_lower(std::string_view s) { return tovrin_domain::ascii_lower(s); }

bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

std::string base64_encode(std::string_view bytes) {
  return tovrin_wire::encode_base64(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

// Strict decoding: the length must be a multiple of 4, and line breaks, spaces or other foreign
// characters give nullopt. Empty input gives an empty string. Each group of four characters makes
// 24 bits, or three bytes less the padding.
std::optional<std::string> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::array<int, 256> map;
  map.fill(-1);
  for (int k = 0; k < 64; ++k) map[static_cast<unsigned char>(kB64[k])] = k;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    bool last = i + 4 == text.size();
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      char c = text[i + k];
      if (c == '=') {
        // Padding may stand only in the last two places of the last group; the check below also
        // refuses a character after it, as in "TQ=A".
        if (!last || k < 2) return std::nullopt;
        ++pad;
        v[k] = 0;
        continue;
      }
      if (pad > 0) return std::nullopt;
      v[k] = map[static_cast<unsigned char>(c)];
      if (v[k] < 0) return std::nullopt;
    }
    std::uint32_t n = (static_cast<std::uint32_t>(v[0]) << 18) | (static_cast<std::uint32_t>(v[1]) << 12) |
                      (static_cast<std::uint32_t>(v[2]) << 6) | static_cast<std::uint32_t>(v[3]);
    // The bits that padding leaves unused must be zero, so that a byte string has just one
    // accepted spelling: "TQ==" decodes to "M", while "TR==" is refused.
    if (pad == 2 && (v[1] & 0x0F) != 0) return std::nullopt;
    if (pad == 1 && (v[2] & 0x03) != 0) return std::nullopt;
    out += static_cast<char>((n >> 16) & 0xFF);
    if (pad < 2) out += static_cast<char>((n >> 8) & 0xFF);
    if (pad < 1) out += static_cast<char>(n & 0xFF);
  }
  return out;
}

// Keeps only the unreserved URL characters, so '/', '+' and '&' are encoded too. It fits a single
// path segment or query value, not a whole URL. A space becomes "%20".
std::string percent_encode(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size());
  for (char ch : bytes) {
    auto c = static_cast<unsigned char>(ch);
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                c == '_' || c == '~';
    if (keep) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// The choice is made for the whole text: one invalid sequence makes every byte count as Latin-1.
// The single byte E9 then becomes C3 A9. Two bytes per input byte is the most this can need.
std::string utf8_or_latin1(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x80) {
      out.push_back(c);
    } else {
      out.push_back(static_cast<char>(0xC0 | (b >> 6)));
      out.push_back(static_cast<char>(0x80 | (b & 0x3F)));
    }
  }
  return out;
}

// Puts one U+FFFD in place of each broken piece and copies valid sequences as they are, so the
// result is always valid UTF-8.
std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    auto [cp, len] = decode_utf8(bytes, i);
    if (len > 0) {
      out.append(bytes.substr(i, len));
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      i += broken_length(bytes, i);
    }
  }
  return out;
}

// Counts code points, not bytes, so the cut doesn't split a valid character. A broken byte counts
// as one and is kept.
std::string utf8_prefix_chars(std::string_view utf8, std::size_t n) {
  std::size_t i = 0;
  std::size_t count = 0;
  while (i < utf8.size() && count < n) {
    auto [cp, len] = decode_utf8(utf8, i);
    i += len == 0 ? 1 : len;
    ++count;
  }
  return std::string(utf8.substr(0, i));
}

std::string html_preview_text(std::string_view html) {
  return tovrin_domain::html_text(html, tovrin_domain::HtmlReading::preview);
}

// A carriage return is written as a reference because an XML parser turns a literal one into a
// line feed. Control characters that XML 1.0 doesn't allow are dropped, as they can't be escaped.
std::string xml_escape_text(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '\r': out += "&#13;"; break;
      default:
        if (is_xml_char(c)) out += c;
    }
  }
  return out;
}

// Tab and line feed need references here as well: a parser turns literal ones in an attribute
// value into spaces. Both quote signs are escaped, so the value fits either kind of quotes.
std::string xml_escape_attribute(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      case '\t': out += "&#9;"; break;
      case '\n': out += "&#10;"; break;
      case '\r': out += "&#13;"; break;
      default:
        if (is_xml_char(c)) out += c;
    }
  }
  return out;
}

}  // namespace tovrin_providers_common::text
