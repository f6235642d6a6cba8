/*
 * Brings text into the forms the store compares and searches by. Non-ASCII lower-casing goes
 * through one C.UTF-8 locale, made on first use and kept, so results do not follow the locale the
 * process runs in.
 */
#include "text.hpp"

#include <locale.h>
#include <wctype.h>

#include <cstdint>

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
    // The top bits of the first byte give the length: 0xC3 gives 2, while a stray continuation
    // byte such as 0x80 gives 0 and is copied unchanged.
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
    // Stepping a single byte lets decoding resume at once: in E2 41 the E2 is kept and the 41
    // still becomes "a".
    if (!ok) {
      out += text[i];
      ++i;
      continue;
    }
    if (c < 0x80) {
      out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
    } else {
      // If the locale could not be made, characters beyond ASCII stay as they are.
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
    // For example, 50%_a becomes %50\%\_a%.
    if (c == '%' || c == '_' || c == '\\') out += '\\';
    out += c;
  }
  out += '%';
  return out;
}

}  // namespace tovrin_store::detail
