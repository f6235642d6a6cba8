/*
 * Turns RFC 2047 encoded words in header text, such as "=?utf-8?Q?caf=C3=A9?=", into plain UTF-8.
 * decodeEncodedWords finds the words and joins the results, while decodeWord undoes the Base64 or
 * Q encoding and then the charset. A word that fails at either step stays in the output as
 * written.
 */
#include "tovrin_app/encoded_words.hpp"

#include <QByteArray>
#include <QStringDecoder>
#include <optional>

namespace tovrin_app {

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// One word's text in its charset, or nothing when it does not decode.
std::optional<std::string> decodeWord(std::string_view charset, char encoding, std::string_view text) {
  QByteArray bytes;
  if (encoding == 'B' || encoding == 'b') {
    // Strict mode makes stray characters an error; the default would skip them and return altered
    // bytes.
    const auto decoded = QByteArray::fromBase64Encoding(QByteArray(text.data(), static_cast<qsizetype>(text.size())),
                                                         QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return std::nullopt;
    bytes = *decoded;
  } else if (encoding == 'Q' || encoding == 'q') {
    for (std::size_t i = 0; i < text.size(); ++i) {
      const char c = text[i];
      if (c == '_') {
        bytes += ' ';
      } else if (c == '=') {
        // Two hex digits must follow "=", so a text ending in "=4" is rejected. "=C3" gives 12 *
        // 16 + 3 = 195.
        if (i + 2 >= text.size()) return std::nullopt;
        const int hi = hexValue(text[i + 1]), lo = hexValue(text[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        bytes += static_cast<char>(hi * 16 + lo);
        i += 2;
      } else {
        bytes += c;
      }
    }
  } else {
    return std::nullopt;
  }
  // The view is not null-terminated, so the name is copied into a QByteArray for the decoder.
  QStringDecoder decoder(QByteArray(charset.data(), static_cast<qsizetype>(charset.size())).constData());
  if (!decoder.isValid()) return std::nullopt;
  const QString out = decoder.decode(bytes);
  if (decoder.hasError()) return std::nullopt;
  return out.toStdString();
}

}  // namespace

std::string decodeEncodedWords(std::string_view text) {
  if (text.find("=?") == std::string_view::npos) return std::string(text);
  std::string out;
  std::size_t at = 0;
  bool afterWord = false;
  while (at < text.size()) {
    const std::size_t start = text.find("=?", at);
    if (start == std::string_view::npos) break;
    const std::size_t q1 = text.find('?', start + 2);
    const std::size_t q2 = q1 == std::string_view::npos ? q1 : text.find('?', q1 + 1);
    // Starting after q2 matters when the text begins with "=": in "=?utf-8?Q?=41?=" the "?" before
    // "=41" would otherwise look like the end.
    const std::size_t end = q2 == std::string_view::npos ? q2 : text.find("?=", q2 + 1);
    std::optional<std::string> word;
    if (end != std::string_view::npos && q2 == q1 + 2) {
      std::string_view charset = text.substr(start + 2, q1 - start - 2);
      // Drops a language suffix, so "utf-8*en" is read as "utf-8".
      if (const auto star = charset.find('*'); star != std::string_view::npos) charset = charset.substr(0, star);
      const std::string_view encoded = text.substr(q2 + 1, end - q2 - 1);
      if (!charset.empty() && encoded.find_first_of(" \t\r\n") == std::string_view::npos)
        word = decodeWord(charset, text[q1 + 1], encoded);
    }
    if (!word) {
      // Not a word: the "=?" is plain text.
      out.append(text.substr(at, start + 2 - at));
      // Moves past the "=?" alone, so a valid word further on is still found.
      at = start + 2;
      afterWord = false;
      continue;
    }
    const std::string_view between = text.substr(at, start - at);
    const bool blank = between.find_first_not_of(" \t\r\n") == std::string_view::npos;
    // Blanks between two decoded words only separate them and are dropped; blanks next to plain
    // text stay.
    if (!(afterWord && blank)) out.append(between);
    out.append(*word);
    at = end + 2;
    afterWord = true;
  }
  out.append(text.substr(at));
  return out;
}

}  // namespace tovrin_app
