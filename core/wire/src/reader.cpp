/*
 * Strict JSON parsing directly on the input bytes, with errors that carry a line and column.
 * Reader holds the cursor; its typed reads look at the next byte after whitespace and then consume
 * the value or throw a JsonError. RecordReader, ListReader and MapReader sit on top of it: their
 * constructors take the opening bracket, and each next() that returns true leaves the cursor in
 * front of one value. The caller must read exactly that value before calling next() again, and
 * must go on until next() returns false so that the closing bracket and its nesting level are
 * released.
 */
#include "tovrin_wire/reader.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "tovrin_domain/utf8.hpp"

namespace tovrin_wire {

namespace {

constexpr std::string_view kEofValue = "EOF while parsing a value";
constexpr std::string_view kEofList = "EOF while parsing a list";
constexpr std::string_view kEofObject = "EOF while parsing an object";
constexpr std::string_view kEofString = "EOF while parsing a string";
constexpr std::string_view kExpectedColon = "expected `:`";
constexpr std::string_view kExpectedListEnd = "expected `,` or `]`";
constexpr std::string_view kExpectedObjectEnd = "expected `,` or `}`";
constexpr std::string_view kExpectedIdent = "expected ident";
constexpr std::string_view kExpectedValue = "expected value";
constexpr std::string_view kInvalidEscape = "invalid escape";
constexpr std::string_view kInvalidNumber = "invalid number";
constexpr std::string_view kNumberOutOfRange = "number out of range";
constexpr std::string_view kInvalidUnicode = "invalid unicode code point";
constexpr std::string_view kControlChar = "control character (\\u0000-\\u001F) found while parsing a string";
constexpr std::string_view kKeyMustBeString = "key must be a string";
constexpr std::string_view kLoneSurrogate = "lone leading surrogate in hex escape";
constexpr std::string_view kTrailingComma = "trailing comma";
constexpr std::string_view kTrailingCharacters = "trailing characters";
constexpr std::string_view kUnexpectedEndOfHex = "unexpected end of hex escape";
constexpr std::string_view kRecursionLimit = "recursion limit exceeded";

// Bytes that need no attention inside a string: printable ASCII except quote and backslash.
struct PlainTable {
  // Indexed by the raw byte. The loop stops before 0x80, so multi-byte characters are not plain
  // and go through the UTF-8 check; 0x7F counts as plain and is accepted unescaped.
  bool v[256];
  constexpr PlainTable() : v() {
    for (int c = 0x20; c < 0x80; ++c) v[c] = c != '"' && c != '\\';
  }
};
constexpr PlainTable kPlain;

inline bool is_ws(unsigned char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }
inline bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

inline int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Length of the valid UTF-8 sequence at p (first byte >= 0x80), or 0.
inline std::size_t utf8_length(const unsigned char* p, std::size_t avail) {
  // The narrowed range of the second byte is what rejects malformed text. After E0 it starts at A0
  // and after F0 at 90, which shuts out overlong forms; after ED it ends at 9F, which shuts out
  // surrogates; after F4 it ends at 8F, which stops at U+10FFFF. For example E2 82 AC gives 3,
  // while ED A0 80 gives 0. The avail test keeps a sequence cut off by the end of input from being
  // read past it.
  unsigned char c = p[0];
  auto cont = [&](std::size_t i, unsigned char lo, unsigned char hi) {
    return i < avail && p[i] >= lo && p[i] <= hi;
  };
  if (c < 0xC2) return 0;
  if (c < 0xE0) return cont(1, 0x80, 0xBF) ? 2 : 0;
  if (c < 0xF0) {
    unsigned char lo = c == 0xE0 ? 0xA0 : 0x80;
    unsigned char hi = c == 0xED ? 0x9F : 0xBF;
    return cont(1, lo, hi) && cont(2, 0x80, 0xBF) ? 3 : 0;
  }
  if (c < 0xF5) {
    unsigned char lo = c == 0xF0 ? 0x90 : 0x80;
    unsigned char hi = c == 0xF4 ? 0x8F : 0xBF;
    return cont(1, lo, hi) && cont(2, 0x80, 0xBF) && cont(3, 0x80, 0xBF) ? 4 : 0;
  }
  return 0;
}

// True when none of the 8 bytes needs attention inside a string.
inline bool plain_word(const char* p) {
  // Copied with memcpy because p may have any alignment. The caller must have 8 readable bytes at
  // p.
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  constexpr std::uint64_t ones = 0x0101010101010101ULL;
  constexpr std::uint64_t highs = 0x8080808080808080ULL;
  auto has_zero = [](std::uint64_t x) { return (x - ones) & ~x & highs; };
  // The four terms flag bytes with the high bit set, bytes below 0x20, quotes and backslashes. A
  // borrow in the subtraction can also mark the byte above a real hit, but no borrow starts
  // without a hit, so comparing the whole word with zero is exact. The mask must not be used to
  // locate the byte.
  std::uint64_t bad = (v & highs) | ((v - ones * 0x20) & ~v & highs) | has_zero(v ^ (ones * '"')) |
                      has_zero(v ^ (ones * '\\'));
  return bad == 0;
}

using tovrin_domain::append_utf8;

std::string describe_float(double f) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, f);
  std::string s(buf, res.ptr);
  // to_chars writes a whole double without a point, so 5.0 comes out as "5" and would look like an
  // integer in the message. Text that already has a point or an exponent, such as 1e+30, is left
  // alone.
  if (std::isfinite(f) && s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

std::string describe_number(const Number& n) {
  switch (n.kind) {
    case Number::Kind::unsigned_int: return "integer `" + std::to_string(n.u) + "`";
    case Number::Kind::signed_int: return "integer `" + std::to_string(n.i) + "`";
    case Number::Kind::floating: break;
  }
  return "floating point `" + describe_float(n.f) + "`";
}

std::string describe_string(std::string_view s) {
  std::string out = "string \"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          static const char* hex = "0123456789abcdef";
          out += "\\u{";
          out += hex[c >> 4];
          out += hex[c & 15];
          out += '}';
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

std::string quoted(std::string_view s) {
  std::string out = "`";
  out += s;
  out += '`';
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
JsonError::JsonError(std::string message, std::size_t line, std::size_t column)
    : text_(std::move(message)), message_size_(text_.size()), line_(line), column_(column) {
  // message_size_ was taken before this suffix is added, so it marks where the bare message ends
  // inside the full text.
  text_ += " at line ";
  text_ += std::to_string(line);
  text_ += " column ";
  text_ += std::to_string(column);
}

// The two expectation texts are built once here, so that a failing read has just to append them.
// The ending is singular for one field: "with 1 element", otherwise "with 3 elements". Field
// numbers later pick bits in RecordReader's seen_, so the field count has to stay within
// max_fields.
RecordShape::RecordShape(std::string_view name, std::initializer_list<Field> fields)
    : name_(name), fields_(fields) {
  expecting_ = "struct " + name_;
  expecting_len_ = expecting_ + " with " + std::to_string(fields_.size()) +
                   (fields_.size() == 1 ? " element" : " elements");
  if (fields_.size() > max_fields) std::terminate();  // a codec bug, never input
}

// Returns the field's number or -1. The hint is the field after the last match, so input written
// in shape order is found at the first comparison and other orders fall back to a scan. An alias
// yields the same number as its key, which is why sending both counts as a duplicate. alias2 is
// looked at only when alias is set.
int RecordShape::find(std::string_view key, std::size_t hint) const noexcept {
  const std::size_t n = fields_.size();
  auto matches = [&](const Field& f) {
    return f.key == key || (!f.alias.empty() && (f.alias == key || (!f.alias2.empty() && f.alias2 == key)));
  };
  if (hint < n && matches(fields_[hint])) return static_cast<int>(hint);
  for (std::size_t i = 0; i < n; ++i) {
    if (matches(fields_[i])) return static_cast<int>(i);
  }
  return -1;
}

EnumShape::EnumShape(std::initializer_list<std::string_view> names)
    : EnumShape(std::span<const std::string_view>(names.begin(), names.size())) {}

// Prepares the list of accepted names for the "unknown variant" error. One name stands alone, two
// are joined as "a or b", and three read "one of a, b, c", with each name in backquotes.
EnumShape::EnumShape(std::span<const std::string_view> names) : names_(names.begin(), names.end()) {
  if (names_.empty()) {
    expected_ = "there are no variants";
  } else if (names_.size() == 1) {
    expected_ = quoted(names_[0]);
  } else if (names_.size() == 2) {
    expected_ = quoted(names_[0]) + " or " + quoted(names_[1]);
  } else {
    expected_ = "one of ";
    for (std::size_t i = 0; i < names_.size(); ++i) {
      if (i) expected_ += ", ";
      expected_ += quoted(names_[i]);
    }
  }
}

// The result is the position in the list given to the constructor, so reordering that list changes
// what read_enum returns for the same text.
int EnumShape::find(std::string_view name) const noexcept {
  for (std::size_t i = 0; i < names_.size(); ++i)
    if (names_[i] == name) return static_cast<int>(i);
  return -1;
}

// ---------------------------------------------------------------------------------------------
Reader::Reader(std::string_view input) : data_(input.data()), size_(input.size()) {
  // The input is not copied: data_ points into the caller's text, which must outlive the Reader
  // and the string views it hands out.
  if (size_ > max_input) fail_at(0, "input too large");
}

void Reader::fail_at(std::size_t offset, std::string_view message) const {
  std::size_t line = 1;
  std::size_t line_start = 0;
  const char* p = data_;
  const char* end = data_ + offset;
  while (p < end) {
    const void* nl = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
    if (!nl) break;
    ++line;
    p = static_cast<const char*>(nl) + 1;
    line_start = static_cast<std::size_t>(p - data_);
  }
  throw JsonError(std::string(message), line, offset - line_start);
}

void Reader::fail_peek(std::string_view message) const {
  // Blames the next unread byte, hence the + 1, and at the end of input the last position there
  // is. Use it after a peek; fail() below blames the byte consumed last.
  fail_at(pos_ < size_ ? pos_ + 1 : size_, message);
}

void Reader::fail(std::string_view message) { fail_at(pos_, message); }

inline void Reader::skip_ws() noexcept {
  while (pos_ < size_ && is_ws(static_cast<unsigned char>(data_[pos_]))) ++pos_;
}

int Reader::peek_after_ws() {
  skip_ws();
  // The cast to unsigned char keeps bytes from 0x80 up positive, so they cannot be mistaken for
  // the -1 that means end of input.
  return pos_ < size_ ? static_cast<unsigned char>(data_[pos_]) : -1;
}

void Reader::enter_level() {
  // Limits how deeply typed reads can nest, and with it the call stack. If depth_left_ started at
  // 3, two levels would open and the third would fail. Callers enter the level before consuming
  // the bracket, so the error points at the bracket itself; each success must be matched by
  // leave_level.
  if (--depth_left_ == 0) {
    ++depth_left_;
    fail_peek(kRecursionLimit);
  }
}

void Reader::finish() {
  // To be called after the top-level value. Trailing whitespace is fine, anything else means the
  // text held more than one value.
  if (peek_after_ws() >= 0) fail_peek(kTrailingCharacters);
}

void Reader::expect_colon() {
  int c = peek_after_ws();
  if (c == ':') {
    ++pos_;
    return;
  }
  fail_peek(c < 0 ? kEofObject : kExpectedColon);
}

void Reader::parse_ident(std::string_view rest) {
  // The caller has already consumed the first letter. What follows the word is not looked at: for
  // "nullx" this succeeds, and the x is rejected by whoever reads next.
  for (char expected : rest) {
    if (pos_ >= size_) fail_at(size_, kEofValue);
    if (data_[pos_++] != expected) fail(kExpectedIdent);
  }
}

Number Reader::parse_number() {
  const std::size_t start = pos_;
  bool negative = false;
  if (data_[pos_] == '-') {
    negative = true;
    ++pos_;
  }
  if (pos_ >= size_) fail_at(size_, kEofValue);
  unsigned char c = static_cast<unsigned char>(data_[pos_++]);
  std::uint64_t sig = 0;
  bool is_float = false;
  if (c == '0') {
    // A leading zero must stand alone before a point or exponent, so 0 and 0.5 are accepted and 01
    // is not.
    if (pos_ < size_ && is_digit(static_cast<unsigned char>(data_[pos_]))) fail_peek(kInvalidNumber);
  } else if (c >= '1' && c <= '9') {
    sig = c - '0';
    while (pos_ < size_ && is_digit(static_cast<unsigned char>(data_[pos_]))) {
      unsigned d = static_cast<unsigned char>(data_[pos_]) - '0';
      // Tests for overflow before multiplying. 18446744073709551615 still fits; with 6 as its last
      // digit the limit becomes 1844674407370955160, which the digits so far exceed, and the
      // number is treated as floating point. The value left in sig no longer matters from then on.
      if (sig > (std::numeric_limits<std::uint64_t>::max() - d) / 10) is_float = true;  // wider than 64 bits
      else sig = sig * 10 + d;
      ++pos_;
    }
  } else {
    fail(kInvalidNumber);
  }
  if (pos_ < size_ && data_[pos_] == '.') {
    ++pos_;
    if (pos_ >= size_) fail_peek(kEofValue);
    if (!is_digit(static_cast<unsigned char>(data_[pos_]))) fail_peek(kInvalidNumber);
    while (pos_ < size_ && is_digit(static_cast<unsigned char>(data_[pos_]))) ++pos_;
    is_float = true;
  }
  if (pos_ < size_ && (data_[pos_] == 'e' || data_[pos_] == 'E')) {
    ++pos_;
    if (pos_ < size_ && (data_[pos_] == '+' || data_[pos_] == '-')) ++pos_;
    if (pos_ >= size_) fail_at(size_, kEofValue);
    if (!is_digit(static_cast<unsigned char>(data_[pos_++]))) fail(kInvalidNumber);
    while (pos_ < size_ && is_digit(static_cast<unsigned char>(data_[pos_]))) ++pos_;
    is_float = true;
  }
  Number n{};
  // The spelling decides the kind, not the value: 1.0 and 1e2 are floating point although they are
  // whole, and the integer reads will refuse them.
  if (!is_float) {
    if (!negative) {
      n.kind = Number::Kind::unsigned_int;
      n.u = sig;
      return n;
    }
    // The smallest 64-bit integer has no positive counterpart, so 2^63 cannot be negated and is
    // mapped to it directly. Anything further below zero falls through to floating point. -0 comes
    // out as the integer 0.
    if (sig <= (std::uint64_t{1} << 63)) {
      n.kind = Number::Kind::signed_int;
      n.i = sig == (std::uint64_t{1} << 63) ? std::numeric_limits<std::int64_t>::min()
                                            : -static_cast<std::int64_t>(sig);
      return n;
    }
  }
  n.kind = Number::Kind::floating;
  // Converts from the original digits, not from sig, so digits beyond 64 bits still take part in
  // rounding.
  auto res = std::from_chars(data_ + start, data_ + pos_, n.f);
  if (res.ec == std::errc::result_out_of_range) {
    // Decide between overflow (an error) and underflow (zero) from the decimal exponent.
    const char* p = data_ + start + (negative ? 1 : 0);
    const char* end = data_ + pos_;
    // from_chars reports too large and too small with the same code, so the decimal position of
    // the first nonzero digit decides. int_digits counts the digits before the point and lead is
    // the index of that first nonzero digit. 1e400 gives 1 - 1 - 0 + 400 = 400 and is an error;
    // 1e-400 gives -400 and becomes zero.
    long long int_digits = 0, lead = -1, idx = 0;
    bool in_fraction = false;
    long long exp = 0;
    for (; p < end; ++p) {
      if (*p == '.') {
        in_fraction = true;
      } else if (*p == 'e' || *p == 'E') {
        ++p;
        bool exp_neg = false;
        if (p < end && (*p == '+' || *p == '-')) exp_neg = *p++ == '-';
        for (; p < end; ++p) {
          // Stops growing the exponent at nine digits, so a very long one cannot overflow the sum
          // below while its size and sign still decide the outcome.
          if (exp < 100000000) exp = exp * 10 + (*p - '0');
        }
        if (exp_neg) exp = -exp;
        break;
      } else {
        if (lead < 0 && *p != '0') lead = idx;
        if (!in_fraction) ++int_digits;
        ++idx;
      }
    }
    long long magnitude = lead < 0 ? -1 : int_digits - 1 - lead + exp;
    if (magnitude > 0) fail(kNumberOutOfRange);
    // Keeps the sign, so a tiny negative number becomes -0.0.
    n.f = negative ? -0.0 : 0.0;
  }
  return n;
}

std::string_view Reader::parse_string_body() {
  // Expects the cursor just past the opening quote and leaves it past the closing one. A string
  // without escapes is returned as a view into the input, with no copy; one with escapes is a view
  // of scratch_, which the next escaped string overwrites. Use or copy the result before parsing
  // another string.
  const std::size_t start = pos_;
  std::size_t i = pos_;
  for (;;) {
    while (i + 8 <= size_ && plain_word(data_ + i)) i += 8;
    if (i >= size_) fail_at(size_, kEofString);
    unsigned char c = static_cast<unsigned char>(data_[i]);
    if (kPlain.v[c]) {
      ++i;
      continue;
    }
    if (c == '"') {
      pos_ = i + 1;
      return {data_ + start, i - start};
    }
    // Hands over what has been checked so far, so the slow path copies that part once and goes on
    // from the backslash without looking at it again.
    if (c == '\\') return parse_string_slow(start, i);
    if (c < 0x20) fail_at(i + 1, kControlChar);
    std::size_t n = utf8_length(reinterpret_cast<const unsigned char*>(data_ + i), size_ - i);
    if (n == 0) fail_at(i + 1, kInvalidUnicode);
    i += n;
  }
}

std::string_view Reader::parse_string_slow(std::size_t start, std::size_t i) {
  scratch_.assign(data_ + start, i - start);
  auto read_hex4 = [&](std::size_t& at) -> std::uint32_t {
    std::uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      if (at >= size_) fail_at(size_, kEofString);
      int h = hex_value(static_cast<unsigned char>(data_[at++]));
      if (h < 0) fail_at(at, kInvalidEscape);
      v = v * 16 + static_cast<std::uint32_t>(h);
    }
    return v;
  };
  for (;;) {
    if (i >= size_) fail_at(size_, kEofString);
    unsigned char c = static_cast<unsigned char>(data_[i]);
    if (kPlain.v[c]) {
      // Copies a whole run of plain bytes in one append instead of one at a time.
      std::size_t j = i + 1;
      while (j < size_ && kPlain.v[static_cast<unsigned char>(data_[j])]) ++j;
      scratch_.append(data_ + i, j - i);
      i = j;
      continue;
    }
    if (c == '"') {
      pos_ = i + 1;
      return scratch_;
    }
    if (c == '\\') {
      if (i + 1 >= size_) fail_at(size_, kEofString);
      unsigned char e = static_cast<unsigned char>(data_[i + 1]);
      i += 2;
      switch (e) {
        case '"': scratch_ += '"'; break;
        case '\\': scratch_ += '\\'; break;
        case '/': scratch_ += '/'; break;
        case 'b': scratch_ += '\b'; break;
        case 'f': scratch_ += '\f'; break;
        case 'n': scratch_ += '\n'; break;
        case 'r': scratch_ += '\r'; break;
        case 't': scratch_ += '\t'; break;
        case 'u': {
          std::uint32_t n = read_hex4(i);
          if (n >= 0xDC00 && n <= 0xDFFF) fail_at(i, kLoneSurrogate);
          if (n >= 0xD800 && n <= 0xDBFF) {
            if (i >= size_) fail_at(size_, kEofString);
            if (data_[i++] != '\\') fail_at(i, kUnexpectedEndOfHex);
            if (i >= size_) fail_at(size_, kEofString);
            if (data_[i++] != 'u') fail_at(i, kUnexpectedEndOfHex);
            std::uint32_t n2 = read_hex4(i);
            if (n2 < 0xDC00 || n2 > 0xDFFF) fail_at(i, kLoneSurrogate);
            n = (((n - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000;
          }
          append_utf8(scratch_, n);
          break;
        }
        default: fail_at(i, kInvalidEscape);
      }
      continue;
    }
    if (c < 0x20) fail_at(i + 1, kControlChar);
    std::size_t n = utf8_length(reinterpret_cast<const unsigned char*>(data_ + i), size_ - i);
    if (n == 0) fail_at(i + 1, kInvalidUnicode);
    scratch_.append(data_ + i, n);
    i += n;
  }
}

// Like parse_string_body without building the text; escapes are checked for form only.
void Reader::skip_string_body() {
  std::size_t i = pos_;
  for (;;) {
    while (i + 8 <= size_ && plain_word(data_ + i)) i += 8;
    if (i >= size_) fail_at(size_, kEofString);
    unsigned char c = static_cast<unsigned char>(data_[i]);
    if (kPlain.v[c]) {
      ++i;
      continue;
    }
    if (c == '"') {
      pos_ = i + 1;
      return;
    }
    if (c == '\\') {
      if (i + 1 >= size_) fail_at(size_, kEofString);
      unsigned char e = static_cast<unsigned char>(data_[i + 1]);
      i += 2;
      if (e == 'u') {
        for (int k = 0; k < 4; ++k) {
          if (i >= size_) fail_at(size_, kEofString);
          if (hex_value(static_cast<unsigned char>(data_[i++])) < 0) fail_at(i, kInvalidEscape);
        }
      } else if (!std::strchr("\"\\/bfnrt", e) || e == 0) {
        fail_at(i, kInvalidEscape);
      }
      continue;
    }
    if (c < 0x20) fail_at(i + 1, kControlChar);
    std::size_t n = utf8_length(reinterpret_cast<const unsigned char*>(data_ + i), size_ - i);
    if (n == 0) fail_at(i + 1, kInvalidUnicode);
    i += n;
  }
}

void Reader::fail_invalid_type(std::string_view expecting) {
  // Reads the offending value in order to describe it, so broken JSON is reported as a syntax
  // error before any type error. A list or object is named by kind and not read. This function
  // does not return, and the callers rely on that to have no return statement after it.
  int c = peek_after_ws();
  std::string met;
  switch (c) {
    // Has no break because fail_peek throws; the same goes for the end-of-input case in
    // skip_value.
    case -1: fail_peek(kEofValue);
    case 'n':
      ++pos_;
      parse_ident("ull");
      met = "null";
      break;
    case 't':
      ++pos_;
      parse_ident("rue");
      met = "boolean `true`";
      break;
    case 'f':
      ++pos_;
      parse_ident("alse");
      met = "boolean `false`";
      break;
    case '"':
      ++pos_;
      met = describe_string(parse_string_body());
      break;
    case '[': met = "sequence"; break;
    case '{': met = "map"; break;
    default:
      if (c == '-' || is_digit(static_cast<unsigned char>(c))) {
        met = describe_number(parse_number());
        break;
      }
      fail_peek(kExpectedValue);
  }
  std::string msg = "invalid type: ";
  msg += met;
  msg += ", expected ";
  msg += expecting;
  fail(msg);
}

std::string_view Reader::read_str(std::string_view expecting) {
  int c = peek_after_ws();
  if (c == '"') {
    ++pos_;
    return parse_string_body();
  }
  if (c < 0) fail_peek(kEofValue);
  fail_invalid_type(expecting);
}

bool Reader::read_bool() {
  int c = peek_after_ws();
  if (c == 't') {
    ++pos_;
    parse_ident("rue");
    return true;
  }
  if (c == 'f') {
    ++pos_;
    parse_ident("alse");
    return false;
  }
  if (c < 0) fail_peek(kEofValue);
  fail_invalid_type("a boolean");
}

bool Reader::read_null() {
  // Consumes the value only if it is null. Otherwise, also at the end of input, nothing but
  // whitespace is consumed and the caller goes on to read the real value. Text that starts with n
  // but is not null throws.
  if (peek_after_ws() == 'n') {
    ++pos_;
    parse_ident("ull");
    return true;
  }
  return false;
}

Number Reader::read_number(std::string_view expecting) {
  int c = peek_after_ws();
  if (c == '-' || (c >= '0' && c <= '9')) return parse_number();
  if (c < 0) fail_peek(kEofValue);
  fail_invalid_type(expecting);
}

namespace {
// Narrows a parsed number to T without wrapping or rounding. 300 read as u8 fails as an invalid
// value, while 5.0 fails as an invalid type, as does an integer too large for 64 bits, because
// parse_number made it floating point. A signed_int came from a minus sign and is never above
// zero, so it needs just the lower bound.
template <class T>
T integer_in_range(Reader& r, const Number& n, std::string_view name) {
  if (n.kind == Number::Kind::floating) r.fail("invalid type: " + describe_number(n) + ", expected " + std::string(name));
  if (n.kind == Number::Kind::unsigned_int) {
    if (n.u <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return static_cast<T>(n.u);
  } else if (n.i >= static_cast<std::int64_t>(std::numeric_limits<T>::min()) &&
             (std::numeric_limits<T>::is_signed || n.i >= 0)) {
    return static_cast<T>(n.i);
  }
  r.fail("invalid value: " + describe_number(n) + ", expected " + std::string(name));
}
}  // namespace

std::int32_t Reader::read_i32() { return integer_in_range<std::int32_t>(*this, read_number("i32"), "i32"); }
std::uint32_t Reader::read_u32() { return integer_in_range<std::uint32_t>(*this, read_number("u32"), "u32"); }
std::int64_t Reader::read_i64() { return integer_in_range<std::int64_t>(*this, read_number("i64"), "i64"); }
std::uint64_t Reader::read_u64() { return integer_in_range<std::uint64_t>(*this, read_number("u64"), "u64"); }
std::uint8_t Reader::read_u8() { return integer_in_range<std::uint8_t>(*this, read_number("u8"), "u8"); }
std::int16_t Reader::read_i16() { return integer_in_range<std::int16_t>(*this, read_number("i16"), "i16"); }
std::uint16_t Reader::read_u16() { return integer_in_range<std::uint16_t>(*this, read_number("u16"), "u16"); }

double Reader::read_f64() {
  // Unlike the integer reads, this accepts each kind of number. Integers beyond 2^53 are rounded
  // to the nearest double: 9007199254740993 becomes 9007199254740992.
  Number n = read_number("f64");
  switch (n.kind) {
    case Number::Kind::unsigned_int: return static_cast<double>(n.u);
    case Number::Kind::signed_int: return static_cast<double>(n.i);
    case Number::Kind::floating: break;
  }
  return n.f;
}

TimeValue Reader::read_time() {
  std::string_view s = read_str("an RFC 3339 formatted date and time string");
  TimeValue t;
  // parse_time has to set reason whenever it returns false, since fail builds its message from
  // that pointer. The error column is that of the closing quote, as the string has already been
  // consumed.
  const char* reason = nullptr;
  if (!parse_time(s, t, reason)) fail(reason);
  return t;
}

UuidBytes Reader::read_uuid() {
  std::string_view s = read_str("a formatted UUID string");
  UuidBytes u;
  std::string reason;
  if (!parse_uuid(s, u, reason)) fail("UUID parsing failed: " + reason);
  return u;
}

void Reader::fail_after_field(std::string_view message) {
  // Reports a bad value from the position after its field. If the field was the last one, the
  // closing bracket is counted in as well; if a comma follows, the column stays in front of it.
  int c = peek_after_ws();
  if (c == '}' || c == ']') ++pos_;
  fail(message);
}

// Decodes padded standard base64. Both null and an empty string give an empty result with present
// left false, so a caller cannot tell these two apart; present turns true only after a complete
// decode.
std::vector<std::uint8_t> Reader::read_base64_field(bool& present) {
  present = false;
  std::vector<std::uint8_t> out;
  if (read_null()) return out;
  std::string_view s = read_str("a string");
  if (s.empty()) return out;
  static const auto table = [] {
    std::array<signed char, 256> t{};
    t.fill(-1);
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int k = 0; k < 64; ++k) t[static_cast<unsigned char>(alphabet[k])] = static_cast<signed char>(k);
    return t;
  }();
  std::size_t data_len = s.size();
  for (std::size_t k = 0; k < s.size(); ++k) {
    unsigned char c = static_cast<unsigned char>(s[k]);
    // Padding may stand only at the end. From the first equals sign on, each remaining character
    // must be one too, otherwise the error names symbol 61, the code of that sign, at the place
    // where it first appeared.
    if (c == '=') {
      data_len = k;
      for (std::size_t j = k; j < s.size(); ++j) {
        if (s[j] != '=')
          fail_after_field("Invalid symbol 61, offset " + std::to_string(k) + ".");
      }
      break;
    }
    if (table[c] < 0)
      fail_after_field("Invalid symbol " + std::to_string(c) + ", offset " + std::to_string(k) + ".");
  }
  // One symbol left over after groups of four carries 6 bits, too few for a byte, so no valid
  // input has that length.
  if (data_len % 4 == 1) fail_after_field("Invalid input length: " + std::to_string(data_len));
  std::size_t pad = s.size() - data_len;
  // Padding must fill the last group exactly: TWE= has three data symbols and needs one sign,
  // while TWE without it is refused.
  if (pad != (4 - data_len % 4) % 4) fail_after_field("Invalid padding");
  if (data_len % 4 != 0) {
    unsigned char last = static_cast<unsigned char>(s[data_len - 1]);
    // The last symbol of a short group holds bits that belong to no byte: four of them after two
    // symbols, two after three. They must be zero so that each byte sequence has a single
    // spelling. TQ== passes, but TR== fails, as R is 17 and its lowest bit is set.
    int mask = data_len % 4 == 2 ? 0x0F : 0x03;
    if (table[last] & mask)
      fail_after_field("Invalid last symbol " + std::to_string(last) + ", offset " +
                       std::to_string(data_len - 1) + ".");
  }
  out.reserve(data_len / 4 * 3 + 2);
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t k = 0; k < data_len; ++k) {
    // acc gathers 6 bits per symbol and gives up a byte once 8 are there. For TWE= the count goes
    // 6, 12, then 10 after one byte is taken, which yields the bytes 4D and 61 with two zero bits
    // left over.
    acc = (acc << 6) | static_cast<std::uint32_t>(table[static_cast<unsigned char>(s[k])]);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>(acc >> bits));
      acc &= (1u << bits) - 1;
    }
  }
  present = true;
  return out;
}

std::vector<std::uint8_t> Reader::read_byte_array() {
  std::vector<std::uint8_t> out;
  for (ListReader l(*this); l.next();) out.push_back(read_u8());
  return out;
}

std::size_t Reader::read_enum(const EnumShape& shape) {
  // Accepts a variant as a plain string or as an object with that name as its single key and null
  // as its value. Both return the position of the name in the shape. A second key, or a value
  // other than null, is an error.
  int c = peek_after_ws();
  if (c == '"') {
    ++pos_;
    std::string_view name = parse_string_body();
    int idx = shape.find(name);
    if (idx < 0) fail("unknown variant " + quoted(name) + ", expected " + shape.expected_list());
    return static_cast<std::size_t>(idx);
  }
  if (c == '{') {
    enter_level();
    ++pos_;
    int k = peek_after_ws();
    if (k != '"') {
      if (k < 0) fail_peek(kEofValue);
      fail_invalid_type("variant identifier");
    }
    ++pos_;
    std::string_view name = parse_string_body();
    int idx = shape.find(name);
    if (idx < 0) fail("unknown variant " + quoted(name) + ", expected " + shape.expected_list());
    expect_colon();
    int v = peek_after_ws();
    if (v == 'n') {
      ++pos_;
      parse_ident("ull");
    } else if (v < 0) {
      fail_peek(kEofValue);
    } else {
      fail_invalid_type("unit");
    }
    int e = peek_after_ws();
    if (e == '}') {
      ++pos_;
      leave_level();
      return static_cast<std::size_t>(idx);
    }
    fail(e < 0 ? kEofObject : kExpectedValue);
  }
  fail_peek(c < 0 ? kEofValue : kExpectedValue);
}

void Reader::skip_value() {
  // Nesting is tracked in this string and not by recursion, so skipped data does not count against
  // the depth limit and costs one byte per open bracket instead of a stack frame. The skipped text
  // still has to be valid JSON.
  std::string stack;  // open brackets, innermost last
  for (;;) {
    int c = peek_after_ws();
    // True only directly after an opening bracket, where an element needs no comma and an
    // immediate close is allowed. For [[],1] the inner list opens and closes, which sets it back
    // to false, so the outer list then demands the comma before 1.
    bool opened = false;
    switch (c) {
      case -1: fail_peek(kEofValue);
      case 'n': ++pos_; parse_ident("ull"); break;
      case 't': ++pos_; parse_ident("rue"); break;
      case 'f': ++pos_; parse_ident("alse"); break;
      case '"': ++pos_; skip_string_body(); break;
      case '[':
      case '{':
        stack += static_cast<char>(c);
        ++pos_;
        opened = true;
        break;
      default:
        if (c == '-' || is_digit(static_cast<unsigned char>(c))) {
          parse_number();
          break;
        }
        fail_peek(kExpectedValue);
    }
    for (;;) {
      // Reached after each complete value or opening bracket. The loop closes as many containers
      // as end here; the skip is over once none is left, and otherwise it goes on to the next
      // element.
      if (stack.empty()) return;
      const char frame = stack.back();
      const char close = frame == '[' ? ']' : '}';
      c = peek_after_ws();
      if (c < 0) fail_peek(frame == '[' ? kEofList : kEofObject);
      if (c == close) {
        ++pos_;
        stack.pop_back();
        opened = false;
        continue;
      }
      if (!opened) {
        if (c != ',') fail_peek(frame == '[' ? kExpectedListEnd : kExpectedObjectEnd);
        ++pos_;
        if (peek_after_ws() == close) fail_peek(kTrailingComma);
      }
      break;
    }
    // Inside an object the next value needs its key and colon first. Keys are not compared, so
    // duplicates in skipped data go unnoticed.
    if (stack.back() == '{') {
      c = peek_after_ws();
      if (c != '"') fail_peek(c < 0 ? kEofObject : kKeyMustBeString);
      ++pos_;
      skip_string_body();
      expect_colon();
    }
  }
}

// ---------------------------------------------------------------------------------------------
RecordReader::RecordReader(Reader& reader, const RecordShape& shape) : r_(reader), shape_(shape) {
  // A record may be an object with named fields or an array with its fields by position. The
  // choice made here holds for the whole record.
  int c = r_.peek_after_ws();
  if (c == '{' || c == '[') {
    r_.enter_level();
    r_.bump();
    array_form_ = c == '[';
    return;
  }
  if (c < 0) r_.fail_peek(kEofValue);
  r_.fail_invalid_type(shape_.expecting());
}

bool RecordReader::next() {
  if (done_) return false;
  return array_form_ ? next_in_array() : next_in_object();
}

void RecordReader::check_missing() {
  const auto& fields = shape_.fields();
  for (std::size_t i = 0; i < fields.size(); ++i) {
    // Runs after the closing brace of an object. Only required fields are checked, in shape order,
    // so the first one missing is the one reported. Each field has one bit: field 70 is bit 6 of
    // seen_[1].
    if (fields[i].kind == FieldKind::required && !(seen_[i >> 6] & (std::uint64_t{1} << (i & 63))))
      r_.fail("missing field " + quoted(fields[i].key));
  }
}

bool RecordReader::next_in_object() {
  for (;;) {
    int c = r_.peek_after_ws();
    if (c == '}') {
      r_.bump();
      r_.leave_level();
      done_ = true;
      check_missing();
      return false;
    }
    if (!first_) {
      if (c == ',') {
        r_.bump();
        c = r_.peek_after_ws();
        if (c == '}') r_.fail_peek(kTrailingComma);
        if (c < 0) r_.fail_peek(kEofValue);
      } else {
        r_.fail_peek(c < 0 ? kEofObject : kExpectedObjectEnd);
      }
    } else if (c < 0) {
      r_.fail_peek(kEofObject);
    }
    first_ = false;
    if (c != '"') r_.fail_peek(kKeyMustBeString);
    r_.bump();
    std::string_view key = r_.parse_string_body();
    int idx = shape_.find(key, index_);
    // Unknown keys are skipped with their values and the loop goes on, so senders may add fields
    // freely. first_ is already false at this point, so a comma is required after a skipped field
    // too.
    if (idx < 0) {
      r_.expect_colon();
      r_.skip_value();
      continue;
    }
    std::uint64_t bit = std::uint64_t{1} << (idx & 63);
    if (seen_[idx >> 6] & bit) {
      // Called just to move past whitespace, so the error is placed right before the colon. The
      // message gives the field's main key even if an alias was sent.
      r_.peek_after_ws();
      r_.fail("duplicate field " + quoted(shape_.fields()[static_cast<std::size_t>(idx)].key));
    }
    seen_[idx >> 6] |= bit;
    // Here index_ is a search hint for the next key; in the array form the same member is the
    // actual position.
    index_ = static_cast<std::size_t>(idx) + 1;
    r_.expect_colon();
    current_ = idx;
    return true;
  }
}

bool RecordReader::next_in_array() {
  const auto& fields = shape_.fields();
  int c = r_.peek_after_ws();
  // With each field handed out, only the closing bracket is left to accept. For a shape of two
  // fields, [1,2,3] fails at the 3 as trailing characters, and [1,2,] as a trailing comma.
  if (index_ == fields.size()) {
    done_ = true;
    if (c == ']') {
      r_.bump();
      r_.leave_level();
      return false;
    }
    if (c == ',') {
      r_.bump();
      r_.fail_peek(r_.peek_after_ws() == ']' ? kTrailingComma : kTrailingCharacters);
    }
    r_.fail_peek(c < 0 ? kEofList : kTrailingCharacters);
  }
  if (c == ']') {
    r_.bump();
    r_.leave_level();
    done_ = true;
    // The array ended early. Fields not reached must be defaulted; the first one that is not fails
    // the read, and its index in the message equals the number of elements an array would have
    // needed before it.
    for (std::size_t i = index_; i < fields.size(); ++i) {
      if (fields[i].kind != FieldKind::defaulted)
        r_.fail("invalid length " + std::to_string(i) + ", expected " + shape_.expecting_length());
    }
    return false;
  }
  if (!first_) {
    if (c == ',') {
      r_.bump();
      c = r_.peek_after_ws();
      if (c == ']') r_.fail_peek(kTrailingComma);
      if (c < 0) r_.fail_peek(kEofValue);
    } else {
      r_.fail_peek(c < 0 ? kEofList : kExpectedListEnd);
    }
  } else if (c < 0) {
    r_.fail_peek(kEofList);
  }
  first_ = false;
  current_ = static_cast<int>(index_++);
  return true;
}

namespace {

// Consumes the opening bracket of a list or map, or raises the invalid-type error.
void open_container(Reader& r, char open, std::string_view expecting) {
  int c = r.peek_after_ws();
  if (c == open) {
    r.enter_level();
    r.bump();
    return;
  }
  if (c < 0) r.fail_peek(kEofValue);
  r.fail_invalid_type(expecting);
}

// Steps past the separator before the next element; false (and `done`) at the closing bracket.
bool next_in_container(Reader& r, bool& first, bool& done, char close, std::string_view eof,
                       std::string_view expected_end) {
  // Needed because the closing bracket is consumed just once. Without this check, another call
  // after the end would take a bracket or comma that belongs to the enclosing value.
  if (done) return false;
  int c = r.peek_after_ws();
  // Tested before any separator, which is what lets an empty container and the end after an
  // element pass. A close found after a comma is caught further down as a trailing comma.
  if (c == close) {
    r.bump();
    r.leave_level();
    done = true;
    return false;
  }
  if (!first) {
    if (c == ',') {
      r.bump();
      c = r.peek_after_ws();
      if (c == close) r.fail_peek(kTrailingComma);
      if (c < 0) r.fail_peek(kEofValue);
    } else {
      r.fail_peek(c < 0 ? eof : expected_end);
    }
  } else if (c < 0) {
    r.fail_peek(eof);
  }
  first = false;
  return true;
}

}  // namespace

ListReader::ListReader(Reader& reader, std::string_view expecting) : r_(reader) {
  open_container(r_, '[', expecting);
}

bool ListReader::next() { return next_in_container(r_, first_, done_, ']', kEofList, kExpectedListEnd); }

MapReader::MapReader(Reader& reader, std::string_view expecting) : r_(reader) {
  open_container(r_, '{', expecting);
}

bool MapReader::next() {
  if (!next_in_container(r_, first_, done_, '}', kEofObject, kExpectedObjectEnd)) return false;
  // Checks the key and takes the colon, so after a true result the caller reads just the value.
  // Repeated keys are passed on as they come; any rule about duplicates is up to the caller.
  if (r_.peek_after_ws() != '"') r_.fail_peek(kKeyMustBeString);
  r_.bump();
  key_ = r_.parse_string_body();
  r_.expect_colon();
  return true;
}

}  // namespace tovrin_wire
