// Time, UUID and base64 text forms, and the writer.
#include <charconv>
#include <cmath>
#include <cstring>

#include "tovrin_wire/reader.hpp"
#include "tovrin_domain/uuid.hpp"
#include "tovrin_wire/writer.hpp"

namespace tovrin_wire {

namespace {

constexpr const char* kTimeInvalid = "input contains invalid characters";
constexpr const char* kTimeTooShort = "premature end of input";
constexpr const char* kTimeTooLong = "trailing input";
constexpr const char* kTimeOutOfRange = "input is out of range";

// Days since 1970-01-01 of a proleptic Gregorian date.
constexpr std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

constexpr void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2);
}

bool leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned days_in_month(std::int64_t y, unsigned m) {
  static const unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap(y) ? 29 : days[m - 1];
}

bool time_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

void put2(std::string& out, unsigned v) {
  out += static_cast<char>('0' + v / 10);
  out += static_cast<char>('0' + v % 10);
}

const char* kHex = "0123456789abcdef";

}  // namespace

// Follows the relaxed RFC 3339 grammar: see the reading rules of UTC times.
bool parse_time(std::string_view s, TimeValue& out, const char*& reason) {
  std::size_t i = 0;
  const std::size_t n = s.size();
  auto skip_ws = [&] {
    while (i < n && time_ws(s[i])) ++i;
  };
  // 1..max digits after optional whitespace.
  auto number = [&](std::size_t max, std::int64_t& v) -> const char* {
    skip_ws();
    if (i >= n) return kTimeTooShort;
    std::size_t k = 0;
    v = 0;
    while (k < max && i < n && s[i] >= '0' && s[i] <= '9') {
      if (v > (std::int64_t{1} << 40)) return kTimeOutOfRange;
      v = v * 10 + (s[i] - '0');
      ++i;
      ++k;
    }
    return k == 0 ? kTimeInvalid : nullptr;
  };
  auto literal = [&](char c) -> const char* {
    skip_ws();
    if (i >= n) return kTimeTooShort;
    if (s[i] != c) return kTimeInvalid;
    ++i;
    return nullptr;
  };
#define TOVRIN_TRY(expr)         \
  do {                           \
    if (const char* e_ = (expr)) { \
      reason = e_;               \
      return false;              \
    }                            \
  } while (0)
  std::int64_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  skip_ws();
  if (i < n && (s[i] == '-' || s[i] == '+')) {
    bool neg = s[i] == '-';
    ++i;
    TOVRIN_TRY(number(12, year));
    if (neg) year = -year;
  } else {
    TOVRIN_TRY(number(4, year));
  }
  TOVRIN_TRY(literal('-'));
  TOVRIN_TRY(number(2, month));
  if (month < 1 || month > 12) TOVRIN_TRY(kTimeOutOfRange);
  TOVRIN_TRY(literal('-'));
  TOVRIN_TRY(number(2, day));
  if (day < 1 || day > 31) TOVRIN_TRY(kTimeOutOfRange);
  if (i >= n) TOVRIN_TRY(kTimeTooShort);
  if (s[i] != 'T' && s[i] != 't' && s[i] != ' ') TOVRIN_TRY(kTimeInvalid);
  ++i;
  TOVRIN_TRY(number(2, hour));
  if (hour > 23) TOVRIN_TRY(kTimeOutOfRange);
  TOVRIN_TRY(literal(':'));
  TOVRIN_TRY(number(2, minute));
  if (minute > 59) TOVRIN_TRY(kTimeOutOfRange);
  TOVRIN_TRY(literal(':'));
  TOVRIN_TRY(number(2, second));
  if (second > 60) TOVRIN_TRY(kTimeOutOfRange);
  std::uint32_t nanos = 0;
  if (i < n && s[i] == '.') {
    ++i;
    if (i >= n) TOVRIN_TRY(kTimeTooShort);
    if (s[i] < '0' || s[i] > '9') TOVRIN_TRY(kTimeInvalid);
    std::uint32_t scale = 100000000;
    while (i < n && s[i] >= '0' && s[i] <= '9') {
      nanos += static_cast<std::uint32_t>(s[i] - '0') * scale;
      scale /= 10;
      ++i;
    }
  }
  skip_ws();
  std::int64_t offset = 0;
  if (n - i >= 3 && (s[i] == 'U' || s[i] == 'u') && (s[i + 1] == 'T' || s[i + 1] == 't') &&
      (s[i + 2] == 'C' || s[i + 2] == 'c')) {
    i += 3;
  } else if (i < n && (s[i] == 'Z' || s[i] == 'z')) {
    ++i;
  } else {
    bool neg;
    if (i >= n) TOVRIN_TRY(kTimeTooShort);
    if (s[i] == '+') {
      neg = false;
      ++i;
    } else if (s[i] == '-') {
      neg = true;
      ++i;
    } else if (s.substr(i, 3) == "\xE2\x88\x92") {  // U+2212 minus sign
      neg = true;
      i += 3;
    } else {
      TOVRIN_TRY(kTimeInvalid);
    }
    if (n - i < 2) TOVRIN_TRY(kTimeTooShort);
    if (s[i] < '0' || s[i] > '9' || s[i + 1] < '0' || s[i + 1] > '9') TOVRIN_TRY(kTimeInvalid);
    std::int64_t oh = (s[i] - '0') * 10 + (s[i + 1] - '0');
    i += 2;
    while (i < n && (s[i] == ':' || time_ws(s[i]))) ++i;
    if (n - i < 2) TOVRIN_TRY(kTimeTooShort);
    char m1 = s[i], m2 = s[i + 1];
    if (m2 < '0' || m2 > '9' || m1 < '0' || m1 > '9') TOVRIN_TRY(kTimeInvalid);
    if (m1 > '5') TOVRIN_TRY(kTimeOutOfRange);
    std::int64_t om = (m1 - '0') * 10 + (m2 - '0');
    i += 2;
    offset = oh * 3600 + om * 60;
    if (neg) offset = -offset;
  }
  skip_ws();
  if (i < n) TOVRIN_TRY(kTimeTooLong);
  if (offset <= -86400 || offset >= 86400) TOVRIN_TRY(kTimeOutOfRange);
  if (year < -262143 || year > 262143) TOVRIN_TRY(kTimeOutOfRange);
  if (static_cast<unsigned>(day) > days_in_month(year, static_cast<unsigned>(month))) TOVRIN_TRY(kTimeOutOfRange);
#undef TOVRIN_TRY
  // A leap second (:60) is taken as the first instant of the next minute.
  out.seconds = days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
                hour * 3600 + minute * 60 + second - offset;
  out.nanos = nanos;
  return true;
}

void append_time(std::string& out, TimeValue t) {
  std::int64_t days = t.seconds >= 0 ? t.seconds / 86400 : -((-t.seconds + 86399) / 86400);
  std::int64_t secs = t.seconds - days * 86400;
  std::int64_t y;
  unsigned m, d;
  civil_from_days(days, y, m, d);
  char buf[24];
  if (y >= 0 && y <= 9999) {
    auto r = std::to_chars(buf, buf + sizeof buf, 10000 + y);
    out.append(buf + 1, r.ptr);
  } else {
    out += y < 0 ? '-' : '+';
    std::int64_t a = y < 0 ? -y : y;
    auto r = std::to_chars(buf, buf + sizeof buf, a);
    for (auto len = r.ptr - buf; len < 4; ++len) out += '0';
    out.append(buf, r.ptr);
  }
  out += '-';
  put2(out, m);
  out += '-';
  put2(out, d);
  out += 'T';
  put2(out, static_cast<unsigned>(secs / 3600));
  out += ':';
  put2(out, static_cast<unsigned>(secs / 60 % 60));
  out += ':';
  put2(out, static_cast<unsigned>(secs % 60));
  if (t.nanos) {
    std::uint32_t v = t.nanos;
    int digits = 9;
    if (v % 1000000 == 0) {
      v /= 1000000;
      digits = 3;
    } else if (v % 1000 == 0) {
      v /= 1000;
      digits = 6;
    }
    out += '.';
    char frac[9];
    for (int k = digits - 1; k >= 0; --k) {
      frac[k] = static_cast<char>('0' + v % 10);
      v /= 10;
    }
    out.append(frac, static_cast<std::size_t>(digits));
  }
  out += 'Z';
}

std::string format_time(TimeValue t) {
  std::string s;
  append_time(s, t);
  return s;
}

void append_uuid(std::string& out, const UuidBytes& u) {
  for (std::size_t k = 0; k < 16; ++k) {
    if (k == 4 || k == 6 || k == 8 || k == 10) out += '-';
    out += kHex[u[k] >> 4];
    out += kHex[u[k] & 15];
  }
}

// The domain's UUID reader, with its fault text.
bool parse_uuid(std::string_view s, UuidBytes& out, std::string& reason) {
  if (const auto u = tovrin_domain::Uuid::try_parse(s)) {
    out = u->bytes;
    return true;
  }
  reason = tovrin_domain::Uuid::parse_fault(s);
  return false;
}

namespace {

void append_base64(std::string& out, const std::uint8_t* data, std::size_t size) {
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  out.reserve(out.size() + (size + 2) / 3 * 4);
  std::size_t k = 0;
  for (; k + 3 <= size; k += 3) {
    std::uint32_t v = (std::uint32_t{data[k]} << 16) | (std::uint32_t{data[k + 1]} << 8) | data[k + 2];
    out += alphabet[v >> 18];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += alphabet[v & 63];
  }
  if (size - k == 1) {
    std::uint32_t v = std::uint32_t{data[k]} << 16;
    out += alphabet[v >> 18];
    out += alphabet[(v >> 12) & 63];
    out += "==";
  } else if (size - k == 2) {
    std::uint32_t v = (std::uint32_t{data[k]} << 16) | (std::uint32_t{data[k + 1]} << 8);
    out += alphabet[v >> 18];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += '=';
  }
}

}  // namespace

std::string encode_base64(const std::uint8_t* data, std::size_t size) {
  std::string out;
  append_base64(out, data, size);
  return out;
}

// ---------------------------------------------------------------------------------------------
namespace {
struct EscapeTable {
  bool v[256];
  constexpr EscapeTable() : v() {
    for (int c = 0; c < 0x20; ++c) v[c] = true;
    v[static_cast<int>('"')] = true;
    v[static_cast<int>('\\')] = true;
  }
};
constexpr EscapeTable kEscape;
}  // namespace

void Writer::string(std::string_view s) {
  out_ += '"';
  const char* p = s.data();
  const char* end = p + s.size();
  const char* run = p;
  for (; p < end; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (!kEscape.v[c]) continue;
    out_.append(run, static_cast<std::size_t>(p - run));
    run = p + 1;
    switch (c) {
      case '"': out_ += "\\\""; break;
      case '\\': out_ += "\\\\"; break;
      case '\b': out_ += "\\b"; break;
      case '\t': out_ += "\\t"; break;
      case '\n': out_ += "\\n"; break;
      case '\f': out_ += "\\f"; break;
      case '\r': out_ += "\\r"; break;
      default:
        out_ += "\\u00";
        out_ += kHex[c >> 4];
        out_ += kHex[c & 15];
    }
  }
  out_.append(run, static_cast<std::size_t>(end - run));
  out_ += '"';
}

void Writer::integer(std::int64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void Writer::uinteger(std::uint64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void Writer::f64(double v) {
  if (!std::isfinite(v)) {
    null();
    return;
  }
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  std::string_view s(buf, static_cast<std::size_t>(r.ptr - buf));
  out_ += s;
  if (s.find_first_of(".e") == std::string_view::npos) out_ += ".0";
}

void Writer::time(TimeValue t) {
  out_ += '"';
  append_time(out_, t);
  out_ += '"';
}

void Writer::uuid(const UuidBytes& u) {
  out_ += '"';
  append_uuid(out_, u);
  out_ += '"';
}

void Writer::base64(const std::uint8_t* data, std::size_t size) {
  // A long value (a message's source) is encoded straight into the text, grown once with room
  // for the fields after it: encoded apart and appended, then the text doubled for those
  // fields, it was held three times over.
  constexpr std::size_t kRoomAfter = std::size_t{64} << 10;
  const std::size_t encoded = (size + 2) / 3 * 4 + 2;
  if (encoded > kRoomAfter && out_.capacity() - out_.size() < encoded + kRoomAfter)
    out_.reserve(out_.size() + encoded + kRoomAfter);
  out_ += '"';
  append_base64(out_, data, size);
  out_ += '"';
}

void Writer::byte_array(const std::uint8_t* data, std::size_t size) {
  auto a = array();
  for (std::size_t k = 0; k < size; ++k) {
    a.next();
    uinteger(data[k]);
  }
  a.end();
}

}  // namespace tovrin_wire
