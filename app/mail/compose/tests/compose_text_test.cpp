// The text rules of composing and how sessions are seeded: subjects, quotes (received HTML
// sanitised), recipient fields read as RFC 5322 lists, Reply-To, forwarded attachments, edited
// drafts, the outside-domain warning and the vCard export.
#include <gtest/gtest.h>

#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QUrl>

#include "tovrin_app_compose/compose_session.hpp"
#include "tovrin_app_compose/compose_text.hpp"
#include "tovrin_app_compose/exports.hpp"
#include "tovrin_app_platform/app_clock.hpp"

namespace tovrin_app {
namespace {

using namespace compose;

std::string s(const QString& q) { return q.toStdString(); }

AccountID accountId() { return AccountID(*Uuid::parse("0A000000-0000-4000-8000-00000000000A")); }

// The defaults matter to the tests below: the first To address is the user's own, written in other
// letter case than the account's in context(), and the sender is somebody else.
Message message(const std::string& id, std::int64_t at = 1'700'000'000) {
  Message m(accountId(), id);
  m.receivedAt = instantFromUnixSeconds(at);
  m.subject = "Plans";
  m.from = MailAddress{std::string("Ann"), "ann@example.org"};
  m.to = {MailAddress{std::nullopt, "me@example.com"}, MailAddress{std::nullopt, "bob@example.net"}};
  m.bodyPlain = "Hello\nthere";
  m.threadId = "t1";
  return m;
}

// The account's address has capitals on purpose, so recognising the user among recipients works
// only when letter case is ignored. The signature comes as a pair, plain text first and HTML
// second, and the plain one brings its own two leading line feeds.
ComposeContext context() {
  ComposeContext c;
  Account a;
  a.id = accountId();
  a.emailAddress = "Me@Example.com";
  a.displayName = "Work";
  c.accounts = {a};
  c.signatures = [](const AccountID&) {
    return std::pair<QString, QString>{QStringLiteral("\n\n--\nMe"), QStringLiteral("<div>--<br/>Me</div>")};
  };
  return c;
}

TEST(ComposeText, Subjects) {
  // A prefix counts in any letter case but only with the colon directly after it, so "Re : x" gets
  // a second one. "Fw:" and "Fwd:" both count as forward prefixes, while a reply prefix does not
  // stop a forward from adding its own. Outer spaces are trimmed, and an empty subject gives the
  // bare prefix without a trailing space.
  const struct {
    const char* in;
    const char* reply;
    const char* forward;
  } cases[] = {
      {"  Meeting  ", "Re: Meeting", "Fwd: Meeting"},
      {"re: lunch", "re: lunch", "Fwd: re: lunch"},
      {"RE:lunch", "RE:lunch", "Fwd: RE:lunch"},
      {"Re : x", "Re: Re : x", "Fwd: Re : x"},
      {"", "Re:", "Fwd:"},
      {"  ", "Re:", "Fwd:"},
      {"Fw: notes", "Re: Fw: notes", "Fw: notes"},
      {"FWD: notes", "Re: FWD: notes", "FWD: notes"},
      {"Fwd:", "Re: Fwd:", "Fwd:"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(s(replySubject(QString::fromUtf8(c.in))), c.reply) << c.in;
    EXPECT_EQ(s(forwardSubject(QString::fromUtf8(c.in))), c.forward) << c.in;
  }
}

TEST(ComposeText, RecipientFieldsReadAsAddressLists) {
  // A comma separates recipients only outside quoted names and parenthesised comments, and an
  // escaped quote does not end a quoted name. Empty entries vanish. A semicolon is no separator,
  // so "Ann;Bob" stays one token.
  const struct {
    const char* field;
    std::vector<std::string> tokens;
  } cases[] = {
      {"a@x.org, b@y.org", {"a@x.org", "b@y.org"}},
      {"\"Doe, John\" <john@x.org>, ann@y.org", {"\"Doe, John\" <john@x.org>", "ann@y.org"}},
      {"John (Sales, East) <j@x.org>", {"John (Sales, East) <j@x.org>"}},
      {"\"a\\\", b\" <q@x.org>", {"\"a\\\", b\" <q@x.org>"}},
      {" , ,, ", {}},
      {"Ann;Bob", {"Ann;Bob"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> got;
    for (const auto& t : recipientTokens(QString::fromUtf8(c.field))) got.push_back(s(t));
    EXPECT_EQ(got, c.tokens) << c.field;
  }
  // Five entries go in and two come out. "Bob", "@x.org" and "a@b@c" are dropped without an error,
  // while "a@@b.org" is accepted as deliverable.
  const auto parsed = parseDeliverable(QStringLiteral("\"Doe, John\" <john@x.org>, Bob, a@@b.org, @x.org, a@b@c"));
  ASSERT_EQ(parsed.size(), 2u);
  EXPECT_EQ(parsed[0].name, std::optional<std::string>("Doe, John"));
  EXPECT_EQ(parsed[0].email, "john@x.org");
  EXPECT_EQ(parsed[1].email, "a@@b.org");
  // A formatted recipient reads back as itself, even with a comma in the name.
  const MailAddress doe{std::string("Doe, John"), "john@x.org"};
  EXPECT_EQ(parseDeliverable(formatRecipient(doe)), std::vector<MailAddress>{doe});
  // A name that only repeats the address, in whatever letter case, is left out, and the spaces
  // around the address are trimmed.
  EXPECT_EQ(s(formatRecipient(MailAddress{std::string("ANN@x.org"), " ann@x.org "})), "ann@x.org");
}

TEST(ComposeText, QuotesTheConversationOnScreenOldestFirst) {
  Message first = message("1", 100);
  first.bodyPlain.reset();
  first.to.clear();
  Message second = message("2", 200);
  second.cc = {MailAddress{std::nullopt, "carol@example.org"}};
  Message other = message("3", 150);
  other.threadId = "t2";
  // The list is out of order, holds one message twice and includes one of another thread dated
  // between the two others. The quote must therefore sort by date (100, then 200), drop the repeat
  // and skip the message dated 150, which would otherwise land in the middle.
  const std::vector<Message> shown = {second, other, first, second};

  // Two line feeds, then each message's headers, no attribution line; the To line is there even
  // for a message without recipients, the Cc line only with addresses.
  const QString date1 = quoteDate(first.receivedAt), date2 = quoteDate(second.receivedAt);
  const QString plain = quotedThreadBody(second, shown);
  EXPECT_EQ(s(plain), s(QStringLiteral("\n\n> From: Ann <ann@example.org>\n> Date: ") + date1 +
                        QStringLiteral("\n> Subject: Plans\n> To: \n> \n> (no content)\n\n> From: Ann <ann@example.org>\n> Date: ") +
                        date2 +
                        QStringLiteral("\n> Subject: Plans\n> To: me@example.com, bob@example.net\n> Cc: carol@example.org\n"
                                       "> \n> Hello\n> there\n")));
  // The HTML quote has the blocks alone, one <div> around them.
  const QString html = htmlQuotedThreadBody(second, shown);
  EXPECT_TRUE(html.startsWith(QStringLiteral("<div><blockquote"))) << s(html);
  EXPECT_FALSE(html.contains(QStringLiteral(" wrote:")));
  // One block for each of the two messages of the thread: the repeated entry adds none, and
  // neither does the message of the other thread.
  EXPECT_EQ(html.count(QStringLiteral("<blockquote")), 2);

  // Not on screen: two line feeds, the attribution line and the quoted body.
  EXPECT_EQ(s(quotedThreadBody(second, {})),
            s(QStringLiteral("\n\nOn ") + date2 + QStringLiteral(", Ann <ann@example.org> wrote:\n> Hello\n> there\n")));
  Message empty = second;
  empty.bodyPlain.reset();
  // In the attribution form a missing body leaves nothing after the attribution line. The "(no
  // content)" placeholder belongs to the form with headers.
  EXPECT_EQ(s(quotedThreadBody(empty, {})), s(QStringLiteral("\n\nOn ") + date2 + QStringLiteral(", Ann <ann@example.org> wrote:\n")));
  // One shown message with an empty body: six quoted lines.
  empty.cc.clear();
  empty.to.clear();
  EXPECT_EQ(s(quotedThreadBody(empty, {empty})),
            s(QStringLiteral("\n\n> From: Ann <ann@example.org>\n> Date: ") + date2 +
              QStringLiteral("\n> Subject: Plans\n> To: \n> \n> (no content)\n")));
}

// A quote's date is written in the user's locale, abbreviated, at the application clock's zone:
// no English words or order in another language.
TEST(ComposeText, QuoteDatesFollowTheLocaleAndTheClocksZone) {
  PinnedAppClock clock(QDate(2027, 1, 4), QTime(23, 30), "Pacific/Kiritimati");  // UTC+14
  // The default locale is shared by the whole process, so it is put back on every way out of the
  // test; otherwise later tests would format their dates in the language set here.
  const QLocale before;
  const auto restore = qScopeGuard([before] { QLocale::setDefault(before); });
  // 2027-01-04 22:00 UTC: the 5th at noon in Kiritimati.
  const Instant at = instantFromUnixSeconds(QDateTime(QDate(2027, 1, 4), QTime(22, 0), QTimeZone::utc()).toSecsSinceEpoch());
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  // 22:00 UTC plus 14 hours is 12:00 on the next day, so a date written in UTC would show the 4th
  // and fail here.
  EXPECT_EQ(s(quoteDate(at)), "5. Jan. 2027 12:00");
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  const QString us = quoteDate(at);
  // Only the beginning is compared, which leaves open how the locale data writes the PM marker and
  // the space before it.
  EXPECT_TRUE(us.startsWith(QStringLiteral("Jan 5, 2027 12:00"))) << s(us);
  EXPECT_FALSE(us.contains(QStringLiteral(" at "))) << s(us);
}

TEST(ComposeText, QuotedHtmlIsSanitisedAndHeadersEscaped) {
  Message m = message("1");
  m.from = MailAddress{std::string("A <&> B"), "ab@example.org"};
  // Each piece tries one way for active or remote content to get into the quote: a style block,
  // event handler attributes, a script, a remote image, a javascript: link and a frame.
  m.bodyHtml = SharedText(std::string(
      "<html><head><style>p{}</style></head><body onload=\"steal()\"><p onclick=\"x()\">Hi</p>"
      "<script>document.body.innerHTML=''</script><img src=\"https://tracker.example/p.gif\">"
      "<a href=\"javascript:alert(1)\">link</a><iframe src=\"https://x/\"></iframe></body></html>"));
  const QString html = htmlQuotedThreadBody(m, {});
  // The sender's name holds markup characters. Headers are put into the quote as text, so these
  // must come out as entities or they would be read as tags.
  EXPECT_TRUE(html.contains(QStringLiteral("<div>From: A &lt;&amp;&gt; B &lt;ab@example.org&gt;</div>")));
  // The img and a elements stay but lose their attributes. As </p> is followed directly by <img>,
  // the script went together with its content and not just its tags.
  EXPECT_TRUE(html.contains(QStringLiteral("<p>Hi</p><img><a>link</a>")));
  for (const char* bad : {"script", "onclick", "onload", "tracker.example", "javascript:", "iframe", "<style"})
    EXPECT_FALSE(html.contains(QLatin1String(bad))) << bad;
}

TEST(ComposeText, PlainTextBecomesEscapedHtmlWithItsLineBreaks) {
  // A CR LF pair makes one break, not two, and a line feed at the very end still makes one. Markup
  // in plain text is shown literally, double quotes included.
  const struct {
    const char* plain;
    const char* html;
  } cases[] = {
      {"", ""},
      {"Hello.", "Hello."},
      {"a < b & \"c\"\n\nd", "a &lt; b &amp; &quot;c&quot;<br><br>d"},
      {"line\r\nnext\n", "line<br>next<br>"},
      {"<script>x</script>", "&lt;script&gt;x&lt;/script&gt;"},
  };
  for (const auto& c : cases) EXPECT_EQ(s(htmlFromPlainText(QString::fromUtf8(c.plain))), c.html) << c.plain;
}

TEST(ComposeSession, RepliesHonourReplyToAndSkipTheUser) {
  Message m = message("1");
  m.replyTo = {MailAddress{std::string("List"), "list@example.org"}};
  // The user now stands in To twice, in different letter case, so reply-all has to drop both
  // entries and not just the first.
  m.to.push_back(MailAddress{std::nullopt, "ME@example.COM"});
  m.cc = {MailAddress{std::nullopt, "carol@example.org"}};
  const auto c = context();

  const auto reply = makeComposeSession(ComposeDraftKind::reply(m), c);
  // Reply-To takes the place of the sender, and the field holds the bare address without the name
  // "List".
  EXPECT_EQ(s(reply.to), "list@example.org");
  EXPECT_EQ(s(reply.subject), "Re: Plans");
  EXPECT_EQ(reply.sendingAccountId, std::optional(accountId()));
  // The caret's line, the signature, a blank line, then the quote (the anchor is not on
  // screen: its attribution form).
  EXPECT_TRUE(reply.bodyText.startsWith(QStringLiteral("\n\n\n--\nMe\n\nOn "))) << s(reply.bodyText);
  EXPECT_TRUE(reply.bodyText.contains(QStringLiteral(" wrote:\n> Hello\n> there\n")));
  EXPECT_TRUE(reply.bodyHtml.startsWith(QStringLiteral("<div><br/></div><div>--<br/>Me</div><br/><div><blockquote")))
      << s(reply.bodyHtml);
  EXPECT_FALSE(reply.bodyHtml.contains(QStringLiteral(" wrote:")));
  // Without a signature the body is the quote as it is, with its two leading line feeds.
  auto bare = c;
  bare.signatures = [](const AccountID&) { return std::pair<QString, QString>(); };
  const auto unsigned_ = makeComposeSession(ComposeDraftKind::reply(m), bare);
  EXPECT_EQ(s(unsigned_.bodyText), s(quotedThreadBody(m, {})));
  EXPECT_TRUE(unsigned_.bodyHtml.startsWith(QStringLiteral("<div><br/></div><br/><div><blockquote")));
  // A forward quotes as a reply does.
  bare.shownMessages = {m};
  // The message is now among those on screen, so both sides use the quote form with headers
  // instead of the attribution line.
  EXPECT_EQ(s(makeComposeSession(ComposeDraftKind::forward(m), bare).bodyText), s(quotedThreadBody(m, {m})));

  const auto all = makeComposeSession(ComposeDraftKind::replyAll(m), c);
  // The Reply-To address comes first, then the original To without the user's two entries, which
  // leaves Bob.
  EXPECT_EQ(s(all.to), "list@example.org, bob@example.net");
  EXPECT_EQ(s(all.cc), "carol@example.org");
  // Nor in the Cc: the user (in any letter case), anyone the To names, a name twice.
  m.cc = {MailAddress{std::nullopt, "carol@example.org"}, MailAddress{std::string("Me"), "Me@Example.com"},
          MailAddress{std::nullopt, "BOB@example.net"}, MailAddress{std::nullopt, "Carol@example.org"},
          MailAddress{std::nullopt, "dan@example.org"}};
  // Two of the five Cc entries remain. The user is dropped, Bob is already in To, and the second
  // Carol repeats the first, whose spelling is kept.
  EXPECT_EQ(s(makeComposeSession(ComposeDraftKind::replyAll(m), c).cc), "carol@example.org, dan@example.org");

  m.replyTo.clear();
  // Once Reply-To is empty, the reply goes to the sender.
  EXPECT_EQ(s(makeComposeSession(ComposeDraftKind::reply(m), c).to), "ann@example.org");
}

// Replies name their parent and its thread; forwards keep the thread's references only; a
// parent without References threads by its own In-Reply-To.
// A mailto: link fills what the composer shows (addresses, subject, the body above the
// signature) and nothing else.
TEST(ComposeSession, MailtoLinksFillAddressesSubjectAndBody) {
  auto c = context();
  // A link has no parent message whose account could be used, so the context names one.
  c.contextAccountId = accountId();
  // Header names match in any letter case. Percent escapes are decoded after the query is split,
  // so %26 gives an ampersand inside the subject and does not end it, and a plus sign stays a
  // plus. Addresses before the question mark are kept as written, while repeated "to" fields are
  // joined with a comma and a space. Fields such as "attach" and "in-reply-to" are ignored, so a
  // link cannot add a local file or tie the message to a thread.
  const struct {
    const char* url;
    const char* to;
    const char* cc;
    const char* bcc;
    const char* subject;
  } cases[] = {
      {"mailto:pat@example.org", "pat@example.org", "", "", ""},
      {"mailto:pat@example.org,lee@example.org?cc=kim@example.org&BCC=me@example.org&Subject=Q3%20plan%20%26%20budget",
       "pat@example.org,lee@example.org", "kim@example.org", "me@example.org", "Q3 plan & budget"},
      {"mailto:?to=pat@example.org&to=lee@example.org&subject=a+b", "pat@example.org, lee@example.org", "", "", "a+b"},
      {"mailto:pat@example.org?in-reply-to=%3Cx@y%3E&attach=/etc/passwd", "pat@example.org", "", "", ""},
  };
  for (const auto& k : cases) {
    const auto session = mailtoComposeSession(QUrl(QString::fromUtf8(k.url)), c);
    EXPECT_EQ(s(session.to), k.to) << k.url;
    EXPECT_EQ(s(session.cc), k.cc) << k.url;
    EXPECT_EQ(s(session.bcc), k.bcc) << k.url;
    EXPECT_EQ(s(session.subject), k.subject) << k.url;
    EXPECT_TRUE(session.attachments.empty());
    EXPECT_FALSE(session.inReplyTo.has_value());
  }
  // The encoded CR LF becomes a single line feed. The decoded "<b>" stays as typed in the plain
  // body but has to be escaped in the HTML one, since the link's text must not act as markup.
  const auto withBody = mailtoComposeSession(QUrl(QStringLiteral("mailto:pat@example.org?body=Hi%0D%0A%3Cb%3Ethere")), c);
  EXPECT_EQ(s(withBody.bodyText), "Hi\n<b>there\n\n\n--\nMe");
  // Searching backwards from position 0 can match only at the very start, so this checks what the
  // HTML begins with.
  EXPECT_EQ(s(withBody.bodyHtml).rfind("<p>Hi", 0), 0u);
  EXPECT_NE(s(withBody.bodyHtml).find("&lt;b&gt;there"), std::string::npos);
  EXPECT_NE(s(withBody.bodyHtml).find("<div>--<br/>Me</div>"), std::string::npos);
}

TEST(ComposeSession, RepliesAndForwardsKeepTheirThread) {
  Message m = message("1");
  m.internetMessageId = "<p@example.org>";
  m.references = {"<r1@example.org>", "<r2@example.org>"};
  const auto c = context();
  // The parent's own references in their order, then the parent's id at the end.
  const std::vector<std::string> chain{"<r1@example.org>", "<r2@example.org>", "<p@example.org>"};
  for (const auto& kind : {ComposeDraftKind::reply(m), ComposeDraftKind::replyAll(m)}) {
    const auto reply = makeComposeSession(kind, c);
    EXPECT_EQ(reply.inReplyTo, std::optional<std::string>("<p@example.org>"));
    EXPECT_EQ(reply.references, chain);
  }
  const auto forward = makeComposeSession(ComposeDraftKind::forward(m), c);
  // A forward keeps the chain of references but is no answer, so it names no parent.
  EXPECT_FALSE(forward.inReplyTo);
  EXPECT_EQ(forward.references, chain);

  // With the references gone, the parent's In-Reply-To stands in for them ahead of its own id,
  // giving a chain of two.
  m.references.clear();
  m.inReplyTo = "<r2@example.org>";
  EXPECT_EQ(makeComposeSession(ComposeDraftKind::reply(m), c).references,
            (std::vector<std::string>{"<r2@example.org>", "<p@example.org>"}));
  // A parent without any ids must give an empty list, not one that holds an empty id.
  m.inReplyTo.reset();
  m.internetMessageId.reset();
  EXPECT_TRUE(makeComposeSession(ComposeDraftKind::reply(m), c).references.empty());
  EXPECT_TRUE(makeComposeSession(ComposeDraftKind::newMessage(), c).references.empty());
}

// A repeated meeting names its rhythm in full, anchored on the start as the invitation writes it
// (UTC): the weekday of a weekly one, the day of the month of a monthly one.
TEST(ComposeSession, MeetingRecurrenceRulesNameTheirDay) {
  // The two December and January starts are one second apart, on either side of midnight UTC. The
  // monthly rule moves from day 31 to day 1 between them, so a rule worked out in a local zone
  // could name the wrong day. A daily rule needs no day part, and no repetition gives no rule at
  // all.
  const struct {
    MeetingRecurrencePreset preset;
    std::int64_t start;
    std::optional<std::string> rule;
  } cases[] = {
      {MeetingRecurrencePreset::none, 1'800'000'000, std::nullopt},
      {MeetingRecurrencePreset::daily, 1'800'000'000, "FREQ=DAILY"},
      {MeetingRecurrencePreset::weekly, 1'800'000'000, "FREQ=WEEKLY;BYDAY=FR"},     // Fri 15 Jan 2027 08:00 UTC
      {MeetingRecurrencePreset::weekly, 1'798'761'599, "FREQ=WEEKLY;BYDAY=TH"},     // Thu 31 Dec 2026 23:59:59 UTC
      {MeetingRecurrencePreset::monthly, 1'798'761'599, "FREQ=MONTHLY;BYMONTHDAY=31"},
      {MeetingRecurrencePreset::monthly, 1'798'761'600, "FREQ=MONTHLY;BYMONTHDAY=1"},  // New Year, 00:00 UTC
  };
  for (const auto& c : cases)
    EXPECT_EQ(meetingRecurrenceRule(c.preset, instantFromUnixSeconds(c.start)), c.rule) << c.start;
}

TEST(ComposeSession, ForwardKeepsAttachmentsAndEditedDraftKeepsItsServerCopy) {
  Message m = message("draft-1");
  m.attachments = {MessageAttachment{"a.pdf", "application/pdf", 3, std::nullopt, std::string("AAAA")}};
  // The stored draft already ends with the signature, so adding it again on opening would double
  // it with every edit.
  m.bodyPlain = "Draft text\n\n--\nMe";
  const auto c = context();

  const auto forward = makeComposeSession(ComposeDraftKind::forward(m), c);
  EXPECT_EQ(forward.attachments, m.attachments);
  EXPECT_TRUE(forward.to.isEmpty());
  EXPECT_EQ(s(forward.subject), "Fwd: Plans");

  const auto edit = makeComposeSession(ComposeDraftKind::editDraft(m), c);
  EXPECT_EQ(edit.attachments, m.attachments);
  EXPECT_EQ(edit.serverDraftMessageId, std::optional(m.id));
  EXPECT_EQ(s(edit.bodyText), "Draft text\n\n--\nMe") << "no second signature";
  // Editing restores the recipients as they were saved. The user's own address stays, unlike in a
  // reply to all.
  EXPECT_EQ(s(edit.to), "me@example.com, bob@example.net");
}

TEST(ComposeSession, NewMessagesAndMeetingRequests) {
  auto c = context();
  c.contextAccountId = accountId();
  const auto plain = makeComposeSession(ComposeDraftKind::newMessage(), c);
  // The body is the signature alone with its own two line feeds; the extra line that a reply puts
  // in front for the caret is not added.
  EXPECT_EQ(s(plain.bodyText), "\n\n--\nMe");
  EXPECT_TRUE(plain.isHtmlEnabled);
  // 36 characters is the text form of a UUID with hyphens and without braces.
  EXPECT_EQ(plain.id.size(), 36);

  // The seed in the context, not the draft kind, makes this a meeting request: the kind below is
  // still a new message. The two times are 3600 seconds apart, a one-hour meeting.
  c.meetingSeed = MeetingInviteComposeSeed{instantFromUnixSeconds(1'800'000'000),
                                           instantFromUnixSeconds(1'800'003'600), std::nullopt};
  const auto meeting = makeComposeSession(ComposeDraftKind::newMessage(), c);
  EXPECT_TRUE(meeting.isMeetingInvite);
  EXPECT_EQ(s(meeting.subject), "Meeting request");
  EXPECT_TRUE(meeting.bodyText.startsWith(QStringLiteral("I would like to schedule a meeting.\n\nWhen: ")));
  EXPECT_TRUE(meeting.bodyHtml.startsWith(QStringLiteral("<p>I would like to schedule a meeting.<br/><br/>When: ")));

  // With no account to send from there is no signature either, and the session is still created
  // with an empty body.
  ComposeContext none;
  const auto empty = makeComposeSession(ComposeDraftKind::newMessage(), none);
  EXPECT_FALSE(empty.sendingAccountId);
  EXPECT_TRUE(empty.bodyText.isEmpty());
}

TEST(ComposeText, OutsideDomainWarning) {
  // Domains are compared by their registrable part: mail.example.com and sub.example.com both come
  // down to example.com, so neither recipient counts as outside.
  EXPECT_TRUE(externalRecipientDomainWarnings(QStringLiteral("me@mail.example.com"),
                                              QStringLiteral("a@example.com, B <b@sub.example.com>"), QString())
                  .isEmpty());
  const auto w = externalRecipientDomainWarnings(QStringLiteral("me@example.com"),
                                                 QStringLiteral("x@other.org, y@b.co.uk"),
                                                 QStringLiteral("z@mail.other.org, Bob"));
  ASSERT_EQ(w.size(), 1);
  EXPECT_EQ(s(w.front()),
            "To/Cc include registrable domain(s) outside your sending account (b.co.uk, other.org). Confirm you "
            "meant to email those addresses.");
  // Without a sending address there is no domain to compare with, so nothing is reported as
  // outside.
  EXPECT_TRUE(externalRecipientDomainWarnings(QString(), QStringLiteral("x@other.org"), QString()).isEmpty());
  // An address with nothing after its at sign names no domain: its local part is none.
  const auto halfTyped = externalRecipientDomainWarnings(QStringLiteral("me@example.com"),
                                                         QStringLiteral("bob@, x@other.org"), QStringLiteral("@"));
  ASSERT_EQ(halfTyped.size(), 1);
  EXPECT_EQ(s(halfTyped.front()),
            "To/Cc include registrable domain(s) outside your sending account (other.org). Confirm you meant to "
            "email those addresses.");
  // A sender with nothing after the at sign is treated like a missing one: no domain, hence no
  // warning.
  EXPECT_TRUE(externalRecipientDomainWarnings(QStringLiteral("me@"), QStringLiteral("x@other.org"), QString()).isEmpty());
}

}  // namespace
}  // namespace tovrin_app
