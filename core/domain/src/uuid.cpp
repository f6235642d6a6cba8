/*
 * Creates, parses and prints UUIDs held as sixteen bytes. try_parse picks the layout from the
 * text's length and passes the digits down to read_digits. parse calls it first and, only when it
 * fails, has parse_fault go through the text again to word the UuidError it throws. Both printing
 * methods share hex_text and differ in the digit table they pass.
 */
#include "tovrin_domain/uuid.hpp"

#include <sys/random.h>

#include <cerrno>
#include <system_error>

namespace tovrin_domain {
namespace {

constexpr std::string_view kUrnPrefix = "urn:uuid:";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_hex(char c) { return hex_value(c) >= 0; }

// 32 hexadecimal digits, optionally with hyphens at the given positions skipped.
std::optional<Uuid> read_digits(std::string_view digits) {
  Uuid out;
  for (std::size_t i = 0; i < 16; ++i) {
    // The index is unchecked, so callers must pass at least 32 characters. The pair "7f" gives 7 *
    // 16 + 15 = 127.
    const int hi = hex_value(digits[2 * i]);
    const int lo = hex_value(digits[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.bytes[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return out;
}

std::optional<Uuid> read_hyphenated(std::string_view text) {
  if (text.size() != 36) return std::nullopt;
  if (text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-') return std::nullopt;
  std::string digits;
  digits.reserve(32);
  for (char c : text)
    if (c != '-') digits.push_back(c);
  // A further hyphen elsewhere leaves fewer than 32 digits; without this check read_digits would
  // read past the end.
  if (digits.size() != 32) return std::nullopt;
  return read_digits(digits);
}

// The whole character starting at text[i] (for the fault message), or U+FFFD when it is no UTF-8.
std::string character_at(std::string_view text, std::size_t i) {
  const auto lead = static_cast<unsigned char>(text[i]);
  std::size_t len = 0;
  if (lead < 0x80) len = 1;
  else if ((lead & 0xE0) == 0xC0) len = 2;
  else if ((lead & 0xF0) == 0xE0) len = 3;
  else if ((lead & 0xF8) == 0xF0) len = 4;
  // A character cut off by the end of the text is replaced too, which keeps the loop below within
  // bounds.
  if (len == 0 || i + len > text.size()) return "\xEF\xBF\xBD";
  for (std::size_t k = 1; k < len; ++k)
    if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return "\xEF\xBF\xBD";
  return std::string(text.substr(i, len));
}

std::string hex_text(const Uuid& u, const char* digits) {
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < 16; ++i) {
    // Hyphens go before bytes 4, 6, 8 and 10, which gives groups of 8, 4, 4, 4 and 12 digits.
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(digits[u.bytes[i] >> 4]);
    out.push_back(digits[u.bytes[i] & 0x0F]);
  }
  return out;
}

}  // namespace

// The base class is initialised first, so the message must copy reason; only then may it be moved
// into reason_.
UuidError::UuidError(std::string reason)
    : std::runtime_error("UUID parsing failed: " + reason), reason_(std::move(reason)) {}

Uuid Uuid::create_v4() {
  Uuid out;
  std::size_t filled = 0;
  // getrandom may deliver fewer bytes than asked for, so the loop continues from where the last
  // call stopped.
  while (filled < out.bytes.size()) {
    const ssize_t n = getrandom(out.bytes.data() + filled, out.bytes.size() - filled, 0);
    if (n < 0) {
      // A signal interrupted the call before it delivered anything; trying again is enough.
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "random source unavailable");
    }
    filled += static_cast<std::size_t>(n);
  }
  // Marks the value as version 4 with the standard variant. Only those bits change: 0xAB in byte 6
  // becomes 0x4B, and 0xFF in byte 8 becomes 0xBF.
  out.bytes[6] = static_cast<std::uint8_t>((out.bytes[6] & 0x0F) | 0x40);
  out.bytes[8] = static_cast<std::uint8_t>((out.bytes[8] & 0x3F) | 0x80);
  return out;
}

std::optional<Uuid> Uuid::try_parse(std::string_view text) noexcept {
  switch (text.size()) {
    case 32:
      return read_digits(text);
    case 36:
      return read_hyphenated(text);
    case 38:
      // 38 is the 36-character form plus two braces; 45 below is that form plus the nine-character
      // prefix.
      if (text.front() == '{' && text.back() == '}') return read_hyphenated(text.substr(1, 36));
      return std::nullopt;
    case 45:
      if (text.starts_with(kUrnPrefix)) return read_hyphenated(text.substr(kUrnPrefix.size()));
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

std::string Uuid::parse_fault(std::string_view text) {
  // An empty result means that the text parses.
  if (try_parse(text)) return {};
  std::string_view body = text;
  // Keeps reported positions relative to the full text, not to the part inside the wrapper.
  std::size_t offset = 0;
  bool simple = true;
  if (text.size() >= 2 && text.front() == '{' && text.back() == '}') {
    body = text.substr(1, text.size() - 2);
    offset = 1;
    simple = false;
  } else if (text.starts_with(kUrnPrefix)) {
    body = text.substr(kUrnPrefix.size());
    offset = kUrnPrefix.size();
    simple = false;
  }

  std::size_t hyphens = 0;
  std::size_t bounds[4] = {0, 0, 0, 0};
  for (std::size_t i = 0; i < body.size(); ++i) {
    const char c = body[i];
    if (c == '-') {
      // Further hyphens are counted for the message, but there is room for only four positions.
      if (hyphens < 4) bounds[hyphens] = i;
      ++hyphens;
    } else if (!is_hex(c)) {
      // The first bad character is reported ahead of any fault in length or grouping.
      return "invalid character: found `" + character_at(body, i) + "` at " + std::to_string(offset + i);
    }
  }
  // "abc" is reported as a wrong length, but "{abc}" as one group instead of five, because a
  // wrapper rules out the plain form.
  if (hyphens == 0 && simple) return "invalid length: found " + std::to_string(text.size());
  if (hyphens != 4) return "invalid group count: expected 5, found " + std::to_string(hyphens + 1);

  constexpr std::size_t kExpected[5] = {8, 4, 4, 4, 12};
  std::size_t start = 0;
  for (std::size_t g = 0; g < 4; ++g) {
    // Measures from just after the previous hyphen; groups are numbered from 0 in the message.
    const std::size_t len = bounds[g] - start;
    if (len != kExpected[g])
      return "invalid group length in group " + std::to_string(g) + ": expected " + std::to_string(kExpected[g]) +
             ", found " + std::to_string(len);
    start = bounds[g] + 1;
  }
  const std::size_t last = body.size() - start;
  if (last != kExpected[4])
    return "invalid group length in group 4: expected 12, found " + std::to_string(last);
  // Five well-formed groups that still do not parse: the wrapper around them is the fault.
  return "invalid length: found " + std::to_string(text.size());
}

Uuid Uuid::parse(std::string_view text) {
  if (auto u = try_parse(text)) return *u;
  throw UuidError(parse_fault(text));
}

std::string Uuid::to_string() const { return hex_text(*this, "0123456789abcdef"); }

std::string Uuid::to_upper_string() const { return hex_text(*this, "0123456789ABCDEF"); }

bool Uuid::is_nil() const noexcept {
  for (auto b : bytes)
    if (b != 0) return false;
  return true;
}

}  // namespace tovrin_domain
