#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "tovrin_mime/ical.hpp"

namespace ical = tovrin_mime::ical;
using tovrin_domain::Timestamp;
using tovrin_mime::testing::read_fixture;
using tovrin_mime::testing::utc;

namespace {

ical::ParsedEvent parse(const std::string& text) { return ical::parse_first_event(text); }

TEST(IcalReader, EmptyAndMissingEventFail) {
    for (const char* text : {"", "  \r\n\t\n"}) {
        try {
            parse(text);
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
        EXPECT_EQ(e.kind(), ical::ICalError::Kind::MissingVevent);
        EXPECT_STREQ(e.what(), "missing VEVENT");
    }
}

TEST(IcalReader, InvitationWithWindowsZoneAndAlarm) {
    const auto ev = parse(read_fixture("ical/windows_zones.ics"));
    EXPECT_EQ(ev.method, "REQUEST");
    EXPECT_EQ(ev.calendar_method, "CANCEL");
    EXPECT_EQ(ev.uid, "040000008200E00074C5B7101A82E008");
    EXPECT_EQ(ev.summary, "Quarterly review\\, part 2");
    // The alarm's own DESCRIPTION, SUMMARY and ATTENDEE stay with the alarm.
    EXPECT_EQ(ev.description, "First line of the agenda and its continuationand a tab continuation");
    EXPECT_EQ(ev.location, "Room 4");
    EXPECT_EQ(ev.dt_start, utc(2024, 1, 15, 8, 0));
    EXPECT_EQ(ev.dt_end, utc(2024, 1, 15, 9, 0));
    EXPECT_FALSE(ev.all_day);
    EXPECT_EQ(ev.tzid, "W. Europe Standard Time");
    EXPECT_EQ(ev.rrule, "FREQ=WEEKLY;COUNT=4");
    EXPECT_EQ(ev.exdates, (std::vector<Timestamp>{utc(2024, 1, 22, 8, 0), utc(2024, 1, 29, 8, 0)}));
    EXPECT_EQ(ev.sequence, 3);
    EXPECT_EQ(ev.event_status, "CONFIRMED");
    ASSERT_TRUE(ev.organizer);
    EXPECT_EQ(ev.organizer->name, "Boss, The");
    EXPECT_EQ(ev.organizer->email, "boss@example.com");
    ASSERT_EQ(ev.attendees.size(), 4u);
    EXPECT_EQ(ev.attendees[0].address.name, "Doe, Jane; PhD: Ops");
    EXPECT_EQ(ev.attendees[0].address.email, "jane@example.com");
    EXPECT_EQ(ev.attendees[0].response_status, "accepted");
    EXPECT_TRUE(ev.attendees[0].is_optional);
    EXPECT_EQ(ev.attendees[1].response_status, "needsAction");
    EXPECT_EQ(ev.attendees[2].response_status, "unknown");
    EXPECT_EQ(ev.attendees[3].response_status, "needsAction");
    EXPECT_FALSE(ev.attendees[3].address.name);
    EXPECT_FALSE(ev.attendees[3].is_optional);
}

TEST(IcalReader, DaylightSavingEdgesFallBackToWallClockAsUtc) {
    const auto ev = parse(read_fixture("ical/dst_edges.ics"));
    EXPECT_EQ(ev.dt_start, utc(2024, 3, 31, 2, 30));  // skipped hour
    EXPECT_EQ(ev.dt_end, utc(2024, 10, 27, 2, 30));   // repeated hour
    EXPECT_EQ(ev.recurrence_id, utc(2024, 3, 10, 6, 30));
    EXPECT_EQ(ev.tzid, "Eastern Standard Time");
}

TEST(IcalReader, DateValues) {
    struct Case { const char* value; std::optional<std::string> tzid; std::optional<std::string> type;
                  std::optional<Timestamp> at; bool all_day; };
    const Case cases[] = {
        {"20240501", std::nullopt, "DATE", utc(2024, 5, 1, 12, 0), true},
        {" 20240501 ", std::nullopt, std::nullopt, utc(2024, 5, 1, 12, 0), true},
        {"2024-05-01", std::nullopt, "date", std::nullopt, true},
        {"20240501T090000Z", std::nullopt, std::nullopt, utc(2024, 5, 1, 9, 0), false},
        {"20240115T090000", "W. Europe Standard Time", std::nullopt, utc(2024, 1, 15, 8, 0), false},
        {"20240115T090000", "Europe/Berlin", std::nullopt, utc(2024, 1, 15, 8, 0), false},
        {"20240115T090000", "Mars/Base", std::nullopt, utc(2024, 1, 15, 9, 0), false},
        {"20240115T090000", "  ", std::nullopt, utc(2024, 1, 15, 9, 0), false},
        {"20240115T090000", std::nullopt, std::nullopt, utc(2024, 1, 15, 9, 0), false},
        {"20240701T090000", "Tokyo Standard Time", std::nullopt, utc(2024, 7, 1, 0, 0), false},
        {"20240701T090000", "India Standard Time", std::nullopt, utc(2024, 7, 1, 3, 30), false},
        {"20240701T090000", "eastern standard time", std::nullopt, utc(2024, 7, 1, 9, 0), false},
        {"20241103T013000", "America/New_York", std::nullopt, utc(2024, 11, 3, 1, 30), false},
        {"20240231T090000Z", std::nullopt, std::nullopt, std::nullopt, false},
        {"garbage", std::nullopt, std::nullopt, std::nullopt, false},
        // Outside what the core's nanosecond timestamps can hold: unreadable, not an overflow.
        {"99991231", std::nullopt, std::nullopt, std::nullopt, true},
        {"00010101T000000Z", std::nullopt, std::nullopt, std::nullopt, false},
        {"99991231T235959", "Europe/Berlin", std::nullopt, std::nullopt, false},
    };
    for (const auto& c : cases) {
        const auto [at, all_day] = ical::parse_date_value(c.value, c.tzid, c.type);
        EXPECT_EQ(at, c.at) << c.value << " " << c.tzid.value_or("-");
        EXPECT_EQ(all_day, c.all_day) << c.value;
    }
}

TEST(IcalReader, LineEndsAndFolding) {
    const std::string lf = "BEGIN:VEVENT\nSUMMARY:a\n b\nUID:1\nEND:VEVENT\n";
    std::string cr = lf, crlf;
    for (char& c : cr) if (c == '\n') c = '\r';
    for (char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    EXPECT_EQ(parse(lf), parse(cr));
    EXPECT_EQ(parse(lf), parse(crlf));
    EXPECT_EQ(parse(lf).summary, "ab");
}

TEST(IcalReader, MethodOnlyAtCalendarLevel) {
    const auto bare = parse("METHOD:REQUEST\nBEGIN:VEVENT\nUID:1\nEND:VEVENT\n");
    EXPECT_FALSE(bare.method);
    EXPECT_EQ(bare.uid, "1");
}

TEST(IcalReader, AllDayFlagRules) {
    EXPECT_TRUE(parse("BEGIN:VEVENT\nDTSTART:20240501\nDTEND:20240502T100000Z\nEND:VEVENT").all_day);
    EXPECT_TRUE(parse("BEGIN:VEVENT\nDTSTART:20240501T090000Z\nRECURRENCE-ID;VALUE=DATE:20240501\nEND:VEVENT").all_day);
    EXPECT_FALSE(parse("BEGIN:VEVENT\nRECURRENCE-ID;VALUE=DATE:20240501\nDTSTART:20240501T090000Z\nEND:VEVENT").all_day);
    const auto ev = parse("BEGIN:VEVENT\nDTSTART;TZID=Europe/Berlin:20240501T090000Z\nEND:VEVENT");
    EXPECT_EQ(ev.tzid, "Europe/Berlin");
    EXPECT_EQ(ev.dt_start, utc(2024, 5, 1, 9, 0));
    EXPECT_FALSE(parse("BEGIN:VEVENT\nDTSTART:20240501T090000Z\nEND:VEVENT").tzid);
}

TEST(IcalReader, SequenceAndUnreadableValues) {
    EXPECT_EQ(parse("BEGIN:VEVENT\nSEQUENCE:+3\nEND:VEVENT").sequence, 3);
    EXPECT_EQ(parse("BEGIN:VEVENT\nSEQUENCE: -2 \nEND:VEVENT").sequence, -2);
    EXPECT_FALSE(parse("BEGIN:VEVENT\nSEQUENCE:2\nSEQUENCE:abc\nEND:VEVENT").sequence);
    EXPECT_FALSE(parse("BEGIN:VEVENT\nSEQUENCE:99999999999\nEND:VEVENT").sequence);
    EXPECT_FALSE(parse("BEGIN:VEVENT\nDTSTART:20240501T090000Z\nDTSTART:bad\nEND:VEVENT").dt_start);
    EXPECT_FALSE(parse("BEGIN:VEVENT\nORGANIZER:mailto:a@b\nORGANIZER:mailto:\nEND:VEVENT").organizer);
    const auto ev = parse("BEGIN:VEVENT\nno colon here\n;X=1:skipped\nUID:u\nEND:VEVENT");
    EXPECT_EQ(ev.uid, "u");
}

TEST(IcalReader, TwoEventsMerge) {
    const auto ev = parse(
        "BEGIN:VCALENDAR\nBEGIN:VEVENT\nUID:first\nATTENDEE:mailto:a@x\nEND:VEVENT\n"
        "BEGIN:VEVENT\nUID:second\nATTENDEE:mailto:b@x\nEND:VEVENT\nEND:VCALENDAR");
    EXPECT_EQ(ev.uid, "second");
    ASSERT_EQ(ev.attendees.size(), 2u);
    EXPECT_EQ(ev.attendees[1].address.email, "b@x");
}

TEST(IcalReader, ParameterValues) {
    ical::Params params{{"CN", ""}};
    const auto a = ical::mail_address_from_ics(params, " Meet MAILTO: x@y.z ");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->email, "x@y.z");
    EXPECT_EQ(a->name, "");
    const auto bare = ical::mail_address_from_ics({}, "Plain@Example.com");
    EXPECT_EQ(bare->email, "Plain@Example.com");
    EXPECT_FALSE(bare->name);
    const auto ev = parse("BEGIN:VEVENT\nATTENDEE;CN=\"a\\,b\";PARTSTAT=;ROLE=NON-PARTICIPANT:mailto:q@r\nEND:VEVENT");
    ASSERT_EQ(ev.attendees.size(), 1u);
    EXPECT_EQ(ev.attendees[0].address.name, "a,b");
    EXPECT_EQ(ev.attendees[0].response_status, "unknown");
    EXPECT_TRUE(ev.attendees[0].is_optional);
}

}  // namespace
