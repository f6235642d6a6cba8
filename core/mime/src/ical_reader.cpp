#include <date/tz.h>

#include <array>
#include <charconv>
#include <limits>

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

const date::time_zone* find_zone(const std::string& tzid) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kWindows{{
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
    std::string name = tzid;
    for (const auto& [windows, iana] : kWindows) {
        if (tzid == windows) name = iana;
    }
    try {
        return date::locate_zone(name);
    } catch (const std::exception&) {
        return nullptr;
    }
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

}  // namespace

ICalError::ICalError(Kind kind) : std::runtime_error(error_text(kind)), kind_(kind) {}

std::pair<std::optional<Timestamp>, bool> parse_date_value(std::string_view raw, const std::optional<std::string>& tzid,
                                                           const std::optional<std::string>& value_type) {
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
    if (!tzid || text::trim(*tzid).empty()) return {as_utc, false};
    const date::time_zone* zone = find_zone(*tzid);
    if (!zone) return {as_utc, false};
    const date::local_seconds local{*secs};
    const date::local_info info = zone->get_info(local);
    if (info.result != date::local_info::unique) return {as_utc, false};
    return {Timestamp{*secs - info.first.offset}, false};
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

ParsedEvent parse_first_event(std::string_view ics) {
    if (text::trim(ics).empty()) throw ICalError(ICalError::Kind::EmptyCalendarBody);
    enum class State { Outside, InCalendar, InEvent };
    State state = State::Outside;
    bool saw_event = false;
    // Components nested in the event (alarms) keep their properties to themselves.
    int nested = 0;
    ParsedEvent ev;

    for (const std::string& full : unfold(ics)) {
        const std::string_view line = text::trim(full);
        if (line.empty()) continue;
        const std::string upper = text::ascii_upper(line);
        if (upper == "BEGIN:VCALENDAR") { state = State::InCalendar; nested = 0; continue; }
        if (upper == "END:VCALENDAR") { state = State::Outside; nested = 0; continue; }
        if (upper == "BEGIN:VEVENT") { state = State::InEvent; saw_event = true; nested = 0; continue; }
        if (upper == "END:VEVENT") { state = State::InCalendar; nested = 0; continue; }
        if (state == State::InEvent) {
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
        const std::string_view value = line.substr(colon + 1);
        std::vector<std::string_view> pieces;
        for (std::string_view p : split_unquoted(line.substr(0, colon), ';')) {
            if (!p.empty()) pieces.push_back(p);
        }
        if (pieces.empty()) continue;
        const std::string name = text::ascii_upper(pieces.front());
        Params params;
        for (std::size_t i = 1; i < pieces.size(); ++i) {
            const std::size_t eq = pieces[i].find('=');
            if (eq == std::string_view::npos) continue;
            params[text::ascii_upper(pieces[i].substr(0, eq))] = param_value(pieces[i].substr(eq + 1));
        }

        if (state == State::InCalendar) {
            if (name == "METHOD") {
                ev.calendar_method = text::ascii_upper(value);
                if (!ev.method) ev.method = ev.calendar_method;
            }
            continue;
        }
        const auto tzid = param(params, "TZID");
        const auto value_type = param(params, "VALUE");
        if (name == "UID") ev.uid = std::string(value);
        else if (name == "SUMMARY") ev.summary = std::string(value);
        else if (name == "DESCRIPTION") ev.description = std::string(value);
        else if (name == "LOCATION") ev.location = std::string(value);
        else if (name == "RRULE") ev.rrule = std::string(value);
        else if (name == "STATUS") ev.event_status = text::ascii_upper(value);
        else if (name == "SEQUENCE") ev.sequence = read_sequence(value);
        else if (name == "DTSTART") {
            auto [at, all_day] = parse_date_value(value, tzid, value_type);
            ev.dt_start = at;
            ev.all_day = all_day;
            if (tzid) ev.tzid = tzid;
        } else if (name == "DTEND") {
            ev.dt_end = parse_date_value(value, tzid, value_type).first;
            if (tzid) ev.tzid = tzid;
        } else if (name == "RECURRENCE-ID") {
            auto [at, all_day] = parse_date_value(value, tzid, value_type);
            ev.recurrence_id = at;
            if (all_day) ev.all_day = true;
            if (tzid) ev.tzid = tzid;
        } else if (name == "EXDATE") {
            std::size_t start = 0;
            while (start <= value.size()) {
                std::size_t comma = value.find(',', start);
                if (comma == std::string_view::npos) comma = value.size();
                if (auto at = parse_date_value(value.substr(start, comma - start), tzid, value_type).first) {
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
    if (!saw_event) throw ICalError(ICalError::Kind::MissingVevent);
    return ev;
}

}  // namespace tovrin_mime::ical
