#include "graph_support.hpp"

#include <chrono>
#include <cstdint>
#include <cstdio>

namespace tovrin_providers_graph::graph::support {

namespace {

using namespace std::chrono;
using tovrin_domain::Timestamp;

bool digits(std::string_view s, std::size_t at, std::size_t count, int& out) {
  if (at + count > s.size()) return false;
  out = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

std::optional<Timestamp> civil(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  if (!ymd.ok() || h > 23 || mi > 59 || s > 59) return std::nullopt;
  const std::optional<Timestamp> day = tovrin_domain::timestamp_from_day(sys_days{ymd});
  if (!day) return std::nullopt;
  return *day + hours{h} + minutes{mi} + seconds{s};
}

// "YYYY-MM-DD" at `at`; advances `at`.
std::optional<Timestamp> read_date(std::string_view s, std::size_t& at) {
  int y, mo, d;
  if (!digits(s, at, 4, y) || s.size() < at + 10 || s[at + 4] != '-' || !digits(s, at + 5, 2, mo) ||
      s[at + 7] != '-' || !digits(s, at + 8, 2, d))
    return std::nullopt;
  at += 10;
  return civil(y, mo, d);
}

// "YYYY-MM-DDTHH:MM:SS[.fraction]"; advances `at`.
std::optional<Timestamp> read_datetime(std::string_view s, std::size_t& at, bool lower_t) {
  auto date = read_date(s, at);
  if (!date || at >= s.size() || !(s[at] == 'T' || (lower_t && s[at] == 't'))) return std::nullopt;
  ++at;
  int h, mi, sec;
  if (!digits(s, at, 2, h) || s.size() < at + 8 || s[at + 2] != ':' || !digits(s, at + 3, 2, mi) ||
      s[at + 5] != ':' || !digits(s, at + 6, 2, sec))
    return std::nullopt;
  at += 8;
  if (h > 23 || mi > 59 || sec > 59) return std::nullopt;
  Timestamp t = *date + hours{h} + minutes{mi} + seconds{sec};
  if (at < s.size() && s[at] == '.') {
    ++at;
    std::size_t start = at;
    std::int64_t nanos = 0, scale = 100000000;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9') {
      if (at - start < 9) {
        nanos += (s[at] - '0') * scale;
        scale /= 10;
      }
      ++at;
    }
    if (at == start) return std::nullopt;
    t += nanoseconds{nanos};
  }
  return t;
}

void civil_parts(Timestamp t, char* buf, std::size_t size, bool with_time) {
  auto day_point = floor<days>(t);
  year_month_day ymd{day_point};
  if (!with_time) {
    std::snprintf(buf, size, "%04d-%02u-%02u", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                  static_cast<unsigned>(ymd.day()));
    return;
  }
  hh_mm_ss<nanoseconds> tod{t - day_point};
  std::snprintf(buf, size, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(tod.hours().count()), static_cast<int>(tod.minutes().count()),
                static_cast<int>(tod.seconds().count()));
}

}  // namespace

std::optional<Timestamp> parse_rfc3339(std::string_view s) {
  std::size_t at = 0;
  auto t = read_datetime(s, at, true);
  if (!t || at >= s.size()) return std::nullopt;
  if (s[at] == 'Z' || s[at] == 'z') {
    return at + 1 == s.size() ? t : std::nullopt;
  }
  if (s[at] != '+' && s[at] != '-') return std::nullopt;
  bool negative = s[at] == '-';
  int oh, om;
  if (s.size() != at + 6 || !digits(s, at + 1, 2, oh) || s[at + 3] != ':' || !digits(s, at + 4, 2, om) ||
      oh > 23 || om > 59)
    return std::nullopt;
  auto offset = hours{oh} + minutes{om};
  return negative ? *t + offset : *t - offset;
}

std::optional<Timestamp> parse_local_datetime(std::string_view s) {
  std::size_t at = 0;
  auto t = read_datetime(s, at, false);
  if (!t || at != s.size()) return std::nullopt;
  return t;
}

std::optional<Timestamp> parse_date(std::string_view s) {
  std::size_t at = 0;
  auto t = read_date(s, at);
  if (!t || at != s.size()) return std::nullopt;
  return t;
}

std::string format_utc_millis(Timestamp t) {
  char buf[48];
  civil_parts(t, buf, sizeof buf, true);
  auto millis = duration_cast<milliseconds>(t - floor<seconds>(t)).count();
  char frac[8];
  std::snprintf(frac, sizeof frac, ".%03d", static_cast<int>(millis));
  return std::string(buf) + frac + "Z";
}

std::string format_utc_seconds(Timestamp t) {
  char buf[48];
  civil_parts(t, buf, sizeof buf, true);
  return std::string(buf) + "Z";
}

std::string format_utc_date(Timestamp t) {
  char buf[32];
  civil_parts(t, buf, sizeof buf, false);
  return buf;
}

std::string status_with_reason(int status) {
  const char* phrase = "<unknown status code>";
  switch (status) {
    case 200: phrase = "OK"; break;
    case 201: phrase = "Created"; break;
    case 202: phrase = "Accepted"; break;
    case 203: phrase = "Non Authoritative Information"; break;
    case 204: phrase = "No Content"; break;
    case 205: phrase = "Reset Content"; break;
    case 206: phrase = "Partial Content"; break;
    case 207: phrase = "Multi-Status"; break;
    case 208: phrase = "Already Reported"; break;
    case 226: phrase = "IM Used"; break;
  }
  return std::to_string(status) + " " + phrase;
}

}  // namespace tovrin_providers_graph::graph::support
