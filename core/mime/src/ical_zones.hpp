#pragma once
// Time zones of an iCalendar text: the zones a calendar defines for itself (VTIMEZONE with its
// STANDARD and DAYLIGHT rules), and the offset they give a wall-clock time.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tovrin_mime/ical.hpp"

namespace tovrin_mime::ical::zones {

// The longest TZID taken as naming a zone: real ones, paths and display names included, are
// far shorter.
constexpr std::size_t kMaxZoneName = 256;

// The work the times of one calendar may cost in its own zones' rules, in steps (an onset or a
// candidate day looked at). A few hundred steps read a time; a calendar's rules that cost more
// than this are not rules anyone meant, and its later times are read as if the zone were unknown.
struct Budget {
    std::int64_t left = 1'000'000;
    // False, and nothing more allowed, once the steps run out.
    bool spend(std::int64_t steps) {
        left -= steps;
        return left >= 0;
    }
};

// One property line as read: name in upper case, parameters, the value as written.
struct Property {
    std::string name;
    Params params;
    std::string value;
};

// A yearly rule of a zone's observance; anything it cannot say makes the rule unusable.
struct YearlyRule {
    int interval = 1;
    std::optional<int> count;
    // The last onset allowed, as UTC seconds or as wall-clock seconds in the "from" offset.
    std::optional<std::int64_t> until;
    bool until_is_utc = false;
    std::vector<int> months;                       // 1-12; empty: the month of DTSTART
    std::vector<std::pair<int, int>> weekdays;     // (ordinal, 0 = Sunday .. 6); ordinal 0: every one
    std::vector<int> month_days;                   // 1-31 or -1..-31
    std::vector<int> set_positions;                // of the year's onsets, 1-based or from the end
};

// STANDARD or DAYLIGHT: from its onsets on, the offset `to` holds.
struct Observance {
    std::int64_t start_local = 0;  // DTSTART, wall clock in the `from` offset
    std::int64_t from = 0;         // seconds east of UTC
    std::int64_t to = 0;
    std::optional<YearlyRule> rule;
    std::vector<std::int64_t> onsets_utc;  // RDATEs
};

struct Zone {
    std::string tzid;
    std::vector<Observance> observances;
    // An observance's RRULE this reader cannot follow: the offsets it gives are guesses.
    bool has_unread_rule = false;
};

// The zone of one VTIMEZONE component: its TZID line and its observances' lines. Nothing when
// it has no TZID, one longer than kMaxZoneName, or no usable observance.
std::optional<Zone> read_zone(const std::vector<Property>& zone_lines,
                              const std::vector<std::vector<Property>>& observance_lines);

// The UTC seconds of a wall-clock time (seconds since the epoch as if it were UTC) in the zone.
// A time skipped by a change takes the offset before the change; a repeated one is its first
// occurrence (RFC 5545, 3.3.5). Nothing once `budget` has run out.
std::optional<std::int64_t> local_to_utc(const Zone& zone, std::int64_t local, Budget& budget);

// The iCalendar TEXT escapes undone: "\\", "\;", "\,", "\n" and "\N"; any other backslash stays.
std::string unescape_text(std::string_view value);

}  // namespace tovrin_mime::ical::zones
