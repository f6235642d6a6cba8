#include "text.hpp"

#include <locale.h>
#include <wctype.h>

#include <cstdint>
#include <iterator>
#include <optional>
#include <utility>

#include "tovrin_domain/text.hpp"
#include "tovrin_domain/utf8.hpp"

namespace tovrin_store::detail {

namespace {

locale_t utf8_locale() {
  static locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return loc;
}

}  // namespace

std::string unicode_lower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const locale_t loc = utf8_locale();
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    std::size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    char32_t c = 0;
    bool ok = len > 0 && i + len <= text.size();
    if (ok) {
      c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
      for (std::size_t k = 1; k < len; ++k) {
        const auto cont = static_cast<unsigned char>(text[i + k]);
        if ((cont & 0xC0) != 0x80) {
          ok = false;
          break;
        }
        c = (c << 6) | (cont & 0x3F);
      }
    }
    if (!ok) {
      out += text[i];
      ++i;
      continue;
    }
    if (c < 0x80) {
      out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
    } else {
      const wint_t lowered = loc ? towlower_l(static_cast<wint_t>(c), loc) : static_cast<wint_t>(c);
      tovrin_domain::append_utf8(out, static_cast<std::uint32_t>(lowered));
    }
    i += len;
  }
  return out;
}

std::string canonical_address(std::string_view text) {
  return unicode_lower(tovrin_domain::trim_unicode_whitespace(text));
}

std::string like_contains_pattern(std::string_view text) {
  std::string out = "%";
  for (char c : text) {
    if (c == '%' || c == '_' || c == '\\') out += '\\';
    out += c;
  }
  out += '%';
  return out;
}

}  // namespace tovrin_store::detail

namespace tovrin_store::detail {

namespace {

bool ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char ascii_lower_char(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool starts_with_ci(std::string_view text, std::size_t at, std::string_view word) {
  if (text.size() - at < word.size()) return false;
  for (std::size_t k = 0; k < word.size(); ++k)
    if (ascii_lower_char(text[at + k]) != word[k]) return false;
  return true;
}

// Position just past the closing tag of `name` (script or style) at or after `from`, or the end.
std::size_t past_closing(std::string_view html, std::size_t from, std::string_view name) {
  for (std::size_t at = html.find("</", from); at != std::string_view::npos; at = html.find("</", at + 2)) {
    if (!starts_with_ci(html, at + 2, name)) continue;
    const std::size_t end = html.find('>', at);
    return end == std::string_view::npos ? html.size() : end + 1;
  }
  return html.size();
}

// A character reference at `at` (which holds '&'): its text and length, or nothing.
std::optional<std::pair<std::string, std::size_t>> reference_at(std::string_view html, std::size_t at) {
  const std::size_t semi = html.find(';', at);
  if (semi == std::string_view::npos || semi - at > 10 || semi == at + 1) return std::nullopt;
  const std::string_view name = html.substr(at + 1, semi - at - 1);
  std::string out;
  if (name[0] == '#') {
    std::uint32_t cp = 0;
    const bool hex = name.size() > 1 && (name[1] == 'x' || name[1] == 'X');
    const std::string_view digits = name.substr(hex ? 2 : 1);
    if (digits.empty()) return std::nullopt;
    for (char c : digits) {
      int v = -1;
      if (c >= '0' && c <= '9') v = c - '0';
      else if (hex && c >= 'a' && c <= 'f') v = c - 'a' + 10;
      else if (hex && c >= 'A' && c <= 'F') v = c - 'A' + 10;
      if (v < 0) return std::nullopt;
      cp = cp * (hex ? 16 : 10) + static_cast<std::uint32_t>(v);
      if (cp > 0x10FFFF) return std::nullopt;
    }
    if (cp == 0 || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    tovrin_domain::append_utf8(out, cp);
  } else {
    // Latin-1's letters and signs by name, U+00A0 onwards, in order.
    static constexpr std::string_view latin1[] = {
        "nbsp",   "iexcl",  "cent",   "pound",  "curren", "yen",    "brvbar", "sect",   "uml",    "copy",
        "ordf",   "laquo",  "not",    "shy",    "reg",    "macr",   "deg",    "plusmn", "sup2",   "sup3",
        "acute",  "micro",  "para",   "middot", "cedil",  "sup1",   "ordm",   "raquo",  "frac14", "frac12",
        "frac34", "iquest", "Agrave", "Aacute", "Acirc",  "Atilde", "Auml",   "Aring",  "AElig",  "Ccedil",
        "Egrave", "Eacute", "Ecirc",  "Euml",   "Igrave", "Iacute", "Icirc",  "Iuml",   "ETH",    "Ntilde",
        "Ograve", "Oacute", "Ocirc",  "Otilde", "Ouml",   "times",  "Oslash", "Ugrave", "Uacute", "Ucirc",
        "Uuml",   "Yacute", "THORN",  "szlig",  "agrave", "aacute", "acirc",  "atilde", "auml",   "aring",
        "aelig",  "ccedil", "egrave", "eacute", "ecirc",  "euml",   "igrave", "iacute", "icirc",  "iuml",
        "eth",    "ntilde", "ograve", "oacute", "ocirc",  "otilde", "ouml",   "divide", "oslash", "ugrave",
        "uacute", "ucirc",  "uuml",   "yacute", "thorn",  "yuml"};
    for (std::size_t k = 1; k < std::size(latin1); ++k) {
      if (name == latin1[k]) {
        tovrin_domain::append_utf8(out, static_cast<std::uint32_t>(0xA0 + k));
        return std::make_pair(std::move(out), semi - at + 1);
      }
    }
    static const std::pair<std::string_view, std::string_view> named[] = {
        {"amp", "&"}, {"lt", "<"}, {"gt", ">"}, {"quot", "\""}, {"apos", "'"}, {"nbsp", " "}};
    bool found = false;
    for (const auto& [n, text] : named) {
      if (name.size() != n.size()) continue;
      bool same = true;
      for (std::size_t k = 0; k < n.size(); ++k) same = same && ascii_lower_char(name[k]) == n[k];
      if (same) {
        out = text;
        found = true;
        break;
      }
    }
    // Any other named reference is punctuation or a symbol: a space, never its name as a word.
    if (!found) {
      for (char c : name)
        if (!ascii_alpha(c) && !(c >= '0' && c <= '9')) return std::nullopt;
      out = " ";
    }
  }
  return std::make_pair(std::move(out), semi - at + 1);
}

}  // namespace

std::string html_index_text(std::string_view html) {
  std::string out;
  out.reserve(html.size() / 2);
  std::size_t i = 0;
  while (i < html.size()) {
    const char c = html[i];
    if (c == '<' && i + 1 < html.size()) {
      const char next = html[i + 1];
      if (html.compare(i, 4, "<!--") == 0) {
        const std::size_t end = html.find("-->", i + 4);
        i = end == std::string_view::npos ? html.size() : end + 3;
        out += ' ';
        continue;
      }
      if (ascii_alpha(next) || next == '/' || next == '!' || next == '?') {
        const bool script = starts_with_ci(html, i + 1, "script");
        const bool style = starts_with_ci(html, i + 1, "style");
        // The tag's end: the first '>' outside a quoted attribute value (a quote opens one only
        // right after '=', so a stray apostrophe does not swallow the rest of the body).
        char quote = 0;
        char last = 0;
        std::size_t j = i + 1;
        for (; j < html.size(); ++j) {
          const char t = html[j];
          if (quote) {
            if (t == quote) quote = 0;
          } else if ((t == '"' || t == '\'') && last == '=') {
            quote = t;
          } else if (t == '>') {
            break;
          }
          if (t != ' ' && t != '\t' && t != '\r' && t != '\n') last = t;
        }
        i = j < html.size() ? j + 1 : html.size();
        if (script || style) i = past_closing(html, i, script ? "script" : "style");
        out += ' ';
        continue;
      }
    }
    if (c == '&') {
      if (auto ref = reference_at(html, i)) {
        out += ref->first;
        i += ref->second;
        continue;
      }
    }
    // Plain text up to the next tag or reference is taken in one piece.
    std::size_t run = html.find_first_of("<&", i + 1);
    if (run == std::string_view::npos) run = html.size();
    out.append(html, i, run - i);
    i = run;
  }
  return out;
}

}  // namespace tovrin_store::detail
