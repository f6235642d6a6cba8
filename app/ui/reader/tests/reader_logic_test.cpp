// The reader's view rules and the files made from attachments, without a window.
#include <gtest/gtest.h>

#include <functional>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QTimeZone>
#include <sys/stat.h>
#include <unistd.h>

#include "tovrin_app_platform/app_group.hpp"
#include "tovrin_app_security/security_settings.hpp"
#include "tovrin_app_ui_reader/attachment_files.hpp"
#include "tovrin_app_ui_reader/reader_logic.hpp"
#include "tovrin_test/temp_dir.hpp"

namespace {

using namespace tovrin_app;
using namespace tovrin_app::reader;

// Reads the literal as UTF-8, so the escapes for accented letters, dashes and quotes below compare
// as single characters.
QString q(const char* s) { return QString::fromUtf8(s); }

// Without a second argument the name is missing, which is a different input from an empty name;
// the header test uses both.
MailAddress addr(const char* email, std::optional<std::string> name = std::nullopt) { return {std::move(name), email}; }

// Goes through the seven categories that categorySwatch handles. A category added to the enum
// needs a row here and a new count below.
TEST(ReaderCategory, LabelsAreTheCapitalisedRawValuesAndColoursDiffer) {
  const std::vector<std::pair<MessageColorCategory, const char*>> cases{
      {MessageColorCategory::red, "Red"},     {MessageColorCategory::orange, "Orange"},
      {MessageColorCategory::yellow, "Yellow"}, {MessageColorCategory::green, "Green"},
      {MessageColorCategory::blue, "Blue"},   {MessageColorCategory::purple, "Purple"},
      {MessageColorCategory::gray, "Gray"}};
  // Collects the colours by their "#rrggbb" text, so two categories with the same swatch would
  // leave fewer than seven entries.
  QSet<QString> colours;
  for (const auto& [category, label] : cases) {
    EXPECT_EQ(categoryMenuLabel(category), q(label));
    colours.insert(categorySwatch(category).name());
  }
  EXPECT_EQ(colours.size(), 7);
}

TEST(ReaderHeader, AddressTextsAndRows) {
  EXPECT_EQ(renderAddress(addr("a@x.example", "Ann")), q("Ann <a@x.example>"));
  EXPECT_EQ(renderAddress(addr("a@x.example", "")), q("a@x.example"));
  EXPECT_EQ(renderAddress(addr("a@x.example")), q("a@x.example"));
  // Two blanks from the name and one from " <" make three before the bracket: the name is passed
  // on untrimmed.
  EXPECT_EQ(renderAddress(addr("a@x.example", "  ")), q("   <a@x.example>"));

  // A new message has no recipients, which leaves only the two rows that do not depend on content.
  Message m(AccountID(Uuid{}), "m1");
  m.from = addr("boss@x.example", "Boss");
  auto rows = headerAddressRows(m);
  ASSERT_EQ(rows.size(), 2u);  // From, and an empty To that draws nothing
  EXPECT_EQ(rows[0].label, q("From"));
  EXPECT_TRUE(rows[1].addresses.isEmpty());
  const QString key = QString::fromStdString(m.id.storageKey());
  // The identity is the storage key plus the row's suffix. It is compared literally, so changing a
  // suffix shows up here.
  EXPECT_EQ(rows[0].identity, key + q("-from"));

  m.to = {addr("a@x.example"), addr("b@x.example", "Bee"), addr("c@x.example")};
  m.cc = {addr("d@x.example")};
  m.replyTo = {addr("r@x.example")};
  rows = headerAddressRows(m);
  // From, To, Cc and Reply-To. Bcc is still empty and has no row, so Reply-To moves up to index 3.
  ASSERT_EQ(rows.size(), 4u);
  // combined() joins the addresses with a comma and a blank, in the order of the message.
  EXPECT_EQ(rows[1].combined(), q("a@x.example, Bee <b@x.example>, c@x.example"));
  EXPECT_EQ(rows[2].label, q("Cc"));
  EXPECT_EQ(rows[3].label, q("Reply-To"));
  EXPECT_EQ(rows[3].identity, key + q("-replyto"));
}

// headerDateText reads the default locale, so the test sets it before each group of checks and
// puts the system locale back at the end for the tests that follow.
TEST(ReaderHeader, DateIsTheSentTimeInTheZoneWithoutSeconds) {
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  Message m(AccountID(Uuid{}), "m1");
  m.receivedAt = instantFromUnixSeconds(1783000000);  // 2026-07-02 13:46:40 UTC
  const QString berlin = headerDateText(m, QTimeZone("Europe/Berlin"));
  // 13:46 UTC is 15:46 in Berlin in July. The comparison stops after the minutes, because the kind
  // of blank before the AM/PM mark depends on the locale data.
  EXPECT_TRUE(berlin.startsWith(q("Thursday, July 2, 2026, 3:46"))) << berlin.toStdString();
  EXPECT_FALSE(berlin.contains(q(":40"))) << berlin.toStdString();  // no seconds
  // One day earlier than the receipt, which stays set: the date can become July 1 only if the sent
  // time wins.
  m.sentAt = instantFromUnixSeconds(1783000000 - 86400);
  EXPECT_TRUE(headerDateText(m, QTimeZone("Europe/Berlin")).startsWith(q("Wednesday, July 1, 2026, ")));
  // Kiritimati is 14 hours ahead of UTC, so 13:46 on July 1 is already 03:46 on July 2 there.
  EXPECT_TRUE(headerDateText(m, QTimeZone("Pacific/Kiritimati")).startsWith(q("Thursday, July 2, 2026, ")));
  // A locale whose short time has seconds.
  QLocale::setDefault(QLocale::c());
  // The C locale's short form would end in "13:46:40"; the ending checked here holds only if the
  // seconds are cut from the pattern.
  EXPECT_TRUE(headerDateText(m, QTimeZone("UTC")).endsWith(q(", 13:46"))) << headerDateText(m, QTimeZone("UTC")).toStdString();
  QLocale::setDefault(QLocale::system());
}

TEST(ReaderLinks, FlaggedLinksAreFoundAsAddressesAndShownWithTheHostInBold) {
  // The second entry is plain words. It must neither match a click nor keep the first entry from
  // being found.
  const QStringList flagged{q("https://login.pay-pal-verify.example/session"), q("not a url at all %%")};
  struct Case {
    const char* clicked;
    bool flagged;
  };
  // The matching cases differ from the flagged address in host case, dot segments or a trailing
  // slash. The others differ in path, scheme or host, or are empty, and none of these may match.
  const std::vector<Case> cases{
      {"https://login.pay-pal-verify.example/session", true},
      {"https://LOGIN.Pay-Pal-Verify.example/session", true},
      {"https://login.pay-pal-verify.example/a/../session", true},
      {"https://login.pay-pal-verify.example/session/", true},
      {"https://login.pay-pal-verify.example/other", false},
      {"http://login.pay-pal-verify.example/session", false},
      {"https://www.paypal.com/signin", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isFlaggedLink(QUrl(q(c.clicked)), flagged), c.flagged) << c.clicked;

  const auto html = [](const QUrl& url) { return linkAddressHtml(url).toStdString(); };

  // The part before "@" is only user info, so the bold text has to be the host after it. The path,
  // query and quotes also show that each piece is escaped: "<b>" in the path must not turn into a
  // tag.
  EXPECT_EQ(html(QUrl(q("https://www.paypal.com@evil.example:8443/a<b>?q=\"x\"&y=1#top"))),
            "https://www.paypal.com@<b>evil.example</b>:8443/a&lt;b&gt;?q=&quot;x&quot;&amp;y=1#top");
  EXPECT_EQ(html(QUrl(q("https://xn--pypal-4ve.com/"))), "https://<b>xn--pypal-4ve.com</b>/");
  // The second letter is U+0430, a Cyrillic letter that looks like a Latin "a". It has to give the
  // same encoded host as the line above.
  EXPECT_EQ(html(QUrl(q("https://p\u0430ypal.com/"))), "https://<b>xn--pypal-4ve.com</b>/");
  // There is no host here, so the early return is taken: the angle brackets are percent-encoded as
  // part of the URL and nothing is bold.
  EXPECT_EQ(html(QUrl(q("tel:+1<2>"))), "tel:+1%3C2%3E");
}

// The six flags are passed by position to RemoteNoticeInputs, so reordering the members of that
// struct changes what each row means without a compile error.
TEST(ReaderBanners, RemoteNoticeDecisionTable) {
  struct Case {
    bool h, p, a, b, d, t;
    RemoteNotice expected;
  };
  // The first four rows end in no notice, each for a different flag. Rows five and six differ only
  // in the last flag, which turns the domain warning into the general notice.
  const std::vector<Case> cases{
      {false, false, false, true, true, false, RemoteNotice::none},
      {true, true, false, true, false, false, RemoteNotice::none},
      {true, false, true, true, false, false, RemoteNotice::none},
      {true, false, false, false, true, false, RemoteNotice::none},
      {true, false, false, true, true, false, RemoteNotice::domainTrustWarning},
      {true, false, false, true, true, true, RemoteNotice::remoteContent},
      {true, false, false, true, false, false, RemoteNotice::remoteContent},
  };
  for (const auto& c : cases)
    EXPECT_EQ(remoteNotice({c.h, c.p, c.a, c.b, c.d, c.t}), c.expected)
        << c.h << c.p << c.a << c.b << c.d << c.t;
  // Only the words that tell the strict text from the balanced one are compared, so the rest of
  // the wording can change without touching the test.
  EXPECT_TRUE(remoteContentExplanation(true).startsWith(q("Strict mode blocks")));
  EXPECT_TRUE(remoteContentExplanation(false).startsWith(q("Balanced mode only")));
  EXPECT_TRUE(domainTrustExplanation(true).contains(q("Strict mode still blocks")));
  EXPECT_TRUE(domainTrustExplanation(false).contains(q("Balanced mode still blocks")));
}

// The sender address covers a display name, capitals, a text without "@" and an empty one. The
// signals are passed with the "sender" one first but expected with the "link" one first, which
// shows the sorting.
TEST(ReaderBanners, SenderDomainAndSignals) {
  EXPECT_EQ(senderDomainToRemember(q("Ann <Ann@Mail.Shop.Example>")), q("mail.shop.example"));
  EXPECT_EQ(senderDomainToRemember(q("no-at-sign")), q("no-at-sign"));
  EXPECT_EQ(senderDomainToRemember(q("")), QString());
  // The check's signals in words, never their internal names.
  EXPECT_EQ(phishingSignalsLine({"sender.replyToDiffers", "link.anchorMismatch"}),
            q("Warning signs: a link\u2019s text names another address than it opens; replies would go to another "
              "address"));
  // With no signals there is no line at all, not a heading with nothing after it.
  EXPECT_EQ(phishingSignalsLine({}), QString());
}

TEST(ReaderMeeting, SyncedEventTexts) {
  // The first two rows have the same answer and differ only in the proposed time, which has to
  // replace the headline. The last two are responses that share the neutral text.
  const std::vector<std::tuple<ViewerResponse, bool, const char*>> cases{
      {ViewerResponse::accepted, true, "New time in this thread \u2014 respond again"},
      {ViewerResponse::accepted, false, "You accepted this meeting \u2014 change your response?"},
      {ViewerResponse::tentative, false, "You\u2019re tentative \u2014 change your response?"},
      {ViewerResponse::declined, false, "You declined \u2014 change your response?"},
      {ViewerResponse::none, false, "Respond to this meeting"},
      {ViewerResponse::needsAction, false, "Respond to this meeting"},
  };
  for (const auto& [viewer, moved, headline] : cases) EXPECT_EQ(syncedLinkedEventAppearance(viewer, moved).headline, q(headline));
  // Compares the whole result, so the detail text has to agree as well as the headline.
  EXPECT_EQ(syncedLinkedEventAppearance(ViewerResponse::none, false),
            syncedLinkedEventAppearance(ViewerResponse::needsAction, false));

  // Midnight to the same midnight is an all-day event whose end is not after its start: one date
  // and no arrow. A day later the arrow appears.
  const QDateTime day(QDate(2026, 3, 2), QTime(0, 0));
  EXPECT_FALSE(formatEventTimeRange(day, day, true).contains(QChar(0x2192)));
  EXPECT_TRUE(formatEventTimeRange(day, day.addDays(1), true).contains(QChar(0x2192)));
  // Crosses midnight on purpose, so a second date would show up if the end's date were written.
  const QString timed = formatEventTimeRange(QDateTime(QDate(2026, 3, 2), QTime(22, 0)),
                                             QDateTime(QDate(2026, 3, 3), QTime(1, 0)), false);
  EXPECT_TRUE(timed.contains(QChar(0x2013)));
  // "26" occurs in the year whether the locale writes two digits or four, and in neither of the
  // times, so one hit means one date.
  EXPECT_EQ(timed.count(q("26")), 1);  // the end's date is never shown

  // Dates in the locale's medium style, as the invitation banner has them.
  const QLocale before;
  // The exact texts below hold only for this locale. The former default was kept in a local
  // variable and is put back at the end.
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  EXPECT_EQ(formatEventTimeRange(day, day.addDays(1), true), QString::fromUtf8("Mar 2, 2026 \u2192 Mar 3, 2026"));
  EXPECT_EQ(formatEventTimeRange(day, day, true), q("Mar 2, 2026"));
  // 22:00 reads as 10:00 in this locale; the check ends before the PM mark, whose blank depends on
  // the locale data.
  EXPECT_TRUE(formatEventTimeRange(QDateTime(QDate(2026, 3, 2), QTime(22, 0)), QDateTime(QDate(2026, 3, 3), QTime(1, 0)),
                                   false)
                  .startsWith(q("Mar 2, 2026 10:00")));
  QLocale::setDefault(before);
}

// A snapshot is found again only for the very same version of the message: a body replaced by
// another of the same length, text moved between fields, or an empty field for a missing one
// each give another key.
TEST(ReaderPresentation, KeyFollowsEveryBodyField) {
  // A fixed account and message id, so the key depends only on what each change below does.
  // Snippet, raw source and attachments are left out here, which lets the changes add them.
  Message base(AccountID(*Uuid::parse("0000000A-0000-4000-8000-00000000000A")), "m-1");
  base.from = MailAddress{std::nullopt, "a@example.test"};
  base.bodyHtml = SharedText("<img src=https://a.example/x.png>");
  base.bodyPlain = "bc";
  const auto key = presentationKey(base);
  // SHA-256 gives 32 bytes, written as two hex digits each.
  EXPECT_EQ(key.size(), 64u);
  // Hashing the same message again must give the same key; otherwise the inequalities below would
  // prove nothing.
  EXPECT_EQ(presentationKey(base), key);
  // Each entry changes one aspect of the message. The name is printed on failure, since two hex
  // strings would not tell which change went unnoticed.
  const std::vector<std::pair<const char*, std::function<void(Message&)>>> changes{
      {"same-length html", [](Message& m) { m.bodyHtml = SharedText("<img src=https://b.example/x.png>"); }},
      {"text moved between fields", [](Message& m) {
         // Moves the "b" from the front of the plain text to the end of the HTML. Joined together
         // the two bodies are the same characters as before, so only the lengths in the hashed
         // stream tell the versions apart.
         m.bodyHtml = SharedText("<img src=https://a.example/x.png>b");
         m.bodyPlain = "c";
       }},
      {"empty instead of missing", [](Message& m) { m.snippet = std::string(); }},
      {"raw source", [](Message& m) { m.rawRFC822 = Bytes{'x'}; }},
      {"attachment data", [](Message& m) {
         // The base has no attachments, so this adds the four attachment fields at the end of the
         // stream, with the part index missing.
         m.attachments = {MessageAttachment{"a.ics", "text/calendar", 3, std::nullopt, std::string("QUJD")}};
       }},
      {"sender", [](Message& m) { m.from.email = "b@example.test"; }},
      {"another message", [](Message& m) { m.id = MessageID(m.accountId, "m-2"); }},
  };
  // Every change works on a fresh copy; if they piled up, one that had no effect would be hidden
  // by those before it.
  for (const auto& [name, change] : changes) {
    Message changed = base;
    change(changed);
    EXPECT_NE(presentationKey(changed), key) << name;
  }
}

TEST(ReaderPeek, AddressesForOrganizerAndAttendee) {
  // Only the organizer, the attendees and the viewer's keys matter to the functions tested here;
  // the title and times are filler.
  CalendarEvent event(std::nullopt, AccountID(*Uuid::parse("0000000A-0000-4000-8000-00000000000A")), "cal", "ev",
                      "Review", instantFromUnixSeconds(0), instantFromUnixSeconds(3600));
  event.organizer = MailAddress{std::string("Me"), " Me@Work.test "};
  // The list holds the viewer again in other capitals, a text without "@", a blank entry and one
  // person in two spellings. Only ann and the first Bob may be added from it.
  for (const char* a : {"ann@work.test", "ME@work.test", "not-an-address", " ", "Bob@work.test", "bob@WORK.test"})
    event.attendees.push_back(CalendarAttendee{MailAddress{std::nullopt, a}});
  // Twelve more addresses, enough to run into the limit wherever the earlier entries leave off.
  for (int i = 0; i < 12; ++i)
    event.attendees.push_back(CalendarAttendee{MailAddress{std::nullopt, "p" + std::to_string(i) + "@work.test"}});
  // Given out of order, so "alias" can come first among the viewer's keys only through sorting.
  const std::vector<std::string> viewer{"me@work.test", "alias@work.test"};
  // The organizer: the organizer, the viewer's addresses sorted, then attendees up to 10.
  EXPECT_TRUE(viewerIsLikelyOrganizer(event, viewer));
  EXPECT_EQ(peekAttendeeEmails(event, viewer),
            (std::vector<std::string>{"Me@Work.test", "alias@work.test", "ann@work.test", "Bob@work.test",
                                      "p0@work.test", "p1@work.test", "p2@work.test", "p3@work.test",
                                      "p4@work.test", "p5@work.test"}));
  // An attendee: the viewer's own addresses only, sorted, those without "@" left out.
  event.organizer = MailAddress{std::nullopt, "boss@work.test"};
  // Same viewer, but another organizer now: the attendees are still in the event and must no
  // longer be listed.
  EXPECT_FALSE(viewerIsLikelyOrganizer(event, viewer));
  // The blank entry and "nobody" fall out, and the remaining key loses its leading blank.
  EXPECT_EQ(peekAttendeeEmails(event, {" me@work.test", "", "nobody"}), (std::vector<std::string>{"me@work.test"}));
  // Organizer and key both normalise to an empty string. Equal blanks must not make the viewer the
  // organizer.
  event.organizer = MailAddress{std::nullopt, "  "};
  EXPECT_FALSE(viewerIsLikelyOrganizer(event, {""}));
  // The caption changes between one address and two.
  EXPECT_EQ(peekCaption(1), QStringLiteral("Your availability for this slot"));
  EXPECT_EQ(peekCaption(2), QStringLiteral("Availability around this time"));
}

// Checks the window against instants built from wall-clock times, so the expected limits do not
// rely on the arithmetic being tested.
TEST(ReaderPeek, TheWindowIsTheDayOfTheStart) {
  const QTimeZone utc = QTimeZone::utc();
  const QTimeZone berlin("Europe/Berlin");
  // Gives the instant at which a clock in the zone shows the given date and time.
  const auto at = [](const QTimeZone& zone, int y, int m, int d, int h, int min) {
    return instantFromUnixSeconds(QDateTime(QDate(y, m, d), QTime(h, min), zone).toSecsSinceEpoch());
  };
  struct Case {
    QTimeZone zone;
    Instant start, end, dayStart, dayEnd;
  };
  // The Berlin meeting starts at 00:30 on March 28, which is 23:30 UTC on March 27; a window taken
  // from the UTC date would be a day early.
  const std::vector<Case> cases{
      // 23:30 to 00:30: only the day of the start.
      {utc, at(utc, 2027, 1, 5, 23, 30), at(utc, 2027, 1, 6, 0, 30), at(utc, 2027, 1, 5, 0, 0), at(utc, 2027, 1, 6, 0, 0)},
      // The day of the zone, not of UTC; a day of 23 hours when the clocks go forward.
      {berlin, at(berlin, 2027, 3, 28, 0, 30), at(berlin, 2027, 3, 28, 1, 30), at(berlin, 2027, 3, 28, 0, 0),
       at(berlin, 2027, 3, 29, 0, 0)},
  };
  for (const auto& c : cases) {
    const auto [from, to] = peekDayWindow(c.start, c.end, c.zone);
    EXPECT_EQ(from, c.dayStart);
    EXPECT_EQ(to, c.dayEnd);
  }
  // On March 28, 2027 Berlin skips an hour, so start of day to start of next day is 23 hours.
  // Adding a fixed 24 would end the window an hour too late.
  EXPECT_EQ(peekDayWindow(cases[1].start, cases[1].end, berlin).second - peekDayWindow(cases[1].start, cases[1].end, berlin).first,
            std::chrono::hours(23));
}

TEST(ReaderBody, PlainTextLinks) {
  // Blank text keeps its blanks and line break, unlike text with content, which is trimmed as the
  // next checks show.
  EXPECT_EQ(linkifiedHtml(q("  \n ")), q("<div style=\"white-space: pre-wrap\">  \n </div>"));
  // Covers several rules at once: the outer blanks go, "&" is escaped inside the href, and the
  // full stop after "c=2" stays outside the link.
  const QString one = linkifiedHtml(q("  See https://shop.example/a?b=1&c=2. Thanks  "));
  EXPECT_TRUE(one.contains(q("<a href=\"https://shop.example/a?b=1&amp;c=2\"")));
  EXPECT_TRUE(one.contains(q("</a>. Thanks</div>")));
  EXPECT_TRUE(one.startsWith(q("<div style=\"white-space: pre-wrap\">See ")));
  // Only the four known prefixes start a link, so "javascript:" remains text, and tags in the mail
  // are shown as characters.
  EXPECT_FALSE(linkifiedHtml(q("javascript:alert(1) and <b>x</b>")).contains(q("<a ")));
  EXPECT_TRUE(linkifiedHtml(q("<b>x</b>")).contains(q("&lt;b&gt;")));
  // The target gets a scheme, because an href without one would be relative.
  EXPECT_TRUE(linkifiedHtml(q("www.shop.example")).contains(q("href=\"http://www.shop.example\"")));
  EXPECT_TRUE(linkifiedHtml(q("mail mailto:a@x.example")).contains(q("href=\"mailto:a@x.example\"")));
  // The letter before "https" means the prefix does not start at a boundary.
  EXPECT_FALSE(linkifiedHtml(q("xhttps://no.example")).contains(q("<a ")));
  // In the colour the view gives for its theme.
  EXPECT_TRUE(linkifiedHtml(q("see www.shop.example"), q("#79c0ff")).contains(q("style=\"color: #79c0ff; text-decoration: underline\"")));
  // One line break per mail line ending, whichever the sender used.
  EXPECT_EQ(linkifiedHtml(q("One.\r\n\r\nTwo\rthree\nfour")),
            q("<div style=\"white-space: pre-wrap\">One.\n\nTwo\nthree\nfour</div>"));
  // The line break ends the link and is kept as text behind it. No colour is passed, so the
  // default of blue appears.
  EXPECT_EQ(linkifiedHtml(q("see https://a.example/x\r\nnext")),
            q("<div style=\"white-space: pre-wrap\">see <a href=\"https://a.example/x\" style=\"color: blue; "
              "text-decoration: underline\">https://a.example/x</a>\nnext</div>"));
}

TEST(ReaderAttachments, HostileNamesBecomeSafeBaseNames) {
  // Rows cover both kinds of path separator, leading dots, names with nothing usable left, control
  // characters and U+202E, which reverses the display order so that an extension can look like
  // another. The encoded "..=2F..=2Frun.sh" must end as "run.sh", so decoding has to come before
  // the path is cut off.
  const std::vector<std::pair<const char*, const char*>> cases{
      {"../../etc/passwd", "passwd"},
      {"..\\..\\evil.exe", "evil.exe"},
      {".bashrc", "bashrc"},
      {"...", "attachment"},
      {"", "attachment"},
      {"/", "attachment"},
      {"a\nb\r\t.txt", "ab.txt"},
      {"evil\u202Efdp.exe", "evilfdp.exe"},
      {"=?UTF-8?B?w6lzdMOpLnBkZg==?=", "\u00e9st\u00e9.pdf"},
      {"=?ISO-8859-1?Q?caf=E9_menu.pdf?=", "caf\u00e9 menu.pdf"},
      {"=?UTF-8?Q?..=2F..=2Frun.sh?=", "run.sh"},
      {"report.pdf", "report.pdf"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(safeAttachmentFileName(q(in)), q(out)) << in;
  // 504 characters go in. The cut has to come out of the stem, because the extension decides how
  // the file is treated on opening.
  const QString capped = safeAttachmentFileName(QString(500, QLatin1Char('x')) + q(".pdf"));
  EXPECT_EQ(capped.size(), kMaxAttachmentNameLength);
  EXPECT_TRUE(capped.endsWith(q(".pdf")));
}

// Names arrive as MIME encoded words: a hex pair is two hex digits (no sign, no blank), a word
// whose bytes do not decode stays as written, and the end of the word is read exactly.
TEST(ReaderAttachments, EncodedWordNamesDecodeExactly) {
  // In "a=3D?=" the "=" that is decoded stands right before the end mark and must not be confused
  // with it. Two neighbouring words join without the blank between them, and "_" stands for a
  // blank, giving "plan B v2.odt". "=-1" and "=+9" are not hex pairs, and "=C3" alone is half a
  // UTF-8 character, so those words stay as written.
  const std::vector<std::pair<const char*, const char*>> cases{
      {"=?UTF-8?Q?caf=C3=A9.pdf?=", "caf\u00e9.pdf"},
      {"=?UTF-8?Q?r=C3=A9sum=C3=A9?=", "r\u00e9sum\u00e9"},
      {"=?UTF-8?Q?a=3D?=", "a="},
      {"=?UTF-8?Q?note?=.txt", "note.txt"},
      {"=?UTF-8?Q?plan_B?= =?UTF-8?Q?_v2.odt?=", "plan B v2.odt"},
      {"=?UTF-8?B?w6k=?=.txt", "\u00e9.txt"},
      {"=?ISO-8859-1?Q?a=-1.txt?=", "=?ISO-8859-1?Q?a=-1.txt?="},
      {"=?ISO-8859-1?Q?a=+9.txt?=", "=?ISO-8859-1?Q?a=+9.txt?="},
      {"=?UTF-8?Q?a=E?=", "=?UTF-8?Q?a=E?="},
      {"=?UTF-8?Q?a=C3.txt?=", "=?UTF-8?Q?a=C3.txt?="},
      {"=?UTF-8?Q?a.txt", "=?UTF-8?Q?a.txt"},
      {"plain =? name.txt", "plain =? name.txt"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(safeAttachmentFileName(q(in)), q(out)) << in;
}

// High-risk names are refused; a name without an extension is not refused for that alone: the
// type its content reads as passes the same check.
TEST(ReaderAttachments, OpeningRefusesHighRiskNamesAndContent) {
  tovrin_test::TempDir dir;
  // The preferences file lies in the temporary folder, so the test starts from the defaults and
  // leaves the user's own settings alone.
  Preferences prefs(QString::fromStdString((dir.path() / "settings.json").string()));
  SecuritySettingsStore settings(prefs);
  // Capitals in the extension must not make a difference, as "setup.EXE" and "tool.AppImage" show.
  for (const char* name : {"setup.EXE", "launch.desktop", "x.sh", "tool.AppImage", "a.run", "s.py", "j.jar"})
    EXPECT_TRUE(isBlockedForOpening(settings, q(name))) << name;
  // "README" has no dot and "notes." has nothing after it; both count as having no extension and
  // pass the check by name.
  for (const char* name : {"doc.pdf", "photo.JPG", "README", "notes."}) EXPECT_FALSE(isBlockedForOpening(settings, q(name))) << name;
  EXPECT_FALSE(hasExtension(q("README")));
  EXPECT_FALSE(hasExtension(q("notes.")));
  EXPECT_TRUE(hasExtension(q("doc.pdf")));

  struct Case {
    QByteArray content;
    // The extension the content is refused as; no value means the content may be opened.
    std::optional<QString> blockedAs;
  };
  // The last sample is built with explicit lengths because it contains zero bytes, at which a
  // plain C string would end.
  const std::vector<Case> cases{
      {"hello, plain words\n", std::nullopt},
      {"%PDF-1.4\n%\xE2\xE3\xCF\xD3\n", std::nullopt},
      {"#!/bin/sh\necho owned\n", q("sh")},
      {"[Desktop Entry]\nType=Application\nExec=sh -c true\n", q("desktop")},
      {QByteArray("MZ\x90\x00\x03\x00\x00\x00", 8) + QByteArray(120, '\0') + QByteArray("PE\0\0", 4), q("exe")},
  };
  for (const auto& c : cases) EXPECT_EQ(blockedContentExtension(settings, c.content), c.blockedAs) << c.content.left(12).toStdString();
  // Allowing the extension has to lift both checks, the one by name and the one by content;
  // otherwise a permitted script would still be refused for what it contains.
  settings.setAttachmentAllowInAppOpenExtensions({q("sh")});
  EXPECT_FALSE(isBlockedForOpening(settings, q("x.sh")));
  EXPECT_EQ(blockedContentExtension(settings, "#!/bin/sh\necho owned\n"), std::nullopt);
}

// Runs the real file functions in a temporary folder and looks at the result with stat, since the
// permissions matter as much as the place.
TEST(ReaderAttachments, FilesGoOnlyIntoThePrivateFolder) {
  tovrin_test::TempDir dir;
  const QString runtime = QString::fromStdString(dir.path().string());
  const auto folder = privateAttachmentFolder(runtime);
  ASSERT_TRUE(folder.path.has_value()) << folder.error.toStdString();
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(*folder.path).constData(), &st), 0);
  // The mask leaves only the permission bits, because st_mode also holds the file type. The folder
  // is open to its owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  const QByteArray bytes("payload");
  QStringList written;
  // Climbing paths, an absolute path, a bare "..", nested folders and the same name twice. Each
  // must still give a file that can be written.
  for (const char* hostile : {"../../escape.txt", "/etc/cron.d/job", "..", "a/b/c.pdf", "same.pdf", "same.pdf"}) {
    const auto r = writeAttachmentForOpening(*folder.path, q(hostile), bytes);
    ASSERT_TRUE(r.path.has_value()) << hostile << r.error.toStdString();
    const QFileInfo info(*r.path);
    // Comparing the parent folder shows that the file lies directly inside, not in a subfolder
    // made from the name.
    EXPECT_EQ(info.absoluteDir().absolutePath(), QDir(*folder.path).absolutePath()) << hostile;
    ASSERT_EQ(::stat(QFile::encodeName(*r.path).constData(), &st), 0);
    // Readable and writable by the owner only, and not executable.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    QFile f(*r.path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), bytes);
    written << *r.path;
  }
  EXPECT_NE(written[4], written[5]);  // one file per opening
  // Six rounds, six files: nothing was overwritten and nothing went elsewhere.
  EXPECT_EQ(QDir(*folder.path).entryList(QDir::Files).size(), 6);
  EXPECT_FALSE(QFileInfo::exists(QDir(runtime).filePath(q("escape.txt"))));

  // A folder others can read, or a link in its place, is refused.
  tovrin_test::TempDir other;
  const QString loose = QString::fromStdString((other.path() / kAttachmentFolderName).string());
  // The folder exists beforehand with read access for others. It has to be refused, not used as it
  // is.
  ASSERT_EQ(::mkdir(QFile::encodeName(loose).constData(), 0755), 0);
  EXPECT_FALSE(privateAttachmentFolder(QString::fromStdString(other.path().string())).path.has_value());
  tovrin_test::TempDir linked;
  const QString link = QString::fromStdString((linked.path() / kAttachmentFolderName).string());
  // The link points to the folder that passed the checks above, so the link itself is the only
  // reason left for refusing it.
  ASSERT_EQ(::symlink(QFile::encodeName(*folder.path).constData(), QFile::encodeName(link).constData()), 0);
  EXPECT_FALSE(privateAttachmentFolder(QString::fromStdString(linked.path().string())).path.has_value());
}

TEST(ReaderAttachments, SaveWritesTheWholeFileOrReportsWhy) {
  tovrin_test::TempDir dir;
  const QString path = QString::fromStdString((dir.path() / "saved.pdf").string());
  // The path returned on success is only checked for presence; reading the file back shows that
  // the content is complete.
  const auto ok = saveAttachmentAs(path, QByteArray("%PDF-1.4"));
  ASSERT_TRUE(ok.path.has_value());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), QByteArray("%PDF-1.4"));
  // The folder "missing" does not exist, so the file cannot be created. The result must then carry
  // a reason and no path, since callers tell failure by the empty path.
  const auto bad = saveAttachmentAs(QString::fromStdString((dir.path() / "missing" / "x.pdf").string()), "x");
  EXPECT_FALSE(bad.path.has_value());
  EXPECT_FALSE(bad.error.isEmpty());
}

}  // namespace
