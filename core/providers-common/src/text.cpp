#include "tovrin_providers_common/text.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <utility>
#include <cstdint>

#include "tovrin_domain/text.hpp"
#include "tovrin_domain/utf8.hpp"
#include "tovrin_wire/reader.hpp"

namespace tovrin_providers_common::text {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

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
    if (pad == 2 && (v[1] & 0x0F) != 0) return std::nullopt;
    if (pad == 1 && (v[2] & 0x03) != 0) return std::nullopt;
    out += static_cast<char>((n >> 16) & 0xFF);
    if (pad < 2) out += static_cast<char>((n >> 8) & 0xFF);
    if (pad < 1) out += static_cast<char>(n & 0xFF);
  }
  return out;
}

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

namespace {

// The character a reference at `at` ("&...;") stands for, and its length; none for one not known.
std::optional<std::pair<char32_t, std::size_t>> character_reference(std::string_view s, std::size_t at) {
  const std::size_t end = s.find(';', at);
  if (end == std::string_view::npos || end - at > 10) return std::nullopt;
  const std::string name = ascii_lower(s.substr(at + 1, end - at - 1));
  const std::size_t length = end - at + 1;
  static const std::pair<std::string_view, char32_t> named[] = {
      {"amp", U'&'}, {"lt", U'<'}, {"gt", U'>'}, {"quot", U'"'}, {"apos", U'\''}, {"nbsp", U' '}};
  for (const auto& [n, c] : named)
    if (name == n) return std::pair{c, length};
  if (name.size() < 2 || name[0] != '#') return std::nullopt;
  const bool hex = name[1] == 'x';
  const std::string digits = name.substr(hex ? 2 : 1);
  if (digits.empty() || digits.size() > 6) return std::nullopt;
  char32_t value = 0;
  for (char d : digits) {
    const int v = d >= '0' && d <= '9' ? d - '0' : hex && d >= 'a' && d <= 'f' ? d - 'a' + 10 : -1;
    if (v < 0) return std::nullopt;
    value = value * (hex ? 16 : 10) + static_cast<char32_t>(v);
  }
  if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
  return std::pair{value, length};
}

}  // namespace

std::string html_preview_text(std::string_view html) {
  constexpr std::size_t kPreviewBytes = 2048;
  std::string out;
  bool space = false;
  const auto add = [&](std::string_view piece) {
    for (std::size_t i = 0; i < piece.size() && out.size() < kPreviewBytes;) {
      const auto [c, len] = decode_utf8(piece, i);
      const std::size_t step = len == 0 ? 1 : len;
      if (len != 0 && is_white_space(c)) {
        space = !out.empty();
      } else {
        if (space) out += ' ';
        space = false;
        out.append(piece.substr(i, step));
      }
      i += step;
    }
  };
  static constexpr std::string_view kHidden[] = {"head", "title", "style", "script", "template"};
  // Within a line of text: no word ends at these.
  static constexpr std::string_view kInline[] = {"a",    "abbr", "b",     "cite",   "code", "em",  "font", "i",
                                                 "mark", "q",    "small", "span",   "strong", "sub", "sup",  "u"};
  for (std::size_t i = 0; i < html.size();) {
    const char c = html[i];
    if (c == '&') {
      if (const auto ref = character_reference(html, i)) {
        std::string decoded;
        tovrin_domain::append_utf8(decoded, ref->first);
        add(decoded);
        i += ref->second;
      } else {
        add("&");
        ++i;
      }
      continue;
    }
    if (c != '<') {
      const std::size_t next = html.find_first_of("<&", i);
      add(html.substr(i, next == std::string_view::npos ? std::string_view::npos : next - i));
      i = next == std::string_view::npos ? html.size() : next;
      continue;
    }
    if (html.substr(i, 4) == "<!--") {
      const std::size_t end = html.find("-->", i + 4);
      i = end == std::string_view::npos ? html.size() : end + 3;
      continue;
    }
    const std::size_t close = html.find('>', i);
    if (close == std::string_view::npos) break;
    // Any other tag ends a word (a block, a line break, an image); the words inside hidden
    // elements are skipped.
    std::size_t from = i + 1;
    if (from < close && html[from] == '/') ++from;
    std::size_t n = from;
    while (n < close && (std::isalnum(static_cast<unsigned char>(html[n])) != 0)) ++n;
    const std::string tag = ascii_lower(html.substr(from, n - from));
    if (std::find(std::begin(kInline), std::end(kInline), tag) == std::end(kInline)) space = !out.empty();
    i = close + 1;
    for (std::string_view hidden : kHidden) {
      if (tag != hidden || html[close - 1] == '/') continue;
      const std::size_t end = ascii_lower(html.substr(i)).find("</" + std::string(hidden));
      const std::size_t gt = end == std::string::npos ? std::string_view::npos : html.find('>', i + end);
      i = gt == std::string_view::npos ? html.size() : gt + 1;
      break;
    }
    // A preview needs the first words only.
    if (out.size() >= kPreviewBytes) break;
  }
  return out;
}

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
