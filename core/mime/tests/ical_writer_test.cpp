#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "tovrin_mime/ical.hpp"

namespace ical = tovrin_mime::ical;
using tovrin_domain::Timestamp;
using tovrin_mime::testing::read_fixture;
using tovrin_mime::testing::utc;

namespace {

const tovrin_domain::Clock kStamp = tovrin_domain::fixed_clock(utc(2024, 4, 20, 7, 5, 9) + std::chrono::milliseconds(640));

ical::MeetingRequestInput minimal_request() {
    ical::MeetingRequestInput in;
    in.uid = "uid-1";
    in.summary = "Sync";
    in.organizer.email = "org@example.com";
    in.start = utc(2024, 5, 1, 9, 0);
    in.end = utc(2024, 5, 1, 10, 0);
    return in;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find("\r\n", start);
        if (end == std::string::npos) {
            out.push_back(text.substr(start));
            break;
        }
        out.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return out;
}

TEST(IcalWriter, MinimalRequestHasFifteenLines) {
    const std::string text = ical::write_meeting_request_ics(minimal_request(), kStamp);
    const std::vector<std::string> expected = {
        "BEGIN:VCALENDAR", "METHOD:REQUEST", "PRODID:-//TovrinMail//EN", "VERSION:2.0", "BEGIN:VEVENT",
        "UID:uid-1", "DTSTAMP:20240420T070509Z", "SEQUENCE:0", "STATUS:CONFIRMED", "SUMMARY:Sync",
        "ORGANIZER:mailto:org@example.com", "DTSTART:20240501T090000Z", "DTEND:20240501T100000Z", "END:VEVENT",
        "END:VCALENDAR"};
    EXPECT_EQ(lines_of(text), expected);
    EXPECT_TRUE(text.ends_with("END:VCALENDAR\r\n"));
}

TEST(IcalWriter, FullRequestMatchesGolden) {
    auto in = minimal_request();
    in.summary = "Plan\\Q3; budget, \"final\"\nround";
    in.description = "Line 1\r\nLine 2\rLine 3";
    in.location = "Room 1, Floor 2";
    in.room_resource_email = "  room-1@example.com ";
    in.organizer.name = " Boss, The \"Chief\" ";
    in.recurrence_rule = " FREQ=WEEKLY;COUNT=3 ";
    in.online_meeting_url = "https://meet.example.com/abc?x=1";
    EXPECT_EQ(ical::write_meeting_request_ics(in, kStamp), read_fixture("ical/request_golden.ics"));
}

TEST(IcalWriter, DeclinedReplyWithProposalMatchesGolden) {
    ical::MeetingReplyInput in;
    in.uid = "uid-1";
    in.sequence = -1;
    in.organizer = {std::string("Org"), "org@example.com"};
    in.attendee_email = " me@example.com ";
    in.attendee_name = "Me: Myself";
    in.partstat = "declined";
    in.proposed_start = utc(2024, 5, 2, 9, 0);
    in.proposed_end = utc(2024, 5, 2, 10, 0);
    EXPECT_EQ(ical::write_meeting_reply_ics(in, kStamp), read_fixture("ical/reply_golden.ics"));
}

TEST(IcalWriter, OptionalLinesAreLeftOut) {
    auto in = minimal_request();
    in.description = "";
    in.location = "";
    in.recurrence_rule = "   ";
    in.online_meeting_url = "";
    in.organizer.name = "   ";
    EXPECT_EQ(lines_of(ical::write_meeting_request_ics(in, kStamp)).size(), 15u);
    for (const char* room : {"room.example.com", "@example.com", "room@", "room @example.com", ""}) {
        in.room_resource_email = room;
        EXPECT_EQ(lines_of(ical::write_meeting_request_ics(in, kStamp)).size(), 15u) << room;
    }
}

TEST(IcalWriter, ReplyProposalRules) {
    ical::MeetingReplyInput in;
    in.uid = "u";
    in.organizer.email = "o@x";
    in.attendee_email = "a@x";
    in.proposed_start = utc(2024, 5, 2, 9, 0);
    in.proposed_end = utc(2024, 5, 2, 9, 0);
    in.partstat = "declined";
    EXPECT_EQ(ical::write_meeting_reply_ics(in, kStamp).find("DTSTART"), std::string::npos);
    in.partstat = "tentative";
    in.proposed_end = utc(2024, 5, 2, 10, 0);
    const std::string text = ical::write_meeting_reply_ics(in, kStamp);
    EXPECT_EQ(text.find("DTSTART"), std::string::npos);
    EXPECT_NE(text.find("ATTENDEE;PARTSTAT=TENTATIVE;RSVP=TRUE:mailto:a@x\r\n"), std::string::npos);
}

// Values from a server or a user never start a line or a property of their own.
TEST(IcalWriter, HostileValuesStayInTheirLine) {
    auto in = minimal_request();
    in.uid = "u\r\nATTENDEE:mailto:evil@x";
    in.summary = "s\rATTENDEE:mailto:evil@x";
    in.description = "d\x0b\x01";
    in.online_meeting_url = "https://x\nATTENDEE:mailto:evil@x";
    in.recurrence_rule = "FREQ=DAILY\r\nATTENDEE:mailto:evil@x";
    in.organizer.email = "o@x\nATTENDEE:mailto:evil@x";
    in.organizer.name = "N\r\nX";
    for (const auto& line : lines_of(ical::write_meeting_request_ics(in, kStamp))) {
        EXPECT_FALSE(line.starts_with("ATTENDEE")) << line;
        for (char c : line) EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20) << line;
    }
    ical::MeetingReplyInput reply;
    reply.uid = "u";
    reply.organizer.email = "o@x";
    reply.attendee_email = "me@x";
    reply.partstat = "ACCEPTED:mailto:evil@x;X";
    const auto lines = lines_of(ical::write_meeting_reply_ics(reply, kStamp));
    EXPECT_EQ(lines[9], "ATTENDEE;PARTSTAT=ACCEPTEDMAILTOEVILXX;RSVP=TRUE:mailto:me@x");
}

TEST(IcalWriter, Helpers) {
    EXPECT_EQ(ical::escape_text("a\\b\nc;d,e\r\nf\rg"), "a\\\\b\\nc\\;d\\,e\\nf\\ng");
    EXPECT_EQ(ical::cn_parameter("Plain Name"), "CN=Plain Name");
    EXPECT_EQ(ical::cn_parameter("Doe, \"JJ\""), "CN=\"Doe, 'JJ'\"");
    EXPECT_EQ(ical::format_utc_z(utc(2024, 5, 1, 9, 0) + std::chrono::nanoseconds(999)), "20240501T090000Z");
    EXPECT_EQ(ical::organizer_line({std::string("A;B"), " a@b "}), "ORGANIZER;CN=\"A;B\":mailto:a@b");
}

TEST(IcalWriter, WrittenRequestReadsBack) {
    auto in = minimal_request();
    in.summary = "Round, trip";
    const auto ev = ical::parse_first_event(ical::write_meeting_request_ics(in, kStamp));
    EXPECT_EQ(ev.method, "REQUEST");
    EXPECT_EQ(ev.dt_start, in.start);
    EXPECT_EQ(ev.dt_end, in.end);
    // What is written reads back as it was.
    EXPECT_EQ(ev.summary, in.summary);
}

}  // namespace
