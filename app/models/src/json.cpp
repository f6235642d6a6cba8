/*
 * Converts instants, bytes, ids and plain values to and from JSON text for the record coders. On
 * the way in, parse or parseArray limits nesting and turns library errors into JsonDecodeError;
 * the decode overloads then check each value's type and use Obj to look up keys, extending a
 * dotted path that ends up in the error. On the way out, the encode overloads build ordered JSON
 * values, and dump or dumpStrictly writes them as text. Dates go through a pair of calendar
 * conversions that undo each other, and base64 text goes through one shared symbol decoder with
 * two levels of strictness.
 */
#include <algorithm>
#include <array>
#include <charconv>
#include <functional>

#include "json_io.hpp"

namespace tovrin_app {

namespace {
const char* kindText(JsonDecodeError::Kind k) {
  switch (k) {
    case JsonDecodeError::Kind::keyNotFound:
      return "key not found";
    case JsonDecodeError::Kind::valueNotFound:
      return "value not found";
    case JsonDecodeError::Kind::typeMismatch:
      return "type mismatch";
    case JsonDecodeError::Kind::dataCorrupted:
      return "data corrupted";
  }
  // Reached for a Kind value that none of the cases lists.
  return "decoding failed";
}
}  // namespace

// The base class is initialised before the members, so the message is built from codingPath before
// the last initialiser moves it away.
JsonDecodeError::JsonDecodeError(Kind kind, std::string codingPath, const std::string& detail)
    : std::runtime_error(std::string(kindText(kind)) + " at \"" + codingPath + "\": " + detail),
      kind_(kind),
      codingPath_(std::move(codingPath)) {}

// ---- instants ----

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March here, so January and February belong to the year before and a
  // leap day falls at the very end: 2024-02-29 is handled in year 2023.
  y -= m <= 2;
  // Division truncates toward zero, so negative years are shifted by 399 first to round down. Year
  // -1 gives era -1 and year-of-era 399, which keeps yoe in 0..399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // With March as month 0, (153 * month + 2) / 5 is the number of days before that month: April
  // gives 31, May gives 61.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 400 years hold 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01. For
  // 1970-01-01 the era is 4 and doe is 135080, so 584388 + 135080 - 719468 is 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Inverse of daysFromCivil: it shifts the origin back to 0000-03-01, splits off the 400-year era,
// then recovers year, day of year and month. The two must use the same constants, or a date would
// change on a round trip.
void civilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  // The terms take out leap days before dividing by 365. Day 1460 is the leap day ending the
  // fourth year; without the correction it would land in year 4 instead of 3.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Undoes the month formula above. Day 306 gives mp 10, which the lines below turn into day 1 of
  // month 1, and the year then moves up by one for January and February.
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

// Reads exactly n ASCII digits, with no sign or space allowed. On failure out may be unset or hold
// a partial number, so callers must not use it.
bool digits(std::string_view s, std::size_t at, std::size_t n, int& out) {
  if (at + n > s.size()) return false;
  out = 0;
  for (std::size_t k = 0; k < n; ++k) {
    const char c = s[at + k];
    if (c < '0' || c > '9') return false;
    out = out * 10 + (c - '0');
  }
  return true;
}

bool leapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

}  // namespace

std::string formatInstant(Instant at) {
  // floor rounds toward the earlier second, also before 1970, where a plain cast would round up.
  // The fraction is not written, so an instant read with one comes back as a whole second.
  const auto secs = std::chrono::floor<std::chrono::seconds>(at).time_since_epoch().count();
  // Rounds down by hand for negative values: secs = -1 gives day -1 and rem 86399, that is
  // 23:59:59 on 1969-12-31. rem thus stays in 0..86399.
  std::int64_t days = secs >= 0 ? secs / 86400 : -((-secs + 86399) / 86400);
  std::int64_t rem = secs - days * 86400;
  std::int64_t y;
  unsigned m, d;
  civilFromDays(days, y, m, d);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02lld:%02lld:%02lldZ", static_cast<long long>(y), m, d,
                static_cast<long long>(rem / 3600), static_cast<long long>(rem / 60 % 60),
                static_cast<long long>(rem % 60));
  return buf;
}

std::optional<Instant> parseInstant(std::string_view s) {
  // yyyy-MM-ddTHH:mm:ss[.fraction](Z|±HH:MM)
  int y, mo, d, h, mi, se;
  // Order matters: the length test must come before the first direct index, s[4]. The minimum of
  // 20 is the 19 characters up to the seconds plus at least one for the zone.
  if (!digits(s, 0, 4, y) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
      !digits(s, 8, 2, d) || (s[10] != 'T' && s[10] != 't') || !digits(s, 11, 2, h) || s[13] != ':' ||
      !digits(s, 14, 2, mi) || s[16] != ':' || !digits(s, 17, 2, se))
    return std::nullopt;
  static constexpr std::array<int, 12> monthDays{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month must be checked before it indexes monthDays below.
  if (mo < 1 || mo > 12 || d < 1) return std::nullopt;
  const int maxDay = monthDays[static_cast<std::size_t>(mo - 1)] + ((mo == 2 && leapYear(y)) ? 1 : 0);
  // February 29 passes for 2024 and 2000 but not for 2023 or 1900. A seconds value of 60 is
  // refused, so leap seconds cannot be read.
  if (d > maxDay || h > 23 || mi > 59 || se > 59) return std::nullopt;
  std::size_t i = 19;
  std::int64_t nanos = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    const std::size_t start = i;
    // Weight in nanoseconds of the next digit: ".25" adds 200000000 and 50000000. After nine
    // digits it reaches 0, so further digits are accepted but add nothing.
    std::int64_t scale = 100000000;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      nanos += (s[i] - '0') * scale;
      scale /= 10;
      ++i;
    }
    if (i == start) return std::nullopt;
  }
  std::int64_t offset = 0;
  if (i < s.size() && (s[i] == 'Z' || s[i] == 'z')) {
    ++i;
  } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    int oh, om;
    if (!digits(s, i + 1, 2, oh) || i + 3 >= s.size() || s[i + 3] != ':' || !digits(s, i + 4, 2, om) || oh > 23 ||
        om > 59)
      return std::nullopt;
    // The offset is subtracted below because local time runs ahead of UTC by it: 12:00:00+02:00
    // has offset 7200 and becomes 10:00:00 UTC.
    offset = (oh * 3600 + om * 60) * (s[i] == '-' ? -1 : 1);
    i += 6;
  } else {
    return std::nullopt;
  }
  // Anything left after the zone makes the whole text invalid.
  if (i != s.size()) return std::nullopt;
  const std::int64_t secs =
      daysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * 86400 + h * 3600 + mi * 60 + se - offset;
  return instantFromUnixSeconds(secs, nanos);
}

// ---- base64 ----

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Returns 0..63 for a symbol and -1 for any other character, '=' included, which is why both
// callers cut padding off before decoding.
int b64Value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Decodes the symbols of `s` straight into bytes, each symbol's value read as it comes (no copy
// of the text is made: a large message's source is decoded with only its bytes held). `skip`
// tells which characters are passed over; any other character that is not a symbol fails.
template <class Skip>
std::optional<Bytes> decodeSymbols(std::string_view s, Skip skip) {
  Bytes out;
  // Room for the full groups plus the longest tail, two bytes: seven symbols need 3 + 2.
  out.reserve(s.size() / 4 * 3 + 2);
  std::uint32_t n = 0;
  std::size_t held = 0;
  for (const char c : s) {
    const int x = b64Value(static_cast<unsigned char>(c));
    if (x < 0) {
      if (skip(c)) continue;
      return std::nullopt;
    }
    // Each symbol adds six bits. n is cleared after four symbols, so it never holds more than 24
    // bits.
    n = (n << 6) | static_cast<std::uint32_t>(x);
    if (++held == 4) {
      out.push_back(static_cast<std::uint8_t>(n >> 16));
      out.push_back(static_cast<std::uint8_t>(n >> 8));
      out.push_back(static_cast<std::uint8_t>(n));
      n = 0;
      held = 0;
    }
  }
  // A whole number of quanta or a valid tail of two or three symbols.
  if (held == 1) return std::nullopt;
  // Two symbols carry 12 bits: the top eight form a byte and the low four are dropped unchecked.
  // "QQ" gives 16 * 64 + 16 = 1040, and 1040 >> 4 is 65, the letter A.
  if (held == 2) {
    out.push_back(static_cast<std::uint8_t>(n >> 4));
  } else if (held == 3) {
    // Three symbols carry 18 bits, two bytes and two dropped bits; the casts keep the low eight
    // bits of each shift.
    out.push_back(static_cast<std::uint8_t>(n >> 10));
    out.push_back(static_cast<std::uint8_t>(n >> 2));
  }
  return out;
}
}  // namespace

std::string base64Encode(const Bytes& b) {
  std::string out;
  json_io::appendBase64(out, b);
  return out;
}

namespace json_io {

void appendBase64(std::string& out, const Bytes& b) {
  // Each started group of three bytes becomes four characters, so one byte takes 4 and four bytes
  // take 8.
  out.reserve(out.size() + (b.size() + 2) / 3 * 4);
  std::size_t k = 0;
  for (; k + 3 <= b.size(); k += 3) {
    const std::uint32_t n = (b[k] << 16) | (b[k + 1] << 8) | b[k + 2];
    out += kAlphabet[n >> 18];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  // One or two bytes may remain. They are shifted as if zero bytes followed, and '=' stands in for
  // the symbols that carry no data: the single byte 65 becomes "QQ==".
  if (b.size() - k == 1) {
    const std::uint32_t n = b[k] << 16;
    out += kAlphabet[n >> 18];
    out += kAlphabet[(n >> 12) & 63];
    out += "==";
  } else if (b.size() - k == 2) {
    const std::uint32_t n = (b[k] << 16) | (b[k + 1] << 8);
    out += kAlphabet[n >> 18];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += '=';
  }
}

}  // namespace json_io

std::optional<Bytes> base64Decode(std::string_view s) {
  // The length must be a multiple of four with padding counted, so unpadded text such as "QQ" is
  // refused. Empty text gives empty bytes.
  if (s.size() % 4 != 0) return std::nullopt;
  std::size_t end = s.size();
  std::size_t pad = 0;
  // At most two '=' are taken off; a third stays in the text and fails as a non-symbol.
  while (end > 0 && s[end - 1] == '=' && pad < 2) {
    --end;
    ++pad;
  }
  return decodeSymbols(s.substr(0, end), [](char) { return false; });
}

// Lenient form: line breaks and other non-symbols are passed over, padding is optional, and
// everything from the first '=' on is ignored. A single leftover symbol still fails.
std::optional<Bytes> base64DecodeIgnoringJunk(std::string_view s) {
  return decodeSymbols(s.substr(0, std::min(s.find('='), s.size())), [](char) { return true; });
}

// ---- reader and writer helpers ----

namespace json_io {

void fail(Kind kind, const std::string& path, const std::string& detail) { throw JsonDecodeError(kind, path, detail); }

namespace {
// Deeper nesting than any record has is refused while parsing, so hostile input can never
// drive the recursive parts of the JSON library (writing, comparing) into the stack's end.
constexpr int kMaxJsonDepth = 64;
// A type of its own lets the handlers tell the depth refusal from the library's syntax errors.
struct TooDeep {};
}  // namespace

Json parse(std::string_view text) {
  try {
    // The callback runs during parsing, so text that nests too deeply is abandoned before its
    // whole tree exists. The outermost value is at depth 0.
    return Json::parse(text.begin(), text.end(), [](int depth, Json::parse_event_t, Json&) {
      if (depth > kMaxJsonDepth) throw TooDeep{};
      return true;
    });
  } catch (const TooDeep&) {
    fail(Kind::dataCorrupted, std::string(), "the JSON text nests deeper than " + std::to_string(kMaxJsonDepth));
  } catch (const nlohmann::json::exception& e) {
    fail(Kind::dataCorrupted, std::string(), std::string("the text is not valid JSON: ") + e.what());
  }
}

// Scans characters without parsing and counts the commas directly inside the outermost brackets.
// Strings and their escapes are tracked so that a comma or bracket inside text does not count.
std::size_t countArrayElements(std::string_view text) {
  std::size_t commas = 0;
  int depth = 0;
  bool inString = false, escaped = false, empty = true;
  for (const char c : text) {
    if (inString) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        inString = false;
      continue;
    }
    const bool space = c == ' ' || c == '\n' || c == '\r' || c == '\t';
    // Tested before depth changes, so the outer '[' does not count as content: "[]" stays empty,
    // while "[[]]" does not.
    if (depth >= 1 && !space && c != ']') empty = false;
    if (c == '"') inString = true;
    if (c == '[' || c == '{') ++depth;
    if (c == ']' || c == '}') --depth;
    if (depth == 1 && c == ',') ++commas;
  }
  // A hint only: text that is no well-formed array never reserves more than its size allows.
  return empty ? 0 : std::min(commas + 1, text.size() / 32 + 1);
}

void parseArray(std::string_view text, const std::function<void(const Json&, std::size_t)>& each) {
  bool array = false;
  std::size_t next = 0;
  Json whole;
  try {
    whole = Json::parse(text.begin(), text.end(), [&](int depth, Json::parse_event_t event, Json& parsed) {
      if (depth > kMaxJsonDepth) throw TooDeep{};
      // Set only when the outermost value is an array. Otherwise the full tree is kept, so that
      // the mismatch at the end can name what was found.
      if (depth == 0 && event == Json::parse_event_t::array_start) array = true;
      if (!array || depth != 1) return true;
      // An element is complete at its end event or, for a scalar, at its value event. Start events
      // must return true, or the element would be dropped before its contents were read.
      if (event != Json::parse_event_t::object_end && event != Json::parse_event_t::array_end &&
          event != Json::parse_event_t::value)
        return true;
      // Elements are delivered before the rest of the text is checked, so a later syntax error is
      // thrown after each has already run for the earlier ones. A JsonDecodeError from each passes
      // through both handlers with its path.
      each(parsed, next++);
      return false;  // read: the tree never holds it
    });
  } catch (const TooDeep&) {
    fail(Kind::dataCorrupted, std::string(), "the JSON text nests deeper than " + std::to_string(kMaxJsonDepth));
  } catch (const nlohmann::json::exception& e) {
    fail(Kind::dataCorrupted, std::string(), std::string("the text is not valid JSON: ") + e.what());
  }
  if (!array) mismatch(std::string(), "an array", whole);
}

// Writes compact text and puts the replacement character in place of invalid UTF-8 instead of
// throwing.
std::string dump(const Json& j) { return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }

std::string dumpStrictly(const Json& j) {
  // The library's default handler throws type_error on invalid UTF-8; it is translated so that
  // callers need not know the library's exceptions.
  try {
    return j.dump();
  } catch (const nlohmann::json::type_error& e) {
    throw std::invalid_argument(e.what());
  }
}

const char* typeName(const Json& j) {
  switch (j.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::object:
      return "an object";
    case Json::value_t::array:
      return "an array";
    case Json::value_t::string:
      return "a string";
    case Json::value_t::boolean:
      return "a boolean";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "an integer";
    case Json::value_t::number_float:
      return "a number";
    default:
      return "a value";
  }
}

void mismatch(const std::string& path, const char* expected, const Json& got) {
  fail(Kind::typeMismatch, path, std::string("expected ") + expected + " but found " + typeName(got));
}

void decode(const Json& j, std::string& out, const std::string& path) {
  if (!j.is_string()) mismatch(path, "a string", j);
  out = j.get<std::string>();
}

void decode(const Json& j, bool& out, const std::string& path) {
  if (!j.is_boolean()) mismatch(path, "a boolean", j);
  out = j.get<bool>();
}

void decode(const Json& j, std::int64_t& out, const std::string& path) {
  // The library stores non-negative integers as unsigned, so this case comes first.
  // 9223372036854775808 is refused here rather than turning negative; negative numbers take the
  // path below, and 3.0 is a mismatch.
  if (j.is_number_unsigned()) {
    const auto u = j.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(INT64_MAX))
      fail(Kind::dataCorrupted, path, "the number does not fit a 64-bit signed integer");
    out = static_cast<std::int64_t>(u);
    return;
  }
  if (!j.is_number_integer()) mismatch(path, "an integer", j);
  out = j.get<std::int64_t>();
}

// A value of the wrong JSON type is a typeMismatch, while a string that does not parse is
// dataCorrupted. The Uuid reader makes the same distinction.
void decode(const Json& j, Instant& out, const std::string& path) {
  if (!j.is_string()) mismatch(path, "a date string", j);
  auto v = parseInstant(j.get_ref<const std::string&>());
  if (!v) fail(Kind::dataCorrupted, path, "expected an ISO 8601 date, found \"" + j.get<std::string>() + "\"");
  out = *v;
}

void decode(const Json& j, Uuid& out, const std::string& path) {
  if (!j.is_string()) mismatch(path, "a UUID string", j);
  auto v = Uuid::parse(j.get_ref<const std::string&>());
  if (!v)
    fail(Kind::dataCorrupted, path, "attempted to decode a UUID from invalid text \"" + j.get<std::string>() + "\"");
  out = *v;
}

void decode(const Json& j, AccountID& out, const std::string& path) {
  // A UUID string in either case; failing that, {"rawValue": UUID text}, whose error is reported.
  if (j.is_string()) {
    if (auto v = Uuid::parse(j.get_ref<const std::string&>())) {
      out = AccountID(*v);
      return;
    }
  }
  // A string that is no UUID also gets here, and Obj rejects it as "expected an object but found a
  // string".
  Obj o(j, path);
  Uuid u;
  o.req("rawValue", u);
  out = AccountID(u);
}

void decode(const Json& j, MailboxID& out, const std::string& path) {
  Obj o(j, path);
  // A placeholder value that req either overwrites or leaves behind by throwing. out is assigned
  // last, so a failed read leaves it unchanged; the other compound ids follow the same pattern.
  AccountID a{Uuid{}};
  std::string p;
  o.req("accountId", a);
  o.req("providerMailboxId", p);
  out = MailboxID::verbatim(a, std::move(p));
}

void decode(const Json& j, MessageID& out, const std::string& path) {
  Obj o(j, path);
  AccountID a{Uuid{}};
  std::string p;
  o.req("accountId", a);
  o.req("providerMessageId", p);
  out = MessageID::verbatim(a, std::move(p));
}

void decode(const Json& j, ContactID& out, const std::string& path) {
  Obj o(j, path);
  AccountID a{Uuid{}};
  std::string p;
  o.req("accountId", a);
  o.req("providerContactId", p);
  out = ContactID::verbatim(a, std::move(p));
}

void decode(const Json& j, CalendarEventID& out, const std::string& path) {
  Obj o(j, path);
  AccountID a{Uuid{}};
  std::string c, p;
  o.req("accountId", a);
  o.req("calendarId", c);
  o.req("providerEventId", p);
  out = CalendarEventID::verbatim(a, std::move(c), std::move(p));
}

void decode(const Json& j, ReminderTaskID& out, const std::string& path) {
  Obj o(j, path);
  AccountID a{Uuid{}};
  std::string l, p;
  o.req("accountId", a);
  o.req("listId", l);
  o.req("providerTaskId", p);
  out = ReminderTaskID::verbatim(a, std::move(l), std::move(p));
}

Json encode(const Instant& v) { return formatInstant(v); }
Json encode(const AccountID& v) { return v.rawValue.lowerText(); }

// Keys keep their insertion order in the output text, and their names must match those the decode
// overload for the same id requires.
Json encode(const MailboxID& v) {
  Json o;
  o["accountId"] = encode(v.accountId);
  o["providerMailboxId"] = v.providerMailboxId;
  return o;
}

Json encode(const MessageID& v) {
  Json o;
  o["accountId"] = encode(v.accountId);
  o["providerMessageId"] = v.providerMessageId;
  return o;
}

Json encode(const ContactID& v) {
  Json o;
  o["accountId"] = encode(v.accountId);
  o["providerContactId"] = v.providerContactId;
  return o;
}

Json encode(const CalendarEventID& v) {
  Json o;
  o["accountId"] = encode(v.accountId);
  o["calendarId"] = v.calendarId;
  o["providerEventId"] = v.providerEventId;
  return o;
}

Json encode(const ReminderTaskID& v) {
  Json o;
  o["accountId"] = encode(v.accountId);
  o["listId"] = v.listId;
  o["providerTaskId"] = v.providerTaskId;
  return o;
}

}  // namespace json_io
}  // namespace tovrin_app
