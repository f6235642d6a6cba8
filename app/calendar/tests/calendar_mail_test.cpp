// Invitations and cancellations read out of mail with the real core iCalendar reader: a small
// corpus of calendars (forged ones among them) wrapped in messages, what may become busy time,
// what may remove a meeting, and the banners, signals and matching rules the reader relies on.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QLocale>
#include <QTimeZone>

#include "tovrin_app_calendar/calendar_mail.hpp"
#include "tovrin_app_calendar/teams_correlator.hpp"
#include "test_paths.hpp"

using namespace tovrin_app;
namespace X = tovrin_app::MailCalendarExtractor;

namespace {

const QTimeZone kUtc = QTimeZone::utc();

std::string fixture(const std::string& name) {
  QFile f(QStringLiteral(TOVRIN_FIXTURES_DIR "/ics/") + QString::fromStdString(name));
  EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name;
  return f.readAll().toStdString();
}

// Builds a fixed id from one hex digit, used at both ends of the UUID, so account(1) is the same
// account in each test. n must stay from 0 to 15: a second digit would break the UUID's shape, and
// the parse result is dereferenced straight away.
AccountID account(int n) {
  char uuid[40];
  std::snprintf(uuid, sizeof uuid, "0000000%X-0000-4000-8000-00000000000%X", n, n);
  return AccountID(*Uuid::parse(uuid));
}

// The strings end in Z, which makes Qt read them as UTC; without it they would be read in the
// machine's local zone and the expected times would shift.
Instant at(const char* iso) {
  return instantFromUnixSeconds(QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate).toSecsSinceEpoch());
}

// A message carrying the calendars as base64 parts, as mail clients send them.
Message mailWith(const AccountID& id, const std::string& providerId, const std::string& subject,
                 const std::vector<std::string>& calendars, Instant received = at("2026-03-01T08:00:00Z")) {
  // Only the raw source holds the calendars; the body fields stay unset here, so a test using this
  // message reaches them by way of the MIME parts.
  Message m(id, providerId);
  m.subject = subject;
  m.receivedAt = received;
  std::string raw = "From: olga@example.org\r\nSubject: " + subject +
                    "\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
                    "--b1\r\nContent-Type: text/plain\r\n\r\nSee the calendar.\r\n";
  // Base64 carries the calendar's bytes and line ends unchanged through the MIME text. An empty
  // list leaves a message with just the plain text part.
  for (const auto& calendar : calendars)
    raw += "--b1\r\nContent-Type: text/calendar; charset=utf-8\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
           QByteArray::fromStdString(calendar).toBase64().toStdString() + "\r\n";
  raw += "--b1--\r\n";
  m.rawRFC822 = Bytes(raw.begin(), raw.end());
  return m;
}

// One hour long, with the fixed title the cancellation tests also use in their subjects, so that
// the title fits and the UID, account, organizer or start has to decide. An empty organizer string
// leaves the field unset.
CalendarEvent event(const AccountID& id, const std::string& providerId, Instant start, std::optional<std::string> uid,
                    std::string organizer = "olga@example.org", std::string calendarId = "cal-1") {
  CalendarEvent e(std::nullopt, id, std::move(calendarId), providerId, "Quarterly review", start,
                  start + std::chrono::hours(1));
  e.icalUid = std::move(uid);
  if (!organizer.empty()) e.organizer = MailAddress{std::nullopt, organizer};
  return e;
}

std::vector<std::string> providerIds(const std::vector<CalendarEvent>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) out.push_back(e.providerEventId);
  return out;
}

}  // namespace

// What each calendar of the corpus may do: be answered, remove a meeting, become busy time.
TEST(MailInvitations, CorpusDecidesWhatMayTouchTheCalendar) {
  // The three answers are independent: status-cancelled.ics can be answered and also removes a
  // meeting but gives no busy time, while no-method.ics and request-no-start.ics can be answered
  // and give no busy time either.
  struct Row {
    const char* file;
    bool invitation;
    bool cancellation;
    bool busyTime;
  };
  const Row rows[] = {
      {"request.ics", true, false, true},
      {"publish.ics", true, false, true},
      {"no-method.ics", true, false, false},
      {"reply.ics", false, false, false},
      {"counter.ics", false, false, false},
      {"forged-request-no-uid.ics", false, false, false},
      {"forged-request-blank-uid.ics", false, false, false},
      {"forged-request-no-organizer.ics", false, false, false},
      {"cancel.ics", false, true, false},
      {"forged-cancel-no-uid.ics", false, false, false},
      {"forged-cancel-no-organizer.ics", false, false, false},
      {"status-cancelled.ics", true, true, false},
      {"request-no-start.ics", true, false, false},
      {"all-day-no-end.ics", true, false, true},
      {"timed-no-end.ics", true, false, true},
  };
  const auto me = account(1);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.file);
    const auto message = mailWith(me, std::string("m-") + row.file, "Quarterly review", {fixture(row.file)});
    const auto payloads = X::calendarPayloads(message);
    // Even the forged calendars yield one payload: cutting out blocks does not judge them, and the
    // refusals below come from the later steps.
    ASSERT_EQ(payloads.size(), 1u);
    EXPECT_EQ(X::primaryRSVPMeetingEvent(payloads).has_value(), row.invitation);
    const auto cancelled = X::primaryCancellationMeetingEvent(message, payloads);
    // The result can be a meeting without a UID, read for the banner alone, so a row counts as a
    // cancellation only when the UID is there too.
    EXPECT_EQ(cancelled.has_value() && cancelled->uid.has_value(), row.cancellation);
    const auto busy = MailCalendarInviteReindex::buildMap({message});
    EXPECT_EQ(busy.count(me) ? busy.at(me).size() : 0u, row.busyTime ? 1u : 0u);
  }
}

TEST(MailInvitations, CancellationsRemoveOnlyTheSameAccountsMeetingOfTheSameOrganizer) {
  const auto me = account(1);
  const auto other = account(2);
  const auto start = at("2026-03-04T10:00:00Z");
  // The first event alone should match, although its UID is written with capitals and outer
  // spaces. The others fail, in order, on another account, another organizer, no UID and a
  // different UID.
  const std::vector<CalendarEvent> pool{
      event(me, "mine", start, " REVIEW-1@example.org "),
      event(other, "other-account", start, "review-1@example.org"),
      event(me, "other-organizer", start + std::chrono::hours(24), "review-1@example.org", "mallory@example.net"),
      event(me, "same-title-no-uid", start, std::nullopt),
      event(me, "same-title-other-uid", start, "planning-7@example.org"),
  };
  const auto cancel = mailWith(me, "c1", "Canceled: Quarterly review", {fixture("cancel.ics")});
  const auto parsed = X::primaryCancellationMeetingEvent(cancel, X::calendarPayloads(cancel));
  EXPECT_EQ(providerIds(X::calendarEventsMatchingCancellation(pool, cancel, parsed, kUtc)),
            std::vector<std::string>{"mine"});

  // Forged or title-only cancellations match nothing, however well the title and time fit.
  for (const char* file : {"forged-cancel-no-uid.ics", "forged-cancel-no-organizer.ics"}) {
    SCOPED_TRACE(file);
    const auto forged = mailWith(me, file, "Canceled: Quarterly review", {fixture(file)});
    const auto chosen = X::primaryCancellationMeetingEvent(forged, X::calendarPayloads(forged));
    ASSERT_TRUE(chosen.has_value());  // the banner still reads the subject
    EXPECT_EQ(chosen->summary, std::optional<std::string>("Quarterly review"));
    EXPECT_TRUE(X::calendarEventsMatchingCancellation(pool, forged, chosen, kUtc).empty());
  }
  // A cancellation whose UID no event carries removes nothing.
  ParsedMeeting unknown = *parsed;
  unknown.uid = "nobody@example.org";
  EXPECT_TRUE(X::calendarEventsMatchingCancellation(pool, cancel, unknown, kUtc).empty());
}

TEST(MailInvitations, OneCancelledOccurrenceIsNarrowedByItsStart) {
  const auto me = account(1);
  // The meeting is filled in by hand, so its recurrence fields can be changed step by step against
  // the same three events of one UID.
  ParsedMeeting cancel;
  cancel.uid = "series@example.org";
  cancel.organizer = MailAddress{std::nullopt, "olga@example.org"};
  cancel.calendarMethod = "CANCEL";
  cancel.recurrenceId = at("2026-03-04T10:00:00Z");
  const auto message = mailWith(me, "c2", "Canceled: Quarterly review", {});
  const std::vector<CalendarEvent> three{event(me, "nine", at("2026-03-04T09:00:00Z"), "series@example.org"),
                                         event(me, "ten-04", at("2026-03-04T10:04:00Z"), "series@example.org"),
                                         event(me, "ten-06", at("2026-03-04T10:06:00Z"), "series@example.org")};
  // Measured from 10:00, ten-04 is 240 seconds off and fits, ten-06 is 360 seconds off and does
  // not, and nine is an hour off.
  EXPECT_EQ(providerIds(X::calendarEventsMatchingCancellation(three, message, cancel, kUtc)),
            std::vector<std::string>{"ten-04"});
  // A single UID match is the meeting, whatever its start.
  EXPECT_EQ(providerIds(X::calendarEventsMatchingCancellation({three[0]}, message, cancel, kUtc)),
            std::vector<std::string>{"nine"});
  // A whole series (RRULE, no RECURRENCE-ID) takes every occurrence.
  cancel.recurrenceId.reset();
  cancel.rrule = "FREQ=WEEKLY";
  // The start is 10:00, yet nine is taken too: for a whole series the start does not narrow the
  // matches.
  cancel.dtStart = at("2026-03-04T10:00:00Z");
  EXPECT_EQ(X::calendarEventsMatchingCancellation(three, message, cancel, kUtc).size(), 3u);
  // An all-day occurrence takes every match of that day.
  cancel.rrule.reset();
  // With allDay set the day decides and not the minutes, so midnight fits 09:00, 10:04 and 10:06
  // alike. The rule was cleared just above, so the whole-series case cannot be what matches.
  cancel.recurrenceId = at("2026-03-04T00:00:00Z");
  cancel.allDay = true;
  EXPECT_EQ(X::calendarEventsMatchingCancellation(three, message, cancel, kUtc).size(), 3u);
}

TEST(MailInvitations, InvitationsLinkToTheSyncedCopyOfTheirAccount) {
  const auto me = account(1);
  const auto start = at("2026-03-04T10:00:00Z");
  const auto message = mailWith(me, "i1", "Invitation: Quarterly review", {fixture("request.ics")});
  const auto rsvp = X::primaryRSVPMeetingEvent(message);
  ASSERT_TRUE(rsvp.has_value());
  // Has the same UID, account and start as the synced event and differs by its calendar id,
  // mail:invite, which marks a copy made from mail.
  auto mailCopy = event(me, "mail-copy", start, "review-1@example.org", "olga@example.org", "mail:invite");
  auto synced = event(me, "synced", start, "Review-1@Example.org ");
  auto elsewhere = event(account(2), "other-account", start, "review-1@example.org");
  // synced stands last, and its UID has other letter case and a trailing space, so neither
  // position nor spelling decides. With equal starts a real calendar's event is preferred to the
  // mail copy.
  EXPECT_EQ(X::linkedSyncedCalendarEvent(*rsvp, me, {mailCopy, elsewhere, synced})->providerEventId, "synced");
  synced.start = start + std::chrono::minutes(30);
  // Moved by 30 minutes, synced no longer fits the invitation's start, and the mail copy that
  // still fits is taken instead.
  EXPECT_EQ(X::linkedSyncedCalendarEvent(*rsvp, me, {mailCopy, synced})->providerEventId, "mail-copy");
  EXPECT_FALSE(X::linkedSyncedCalendarEvent(*rsvp, me, {elsewhere}).has_value());
}

TEST(MailInvitations, BusyTimeFromTheNewestMessages) {
  const auto me = account(1);
  const auto other = account(2);
  const auto request = fixture("request.ics");
  std::vector<Message> messages;
  // One minute apart, so m0 is the oldest and m999 the newest. The same calendar in each makes all
  // starts equal.
  for (int i = 0; i < 1000; ++i)
    messages.push_back(mailWith(me, "m" + std::to_string(i), "Quarterly review", {request},
                                at("2026-01-01T00:00:00Z") + std::chrono::minutes(i)));
  auto map = MailCalendarInviteReindex::buildMap(messages);
  // The 1000 messages share one UID and still give 900 events: the map holds an event per message
  // read, without merging by UID, and reading stops at the newest 900.
  ASSERT_EQ(map.at(me).size(), 900u);
  // Equal starts keep the newest message first; the 100 oldest were not read.
  EXPECT_EQ(map.at(me).front().providerEventId, "mail:" + Message(me, "m999").id.storageKey() + "|ics:0");
  // m99 is the newest of the 100 left out (m0 to m99), so it tests the exact edge of the limit.
  for (const auto& e : map.at(me)) EXPECT_NE(e.providerEventId, "mail:" + Message(me, "m99").id.storageKey() + "|ics:0");

  // A cancel block first, an invitation second: one event numbered by its position.
  const auto mixed = mailWith(other, "mixed", "Quarterly review", {fixture("cancel.ics"), fixture("all-day-no-end.ics")});
  map = MailCalendarInviteReindex::buildMap({mixed, mailWith(other, "reply", "Accepted: x", {fixture("reply.ics")})});
  ASSERT_EQ(map.size(), 1u);
  const auto& e = map.at(other).at(0);
  // The number counts calendar blocks and not events: cancel.ics is block 0 though it makes no
  // event, so the invitation is block 1.
  const std::string key = "mail:" + mixed.id.storageKey() + "|ics:1";
  EXPECT_EQ(e.providerEventId, key);
  EXPECT_EQ(e.calendarId, "mail:invite");
  EXPECT_EQ(e.showAs, CalendarEventShowAs::busy);
  EXPECT_TRUE(e.allDay);
  // An all-day event without an end lasts one day; the timed one below gets one hour.
  EXPECT_EQ(e.end - e.start, Instant::duration(std::chrono::hours(24)));
  EXPECT_EQ(e.icalUid, std::optional<std::string>("allday-1@example.org"));

  map = MailCalendarInviteReindex::buildMap({mailWith(me, "t", "x", {fixture("timed-no-end.ics")})});
  EXPECT_EQ(map.at(me).at(0).end - map.at(me).at(0).start, Instant::duration(std::chrono::hours(1)));
}

TEST(MailInvitations, PayloadsAreCutOncePerDistinctBlock) {
  const auto me = account(1);
  const auto request = fixture("request.ics");
  // The same calendar appears in both bodies with different text around it. The blocks are
  // compared, not the bodies, so one payload remains.
  Message bodies(me, "b1");
  bodies.bodyPlain = "Here:\n" + request;
  bodies.bodyHtml = SharedText("<pre>" + request + "</pre>");
  EXPECT_EQ(X::calendarPayloads(bodies).size(), 1u);

  Message lower(me, "b2");
  // The outer BEGIN and END lines are found in lower case too.
  lower.bodyPlain = "begin:vcalendar\nBEGIN:VEVENT\nEND:VEVENT\nend:vcalendar\n";
  EXPECT_EQ(X::calendarPayloads(lower).size(), 1u);
  Message open(me, "b3");
  // There is no END:VCALENDAR: a block that is never closed is not a payload, so a calendar cut
  // off halfway yields nothing.
  open.bodyPlain = "BEGIN:VCALENDAR\nBEGIN:VEVENT\nEND:VEVENT\n";
  EXPECT_TRUE(X::calendarPayloads(open).empty());
  EXPECT_TRUE(X::calendarPayloads(Message(me, "b4")).empty());
}

// A calendar part is read in its charset (the message's where the part names none; UTF-8 when
// neither does and its bytes are that, else ISO-8859-1), however it is carried: an organizer and a
// summary in ISO-8859-1 read with their own letters, and the invitation is one to answer.
TEST(MailInvitations, CalendarPartsAreReadInTheirCharset) {
  const auto me = account(1);
  // Raw ISO-8859-1 bytes: E9 is é and FC is ü. Each is followed by a character that is no hex
  // digit, so the escape ends after two digits as meant.
  const std::string latin1 =
      "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nMETHOD:REQUEST\r\nBEGIN:VEVENT\r\nUID:cafe-1@old.example\r\n"
      "DTSTART:20270301T090000Z\r\nDTEND:20270301T100000Z\r\nSUMMARY:R\xE9union au caf\xE9\r\n"
      "ORGANIZER;CN=J\xFCrgen M\xFCller:mailto:juergen@old.example\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
  std::string qp;
  // unsigned char keeps a high byte between 128 and 255; as a signed char it would fail the 0x80
  // comparison and would be printed with extra leading digits.
  for (unsigned char c : latin1) {
    char hex[4];
    std::snprintf(hex, sizeof hex, "=%02X", c);
    // Just the high bytes and = need escaping, so CN=J in the ORGANIZER line becomes CN=3DJ. Line
    // ends are left as real line breaks.
    qp += c >= 0x80 || c == '=' ? std::string(hex) : std::string(1, static_cast<char>(c));
  }
  const std::string base64 = QByteArray::fromStdString(latin1).toBase64().toStdString();
  // The expected text for the rows: ISO-8859-1 maps each byte to the character of the same number,
  // so this conversion loses nothing.
  const std::string utf8 = QString::fromLatin1(QByteArray::fromStdString(latin1)).toStdString();
  // topType must declare boundary b1, which is written into the body here. partHeader may hold
  // several header lines; the blank line after it ends the part's headers.
  const auto message = [](const std::string& topType, const std::string& partHeader, const std::string& body) {
    return "From: juergen@old.example\r\nMIME-Version: 1.0\r\nContent-Type: " + topType +
           "\r\n\r\n--b1\r\nContent-Type: text/plain\r\n\r\nSee the calendar.\r\n--b1\r\n" + partHeader + "\r\n\r\n" +
           body + "\r\n--b1--\r\n";
  };
  const std::string mixed = "multipart/mixed; boundary=\"b1\"";
  struct Row {
    const char* name;
    std::string raw;
  };
  // The calendar is the same in each row; what varies is the transfer encoding, the charset named,
  // and where it is named. Seven rows start from the ISO-8859-1 bytes and one from UTF-8. The row
  // that says utf-8 over ISO-8859-1 bytes shows that a wrong label does not spoil the letters.
  const std::vector<Row> rows = {
      {"8 bit", message(mixed, "Content-Type: text/calendar; charset=ISO-8859-1; method=REQUEST", latin1)},
      {"quoted-printable",
       message(mixed, "Content-Type: text/calendar; method=REQUEST; charset=\"iso-8859-1\"\r\nContent-Transfer-Encoding: "
                      "quoted-printable", qp)},
      {"base64, the charset on a folded line",
       message(mixed, "Content-Type: text/calendar;\r\n method=REQUEST;\r\n\tcharset=latin1\r\nContent-Transfer-Encoding: base64",
               base64)},
      {"a part naming none, in a message naming it",
       message(mixed + "; charset=iso-8859-1", "Content-Type: text/calendar; method=REQUEST", latin1)},
      {"naming none anywhere", message(mixed, "Content-Type: text/calendar; method=REQUEST", latin1)},
      {"naming none, in UTF-8", message(mixed, "Content-Type: text/calendar; method=REQUEST", utf8)},
      {"saying UTF-8 but not", message(mixed, "Content-Type: text/calendar; charset=utf-8; method=REQUEST", latin1)},
      {"the calendar in a single part message",
       "From: juergen@old.example\r\nMIME-Version: 1.0\r\nContent-Type: text/calendar; charset=iso-8859-1\r\n\r\n" + latin1},
  };
  for (const auto& row : rows) {
    Message m(me, row.name);
    m.rawRFC822 = Bytes(row.raw.begin(), row.raw.end());
    const auto payloads = X::calendarPayloads(m);
    ASSERT_EQ(payloads.size(), 1u) << row.name;
    EXPECT_EQ(payloads[0], utf8.substr(0, utf8.size() - 2)) << row.name;  // a block ends at END:VCALENDAR
    const auto invitation = X::primaryRSVPInvitation(payloads);
    ASSERT_TRUE(invitation.has_value()) << row.name;
    EXPECT_EQ(invitation->event.summary, std::optional<std::string>("R\u00E9union au caf\u00E9")) << row.name;
    ASSERT_TRUE(invitation->event.organizer.has_value()) << row.name;
    EXPECT_EQ(invitation->event.organizer->name, std::optional<std::string>("J\u00FCrgen M\u00FCller")) << row.name;
    // The calendar's import from mail reads it too.
    const auto map = MailCalendarInviteReindex::buildMap({m});
    ASSERT_EQ(map.count(me), 1u) << row.name;
    EXPECT_EQ(map.at(me).at(0).title, "R\u00E9union au caf\u00E9") << row.name;
  }
}

// A reply answers at most so many changed occurrences: past that none is written, and the
// person is told why.
TEST(MailInvitations, AReplyPastItsBoundIsRefusedPlainly) {
  const auto invitation = [](int changed) {
    std::string ics = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nMETHOD:REQUEST\r\n";
    // The time part is 100000 + i, which keeps it at six digits and different for each block: i =
    // 99 gives 20270101T100099Z, the text searched for below.
    for (int i = 0; i < changed; ++i)
      ics += "BEGIN:VEVENT\r\nUID:many@old.example\r\nRECURRENCE-ID:20270101T" + std::to_string(100000 + i) +
             "Z\r\nDTSTART:20270201T090000Z\r\nORGANIZER:mailto:o@old.example\r\nEND:VEVENT\r\n";
    return ics + "END:VCALENDAR\r\n";
  };
  MeetingReplyMail reply;
  reply.uid = "many@old.example";
  reply.organizer = MailAddress{std::nullopt, "o@old.example"};
  reply.attendee = MailAddress{std::nullopt, "me@example.org"};
  reply.partstat = "ACCEPTED";
  // 100 changed occurrences is the largest number accepted. Finding the last one shows that the
  // list was answered to its end and not cut short.
  reply.invitationIcs = invitation(100);
  const auto draft = meetingReplyDraft(account(1), reply);
  ASSERT_TRUE(draft.calendarInviteIcs.has_value());
  EXPECT_NE(draft.calendarInviteIcs->find("RECURRENCE-ID:20270101T100099Z"), std::string::npos);
  reply.invitationIcs = invitation(101);
  // A try and catch, and not a plain throw check, because the message text has to be compared too.
  // If no exception comes, ADD_FAILURE marks the test failed; one of another type is not caught
  // here and fails it as well.
  try {
    meetingReplyDraft(account(1), reply);
    ADD_FAILURE() << "a reply past its bound was written";
  } catch (const CalendarModelError& e) {
    EXPECT_STREQ(e.what(), kTooManyOccurrencesText);
  }
}

TEST(MailInvitations, SignalsFromWordsAndAttachments) {
  const auto me = account(1);
  struct Row {
    const char* subject;
    const char* attachment;
    bool needsSource;
    bool cancellationSubject;
  };
  // An Accepted subject is an answer and asks for no source, though it names a meeting. The
  // cancelled rows cover both spellings, with and without a colon, and the word inside the subject
  // as well as at its start.
  const Row rows[] = {
      {"Lunch", "AGENDA.ICS", true, false},
      {"Lunch", "", false, false},
      {"Accepted: Quarterly review", "", false, false},
      {"Invitation: Quarterly review", "", true, false},
      {"Canceled: Quarterly review", "", true, true},
      {"cancelled due to rain", "", true, true},
      {"The meeting cancelled today", "", true, true},
      {"Join the meeting on Microsoft Teams", "", true, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.subject);
    Message m(me, "s");
    m.subject = row.subject;
    if (*row.attachment) {
      MessageAttachment file;
      file.filename = row.attachment;
      // A general type, so the file name is the sole hint that a calendar is attached; AGENDA.ICS
      // shows that capitals in the extension do no harm.
      file.mimeType = "application/octet-stream";
      m.attachments.push_back(file);
    }
    EXPECT_EQ(X::messageMayNeedMimeForMeetingInvite(m), row.needsSource);
    EXPECT_EQ(X::looksLikeMeetingCancellationSubject(m), row.cancellationSubject);
  }
  EXPECT_EQ(X::meetingTitleFromCancellationSubject("  Cancelled: CANCELLED: Quarterly review "), "Quarterly review");
  // Prefixes are peeled off one after another: Accepted: first, then FWD:, leaving Review.
  EXPECT_EQ(X::normalizedMeetingTitleForMatching("Accepted: FWD: Review"), "Review");
  EXPECT_EQ(X::normalizedMeetingTitleForMatching("Updated invitation: Review"), "Review");
  EXPECT_EQ(X::normalizedMeetingTitleForMatching("Cancelled:"), "");
}

TEST(MailInvitations, BannersResponseAndMovedTime) {
  const auto me = account(1);
  const QLocale english(QLocale::English, QLocale::UnitedStates);
  const auto invite = X::primaryRSVPMeetingEvent(mailWith(me, "i", "x", {fixture("request.ics")}));
  ASSERT_TRUE(invite.has_value());
  // The subtitle is the organizer line, then the time. Both ends fall on 4 March, so the date is
  // written once and the end shows its hour alone.
  auto banner = X::meetingInviteTitleAndSubtitle(*invite, english, kUtc);
  EXPECT_EQ(banner.title, "Quarterly review");
  EXPECT_EQ(banner.subtitle, std::optional<std::string>("Olga Organizer \u2022 olga@example.org\n"
                                                        "Mar 4, 2026 10:00 AM \u2013 11:00 AM"));

  const auto allDay = X::primaryRSVPMeetingEvent(mailWith(me, "a", "x", {fixture("all-day-no-end.ics")}));
  ASSERT_TRUE(allDay.has_value());
  ParsedMeeting anonymous = *allDay;
  anonymous.summary = "  ";
  anonymous.organizer->name = "  ";
  // An end on another date gets its own line, marked with an arrow, in the invitation banner; the
  // cancellation banner below leaves it out.
  anonymous.dtEnd = at("2026-03-06T00:00:00Z");
  banner = X::meetingInviteTitleAndSubtitle(anonymous, english, kUtc);
  EXPECT_EQ(banner.title, "Meeting invitation");
  EXPECT_EQ(banner.subtitle, std::optional<std::string>("olga@example.org\nMar 5, 2026\n\u2192 Mar 6, 2026"));
  banner = X::mailReaderMeetingCancellationBannerContent(anonymous, english, kUtc);
  EXPECT_EQ(banner.title, "Meeting cancelled");
  EXPECT_EQ(banner.subtitle,
            std::optional<std::string>("This message cancels a meeting.\nolga@example.org\nMar 5, 2026"));

  // The viewer's address is compared without outer spaces and letter case. A blank address stands
  // for nobody, so the next check finds no status.
  EXPECT_EQ(X::viewerResponseStatus(*invite, {"  ME@Example.TEST "}),
            std::optional<MeetingResponseStatus>(MeetingResponseStatus::needsAction));
  EXPECT_FALSE(X::viewerResponseStatus(*invite, {" "}).has_value());

  auto copy = event(me, "synced", *invite->dtStart, "review-1@example.org");
  EXPECT_EQ(X::invitationInMailProposesDifferentTime(copy, *invite, kUtc), std::optional<bool>(false));
  // Both ends move by 90 seconds, which still counts as the same time.
  copy.start += std::chrono::seconds(90);
  copy.end += std::chrono::seconds(90);
  EXPECT_EQ(X::invitationInMailProposesDifferentTime(copy, *invite, kUtc), std::optional<bool>(false));
  // The start is now 90 + 31 = 121 seconds off, while the end stays at 90, so the start alone is
  // enough to report a new time.
  copy.start += std::chrono::seconds(31);
  EXPECT_EQ(X::invitationInMailProposesDifferentTime(copy, *invite, kUtc), std::optional<bool>(true));
  const auto noEnd = X::primaryRSVPMeetingEvent(mailWith(me, "n", "x", {fixture("timed-no-end.ics")}));
  EXPECT_EQ(X::invitationInMailProposesDifferentTime(event(me, "s", *noEnd->dtStart, "u"), *noEnd, kUtc),
            std::optional<bool>(false));
}

// An all-day invitation's dates are the same in every zone: its banner names 5 March from 14
// hours ahead of UTC to 10 behind, it does not move a synced all-day copy of that day (kept as
// midnight UTC), and a cancellation of it names that copy's occurrence and not the day before.
TEST(MailInvitations, AllDayDatesAreTheSameInEveryZone) {
  const auto me = account(1);
  const QLocale english(QLocale::English, QLocale::UnitedStates);
  auto invite = X::primaryRSVPMeetingEvent(mailWith(me, "a", "x", {fixture("all-day-no-end.ics")}));
  ASSERT_TRUE(invite.has_value());
  ASSERT_TRUE(invite->allDay);
  // Given an end so that the banner has a second date to show and the synced copy's end, midnight
  // on 6 March, has one to be compared with.
  invite->dtEnd = *invite->dtStart + std::chrono::hours(24);
  auto copy = event(me, "synced", allDayInstant(QDate(2026, 3, 5)), "allday-1@example.org");
  copy.end = allDayInstant(QDate(2026, 3, 6));
  copy.allDay = true;
  // Ends at the very instant the invitation begins, so a day read one too early in a western zone
  // would match it by mistake.
  auto dayBefore = copy;
  dayBefore.start = allDayInstant(QDate(2026, 3, 4));
  dayBefore.end = allDayInstant(QDate(2026, 3, 5));
  // Midnight UTC on 5 March is still 4 March in New York and Honolulu, at 19:00 and 14:00, so
  // turning it into the viewer's zone would name the wrong day there. Kiritimati and Auckland,
  // ahead of UTC, cover the other side.
  for (const char* zoneId : {"Pacific/Kiritimati", "Pacific/Auckland", "America/New_York", "Pacific/Honolulu"}) {
    const QTimeZone zone(zoneId);
    EXPECT_EQ(X::meetingInviteTitleAndSubtitle(*invite, english, zone).subtitle,
              std::optional<std::string>("Olga Organizer \u2022 olga@example.org\nMar 5, 2026\n\u2192 Mar 6, 2026"))
        << zoneId;
    EXPECT_EQ(X::mailReaderMeetingCancellationBannerContent(*invite, english, zone).subtitle,
              std::optional<std::string>("This message cancels a meeting.\nOlga Organizer \u2022 olga@example.org\n"
                                         "Mar 5, 2026"))
        << zoneId;
    EXPECT_EQ(X::invitationInMailProposesDifferentTime(copy, *invite, zone), std::optional<bool>(false)) << zoneId;
    EXPECT_EQ(X::invitationInMailProposesDifferentTime(dayBefore, *invite, zone), std::optional<bool>(true)) << zoneId;
    EXPECT_TRUE(X::calendarEventMatchesCancellationInstance(copy, *invite->dtStart, true, 300, zone)) << zoneId;
    EXPECT_FALSE(X::calendarEventMatchesCancellationInstance(dayBefore, *invite->dtStart, true, 300, zone)) << zoneId;
  }
}

TEST(MailInvitations, TeamsThreadFoundInAnyTextOfTheMail) {
  namespace T = tovrin_app::TeamsMeetingMailCorrelator;
  const auto me = account(1);
  struct Row {
    const char* subject;
    const char* plain;
    const char* html;
    const char* token;  // empty: none
  };
  // The rows put the thread id in the HTML, the plain text and the subject, in several written
  // forms. AbC-12 is expected as abc-12 although correlation() keeps the captured letters, so the
  // lowercasing happens in the haystack it is given. deep_1 shows that underscores belong to the
  // token.
  const Row rows[] = {
      {"", "", "<a href=\"https://teams.microsoft.com/l/meetup-join/19%3Ameeting_AbC-12%40thread.v2/0\">Join</a>", "abc-12"},
      {"", "threadId=19_meeting_xyz@thread.v2", "", "xyz"},
      {"", "https://teams.microsoft.com/v2/?meetingjoin=true#/l/19%3ameeting_deep_1%40thread.v2", "", "deep_1"},
      {"Sync 19_meeting_subj@thread.v2", "", "", "subj"},
      {"Lunch", "no link here", "", ""},
      {"", "", "", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.subject + std::string(row.plain) + row.html);
    Message m(me, "t");
    m.subject = row.subject;
    if (*row.plain) m.bodyPlain = row.plain;
    if (*row.html) m.bodyHtml = SharedText(row.html);
    const auto found = T::correlationScanningMessage(m);
    EXPECT_EQ(found ? found->meetingPayloadToken : std::string(), row.token);
  }
  EXPECT_EQ(T::CorrelationId{" AbC-12 "}.matchNeedlesLowercased(),
            (std::vector<std::string>{"19_meeting_abc-12@thread.v2", "19:meeting_abc-12@thread.v2",
                                      "19%3ameeting_abc-12%40thread.v2", "%3ameeting_abc-12%40thread.v2"}));
  EXPECT_TRUE(T::CorrelationId{"  "}.matchNeedlesLowercased().empty());
}

TEST(MailInvitations, TeamsHaystackReadsEntitiesBackInOrderAndAnyCase) {
  namespace T = tovrin_app::TeamsMeetingMailCorrelator;
  const auto me = account(1);
  CalendarEvent e = event(me, "p", at("2026-03-02T09:00:00Z"), std::nullopt);
  e.title = "Plan &AMP; Review";
  // &amp;lt; is escaped twice and comes out as < because &amp; is replaced before &lt;. The letter
  // case of an entity does not matter, as &QUOT; shows.
  e.description = "a &amp;lt; b &QUOT;x&#39; &apos;y&#38;";
  // The three fields are joined by line breaks, so the text ends with one while the location is
  // unset.
  EXPECT_EQ(T::calendarEventHaystackForTeamsCorrelation(e), "plan & review\na < b \"x' 'y&\n");
  e.location = "Room &GT; 4";
  EXPECT_EQ(T::calendarEventHaystackForTeamsCorrelation(e), "plan & review\na < b \"x' 'y&\nroom > 4");
}

// Which occurrence a mail's date picks, and when a Teams mail links to nothing.
TEST(MailInvitations, TeamsMailLinksTheSyncedOccurrenceOfItsDate) {
  namespace T = tovrin_app::TeamsMeetingMailCorrelator;
  const auto me = account(1);
  const std::string link = "https://teams.microsoft.com/l/meetup-join/19%3ameeting_Q7%40thread.v2/0";
  auto occurrence = [&](const char* id, const char* start, int minutes, std::string calendarId = "cal-1") {
    CalendarEvent e(std::nullopt, me, std::move(calendarId), id, "Weekly", at(start),
                    at(start) + std::chrono::minutes(minutes));
    e.description = "Join: <a href=\"" + link + "\">here</a>";
    return e;
  };
  const auto mon = occurrence("mon", "2026-03-02T09:00:00Z", 60);
  const auto monLate = occurrence("mon-late", "2026-03-02T15:00:00Z", 60);
  const auto tue = occurrence("tue", "2026-03-03T09:00:00Z", 60);
  const auto wed = occurrence("wed", "2026-03-04T09:00:00Z", 60);
  // Starts together with mon but has no link, so it must drop out of the pool before dates are
  // compared.
  CalendarEvent other(std::nullopt, me, "cal-1", "other", "Lunch", at("2026-03-02T09:00:00Z"),
                      at("2026-03-02T10:00:00Z"));

  // The preference alone: holding (earliest start), same day (nearest), any (nearest; first on a tie).
  const auto longOne = occurrence("long", "2026-03-02T08:00:00Z", 180);
  struct Pick {
    const char* anchor;
    std::vector<CalendarEvent> candidates;
    const char* expected;  // empty: none
  };
  // long runs from 8:00 to 11:00 and holds 9:30 as mon does, but starts earlier. At 14:00 no event
  // is running: mon-late is 1 hour away and mon 5. Nothing starts on 5 March in the fourth row, so
  // wed, 27 hours back, beats tue at 51. a and b both lie 36 hours from their anchor, and a comes
  // first.
  const Pick picks[] = {
      {"2026-03-02T09:30:00Z", {mon, longOne}, "long"},
      {"2026-03-02T10:00:00Z", {mon, monLate}, "mon"},  // the end is not inside
      {"2026-03-02T14:00:00Z", {tue, mon, monLate}, "mon-late"},
      {"2026-03-05T12:00:00Z", {tue, wed}, "wed"},
      {"2026-03-03T21:00:00Z", {occurrence("a", "2026-03-02T09:00:00Z", 60), occurrence("b", "2026-03-05T09:00:00Z", 60)}, "a"},
      {"2026-03-02T09:30:00Z", {}, ""},
  };
  for (const auto& p : picks) {
    SCOPED_TRACE(p.anchor);
    const auto best = T::preferCalendarInstanceForMailAnchor(p.candidates, at(p.anchor), kUtc);
    EXPECT_EQ(best ? best->providerEventId : std::string(), p.expected);
  }

  Message mail(me, "m-teams");
  mail.subject = "Weekly: agenda";
  mail.bodyPlain = "Join the meeting " + link;
  // Tuesday 08:10 is before tue starts, so no event holds it and the same-day rule picks tue.
  mail.receivedAt = at("2026-03-03T08:10:00Z");
  const std::vector<CalendarEvent> pool{other, mon, tue, wed};
  const std::vector<CalendarEventID> synced{other.id, mon.id, tue.id, wed.id};
  auto linked = [&](const Message& m, const std::vector<CalendarEvent>& p, const std::vector<CalendarEventID>& s) {
    const auto e = T::linkedTeamsCalendarEvent(m, p, s, kUtc);
    return e ? e->providerEventId : std::string();
  };
  EXPECT_EQ(linked(mail, pool, synced), "tue");
  // The sent time wins over the received time.
  Message sentMonday = mail;
  // Inside mon, which runs from 9:00 to 10:00; receivedAt still says Tuesday, so the answer shows
  // which of the two was used.
  sentMonday.sentAt = at("2026-03-02T09:15:00Z");
  EXPECT_EQ(linked(sentMonday, pool, synced), "mon");
  // Only events synced into memory link; an invitation copy from mail is never the answer.
  EXPECT_EQ(linked(mail, pool, {mon.id, wed.id}), "");
  // Starts together with tue and stands first in the pool, so it wins the tie; being a mail copy
  // it is then refused, and tue does not take its place.
  const auto invitationCopy = occurrence("mail:x|ics:0", "2026-03-03T09:00:00Z", 60, "mail:invite");
  EXPECT_EQ(linked(mail, {invitationCopy, tue}, {invitationCopy.id, tue.id}), "");
  // A mail without the thread id, or one carrying an invitation, is not linked this way.
  Message plain = mail;
  plain.bodyPlain = "See you there";
  EXPECT_EQ(linked(plain, pool, synced), "");
  // The link is in the body as well, so the attached invitation is what stops the match.
  auto invited = mailWith(me, "m-ics", "Invitation: Weekly", {fixture("request.ics")});
  invited.bodyPlain = "Join the meeting " + link;
  EXPECT_EQ(linked(invited, pool, synced), "");
}

// Invitations written by other kinds of calendar program (a desktop suite's zone named by its
// display name, a web calendar's weekly series with exceptions, a series with its changed
// occurrences) become the meetings their producers meant: title, time, guests, exceptions, and
// the banner the reader shows, in the viewer's zone.
TEST(MailInvitations, OtherProducersInvitationsBecomeTheirMeetings) {
  const auto me = account(1);
  const QLocale english(QLocale::English, QLocale::UnitedStates);
  // Its distance from UTC changes with the season: the June row's 08:00Z reads 10:00 AM in the
  // banner and the first January row's 12:30Z reads 1:30 PM.
  const QTimeZone berlin("Europe/Berlin");
  struct Row {
    const char* file;
    const char* title;
    const char* start;
    const char* end;
    std::vector<std::string> attendees;
    std::vector<const char*> exceptions;
    const char* bannerTime;
  };
  const Row rows[] = {
      {"windows_display_name_zone.ics", "Quarterly review, budget", "2026-06-16T08:00:00Z", "2026-06-16T09:30:00Z",
       {"tomas.berg@example.com", "ada.okafor@example.org"}, {}, "Jun 16, 2026 10:00 AM \u2013 11:30 AM"},
      {"web_calendar_weekly_exdates.ics", "Launch check-in, weekly", "2026-01-06T12:30:00Z", "2026-01-06T13:00:00Z",
       {"beatriz.souza@example.net", "user@example.test", "rafael.lima@example.net"},
       {"2026-01-20T12:30:00Z", "2026-02-17T12:30:00Z", "2026-03-03T12:30:00Z"}, "Jan 6, 2026 1:30 PM \u2013 2:00 PM"},
      {"series_with_changed_occurrences.ics", "Design sync", "2026-01-08T14:00:00Z", "2026-01-08T15:00:00Z",
       {"noor@example.nl", "sam@example.nl", "user@example.test"}, {"2026-02-05T14:00:00Z"},
       "Jan 8, 2026 3:00 PM \u2013 4:00 PM"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.file);
    QFile f(QStringLiteral(TOVRIN_FIXTURES_DIR "/mime/ical/") + QString::fromLatin1(row.file));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const auto mail = mailWith(me, row.file, "Invitation", {f.readAll().toStdString()});
    const auto map = MailCalendarInviteReindex::buildMap({mail});
    // A series with changed occurrences also gives one event: the changes do not become events of
    // their own.
    ASSERT_EQ(map.at(me).size(), 1u);
    const CalendarEvent& e = map.at(me).front();
    EXPECT_EQ(e.title, row.title);
    EXPECT_EQ(e.start, at(row.start));
    EXPECT_EQ(e.end, at(row.end));
    std::vector<std::string> attendees;
    for (const auto& a : e.attendees) attendees.push_back(a.address.email);
    EXPECT_EQ(attendees, row.attendees);
    // The exceptions are compared as instants, in order, whatever zone the calendar wrote them in.
    std::vector<Instant> exceptions;
    for (const char* x : row.exceptions) exceptions.push_back(at(x));
    EXPECT_EQ(e.recurrenceExceptions, exceptions);
    const auto invite = X::primaryRSVPMeetingEvent(mail);
    ASSERT_TRUE(invite.has_value());
    const auto banner = X::meetingInviteTitleAndSubtitle(*invite, english, berlin);
    EXPECT_EQ(banner.title, row.title);
    ASSERT_TRUE(banner.subtitle.has_value());
    EXPECT_NE(banner.subtitle->find(row.bannerTime), std::string::npos) << *banner.subtitle;
  }
}
