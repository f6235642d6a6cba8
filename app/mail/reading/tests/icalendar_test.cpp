// The iCalendar bridge over the real core: the first event mapped to application values, the
// two-step instant reading, and the meeting request and reply writers.
#include <gtest/gtest.h>

#include "tovrin_app_mail_reading/icalendar.hpp"

using namespace tovrin_app;
using namespace tovrin_app::icalendar;

namespace {
// Converts milliseconds to the nanoseconds the constructor takes: 250 becomes 250,000,000.
Instant utc(std::int64_t seconds, std::int64_t millis = 0) {
  return instantFromUnixSeconds(seconds, millis * 1000000);
}
}  // namespace

// An offset is taken off to reach UTC, so 09:30+01:00 is 08:30Z, 3600 seconds earlier. A date
// without a time, an empty text and month 13 give no value. The two limits are whole days: 106651
// days after the epoch is the start of 2262, and 106650 days before it is the start of 1678.
TEST(ICalendar, InstantsReadWithAndWithoutFractions) {
  struct Row {
    const char* text;
    std::optional<Instant> at;
  } rows[] = {{"2025-03-04T09:30:00.000Z", utc(1741080600)},
              {"2025-03-04T09:30:00Z", utc(1741080600)},
              {"2025-03-04T09:30:00.250Z", utc(1741080600, 250)},
              {"2025-03-04T09:30:00+01:00", utc(1741080600 - 3600)},
              {"2025-03-04", std::nullopt},
              {"", std::nullopt},
              {"2025-13-04T09:30:00Z", std::nullopt},
              // Beyond what an instant reaches: held at its limits, not overflowed.
              {"9999-12-31T23:59:59.999Z", utc(9214646400)},
              {"1601-01-01T00:00:00Z", utc(-9214560000)}};
  for (const auto& row : rows) EXPECT_EQ(parseInstant(row.text), row.at) << row.text;
  // Formatting writes three fraction digits even for a whole second, so a text read without a
  // fraction comes back with ".000".
  EXPECT_EQ(formatInstant(utc(1741080600)), "2025-03-04T09:30:00.000Z");
  EXPECT_EQ(formatInstant(utc(1741080600, 250)), "2025-03-04T09:30:00.250Z");
}

TEST(ICalendar, CoreRecordMapsToApplicationValues) {
  tovrin_bindings::ParsedEventFFI r;
  r.uid = "u1";
  r.method = "REQUEST";
  r.dtStartRfc3339 = "";
  r.dtEndRfc3339 = "2025-03-04T09:30:00Z";
  // The empty and unreadable entries are dropped without failing the event. The two that remain
  // keep their order and lie 604800 seconds, one week, apart.
  r.exdatesRfc3339 = {"2025-03-04T09:30:00Z", "", "not a date", "2025-03-11T09:30:00Z"};
  r.sequence = -1;
  r.organizerName = "Org";
  // Status names match by exact case: "accepted" is known, while "ACCEPTED" maps to unknown.
  r.attendees = {{"a@x.test", std::nullopt, "accepted", false},
                 {"b@x.test", std::string("B"), "ACCEPTED", true},
                 {"c@x.test", std::nullopt, "needsAction", false}};
  const auto e = mapParsedEvent(r);
  EXPECT_FALSE(e.dtStart);
  EXPECT_EQ(e.dtEnd, utc(1741080600));
  EXPECT_EQ(e.exdates, (std::vector<Instant>{utc(1741080600), utc(1741685400)}));
  EXPECT_EQ(e.calendarMethod, "REQUEST");
  EXPECT_EQ(e.sequence, -1);
  EXPECT_FALSE(e.organizer) << "no organizer without its address";
  ASSERT_EQ(e.attendees.size(), 3u);
  EXPECT_EQ(e.attendees[0].responseStatus, MeetingResponseStatus::accepted);
  EXPECT_EQ(e.attendees[1].responseStatus, MeetingResponseStatus::unknown);
  EXPECT_TRUE(e.attendees[1].isOptional);
  EXPECT_EQ(e.attendees[2].responseStatus, MeetingResponseStatus::needsAction);
  // Equality takes in the order of attendees: the same three people in another order make a
  // different event.
  auto swapped = r;
  std::swap(swapped.attendees[0], swapped.attendees[2]);
  EXPECT_NE(mapParsedEvent(swapped), e);
  // When both are set, calendarMethod wins over method; before this line it was unset and
  // "REQUEST" came from method.
  r.calendarMethod = "CANCEL";
  // An address that is present but empty still yields an organizer, unlike the unset address
  // checked above.
  r.organizerEmail = "";
  EXPECT_EQ(mapParsedEvent(r).calendarMethod, "CANCEL");
  EXPECT_EQ(mapParsedEvent(r).organizer, (MailAddress{std::string("Org"), ""}));
}

// Covers a request written and parsed back, then the input records built for the writers, then a
// written reply.
TEST(ICalendar, WrittenRequestReadsBackAndReplyInputs) {
  const MailAddress organizer{std::string("Ann"), "ann@example.test"};
  const std::string ics = writeMeetingRequestIcs("uid-7", "Planning", std::string("Agenda"), std::nullopt, std::nullopt,
                                                 organizer, utc(1741080600, 250), utc(1741084200), std::nullopt,
                                                 std::nullopt);
  EXPECT_NE(ics.find("PRODID:-//TovrinMail//EN"), std::string::npos);
  const auto e = parseFirstVevent(ics);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->uid, "uid-7");
  EXPECT_EQ(e->summary, "Planning");
  // The end falls on a whole second and survives the round trip. The start carries 250 ms, which
  // iCalendar times cannot express, and is not compared.
  EXPECT_EQ(e->dtEnd, utc(1741084200));
  EXPECT_EQ(e->organizer->email, "ann@example.test");
  EXPECT_FALSE(parseFirstVevent(""));
  // A well-formed calendar without an event gives no value, the same as empty text.
  EXPECT_FALSE(parseFirstVevent("BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n"));

  // The end here is 250 ms before the start, and both are passed on as given: the record is filled
  // without checking their order.
  const auto request = meetingRequestInput("u", "s", std::nullopt, std::nullopt, std::nullopt,
                                           MailAddress{std::nullopt, "o@x.test"}, utc(1741080600, 250),
                                           utc(1741080600), std::nullopt, std::nullopt);
  EXPECT_EQ(request.startRfc3339, "2025-03-04T09:30:00.250Z");
  EXPECT_EQ(request.endRfc3339, "2025-03-04T09:30:00.000Z");
  EXPECT_FALSE(request.organizerName);

  // The sequence 2^40, or 1099511627776, does not fit the record's 32-bit field and is held at
  // 2147483647 instead of wrapping. Proposed times and a name that were not given stay unset.
  const auto reply = meetingReplyInput("u", std::int64_t(1) << 40, organizer, MailAddress{std::nullopt, "me@x.test"},
                                       "ACCEPTED", std::nullopt, std::nullopt);
  EXPECT_FALSE(reply.proposedStartRfc3339);
  EXPECT_FALSE(reply.proposedEndRfc3339);
  EXPECT_FALSE(reply.attendeeName);
  EXPECT_EQ(reply.sequence, std::numeric_limits<std::int32_t>::max());
  const std::string replyText =
      writeMeetingReplyIcs("u", 2, organizer, MailAddress{std::nullopt, "me@x.test"}, "DECLINED", utc(1741080600),
                           utc(1741084200));
  EXPECT_NE(replyText.find("METHOD:REPLY"), std::string::npos);
}
