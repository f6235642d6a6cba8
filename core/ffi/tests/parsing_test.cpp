// The parsing and meeting-writing functions through the real shared library: records
// decoded field by field as the application's binding reads them.
#include <fstream>
#include <optional>
#include <sstream>

#include "core_library.hpp"
#include "test_paths.hpp"

using namespace tovrin_ffi_test;

namespace {

// Reads the big-endian encodings of a result record.
class Record {
 public:
  // Takes the encoded bytes by value and keeps them, so the record does not depend on the caller's
  // buffer. Each reader moves one shared cursor forward, so the fields must be read in exactly the
  // order in which they were encoded.
  explicit Record(std::string bytes) : b_(std::move(bytes)) {}
  // Builds the value from its most significant byte down: bytes 00 00 01 02 give 258. The cast to
  // unsigned char matters, because a plain char of 0x80 or more could be sign-extended and spoil
  // the higher bits.
  int32_t i32() {
    need(4);
    uint32_t v = 0;
    for (int k = 0; k < 4; ++k) v = (v << 8) | static_cast<unsigned char>(b_[pos_++]);
    return static_cast<int32_t>(v);
  }
  // Joins two 32-bit halves, the high one first. Each half passes through uint32_t; without that,
  // a low half of FFFFFFFF would widen to -1 and set the upper 32 bits as well. The two separate
  // statements fix the order of the reads.
  int64_t i64() {
    uint64_t hi = static_cast<uint32_t>(i32());
    uint64_t lo = static_cast<uint32_t>(i32());
    return static_cast<int64_t>((hi << 32) | lo);
  }
  bool flag() {
    need(1);
    return b_[pos_++] != 0;
  }
  // The byte count comes first, then that many bytes: 00 00 00 02 'h' 'i' gives "hi" and moves the
  // cursor by 6. A count of zero gives an empty string.
  std::string text() {
    auto n = static_cast<size_t>(i32());
    need(n);
    auto s = b_.substr(pos_, n);
    pos_ += n;
    return s;
  }
  // One presence byte, followed by the value when that byte is not zero. An absent text uses up a
  // single byte, and so stays distinct from a present but empty one, which takes five.
  std::optional<std::string> opt_text() {
    if (!flag()) return std::nullopt;
    return text();
  }
  std::optional<int32_t> opt_i32() {
    if (!flag()) return std::nullopt;
    return i32();
  }
  // Lets the decoding helpers prove that they read the whole record. Bytes left over mean that the
  // library writes a field which the helper does not know.
  bool done() const { return pos_ == b_.size(); }

 private:
  // Runs before the cursor moves. The exception leaves the helper and GoogleTest reports it as a
  // failure of the running test, so a short record cannot turn into made-up field values.
  void need(size_t n) const {
    if (pos_ + n > b_.size()) throw std::runtime_error("record too short");
  }
  std::string b_;
  size_t pos_ = 0;
};

struct Attendee {
  std::string email;
  std::optional<std::string> name;
  std::string response_status;
  bool is_optional = false;
};

// The members stand in the order of the encoded record, and parse_ics fills them in that order. A
// new field has to be added at the same position in both places.
struct Event {
  std::optional<std::string> uid, summary, method, description, location, dt_start, dt_end;
  bool all_day = false;
  std::optional<std::string> recurrence_id, tzid, rrule;
  std::vector<std::string> exdates;
  std::optional<std::string> calendar_method, event_status;
  std::optional<int32_t> sequence;
  std::optional<std::string> organizer_email, organizer_name;
  std::vector<Attendee> attendees;
  std::optional<std::string> error;
};

// Calls the library and decodes its answer. The status is checked with EXPECT because the ASSERT
// macros return without a value and so cannot be used in a function that returns an Event.
Event parse_ics(const std::string& ics) {
  auto st = fresh_status();
  Record r(take(CORE_FN(tovrin_core_fn_func_parse_ics_event)(arg(ics), &st)));
  EXPECT_EQ(st.code, 0);
  Event e;
  e.uid = r.opt_text();
  e.summary = r.opt_text();
  e.method = r.opt_text();
  e.description = r.opt_text();
  e.location = r.opt_text();
  e.dt_start = r.opt_text();
  e.dt_end = r.opt_text();
  e.all_day = r.flag();
  e.recurrence_id = r.opt_text();
  e.tzid = r.opt_text();
  e.rrule = r.opt_text();
  // A list is its item count followed by the items. The count is read once, when the loop starts,
  // and a count of zero leaves the vector empty.
  for (int n = r.i32(); n > 0; --n) e.exdates.push_back(r.text());
  e.calendar_method = r.opt_text();
  e.event_status = r.opt_text();
  e.sequence = r.opt_i32();
  e.organizer_email = r.opt_text();
  e.organizer_name = r.opt_text();
  for (int n = r.i32(); n > 0; --n) {
    Attendee a;
    a.email = r.text();
    a.name = r.opt_text();
    a.response_status = r.text();
    a.is_optional = r.flag();
    e.attendees.push_back(a);
  }
  e.error = r.opt_text();
  EXPECT_TRUE(r.done());
  return e;
}

// Byte arguments carry their own length prefix inside the outer buffer. The malformed argument
// tested further down breaks exactly this inner prefix.
std::string bytes_arg(const std::string& raw) { return be_string(raw); }

// Binary mode keeps the line ends of the message as they are stored. A file that cannot be opened
// gives an empty string, which then shows as a missing body in the test.
std::string file(const std::string& name) {
  std::ifstream in(std::string(TOVRIN_FIXTURES_DIR) + "/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(ParsingFunctions, IcsEventRecord) {
  // Calendar text that cannot be used is not a failed call: parse_ics still sees status 0, and the
  // reason arrives in the error field of an otherwise empty record.
  auto empty = parse_ics("");
  EXPECT_EQ(empty.error, std::optional<std::string>("empty calendar body"));
  EXPECT_FALSE(empty.uid || empty.summary || empty.method || empty.dt_start || empty.sequence);
  EXPECT_FALSE(empty.all_day);
  EXPECT_TRUE(empty.exdates.empty() && empty.attendees.empty());
  EXPECT_EQ(parse_ics("BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n").error, std::optional<std::string>("missing VEVENT"));

  // An all-day event with one property for each optional part, so that a field read at the wrong
  // offset shows up as a wrong value somewhere below.
  auto cancel = parse_ics(
      "BEGIN:VCALENDAR\r\nMETHOD:CANCEL\r\nBEGIN:VEVENT\r\nUID:u-1\r\nSUMMARY:Offsite\r\nSEQUENCE:2\r\n"
      "DTSTART;VALUE=DATE:20240501\r\nDTEND;VALUE=DATE:20240502\r\nORGANIZER:mailto:boss@example.org\r\n"
      "ATTENDEE;CN=Ann;ROLE=OPT-PARTICIPANT;PARTSTAT=ACCEPTED:mailto:ann@example.org\r\n"
      "EXDATE:20240508T090000Z\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
  EXPECT_EQ(cancel.error, std::nullopt);
  EXPECT_EQ(cancel.uid, std::optional<std::string>("u-1"));
  EXPECT_EQ(cancel.method, std::optional<std::string>("CANCEL"));
  EXPECT_EQ(cancel.calendar_method, std::optional<std::string>("CANCEL"));
  // A date without a time comes back as noon UTC, 20240501 as 2024-05-01T12:00:00+00:00. The
  // all_day flag is what tells it from a real appointment at twelve.
  EXPECT_EQ(cancel.dt_start, std::optional<std::string>("2024-05-01T12:00:00+00:00"));
  EXPECT_TRUE(cancel.all_day);
  EXPECT_EQ(cancel.sequence, std::optional<int32_t>(2));
  EXPECT_EQ(cancel.exdates, std::vector<std::string>{"2024-05-08T09:00:00+00:00"});
  EXPECT_EQ(cancel.organizer_email, std::optional<std::string>("boss@example.org"));
  // The ORGANIZER line has no CN parameter, so its name is absent rather than empty. The attendee
  // has CN=Ann and gets a name.
  EXPECT_EQ(cancel.organizer_name, std::nullopt);
  ASSERT_EQ(cancel.attendees.size(), 1u);
  EXPECT_EQ(cancel.attendees[0].email, "ann@example.org");
  EXPECT_EQ(cancel.attendees[0].name, std::optional<std::string>("Ann"));
  // PARTSTAT comes back in lower case, and ROLE=OPT-PARTICIPANT becomes the is_optional flag.
  EXPECT_EQ(cancel.attendees[0].response_status, "accepted");
  EXPECT_TRUE(cancel.attendees[0].is_optional);

  // The counterpart with a clock time: the trailing Z is written as +00:00, all_day is off, and
  // the properties that were left out stay absent.
  auto timed = parse_ics("BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:u-2\r\nDTSTART:20240501T090000Z\r\n"
                         "END:VEVENT\r\nEND:VCALENDAR\r\n");
  EXPECT_EQ(timed.dt_start, std::optional<std::string>("2024-05-01T09:00:00+00:00"));
  EXPECT_FALSE(timed.all_day);
  EXPECT_EQ(timed.method, std::nullopt);
  EXPECT_EQ(timed.organizer_email, std::nullopt);
}

struct Bodies {
  std::optional<std::string> plain, html;
  struct Attachment {
    std::string filename, mime_type;
    int64_t size = 0;
    std::optional<int32_t> part_index;
  };
  std::vector<Attachment> attachments;
};

// The attachment size is the one 64-bit field in this record. Reading it with the wrong width
// would shift the part index and every attachment after it.
Bodies parse_bodies(const std::string& raw) {
  auto st = fresh_status();
  Record r(take(CORE_FN(tovrin_core_fn_func_parse_rfc822_bodies)(arg(bytes_arg(raw)), &st)));
  EXPECT_EQ(st.code, 0);
  Bodies b;
  b.plain = r.opt_text();
  b.html = r.opt_text();
  for (int n = r.i32(); n > 0; --n) {
    Bodies::Attachment a;
    a.filename = r.text();
    a.mime_type = r.text();
    a.size = r.i64();
    a.part_index = r.opt_i32();
    b.attachments.push_back(a);
  }
  EXPECT_TRUE(r.done());
  return b;
}

// This function answers with the bare text instead of a record, so the buffer is returned without
// any decoding.
std::string plain_text(const std::string& raw) {
  auto st = fresh_status();
  auto text = take(CORE_FN(tovrin_core_fn_func_parse_rfc822_plain_text)(arg(bytes_arg(raw)), &st));
  EXPECT_EQ(st.code, 0);
  return text;
}

TEST(ParsingFunctions, MessageBodiesAndPlainText) {
  auto empty = parse_bodies("");
  EXPECT_FALSE(empty.plain || empty.html);
  EXPECT_TRUE(empty.attachments.empty());

  auto mixed = parse_bodies(file("mime/attachment_first.eml"));
  ASSERT_TRUE(mixed.plain.has_value());
  EXPECT_NE(mixed.plain->find("The real body"), std::string::npos);
  // Points into mixed.attachments, which is not changed afterwards, so the pointer stays valid. It
  // stays null when the file name is not found, hence the ASSERT before it is used.
  const Bodies::Attachment* pdf = nullptr;
  for (const auto& a : mixed.attachments)
    if (a.filename == "report.pdf") pdf = &a;
  ASSERT_NE(pdf, nullptr);
  EXPECT_EQ(pdf->mime_type, "application/pdf");
  EXPECT_EQ(pdf->size, 9);  // "%PDF-1.4\n" decoded
  EXPECT_TRUE(pdf->part_index.has_value());

  // A message that has only an HTML part gives an empty plain text; the HTML is not converted.
  EXPECT_EQ(plain_text("Content-Type: text/html\r\n\r\n<p>only html</p>\r\n"), "");
  EXPECT_NE(plain_text(file("mime/attachment_first.eml")).find("The real body"), std::string::npos);

  // A byte argument whose encoding does not fill its buffer is an internal error naming it.
  auto st = fresh_status();
  // The prefix announces 5 bytes but 2 follow. The length 6 must be given explicitly, because a
  // string built from the literal alone would end at its first zero byte.
  take(CORE_FN(tovrin_core_fn_func_parse_rfc822_plain_text)(arg(std::string("\0\0\0\5ab", 6)), &st));
  EXPECT_EQ(st.code, 2);
  EXPECT_EQ(internal_message(st).rfind("Failed to convert arg 'raw': ", 0), 0u);
}

std::string request(const std::string& start, const std::string& end) {
  // The fields in the order in which the library reads them. The agenda holds a line break
  // followed by what looks like a header, to show below that it cannot start a line of its own.
  return be_string("uid-7") + be_string("Review") + some("Agenda\r\nBCC: x") + none() + none() +
         be_string("boss@example.org") + some("Boss") + be_string(start) + be_string(end) + none() + none();
}

// `invitation` and `occurrence` (its start, `all_day`) as the reply's record carries them.
std::string reply(const std::string& partstat, const std::string& proposed_start,
                  const std::optional<std::string>& invitation = std::nullopt,
                  const std::optional<std::string>& occurrence = std::nullopt, bool all_day = false) {
  // The sequence number is written as four raw bytes, again with an explicit length because of the
  // zeros, and appears later as SEQUENCE:3. The last byte is the all_day flag.
  return be_string("uid-7") + std::string("\0\0\0\3", 4) + be_string("boss@example.org") + none() +
         be_string("ann@example.org") + some("Ann") + be_string(partstat) + some(proposed_start) +
         some("2024-05-01T11:00:00Z") + (invitation ? some(*invitation) : none()) +
         (occurrence ? some(*occurrence) : none()) + std::string(1, all_day ? '\1' : '\0');
}

// The second value is the calendar text on success and the error message otherwise, so a test can
// check either through the same pair.
std::pair<int, std::string> write_request(const std::string& input) {
  auto st = fresh_status();
  auto text = take(CORE_FN(tovrin_core_fn_func_write_meeting_request_ics_ffi)(arg(input), &st));
  return {st.code, st.code == 0 ? text : internal_message(st)};
}

std::pair<int, std::string> write_reply(const std::string& input) {
  auto st = fresh_status();
  auto text = take(CORE_FN(tovrin_core_fn_func_write_meeting_reply_ics_ffi)(arg(input), &st));
  return {st.code, st.code == 0 ? text : internal_message(st)};
}

TEST(ParsingFunctions, MeetingWriters) {
  // Times with an offset are written in UTC: 10:00+02:00 becomes 080000Z and 11:00+02:00 becomes
  // 090000Z.
  auto [code, ics] = write_request(request("2024-05-01T10:00:00+02:00", "2024-05-01T11:00:00+02:00"));
  ASSERT_EQ(code, 0) << ics;
  EXPECT_NE(ics.find("\r\nDTSTART:20240501T080000Z\r\n"), std::string::npos) << ics;
  EXPECT_NE(ics.find("\r\nDTEND:20240501T090000Z\r\n"), std::string::npos) << ics;
  EXPECT_NE(ics.find("\r\nDESCRIPTION:Agenda\\nBCC: x\r\n"), std::string::npos) << ics;

  // An unreadable end is tolerated, unlike an unreadable start: DTEND is then the same instant as
  // the start, 10:00 UTC.
  auto no_end = write_request(request("2024-05-01T10:00:00Z", "soon"));
  ASSERT_EQ(no_end.first, 0);
  EXPECT_NE(no_end.second.find("\r\nDTEND:20240501T100000Z\r\n"), std::string::npos) << no_end.second;

  // An unreadable start is refused instead of becoming the current time.
  for (const char* start : {"", "tomorrow", "2024-13-01T10:00:00Z", "9999-12-31T23:59:59Z", "1600-01-01T00:00:00Z"}) {
    // The last two starts are well-formed dates with years at the far ends, and they are refused
    // with the same text as plain words.
    auto refused = write_request(request(start, "2024-05-01T11:00:00Z"));
    EXPECT_EQ(refused.first, 2) << start;
    EXPECT_EQ(refused.second, "Failed to convert arg 'input': start_rfc3339 is not an RFC 3339 date-time");
  }
  // A single byte after the last field makes the whole record invalid, so a sender with one field
  // too many is noticed.
  auto junk = write_request(request("2024-05-01T10:00:00Z", "x") + "!");
  EXPECT_EQ(junk.first, 2);
  EXPECT_EQ(junk.second.rfind("Failed to convert arg 'input': ", 0), 0u) << junk.second;

  auto declined = write_reply(reply("declined", "2024-05-01T10:00:00Z"));
  ASSERT_EQ(declined.first, 0);
  EXPECT_NE(declined.second.find("\r\nDTSTART:20240501T100000Z\r\n"), std::string::npos) << declined.second;
  EXPECT_NE(declined.second.find("PARTSTAT=DECLINED"), std::string::npos);
  EXPECT_NE(declined.second.find("\r\nSEQUENCE:3\r\n"), std::string::npos);
  // In a reply, an unreadable proposed time is not an error. Both time lines are left out and the
  // answer itself is still written.
  auto unreadable = write_reply(reply("declined", "later"));
  ASSERT_EQ(unreadable.first, 0);
  EXPECT_EQ(unreadable.second.find("DTSTART"), std::string::npos);
  EXPECT_EQ(unreadable.second.find("DTEND"), std::string::npos);

  // The occurrence answered: the invitation's own, else the one given by its start, else none.
  const std::string moved =
      "BEGIN:VCALENDAR\r\nMETHOD:REQUEST\r\nBEGIN:VEVENT\r\nUID:uid-7\r\nRECURRENCE-ID:20240508T090000Z\r\n"
      "END:VEVENT\r\nEND:VCALENDAR\r\n";
  // An empty line column means that no RECURRENCE-ID may appear at all. In the first row both
  // sources are given and differ, 8 May against 15 May, so the result shows that the invitation
  // wins.
  const struct {
    const char* name;
    std::optional<std::string> invitation, occurrence;
    bool all_day;
    std::optional<std::string> line;
  } occurrences[] = {
      {"the invitation's", moved, "2024-05-15T09:00:00Z", false, "RECURRENCE-ID:20240508T090000Z"},
      {"by its start", std::nullopt, "2024-05-15T09:00:00.250+02:00", false, "RECURRENCE-ID:20240515T070000Z"},
      {"a day", std::nullopt, "2024-05-15T00:00:00Z", true, "RECURRENCE-ID;VALUE=DATE:20240515"},
      {"an unreadable start", std::nullopt, "soon", false, std::nullopt},
      {"the series", std::nullopt, std::nullopt, false, std::nullopt},
  };
  for (const auto& c : occurrences) {
    auto written = write_reply(reply("accepted", "x", c.invitation, c.occurrence, c.all_day));
    ASSERT_EQ(written.first, 0) << c.name << written.second;
    // The line ends around the expected text make this a match of a whole line. A date-only value
    // with its VALUE=DATE parameter therefore cannot pass for a timed one.
    if (c.line)
      EXPECT_NE(written.second.find("\r\n" + *c.line + "\r\n"), std::string::npos) << c.name << written.second;
    else
      EXPECT_EQ(written.second.find("RECURRENCE-ID"), std::string::npos) << c.name << written.second;
  }
}

}  // namespace
