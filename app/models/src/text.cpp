/*
 * Trims, changes case, searches and shortens UTF-8 text, and turns bytes of uncertain encoding
 * into UTF-8. Work stays on the bytes themselves where ASCII rules suffice; case changes of other
 * text and cluster boundaries go to Qt through toQString and toStd. Trimming decodes one character
 * at a time from either end with decodeAt and tests it with isWhiteSpace. The functions share no
 * state, so they can be called in any order.
 */
#include "tovrin_app/text.hpp"

#include <QByteArray>
#include <QString>
#include <QStringDecoder>
#include <QTextBoundaryFinder>

namespace tovrin_app::text {

namespace {

// Decodes one UTF-8 sequence at s[i]; malformed bytes read as themselves (never white space).
char32_t decodeAt(std::string_view s, std::size_t i, std::size_t& len) noexcept {
  const auto b = static_cast<unsigned char>(s[i]);
  // Gives the six payload bits of byte i + k, or -1 when the text ends first or the byte is no
  // continuation byte. Test for -1 before combining the bits.
  auto cont = [&](std::size_t k) -> int {
    if (i + k >= s.size()) return -1;
    const auto c = static_cast<unsigned char>(s[i + k]);
    return (c & 0xC0) == 0x80 ? (c & 0x3F) : -1;
  };
  if (b < 0x80) {
    len = 1;
    return b;
  }
  if ((b & 0xE0) == 0xC0) {
    const int c1 = cont(1);
    if (c1 < 0) {
      len = 1;
      return 0xFFFD;
    }
    len = 2;
    return static_cast<char32_t>(((b & 0x1F) << 6) | c1);
  }
  if ((b & 0xF0) == 0xE0) {
    const int c1 = cont(1), c2 = cont(2);
    if (c1 < 0 || c2 < 0) {
      len = 1;
      return 0xFFFD;
    }
    // The ideographic space E3 80 80 gives (3 << 12) | 0 | 0 = 0x3000, which isWhiteSpace accepts.
    len = 3;
    return static_cast<char32_t>(((b & 0x0F) << 12) | (c1 << 6) | c2);
  }
  if ((b & 0xF8) == 0xF0) {
    const int c1 = cont(1), c2 = cont(2), c3 = cont(3);
    if (c1 < 0 || c2 < 0 || c3 < 0) {
      len = 1;
      return 0xFFFD;
    }
    len = 4;
    return static_cast<char32_t>(((b & 0x07) << 18) | (c1 << 12) | (c2 << 6) | c3);
  }
  len = 1;
  return 0xFFFD;
}

// Start of the UTF-8 sequence that ends just before `end`.
std::size_t previousStart(std::string_view s, std::size_t end) noexcept {
  // `end` must be above 0, or this wraps; trimmed calls it only while end > begin. The loop passes
  // over at most three continuation bytes, as many as one sequence can hold.
  std::size_t i = end - 1;
  while (i > 0 && end - i < 4 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  return i;
}

QString toQString(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

std::string toStd(const QString& s) {
  const QByteArray b = s.toUtf8();
  return std::string(b.constData(), static_cast<std::size_t>(b.size()));
}

}  // namespace

bool isWhiteSpace(char32_t c) noexcept {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The result is a view into the caller's text and lives no longer than that text.
std::string_view trimmed(std::string_view s) noexcept {
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::size_t len = 1;
    if (!isWhiteSpace(decodeAt(s, begin, len))) break;
    begin += len;
  }
  std::size_t end = s.size();
  while (end > begin) {
    const std::size_t start = previousStart(s, end);
    std::size_t len = 1;
    const char32_t c = decodeAt(s, start, len);
    // The sequence must reach exactly to `end`. In a space followed by a stray 0x80, previousStart
    // lands on the space, whose length 1 stops short of the stray byte; without this test that
    // byte would be trimmed away with the space.
    if (start + len != end || !isWhiteSpace(c)) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

std::string lowercased(std::string_view s) {
  bool ascii = true;
  for (char c : s) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) return asciiLowercased(s);
  return toStd(toQString(s).toLower());
}

std::string asciiLowercased(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string uppercased(std::string_view s) {
  bool ascii = true;
  for (char c : s) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) {
    std::string out(s);
    for (char& c : out)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
  }
  return toStd(toQString(s).toUpper());
}

// Compares byte by byte and allocates nothing. Only A to Z fold, so letters outside ASCII must
// match exactly.
bool containsIgnoringCase(std::string_view haystack, std::string_view needle) noexcept {
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  if (needle.empty()) return true;
  if (needle.size() > haystack.size()) return false;
  for (std::size_t i = 0; i + needle.size() <= haystack.size(); ++i) {
    std::size_t k = 0;
    while (k < needle.size() && lower(haystack[i + k]) == lower(needle[k])) ++k;
    if (k == needle.size()) return true;
  }
  return false;
}

std::string prefixGraphemes(std::string_view s, std::size_t count) {
  if (count == 0) return {};
  // ASCII: every character is one cluster, except CR LF, which is one together.
  std::size_t i = 0, seen = 0;
  // For "e" plus a combining accent and a count of 1, this stops with seen == 1 before a byte of
  // 0x80 or more, so the segmenter has to decide.
  while (i < s.size() && seen < count) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) break;
    i += (c == '\r' && i + 1 < s.size() && s[i + 1] == '\n') ? 2 : 1;
    ++seen;
  }
  if (i >= s.size()) return std::string(s);
  // Done unless what follows (a combining mark, say) could still join the last cluster.
  if (seen == count && static_cast<unsigned char>(s[i]) < 0x80) return std::string(s.substr(0, i));

  // The segmenter analyses all the text it is given, so give it a window that grows.
  auto take = [&](std::size_t window, bool& complete) {
    while (window < s.size() && (static_cast<unsigned char>(s[window]) & 0xC0) == 0x80) ++window;
    // The window now ends on a character start, so no sequence is cut in half and decoded as a
    // replacement character.
    const QString q = toQString(s.substr(0, window));
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, q);
    std::size_t n = 0;
    qsizetype boundary = 0;
    while (n < count) {
      const qsizetype next = finder.toNextBoundary();
      if (next < 0) break;
      boundary = next;
      ++n;
    }
    // Counted short, or the last cluster may continue past the window: not decided here.
    complete = window >= s.size() || (n == count && boundary < q.size());
    // The boundary counts UTF-16 units, as left() does; it is not a byte offset into s.
    return toStd(q.left(boundary));
  };
  bool complete = false;
  // A count of 5 tries 20 bytes, then 80, then 320. The loop ends at the latest when the window
  // covers the whole text.
  std::size_t window = count * 4;
  std::string out = take(std::min(s.size(), window), complete);
  while (!complete) {
    window *= 4;
    out = take(std::min(s.size(), window), complete);
  }
  return out;
}

std::string utf8OrLatin1(std::string_view bytes) {
  const QByteArray data(bytes.data(), static_cast<qsizetype>(bytes.size()));
  QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
  const QString decoded = utf8.decode(data);
  // Valid UTF-8 comes back byte for byte. Otherwise each byte is one Latin-1 character, so a lone
  // E9 becomes C3 A9.
  if (!utf8.hasError()) return std::string(bytes);
  return QString::fromLatin1(data).toStdString();
}

}  // namespace tovrin_app::text
