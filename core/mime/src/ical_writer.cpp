/*
 * Builds the iCalendar text of a meeting request and of a reply to one. Both writers collect
 * content lines without endings in a vector, and join_lines adds the line breaks last, so a pushed
 * line must not carry a break of its own unless it is a fold. Outside values therefore pass
 * through escape_text when they are free text, or through strip_controls or a narrower filter when
 * they go out unescaped. The reply also carries over zone definitions and writes one event per
 * answered occurrence, or a single one for the whole series.
 */
#include <chrono>
#include <cstdio>

#include "text_util.hpp"
#include "tovrin_mime/ical.hpp"

namespace tovrin_mime::ical {
namespace {

// The parameter is unsigned because plain char may be signed: the bytes of a UTF-8 sequence would
// then be negative, compare below 0x20 and be stripped.
bool is_control(unsigned char c) { return c < 0x20 || c == 0x7F; }

// Values written unescaped (UIDs, addresses, URLs, rules) must stay on their one line.
std::string strip_controls(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        if (!is_control(static_cast<unsigned char>(c))) out.push_back(c);
    }
    return out;
}

// A parameter value from outside: quoted when it holds a separator, never a quote of its own.
std::string param_text(std::string_view value) {
    // Quotes are erased rather than escaped, since a quoted parameter value cannot hold one.
    // Europe/Paris comes back unchanged, while A:B comes back as "A:B" with its quotes, so the
    // colon does not end the parameters early.
    std::string v = strip_controls(value);
    std::erase(v, '"');
    if (v.find_first_of(":;,") != std::string::npos) return "\"" + v + "\"";
    return v;
}

// Parameters must precede the colon and the value follow it: a tzid of Europe/Paris with the value
// 20240305T090000 gives RECURRENCE-ID;TZID=Europe/Paris:20240305T090000.
std::string recurrence_id_line(const OccurrenceId& id) {
    std::string line = "RECURRENCE-ID";
    if (id.this_and_future) line += ";RANGE=THISANDFUTURE";
    if (id.value_type) {
        std::string type;
        // Keeping only letters, digits and hyphens stops the type from opening another parameter
        // or starting the value. If nothing is left, the parameter is omitted instead of written
        // empty.
        for (char c : text::ascii_upper(*id.value_type)) {
            if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-') type.push_back(c);
        }
        if (!type.empty()) line += ";VALUE=" + type;
    }
    if (id.tzid) {
        const std::string zone = param_text(text::trim(*id.tzid));
        if (!zone.empty()) line += ";TZID=" + zone;
    }
    return line + ":" + strip_controls(text::trim(id.value));
}

// The last line gets its CR LF too, as the format ends every content line with one.
std::string join_lines(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) {
        out += l;
        out += "\r\n";
    }
    return out;
}

// A line copied from another calendar, folded so that no line is longer than 75 octets (never
// inside a UTF-8 sequence).
std::string folded(std::string_view line) {
    std::string out;
    std::size_t width = 0;
    for (std::size_t i = 0; i < line.size();) {
        // The sequence starting here: a lead byte and the continuation bytes after it.
        std::size_t n = 1;
        while (n < 4 && i + n < line.size() && (static_cast<unsigned char>(line[i + n]) & 0xC0) == 0x80) ++n;
        // Checked before appending, so a sequence that does not fit moves to the next line whole:
        // at width 73 a three-octet character would reach 76 and is folded first.
        if (width + n > 75) {
            out += "\r\n ";
            // The space that marks a continuation counts towards the limit, which leaves 74 octets
            // for content.
            width = 1;
        }
        out.append(line.substr(i, n));
        width += n;
        i += n;
    }
    return out;
}

}  // namespace

std::string escape_text(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 8);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r':
                // CR LF and a lone CR are line breaks too; a raw CR would end the line.
                out += "\\n";
                // The LF of a CR LF pair is consumed here, otherwise one line break would be
                // written as two.
                if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
                break;
            case ';': out += "\\;"; break;
            case ',': out += "\\,"; break;
            // Tab is a control character by is_control, so without its own case the default branch
            // would drop it.
            case '\t': out += c; break;
            default:
                if (!is_control(static_cast<unsigned char>(c))) out += c;
        }
    }
    return out;
}

std::string cn_parameter(std::string_view name) {
    std::string n = strip_controls(name);
    if (n.find_first_of(":;,\"") == std::string::npos) return "CN=" + n;
    // A quote cannot stand inside the quoted form, so it becomes an apostrophe and the name stays
    // readable: The "A" team gives CN="The 'A' team".
    text::replace_all(n, "\"", "'");
    return "CN=\"" + n + "\"";
}

std::string format_utc_z(tovrin_domain::Timestamp at) {
    // Floor, not truncation, keeps the time of day from going negative before 1970: one second
    // before the epoch gives 19691231T235959Z.
    const auto secs = std::chrono::floor<std::chrono::seconds>(at);
    const auto day = std::chrono::floor<std::chrono::days>(secs);
    const std::chrono::year_month_day ymd{day};
    const std::chrono::hh_mm_ss hms{secs - day};
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d%02u%02uT%02d%02d%02dZ", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                  static_cast<int>(hms.seconds().count()));
    return buf;
}

std::string organizer_line(const tovrin_domain::MailAddress& organizer) {
    const std::string address = strip_controls(text::trim(organizer.email));
    // A name of nothing but blanks counts as no name, and the CN parameter is left out.
    const std::string_view name = organizer.name ? text::trim(*organizer.name) : std::string_view{};
    if (!name.empty()) return "ORGANIZER;" + cn_parameter(name) + ":mailto:" + address;
    return "ORGANIZER:mailto:" + address;
}

std::string write_meeting_request_ics(const MeetingRequestInput& in, const tovrin_domain::Clock& clock) {
    std::vector<std::string> lines = {"BEGIN:VCALENDAR", "METHOD:REQUEST", "PRODID:-//TovrinMail//EN", "VERSION:2.0",
                                      "BEGIN:VEVENT"};
    lines.push_back("UID:" + strip_controls(in.uid));
    lines.push_back("DTSTAMP:" + format_utc_z(clock()));
    lines.push_back("SEQUENCE:0");
    lines.push_back("STATUS:CONFIRMED");
    lines.push_back("SUMMARY:" + escape_text(in.summary));
    // An empty optional text is treated like a missing one, so no property is written without a
    // value.
    if (in.description && !in.description->empty()) lines.push_back("DESCRIPTION:" + escape_text(*in.description));
    if (in.location && !in.location->empty()) lines.push_back("LOCATION:" + escape_text(*in.location));
    if (in.online_meeting_url && !in.online_meeting_url->empty()) {
        // A URL is not a text value, so backslash escapes would change it; removing control
        // characters is enough to keep it on one line.
        const std::string url = strip_controls(*in.online_meeting_url);
        lines.push_back("URL:" + url);
        lines.push_back("X-GOOGLE-CONFERENCE:" + url);
    }
    lines.push_back(organizer_line(in.organizer));
    // The room is invited only if its address has text on both sides of the first @ and no white
    // space. Otherwise the attendee line is skipped and the rest of the request is still written:
    // "@x" and "x@" both fall out here.
    if (in.room_resource_email) {
        const std::string_view room = text::trim(*in.room_resource_email);
        const std::size_t at = room.find('@');
        bool has_space = false;
        for (char c : room) {
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') has_space = true;
        }
        if (at != std::string_view::npos && at != 0 && at != room.size() - 1 && !has_space &&
            text::trim(room).size() == room.size()) {
            lines.push_back(
                "ATTENDEE;CUTYPE=RESOURCE;ROLE=REQ-PARTICIPANT;RSVP=TRUE;PARTSTAT=NEEDS-ACTION:mailto:" +
                strip_controls(room));
        }
    }
    lines.push_back("DTSTART:" + format_utc_z(in.start));
    lines.push_back("DTEND:" + format_utc_z(in.end));
    if (in.recurrence_rule) {
        const std::string rule = strip_controls(text::trim(*in.recurrence_rule));
        if (!rule.empty()) lines.push_back("RRULE:" + rule);
    }
    lines.push_back("END:VEVENT");
    lines.push_back("END:VCALENDAR");
    return join_lines(lines);
}

namespace {
// One VEVENT's lines of the reply (`id`: the occurrence it answers; null: the series).
void append_reply_event(std::vector<std::string>& lines, const MeetingReplyInput& in, const OccurrenceId* id,
                        const tovrin_domain::Clock& clock);
}  // namespace

std::string write_meeting_reply_ics(const MeetingReplyInput& in, const tovrin_domain::Clock& clock) {
    // A reply's size follows what it answers: bounded, whatever the invitation holds.
    if (in.too_many_occurrences || in.recurrence_ids.size() > kMaxAnsweredOccurrences) return {};
    std::vector<std::string> lines = {"BEGIN:VCALENDAR", "METHOD:REPLY", "PRODID:-//TovrinMail//EN", "VERSION:2.0"};
    // The zones the RECURRENCE-IDs name, defined in the reply itself.
    std::size_t zones = 0;
    for (const auto& zone : in.time_zones) {
        // Fewer than two lines cannot hold both BEGIN and END. Such a zone is skipped before the
        // counter moves, so it takes no place from a usable one.
        if (zone.size() < 2 || ++zones > kMaxCarriedZones) continue;
        for (const auto& line : zone) {
            const std::string kept = strip_controls(line);
            // Stripping has to come before folding, because it would remove the CR LF that the
            // fold inserts.
            if (!kept.empty()) lines.push_back(folded(kept));
        }
    }
    // The pointers refer into in.recurrence_ids, which stays unchanged during the call; null
    // stands for the whole series.
    std::vector<const OccurrenceId*> answered;
    for (const auto& id : in.recurrence_ids)
        if (!strip_controls(text::trim(id.value)).empty()) answered.push_back(&id);
    // Each changed occurrence is answered as that occurrence; without one the organizer's
    // calendar applies the answer to the whole series.
    if (answered.empty()) answered.push_back(nullptr);
    for (const OccurrenceId* id : answered) {
        lines.push_back("BEGIN:VEVENT");
        append_reply_event(lines, in, id, clock);
        lines.push_back("END:VEVENT");
    }
    lines.push_back("END:VCALENDAR");
    return join_lines(lines);
}

namespace {

// Writes what stands between BEGIN:VEVENT and END:VEVENT, which the caller adds. The events of one
// reply share the UID and differ by their RECURRENCE-ID.
void append_reply_event(std::vector<std::string>& lines, const MeetingReplyInput& in, const OccurrenceId* id,
                        const tovrin_domain::Clock& clock) {
    lines.push_back("UID:" + strip_controls(in.uid));
    if (id) lines.push_back(recurrence_id_line(*id));
    // SEQUENCE may not be negative, so a value such as -1 is written as 0.
    lines.push_back("SEQUENCE:" + std::to_string(in.sequence < 0 ? 0 : in.sequence));
    lines.push_back("DTSTAMP:" + format_utc_z(clock()));
    lines.push_back(organizer_line(in.organizer));
    // PARTSTAT is a token: anything else could add parameters or change the address.
    std::string partstat;
    for (char c : text::ascii_upper(in.partstat)) {
        if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-') partstat.push_back(c);
    }
    const std::string address = strip_controls(text::trim(in.attendee_email));
    const std::string_view name = in.attendee_name ? text::trim(*in.attendee_name) : std::string_view{};
    if (!name.empty()) {
        lines.push_back("ATTENDEE;" + cn_parameter(name) + ";PARTSTAT=" + partstat + ";RSVP=TRUE:mailto:" + address);
    } else {
        lines.push_back("ATTENDEE;PARTSTAT=" + partstat + ";RSVP=TRUE:mailto:" + address);
    }
    // Tests the cleaned upper-case token, so "declined" qualifies as well. The proposed times go
    // out only as a pair with the start strictly before the end; other answers carry no times.
    if (partstat == "DECLINED" && in.proposed_start && in.proposed_end && *in.proposed_start < *in.proposed_end) {
        lines.push_back("DTSTART:" + format_utc_z(*in.proposed_start));
        lines.push_back("DTEND:" + format_utc_z(*in.proposed_end));
    }
}

}  // namespace

}  // namespace tovrin_mime::ical
