/*
 * Reads the time zone definitions carried in a calendar and uses them to turn local times into
 * UTC. read_zone builds a Zone of observances, each with the offsets before and after its onsets.
 * local_to_utc tries every offset of the zone and asks offset_at which one is in force; that takes
 * the latest onset from last_onset, which expands yearly rules through onsets_in_year. Times are
 * plain seconds, either real UTC or wall clock counted as if it were UTC, and subtracting an
 * offset leads from the second to the first. One Budget is shared by a whole conversion, and no
 * result counts once it is overspent.
 */
#include "ical_zones.hpp"

#include <algorithm>
#include <charconv>
#include <set>

#include "text_util.hpp"

namespace tovrin_mime::ical::zones {
namespace {

using namespace std::chrono;

constexpr std::int64_t kDay = 86'400;
// A calendar's own zones are outside input: a few real zones need a hundred observances and
// their historical RDATEs; more than this is not a zone anyone meant.
constexpr std::size_t kMaxObservances = 200;
// Counts the listed onsets of the whole zone, not of one observance.
constexpr std::size_t kMaxOnsets = 2'000;
constexpr int kFirstYear = 1;
constexpr int kLastYear = 9'999;

// The whole text must be one number that fits an int: "+2" gives 2, while "2x", "+", "++2" and an
// overflowing value give nothing. The plus sign is removed by hand because from_chars does not
// accept one.
std::optional<int> integer(std::string_view s) {
    s = text::trim(s);
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty() || s.front() == '+') return std::nullopt;
    int v = 0;
    const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
    return v;
}

// Callers test with this before they dereference integer(), which may return nothing. It also
// keeps signs and blanks out of fixed-width fields.
bool digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Counts from 1 January 1970, so 2 January 1970 is 1 and earlier dates are negative. The date must
// be a valid one.
std::int64_t days_of(int y, unsigned m, unsigned d) {
    return sys_days{year{y} / month{m} / day{d}}.time_since_epoch().count();
}

year_month_day civil(std::int64_t secs) {
    // Integer division truncates towards zero, so negative seconds are rounded down by hand: -1
    // and -86400 both give day -1, which is 31 December 1969.
    const std::int64_t d = secs >= 0 ? secs / kDay : -((-secs + kDay - 1) / kDay);
    return year_month_day{sys_days{days{d}}};
}

// "YYYYMMDD" or "YYYYMMDDTHHMMSS" (a trailing "Z" is reported): seconds as if UTC. Any year:
// zones often start their rules in 1601 or 1970.
std::optional<std::int64_t> read_stamp(std::string_view s, bool* is_utc = nullptr) {
    s = text::trim(s);
    bool utc = false;
    if (!s.empty() && (s.back() == 'Z' || s.back() == 'z')) {
        utc = true;
        s.remove_suffix(1);
    }
    // Set before the checks below, so the flag is written even when the stamp is then refused.
    if (is_utc) *is_utc = utc;
    // Eight characters are a date alone and count from midnight; fifteen need a T between date and
    // time.
    if (s.size() != 8 && !(s.size() == 15 && (s[8] == 'T' || s[8] == 't'))) return std::nullopt;
    const std::string_view date = s.substr(0, 8);
    if (!digits(date)) return std::nullopt;
    const int y = *integer(date.substr(0, 4));
    const unsigned mo = static_cast<unsigned>(*integer(date.substr(4, 2)));
    const unsigned d = static_cast<unsigned>(*integer(date.substr(6, 2)));
    if (y < kFirstYear || y > kLastYear || !year_month_day{year{y} / month{mo} / day{d}}.ok()) return std::nullopt;
    std::int64_t out = days_of(y, mo, d) * kDay;
    if (s.size() == 15) {
        const std::string_view t = s.substr(9);
        if (!digits(t)) return std::nullopt;
        const int h = *integer(t.substr(0, 2)), mi = *integer(t.substr(2, 2)), sec = *integer(t.substr(4, 2));
        // Second 60 is accepted for leap seconds and counted as 59, which keeps the result inside
        // its minute: 19700101T000160 gives 119.
        if (h > 23 || mi > 59 || sec > 60) return std::nullopt;
        out += h * 3600 + mi * 60 + std::min(sec, 59);
    }
    return out;
}

// "+0100", "-0430", "+053000": seconds east of UTC.
std::optional<std::int64_t> read_offset(std::string_view s) {
    s = text::trim(s);
    // The lengths include the mandatory sign, so the seconds are optional but the minutes are not.
    // "-0430" gives -(4 * 3600 + 30 * 60) = -16200.
    if (s.size() != 5 && s.size() != 7) return std::nullopt;
    if (s[0] != '+' && s[0] != '-') return std::nullopt;
    const std::string_view rest = s.substr(1);
    if (!digits(rest)) return std::nullopt;
    const int h = *integer(rest.substr(0, 2)), m = *integer(rest.substr(2, 2));
    const int sec = rest.size() == 6 ? *integer(rest.substr(4, 2)) : 0;
    if (h > 23 || m > 59 || sec > 59) return std::nullopt;
    const std::int64_t v = h * 3600 + m * 60 + sec;
    return s[0] == '-' ? -v : v;
}

// Empty pieces are kept: "a,,b" gives three and an empty text gives one, so the callers decide
// what an empty piece means. The pieces are views and must not outlive the text behind s.
std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (start <= s.size()) {
        std::size_t at = s.find(sep, start);
        if (at == std::string_view::npos) at = s.size();
        out.push_back(s.substr(start, at - start));
        start = at + 1;
    }
    return out;
}

std::optional<int> weekday_of(std::string_view two) {
    // The index, with Sunday as 0, must match weekday::c_encoding(), from which onsets_in_year
    // computes the first matching day of a month.
    static constexpr std::string_view kNames[] = {"SU", "MO", "TU", "WE", "TH", "FR", "SA"};
    const std::string upper = text::ascii_upper(two);
    for (int i = 0; i < 7; ++i)
        if (upper == kNames[i]) return i;
    return std::nullopt;
}

// One bad entry refuses the whole list, because dropping it would quietly change the rule. Bounds
// apply to the magnitude: with 1 to 31 and negatives allowed, "1,-1" passes, while "0", "32" and
// an empty value do not.
std::optional<std::vector<int>> int_list(std::string_view value, int lowest, int highest, bool negatives) {
    std::vector<int> out;
    for (std::string_view piece : split(value, ',')) {
        const auto v = integer(piece);
        if (!v) return std::nullopt;
        const int magnitude = *v < 0 ? -*v : *v;
        if (*v == 0 || (*v < 0 && !negatives) || magnitude < lowest || magnitude > highest) return std::nullopt;
        out.push_back(*v);
    }
    // A value named twice is one value: repeats would only multiply the work of each year.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

// Returns nothing as soon as one part cannot be followed, so a half-read rule is never used.
// "FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU" gives months {3} and weekdays {(-1, 0)}, the last Sunday of
// March.
std::optional<YearlyRule> read_rule(std::string_view value) {
    YearlyRule rule;
    bool yearly = false;
    for (std::string_view part : split(text::trim(value), ';')) {
        // Tolerates a trailing or doubled semicolon.
        if (text::trim(part).empty()) continue;
        const std::size_t eq = part.find('=');
        if (eq == std::string_view::npos) return std::nullopt;
        const std::string key = text::ascii_upper(text::trim(part.substr(0, eq)));
        const std::string_view v = text::trim(part.substr(eq + 1));
        if (key == "FREQ") {
            // Only noted here and judged after the loop, since the parts may come in any order.
            yearly = text::iequals(v, "YEARLY");
        } else if (key == "INTERVAL") {
            const auto n = integer(v);
            if (!n || *n < 1) return std::nullopt;
            rule.interval = *n;
        } else if (key == "COUNT") {
            const auto n = integer(v);
            if (!n || *n < 1) return std::nullopt;
            rule.count = *n;
        } else if (key == "UNTIL") {
            bool utc = false;
            rule.until = read_stamp(v, &utc);
            if (!rule.until) return std::nullopt;
            // A date alone ends with that whole day.
            if (text::trim(v).size() == 8) *rule.until += kDay - 1;
            // Decides later whether an onset is compared with the limit in UTC or as wall clock.
            rule.until_is_utc = utc;
        } else if (key == "BYMONTH") {
            auto months = int_list(v, 1, 12, false);
            if (!months) return std::nullopt;
            rule.months = std::move(*months);
        } else if (key == "BYMONTHDAY") {
            auto days = int_list(v, 1, 31, true);
            if (!days) return std::nullopt;
            rule.month_days = std::move(*days);
        } else if (key == "BYSETPOS") {
            auto positions = int_list(v, 1, 366, true);
            if (!positions) return std::nullopt;
            rule.set_positions = std::move(*positions);
        } else if (key == "BYDAY") {
            // The last two characters name the weekday and what stands before them is the ordinal:
            // "-1SU" gives (-1, 0). A bare "SU" gives (0, 0), where ordinal 0 means every Sunday
            // of the month. No weekday occurs more than five times in a month, hence the limit of
            // 5.
            for (std::string_view piece : split(v, ',')) {
                piece = text::trim(piece);
                if (piece.size() < 2) return std::nullopt;
                const auto wd = weekday_of(piece.substr(piece.size() - 2));
                if (!wd) return std::nullopt;
                int ordinal = 0;
                if (piece.size() > 2) {
                    const auto n = integer(piece.substr(0, piece.size() - 2));
                    if (!n || *n == 0 || *n > 5 || *n < -5) return std::nullopt;
                    ordinal = *n;
                }
                rule.weekdays.emplace_back(ordinal, *wd);
            }
            // unique() removes only neighbours, so the pairs must be sorted first.
            std::sort(rule.weekdays.begin(), rule.weekdays.end());
            rule.weekdays.erase(std::unique(rule.weekdays.begin(), rule.weekdays.end()), rule.weekdays.end());
        } else if (key == "WKST") {
            // Weeks play no part in a yearly rule by month.
        } else {
            // BYYEARDAY, BYWEEKNO, BYHOUR and the like: not a zone rule this reader can follow.
            return std::nullopt;
        }
    }
    if (!yearly) return std::nullopt;
    return rule;
}

// The onsets a rule gives in one year, wall clock in the `from` offset, in order; none when
// the budget does not cover the days to look at.
std::vector<std::int64_t> onsets_in_year(const Observance& o, const YearlyRule& rule, int y, Budget& budget) {
    // The cost is estimated at its upper end and paid before any work. One month with one weekday
    // and no other lists costs 1 + 1 * 5 * 1 + 0 = 6, the 5 standing for the most often that
    // weekday can fall in the month.
    const auto months_read = static_cast<std::int64_t>(std::max<std::size_t>(rule.months.size(), 1));
    const auto days_read = static_cast<std::int64_t>(rule.weekdays.empty() ? std::max<std::size_t>(rule.month_days.size(), 1)
                                                                           : rule.weekdays.size() * 5);
    const auto filters = static_cast<std::int64_t>(1 + rule.month_days.size());
    if (!budget.spend(1 + months_read * days_read * filters + static_cast<std::int64_t>(rule.set_positions.size())))
        return {};
    // The rule has no time of its own: the time of day comes from the observance's start, and so
    // do the month and the day when the rule names none.
    const year_month_day first = civil(o.start_local);
    const std::int64_t time_of_day = o.start_local - days_of(int(first.year()), unsigned(first.month()),
                                                             unsigned(first.day())) * kDay;
    std::vector<int> months = rule.months;
    if (months.empty()) months.push_back(static_cast<int>(unsigned(first.month())));
    std::vector<std::int64_t> sorted;
    for (int m : months) {
        const int length =
            static_cast<int>(unsigned((year{y} / month{static_cast<unsigned>(m)} / std::chrono::last).day()));
        // Negative days count from the end of the month: with 30 days, -1 gives 30. A day reaching
        // too far back, such as -31 there, gives 0, which matches no day.
        auto resolve = [length](int d) { return d > 0 ? d : length + 1 + d; };
        std::vector<int> days;
        if (!rule.weekdays.empty()) {
            const weekday first_wd{sys_days{year{y} / month{static_cast<unsigned>(m)} / day{1}}};
            for (const auto& [ordinal, wd] : rule.weekdays) {
                std::vector<int> all;
                // Finds the first such weekday of the month, then steps by weeks. If the month
                // begins on a Friday (5) and Sunday (0) is wanted, that is 1 + (0 - 5 + 7) % 7 =
                // 3. The 7 keeps the remainder from going negative.
                for (int d = 1 + (wd - static_cast<int>(first_wd.c_encoding()) + 7) % 7; d <= length; d += 7)
                    all.push_back(d);
                // An ordinal the month does not reach, such as a fifth Sunday when there are four,
                // gives no day. Negative ordinals index from the end, so -1 among five entries
                // picks index 4.
                if (ordinal == 0) days.insert(days.end(), all.begin(), all.end());
                else if (ordinal > 0 && ordinal <= static_cast<int>(all.size())) days.push_back(all[ordinal - 1]);
                else if (ordinal < 0 && -ordinal <= static_cast<int>(all.size())) days.push_back(all[all.size() + ordinal]);
            }
            // With both lists present the month days narrow the weekdays and add none: BYDAY=SU
            // with BYMONTHDAY=8,9,10,11,12,13,14 leaves the second Sunday.
            if (!rule.month_days.empty()) {
                std::erase_if(days, [&](int d) {
                    return std::none_of(rule.month_days.begin(), rule.month_days.end(),
                                        [&](int md) { return resolve(md) == d; });
                });
            }
        } else if (!rule.month_days.empty()) {
            for (int md : rule.month_days)
                if (const int d = resolve(md); d >= 1 && d <= length) days.push_back(d);
        } else if (static_cast<int>(unsigned(first.day())) <= length) {
            // Reached only if the month is long enough, so a start on 29 February gives no onset
            // in a common year.
            days.push_back(static_cast<int>(unsigned(first.day())));
        }
        for (int d : days)
            sorted.push_back(days_of(y, static_cast<unsigned>(m), static_cast<unsigned>(d)) * kDay + time_of_day);
    }
    std::sort(sorted.begin(), sorted.end());
    // "SU,1SU" yields the first Sunday twice. Duplicates must go before positions are counted, or
    // BYSETPOS would pick the wrong entry.
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    if (!rule.set_positions.empty()) {
        std::vector<std::int64_t> picked;
        const int n = static_cast<int>(sorted.size());
        // Positions count over the whole year's onsets, across its months, from 1 forwards or from
        // -1 backwards: among three, -1 gives index 2. One that is out of range picks nothing.
        for (int pos : rule.set_positions) {
            const int i = pos > 0 ? pos - 1 : n + pos;
            if (i >= 0 && i < n) picked.push_back(sorted[static_cast<std::size_t>(i)]);
        }
        std::sort(picked.begin(), picked.end());
        picked.erase(std::unique(picked.begin(), picked.end()), picked.end());
        sorted = std::move(picked);
    }
    // Runs after the positions are picked, so that they count over the full year even when the
    // observance begins or ends within it. A UTC limit needs the onset in UTC too, hence the
    // subtraction of the offset before the change.
    std::erase_if(sorted, [&](std::int64_t local) {
        if (local < o.start_local) return true;
        if (!rule.until) return false;
        return rule.until_is_utc ? local - o.from > *rule.until : local > *rule.until;
    });
    return sorted;
}

// The last onset of the observance at or before the UTC instant `u`, as UTC.
std::optional<std::int64_t> last_onset(const Observance& o, std::int64_t u, Budget& budget) {
    std::optional<std::int64_t> best;
    if (!budget.spend(1 + static_cast<std::int64_t>(o.onsets_utc.size()))) return best;
    // Keeps the latest onset that is not after u, so onsets may be offered in any order.
    auto take = [&](std::int64_t onset) {
        if (onset <= u && (!best || onset > *best)) best = onset;
    };
    // The start is an onset itself, whether or not the rule or the listed onsets repeat it.
    take(o.start_local - o.from);
    for (std::int64_t onset : o.onsets_utc) take(onset);
    if (!o.rule) return best;
    const YearlyRule& rule = *o.rule;
    const int start_year = static_cast<int>(civil(o.start_local).year());
    // The year is taken in the wall clock before the change, as onsets_in_year works in it; near
    // New Year it can differ from the UTC year.
    const int target_year = std::min(static_cast<int>(civil(u + o.from).year()), kLastYear);
    if (target_year < start_year) return best;
    if (rule.count) {
        int seen = 0;
        // A counted rule has to be walked forward from its first year, because each earlier onset
        // uses up part of the count.
        for (int y = start_year; y <= target_year && seen < *rule.count && budget.left >= 0; y += rule.interval) {
            for (std::int64_t local : onsets_in_year(o, rule, y, budget)) {
                if (++seen > *rule.count) break;
                take(local - o.from);
            }
        }
        return best;
    }
    int y = target_year;
    // No onset falls after the limit's year, so the search need not begin later. A UTC limit is
    // shifted to wall clock first.
    if (rule.until) y = std::min(y, static_cast<int>(civil(*rule.until + (rule.until_is_utc ? o.from : 0)).year()));
    if (y < start_year) return best;
    // Moves back to a year that the interval hits: with start 2000, interval 3 and y 2010, the
    // remainder 1 gives 2009.
    y -= (y - start_year) % rule.interval;
    // Goes backwards and stops at the first year with an onset not after u, since earlier years
    // can only hold earlier ones. For an instant in January and a rule for March, this year gives
    // nothing and the year before supplies the onset.
    for (; y >= start_year && budget.left >= 0; y -= rule.interval) {
        bool found = false;
        for (std::int64_t local : onsets_in_year(o, rule, y, budget)) {
            if (local - o.from <= u) {
                take(local - o.from);
                found = true;
            }
        }
        if (found) break;
    }
    return best;
}

// The offset in force at the UTC instant `u`; before every onset, the first observance's
// offset before it.
std::int64_t offset_at(const Zone& zone, std::int64_t u, Budget& budget) {
    std::optional<std::int64_t> latest;
    std::int64_t offset = 0;
    for (const auto& o : zone.observances) {
        // This zero is not an offset: callers must check budget.left before they use the result.
        if (budget.left < 0) return 0;
        // When two observances share the same onset, the one listed later wins, because the
        // comparison admits equality.
        if (const auto onset = last_onset(o, u, budget); onset && (!latest || *onset >= *latest)) {
            latest = onset;
            offset = o.to;
        }
    }
    if (latest) return offset;
    // The instant lies before the first change of all, so the observance with the earliest start
    // in UTC tells what held until then.
    const Observance* earliest = nullptr;
    for (const auto& o : zone.observances) {
        if (!earliest || o.start_local - o.from < earliest->start_local - earliest->from) earliest = &o;
    }
    return earliest ? earliest->from : 0;
}

}  // namespace

std::string unescape_text(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        // A backslash at the very end has nothing to escape and is kept as it is.
        if (c != '\\' || i + 1 == value.size()) {
            out += c;
            continue;
        }
        const char next = value[i + 1];
        switch (next) {
            case '\\': out += '\\'; break;
            case ';': out += ';'; break;
            case ',': out += ','; break;
            case 'n':
            case 'N': out += '\n'; break;
            default:
                // An unknown escape keeps both characters, so no text is lost.
                out += c;
                out += next;
        }
        // Steps over the escaped character as well. Two backslashes followed by n therefore give
        // one backslash and an n, not a line break.
        ++i;
    }
    return out;
}

// Property names are compared exactly, so they must arrive in upper case, and when a single-valued
// property repeats, the last one wins. There is no zone without a name of acceptable length and at
// least one usable observance.
std::optional<Zone> read_zone(const std::vector<Property>& zone_lines,
                              const std::vector<std::vector<Property>>& observance_lines) {
    Zone zone;
    for (const auto& p : zone_lines)
        if (p.name == "TZID") zone.tzid = std::string(text::trim(unescape_text(p.value)));
    if (zone.tzid.empty() || zone.tzid.size() > kMaxZoneName) return std::nullopt;
    std::size_t onsets = 0;
    for (const auto& lines : observance_lines) {
        if (zone.observances.size() >= kMaxObservances) break;
        std::optional<std::int64_t> start, from, to;
        std::optional<std::string> rule_text;
        // Only collected in this loop: reading them needs the offset before the change, and that
        // line may come later.
        std::vector<const Property*> rdates;
        for (const auto& p : lines) {
            if (p.name == "DTSTART") start = read_stamp(p.value);
            else if (p.name == "TZOFFSETFROM") from = read_offset(p.value);
            else if (p.name == "TZOFFSETTO") to = read_offset(p.value);
            else if (p.name == "RRULE") rule_text = p.value;
            else if (p.name == "RDATE") rdates.push_back(&p);
        }
        // Without a start or a new offset the observance says nothing usable; it is dropped and
        // the others still count.
        if (!start || !to) continue;
        Observance o;
        o.start_local = *start;
        o.to = *to;
        // If the earlier offset is missing, the new one stands in for it, so this observance
        // shifts no clock at its onset.
        o.from = from.value_or(*to);
        if (rule_text) {
            o.rule = read_rule(*rule_text);
            // The observance stays, with its start and listed onsets; the flag tells the caller
            // that its later changes are not covered.
            if (!o.rule) zone.has_unread_rule = true;
        }
        for (const Property* p : rdates) {
            for (std::string_view piece : split(p->value, ',')) {
                if (onsets >= kMaxOnsets) break;
                // A period's start is its onset.
                piece = piece.substr(0, piece.find('/'));
                bool utc = false;
                if (const auto at = read_stamp(piece, &utc)) {
                    // A listed local time is wall clock before the change: 02:00 with an earlier
                    // offset of +0100 is stored as 01:00 UTC.
                    o.onsets_utc.push_back(utc ? *at : *at - o.from);
                    ++onsets;
                }
            }
        }
        zone.observances.push_back(std::move(o));
    }
    if (zone.observances.empty()) return std::nullopt;
    return zone;
}

std::optional<std::int64_t> local_to_utc(const Zone& zone, std::int64_t local, Budget& budget) {
    // A set, so that an offset shared by many observances is tried, and paid for, only once.
    std::set<std::int64_t> offsets;
    for (const auto& o : zone.observances) {
        offsets.insert(o.from);
        offsets.insert(o.to);
    }
    // Each offset gives one candidate instant; the earliest is the one before any change.
    std::optional<std::int64_t> earliest;
    std::optional<std::int64_t> first_valid;
    for (std::int64_t offset : offsets) {
        const std::int64_t u = local - offset;
        if (!earliest || u < *earliest) earliest = u;
        // A candidate holds only if its own offset is in force at that instant. When clocks go
        // back from +0200 to +0100 at 01:00 UTC, local 02:30 fits both 00:30 and 01:30 UTC, and
        // the earlier one, 00:30, is taken.
        if (offset_at(zone, u, budget) == offset && (!first_valid || u < *first_valid)) first_valid = u;
    }
    // Must come before first_valid is used, since candidates tested on an overspent budget prove
    // nothing.
    if (budget.left < 0) return std::nullopt;
    // With no match the local time was skipped. When clocks go forward from +0100 to +0200 at
    // 01:00 UTC, local 02:30 gives the candidates 00:30 and 01:30 UTC and neither holds. The
    // offset at 00:30 is +0100, so the result is 01:30 UTC, which the new clock shows as 03:30.
    if (first_valid) return *first_valid;
    // In a gap: the offset in force just before it.
    const std::int64_t before = earliest ? local - offset_at(zone, *earliest, budget) : local;
    if (budget.left < 0) return std::nullopt;
    return before;
}

}  // namespace tovrin_mime::ical::zones
