#include "ews_time.hpp"

#include <chrono>
#include <cstdint>
#include <cstdio>

#include "text_util.hpp"

namespace tovrin_providers_ews::ews::detail {

using tovrin_domain::Timestamp;

namespace {

bool digits(std::string_view s, std::size_t pos, std::size_t n, int& out) {
  if (pos + n > s.size()) return false;
  out = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

// "YYYY-MM-DDTHH:MM:SS" at the start of s, as a UTC instant.
std::optional<Timestamp> parse_base(std::string_view s) {
  int y, mo, d, h, mi, se;
  if (s.size() < 19 || s[4] != '-' || s[7] != '-' || (s[10] != 'T' && s[10] != 't') || s[13] != ':' ||
      s[16] != ':')
    return std::nullopt;
  if (!digits(s, 0, 4, y) || !digits(s, 5, 2, mo) || !digits(s, 8, 2, d) || !digits(s, 11, 2, h) ||
      !digits(s, 14, 2, mi) || !digits(s, 17, 2, se))
    return std::nullopt;
  std::chrono::year_month_day ymd{std::chrono::year{y}, std::chrono::month{static_cast<unsigned>(mo)},
                                  std::chrono::day{static_cast<unsigned>(d)}};
  if (!ymd.ok() || h > 23 || mi > 59 || se > 60) return std::nullopt;
  const std::optional<Timestamp> day = tovrin_domain::timestamp_from_day(std::chrono::sys_days{ymd});
  if (!day) return std::nullopt;
  return *day + std::chrono::hours{h} + std::chrono::minutes{mi} + std::chrono::seconds{se};
}

}  // namespace

std::string format_utc_seconds(Timestamp time) {
  auto seconds = std::chrono::floor<std::chrono::seconds>(time);
  auto days = std::chrono::floor<std::chrono::days>(seconds);
  std::chrono::year_month_day ymd{days};
  std::chrono::hh_mm_ss hms{seconds - days};
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                static_cast<int>(hms.seconds().count()));
  return buf;
}

std::optional<Timestamp> parse_rfc3339(std::string_view raw, bool bare_is_utc) {
  std::string text = trim(raw);
  std::string_view s = text;
  auto base = parse_base(s);
  if (!base) return std::nullopt;
  if (s.size() == 19) return bare_is_utc ? base : std::nullopt;
  std::size_t pos = 19;
  std::chrono::nanoseconds frac{0};
  if (s[pos] == '.') {
    ++pos;
    std::size_t start = pos;
    std::int64_t value = 0;
    int count = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      if (count < 9) {
        value = value * 10 + (s[pos] - '0');
        ++count;
      }
      ++pos;
    }
    if (pos == start) return std::nullopt;
    for (int i = count; i < 9; ++i) value *= 10;
    frac = std::chrono::nanoseconds{value};
  }
  if (pos >= s.size()) return std::nullopt;
  if ((s[pos] == 'Z' || s[pos] == 'z') && pos + 1 == s.size()) return *base + frac;
  int oh, om;
  if ((s[pos] == '+' || s[pos] == '-') && pos + 6 == s.size() && s[pos + 3] == ':' && digits(s, pos + 1, 2, oh) &&
      digits(s, pos + 4, 2, om) && oh <= 23 && om <= 59) {
    auto offset = std::chrono::hours{oh} + std::chrono::minutes{om};
    return s[pos] == '+' ? *base + frac - offset : *base + frac + offset;
  }
  return std::nullopt;
}

}  // namespace tovrin_providers_ews::ews::detail
