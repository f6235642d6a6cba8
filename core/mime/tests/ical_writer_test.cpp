/*
 * Checks the iCalendar writer by feeding it requests and replies and comparing the text it
 * returns, either line by line, against golden fixtures, or after parsing it again. Replies to
 * invitations go through two steps: invitation_occurrences() takes the occurrences and zones out
 * of the invitation text, and write_meeting_reply_ics() writes them into the answer. The tests
 * share one fixed clock, so DTSTAMP is the same on each run, and lines_of(), which splits the
 * output at CRLF. Many cases put line breaks or foreign components into the input and check that
 * none of them becomes a line of its own in the output.
 */
#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "tovrin_mime/ical.hpp"

namespace ical = tovrin_mime::ical;
using tovrin_domain::Timestamp;
using tovrin_mime::testing::read_fixture;
using tovrin_mime::testing::utc;

namespace {

// The extra 640 ms show that DTSTAMP drops the fraction and does not round: 07:05:09.640 must come
// out as 20240420T070509Z. The golden fixtures are compared byte for byte, so they depend on this
// instant too.
const tovrin_domain::Clock kStamp = tovrin_domain::fixed_clock(utc(2024, 4, 20, 7, 5, 9) + std::chrono::milliseconds(640));

// The person's answer to an invitation `uid` of one occurrence named in the zone "Office", the
// invitation carrying `zone` before its event.
std::string reply_with_zone(const std::string& zone, const std::string& uid) {
    // The zone text goes in raw, between METHOD and the event, so it must be whole lines that end
    // in CRLF. That lets a test pass a malformed zone, or even one that closes the calendar early.
    const std::string ics = "BEGIN:VCALENDAR\r\nMETHOD:REQUEST\r\n" + zone + "BEGIN:VEVENT\r\nUID:" + uid +
                            "\r\nRECURRENCE-ID;TZID=Office:20270127T160000\r\n"
                            "ORGANIZER:mailto:o@x\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
    // The reply gets its occurrences and zones from the parsed invitation and not from the test,
    // so what a test sees has passed both the reader's checks and the writer's.
    const auto answered = ical::invitation_occurrences(ics);
    ical::MeetingReplyInput in;
    in.uid = uid;
    in.organizer.email = "o@x";
    in.attendee_email = "me@x";
    in.partstat = "ACCEPTED";
    in.recurrence_ids = answered.occurrences;
    in.time_zones = answered.time_zones;
    return ical::write_meeting_reply_ics(in, kStamp);
}

// The smallest input the tests treat as a complete request. Tests that count lines start from it,
// so setting one more field here would change the expected 15 lines.
ical::MeetingRequestInput minimal_request() {
    ical::MeetingRequestInput in;
    in.uid = "uid-1";
    in.summary = "Sync";
    in.organizer.email = "org@example.com";
    in.start = utc(2024, 5, 1, 9, 0);
    in.end = utc(2024, 5, 1, 10, 0);
    return in;
}

// Splits at CRLF only. A lone CR or LF stays inside its line, where the control character check
// can find it. A final CRLF adds no empty element: "A\r\nB\r\n" gives two lines, the same as
// "A\r\nB".
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find("\r\n", start);
        // Text after the last CRLF is kept as a line, so output that breaks off without a line end
        // is still compared.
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
    // lines_of() gives the same result with or without the last line end, so the closing CRLF
    // needs its own check.
    EXPECT_TRUE(text.ends_with("END:VCALENDAR\r\n"));
}

// The values mix what TEXT escaping must handle (backslash, semicolon, comma, LF, CRLF and a lone
// CR) with double quotes, and put spaces around the room address, organizer name and rule. The
// comparison is of the whole text, so a change in line order or spacing fails here as well.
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

// Covers the reply's own input handling in one go: a negative sequence, a lower-case partstat,
// spaces around the attendee address, a colon in the attendee name and a proposed hour that ends
// after it starts.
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

// An empty or all-blank optional field must add no line, not even a property with an empty value,
// so the count stays at the 15 lines of the minimal request.
TEST(IcalWriter, OptionalLinesAreLeftOut) {
    auto in = minimal_request();
    in.description = "";
    in.location = "";
    in.recurrence_rule = "   ";
    in.online_meeting_url = "";
    in.organizer.name = "   ";
    EXPECT_EQ(lines_of(ical::write_meeting_request_ics(in, kStamp)).size(), 15u);
    // Each room address fails in its own way: no @, nothing before it, nothing after it, a space
    // inside, and empty. Such a room is left out and the rest of the request is still written.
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
    // Start and end are equal, so the proposal has no length. Even a declined reply then leaves
    // out DTSTART.
    in.proposed_start = utc(2024, 5, 2, 9, 0);
    in.proposed_end = utc(2024, 5, 2, 9, 0);
    in.partstat = "declined";
    EXPECT_EQ(ical::write_meeting_reply_ics(in, kStamp).find("DTSTART"), std::string::npos);
    // Now the hour is a real one, 09:00 to 10:00, but the answer is tentative, and the proposal is
    // still left out. The lower-case partstat comes out as TENTATIVE.
    in.partstat = "tentative";
    in.proposed_end = utc(2024, 5, 2, 10, 0);
    const std::string text = ical::write_meeting_reply_ics(in, kStamp);
    EXPECT_EQ(text.find("DTSTART"), std::string::npos);
    EXPECT_NE(text.find("ATTENDEE;PARTSTAT=TENTATIVE;RSVP=TRUE:mailto:a@x\r\n"), std::string::npos);
}

// Values from a server or a user never start a line or a property of their own.
TEST(IcalWriter, HostileValuesStayInTheirLine) {
    // The values use CRLF, a lone CR and a lone LF in turn, since a reader may take any of them as
    // a line end. The request has no attendees, so a line starting with ATTENDEE can only come
    // from one of these values.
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
        // The cast matters where char is signed: a UTF-8 byte of 0x80 or above would be negative
        // and count as a control character.
        for (char c : line) EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20) << line;
    }
    ical::MeetingReplyInput reply;
    reply.uid = "u";
    reply.organizer.email = "o@x";
    reply.attendee_email = "me@x";
    reply.partstat = "ACCEPTED:mailto:evil@x;X";
    const auto lines = lines_of(ical::write_meeting_reply_ics(reply, kStamp));
    // The partstat is put in upper case and loses its colons, @ and semicolon, so what was meant
    // as a new value stays one harmless-looking word inside the parameter. The index relies on the
    // order of the lines; a line written earlier in the reply would shift it.
    EXPECT_EQ(lines[9], "ATTENDEE;PARTSTAT=ACCEPTEDMAILTOEVILXX;RSVP=TRUE:mailto:me@x");
}

TEST(IcalWriter, Helpers) {
    // CRLF, a lone LF and a lone CR each become one escaped \n, so CRLF must be taken as a pair or
    // it would give two. The backslash of the input is doubled, which keeps it apart from those
    // the escaping adds.
    EXPECT_EQ(ical::escape_text("a\\b\nc;d,e\r\nf\rg"), "a\\\\b\\nc\\;d\\,e\\nf\\ng");
    EXPECT_EQ(ical::cn_parameter("Plain Name"), "CN=Plain Name");
    // A comma would split the parameter value, so the name is quoted. A quoted parameter cannot
    // hold a double quote, so the inner ones become single quotes. A plain name stays unquoted.
    EXPECT_EQ(ical::cn_parameter("Doe, \"JJ\""), "CN=\"Doe, 'JJ'\"");
    // Fractions of a second are cut off.
    EXPECT_EQ(ical::format_utc_z(utc(2024, 5, 1, 9, 0) + std::chrono::nanoseconds(999)), "20240501T090000Z");
    EXPECT_EQ(ical::organizer_line({std::string("A;B"), " a@b "}), "ORGANIZER;CN=\"A;B\":mailto:a@b");
}

// Follows a request through the writer and the parser. The comma in the summary has to be escaped
// on the way out and unescaped on the way in, so a change to only one side fails here.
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

// Builds an invitation whose events share one UID, as a series and its changed occurrences do.
// Each entry holds only the lines that differ and must end in CRLF, since END:VEVENT follows it
// directly.
std::string invitation(const std::vector<std::string>& events) {
    std::string out = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Other//EN\r\nMETHOD:REQUEST\r\n";
    for (const auto& e : events) {
        out += "BEGIN:VEVENT\r\nUID:weekly@other.example\r\nSEQUENCE:2\r\n"
               "ORGANIZER;CN=Olga:mailto:olga@other.example\r\n" +
               e + "END:VEVENT\r\n";
    }
    return out + "END:VCALENDAR\r\n";
}

// The reply names each occurrence an invitation of changed occurrences (and not their series) is
// about, with its RECURRENCE-ID as written (RANGE kept), one VEVENT apiece; a zone the
// invitation defines is defined in the reply, one it names without defining is written in UTC
// where its rules are known. A series (alone or with its changed occurrences) is answered whole.
TEST(IcalWriter, ReplyAnswersTheOccurrencesTheInvitationNames) {
    const std::string series = "DTSTART:20270106T150000Z\r\nDTEND:20270106T160000Z\r\nRRULE:FREQ=WEEKLY\r\n";
    const std::string moved =
        "RECURRENCE-ID:20270127T150000Z\r\nDTSTART:20270127T160000Z\r\nDTEND:20270127T170000Z\r\n";
    const std::string office =
        "BEGIN:VTIMEZONE\r\nTZID:Office\r\nBEGIN:STANDARD\r\nDTSTART:19701025T030000\r\nTZOFFSETFROM:+0200\r\n"
        "TZOFFSETTO:+0100\r\nRRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU\r\nEND:STANDARD\r\nBEGIN:DAYLIGHT\r\n"
        "DTSTART:19700329T020000\r\nTZOFFSETFROM:+0100\r\nTZOFFSETTO:+0200\r\nRRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU\r\n"
        "END:DAYLIGHT\r\nEND:VTIMEZONE\r\n";
    // Puts the zone right after the METHOD line, ahead of the events that use it. The text must
    // contain that line, which invitation() writes; the search result is used unchecked.
    const auto with_zone = [&](const std::string& zone, const std::string& ics) {
        const std::string head = "METHOD:REQUEST\r\n";
        std::string out = ics;
        out.insert(out.find(head) + head.size(), zone);
        return out;
    };
    struct Case {
        const char* name;
        std::string ics;
        std::vector<std::string> lines;  // the reply's RECURRENCE-ID lines
        // No value has two meanings here. With RECURRENCE-ID lines expected, the instant is not
        // checked, as for a zone nobody knows or a whole day; with none expected, the parsed reply
        // must have no recurrence id.
        std::optional<Timestamp> read_back;
        std::size_t zones = 0;  // VTIMEZONE components in the reply
    };
    // The timed cases name the same instant in different ways. On 27 January both Europe/Berlin
    // and the defined Office zone are one hour ahead of UTC, so 16:00 there is 15:00Z. In the
    // folded case the value is split as "2027012" and "7T160000" and must be joined before it is
    // read.
    const std::vector<Case> cases = {
        {"one moved occurrence", invitation({moved}), {"RECURRENCE-ID:20270127T150000Z"}, utc(2027, 1, 27, 15, 0)},
        {"in a zone it names only",
         invitation({"RECURRENCE-ID;TZID=Europe/Berlin:20270127T160000\r\nDTSTART;TZID=Europe/Berlin:20270127T170000\r\n"}),
         {"RECURRENCE-ID:20270127T150000Z"}, utc(2027, 1, 27, 15, 0)},
        {"a quoted Windows zone, folded",
         invitation({"RECURRENCE-ID;TZID=\"W. Europe Standard Time\":2027012\r\n 7T160000\r\nDTSTART:20270127T170000Z\r\n"}),
         {"RECURRENCE-ID:20270127T150000Z"}, utc(2027, 1, 27, 15, 0)},
        {"a zone nobody knows", invitation({"RECURRENCE-ID;TZID=Nowhere:20270127T160000\r\nDTSTART:20270127T170000Z\r\n"}),
         {"RECURRENCE-ID;TZID=Nowhere:20270127T160000"}, std::nullopt},
        {"in a zone it defines",
         with_zone(office, invitation({"RECURRENCE-ID;TZID=Office:20270127T160000\r\nDTSTART;TZID=Office:20270127T170000\r\n"})),
         {"RECURRENCE-ID;TZID=Office:20270127T160000"}, utc(2027, 1, 27, 15, 0), 1},
        {"two changed occurrences, one this and future",
         with_zone(office, invitation({"RECURRENCE-ID;TZID=Office:20270127T160000\r\nDTSTART:20270127T170000Z\r\n",
                                       "RECURRENCE-ID;RANGE=THISANDFUTURE;TZID=Office:20270203T160000\r\n"
                                       "DTSTART:20270203T170000Z\r\n"})),
         {"RECURRENCE-ID;TZID=Office:20270127T160000", "RECURRENCE-ID;RANGE=THISANDFUTURE;TZID=Office:20270203T160000"},
         utc(2027, 1, 27, 15, 0), 1},
        {"a day", invitation({"RECURRENCE-ID;VALUE=DATE:20270127\r\nDTSTART;VALUE=DATE:20270128\r\n"}),
         {"RECURRENCE-ID;VALUE=DATE:20270127"}, std::nullopt},
        {"the series", invitation({series}), {}, std::nullopt},
        {"series and a moved occurrence", invitation({series, moved}), {}, std::nullopt},
        {"moved occurrence before its series", invitation({moved, series}), {}, std::nullopt},
        {"not iCalendar", "hello", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        ical::MeetingReplyInput in;
        in.uid = "weekly@other.example";
        in.sequence = 2;
        in.organizer = {std::string("Olga"), "olga@other.example"};
        in.attendee_email = "me@example.com";
        in.partstat = "accepted";
        auto answered = ical::invitation_occurrences(c.ics);
        in.recurrence_ids = answered.occurrences;
        in.time_zones = answered.time_zones;
        const std::string text = ical::write_meeting_reply_ics(in, kStamp);
        const auto lines = lines_of(text);
        std::vector<std::string> written;
        std::size_t events = 0, zones = 0;
        for (const auto& l : lines) {
            if (l.starts_with("RECURRENCE-ID")) written.push_back(l);
            // The comparison is made first, and its result adds 0 or 1.
            events += l == "BEGIN:VEVENT";
            zones += l == "BEGIN:VTIMEZONE";
        }
        EXPECT_EQ(written, c.lines) << c.name;
        // A reply that names no occurrence still needs one VEVENT to carry the answer, so zero
        // RECURRENCE-ID lines mean one event, while two mean two.
        EXPECT_EQ(events, std::max<std::size_t>(1, c.lines.size())) << c.name;
        EXPECT_EQ(zones, c.zones) << c.name;
        if (c.zones) {
            // The match is byte for byte and works because each line of this zone is shorter than
            // the length at which lines are folded.
            EXPECT_NE(text.find(office), std::string::npos) << c.name;  // as the invitation wrote it
        }
        const auto back = ical::parse_first_event(text);
        EXPECT_EQ(back.method, "REPLY") << c.name;
        EXPECT_EQ(back.uid, "weekly@other.example") << c.name;
        EXPECT_EQ(back.sequence, 2) << c.name;
        ASSERT_EQ(back.attendees.size(), 1u) << c.name;
        if (c.read_back) {
            // The parser looks at the first event only, so with two changed occurrences this
            // checks the one of 27 January.
            EXPECT_EQ(back.recurrence_id, c.read_back) << c.name;
        }
        if (c.lines.empty()) {
            EXPECT_EQ(back.recurrence_id, std::nullopt) << c.name;
        }
    }
}

// A zone component with more than a zone in it is not carried; one line longer than a line may
// be is folded.
TEST(IcalWriter, OnlyWholeZonesAreCarried) {
    const auto reply_to = [](const std::string& zone) { return reply_with_zone(zone, "u"); };
    // One foreign component spoils the whole zone: it is dropped entirely, not just relieved of
    // that part. The zone has only a STANDARD observance, as does the accepted one below, so a
    // missing DAYLIGHT is not the reason.
    const std::string smuggled = reply_to(
        "BEGIN:VTIMEZONE\r\nTZID:Office\r\nBEGIN:X-PART\r\nATTENDEE:mailto:evil@x\r\nEND:X-PART\r\n"
        "BEGIN:STANDARD\r\nDTSTART:19701025T030000\r\nTZOFFSETFROM:+0200\r\nTZOFFSETTO:+0100\r\nEND:STANDARD\r\n"
        "END:VTIMEZONE\r\n");
    EXPECT_EQ(smuggled.find("evil@x"), std::string::npos) << smuggled;
    EXPECT_EQ(smuggled.find("VTIMEZONE"), std::string::npos) << smuggled;
    const std::string name(120, 'x');
    const std::string long_line = reply_to("BEGIN:VTIMEZONE\r\nTZID:Office\r\nTZURL:" + name +
                                           "\r\nBEGIN:STANDARD\r\nDTSTART:19701025T030000\r\nTZOFFSETFROM:+0200\r\n"
                                           "TZOFFSETTO:+0100\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n");
    // "TZURL:" takes 6 octets, so 69 of the 120 letters fill the first line to 75. The other 51
    // follow after CRLF and one space.
    EXPECT_NE(long_line.find("TZURL:" + name.substr(0, 69) + "\r\n " + name.substr(69) + "\r\n"), std::string::npos)
        << long_line;
}

// A reply from the person's address carries nothing of an invitation's zone but a zone: its own
// and its observances' properties, whatever their parameters; a component inside it other than an
// observance (named with parameters or not) keeps the zone out. What is carried still reads as a
// calendar, each line at most 75 octets.
TEST(IcalWriter, AZoneCarriesOnlyAZone) {
    const auto reply_to = [](const std::string& zone) { return reply_with_zone(zone, "u@x"); };
    const std::string standard =
        "BEGIN:STANDARD\r\nDTSTART:19701025T030000\r\nTZOFFSETFROM:+0200\r\nTZOFFSETTO:+0100\r\n"
        "RRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU\r\nTZNAME:CET\r\nEND:STANDARD\r\n";
    const std::string daylight =
        "BEGIN:DAYLIGHT\r\nDTSTART:19700329T020000\r\nTZOFFSETFROM:+0100\r\nTZOFFSETTO:+0200\r\n"
        "RRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU\r\nEND:DAYLIGHT\r\n";
    // Holds characters of two, three and four bytes. It is 71 octets long, and with the 20 of
    // "COMMENT;LANGUAGE=de:" the line has 91, so it has to be folded.
    const std::string comment = "Zeitzone f\xC3\xBCr B\xC3\xBCros: " + std::string(40, 'z') + " \xF0\x9F\x95\x90 \xE2\x82\xAC";
    struct Case {
        const char* name;
        std::string zone;
        bool carried;  // the zone is in the reply
    };
    // The cases draw the line between dropping a property and dropping the zone. A stray ATTENDEE
    // or X- property is removed and the zone kept, but an event inside it, or a calendar end
    // before END:VTIMEZONE, keeps the zone out. Parameters on BEGIN hide nothing and spoil
    // nothing: BEGIN;X=1:VEVENT still counts as an event, BEGIN;X=1:STANDARD as an observance.
    const std::vector<Case> cases = {
        {"an attendee and a property of its own in the zone",
         "BEGIN:VTIMEZONE\r\nTZID:Office\r\nATTENDEE;PARTSTAT=ACCEPTED:mailto:ceo@victim.example\r\nX-EVIL:evil\r\n" +
             standard + daylight + "END:VTIMEZONE\r\n",
         true},
        {"an event named with a parameter inside the zone",
         "BEGIN:VTIMEZONE\r\nTZID:Office\r\n" + standard +
             "BEGIN;X=1:VEVENT\r\nUID:other@victim.example\r\nATTENDEE;PARTSTAT=ACCEPTED:mailto:ceo@victim.example\r\n"
             "END;X=1:VEVENT\r\nEND:VTIMEZONE\r\n",
         false},
        {"an attendee in an observance, observances named with parameters",
         "BEGIN:VTIMEZONE\r\nTZID;X=1:Office\r\nBEGIN;X=1:STANDARD\r\nDTSTART:19701025T030000\r\n"
         "TZOFFSETFROM:+0200\r\nTZOFFSETTO:+0100\r\nATTENDEE:mailto:ceo@victim.example\r\nCOMMENT;LANGUAGE=de:" +
             comment + "\r\nEND;X=1:STANDARD\r\nEND:VTIMEZONE\r\n",
         true},
        {"a calendar ending inside the zone",
         "BEGIN:VTIMEZONE\r\nTZID:Office\r\n" + standard + "END:VCALENDAR\r\nBEGIN:VCALENDAR\r\nMETHOD:REQUEST\r\n",
         false},
    };
    for (const auto& c : cases) {
        const std::string reply = reply_to(c.zone);
        EXPECT_EQ(reply.find("victim"), std::string::npos) << c.name << "\n" << reply;
        EXPECT_EQ(reply.find("evil"), std::string::npos) << c.name << "\n" << reply;
        EXPECT_EQ(reply.find("VTIMEZONE") != std::string::npos, c.carried) << c.name << "\n" << reply;
        const auto lines = lines_of(reply);
        std::size_t events = 0;
        std::string unfolded;
        for (const auto& l : lines) {
            // size() counts bytes, which is what the limit is about, and includes the space that
            // opens a continuation line.
            EXPECT_LE(l.size(), 75u) << c.name << ": " << l;
            events += l == "BEGIN:VEVENT";
            // Undoes the folding so that a continuation is not mistaken for a property. Each real
            // line gets a newline in front of it, which the walk through the zone below uses as
            // its separator.
            if (l.starts_with(" ")) unfolded += l.substr(1);
            else unfolded += "\n" + l;
        }
        EXPECT_EQ(events, 1u) << c.name;
        std::vector<std::string> allowed = {"BEGIN", "END", "TZID", "DTSTART", "TZOFFSETFROM", "TZOFFSETTO",
                                            "RRULE", "TZNAME", "COMMENT"};
        if (c.carried) {
            const auto zone_at = unfolded.find("BEGIN:VTIMEZONE"), zone_end = unfolded.find("END:VTIMEZONE");
            ASSERT_NE(zone_end, std::string::npos) << c.name;
            // Walks the zone one property at a time, up to its END line. A newline stands before
            // that END line, so the search for the next one succeeds on each pass. The name ends
            // at the first semicolon or colon, whichever comes first.
            for (std::size_t at = zone_at; at < zone_end;) {
                const auto next = unfolded.find('\n', at);
                const std::string property = unfolded.substr(at, next - at);
                const std::string name = property.substr(0, property.find_first_of(";:"));
                EXPECT_NE(std::find(allowed.begin(), allowed.end(), name), allowed.end()) << c.name << ": " << property;
                at = next + 1;
            }
            // Read back, the occurrence is the instant the zone's rules give it: 15:00 UTC.
            EXPECT_EQ(ical::parse_first_event(reply).recurrence_id, utc(2027, 1, 27, 15, 0)) << c.name;
        }
    }
    // A comment of many-byte characters is folded between them, and reads back whole.
    const std::string folded = reply_to(cases[2].zone);
    std::string joined = folded;
    // Takes out the three bytes of each fold. If a fold put anything else in, or lost a byte, the
    // comment would no longer match.
    for (std::size_t at; (at = joined.find("\r\n ")) != std::string::npos;) joined.erase(at, 3);
    EXPECT_NE(joined.find("COMMENT;LANGUAGE=de:" + comment + "\r\n"), std::string::npos) << folded;
}

// A reply answers at most so many occurrences and carries at most so many zones, each no larger
// than a zone needs: past the first it is not written at all; past the others the occurrences
// are named in UTC by the rules their zones gave.
TEST(IcalWriter, AReplyIsBoundedWhateverItAnswers) {
    const auto zone = [](const std::string& tzid, const std::string& extra) {
        return "BEGIN:VTIMEZONE\r\nTZID:" + tzid + "\r\nBEGIN:STANDARD\r\nDTSTART:19701025T030000\r\n" + extra +
               "TZOFFSETFROM:+0200\r\nTZOFFSETTO:+0100\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n";
    };
    const auto write = [](const std::string& ics) {
        const auto answered = ical::invitation_occurrences(ics);
        ical::MeetingReplyInput in;
        in.uid = "weekly@other.example";
        in.organizer.email = "olga@other.example";
        in.attendee_email = "me@example.com";
        in.partstat = "ACCEPTED";
        in.recurrence_ids = answered.occurrences;
        in.time_zones = answered.time_zones;
        // The flag has to be handed on: it is how the writer learns that the invitation held more
        // occurrences than may be answered, and then returns an empty text.
        in.too_many_occurrences = answered.too_many;
        return ical::write_meeting_reply_ics(in, kStamp);
    };
    const auto count = [](const std::string& text, const std::string& what) {
        std::size_t n = 0;
        for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    };
    const auto moved = [](int day, const std::string& tzid) {
        // The fixed text and the closing null take 38 of the 64 bytes, which leaves 26 for the
        // zone name; snprintf would cut a longer one and lose the line end with it.
        char id[64];
        std::snprintf(id, sizeof id, "RECURRENCE-ID;TZID=%s:202701%02dT160000\r\n", tzid.c_str(), day);
        return std::string(id) + "DTSTART:20270201T170000Z\r\n";
    };
    // Occurrences: as many as allowed are answered; one more and there is no reply.
    for (const std::size_t n : {ical::kMaxAnsweredOccurrences, ical::kMaxAnsweredOccurrences + 1, std::size_t(2000)}) {
        std::vector<std::string> events;
        // Days run from 1 to 28 and then start again, so the date stays valid in January however
        // long the list is.
        for (std::size_t i = 0; i < n; ++i) events.push_back(moved(1 + static_cast<int>(i % 28), "Office"));
        std::string ics = invitation(events);
        // 16 is the length of "METHOD:REQUEST" with its CRLF, so the zone lands at the start of
        // the next line.
        ics.insert(ics.find("METHOD:REQUEST\r\n") + 16, zone("Office", ""));
        const std::string reply = write(ics);
        if (n <= ical::kMaxAnsweredOccurrences) {
            EXPECT_EQ(count(reply, "BEGIN:VEVENT"), n);
            // All the occurrences use the same zone, so it is written once and not once per event.
            EXPECT_EQ(count(reply, "BEGIN:VTIMEZONE"), 1u);
        } else {
            // Beyond the limit the whole reply is withheld. A shortened one would look like an
            // answer to the full invitation while leaving some occurrences out.
            EXPECT_EQ(reply, "") << n;
            EXPECT_TRUE(ical::invitation_occurrences(ics).too_many) << n;
        }
    }
    // Zones: so many are carried; the rest, and one too large, are named in UTC.
    std::string zones;
    std::vector<std::string> events;
    // One small zone more than may be carried, each used by one occurrence on its own day: "Office
    // 0" on the 1st, "Office 1" on the 2nd and so on. The day in the output therefore tells which
    // zone an occurrence came from.
    for (std::size_t i = 0; i < ical::kMaxCarriedZones + 1; ++i) {
        const std::string tzid = "Office " + std::to_string(i);
        zones += zone(tzid, "");
        events.push_back(moved(static_cast<int>(i) + 1, tzid));
    }
    std::string comments;  // a zone of more than 16 KB
    // Each line has 50 octets (8 for the name and colon, 40 letters, CRLF), so 500 of them make
    // 25,000.
    for (int i = 0; i < 500; ++i) comments += "COMMENT:" + std::string(40, 'c') + "\r\n";
    zones += zone("Huge", comments);
    events.push_back(moved(20, "Huge"));
    std::string ics = invitation(events);
    ics.insert(ics.find("METHOD:REQUEST\r\n") + 16, zones);
    const std::string reply = write(ics);
    EXPECT_EQ(count(reply, "BEGIN:VTIMEZONE"), ical::kMaxCarriedZones);
    // No occurrence is lost with its zone: the small zones give one more than the limit, and the
    // large one adds another.
    EXPECT_EQ(count(reply, "BEGIN:VEVENT"), ical::kMaxCarriedZones + 2);
    EXPECT_EQ(reply.find("COMMENT"), std::string::npos);
    // The ninth zone has index 8 and so day 9, and its 16:00 at +0100 becomes 15:00Z. The date
    // fits a limit of eight carried zones and has to move if that limit changes.
    EXPECT_NE(reply.find("\r\nRECURRENCE-ID:20270109T150000Z\r\n"), std::string::npos) << reply;  // the ninth zone's
    EXPECT_NE(reply.find("\r\nRECURRENCE-ID:20270120T150000Z\r\n"), std::string::npos) << reply;  // the huge one's
    EXPECT_LT(reply.size(), 16u * 1024u * ical::kMaxCarriedZones);
}

// A zone name longer than any zone's names no zone on every road: the occurrence it names is
// answered as written, never moved by an offset that name was taken to mean.
TEST(IcalWriter, ALongZoneNameNamesNoZone) {
    // The name ends in a zone that is known. If that ending were taken as the zone, 16:00 would be
    // turned into 15:00Z; instead the value and the full name of 314 characters come back
    // unchanged, with no zone to carry.
    const std::string name = std::string(300, 'x') + "/Europe/Berlin";
    const auto answered = ical::invitation_occurrences(
        invitation({"RECURRENCE-ID;TZID=" + name + ":20270127T160000\r\nDTSTART:20270127T170000Z\r\n"}));
    ASSERT_EQ(answered.occurrences.size(), 1u);
    EXPECT_EQ(answered.occurrences[0].value, "20270127T160000");
    EXPECT_EQ(answered.occurrences[0].tzid, name);
    EXPECT_TRUE(answered.time_zones.empty());
}

TEST(IcalWriter, HostileOccurrenceStaysInItsLine) {
    ical::MeetingReplyInput in;
    in.uid = "u";
    in.organizer.email = "o@x";
    in.attendee_email = "me@x";
    in.partstat = "ACCEPTED";
    // The three parts are the value, the zone name and the value type, and each tries to break out
    // by a line break, a double quote or a semicolon.
    in.recurrence_ids = {ical::OccurrenceId{"20270127T150000Z\r\nATTENDEE:mailto:evil@x",
                                            std::string("Zone\";X=1\nATTENDEE:mailto:evil@x"), std::string("DATE-TIME;X")}};
    const auto lines = lines_of(ical::write_meeting_reply_ics(in, kStamp));
    // Line breaks are removed and the text after them joins the same line. The zone name loses its
    // double quote, which would have closed the parameter early, and is quoted because it still
    // holds a semicolon and colons. The type loses its semicolon and becomes DATE-TIMEX.
    EXPECT_EQ(lines[6], "RECURRENCE-ID;VALUE=DATE-TIMEX;TZID=\"Zone;X=1ATTENDEE:mailto:evil@x\":20270127T150000ZATTENDEE:mailto:evil@x");
    // The colon is part of the check because the reply has an ATTENDEE line of its own, which goes
    // on with ";PARTSTAT".
    for (const auto& line : lines) EXPECT_FALSE(line.starts_with("ATTENDEE:")) << line;
    // A blank occurrence is no occurrence.
    in.recurrence_ids = {ical::OccurrenceId{" \r\n", std::nullopt, std::nullopt}};
    for (const auto& line : lines_of(ical::write_meeting_reply_ics(in, kStamp)))
        EXPECT_FALSE(line.starts_with("RECURRENCE-ID")) << line;
}

}  // namespace
