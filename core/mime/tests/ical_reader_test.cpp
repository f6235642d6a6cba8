/*
 * Checks the calendar reader from raw iCalendar text to the event it yields: fields, people, dates
 * and, above all, the instant a wall-clock time means in a given zone. Most tests build or load a
 * calendar, run it through parse and compare the result with UTC instants; a few call the date and
 * address readers directly. Times without a zone depend on the TZ variable of the process, so the
 * tests that use them first set it through ViewerZone. The last test feeds very large input, where
 * the way the reader works matters as much as its answer.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "fixtures.hpp"
#include "tovrin_mime/ical.hpp"

namespace ical = tovrin_mime::ical;
using tovrin_domain::Timestamp;
using tovrin_mime::testing::read_fixture;
using tovrin_mime::testing::utc;

namespace {

// Short name for the call under test; errors pass through to the test as exceptions.
ical::ParsedEvent parse(const std::string& text) { return ical::parse_first_event(text); }

// The viewer's zone for one test, whatever the machine's is.
class ViewerZone {
public:
    // The old value is copied into a string before setenv, because the pointer from getenv may not
    // survive the change. TZ belongs to the whole process, so the setting reaches the reader
    // without being passed to it.
    explicit ViewerZone(const char* zone) {
        if (const char* was = std::getenv("TZ")) before_ = was;
        ::setenv("TZ", zone, 1);
    }
    // Puts back what was there, which also lets one instance live inside the scope of another. A
    // variable that was not set is removed again, since an empty TZ is not the same as none.
    ~ViewerZone() {
        if (before_) ::setenv("TZ", before_->c_str(), 1);
        else ::unsetenv("TZ");
    }

private:
    // Empty means that TZ was not set at all.
    std::optional<std::string> before_;
};

TEST(IcalReader, EmptyAndMissingEventFail) {
    // White space and line ends alone count as an empty body, a different error from a calendar
    // that is there but holds no event.
    for (const char* text : {"", "  \r\n\t\n"}) {
        try {
            parse(text);
            // Reached only when parse returns, so a missing exception fails the test instead of
            // passing unnoticed.
            FAIL() << "expected an error";
        } catch (const ical::ICalError& e) {
            EXPECT_EQ(e.kind(), ical::ICalError::Kind::EmptyCalendarBody);
            EXPECT_STREQ(e.what(), "empty calendar body");
        }
    }
    try {
        parse("BEGIN:VCALENDAR\nMETHOD:REQUEST\nEND:VCALENDAR\n");
        FAIL() << "expected an error";
    } catch (const ical::ICalError& e) {
        // Both the kind, for code that branches on it, and the exact text are fixed here.
        EXPECT_EQ(e.kind(), ical::ICalError::Kind::MissingVevent);
        EXPECT_STREQ(e.what(), "missing VEVENT");
    }
}

TEST(IcalReader, InvitationWithWindowsZoneAndAlarm) {
    const auto ev = parse(read_fixture("ical/windows_zones.ics"));
    // method and calendar_method are separate results and can differ for one calendar, so neither
    // may stand in for the other.
    EXPECT_EQ(ev.method, "REQUEST");
    EXPECT_EQ(ev.calendar_method, "CANCEL");
    EXPECT_EQ(ev.uid, "040000008200E00074C5B7101A82E008");
    EXPECT_EQ(ev.summary, "Quarterly review, part 2");
    // The alarm's own DESCRIPTION, SUMMARY and ATTENDEE stay with the alarm.
    EXPECT_EQ(ev.description, "First line of the agenda and its continuationand a tab continuation");
    EXPECT_EQ(ev.location, "Room 4");
    // The zone is one hour ahead of UTC in January, so 08:00 UTC is 09:00 on its wall clock.
    EXPECT_EQ(ev.dt_start, utc(2024, 1, 15, 8, 0));
    EXPECT_EQ(ev.dt_end, utc(2024, 1, 15, 9, 0));
    EXPECT_FALSE(ev.all_day);
    EXPECT_EQ(ev.tzid, "W. Europe Standard Time");
    EXPECT_EQ(ev.rrule, "FREQ=WEEKLY;COUNT=4");
    // The dates left out are the second and third of the four weekly occurrences, turned into
    // instants in the same way as the start.
    EXPECT_EQ(ev.exdates, (std::vector<Timestamp>{utc(2024, 1, 22, 8, 0), utc(2024, 1, 29, 8, 0)}));
    EXPECT_EQ(ev.sequence, 3);
    EXPECT_EQ(ev.event_status, "CONFIRMED");
    ASSERT_TRUE(ev.organizer);
    EXPECT_EQ(ev.organizer->name, "Boss, The");
    EXPECT_EQ(ev.organizer->email, "boss@example.com");
    ASSERT_EQ(ev.attendees.size(), 4u);
    // The name keeps the comma, semicolon and colon that separate things elsewhere in a calendar
    // line.
    EXPECT_EQ(ev.attendees[0].address.name, "Doe, Jane; PhD: Ops");
    EXPECT_EQ(ev.attendees[0].address.email, "jane@example.com");
    EXPECT_EQ(ev.attendees[0].response_status, "accepted");
    EXPECT_TRUE(ev.attendees[0].is_optional);
    EXPECT_EQ(ev.attendees[1].response_status, "needsAction");
    EXPECT_EQ(ev.attendees[2].response_status, "unknown");
    EXPECT_EQ(ev.attendees[3].response_status, "needsAction");
    // No name at all is told apart from an empty one; ParameterValues checks the empty case.
    EXPECT_FALSE(ev.attendees[3].address.name);
    EXPECT_FALSE(ev.attendees[3].is_optional);
}

// A skipped wall-clock time takes the offset before the change, a repeated one is its first
// occurrence (RFC 5545, 3.3.5).
TEST(IcalReader, DaylightSavingEdgesTakeTheOffsetBeforeTheChange) {
    const auto ev = parse(read_fixture("ical/dst_edges.ics"));
    // 02:30 does not exist on this day in Central Europe. Read with the old offset it is 01:30
    // UTC, which the clocks there show as 03:30.
    EXPECT_EQ(ev.dt_start, utc(2024, 3, 31, 1, 30));  // skipped hour: still +01:00
    // 02:30 comes twice on this day, at 00:30 and at 01:30 UTC; the earlier instant is taken.
    EXPECT_EQ(ev.dt_end, utc(2024, 10, 27, 0, 30));   // repeated hour: the first, in +02:00
    EXPECT_EQ(ev.recurrence_id, utc(2024, 3, 10, 6, 30));
    // The event keeps a single zone name, although its start and end above were read with European
    // offsets.
    EXPECT_EQ(ev.tzid, "Eastern Standard Time");
}

TEST(IcalReader, DateValues) {
    // The viewer is three hours behind UTC, so a floating time (09:00 becomes 12:00 UTC) cannot be
    // confused with one read as UTC.
    const ViewerZone viewer("America/Sao_Paulo");
    // A row gives the value with its TZID and VALUE parameters, each of which may be absent, then
    // the instant and the all-day flag. An empty instant means the value cannot be read.
    struct Case { const char* value; std::optional<std::string> tzid; std::optional<std::string> type;
                  std::optional<Timestamp> at; bool all_day; };
    // A date without a time is put at noon UTC, so that it stays the same day for viewers from 12
    // hours behind UTC to just under 12 ahead. A named but unknown zone (Mars/Base) reads as UTC,
    // while a blank name counts as no zone and means the viewer's clock. New York's repeated 01:30
    // takes -04:00 and gives 05:30; its skipped 02:30 takes -05:00 and gives 07:30. The 31st of
    // February is refused, not carried over into March.
    const Case cases[] = {
        {"20240501", std::nullopt, "DATE", utc(2024, 5, 1, 12, 0), true},
        {" 20240501 ", std::nullopt, std::nullopt, utc(2024, 5, 1, 12, 0), true},
        {"2024-05-01", std::nullopt, "date", std::nullopt, true},
        {"20240501T090000Z", std::nullopt, std::nullopt, utc(2024, 5, 1, 9, 0), false},
        {"20240115T090000", "W. Europe Standard Time", std::nullopt, utc(2024, 1, 15, 8, 0), false},
        {"20240115T090000", "Europe/Berlin", std::nullopt, utc(2024, 1, 15, 8, 0), false},
        {"20240115T090000", "Mars/Base", std::nullopt, utc(2024, 1, 15, 9, 0), false},
        // No zone: the viewer's wall clock.
        {"20240115T090000", "  ", std::nullopt, utc(2024, 1, 15, 12, 0), false},
        {"20240115T090000", std::nullopt, std::nullopt, utc(2024, 1, 15, 12, 0), false},
        {"20240701T090000", "Tokyo Standard Time", std::nullopt, utc(2024, 7, 1, 0, 0), false},
        {"20240701T090000", "India Standard Time", std::nullopt, utc(2024, 7, 1, 3, 30), false},
        {"20240701T090000", "eastern standard time", std::nullopt, utc(2024, 7, 1, 13, 0), false},
        {"20241103T013000", "America/New_York", std::nullopt, utc(2024, 11, 3, 5, 30), false},
        {"20240310T023000", "America/New_York", std::nullopt, utc(2024, 3, 10, 7, 30), false},
        {"20240231T090000Z", std::nullopt, std::nullopt, std::nullopt, false},
        {"garbage", std::nullopt, std::nullopt, std::nullopt, false},
        // Outside what the core's nanosecond timestamps can hold: unreadable, not an overflow.
        {"99991231", std::nullopt, std::nullopt, std::nullopt, true},
        {"00010101T000000Z", std::nullopt, std::nullopt, std::nullopt, false},
        {"99991231T235959", "Europe/Berlin", std::nullopt, std::nullopt, false},
    };
    for (const auto& c : cases) {
        // The two results are independent: "2024-05-01" with type "date" and the bare "99991231"
        // have no instant but still count as all-day.
        const auto [at, all_day] = ical::parse_date_value(c.value, c.tzid, c.type);
        EXPECT_EQ(at, c.at) << c.value << " " << c.tzid.value_or("-");
        EXPECT_EQ(all_day, c.all_day) << c.value;
    }
}

TEST(IcalReader, LineEndsAndFolding) {
    const std::string lf = "BEGIN:VEVENT\nSUMMARY:a\n b\nUID:1\nEND:VEVENT\n";
    // Builds the same event with CR alone and with CR LF, so that the line end is the one
    // difference between the three texts.
    std::string cr = lf, crlf;
    for (char& c : cr) if (c == '\n') c = '\r';
    for (char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    EXPECT_EQ(parse(lf), parse(cr));
    EXPECT_EQ(parse(lf), parse(crlf));
    // A line that starts with white space continues the one before. The break and that one space
    // both go, leaving "ab" and not "a b".
    EXPECT_EQ(parse(lf).summary, "ab");
}

TEST(IcalReader, MethodOnlyAtCalendarLevel) {
    const auto bare = parse("METHOD:REQUEST\nBEGIN:VEVENT\nUID:1\nEND:VEVENT\n");
    // The METHOD line stands outside a VCALENDAR block and is ignored, yet an event without that
    // block is still read.
    EXPECT_FALSE(bare.method);
    EXPECT_EQ(bare.uid, "1");
}

TEST(IcalReader, AllDayFlagRules) {
    // A DTEND with a time does not clear the flag that a DTSTART date has set.
    EXPECT_TRUE(parse("BEGIN:VEVENT\nDTSTART:20240501\nDTEND:20240502T100000Z\nEND:VEVENT").all_day);
    // This pair shows that the order of the lines counts. After DTSTART, a RECURRENCE-ID date can
    // still turn the flag on; before it, the DTSTART that follows has the last word and turns it
    // off.
    EXPECT_TRUE(parse("BEGIN:VEVENT\nDTSTART:20240501T090000Z\nRECURRENCE-ID;VALUE=DATE:20240501\nEND:VEVENT").all_day);
    EXPECT_FALSE(parse("BEGIN:VEVENT\nRECURRENCE-ID;VALUE=DATE:20240501\nDTSTART:20240501T090000Z\nEND:VEVENT").all_day);
    const auto ev = parse("BEGIN:VEVENT\nDTSTART;TZID=Europe/Berlin:20240501T090000Z\nEND:VEVENT");
    EXPECT_EQ(ev.tzid, "Europe/Berlin");
    // The trailing Z wins over the zone parameter: read as Berlin time, the start would be 07:00
    // UTC. The zone name is kept all the same.
    EXPECT_EQ(ev.dt_start, utc(2024, 5, 1, 9, 0));
    EXPECT_FALSE(parse("BEGIN:VEVENT\nDTSTART:20240501T090000Z\nEND:VEVENT").tzid);
}

TEST(IcalReader, SequenceAndUnreadableValues) {
    // A plus sign, a minus sign and surrounding spaces are all accepted.
    EXPECT_EQ(parse("BEGIN:VEVENT\nSEQUENCE:+3\nEND:VEVENT").sequence, 3);
    EXPECT_EQ(parse("BEGIN:VEVENT\nSEQUENCE: -2 \nEND:VEVENT").sequence, -2);
    // The last line of a name decides even when it cannot be read: the bad value clears the 2
    // instead of leaving it. DTSTART and ORGANIZER below behave the same way.
    EXPECT_FALSE(parse("BEGIN:VEVENT\nSEQUENCE:2\nSEQUENCE:abc\nEND:VEVENT").sequence);
    // The number is too large for the 32-bit field and gives no value, not a cut-off one.
    EXPECT_FALSE(parse("BEGIN:VEVENT\nSEQUENCE:99999999999\nEND:VEVENT").sequence);
    EXPECT_FALSE(parse("BEGIN:VEVENT\nDTSTART:20240501T090000Z\nDTSTART:bad\nEND:VEVENT").dt_start);
    EXPECT_FALSE(parse("BEGIN:VEVENT\nORGANIZER:mailto:a@b\nORGANIZER:mailto:\nEND:VEVENT").organizer);
    // A line without a colon and a line with an empty name are skipped, and reading goes on to the
    // UID after them.
    const auto ev = parse("BEGIN:VEVENT\nno colon here\n;X=1:skipped\nUID:u\nEND:VEVENT");
    EXPECT_EQ(ev.uid, "u");
}

TEST(IcalReader, SeveralEventsReadTheSeriesAlone) {
    // Unrelated events: the first, with its own attendees only.
    const auto first = parse(
        "BEGIN:VCALENDAR\nBEGIN:VEVENT\nUID:first\nATTENDEE:mailto:a@x\nEND:VEVENT\n"
        "BEGIN:VEVENT\nUID:second\nATTENDEE:mailto:b@x\nEND:VEVENT\nEND:VCALENDAR");
    EXPECT_EQ(first.uid, "first");
    // Exactly one attendee proves that the second event's lines did not run into the first.
    ASSERT_EQ(first.attendees.size(), 1u);
    EXPECT_EQ(first.attendees[0].address.email, "a@x");
    // Occurrences only (a reply or a cancellation of one): the first occurrence as it stands.
    const auto occurrence = parse(
        "BEGIN:VCALENDAR\nMETHOD:CANCEL\nBEGIN:VEVENT\nUID:s\nRECURRENCE-ID:20260115T140000Z\n"
        "SUMMARY:One\nEND:VEVENT\nBEGIN:VEVENT\nUID:s\nRECURRENCE-ID:20260122T140000Z\nSUMMARY:Two\n"
        "STATUS:CANCELLED\nEND:VEVENT\nEND:VCALENDAR");
    EXPECT_EQ(occurrence.summary, "One");
    EXPECT_EQ(occurrence.recurrence_id, utc(2026, 1, 15, 14, 0));
    // The STATUS line belongs to the second occurrence and must not show up on the first.
    EXPECT_FALSE(occurrence.event_status);
    // METHOD belongs to the calendar, so it applies to whichever event is picked.
    EXPECT_EQ(occurrence.calendar_method, "CANCEL");
}

// Invitations as three other kinds of producer write them: a desktop suite naming its zone by
// its display name and defining it, a web calendar's weekly series with exceptions, and a
// series sent with its changed occurrences (one of them before it) in a zone of its own name.
TEST(IcalReader, OtherProducersInvitations) {
    // What each fixture must yield. The attendees are compared by address and in order; names and
    // replies are checked for each fixture after the loop.
    struct Expected {
        const char* fixture;
        const char* summary;
        const char* location;
        Timestamp start, end;
        std::optional<std::string> rrule;
        std::vector<Timestamp> exdates;
        std::vector<std::string> attendees;
        std::optional<std::int32_t> sequence;
    };
    // The dates left out fall on the series' own weekday and time: 20 January, 17 February and 3
    // March 2026 are Tuesdays like the start on 6 January, all at 12:30 UTC. The third series
    // starts on Thursday 8 January and leaves out Thursday 5 February, its fifth occurrence.
    const Expected cases[] = {
        {"ical/windows_display_name_zone.ics", "Quarterly review, budget", "Room 4.12, second floor",
         utc(2026, 6, 16, 8, 0), utc(2026, 6, 16, 9, 30), std::nullopt, {},
         {"tomas.berg@example.com", "ada.okafor@example.org"}, 0},
        {"ical/web_calendar_weekly_exdates.ics", "Launch check-in, weekly", "Sala Ip\u00ea, 3\u00ba andar",
         utc(2026, 1, 6, 12, 30), utc(2026, 1, 6, 13, 0), "FREQ=WEEKLY;WKST=MO;UNTIL=20260331T125959Z;BYDAY=TU",
         {utc(2026, 1, 20, 12, 30), utc(2026, 2, 17, 12, 30), utc(2026, 3, 3, 12, 30)},
         {"beatriz.souza@example.net", "user@example.test", "rafael.lima@example.net"}, 0},
        {"ical/series_with_changed_occurrences.ics", "Design sync", "Keizersgracht 12, Amsterdam",
         utc(2026, 1, 8, 14, 0), utc(2026, 1, 8, 15, 0), "FREQ=WEEKLY;COUNT=12;BYDAY=TH", {utc(2026, 2, 5, 14, 0)},
         {"noor@example.nl", "sam@example.nl", "user@example.test"}, 1},
    };
    for (const auto& c : cases) {
        // Names the fixture in each failure message, since the loop runs the same checks for all
        // three.
        SCOPED_TRACE(c.fixture);
        const auto ev = parse(read_fixture(c.fixture));
        EXPECT_EQ(ev.summary, c.summary);
        EXPECT_EQ(ev.location, c.location);
        EXPECT_EQ(ev.dt_start, c.start);
        EXPECT_EQ(ev.dt_end, c.end);
        EXPECT_FALSE(ev.all_day);
        // An empty recurrence_id shows that the series itself was read and not one of its changed
        // occurrences, even where such an occurrence comes first in the calendar.
        EXPECT_FALSE(ev.recurrence_id);
        EXPECT_EQ(ev.rrule, c.rrule);
        EXPECT_EQ(ev.exdates, c.exdates);
        EXPECT_EQ(ev.sequence, c.sequence);
        EXPECT_EQ(ev.method, "REQUEST");
        std::vector<std::string> attendees;
        for (const auto& a : ev.attendees) attendees.push_back(a.address.email);
        EXPECT_EQ(attendees, c.attendees);
    }
    const auto windows = parse(read_fixture("ical/windows_display_name_zone.ics"));
    // The zone name is kept exactly as the calendar writes it, although the times were resolved
    // through it.
    EXPECT_EQ(windows.tzid, "(UTC+01:00) Amsterdam, Berlin, Bern, Rome, Stockholm, Vienna");
    // After unescaping, the path starts with two backslashes and has one before "budget"; each is
    // doubled again here by the C++ literal.
    EXPECT_EQ(windows.description, "Agenda:\n1. Numbers; forecasts\n2. Hiring, travel\n\nPath: \\\\files\\budget\n");
    EXPECT_EQ(windows.organizer->name, "Lindqvist, Maja");
    EXPECT_TRUE(windows.attendees[1].is_optional);
    const auto web = parse(read_fixture("ical/web_calendar_weekly_exdates.ics"));
    EXPECT_EQ(web.description,
              "Weekly check-in on the launch, in Portuguese or English.\n\nJoin: https://meet.example.net/abc-defg-hij\n"
              "Notes: bring one blocker; one win.");
    EXPECT_EQ(web.attendees[0].response_status, "accepted");
    EXPECT_EQ(web.attendees[2].response_status, "tentative");
    EXPECT_TRUE(web.attendees[2].is_optional);
    const auto series = parse(read_fixture("ical/series_with_changed_occurrences.ics"));
    EXPECT_EQ(series.description, "Weekly design review.");
    EXPECT_EQ(series.event_status, "CONFIRMED");
    EXPECT_EQ(series.tzid, "Office Time (Amsterdam)");
}

TEST(IcalReader, TextEscapesUndoneInTextOnly) {
    // The defaults let a row stop after the field it tests. The loop compares all five, so the
    // fields left out must be absent from the event.
    struct Case {
        const char* line;
        std::optional<std::string> summary = std::nullopt, description = std::nullopt, location = std::nullopt,
                                   uid = std::nullopt, rrule = std::nullopt;
    };
    // In summary, description and location, a backslash before a comma, a semicolon, another
    // backslash or an n of either case is undone. The C:\new row needs a scan from left to right
    // that takes the two backslashes as a pair; otherwise the second would join the n and make a
    // line break. UID and RRULE come back with their backslashes untouched.
    const Case cases[] = {
        {"SUMMARY:Quarterly review\\, budget", "Quarterly review, budget"},
        {"SUMMARY:a\\;b\\\\c\\Nd\\ne", "a;b\\c\nd\ne"},
        // An escaped backslash before an n is a backslash and an n.
        {"SUMMARY:C:\\\\new", "C:\\new"},
        // What is no escape stays as written, a lone backslash at the end too.
        {"SUMMARY:a\\:b\\", "a\\:b\\"},
        {"DESCRIPTION:line one\\nline two\\, and more", std::nullopt, "line one\nline two, and more"},
        {"LOCATION:Room 1\\; Building A", std::nullopt, std::nullopt, "Room 1; Building A"},
        {"UID:abc\\,def\\n", std::nullopt, std::nullopt, std::nullopt, "abc\\,def\\n"},
        {"RRULE:FREQ=WEEKLY\\;BYDAY=MO", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
         "FREQ=WEEKLY\\;BYDAY=MO"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const auto ev = parse(std::string("BEGIN:VEVENT\n") + c.line + "\nEND:VEVENT\n");
        EXPECT_EQ(ev.summary, c.summary);
        EXPECT_EQ(ev.description, c.description);
        EXPECT_EQ(ev.location, c.location);
        EXPECT_EQ(ev.uid, c.uid);
        EXPECT_EQ(ev.rrule, c.rrule);
    }
}

TEST(IcalReader, WrittenTextReadsBackTheSame) {
    ical::MeetingRequestInput in;
    // The reader does not unescape a UID, so this one survives only if the writer puts it out as
    // it is, backslash and comma included.
    in.uid = "u\\1,2";
    in.summary = "Plan; budget, \"Q3\" \\ review\nsecond line";
    // Holds real line breaks beside a backslash followed by an n, which must stay different from
    // each other, and ends in a line break that must not be lost.
    in.description = "Agenda:\n1. a, b; c\n2. C:\\new\\path\n";
    in.location = "Room 4\\5; east, wing";
    in.organizer.email = "org@example.com";
    in.start = utc(2026, 3, 2, 9, 0);
    in.end = utc(2026, 3, 2, 10, 0);
    // The semicolons and commas are part of the rule's syntax; escaped like text, they would come
    // back with backslashes.
    in.recurrence_rule = "FREQ=WEEKLY;BYDAY=MO,TU";
    // Only the round trip is checked, not the written form, so writer and reader have to agree
    // with each other here; the test above fixes the reader's side.
    const auto ev = parse(ical::write_meeting_request_ics(in));
    EXPECT_EQ(ev.uid, in.uid);
    EXPECT_EQ(ev.summary, in.summary);
    EXPECT_EQ(ev.description, in.description);
    EXPECT_EQ(ev.location, in.location);
    EXPECT_EQ(ev.rrule, in.recurrence_rule);
}

// Zones a calendar defines for itself, with the rule styles producers use; Windows names beyond
// the common ones; and names nothing defines.
TEST(IcalReader, CalendarZonesAndWindowsNames) {
    // Summer time here runs over the turn of the year: +11:00 from the first Sunday in October to
    // the first Sunday in April, +10:00 between them. The rules start in 1601, far before the
    // times that are read.
    const std::string southern =
        "BEGIN:VTIMEZONE\nTZID:Customized Time Zone\nBEGIN:STANDARD\nDTSTART:16010101T030000\nTZOFFSETFROM:+1100\n"
        "TZOFFSETTO:+1000\nRRULE:FREQ=YEARLY;INTERVAL=1;BYDAY=1SU;BYMONTH=4\nEND:STANDARD\nBEGIN:DAYLIGHT\n"
        "DTSTART:16010101T020000\nTZOFFSETFROM:+1000\nTZOFFSETTO:+1100\nRRULE:FREQ=YEARLY;INTERVAL=1;BYDAY=1SU;BYMONTH=10\n"
        "END:DAYLIGHT\nEND:VTIMEZONE\n";
    // Two pairs of rules follow each other, the older one closed by UNTIL.
    // "BYMONTHDAY=1,2,3,4,5,6,7;BYDAY=SU" is another way to write the first Sunday, so the two
    // parts must be combined and not added up.
    const std::string eastern =
        "BEGIN:VTIMEZONE\nTZID:posix/America/New_York\n"
        "BEGIN:DAYLIGHT\nTZOFFSETFROM:-0500\nTZOFFSETTO:-0400\nDTSTART:19870405T020000\n"
        "RRULE:FREQ=YEARLY;BYMONTH=4;BYMONTHDAY=1,2,3,4,5,6,7;BYDAY=SU;UNTIL=20060402T070000Z\nEND:DAYLIGHT\n"
        "BEGIN:DAYLIGHT\nTZOFFSETFROM:-0500\nTZOFFSETTO:-0400\nDTSTART:20070311T020000\n"
        "RRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=2SU\nEND:DAYLIGHT\n"
        "BEGIN:STANDARD\nTZOFFSETFROM:-0400\nTZOFFSETTO:-0500\nDTSTART:19671029T020000\n"
        "RRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU;UNTIL=20061029T060000Z\nEND:STANDARD\n"
        "BEGIN:STANDARD\nTZOFFSETFROM:-0400\nTZOFFSETTO:-0500\nDTSTART:20071104T020000\n"
        "RRULE:FREQ=YEARLY;BYMONTH=11;BYDAY=1SU\nEND:STANDARD\nEND:VTIMEZONE\n";
    // The changes are listed as dates instead of a yearly rule. No return follows the change of 29
    // March 2026, so +04:00 still holds in June.
    const std::string dated =
        "BEGIN:VTIMEZONE\nTZID:Dated Rules\nBEGIN:STANDARD\nDTSTART:19700101T000000\nTZOFFSETFROM:+0300\n"
        "TZOFFSETTO:+0300\nEND:STANDARD\nBEGIN:DAYLIGHT\nDTSTART:20250330T020000\nRDATE:20250330T020000,20260329T020000\n"
        "TZOFFSETFROM:+0300\nTZOFFSETTO:+0400\nEND:DAYLIGHT\nBEGIN:STANDARD\nDTSTART:20251026T030000\n"
        "RDATE:20251026T030000\nTZOFFSETFROM:+0400\nTZOFFSETTO:+0300\nEND:STANDARD\nEND:VTIMEZONE\n";
    // A calendar's own definition is what its times mean, even under a known name.
    const std::string own_berlin =
        "BEGIN:VTIMEZONE\nTZID:Europe/Berlin\nBEGIN:STANDARD\nDTSTART:19700101T000000\nTZOFFSETFROM:+0530\n"
        "TZOFFSETTO:+0530\nEND:STANDARD\nEND:VTIMEZONE\n";
    // An empty zones string means that the calendar defines no zone and the name alone must do.
    struct Case { std::string zones; const char* tzid; const char* local; Timestamp at; };
    // The rows sit on both sides of each change. In 2005 the first Sunday of April is the 3rd:
    // noon on the 2nd is 17:00 UTC, noon on the 3rd is 16:00. On 1 November the offset is -05:00
    // in 2006 under the old rules but still -04:00 in 2007 under the new ones. Southern 02:30 on 4
    // October 2026 is skipped and takes +10:00; on 5 April it is repeated and takes +11:00. The
    // calendar's own Berlin at +05:30 turns 09:00 into 03:30, where the real zone would give
    // 08:00.
    const Case cases[] = {
        {southern, "Customized Time Zone", "20260115T090000", utc(2026, 1, 14, 22, 0)},
        {southern, "Customized Time Zone", "20260715T090000", utc(2026, 7, 14, 23, 0)},
        {southern, "Customized Time Zone", "20261004T013000", utc(2026, 10, 3, 15, 30)},
        {eastern, "posix/America/New_York", "20050402T120000", utc(2005, 4, 2, 17, 0)},
        {eastern, "posix/America/New_York", "20050403T120000", utc(2005, 4, 3, 16, 0)},
        {eastern, "posix/America/New_York", "20061101T120000", utc(2006, 11, 1, 17, 0)},
        {eastern, "posix/America/New_York", "20071101T120000", utc(2007, 11, 1, 16, 0)},
        {eastern, "posix/America/New_York", "20260307T093000", utc(2026, 3, 7, 14, 30)},
        {eastern, "posix/America/New_York", "20260308T093000", utc(2026, 3, 8, 13, 30)},
        // A skipped time takes the offset before the change; a repeated one is the first.
        {eastern, "posix/America/New_York", "20260308T023000", utc(2026, 3, 8, 7, 30)},
        {eastern, "posix/America/New_York", "20261101T013000", utc(2026, 11, 1, 5, 30)},
        {southern, "Customized Time Zone", "20261004T023000", utc(2026, 10, 3, 16, 30)},
        {southern, "Customized Time Zone", "20260405T023000", utc(2026, 4, 4, 15, 30)},
        {dated, "Dated Rules", "20260115T120000", utc(2026, 1, 15, 9, 0)},
        {dated, "Dated Rules", "20260601T120000", utc(2026, 6, 1, 8, 0)},
        {dated, "Dated Rules", "20250601T120000", utc(2025, 6, 1, 8, 0)},
        {own_berlin, "Europe/Berlin", "20260115T090000", utc(2026, 1, 15, 3, 30)},
        // A definition of another name changes nothing.
        {own_berlin, "Europe/Paris", "20260115T090000", utc(2026, 1, 15, 8, 0)},
        // Windows names beyond the common twelve, by the full mapping.
        {"", "E. South America Standard Time", "20260115T090000", utc(2026, 1, 15, 12, 0)},
        {"", "Cen. Australia Standard Time", "20260115T090000", utc(2026, 1, 14, 22, 30)},
        {"", "Russian Standard Time", "20260115T090000", utc(2026, 1, 15, 6, 0)},
        {"", "Pacific Standard Time", "20260115T090000", utc(2026, 1, 15, 17, 0)},
        {"", "eastern standard time", "20260115T090000", utc(2026, 1, 15, 14, 0)},
        // Defined nowhere and like no zone's name: the wall-clock time as UTC.
        {"", "Customized Time Zone", "20260115T090000", utc(2026, 1, 15, 9, 0)},
        {"", "posix/Nowhere/Special", "20260115T090000", utc(2026, 1, 15, 9, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.tzid) + " " + c.local);
        const auto ev = parse("BEGIN:VCALENDAR\n" + c.zones + "BEGIN:VEVENT\nDTSTART;TZID=\"" + c.tzid + "\":" +
                              c.local + "\nEND:VEVENT\nEND:VCALENDAR\n");
        EXPECT_EQ(ev.dt_start, c.at);
        // The name is reported as written, even when nothing defines it and the time was read as
        // UTC.
        EXPECT_EQ(ev.tzid, c.tzid);
    }
    // Zones may follow the events that use them; an occurrence in summer time reads so.
    const auto later = parse(
        "BEGIN:VCALENDAR\nBEGIN:VEVENT\nRECURRENCE-ID;TZID=Customized Time Zone:20260402T150000\n"
        "DTSTART;TZID=Customized Time Zone:20260403T090000\nEND:VEVENT\n" + southern + "END:VCALENDAR\n");
    // Both times fall before the change on 5 April, so +11:00 applies: 15:00 becomes 04:00 UTC.
    // The definition comes after the event, so times cannot be settled while the lines are still
    // being read.
    EXPECT_EQ(later.recurrence_id, utc(2026, 4, 2, 4, 0));
    EXPECT_EQ(later.dt_start, utc(2026, 4, 2, 22, 0));
}

// Names no zone carries exactly, as producers write them, and the times read in them: a path
// ending in an IANA name, another letter case, display names; an IANA zone's own changes; a
// definition whose rule the reader cannot follow; floating times in the viewer's zone.
TEST(IcalReader, LooseZoneNamesAndFloatingTimes) {
    // A viewer at +05:30 makes a wrong fallback visible: an unknown zone must give 09:00 UTC,
    // while the viewer's clock would give 03:30.
    const ViewerZone viewer("Asia/Kolkata");
    struct Case { const char* tzid; const char* local; Timestamp at; };
    // A display name leads to a real zone with its summer time and not to the offset it prints:
    // Eastern Time in July gives 13:00 UTC, where a fixed -05:00 would give 14:00. The printed
    // offset is used when the rest names nothing known, so Somewhere Far gives 06:00. A path may
    // end in a zone name of three pieces, as Buenos Aires shows, so taking the last two would not
    // be enough.
    const Case cases[] = {
        {"America/New_York", "20260308T023000", utc(2026, 3, 8, 7, 30)},
        {"America/New_York", "20261101T013000", utc(2026, 11, 1, 5, 30)},
        {"Eastern Standard Time", "20261101T013000", utc(2026, 11, 1, 5, 30)},
        {"/mozilla.org/20050126_1/Europe/Berlin", "20260115T090000", utc(2026, 1, 15, 8, 0)},
        {"/softwarestudio.org/Olson_20011030_5/America/New_York", "20260715T090000", utc(2026, 7, 15, 13, 0)},
        {"/citadel.org/20250101_1/America/Argentina/Buenos_Aires", "20260115T090000", utc(2026, 1, 15, 12, 0)},
        {"europe/berlin", "20260715T090000", utc(2026, 7, 15, 7, 0)},
        {"w. europe standard time", "20260115T090000", utc(2026, 1, 15, 8, 0)},
        {"TOKYO STANDARD TIME", "20260115T090000", utc(2026, 1, 15, 0, 0)},
        {"e. south america standard time", "20260115T090000", utc(2026, 1, 15, 12, 0)},
        {"(UTC+01:00) Amsterdam, Berlin, Bern, Rome, Stockholm, Vienna", "20260715T090000", utc(2026, 7, 15, 7, 0)},
        {"(UTC-05:00) Eastern Time (US & Canada)", "20260715T090000", utc(2026, 7, 15, 13, 0)},
        {"(UTC+03:00) Somewhere Far", "20260715T090000", utc(2026, 7, 15, 6, 0)},
        {"Mars/Base", "20260115T090000", utc(2026, 1, 15, 9, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.tzid) + " " + c.local);
        // The quotes are needed: some of these names contain a colon, which would otherwise end
        // the parameters and start the value.
        const auto ev = parse("BEGIN:VEVENT\nDTSTART;TZID=\"" + std::string(c.tzid) + "\":" + c.local + "\nEND:VEVENT\n");
        EXPECT_EQ(ev.dt_start, c.at);
        EXPECT_EQ(ev.tzid, c.tzid);
    }
    // A defined zone whose summer rule the reader cannot follow: its name decides, when it names one.
    const auto unread = [](const char* tzid) {
        // The winter rule is an ordinary one, but the summer rule uses BYYEARDAY=67. In a common
        // year that is 8 March.
        return std::string("BEGIN:VTIMEZONE\nTZID:") + tzid +
               "\nBEGIN:STANDARD\nDTSTART:19701101T020000\nTZOFFSETFROM:-0400\nTZOFFSETTO:-0500\n"
               "RRULE:FREQ=YEARLY;BYMONTH=11;BYDAY=1SU\nEND:STANDARD\nBEGIN:DAYLIGHT\nDTSTART:19700308T020000\n"
               "TZOFFSETFROM:-0500\nTZOFFSETTO:-0400\nRRULE:FREQ=YEARLY;BYYEARDAY=67\nEND:DAYLIGHT\nEND:VTIMEZONE\n";
    };
    // The result shows which source was used. In July the named zone gives -04:00 and 13:00 UTC;
    // Own Zone has only its readable winter rule, so -05:00 applies and gives 14:00.
    const struct { std::string zone; const char* tzid; Timestamp at; } defined[] = {
        {unread("America/New_York"), "America/New_York", utc(2026, 7, 15, 13, 0)},
        {unread("/example.org/America/New_York"), "/example.org/America/New_York", utc(2026, 7, 15, 13, 0)},
        // Nothing by that name: the definition as far as it reads.
        {unread("Own Zone"), "Own Zone", utc(2026, 7, 15, 14, 0)},
    };
    for (const auto& d : defined) {
        SCOPED_TRACE(d.tzid);
        const auto ev = parse("BEGIN:VCALENDAR\n" + d.zone + "BEGIN:VEVENT\nDTSTART;TZID=\"" + d.tzid +
                              "\":20260715T090000\nEND:VEVENT\nEND:VCALENDAR\n");
        EXPECT_EQ(ev.dt_start, d.at);
    }
    // Floating: the viewer's wall clock, whatever it is.
    EXPECT_EQ(parse("BEGIN:VEVENT\nDTSTART:20260115T090000\nEND:VEVENT\n").dt_start, utc(2026, 1, 15, 3, 30));
    {
        // The inner zone replaces Kolkata for this block and is undone at its end. The leading
        // colon is a form that TZ allows, so the reader must accept it before the zone name.
        const ViewerZone berlin(":Europe/Berlin");
        EXPECT_EQ(parse("BEGIN:VEVENT\nDTSTART:20260715T090000\nEND:VEVENT\n").dt_start, utc(2026, 7, 15, 7, 0));
    }
}

TEST(IcalReader, ParameterValues) {
    ical::Params params{{"CN", ""}};
    // The address starts after "mailto:" in any letter case, even when words stand before it, and
    // the spaces around it are dropped.
    const auto a = ical::mail_address_from_ics(params, " Meet MAILTO: x@y.z ");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->email, "x@y.z");
    // CN is given but empty, so the name is an empty string; the call below passes no CN and gets
    // no name.
    EXPECT_EQ(a->name, "");
    const auto bare = ical::mail_address_from_ics({}, "Plain@Example.com");
    // Without "mailto:" the whole value is the address, and its letter case is kept.
    EXPECT_EQ(bare->email, "Plain@Example.com");
    EXPECT_FALSE(bare->name);
    const auto ev = parse("BEGIN:VEVENT\nATTENDEE;CN=\"a\\,b\";PARTSTAT=;ROLE=NON-PARTICIPANT:mailto:q@r\nEND:VEVENT");
    ASSERT_EQ(ev.attendees.size(), 1u);
    // The backslash is undone inside a quoted parameter too, and the comma in the quotes does not
    // split the name.
    EXPECT_EQ(ev.attendees[0].address.name, "a,b");
    // An empty PARTSTAT is read as an unknown reply, and a NON-PARTICIPANT counts as optional.
    EXPECT_EQ(ev.attendees[0].response_status, "unknown");
    EXPECT_TRUE(ev.attendees[0].is_optional);
}

// Outside input may be megabytes of one name or value: each is read in a time that grows with its
// length, not with its square (a name longer than any zone's names none).
TEST(IcalReader, LongNamesAndValuesReadInOnePass) {
    // Reserving first keeps the building of these texts linear as well, so that it adds little to
    // the run.
    auto repeat = [](std::string_view piece, std::size_t times) {
        std::string out;
        out.reserve(piece.size() * times);
        for (std::size_t i = 0; i < times; ++i) out.append(piece);
        return out;
    };
    // Stops right after "TZID=", so each case adds its own zone name, the time and the end of the
    // event.
    const std::string event_at_nine = "BEGIN:VEVENT\nDTSTART;TZID=";
    // A zone of the calendar's own, as Europe's rules are, with the rule of each observance
    // written many times over.
    const auto european = [&](const std::string& tzid, std::size_t repeats) {
        // Writes the usual European rules with very long lists. The last Sunday of October is
        // repeated through its month, and the last Sunday of March is given as a Sunday among the
        // last seven days. The repeats add no new dates, so the zone still behaves normally: 09:00
        // in July is 07:00 UTC. The rules begin in 1601 and COUNT is two billion, so stepping
        // through every allowed occurrence is no way to read them.
        return "BEGIN:VTIMEZONE\nTZID:" + tzid +
               "\nBEGIN:STANDARD\nDTSTART:16011028T030000\nTZOFFSETFROM:+0200\nTZOFFSETTO:+0100\n"
               "RRULE:FREQ=YEARLY;COUNT=2000000000;BYDAY=-1SU,-1SU;BYMONTH=" + repeat("10,", repeats) + "10\n"
               "END:STANDARD\nBEGIN:DAYLIGHT\nDTSTART:16010325T020000\nTZOFFSETFROM:+0100\nTZOFFSETTO:+0200\n"
               "RRULE:FREQ=YEARLY;BYDAY=-1SU;BYMONTHDAY=" + repeat("-1,-2,-3,-4,-5,-6,-7,", repeats) +
               "-1;BYMONTH=3\nEND:DAYLIGHT\nEND:VTIMEZONE\n";
    };
    // Rules that would cost more than anyone meant: two hundred observances, each every day of
    // five hundred years.
    std::string costly = "BEGIN:VTIMEZONE\nTZID:Costly\n";
    for (int i = 0; i < 200; ++i) {
        // Spreads the offsets: i = 27 gives an odd number, so plus, 27 / 20 = 1 hour, and 27 % 20
        // = 7, so 30 minutes, "+0130".
        const std::string to = (i % 2 ? "+" : "-") + std::string(i / 20 < 10 ? "0" : "") + std::to_string(i / 20) +
                               (i % 20 < 5 ? "00" : "30");
        // Every weekday of every month means every day, about 182,600 dates in 500 years for each
        // block and over 36 million for all 200.
        costly += "BEGIN:STANDARD\nDTSTART:17000101T000000\nTZOFFSETFROM:+0000\nTZOFFSETTO:" + to +
                  "\nRRULE:FREQ=YEARLY;COUNT=2000000000;BYMONTH=1,2,3,4,5,6,7,8,9,10,11,12;"
                  "BYDAY=MO,TU,WE,TH,FR,SA,SU\nEND:STANDARD\n";
    }
    costly += "END:VTIMEZONE\n";
    struct Case {
        // The label names the case on failure, since the text itself is far too long to print;
        // exdates stays 0 where a row gives none.
        const char* what;
        std::string text;
        Timestamp at;
        std::size_t exdates = 0;
    };
    // 115 pieces of two characters and the 13 of the zone name make 243. The check below keeps the
    // path within 256, because this one must still lead to Berlin, unlike the endless names in the
    // first two cases.
    const std::string berlin_path = repeat("a/", 115) + "Europe/Berlin";
    ASSERT_LE(berlin_path.size(), 256u);
    // The two giant names match no zone, so their times read as UTC. The long path must give
    // Berlin time for each of its 200,001 dates, so looking the name up again for every date would
    // be costly. For the costly rules the definition is given up and 09:00 is taken as UTC, as for
    // a zone that nothing defines.
    const Case cases[] = {
        {"a TZID of a million slashes", event_at_nine + repeat("abc/", 1'000'000) + ":20260115T090000\nEND:VEVENT\n",
         utc(2026, 1, 15, 9, 0)},
        {"a quoted TZID of escapes", event_at_nine + "\"" + repeat("\\,", 2'000'000) + "\":20260115T090000\nEND:VEVENT\n",
         utc(2026, 1, 15, 9, 0)},
        {"half a million lines", "BEGIN:VCALENDAR\r\n" + repeat("X-A:1\r\n", 500'000) +
                                     "BEGIN:VEVENT\r\nDTSTART:20260115T090000Z\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n",
         utc(2026, 1, 15, 9, 0)},
        {"many dates in a long zone path",
         "BEGIN:VEVENT\nDTSTART;TZID=" + berlin_path + ":20260115T090000\nEXDATE;TZID=" + berlin_path + ":" +
             repeat("20260115T090000,", 200'000) + "20260115T090000\nEND:VEVENT\n",
         utc(2026, 1, 15, 8, 0), 200'001},
        {"a zone's rules of long lists", "BEGIN:VCALENDAR\n" + european("Own", 200'000) + event_at_nine +
                                             "Own:20260715T090000\nEND:VEVENT\nEND:VCALENDAR\n",
         utc(2026, 7, 15, 7, 0)},
        {"rules that cost too much", "BEGIN:VCALENDAR\n" + costly + event_at_nine +
                                         "Costly:22000715T090000\nEND:VEVENT\nEND:VCALENDAR\n",
         utc(2200, 7, 15, 9, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // No clock is checked here: a step that grows with the square of the length would show as
        // a test that hardly ends.
        const auto ev = ical::parse_first_event(c.text);
        EXPECT_EQ(ev.dt_start, c.at);
        // All the dates are equal, and the exact count shows that duplicates are kept and that
        // none is dropped from so long a line.
        EXPECT_EQ(ev.exdates.size(), c.exdates);
        if (!ev.exdates.empty()) {
            // The last date was read in the same zone as the start, so the zone still holds at the
            // far end of the list.
            EXPECT_EQ(ev.exdates.back(), c.at);
        }
    }
}

}  // namespace
