#include <date/tz.h>
#include <unicode/ucal.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <map>
#include <set>
#include <limits>
#include <string>
#include <unordered_map>

#include "ical_zones.hpp"
#include "text_util.hpp"
#include "tovrin_mime/ical.hpp"

namespace tovrin_mime::ical {
namespace {

using tovrin_domain::Timestamp;

const char* error_text(ICalError::Kind kind) {
    return kind == ICalError::Kind::EmptyCalendarBody ? "empty calendar body" : "missing VEVENT";
}

bool all_digits(std::string_view s) {
    for (char c : s) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

int number(std::string_view s) {
    int v = 0;
    for (char c : s) v = v * 10 + (c - '0');
    return v;
}

// Years a nanosecond Timestamp can hold (1677-09 to 2262-04), with a margin for zone offsets.
constexpr int kFirstYear = 1678;
constexpr int kLastYear = 2261;

std::optional<std::chrono::sys_days> read_date(std::string_view s) {
    if (s.size() != 8 || !all_digits(s)) return std::nullopt;
    const int year = number(s.substr(0, 4));
    if (year < kFirstYear || year > kLastYear) return std::nullopt;
    const std::chrono::year_month_day ymd{std::chrono::year{number(s.substr(0, 4))},
                                          std::chrono::month{static_cast<unsigned>(number(s.substr(4, 2)))},
                                          std::chrono::day{static_cast<unsigned>(number(s.substr(6, 2)))}};
    if (!ymd.ok()) return std::nullopt;
    return std::chrono::sys_days{ymd};
}

// "YYYYMMDDTHHMMSS" as seconds since the epoch of whatever clock the caller means.
std::optional<std::chrono::seconds> read_date_time(std::string_view s) {
    if (s.size() != 15 || s[8] != 'T') return std::nullopt;
    const auto day = read_date(s.substr(0, 8));
    const std::string_view t = s.substr(9);
    if (!day || !all_digits(t)) return std::nullopt;
    const int h = number(t.substr(0, 2)), m = number(t.substr(2, 2)), sec = number(t.substr(4, 2));
    if (h > 23 || m > 59 || sec > 59) return std::nullopt;
    return day->time_since_epoch() + std::chrono::hours{h} + std::chrono::minutes{m} + std::chrono::seconds{sec};
}

const date::time_zone* locate(const std::string& name) {
    try {
        return date::locate_zone(name);
    } catch (const std::exception&) {
        return nullptr;
    }
}

std::optional<std::string> iana_for_windows_zone(std::string_view windows) {
    // Windows zone names are ASCII; anything else is no such name.
    std::u16string id;
    for (char c : windows) {
        if (static_cast<unsigned char>(c) >= 0x80 || c == '\0') return std::nullopt;
        id += static_cast<char16_t>(c);
    }
    if (id.empty() || id.size() > 128) return std::nullopt;
    UChar out[128];
    UErrorCode status = U_ZERO_ERROR;
    const std::int32_t n = ucal_getTimeZoneIDForWindowsID(reinterpret_cast<const UChar*>(id.data()),
                                                          static_cast<std::int32_t>(id.size()), nullptr, out,
                                                          static_cast<std::int32_t>(std::size(out)), &status);
    if (U_FAILURE(status) || status == U_STRING_NOT_TERMINATED_WARNING || n <= 0) return std::nullopt;
    std::string iana;
    for (std::int32_t i = 0; i < n; ++i) {
        if (out[i] >= 0x80) return std::nullopt;
        iana += static_cast<char>(out[i]);
    }
    return iana;
}

constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kWindows{{
    {"Eastern Standard Time", "America/New_York"},
    {"Pacific Standard Time", "America/Los_Angeles"},
    {"Central Standard Time", "America/Chicago"},
    {"Mountain Standard Time", "America/Denver"},
    {"W. Europe Standard Time", "Europe/Berlin"},
    {"GMT Standard Time", "Europe/London"},
    {"Central Europe Standard Time", "Europe/Budapest"},
    {"Romance Standard Time", "Europe/Paris"},
    {"AUS Eastern Standard Time", "Australia/Sydney"},
    {"Tokyo Standard Time", "Asia/Tokyo"},
    {"India Standard Time", "Asia/Kolkata"},
    {"Singapore Standard Time", "Asia/Singapore"},
}};

const date::time_zone* find_zone(const std::string& tzid) {
    std::string name = tzid;
    for (const auto& [windows, iana] : kWindows) {
        if (tzid == windows) name = iana;
    }
    if (const auto* zone = locate(name)) return zone;
    // Any other Windows zone name, as the CLDR mapping gives it for the zone's main region.
    if (const auto iana = iana_for_windows_zone(tzid)) return locate(*iana);
    return nullptr;
}

// The zone names a loose TZID is matched against, each in lower case: IANA names, the last part
// of each IANA name (its city), and Windows names. Built once.
using NameMap = std::map<std::string, const date::time_zone*, std::less<>>;
struct LooseNames {
    NameMap iana, city, windows;
};

const LooseNames& loose_names() {
    static const LooseNames names = [] {
        LooseNames out;
        try {
            for (const auto& zone : date::get_tzdb().zones) {
                const std::string name(zone.name());
                out.iana.emplace(text::ascii_lower(name), &zone);
                if (const auto slash = name.rfind('/'); slash != std::string::npos)
                    out.city.emplace(text::ascii_lower(name.substr(slash + 1)), &zone);
                std::u16string id(name.begin(), name.end());
                UChar windows[128];
                UErrorCode status = U_ZERO_ERROR;
                const std::int32_t n = ucal_getWindowsTimeZoneID(reinterpret_cast<const UChar*>(id.data()),
                                                                 static_cast<std::int32_t>(id.size()), windows,
                                                                 static_cast<std::int32_t>(std::size(windows)), &status);
                if (U_FAILURE(status) || status == U_STRING_NOT_TERMINATED_WARNING || n <= 0) continue;
                std::string w;
                for (std::int32_t i = 0; i < n; ++i) w += static_cast<char>(windows[i] < 0x80 ? windows[i] : '?');
                // The main region's zone, as the exact lookup gives it.
                if (const auto* main = find_zone(w)) out.windows.emplace(text::ascii_lower(w), main);
            }
        } catch (const std::exception&) {
        }
        for (const auto& [windows, iana] : kWindows)
            if (const auto* zone = locate(std::string(iana))) out.windows[text::ascii_lower(windows)] = zone;
        return out;
    }();
    return names;
}

// `key` is in lower case already.
const date::time_zone* lookup_lower(const NameMap& names, std::string_view key) {
    const auto it = names.find(text::trim(key));
    return it == names.end() ? nullptr : it->second;
}

const date::time_zone* lookup(const NameMap& names, std::string_view key) {
    return lookup_lower(names, text::ascii_lower(text::trim(key)));
}

// A TZID that names no zone exactly, as producers write them: a path ending in an IANA name
// ("/mozilla.org/20050126_1/Europe/Berlin"), a name in another letter case, or a display name
// ("(UTC+01:00) Amsterdam, Berlin, Bern, Rome, Stockholm, Vienna", "Eastern Time (US & Canada)").
const date::time_zone* find_zone_loosely(std::string_view tzid) {
    const LooseNames& names = loose_names();
    // The longest tail of a path that is an IANA name, each tail looked up where it stands in
    // the one lower-case copy.
    const std::string lower = text::ascii_lower(tzid);
    const std::string_view all = lower;
    for (std::size_t at = 0; at < all.size();) {
        const std::string_view tail = all.substr(at);
        if (at > 0 || tail.find('/') != std::string_view::npos)
            if (const auto* zone = lookup_lower(names.iana, tail)) return zone;
        const auto slash = all.find('/', at);
        if (slash == std::string_view::npos) break;
        at = slash + 1;
    }
    if (const auto* zone = lookup_lower(names.iana, all)) return zone;
    if (const auto* zone = lookup_lower(names.windows, all)) return zone;
    // A display name: an offset in parentheses, then a zone or its cities.
    std::string_view rest = text::trim(tzid);
    std::optional<std::string_view> offset;
    if (rest.starts_with("(")) {
        const auto close = rest.find(')');
        if (close == std::string_view::npos) return nullptr;
        offset = rest.substr(1, close - 1);
        rest = text::trim(rest.substr(close + 1));
    }
    std::string_view place = rest;
    if (const auto open = place.find('('); open != std::string_view::npos) place = text::trim(place.substr(0, open));
    if (!place.empty()) {
        if (const auto* zone = lookup(names.windows, place)) return zone;
        const std::string lower = text::ascii_lower(place);
        if (lower.ends_with(" time"))
            if (const auto* zone = lookup(names.windows, std::string(place.substr(0, place.size() - 5)) + " Standard Time"))
                return zone;
    }
    std::size_t start = 0;
    while (start <= rest.size()) {
        std::size_t comma = rest.find(',', start);
        if (comma == std::string_view::npos) comma = rest.size();
        std::string city(text::trim(rest.substr(start, comma - start)));
        for (char& c : city)
            if (c == ' ') c = '_';
        if (!city.empty())
            if (const auto* zone = lookup(names.city, city)) return zone;
        start = comma + 1;
    }
    // Last, a whole-hour offset of the display name as a fixed zone: right outside summer time.
    if (offset && (offset->starts_with("UTC") || offset->starts_with("GMT"))) {
        const std::string_view o = offset->substr(3);
        if (o.empty()) return locate("Etc/UTC");
        if (o.size() == 6 && (o[0] == '+' || o[0] == '-') && o[3] == ':' && o.substr(4) == "00" &&
            all_digits(o.substr(1, 2))) {
            const int hours = number(o.substr(1, 2));
            if (hours == 0) return locate("Etc/UTC");
            // The Etc zones count the other way.
            return locate("Etc/GMT" + std::string(o[0] == '+' ? "-" : "+") + std::to_string(hours));
        }
    }
    return nullptr;
}

// The zone a floating time (no zone, no "Z") is read in: the viewer's own, TZ first as the C
// library reads it, then the system's.
const date::time_zone* viewer_zone() {
    if (const char* tz = std::getenv("TZ"); tz && *tz) {
        std::string_view name(tz);
        if (name.front() == ':') name.remove_prefix(1);
        if (const auto at = name.find("zoneinfo/"); at != std::string_view::npos) name.remove_prefix(at + 9);
        if (const auto* zone = locate(std::string(name))) return zone;
    }
    try {
        return date::current_zone();
    } catch (const std::exception&) {
        return nullptr;
    }
}

// A wall-clock time in a zone; a skipped time takes the offset before the change and a repeated
// one is its first occurrence (RFC 5545, 3.3.5), which is what `first` holds in every case.
Timestamp in_zone(const date::time_zone& zone, std::chrono::seconds local) {
    const date::local_info info = zone.get_info(date::local_seconds{local});
    return Timestamp{local - info.first.offset};
}

// Splits at `sep` outside double quotes.
std::vector<std::string_view> split_unquoted(std::string_view s, char sep) {
    std::vector<std::string_view> out;
    bool quoted = false;
    std::size_t start = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '"') quoted = !quoted;
        else if (s[i] == sep && !quoted) {
            out.push_back(s.substr(start, i - start));
            start = i + 1;
        }
    }
    out.push_back(s.substr(start));
    return out;
}

std::string param_value(std::string_view raw) {
    std::string v(text::trim(raw));
    if (v.size() > 1 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    text::replace_all(v, "\\,", ",");
    text::replace_all(v, "\\:", ":");
    text::replace_all(v, "\\;", ";");
    text::replace_all(v, "\\\\", "\\");
    return v;
}

std::optional<std::int32_t> read_sequence(std::string_view raw) {
    std::string_view s = text::trim(raw);
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty() || s.front() == '+') return std::nullopt;
    std::int32_t v = 0;
    const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
    return v;
}

std::optional<std::string> param(const Params& params, const char* key) {
    const auto it = params.find(key);
    if (it == params.end()) return std::nullopt;
    return it->second;
}

std::vector<std::string> unfold(std::string_view ics) {
    std::string t(ics);
    text::replace_all(t, "\r\n", "\n");
    for (char& c : t) {
        if (c == '\r') c = '\n';
    }
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start <= t.size()) {
        std::size_t nl = t.find('\n', start);
        if (nl == std::string::npos) nl = t.size();
        std::string_view raw(t.data() + start, nl - start);
        if (!raw.empty() && (raw.front() == ' ' || raw.front() == '\t') && !lines.empty()) {
            lines.back().append(raw.substr(1));
        } else {
            lines.emplace_back(raw);
        }
        start = nl + 1;
    }
    return lines;
}

// The zones a calendar's times are read in: those it defines for itself (the first of a name
// counts), and what each TZID it names was found to be, looked up once however many times
// it is named.
class ZoneBook {
public:
    explicit ZoneBook(const std::vector<zones::Zone>& defined) {
        for (const auto& zone : defined) own_.emplace(zone.tzid, &zone);
    }

    // `name` is trimmed and at most kMaxZoneName long.
    const zones::Zone* own(std::string_view name) const {
        const auto it = own_.find(name);
        return it == own_.end() ? nullptr : it->second;
    }

    const date::time_zone* system(std::string_view name) {
        auto it = system_.find(name);
        if (it == system_.end()) {
            const date::time_zone* zone = find_zone(std::string(name));
            if (!zone) zone = find_zone_loosely(name);
            it = system_.emplace(std::string(name), zone).first;
        }
        return it->second;
    }

    zones::Budget budget;

private:
    std::unordered_map<std::string_view, const zones::Zone*> own_;
    std::map<std::string, const date::time_zone*, std::less<>> system_;
};

// As parse_date_value, a zone that the calendar defines for itself first: its producer's
// rules are what its times mean, whatever the name.
std::pair<std::optional<Timestamp>, bool> parse_date_in(std::string_view raw, const std::optional<std::string>& tzid,
                                                        const std::optional<std::string>& value_type, ZoneBook& book) {
    const std::string_view v = text::trim(raw);
    if ((value_type && text::iequals(*value_type, "DATE")) || (v.size() == 8 && all_digits(v))) {
        const auto day = read_date(v);
        if (!day) return {std::nullopt, true};
        return {Timestamp{*day + std::chrono::hours{12}}, true};
    }
    if (!v.empty() && v.back() == 'Z') {
        const auto secs = read_date_time(v.substr(0, v.size() - 1));
        if (!secs) return {std::nullopt, false};
        return {Timestamp{*secs}, false};
    }
    const auto secs = read_date_time(v);
    if (!secs) return {std::nullopt, false};
    const Timestamp as_utc{*secs};
    if (!tzid || text::trim(*tzid).empty()) {
        const date::time_zone* viewer = viewer_zone();
        return {viewer ? in_zone(*viewer, *secs) : as_utc, false};
    }
    const std::string_view name = text::trim(*tzid);
    // Longer than any zone's name: no zone.
    if (name.size() > zones::kMaxZoneName) return {as_utc, false};
    const zones::Zone* own = book.own(name);
    const auto in_own = [&]() -> std::optional<Timestamp> {
        const auto utc = zones::local_to_utc(*own, secs->count(), book.budget);
        if (!utc) return std::nullopt;
        return Timestamp{std::chrono::seconds{*utc}};
    };
    // A definition whose rules this reader follows wholly is what its times mean.
    if (own && !own->has_unread_rule)
        if (const auto at = in_own()) return {*at, false};
    if (const date::time_zone* zone = book.system(name)) return {in_zone(*zone, *secs), false};
    if (own)
        if (const auto at = in_own()) return {*at, false};
    return {as_utc, false};
}

}  // namespace

ICalError::ICalError(Kind kind) : std::runtime_error(error_text(kind)), kind_(kind) {}

std::pair<std::optional<Timestamp>, bool> parse_date_value(std::string_view raw, const std::optional<std::string>& tzid,
                                                           const std::optional<std::string>& value_type) {
    static const std::vector<zones::Zone> no_zones;
    ZoneBook none(no_zones);
    return parse_date_in(raw, tzid, value_type, none);
}

std::optional<tovrin_domain::MailAddress> mail_address_from_ics(const Params& params, std::string_view value) {
    const std::string_view v = text::trim(value);
    const std::string lower = text::ascii_lower(v);
    std::string_view address = v;
    if (const std::size_t at = lower.find("mailto:"); at != std::string::npos) {
        address = text::trim(v.substr(at + 7));
    }
    if (address.empty()) return std::nullopt;
    tovrin_domain::MailAddress out;
    out.email = std::string(address);
    out.name = param(params, "CN");
    return out;
}

std::optional<ParsedAttendee> calendar_attendee_from_ics(const Params& params, std::string_view value) {
    auto address = mail_address_from_ics(params, value);
    if (!address) return std::nullopt;
    ParsedAttendee out;
    out.address = std::move(*address);
    const auto partstat = param(params, "PARTSTAT");
    if (!partstat) {
        out.response_status = "needsAction";
    } else {
        const std::string p = text::ascii_upper(*partstat);
        out.response_status = p == "ACCEPTED"                         ? "accepted"
                              : p == "DECLINED"                       ? "declined"
                              : p == "TENTATIVE"                      ? "tentative"
                              : p == "NEEDS-ACTION" || p == "DELEGATED" ? "needsAction"
                                                                      : "unknown";
    }
    if (const auto role = param(params, "ROLE")) {
        const std::string r = text::ascii_upper(*role);
        out.is_optional = r == "OPT-PARTICIPANT" || r == "NON-PARTICIPANT";
    }
    return out;
}

namespace {

// What one pass over the lines finds: the calendar's METHODs, each VEVENT's own lines (not
// those of components nested in it) and the zones the calendar defines.
struct Scan {
    std::optional<std::string> method, calendar_method;
    bool saw_event = false;
    std::vector<std::vector<zones::Property>> events;
    std::vector<zones::Zone> zones;
};

Scan scan(std::string_view ics) {
    enum class State { Outside, InCalendar, InEvent, InZone, InObservance };
    Scan out;
    State state = State::Outside;
    State before_zone = State::Outside;
    // Components nested where they are not read (alarms in an event, and the like).
    int nested = 0;
    std::vector<zones::Property> zone_lines;
    std::vector<std::vector<zones::Property>> observances;
    auto close_zone = [&] {
        if (auto zone = zones::read_zone(zone_lines, observances)) out.zones.push_back(std::move(*zone));
        zone_lines.clear();
        observances.clear();
    };

    for (const std::string& full : unfold(ics)) {
        const std::string_view line = text::trim(full);
        if (line.empty()) continue;
        const std::string upper = text::ascii_upper(line);
        const bool in_zone = state == State::InZone || state == State::InObservance;
        if (upper == "BEGIN:VCALENDAR" || upper == "END:VCALENDAR" || upper == "BEGIN:VEVENT" ||
            upper == "END:VEVENT") {
            if (in_zone) close_zone();
            nested = 0;
            if (upper == "BEGIN:VCALENDAR") state = State::InCalendar;
            else if (upper == "END:VCALENDAR") state = State::Outside;
            else if (upper == "END:VEVENT") state = State::InCalendar;
            else {
                state = State::InEvent;
                out.saw_event = true;
                out.events.emplace_back();
            }
            continue;
        }
        if ((state == State::InCalendar || state == State::Outside) && upper == "BEGIN:VTIMEZONE") {
            before_zone = state;
            state = State::InZone;
            nested = 0;
            continue;
        }
        if (state == State::InZone && nested == 0) {
            if (upper == "END:VTIMEZONE") {
                close_zone();
                state = before_zone;
                continue;
            }
            if (upper == "BEGIN:STANDARD" || upper == "BEGIN:DAYLIGHT") {
                observances.emplace_back();
                state = State::InObservance;
                continue;
            }
        }
        if (state == State::InObservance && nested == 0 && (upper == "END:STANDARD" || upper == "END:DAYLIGHT")) {
            state = State::InZone;
            continue;
        }
        if (state == State::InEvent || in_zone) {
            if (upper.starts_with("BEGIN:")) { ++nested; continue; }
            if (upper.starts_with("END:")) { if (nested > 0) --nested; continue; }
            if (nested > 0) continue;
        }
        if (state == State::Outside) continue;

        std::size_t colon = std::string_view::npos;
        bool quoted = false;
        for (std::size_t i = 0; i < line.size(); ++i) {
            if (line[i] == '"') quoted = !quoted;
            else if (line[i] == ':' && !quoted) { colon = i; break; }
        }
        if (colon == std::string_view::npos) continue;
        std::vector<std::string_view> pieces;
        for (std::string_view p : split_unquoted(line.substr(0, colon), ';')) {
            if (!p.empty()) pieces.push_back(p);
        }
        if (pieces.empty()) continue;
        zones::Property property;
        property.name = text::ascii_upper(pieces.front());
        property.value = std::string(line.substr(colon + 1));
        for (std::size_t i = 1; i < pieces.size(); ++i) {
            const std::size_t eq = pieces[i].find('=');
            if (eq == std::string_view::npos) continue;
            property.params[text::ascii_upper(pieces[i].substr(0, eq))] = param_value(pieces[i].substr(eq + 1));
        }

        switch (state) {
            case State::InCalendar:
                if (property.name == "METHOD") {
                    out.calendar_method = text::ascii_upper(zones::unescape_text(property.value));
                    if (!out.method) out.method = out.calendar_method;
                }
                break;
            case State::InEvent: out.events.back().push_back(std::move(property)); break;
            case State::InZone: zone_lines.push_back(std::move(property)); break;
            case State::InObservance: observances.back().push_back(std::move(property)); break;
            case State::Outside: break;
        }
    }
    if (state == State::InZone || state == State::InObservance) close_zone();
    return out;
}

// The event an invitation is about: the series (the VEVENT without RECURRENCE-ID), else the
// first; the changed occurrences sent beside a series are not the series.
const std::vector<zones::Property>& main_event(const Scan& s) {
    for (const auto& lines : s.events) {
        if (std::none_of(lines.begin(), lines.end(), [](const zones::Property& p) { return p.name == "RECURRENCE-ID"; }))
            return lines;
    }
    return s.events.front();
}

}  // namespace

ParsedEvent parse_first_event(std::string_view ics) {
    if (text::trim(ics).empty()) throw ICalError(ICalError::Kind::EmptyCalendarBody);
    const Scan s = scan(ics);
    if (!s.saw_event) throw ICalError(ICalError::Kind::MissingVevent);

    ParsedEvent ev;
    ev.method = s.method;
    ev.calendar_method = s.calendar_method;
    ZoneBook book(s.zones);
    auto date = [&book](std::string_view value, const std::optional<std::string>& tzid,
                        const std::optional<std::string>& value_type) {
        return parse_date_in(value, tzid, value_type, book);
    };
    for (const zones::Property& p : main_event(s)) {
        const std::string& name = p.name;
        const std::string_view value = p.value;
        const Params& params = p.params;
        const auto tzid = param(params, "TZID");
        const auto value_type = param(params, "VALUE");
        // Text values as their producer meant them; a UID or a rule is taken as written.
        if (name == "UID") ev.uid = std::string(value);
        else if (name == "SUMMARY") ev.summary = zones::unescape_text(value);
        else if (name == "DESCRIPTION") ev.description = zones::unescape_text(value);
        else if (name == "LOCATION") ev.location = zones::unescape_text(value);
        else if (name == "RRULE") ev.rrule = std::string(value);
        else if (name == "STATUS") ev.event_status = text::ascii_upper(zones::unescape_text(value));
        else if (name == "SEQUENCE") ev.sequence = read_sequence(value);
        else if (name == "DTSTART") {
            auto [at, all_day] = date(value, tzid, value_type);
            ev.dt_start = at;
            ev.all_day = all_day;
            if (tzid) ev.tzid = tzid;
        } else if (name == "DTEND") {
            ev.dt_end = date(value, tzid, value_type).first;
            if (tzid) ev.tzid = tzid;
        } else if (name == "RECURRENCE-ID") {
            auto [at, all_day] = date(value, tzid, value_type);
            ev.recurrence_id = at;
            if (all_day) ev.all_day = true;
            if (tzid) ev.tzid = tzid;
        } else if (name == "EXDATE") {
            std::size_t start = 0;
            while (start <= value.size()) {
                std::size_t comma = value.find(',', start);
                if (comma == std::string_view::npos) comma = value.size();
                if (auto at = date(value.substr(start, comma - start), tzid, value_type).first) {
                    ev.exdates.push_back(*at);
                }
                start = comma + 1;
            }
        } else if (name == "ORGANIZER") {
            ev.organizer = mail_address_from_ics(params, value);
        } else if (name == "ATTENDEE") {
            if (auto a = calendar_attendee_from_ics(params, value)) ev.attendees.push_back(std::move(*a));
        }
    }
    return ev;
}

namespace {

// The properties a zone is made of, and all a copied zone carries: the zone's own, then those
// of its STANDARD and DAYLIGHT observances.
bool zone_property(std::string_view name) { return name == "TZID" || name == "TZURL" || name == "LAST-MODIFIED"; }
bool observance_property(std::string_view name) {
    return name == "DTSTART" || name == "TZOFFSETFROM" || name == "TZOFFSETTO" || name == "RRULE" ||
           name == "RDATE" || name == "TZNAME" || name == "COMMENT";
}

// A line's property name (before its parameters), in upper case, and its value (after the first
// colon outside quotes); no value when the line has no such colon.
std::pair<std::string, std::optional<std::string_view>> name_and_value(std::string_view line) {
    std::size_t colon = std::string_view::npos;
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '"') quoted = !quoted;
        else if (line[i] == ':' && !quoted) {
            colon = i;
            break;
        }
    }
    const std::string_view head = line.substr(0, colon);
    std::string name = text::ascii_upper(text::trim(head.substr(0, head.find(';'))));
    if (colon == std::string_view::npos) return {std::move(name), std::nullopt};
    return {std::move(name), line.substr(colon + 1)};
}

// A copied zone is bounded: past this the occurrences it names are written in UTC instead.
constexpr std::size_t kMaxCarriedZoneBytes = 16 * 1024;

// The VTIMEZONE components of the calendar, by TZID, each as the unfolded lines of a zone and
// nothing else: the properties a zone and its observances are made of, whatever their
// parameters; any other property is left behind. A component holding another component than
// an observance (BEGIN and END read by name, parameters or not), or larger than a zone needs
// to be, is not carried at all.
std::map<std::string, std::vector<std::string>> zone_components(std::string_view ics) {
    std::map<std::string, std::vector<std::string>> out;
    std::vector<std::string> lines;
    std::optional<std::string> tzid;
    bool inside = false, sound = true;
    int depth = 0;
    std::size_t bytes = 0;
    for (const std::string& full : unfold(ics)) {
        const std::string line(text::trim(full));
        if (line.empty()) continue;
        const auto [name, raw_value] = name_and_value(line);
        const std::string value = raw_value ? text::ascii_upper(text::trim(*raw_value)) : std::string();
        const bool begin = name == "BEGIN" && raw_value, end = name == "END" && raw_value;
        if (!inside) {
            if (begin && value == "VTIMEZONE") {
                inside = true;
                sound = true;
                depth = 0;
                bytes = 0;
                tzid.reset();
                lines = {"BEGIN:VTIMEZONE"};
            }
            continue;
        }
        if (end && value == "VTIMEZONE" && depth == 0) {
            lines.emplace_back("END:VTIMEZONE");
            if (sound && tzid && !tzid->empty() && tzid->size() <= zones::kMaxZoneName &&
                bytes <= kMaxCarriedZoneBytes && !out.count(*tzid))
                out.emplace(*tzid, std::move(lines));
            inside = false;
            continue;
        }
        if (begin || end) {
            if (value == "STANDARD" || value == "DAYLIGHT") {
                sound = sound && depth == (begin ? 0 : 1);
                depth += begin ? 1 : -1;
                lines.push_back((begin ? "BEGIN:" : "END:") + value);
            } else {
                sound = false;  // an event, a calendar or anything else inside a zone: not a zone
                if (begin && value == "VEVENT") inside = false;
                if (end && value == "VCALENDAR") inside = false;
            }
            continue;
        }
        if (!raw_value || !(depth == 0 ? zone_property(name) : observance_property(name))) continue;
        if (depth == 0 && name == "TZID") tzid = std::string(text::trim(*raw_value));
        bytes += line.size() + 2;
        lines.push_back(line);
    }
    return out;
}

}  // namespace

InvitationOccurrences invitation_occurrences(std::string_view ics) {
    InvitationOccurrences out;
    if (text::trim(ics).empty()) return out;
    const Scan s = scan(ics);
    if (s.events.empty()) return out;
    const auto has_id = [](const std::vector<zones::Property>& lines) {
        return std::any_of(lines.begin(), lines.end(), [](const zones::Property& p) { return p.name == "RECURRENCE-ID"; });
    };
    // With its series the invitation is about the series: answered whole.
    if (!std::all_of(s.events.begin(), s.events.end(), has_id)) return out;
    if (static_cast<std::size_t>(std::count_if(s.events.begin(), s.events.end(), has_id)) > kMaxAnsweredOccurrences) {
        out.too_many = true;
        return out;
    }
    const auto components = zone_components(ics);
    ZoneBook book(s.zones);
    std::set<std::string> carried;
    for (const auto& lines : s.events) {
        for (const zones::Property& p : lines) {
            if (p.name != "RECURRENCE-ID") continue;
            const std::string_view value = text::trim(p.value);
            if (value.empty()) break;
            OccurrenceId id{std::string(value), param(p.params, "TZID"), param(p.params, "VALUE")};
            if (const auto range = param(p.params, "RANGE")) id.this_and_future = text::iequals(*range, "THISANDFUTURE");
            if (id.tzid && text::trim(*id.tzid).empty()) id.tzid.reset();
            // A name longer than any zone's names no zone: the occurrence stays as written.
            if (id.tzid && text::trim(*id.tzid).size() <= zones::kMaxZoneName) {
                const std::string name(text::trim(*id.tzid));
                const auto component = components.find(name);
                if (component != components.end() &&
                    (carried.count(name) || carried.size() < kMaxCarriedZones)) {
                    if (carried.insert(name).second) out.time_zones.push_back(component->second);
                } else if (book.own(name) || find_zone(name) || find_zone_loosely(name)) {
                    // No definition to carry (or none more): the same instant in UTC.
                    const auto [at, all_day] = parse_date_in(value, id.tzid, id.value_type, book);
                    if (at && !all_day) {
                        id.value = format_utc_z(*at);
                        id.tzid.reset();
                    }
                }
            }
            out.occurrences.push_back(std::move(id));
            break;
        }
    }
    return out;
}

}  // namespace tovrin_mime::ical
