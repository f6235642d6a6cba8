// The invitation road with real parts: an invitation is put into Dovecot, synced into a real
// store file by the real IMAP session, answered from the calendar model, and must arrive at
// the SMTP sink as one METHOD:REPLY to the organizer alone with the right PARTSTAT and UID.
#include "calendar_test_support.hpp"

#include <nlohmann/json.hpp>

#include <QProcess>

#include <filesystem>
#include <fstream>

#include "tovrin_app_adapters/providers.hpp"
#include "tovrin_app_adapters/secrets_bridge.hpp"
#include "mail_peers.hpp"
#include "wait_bound.hpp"

using namespace calendar_test;

namespace {

// Keeps account passwords in memory, so the store under test has somewhere to put them without a
// system keychain. One map serves every account, with the account's id as part of the key.
class MemorySecrets final : public AccountSecretStore {
 public:
  // A key that was never saved gives nullopt, which a caller can tell apart from a secret saved as
  // an empty string.
  std::optional<std::string> load(const AccountID& id, const std::string& key) override {
    std::lock_guard lock(mutex);
    // The map key is the id's text, a slash and the secret's name, so two accounts that both save
    // "imap" do not overwrite each other. Loading, saving and removing must build it in the same
    // way.
    auto it = items.find(id.uuidString() + "/" + key);
    return it == items.end() ? std::nullopt : std::optional<std::string>(it->second);
  }
  void save(const AccountID& id, const std::string& key, const std::string& secret) override {
    std::lock_guard lock(mutex);
    items[id.uuidString() + "/" + key] = secret;
  }
  void remove(const AccountID& id, const std::string& key) override {
    std::lock_guard lock(mutex);
    items.erase(id.uuidString() + "/" + key);
  }
  void removeAll(const AccountID&) override {}
  // Guards items. Load, save and remove hold it for their whole body, so calls from different
  // threads cannot meet in the map.
  std::mutex mutex;
  std::map<std::string, std::string> items;
};

// The invitation up to the blank line that ends the calendar part's headers. The test must append
// the base64 text and the closing "--inv--" line itself. Besides the organizer it names pat and a
// team address in To and Cc, so a reply sent to everyone on the mail would show up as extra
// recipients.
const char* kInvite =
    "From: Olga Organizer <olga@example.org>\r\n"
    "To: tester@example.org, pat@example.org\r\n"
    "Cc: team@example.org\r\n"
    "Subject: Invitation: Budget review\r\n"
    "Message-ID: <invite-1@example.org>\r\n"
    "Date: Tue, 15 Dec 2026 10:00:00 +0000\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: multipart/alternative; boundary=\"inv\"\r\n\r\n"
    "--inv\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nYou are invited.\r\n"
    "--inv\r\nContent-Type: text/calendar; charset=utf-8; method=REQUEST\r\nContent-Transfer-Encoding: base64\r\n\r\n";

// The event the first test answers. SEQUENCE is 2 rather than 0, so a reply that falls back to
// zero instead of repeating the invitation's number is noticed. The tester still has to answer,
// while pat has already accepted.
std::string inviteIcs() {
  return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Peer//EN\r\nMETHOD:REQUEST\r\nBEGIN:VEVENT\r\n"
         "UID:budget-2026@example.org\r\nSEQUENCE:2\r\nDTSTAMP:20261215T100000Z\r\n"
         "DTSTART:20261218T140000Z\r\nDTEND:20261218T150000Z\r\nSUMMARY:Budget review\r\n"
         "ORGANIZER;CN=Olga Organizer:mailto:olga@example.org\r\n"
         "ATTENDEE;PARTSTAT=NEEDS-ACTION;RSVP=TRUE:mailto:tester@example.org\r\n"
         "ATTENDEE;PARTSTAT=ACCEPTED:mailto:pat@example.org\r\n"
         "END:VEVENT\r\nEND:VCALENDAR\r\n";
}

// Undoes iCalendar line folding, where a long line is broken by CRLF and one space or tab. Without
// this a search for a long value could miss it because a fold falls in its middle. For example
// "UID:bud\r\n get" becomes "UID:budget".
std::string unfolded(std::string text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The blank after the CRLF is what marks a fold, so ordinary line ends stay in the text. The
    // bound on i + 2 keeps a CRLF at the very end from reading past the text; it is copied as it
    // stands.
    if (text[i] == '\r' && i + 2 < text.size() && text[i + 1] == '\n' && (text[i + 2] == ' ' || text[i + 2] == '\t')) {
      // Two steps here and the loop's own one pass over all three characters: CR, LF and the
      // blank.
      i += 2;
      continue;
    }
    out.push_back(text[i]);
  }
  return out;
}

// An invitation mail from another calendar program, its iCalendar text in base64.
std::string invitationMail(const std::string& messageId, const std::string& subject, const std::string& ics) {
  return "From: Olga Organizer <olga@other.example>\r\nTo: tester@example.org\r\nSubject: " + subject +
         "\r\nMessage-ID: <" + messageId + ">\r\nDate: Tue, 15 Dec 2026 10:00:00 +0000\r\nMIME-Version: 1.0\r\n"
         "Content-Type: multipart/alternative; boundary=\"inv\"\r\n\r\n"
         "--inv\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nYou are invited.\r\n"
         "--inv\r\nContent-Type: text/calendar; charset=utf-8; method=REQUEST\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
         QByteArray::fromStdString(ics).toBase64().toStdString() + "\r\n--inv--\r\n";
}

// Wraps the given lines into an invitation for the weekly series. The caller passes the start, the
// end and either an RRULE or a RECURRENCE-ID, each line ending in CRLF. UID and SEQUENCE are the
// same for the whole series and for one changed occurrence, so only RECURRENCE-ID tells the two
// apart.
std::string weeklyIcs(const std::string& event) {
  return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Other Calendar//EN\r\nMETHOD:REQUEST\r\nBEGIN:VEVENT\r\n"
         "UID:weekly-sync@other.example\r\nSEQUENCE:2\r\nDTSTAMP:20261215T100000Z\r\n" +
         event +
         "SUMMARY:Weekly sync\r\nORGANIZER;CN=Olga Organizer:mailto:olga@other.example\r\n"
         "ATTENDEE;PARTSTAT=NEEDS-ACTION;RSVP=TRUE:mailto:tester@example.org\r\n"
         "ATTENDEE;PARTSTAT=ACCEPTED:mailto:pat@other.example\r\n"
         "END:VEVENT\r\nEND:VCALENDAR\r\n";
}

// The header lines (unfolded) of the delivered message's calendar part.
std::string calendarPartHeader(const std::string& raw) {
  // Unfolding comes first, so that a parameter moved to a continuation line is still found next to
  // the others.
  const std::string text = unfolded(raw);
  const auto at = text.find("Content-Type: text/calendar");
  // Without a calendar part the result is empty, and the caller's search in it then fails with a
  // readable message.
  if (at == std::string::npos) return {};
  // Takes the text from Content-Type up to the blank line that ends the headers. A header that
  // stands before Content-Type in the same part is not included.
  return text.substr(at, text.find("\r\n\r\n", at) - at);
}

// What a calendar library of another program reads in a reply: its VEVENTs' count, then each
// one's ORGANIZER name (CN) and address, RECURRENCE-ID and attendee address, a line apiece.
std::string readByCalendarLibrary(const std::string& ics) {
  // An independent reader checks the reply here, so a mistake that the program's own writer and
  // parser share cannot cancel itself out. Several ATTENDEE lines would come back from the library
  // as a list and print differently, so the last line also shows that there is just one attendee.
  QProcess python;
  python.start(QStringLiteral("/usr/bin/python3"),
               {QStringLiteral("-c"),
                QStringLiteral("import sys, icalendar\n"
                               "cal = icalendar.Calendar.from_ical(sys.stdin.buffer.read())\n"
                               "events = cal.walk('VEVENT')\n"
                               "print(len(events))\n"
                               "for e in events:\n"
                               "  o = e['ORGANIZER']\n"
                               "  print(o.params.get('CN'), str(o))\n"
                               "  r = e.get('RECURRENCE-ID')\n"
                               "  print(r.to_ical().decode() if r is not None else None)\n"
                               "  print(str(e['ATTENDEE']))\n")});
  python.write(QByteArray::fromStdString(ics));
  // The script reads its input to the end, so it would wait forever if the write channel stayed
  // open.
  python.closeWriteChannel();
  // A reader that hangs fails the test with what it printed, not at the runner's time-out.
  if (!python.waitForFinished(app_test::kWaitBound)) python.kill();
  // After a kill this waits until the process is really gone, so its output is complete and no
  // running process is left when the object is destroyed. If it had already finished, this returns
  // at once.
  python.waitForFinished(app_test::kWaitBound);
  // Error output is appended, so a Python traceback appears in the failed comparison instead of an
  // empty string.
  return QString::fromUtf8(python.readAllStandardOutput() + python.readAllStandardError()).toStdString();
}

}  // namespace

// All tests share one pair of mail peers, while each makes its own account, profile and store. Qt
// Test runs the slots in the order they are declared, and the INBOX on the server is shared, so
// the later tests look up their message by Message-ID instead of counting on a fixed number.
class CalendarPeerTest : public QObject {
  Q_OBJECT

 private slots:
  // Runs once before the first test; the matching cleanup runs once after the last.
  void initTestCase() { peers_ = std::make_unique<app_test::MailPeers>("calendar"); }
  void cleanupTestCase() { peers_.reset(); }

  void anInvitationInTheMailIsAnsweredByOneReplyToTheOrganizer() {
    const Account me = makeAccount(1, ProviderType::imapSmtp, "tester@example.org");
    Profile profile({me});
    std::shared_ptr<CoreMailStore> peerStore;
    auto mail = imapProvider(me, profile, peerStore);

    // The invitation arrives and the mail sync stores it.
    peers_->dovecot.seed_message("INBOX", std::string(kInvite) +
                                        QByteArray::fromStdString(inviteIcs()).toBase64().toStdString() +
                                        "\r\n--inv--\r\n");
    auto synced = mail->syncMailbox(MailboxID(me.id, "INBOX"), std::nullopt);
    // An exact count works here because this test is the first to put a message into the shared
    // INBOX. A test placed before it that seeds a message would break this line.
    QCOMPARE(synced.messages.size(), std::size_t(1));
    // The test stores what the sync returned by itself, the mailbox first and then its messages,
    // before the model is created over the same database.
    peerStore->upsertMailbox(Mailbox(std::nullopt, me.id, "INBOX", "Inbox", MailboxRole::inbox));
    for (const auto& m : synced.messages) peerStore->upsertMessage(m);
    const MessageID invitation = synced.messages.front().id;
    // From here on core calls made on the GUI thread are counted. The setup above makes such calls
    // directly from the test's thread, so the check is installed and the counter set to zero only
    // after it.
    tovrin_bindings::setCoreEntryCheck(&countGuiThreadCoreCalls);
    gGuiThreadCoreCalls = 0;

    AppModel model(profile.options());
    CalendarModelHooks hooks;
    // The lambda holds its own shared pointer, so the provider lives as long as the hooks do. It
    // returns the same provider for every account id, which is enough with one account in the
    // profile.
    hooks.mailProvider = [mail](const AccountID&) -> std::shared_ptr<MailProvider> { return mail; };
    hooks.senderDisplayName = [](const AccountID&) { return std::optional<std::string>("Tess Tester"); };
    CalendarModel calendar(model, hooks);
    QVERIFY(startModel(model));

    peers_->sink.clear();
    // The capitals, the trailing space and the blanks around the note are deliberate: the answer
    // must be understood in this form too, while the other tests pass a plain "accept". An empty
    // failure text means the reply was sent.
    QCOMPARE(failureOf(calendar.automationMeetingReply(invitation, "ACCEPTED ", std::string("  Glad to join.\n"))),
             QString());
    QVERIFY(peers_->sink.wait_for_messages(1));
    const auto delivered = peers_->sink.messages();
    // The wait above ends once a message is there, and this count then catches a second copy. The
    // sink was cleared just before sending, so nothing older is counted.
    QCOMPARE(delivered.size(), std::size_t(1));
    // These are the envelope recipients, so a copy to a further address would be seen here even if
    // no header named it.
    QCOMPARE(delivered[0].rcpt_to, std::vector<std::string>{"olga@example.org"});
    const auto blocks = MailCalendarExtractor::calendarPayloadsFromRaw(delivered[0].data);
    QCOMPARE(blocks.size(), std::size_t(1));
    const auto reply = unfolded(blocks[0]);
    QVERIFY2(reply.find("METHOD:REPLY") != std::string::npos, reply.c_str());
    QVERIFY2(reply.find("UID:budget-2026@example.org") != std::string::npos, reply.c_str());
    QVERIFY2(reply.find("PARTSTAT=ACCEPTED") != std::string::npos, reply.c_str());
    QVERIFY2(reply.find("SEQUENCE:2") != std::string::npos, reply.c_str());
    QVERIFY2(reply.find("mailto:tester@example.org") != std::string::npos, reply.c_str());
    // The answer's word stands directly before the event's name, so a subject that kept the mail's
    // own "Invitation: " prefix would not match.
    QVERIFY(delivered[0].data.find("Subject: Accepted: Budget review") != std::string::npos);
    QVERIFY(delivered[0].data.find("Glad to join.") != std::string::npos);
    QVERIFY(delivered[0].data.find("pat@example.org") == std::string::npos);  // one recipient only

    // A message the store does not hold fails without touching the network.
    QCOMPARE(failureOf(calendar.automationMeetingReply(MessageID(me.id, "no-such"), "decline", std::nullopt)),
             QStringLiteral("message not found"));
    // The sink was not cleared after the first reply, so a count still at one shows that the
    // failed call sent nothing.
    QCOMPARE(peers_->sink.messages().size(), std::size_t(1));
    QCOMPARE(gGuiThreadCoreCalls.load(), 0);
  }

  // A weekly series and one changed occurrence sent alone (moved from 15:00 to 16:00 UTC), both
  // accepted from the mail: each reply names what it answers, and its part its method.
  void repliesAnswerTheSeriesOrTheOneOccurrence() {
    const Account me = makeAccount(2, ProviderType::imapSmtp, "tester@example.org");
    Profile profile({me});
    std::shared_ptr<CoreMailStore> peerStore;
    auto mail = imapProvider(me, profile, peerStore);

    // One invitation and what its reply must name. The parsed instant and the written line are
    // both kept, because the same instant could be written in another form, such as local time
    // with a time zone.
    struct Case {
      const char* messageId;
      std::string ics;
      std::optional<Instant> recurrenceId;
      const char* recurrenceLine;  // the reply's RECURRENCE-ID line as written, or nullptr
    };
    // The series starts on 6 January 2027 and repeats weekly, so 27 January is its fourth
    // occurrence, 21 days later. The second mail moves that one from 15:00 to 16:00, and its
    // RECURRENCE-ID keeps the old time.
    const std::vector<Case> cases = {
        {"weekly-series@other.example",
         weeklyIcs("DTSTART:20270106T150000Z\r\nDTEND:20270106T160000Z\r\nRRULE:FREQ=WEEKLY;COUNT=10\r\n"),
         std::nullopt, nullptr},
        {"weekly-moved@other.example",
         weeklyIcs("RECURRENCE-ID:20270127T150000Z\r\nDTSTART:20270127T160000Z\r\nDTEND:20270127T170000Z\r\n"),
         instantFromUnixSeconds(1801062000) /* 2027-01-27 15:00 UTC */, "RECURRENCE-ID:20270127T150000Z"},
    };
    for (const auto& c : cases)
      peers_->dovecot.seed_message("INBOX", invitationMail(c.messageId, "Invitation: Weekly sync", c.ics));
    // Both invitations are on the server before this one sync, so the store holds the series and
    // the changed occurrence together when either is answered.
    auto synced = mail->syncMailbox(MailboxID(me.id, "INBOX"), std::nullopt);
    peerStore->upsertMailbox(Mailbox(std::nullopt, me.id, "INBOX", "Inbox", MailboxRole::inbox));
    for (const auto& m : synced.messages) peerStore->upsertMessage(m);
    gGuiThreadCoreCalls = 0;

    AppModel model(profile.options());
    CalendarModelHooks hooks;
    hooks.mailProvider = [mail](const AccountID&) -> std::shared_ptr<MailProvider> { return mail; };
    CalendarModel calendar(model, hooks);
    QVERIFY(startModel(model));

    for (const auto& c : cases) {
      const auto found = std::find_if(synced.messages.begin(), synced.messages.end(), [&](const Message& m) {
        // The id is optional, so it is tested before it is read. Searching inside it matches
        // whether or not the angle brackets were kept.
        return m.internetMessageId && m.internetMessageId->find(c.messageId) != std::string::npos;
      });
      QVERIFY2(found != synced.messages.end(), c.messageId);
      peers_->sink.clear();
      // Installed again for each case, because the reading back further down removes it.
      tovrin_bindings::setCoreEntryCheck(&countGuiThreadCoreCalls);
      QCOMPARE(failureOf(calendar.automationMeetingReply(found->id, "accept", std::nullopt)), QString());
      QCOMPARE(gGuiThreadCoreCalls.load(), 0);
      // Read back by the test itself, on its own thread.
      tovrin_bindings::setCoreEntryCheck(nullptr);
      QVERIFY(peers_->sink.wait_for_messages(1));
      const auto delivered = peers_->sink.messages();
      QCOMPARE(delivered.size(), std::size_t(1));
      QCOMPARE(delivered[0].rcpt_to, std::vector<std::string>{"olga@other.example"});

      const std::string part = calendarPartHeader(delivered[0].data);
      // The match must be at position zero, so the type and its parameters have to come in exactly
      // this order, with nothing between them.
      QVERIFY2(part.find("Content-Type: text/calendar; charset=utf-8; method=REPLY; name=\"invite.ics\"") == 0,
               part.c_str());
      QVERIFY2(part.find("Content-Disposition: attachment; filename=\"invite.ics\"") != std::string::npos, part.c_str());

      const auto blocks = MailCalendarExtractor::calendarPayloadsFromRaw(delivered[0].data);
      QCOMPARE(blocks.size(), std::size_t(1));
      const auto reply = parseFirstVevent(blocks[0]);
      QVERIFY2(reply.has_value(), blocks[0].c_str());
      QCOMPARE(reply->calendarMethod, std::optional<std::string>("REPLY"));
      QCOMPARE(reply->uid, std::optional<std::string>("weekly-sync@other.example"));
      QCOMPARE(reply->sequence, std::optional<std::int64_t>(2));
      QVERIFY(reply->organizer.has_value());
      QCOMPARE(reply->organizer->email, std::string("olga@other.example"));
      QCOMPARE(reply->attendees.size(), std::size_t(1));
      QCOMPARE(reply->attendees[0].email(), std::string("tester@example.org"));
      QCOMPARE(reply->attendees[0].responseStatus, MeetingResponseStatus::accepted);
      // For the series both sides must be empty. For the moved occurrence the value must be 15:00,
      // the time the series gives it, and not the 16:00 it now starts at.
      QCOMPARE(reply->recurrenceId, c.recurrenceId);
      const std::string text = unfolded(blocks[0]);
      // The line is searched with a CRLF on both sides, so a parameter before the value or extra
      // characters after it would fail the match.
      if (c.recurrenceLine)
        QVERIFY2(text.find(std::string("\r\n") + c.recurrenceLine + "\r\n") != std::string::npos, text.c_str());
      else
        QVERIFY2(text.find("RECURRENCE-ID") == std::string::npos, text.c_str());
    }
  }

  // An invitation from an older calendar server, its calendar part in ISO-8859-1, is answered:
  // the reply that reaches the organizer names them with their own letters, as a calendar
  // library reads it.
  void anInvitationInIso88591IsAnswered() {
    const Account me = makeAccount(3, ProviderType::imapSmtp, "tester@example.org");
    Profile profile({me});
    std::shared_ptr<CoreMailStore> peerStore;
    auto mail = imapProvider(me, profile, peerStore);
    // The accented letters are single ISO-8859-1 bytes, for example \xFC for the u with umlaut,
    // and are not valid UTF-8 as they stand. A hex escape in C++ takes in every hex digit that
    // follows, so a letter from a to f must not come straight after one in this text.
    const std::string ics =
        "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Old Server//EN\r\nMETHOD:REQUEST\r\nBEGIN:VEVENT\r\n"
        "UID:cafe-2027@old.example\r\nSEQUENCE:0\r\nDTSTAMP:20261215T100000Z\r\n"
        "DTSTART:20270301T090000Z\r\nDTEND:20270301T100000Z\r\nSUMMARY:R\xE9union au caf\xE9\r\n"
        "ORGANIZER;CN=J\xFCrgen M\xFCller:mailto:juergen@old.example\r\n"
        "ATTENDEE;PARTSTAT=NEEDS-ACTION;RSVP=TRUE:mailto:tester@example.org\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
    // The calendar part is sent as 8bit, so those bytes reach the mailbox unencoded and only the
    // charset parameter says how to read them. The calendar text ends in CRLF, which puts the
    // closing boundary at the start of its own line.
    peers_->dovecot.seed_message(
        "INBOX", "From: =?ISO-8859-1?Q?J=FCrgen_M=FCller?= <juergen@old.example>\r\nTo: tester@example.org\r\n"
                 "Subject: Invitation: =?ISO-8859-1?Q?R=E9union?=\r\nMessage-ID: <cafe-2027@old.example>\r\n"
                 "Date: Tue, 15 Dec 2026 10:00:00 +0000\r\nMIME-Version: 1.0\r\n"
                 "Content-Type: multipart/alternative; boundary=\"inv\"\r\n\r\n"
                 "--inv\r\nContent-Type: text/plain; charset=ISO-8859-1\r\n\r\nVous \xEAtes invit\xE9.\r\n"
                 "--inv\r\nContent-Type: text/calendar; charset=ISO-8859-1; method=REQUEST\r\n"
                 "Content-Transfer-Encoding: 8bit\r\n\r\n" + ics + "--inv--\r\n");
    auto synced = mail->syncMailbox(MailboxID(me.id, "INBOX"), std::nullopt);
    peerStore->upsertMailbox(Mailbox(std::nullopt, me.id, "INBOX", "Inbox", MailboxRole::inbox));
    for (const auto& m : synced.messages) peerStore->upsertMessage(m);
    const auto found = std::find_if(synced.messages.begin(), synced.messages.end(), [](const Message& m) {
      return m.internetMessageId && m.internetMessageId->find("cafe-2027@old.example") != std::string::npos;
    });
    QVERIFY(found != synced.messages.end());

    AppModel model(profile.options());
    CalendarModelHooks hooks;
    hooks.mailProvider = [mail](const AccountID&) -> std::shared_ptr<MailProvider> { return mail; };
    CalendarModel calendar(model, hooks);
    QVERIFY(startModel(model));
    peers_->sink.clear();
    QCOMPARE(failureOf(calendar.automationMeetingReply(found->id, "accept", std::nullopt)), QString());
    QVERIFY(peers_->sink.wait_for_messages(1));
    const auto delivered = peers_->sink.messages();
    QCOMPARE(delivered.size(), std::size_t(1));
    QCOMPARE(delivered[0].rcpt_to, std::vector<std::string>{"juergen@old.example"});
    const auto blocks = MailCalendarExtractor::calendarPayloadsFromRaw(delivered[0].data);
    QCOMPARE(blocks.size(), std::size_t(1));
    const std::string read = readByCalendarLibrary(blocks[0]);
    // The names are expected in UTF-8, where the u with umlaut is the two bytes C3 BC instead of
    // the single FC that came in. The "None" line shows that the reply has no RECURRENCE-ID, since
    // the invitation had none.
    QCOMPARE(read, std::string("1\nJ\u00FCrgen M\u00FCller mailto:juergen@old.example\nNone\nmailto:tester@example.org\n"));
  }

  // An occurrence answered from the calendar (a reply or a proposal), its event made from an
  // invitation of one changed occurrence (moved from 15:00 to 16:00 UTC), is named by the
  // series' own id for it: the invitation's RECURRENCE-ID, never its current start.
  void anOccurrenceAnsweredFromTheCalendarIsNamedByTheSeriesId() {
    const Account me = makeAccount(4, ProviderType::imapSmtp, "tester@example.org");
    Profile profile({me});
    std::shared_ptr<CoreMailStore> peerStore;
    auto mail = imapProvider(me, profile, peerStore);
    peers_->dovecot.seed_message(
        "INBOX", invitationMail("weekly-moved-cal@other.example", "Invitation: Weekly sync",
                                weeklyIcs("RECURRENCE-ID:20270127T150000Z\r\nDTSTART:20270127T160000Z\r\n"
                                          "DTEND:20270127T170000Z\r\n")));
    auto synced = mail->syncMailbox(MailboxID(me.id, "INBOX"), std::nullopt);
    peerStore->upsertMailbox(Mailbox(std::nullopt, me.id, "INBOX", "Inbox", MailboxRole::inbox));
    for (const auto& m : synced.messages) peerStore->upsertMessage(m);
    const auto found = std::find_if(synced.messages.begin(), synced.messages.end(), [](const Message& m) {
      return m.internetMessageId && m.internetMessageId->find("weekly-moved-cal@other.example") != std::string::npos;
    });
    QVERIFY(found != synced.messages.end());
    // The event as the calendar's import from mail makes it, from the stored copy with its body.
    peerStore->upsertMessage(mail->fetchMessage(found->id));
    const auto stored = peerStore->loadMessagesCalendarMaterial({found->id});
    QCOMPARE(stored.size(), std::size_t(1));
    // Builds the events from the stored message, grouped by account, so the event under test
    // carries what the import took from the mail rather than values set by hand.
    const auto events = MailCalendarInviteReindex::buildMap({stored.begin()->second});
    QCOMPARE(events.count(me.id), std::size_t(1));
    const CalendarEvent event = events.at(me.id).at(0);
    // The start and the series' id for the occurrence must differ, or the checks below could not
    // tell which of them a reply used.
    QCOMPARE(event.start, instantFromUnixSeconds(1801065600));  // 16:00, where it was moved to

    AppModel model(profile.options());
    CalendarModelHooks hooks;
    hooks.mailProvider = [mail](const AccountID&) -> std::shared_ptr<MailProvider> { return mail; };
    CalendarModel calendar(model, hooks);
    QVERIFY(startModel(model));
    // The plain acceptance goes first, then the decline that proposes 17:00 to 18:00 UTC. Three
    // times are in play by then: 15:00 from the series, 16:00 as moved and 17:00 as proposed.
    for (const bool proposal : {false, true}) {
      peers_->sink.clear();
      if (proposal)
        QCOMPARE(failureOf(calendar.sendDeclineWithProposedNewTimeForCalendarEvent(
                     event, instantFromUnixSeconds(1801069200), instantFromUnixSeconds(1801072800), std::nullopt)),
                 QString());
      else
        QCOMPARE(failureOf(calendar.sendMeetingReplyForCalendarEvent(
                     event, "accept", MeetingInvitationReplyScope::singleOccurrence(), std::nullopt)),
                 QString());
      QVERIFY(peers_->sink.wait_for_messages(1));
      const auto delivered = peers_->sink.messages();
      QCOMPARE(delivered.size(), std::size_t(1));
      const auto blocks = MailCalendarExtractor::calendarPayloadsFromRaw(delivered[0].data);
      QCOMPARE(blocks.size(), std::size_t(1));
      const std::string read = readByCalendarLibrary(blocks[0]);
      // One expected text covers both kinds of answer: a single event that names the organizer,
      // the 15:00 id and the tester. The proposed time must not change how the occurrence is
      // named.
      QVERIFY2(read == "1\nOlga Organizer mailto:olga@other.example\n20270127T150000Z\nmailto:tester@example.org\n",
               read.c_str());
    }
  }

 private:
  // The account's connection and password, as account management stores them, and its mail
  // provider over them; `store` is the profile's store the provider reads them from.
  std::shared_ptr<CoreMailProvider> imapProvider(const Account& me, const Profile& profile,
                                                 std::shared_ptr<CoreMailStore>& store) {
    auto secrets = std::make_shared<MemorySecrets>();
    // Opened on the profile's own database file, so what a test writes through this store is there
    // for the model started later. It is handed back through the parameter because the tests also
    // save messages with it.
    store = std::make_shared<CoreMailStore>(profile.databasePath.toStdString(), secrets);
    // Removes the check an earlier test may have left installed, since the setup that follows
    // calls the core from the test's own thread.
    tovrin_bindings::setCoreEntryCheck(nullptr);
    // Mail is read from Dovecot but sent to the sink, so no reply comes back into the INBOX that
    // the tests sync.
    nlohmann::json config{{"host", peers_->dovecot.host()},     {"port", peers_->dovecot.tls_port()},
                          {"username", peers_->dovecot.user()}, {"smtpHost", peers_->sink.host()},
                          {"smtpPort", peers_->sink.tls_port()}, {"smtpUseTls", true}};
    store->upsertAccountConfig(me.id, "imap", ProviderType::imapSmtp, config.dump());
    store->saveAccountSecret(me.id, "imap", peers_->dovecot.password());
    // The provider gets its settings and password through this bridge from the store, which is why
    // both are saved before it is built.
    auto bridge = std::make_shared<CoreAccountSecretsBridge>(me.id, store, nullptr, nullptr);
    return std::make_shared<CoreMailProvider>(me, bridge);
  }

  // Created in initTestCase and released in cleanupTestCase; the tests and imapProvider use it
  // without checking for null.
  std::unique_ptr<app_test::MailPeers> peers_;
};

// Runs the tests under a core application without a window system, so no display is needed. The
// generated moc file is included below because the Q_OBJECT class is defined in this source file
// and not in a header.
QTEST_GUILESS_MAIN(CalendarPeerTest)
#include "calendar_peer_test.moc"
