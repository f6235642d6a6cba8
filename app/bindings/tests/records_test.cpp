// Every record through the core's own serialisers: the parsed records as the core writes them,
// the meeting inputs as the core reads them (the iCalendar it writes parses back to the input).
#include "tovrin_bindings/records.hpp"

#include <fstream>
#include <sstream>

#include "test_support.hpp"
#include "tovrin_bindings/functions.hpp"
#include "test_paths.hpp"

using namespace tovrin_bindings;
using bindings_test::utf8;

namespace {

// Opened in binary so the CRLF line ends of a mail fixture reach the parser unchanged. A file that
// cannot be opened gives an empty string here, not an error, so the assertions on the parsed
// content are what notice it.
std::string fixture(const std::string& name) {
  std::ifstream in(std::string(TOVRIN_FIXTURES_DIR) + "/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Our writer and reader agree with what the core wrote: write the lifted record again and read
// it back.
template <class Record, class Read>
void expectStableThroughOurCodec(const Record& fromCore, Read read) {
  Writer w;
  writeRecord(w, fromCore);
  // The write runs once, and each lift below gets its own core buffer made from the same bytes.
  EXPECT_EQ(liftWhole(bindings_test::coreBuffer(w.bytes()), read), fromCore);
  // The hash is taken from a second, separately lifted object, so it has to depend on the record's
  // content; a hash over addresses would differ between the two.
  EXPECT_EQ(std::hash<Record>{}(liftWhole(bindings_test::coreBuffer(w.bytes()), read)), std::hash<Record>{}(fromCore));
}

}  // namespace

TEST(Records, ParsedEventAndAttendeesAsTheCoreWritesThem) {
  // One text covers several value forms: date-only start and end, an attendee with all parameters
  // and one with PARTSTAT alone, and a UTC exception date.
  const auto event = parseIcsEvent(
      "BEGIN:VCALENDAR\r\nMETHOD:CANCEL\r\nBEGIN:VEVENT\r\nUID:u-1\r\nSUMMARY:Offsite\r\nSEQUENCE:2\r\n"
      "DTSTART;VALUE=DATE:20240501\r\nDTEND;VALUE=DATE:20240502\r\nORGANIZER:mailto:boss@example.org\r\n"
      "ATTENDEE;CN=Ann;ROLE=OPT-PARTICIPANT;PARTSTAT=ACCEPTED:mailto:ann@example.org\r\n"
      "ATTENDEE;PARTSTAT=DECLINED:mailto:bob@example.org\r\n"
      "EXDATE:20240508T090000Z\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
  EXPECT_EQ(event.error, std::nullopt);
  EXPECT_EQ(event.uid, std::optional<std::string>("u-1"));
  EXPECT_EQ(event.summary, std::optional<std::string>("Offsite"));
  EXPECT_EQ(event.calendarMethod, std::optional<std::string>("CANCEL"));
  // Follows from VALUE=DATE on DTSTART and DTEND, which carry no time of day.
  EXPECT_TRUE(event.allDay);
  EXPECT_EQ(event.sequence, std::optional<std::int32_t>(2));
  // The trailing Z of 20240508T090000Z comes back as the offset +00:00, so the comparison must use
  // that spelling.
  EXPECT_EQ(event.exdatesRfc3339, std::vector<std::string>{"2024-05-08T09:00:00+00:00"});
  EXPECT_EQ(event.organizerEmail, std::optional<std::string>("boss@example.org"));
  // ASSERT, not EXPECT, because the next lines index the vector.
  ASSERT_EQ(event.attendees.size(), 2u);
  // The mailto: prefix is gone, PARTSTAT is lower-cased, and OPT-PARTICIPANT sets the final flag.
  EXPECT_EQ(event.attendees[0], (ParsedAttendeeFFI{"ann@example.org", "Ann", "accepted", true}));
  // Without CN the name is absent, not an empty string, and without ROLE the flag stays false.
  EXPECT_EQ(event.attendees[1], (ParsedAttendeeFFI{"bob@example.org", std::nullopt, "declined", false}));
  expectStableThroughOurCodec(event, readParsedEventFFI);

  const auto broken = parseIcsEvent("BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n");
  // A default record with only the error set: comparing whole records also proves that no other
  // field was filled in.
  ParsedEventFFI onlyError;
  onlyError.error = "missing VEVENT";
  EXPECT_EQ(broken, onlyError) << "a text without an event comes back in-band, not thrown";
}

TEST(Records, ParsedBodiesAndAttachmentsAsTheCoreWritesThem) {
  const std::string raw = fixture("mime/attachment_first.eml");
  const auto bodies = parseRfc822Bodies(Bytes(raw.begin(), raw.end()));
  // Stops the test before the optional is dereferenced below.
  ASSERT_TRUE(bodies.textPlain.has_value());
  EXPECT_NE(bodies.textPlain->find("The real body"), std::string::npos);
  // Points into `bodies.attachments`, so it is valid only while `bodies` lives. It stays null when
  // no attachment has the name, which the ASSERT after the loop catches before any use.
  const ParsedAttachmentFFI* pdf = nullptr;
  for (const auto& a : bodies.attachments)
    if (a.filename == "report.pdf") pdf = &a;
  ASSERT_NE(pdf, nullptr);
  EXPECT_EQ(pdf->mimeType, "application/pdf");
  EXPECT_EQ(pdf->sizeBytes, 9);
  EXPECT_TRUE(pdf->partIndex.has_value());
  // Only a lower bound: the fixture's other parts may be listed too, and this test depends on none
  // but the PDF.
  EXPECT_GE(bodies.attachments.size(), 3u);
  expectStableThroughOurCodec(bodies, readParsedBodiesFFI);

  EXPECT_EQ(parseRfc822Bodies({}), ParsedBodiesFFI{}) << "empty input still crosses as a zero length";
}

TEST(Records, MeetingRequestInputReadByTheCoreParsesBack) {
  // Positional initialisation: the values must follow the field order of the record. Several
  // neighbours are strings, so a swapped pair would still compile and show up only in the checks
  // on `back`.
  const WriteMeetingRequestInputFFI input{"uid-7",
                                          "Review",
                                          "Agenda",
                                          "Room 4",
                                          std::nullopt,
                                          "boss@example.org",
                                          "Boss",
                                          "2024-05-01T09:00:00Z",
                                          "2024-05-01T10:00:00Z",
                                          std::nullopt,
                                          "https://meet.example.org/x"};
  // Our own codec is checked first, so a failure here separates a codec fault from a disagreement
  // with the core further down.
  expectStableThroughOurCodec(input, readWriteMeetingRequestInputFFI);
  const std::string ics = writeMeetingRequestIcsFfi(input);
  EXPECT_NE(ics.find("METHOD:REQUEST"), std::string::npos);
  const auto back = parseIcsEvent(ics);
  EXPECT_EQ(back.error, std::nullopt);
  EXPECT_EQ(back.uid, std::optional<std::string>("uid-7"));
  EXPECT_EQ(back.summary, std::optional<std::string>("Review"));
  EXPECT_EQ(back.location, std::optional<std::string>("Room 4"));
  EXPECT_EQ(back.organizerEmail, std::optional<std::string>("boss@example.org"));
  EXPECT_EQ(back.organizerName, std::optional<std::string>("Boss"));
  // The input said 09:00:00Z; after the trip through iCalendar text the same instant is written
  // with +00:00.
  EXPECT_EQ(back.dtStartRfc3339, std::optional<std::string>("2024-05-01T09:00:00+00:00"));
  EXPECT_EQ(back.dtEndRfc3339, std::optional<std::string>("2024-05-01T10:00:00+00:00"));
  EXPECT_EQ(back.calendarMethod, std::optional<std::string>("REQUEST"));
}

TEST(Records, MeetingReplyInputReadByTheCoreParsesBack) {
  // Positional as well; the 3 is the sequence, which must come back unchanged in the reply.
  const WriteMeetingReplyInputFFI input{"uid-7", 3,           "boss@example.org", std::nullopt, "ann@example.org",
                                        "Ann",   "TENTATIVE", std::nullopt,       std::nullopt, std::nullopt,
                                        std::nullopt, false};
  expectStableThroughOurCodec(input, readWriteMeetingReplyInputFFI);
  const auto back = parseIcsEvent(writeMeetingReplyIcsFfi(input));
  EXPECT_EQ(back.error, std::nullopt);
  EXPECT_EQ(back.uid, std::optional<std::string>("uid-7"));
  EXPECT_EQ(back.sequence, std::optional<std::int32_t>(3));
  EXPECT_EQ(back.calendarMethod, std::optional<std::string>("REPLY"));
  // A reply carries just the answering attendee, and the size is asserted before element 0 is
  // read.
  ASSERT_EQ(back.attendees.size(), 1u);
  EXPECT_EQ(back.attendees[0].email, "ann@example.org");
  EXPECT_EQ(back.attendees[0].name, std::optional<std::string>("Ann"));
  // Given as TENTATIVE in the input, read back in lower case.
  EXPECT_EQ(back.attendees[0].responseStatus, "tentative");
}

TEST(Records, BearerResponseRoundTripsAndComparesByContent) {
  // The core reads this record only from a live bearer callback; its bytes are checked against
  // the fixed vectors in the buffer-format tests.
  const BearerHttpBridgeResponse a{201, utf8("{\"id\":1}")};
  expectStableThroughOurCodec(a, readBearerHttpBridgeResponse);
  // Same status and same body length, with one differing byte, so equality has to look at the
  // body's content.
  EXPECT_FALSE(a == (BearerHttpBridgeResponse{201, utf8("{\"id\":2}")}));
}
