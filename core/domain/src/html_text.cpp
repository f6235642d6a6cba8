#include "tovrin_domain/html_text.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <optional>
#include <utility>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "tovrin_domain/text.hpp"
#include "tovrin_domain/utf8.hpp"

namespace tovrin_domain {

namespace {

constexpr std::size_t kPreviewBytes = 2048;

bool ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_alnum(char c) { return ascii_alpha(c) || (c >= '0' && c <= '9'); }
char ascii_lower_char(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool starts_with_ci(std::string_view text, std::size_t at, std::string_view word) {
  if (text.size() - at < word.size()) return false;
  for (std::size_t k = 0; k < word.size(); ++k)
    if (ascii_lower_char(text[at + k]) != word[k]) return false;
  return true;
}

// Elements whose content a reader never sees. Script and style are known by their first letters
// (so the index reads bodies as it always has); the others only by their whole name, since a
// header element is shown.
struct Hidden {
  std::string_view name;
  bool whole_name;
  bool preview_only;
};
constexpr Hidden kHidden[] = {
    {"script", false, false}, {"style", false, false},   {"head", true, true},
    {"title", true, true},    {"template", true, true},
};

// Within a line of text: no word ends at these.
constexpr std::string_view kInline[] = {"a",    "abbr", "b",     "cite", "code",   "em",  "font", "i",
                                        "mark", "q",    "small", "span", "strong", "sub", "sup",  "u"};

bool names_at(std::string_view html, std::size_t at, const Hidden& h) {
  if (!starts_with_ci(html, at, h.name)) return false;
  const std::size_t after = at + h.name.size();
  return !h.whole_name || after == html.size() || !ascii_alnum(html[after]);
}

// Position just past the closing tag of `h` at or after `from`, or the end. A head left open
// ends where the body begins, as a browser reads it. One pass that stops at the first of the two,
// so a body of many heads is read once, not once for each.
std::size_t past_closing(std::string_view html, std::size_t from, const Hidden& h) {
  static constexpr Hidden kBody{"body", true, true};
  const bool head = h.name == "head";
  for (std::size_t at = html.find('<', from); at != std::string_view::npos; at = html.find('<', at + 1)) {
    if (head && names_at(html, at + 1, kBody)) return at;
    if (at + 1 >= html.size() || html[at + 1] != '/' || !names_at(html, at + 2, h)) continue;
    const std::size_t end = html.find('>', at);
    return end == std::string_view::npos ? html.size() : end + 1;
  }
  return html.size();
}

struct Reference {
  std::string text;
  std::size_t length;
  // False for a name not known here and a number that is no character: `text` is then what
  // the index puts in their place.
  bool decoded;
};

// A character reference at `at` (which holds '&'), or nothing.
std::optional<Reference> reference_at(std::string_view html, std::size_t at) {
  // Its ';' is at most ten bytes on, and looked for no further: a body of bare '&'s is read once.
  const std::size_t semi = html.substr(0, at + 11).find(';', at);
  if (semi == std::string_view::npos || semi == at + 1) return std::nullopt;
  const std::string_view name = html.substr(at + 1, semi - at - 1);
  const std::size_t length = semi - at + 1;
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
    const bool character = cp != 0 && !(cp >= 0xD800 && cp <= 0xDFFF);
    append_utf8(out, character ? cp : 0xFFFD);
    return Reference{std::move(out), length, character};
  }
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
  // A no-break space is a plain one here: it parts words as a space does.
  for (std::size_t k = 1; k < std::size(latin1); ++k) {
    if (name == latin1[k]) {
      append_utf8(out, static_cast<std::uint32_t>(0xA0 + k));
      return Reference{std::move(out), length, true};
    }
  }
  static constexpr std::pair<std::string_view, std::string_view> named[] = {
      {"amp", "&"}, {"lt", "<"}, {"gt", ">"}, {"quot", "\""}, {"apos", "'"}, {"nbsp", " "}};
  for (const auto& [n, text] : named)
    if (equals_ignore_ascii_case(name, n)) return Reference{std::string(text), length, true};
  // Any other named reference is punctuation or a symbol: never its name as a word.
  if (!std::all_of(name.begin(), name.end(), ascii_alnum)) return std::nullopt;
  return Reference{" ", length, false};
}

// The text being written: as it stands for the index; for a preview white space folded, words
// parted only where a reader sees a break, and the first bytes only.
class Words {
 public:
  Words(std::size_t html_size, bool preview) : preview_(preview) {
    out_.reserve(preview ? std::min(html_size, kPreviewBytes + 4) : html_size / 2);
  }

  void text(std::string_view piece) {
    if (!preview_) {
      out_.append(piece);
      return;
    }
    for (std::size_t i = 0; i < piece.size() && !full();) {
      if (const std::size_t n = leading_unicode_whitespace(piece.substr(i))) {
        gap_ = !out_.empty();
        i += n;
        continue;
      }
      std::size_t end = i + 1;
      while (end < piece.size() && leading_unicode_whitespace(piece.substr(end)) == 0) ++end;
      if (gap_) out_ += ' ';
      gap_ = false;
      out_.append(piece.substr(i, end - i));
      i = end;
    }
  }

  // A tag, a comment or a hidden element: `seen` when a reader sees a break there.
  void gap(bool seen) {
    if (!preview_) out_ += ' ';
    else if (seen) gap_ = !out_.empty();
  }

  bool full() const { return preview_ && out_.size() >= kPreviewBytes; }

  std::string take() {
    if (full()) {
      // Cut at a character's first byte.
      std::size_t cut = kPreviewBytes;
      while (cut > 0 && (static_cast<unsigned char>(out_[cut]) & 0xC0) == 0x80) --cut;
      out_.resize(cut);
    }
    return std::move(out_);
  }

 private:
  bool preview_;
  bool gap_ = false;
  std::string out_;
};

// The first '<' or '&' at or after `from`, or the end. Text between tags runs to kilobytes in
// newsletters: looked at sixteen bytes at a time (find_first_of tests each byte against the set).
std::size_t next_markup(std::string_view html, std::size_t from) {
#if defined(__SSE2__)
  const __m128i lt = _mm_set1_epi8('<');
  const __m128i amp = _mm_set1_epi8('&');
  for (; from + 16 <= html.size(); from += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(html.data() + from));
    const int hits = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, lt), _mm_cmpeq_epi8(v, amp)));
    if (hits != 0) return from + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(hits)));
  }
#endif
  for (; from < html.size(); ++from)
    if (html[from] == '<' || html[from] == '&') return from;
  return html.size();
}

// Whether the tag at `at` (which holds '<'), opening or closing, is one within a line of text.
bool within_a_line(std::string_view html, std::size_t at) {
  std::size_t from = at + 1;
  if (from < html.size() && html[from] == '/') ++from;
  std::size_t end = from;
  while (end < html.size() && ascii_alnum(html[end])) ++end;
  const std::string_view name = html.substr(from, end - from);
  return std::any_of(std::begin(kInline), std::end(kInline),
                     [&](std::string_view known) { return equals_ignore_ascii_case(name, known); });
}

// One copy per reading, so the index's loop (run for every message it takes in) tests nothing
// the preview needs.
template <bool preview>
std::string read_html(std::string_view html) {
  Words words(html.size(), preview);
  std::size_t i = 0;
  while (i < html.size() && !words.full()) {
    const char c = html[i];
    if (c == '<' && i + 1 < html.size()) {
      const char next = html[i + 1];
      if (html.compare(i, 4, "<!--") == 0) {
        const std::size_t end = html.find("-->", i + 4);
        i = end == std::string_view::npos ? html.size() : end + 3;
        words.gap(false);
        continue;
      }
      if (ascii_alpha(next) || next == '/' || next == '!' || next == '?') {
        const Hidden* hidden = nullptr;
        for (const Hidden& h : kHidden)
          if ((preview || !h.preview_only) && names_at(html, i + 1, h)) hidden = &h;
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
        const std::size_t start = i;
        i = j < html.size() ? j + 1 : html.size();
        if (hidden) i = past_closing(html, i, *hidden);
        words.gap(hidden || !preview || !within_a_line(html, start));
        continue;
      }
    }
    if (c == '&') {
      if (auto ref = reference_at(html, i)) {
        words.text(ref->decoded || !preview ? std::string_view(ref->text) : html.substr(i, ref->length));
        i += ref->length;
        continue;
      }
    }
    // Plain text up to the next tag or reference is taken in one piece.
    const std::size_t run = next_markup(html, i + 1);
    words.text(html.substr(i, run - i));
    i = run;
  }
  return words.take();
}

}  // namespace

std::string html_text(std::string_view html, HtmlReading reading) {
  return reading == HtmlReading::preview ? read_html<true>(html) : read_html<false>(html);
}

}  // namespace tovrin_domain
