// Rules carried by the records: message equality and body rules, calendar questions,
// free/busy merging, automatic-reply windows, sync rows, presentation identities and
// the provider protocols' defaults.
#include <gtest/gtest.h>

#include <QTimeZone>

#include "tovrin_app/presentation.hpp"
#include "tovrin_app/provider_error.hpp"
#include "tovrin_app/providers.hpp"
#include "tovrin_app/sync_activity.hpp"
#include "tovrin_app/text.hpp"

namespace tovrin_app {
namespace {

// Given in lower case, while the ids built from it print it in upper case, as the expected strings
// in IdentitiesTable show. The dereference relies on parse succeeding, since it runs during static
// initialisation, before a test could report a failure.
const AccountID kAccount{*Uuid::parse("6f9619ff-8b86-d011-b42d-00c04fc964ff")};
Instant at(std::int64_t s) { return instantFromUnixSeconds(s); }

// A message with fixed id, sender, subject and time. Two calls give equal values, so a difference
// found in a test comes from the field that test set.
Message base() {
  Message m(kAccount, "m1");
  m.from = MailAddress{"Ann", "ann@x.test"};
  m.subject = "Hello";
  m.receivedAt = at(100);
  return m;
}

TEST(MessageEquality, ListFieldsAndFingerprint) {
  const Message a = base();
  Message b = a;
  // Recipients, labels, thread and pending read state take no part in equality. Equal messages
  // must also hash alike, or hashed containers would hold the same message twice.
  b.to = {MailAddress{std::nullopt, "z@x"}};
  b.labels = {"l"};
  b.threadId = "t";
  b.syncReadState = true;
  EXPECT_EQ(a, b);
  EXPECT_EQ(hashValue(a), hashValue(b));

  Message c = a;
  // With no body loaded the fingerprint is 0. Knowing that the store holds one raises it to 1,
  // which is enough to make the messages differ.
  c.storeHasBodyPayload = true;
  EXPECT_NE(a, c);
  EXPECT_EQ(a.bodyListDisplayFingerprint(), 0u);
  EXPECT_EQ(c.bodyListDisplayFingerprint(), 1u);

  const std::string head(4096, 'a');
  Message h1 = a, h2 = a;
  h1.bodyHtml = SharedText(head + "xxxx");
  h2.bodyHtml = SharedText(head + "yyyy");
  EXPECT_EQ(h1, h2);  // differences after the first 4096 characters with equal lengths
  // The length is still 4100 characters, but the first one changed. It lies inside the compared
  // prefix, so the messages differ.
  h2.bodyHtml = SharedText("b" + head.substr(1) + "xxxx");
  EXPECT_NE(h1, h2);
  // Characters are user-perceived: 4096 "é" written with a combining accent span 12288 bytes.
  std::string accents;
  for (int k = 0; k < 4096; ++k) accents += "e\u0301";
  Message g1 = a, g2 = a;
  // Both bodies are 12291 bytes long, and the differing tails begin right after the 4096th
  // character.
  g1.bodyHtml = SharedText(accents + "AAA");
  g2.bodyHtml = SharedText(accents + "BBB");
  EXPECT_EQ(g1, g2);
}

// A message too large to download says so in the list, with its size, in place of its preview;
// it differs from the same message unmarked.
TEST(MessageListRules, ATooLargeMessageShowsItsSizeInPlaceOfItsPreview) {
  Message m = base();
  m.snippet = "Preview";
  EXPECT_EQ(m.listSnippet(), std::optional<std::string>("Preview"));
  Message large = m;
  // Sizes use steps of 1024, so 300 shifted left by 20 bits is exactly 300 MB.
  large.tooLargeBytes = std::int64_t{300} << 20;
  EXPECT_EQ(large.listSnippet(), std::optional<std::string>("Too large to download (300 MB)"));
  EXPECT_NE(large, m);
  EXPECT_NE(hashValue(large), hashValue(m));
  // Refused without a size: the least it can be, said as such.
  Message unsaid = m;
  // One byte over 192 MB still prints as 192, because the tiny fraction is lost when the text is
  // made.
  unsaid.tooLargeBytes = (std::int64_t{192} << 20) + 1;
  unsaid.tooLargeAtLeast = true;
  EXPECT_EQ(unsaid.listSnippet(), std::optional<std::string>("Too large to download (at least 192 MB)"));
  EXPECT_EQ(unsaid.tooLargeSizeText(), "at least 192 MB");
  EXPECT_EQ(large.tooLargeSizeText(), "300 MB");
  Message sized = unsaid;
  // The size stays the same here. The flag alone makes the two unequal, since the list shows a
  // different text for each.
  sized.tooLargeAtLeast = false;
  EXPECT_NE(unsaid, sized);
  // A unit starts at 1024 of the one below: 1023 stays in bytes and 1536 / 1024 gives 1.5 KB.
  // Whole values show no decimal. The 64-bit type matters in the last row, as 5 shifted left by 30
  // bits does not fit a 32-bit int.
  const std::vector<std::pair<std::int64_t, std::string>> sizes = {
      {0, "0 bytes"}, {1023, "1023 bytes"}, {1536, "1.5 KB"}, {std::int64_t{30} << 20, "30 MB"},
      {(std::int64_t{5} << 30) / 2, "2.5 GB"}};
  for (const auto& [bytes, text] : sizes) EXPECT_EQ(Message::sizeText(bytes), text) << bytes;
}

// The count is in grapheme clusters, so a cut may not fall inside CR LF, between a letter and its
// accent, or within a joined emoji. Asking for more than there is returns the whole text, and
// asking for 0 returns an empty one.
TEST(TextRules, PrefixOfUserPerceivedCharacters) {
  const struct {
    const char* name;
    std::string text;
    std::size_t count;
    std::string prefix;
  } cases[] = {
      {"ascii", "abcdef", 3, "abc"},
      {"CR LF is one character", "a\r\nb", 2, "a\r\n"},
      {"combining mark joins the last ascii character", "abe\u0301x", 3, "abe\u0301"},
      {"family emoji is one character", "\U0001F468\u200D\U0001F469\u200D\U0001F467!", 1,
       "\U0001F468\u200D\U0001F469\u200D\U0001F467"},
      {"shorter than asked", "\u00e9t\u00e9", 10, "\u00e9t\u00e9"},
      {"nothing asked", "abc", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(text::prefixGraphemes(c.text, c.count), c.prefix);
  }
  std::string longMarks;
  // Each character is one byte of "a" plus three marks of two bytes, 7 in all. The 4096 characters
  // kept therefore span 28672 of the 35000 bytes.
  for (int k = 0; k < 5000; ++k) longMarks += "a\u0301\u0302\u0303";
  EXPECT_EQ(text::prefixGraphemes(longMarks, 4096).size(), 4096u * 7);
  // Trimming covers Unicode spaces too: the ideographic space, the no-break space and the
  // paragraph separator go, while the space between x and y stays.
  EXPECT_EQ(text::trimmed("\u3000\u00a0 x y\u2029\t"), "x y");
  // Upper-casing can lengthen a text, as the single sharp s becomes two letters.
  EXPECT_EQ(text::uppercased("stra\u00dfe"), "STRASSE");
}

TEST(MessageEquality, FingerprintIsComputedOncePerBodyVersion) {
  Message a = base();
  a.bodyHtml = SharedText(std::string(1 << 20, 'x'));
  const Message copy = a;  // shares the body and its cached hash
  EXPECT_EQ(a.bodyListDisplayFingerprint(), copy.bodyListDisplayFingerprint());
  // Equal addresses show that the copy refers to the same string object and did not duplicate the
  // megabyte.
  EXPECT_EQ(&a.bodyHtml->str(), &copy.bodyHtml->str());
  // Assigning a new body detaches only this message. The copy keeps the old text and the old
  // fingerprint, so the two now differ.
  a.bodyHtml = SharedText(std::string(1 << 20, 'y'));  // a new version, a new fingerprint
  EXPECT_NE(a.bodyListDisplayFingerprint(), copy.bodyListDisplayFingerprint());
  EXPECT_NE(a, copy);
}

// A stand-in for the reader's MIME helpers with fixed answers.
class FakeMime : public MimeBodyServices {
 public:
  // The answer given for every message. Tests flip it to play a body that must, or need not, be
  // read again from the store.
  bool hydrate = false;
  // Returned as the display bodies whatever the message holds, so a test can tell this text from
  // the message's own.
  DisplayBodies bodies;
  mutable int decodeCalls = 0;
  bool needsStoreBodyHydration(const Message&) const override { return hydrate; }
  DisplayBodies displayBodies(const Message&) const override { return bodies; }
  // Just part index 1 can be decoded, and its data is the raw source handed in. Other indexes fail
  // with nullopt.
  std::optional<DecodedAttachment> decodeAttachment(const Bytes& raw, std::int64_t index) const override {
    ++decodeCalls;
    if (index != 1) return std::nullopt;
    return DecodedAttachment{MessageAttachment{"p", "t", 1, index, std::nullopt}, raw};
  }
};

TEST(MessageBodyRules, HydrationTable) {
  FakeMime mime;
  Message outbox = base();
  // The message has no body at all, yet membership of the local outbox makes it count as readable,
  // so nothing is fetched for it.
  outbox.mailboxIds = {MailboxID(kAccount, "local-outbox")};
  EXPECT_TRUE(hasReaderBodyInMemory(outbox, mime));
  EXPECT_FALSE(needsBodyMemoryHydration(outbox, mime));

  Message spaces = base();
  // A body of spaces counts as renderable, but normalising still replaces it with what the MIME
  // helper offers for display.
  spaces.bodyHtml = SharedText("   ");
  EXPECT_TRUE(spaces.hasRenderableBodyInMemory());
  mime.bodies = {std::string("<p>shown</p>"), std::nullopt};
  normalizeLoadedBodyForDisplay(spaces, mime);
  EXPECT_EQ(spaces.bodyHtml->str(), "<p>shown</p>");

  Message stale = base();
  stale.bodyPlain = "text";
  // With some text in memory, the MIME helper's answer decides. True means the text is not good
  // enough for the reader and must be loaded, and false lets the same text stand.
  mime.hydrate = true;
  EXPECT_FALSE(hasReaderBodyInMemory(stale, mime));
  EXPECT_TRUE(needsBodyMemoryHydration(stale, mime));
  mime.hydrate = false;
  EXPECT_TRUE(hasReaderBodyInMemory(stale, mime));

  Message repaired = base();
  // A whole document stored with escaped tags is unescaped and its outer spaces are dropped. The
  // fake still offers "<p>shown</p>" here, but the message's own HTML wins, and the plain body is
  // left alone.
  repaired.bodyHtml = SharedText("  &lt;html&gt;&lt;body class=\"a\"&gt;x&lt;/body&gt;&lt;/html&gt; ");
  repaired.bodyPlain = "plain stays";
  normalizeLoadedBodyForDisplay(repaired, mime);
  EXPECT_EQ(repaired.bodyHtml->str(), "<html><body class=\"a\">x</body></html>");
  EXPECT_EQ(repaired.bodyPlain, "plain stays");
  // The repair also handles a single escaped bracket that closes an otherwise normal tag, without
  // touching the rest.
  EXPECT_EQ(maybeRepairStoredHTML("<a href=\"x\"&gt;y</a>"), "<a href=\"x\">y</a>");
}

TEST(MessageBodyRules, AttachmentPayloadTable) {
  FakeMime mime;
  Message m = base();
  // A message without attachments has nothing to load.
  EXPECT_FALSE(needsAttachmentPayloadHydration(m, mime));
  // Stored payloads are base64 and may be wrapped over lines. The CR LF in the middle is skipped:
  // "SGVs" gives "Hel" and "bG8=" gives "lo".
  m.attachments = {MessageAttachment{"a", "t", 3, std::nullopt, std::string("SGVs\r\nbG8=")}};
  EXPECT_EQ(decodedPayload(m.attachments[0], m, mime)->data, (Bytes{'H', 'e', 'l', 'l', 'o'}));
  // A payload of spaces counts as missing. What remains is the part index, which is useful only
  // together with the raw source.
  m.attachments = {MessageAttachment{"a", "t", 3, 1, std::string("  ")}};
  EXPECT_TRUE(needsAttachmentPayloadHydration(m, mime));  // no raw source
  m.rawRFC822 = Bytes{'r'};
  EXPECT_FALSE(needsAttachmentPayloadHydration(m, mime));  // decoded from the raw source
  // This one has neither payload nor part index, so the raw source cannot supply it. A single such
  // attachment makes the whole message need loading, although the first can be decoded.
  m.attachments.push_back(MessageAttachment{"b", "t", 3, std::nullopt, std::nullopt});
  EXPECT_TRUE(needsAttachmentPayloadHydration(m, mime));
}

TEST(MessageHeaderRules, RepairAndMergeTable) {
  Message m = base();
  // The placeholder subject is recognised after trimming and in any case.
  m.subject = "  (NO SUBJECT) ";
  EXPECT_TRUE(m.needsListHeaderRepair());
  m.subject = "Hi";
  EXPECT_FALSE(m.needsListHeaderRepair());
  // With a real subject in place the sender decides. An address without a display name asks for
  // repair, but text without an @ and the placeholder address do not.
  m.from = MailAddress{std::nullopt, "bob@x.test"};
  EXPECT_TRUE(m.needsListHeaderRepair());
  m.from = MailAddress{std::string(" "), "bob"};
  EXPECT_FALSE(m.needsListHeaderRepair());
  m.from = MailAddress{std::nullopt, "unknown@unknown.invalid"};
  EXPECT_FALSE(m.needsListHeaderRepair());

  Message richer = base();
  richer.subject = "Real";
  richer.snippet = "snip";
  Message placeholder = base();
  placeholder.subject = "";
  placeholder.from = MailAddress{std::nullopt, "unknown@unknown.invalid"};
  // The placeholder subject, the unknown sender and the missing snippet are each filled from the
  // richer message.
  const Message merged = placeholder.mergingRicherListHeaders(richer);
  EXPECT_EQ(merged.subject, "Real");
  EXPECT_EQ(merged.from, richer.from);
  EXPECT_EQ(merged.snippet, "snip");

  Message bothPlaceholders = placeholder;
  Message other = placeholder;
  // One placeholder subject does not replace another, so the empty one is kept. The sender still
  // gains the name, although both addresses are the same placeholder.
  other.subject = "(no subject)";
  other.from.name = "Named";
  const Message kept = bothPlaceholders.mergingRicherListHeaders(other);
  EXPECT_EQ(kept.subject, "");
  EXPECT_EQ(kept.from.name, "Named");
  EXPECT_EQ(kept.from.email, "unknown@unknown.invalid");
}

TEST(ColourCategories, ServerMappingTable) {
  EXPECT_EQ(serverCategoryLabel(MessageColorCategory::purple), "Purple");
  EXPECT_EQ(gmailCategoryLabelName(MessageColorCategory::gray), "Tovrin/Gray");
  // Names are trimmed and compared in any case, and unrecognised ones are passed over. The
  // spelling must match, so "Grey" in the next check finds nothing.
  EXPECT_EQ(categoryFromGraphCategories({"Important", "  RED "}), MessageColorCategory::red);
  EXPECT_EQ(categoryFromGraphCategories({"Grey"}), std::nullopt);
  // "Tovrin/Teal" names no known colour and is skipped. The plain "Blue" after it counts even
  // without the prefix.
  EXPECT_EQ(categoryFromGmailLabelNames({"Tovrin/Teal", "Blue"}), MessageColorCategory::blue);
  // The prefix must match in case, unlike the spaces before it, which are trimmed away as the next
  // check shows.
  EXPECT_EQ(categoryFromGmailLabelNames({"tovrin/Green"}), std::nullopt);
  EXPECT_EQ(categoryFromGmailLabelNames({" Tovrin/Green"}), MessageColorCategory::green);
  // Ids are looked up in the name table first. "L9" has no entry and is ignored, and an empty
  // table yields no category.
  EXPECT_EQ(categoryFromGmailLabelIds({"L1", "L9"}, {{"L1", "Tovrin/Orange"}}), MessageColorCategory::orange);
  EXPECT_EQ(categoryFromGmailLabelIds({"L1"}, {}), std::nullopt);
}

// The second address is the owner of a mailbox opened by delegation. Calendar questions may match
// on either address.
Account viewer(std::string email, std::optional<std::string> delegated = std::nullopt) {
  Account a;
  a.emailAddress = std::move(email);
  a.delegatedMailboxOwnerEmail = std::move(delegated);
  return a;
}

CalendarAttendee attendee(std::string email, MeetingResponseStatus s) {
  return CalendarAttendee{MailAddress{std::nullopt, std::move(email)}, s, false};
}

TEST(CalendarQuestions, ViewerOrganiserEditorTable) {
  CalendarEvent e(std::nullopt, kAccount, "c", "e", "T", at(0), at(60));
  // The blank address comes first to show that it matches nobody. The viewer is listed twice with
  // different answers, and the first match, found despite case and a trailing space, gives
  // accepted.
  e.attendees = {attendee("", MeetingResponseStatus::declined), attendee("ME@x.test ", MeetingResponseStatus::accepted),
                 attendee("me@x.test", MeetingResponseStatus::declined),
                 attendee("boss@x.test", MeetingResponseStatus::tentative)};
  EXPECT_EQ(e.attendeeResponseStatus(viewer("me@x.test")), MeetingResponseStatus::accepted);
  // The account's own address is not invited, so the delegated owner's entry answers instead.
  EXPECT_EQ(e.attendeeResponseStatus(viewer("other@x.test", "boss@x.test")), MeetingResponseStatus::tentative);
  EXPECT_EQ(e.attendeeResponseStatus(viewer("")), std::nullopt);
  EXPECT_EQ(e.attendeeResponseStatus(viewer("nobody@x.test")), std::nullopt);

  CalendarEvent solo(std::nullopt, kAccount, "c", "e", "T", at(0), at(60));
  // With no organiser, attendees or invitation method, the event is the viewer's own to edit. A
  // request method alone takes that away, in lower case too.
  EXPECT_TRUE(solo.canOpenFullCalendarEditor(viewer("me@x.test")));
  solo.calendarMethod = "request";
  EXPECT_FALSE(solo.canOpenFullCalendarEditor(viewer("me@x.test")));
  CalendarEvent invited = e;
  // Attendees without a known organiser also close the editor. Once the viewer is the organiser,
  // below, it opens in spite of both the attendees and the method.
  EXPECT_FALSE(invited.canOpenFullCalendarEditor(viewer("me@x.test")));
  invited.organizer = MailAddress{std::nullopt, " Me@X.test"};
  invited.calendarMethod = "REQUEST";
  EXPECT_TRUE(invited.isOrganizer(viewer("me@x.test")));
  EXPECT_TRUE(invited.canOpenFullCalendarEditor(viewer("me@x.test")));
  EXPECT_TRUE(invited.isOrganizer(viewer("x@x.test", "me@x.test")));
  EXPECT_FALSE(invited.isOrganizer(viewer("x@x.test")));
  // Two empty addresses do not count as equal, otherwise an event without an organiser address
  // would belong to an account without one.
  EXPECT_FALSE(normalizedEmailEquals(std::string(""), std::string("")));
}

TEST(CalendarQuestions, DayIntersectionInAZone) {
  const QTimeZone berlin("Europe/Berlin");
  ASSERT_TRUE(berlin.isValid());
  // 2024-03-10 22:00 to 2024-03-11 00:00 Berlin (UTC+1).
  const std::int64_t start = 1710104400;  // 21:00 UTC
  CalendarEvent late(std::nullopt, kAccount, "c", "e", "T", at(start), at(start + 7200));
  // The day runs from local midnight up to, but not including, the next. This event ends exactly
  // at midnight, so it belongs to the 10th and not to the 11th.
  EXPECT_TRUE(late.intersects(at(start), berlin));
  EXPECT_FALSE(late.intersects(at(start + 7200 + 3600), berlin));  // the next day
  // Starting at 00:00 on the 11th, it must not show on the 10th, whose last instant comes before
  // it.
  CalendarEvent midnight(std::nullopt, kAccount, "c", "e", "T", at(start + 7200), at(start + 9000));
  EXPECT_FALSE(midnight.intersects(at(start), berlin));
  CalendarEvent zero(std::nullopt, kAccount, "c", "e", "T", at(1710025200), at(1710025200));  // 03-10 00:00 Berlin
  // An event without length covers no time, so it intersects not even the day it starts on.
  EXPECT_FALSE(zero.intersects(at(1710025200 + 60), berlin));
  // The day of the spring change has 23 hours: 2024-03-31 in Berlin ends at 22:00 UTC.
  CalendarEvent afterShortDay(std::nullopt, kAccount, "c", "e", "T", at(1711922400), at(1711922400 + 60));
  // The event starts at 22:00 UTC, which is local midnight on 1 April. Adding a fixed 86400
  // seconds to the start of 31 March would put the end of that day at 23:00 UTC and wrongly
  // include it.
  EXPECT_FALSE(afterShortDay.intersects(at(1711843200), berlin));
  EXPECT_TRUE(afterShortDay.intersects(at(1711922400 + 10), berlin));
}

TEST(MeetingResponses, PreferredViewerAnswerTable) {
  using S = MeetingResponseStatus;
  // The second answer wins when it says something: tentative replaces declined, and unknown
  // replaces needsAction. A second needsAction does not displace a given answer, and a missing one
  // leaves the first in place.
  EXPECT_EQ(preferredViewerRSVP(S::accepted, S::needsAction), S::accepted);
  EXPECT_EQ(preferredViewerRSVP(S::declined, S::tentative), S::tentative);
  EXPECT_EQ(preferredViewerRSVP(S::needsAction, S::unknown), S::unknown);
  EXPECT_EQ(preferredViewerRSVP(S::needsAction, std::nullopt), S::needsAction);
  EXPECT_EQ(preferredViewerRSVP(std::nullopt, std::nullopt), std::nullopt);
  EXPECT_EQ(organizerListLabel(S::needsAction), "Pending");
  // Raw values are matched in exact case, so the capitalised form is refused.
  EXPECT_FALSE(fromRawValue<MeetingInvitationReplyKind>("Accept"));
  EXPECT_NE(MeetingInvitationReplyScope::dateRange(at(0), at(1)), MeetingInvitationReplyScope::dateRange(at(0), at(2)));
  EXPECT_EQ(MeetingInvitationReplyScope::singleOccurrence(), MeetingInvitationReplyScope::singleOccurrence());
}

TEST(FreeBusy, MergingAndOverlap) {
  const FreeBusySlot busy{at(100), at(200), CalendarEventShowAs::busy};
  const FreeBusySlot free{at(100), at(200), CalendarEventShowAs::free};
  const std::vector<FreeBusyResult> provider = {{"ann@x.test", {busy}, false},
                                                {"ANN@x.test", {}, false},
                                                {"empty@x.test", {}, false},
                                                {"extra@x.test", {busy}, false}};
  const auto merged =
      FreeBusyResult::merging({" Ann@X.test ", "ann@x.test", "noat", "", "empty@x.test", "bob@x.test"}, provider);
  ASSERT_EQ(merged.size(), 3u);
  // The second, empty answer for the same address does not wipe out the busy slot of the first.
  EXPECT_EQ(merged[0], (FreeBusyResult{"Ann@X.test", {busy}, false}));
  // An answer without slots is marked unknown, just like no answer at all for bob, so it cannot be
  // read as free. The extra address was not requested and does not appear.
  EXPECT_EQ(merged[1], (FreeBusyResult{"empty@x.test", {}, true}));
  EXPECT_EQ(merged[2], (FreeBusyResult{"bob@x.test", {}, true}));
  EXPECT_TRUE(FreeBusyResult::merging({}, provider).empty());

  const std::vector<FreeBusyResult> results = {
      {" b@x.test", {busy}, false}, {"A@x.test", {free, busy}, false},
      {"a@x.test", {busy}, false},  {"unknown@x.test", {busy}, true},
      {"c@x.test", {busy}, false},  {"edge@x.test", {{at(200), at(300), CalendarEventShowAs::busy}}, false}};
  // Of the six, only A and b overlap 150 to 200 with a busy slot. The second spelling of A is a
  // repeat, one result is marked unknown, C is excluded by the caller, and the last slot merely
  // touches the end at 200. The names come back sorted and trimmed.
  EXPECT_EQ(emailsWithKnownBusyOverlap(results, at(150), at(200), {"C@x.test "}, false),
            (std::vector<std::string>{"A@x.test", "b@x.test"}));
  // The final argument switches the check off, even though the same overlaps exist.
  EXPECT_TRUE(emailsWithKnownBusyOverlap(results, at(150), at(200), {}, true).empty());
  // An empty window overlaps nothing, although one slot starts at that very instant.
  EXPECT_TRUE(emailsWithKnownBusyOverlap(results, at(200), at(200), {}, false).empty());
}

TEST(OutOfOffice, ActiveWindowTable) {
  OutOfOfficeSettings s;
  s.isEnabled = true;
  // Without a start or an end, being enabled is enough.
  EXPECT_TRUE(s.isActive(at(0)));
  s.startsAt = at(100);
  s.endsAt = at(200);
  EXPECT_FALSE(s.isActive(at(99)));
  EXPECT_TRUE(s.isActive(at(100)));
  // The start is included and the end is not: one nanosecond before 200 is still active, and 200
  // itself is not.
  EXPECT_TRUE(s.isActive(instantFromUnixSeconds(199, 999999999)));
  EXPECT_FALSE(s.isActive(at(200)));
  s.isEnabled = false;
  // The time lies inside the window, but the switch takes precedence.
  EXPECT_FALSE(s.isActive(at(150)));
  s.isEnabled = true;
  // The start now comes after the end at 200. No instant is both at or after 300 and before 200,
  // so the reply is inactive on either side.
  s.startsAt = at(300);
  EXPECT_FALSE(s.isActive(at(250)));
  EXPECT_FALSE(s.isActive(at(350)));
  OutOfOfficeSettings other = s;
  other.startsAt.reset();
  EXPECT_NE(other, s);
}

TEST(SyncActivityRows, TextsTable) {
  MailSyncActivityRow row;
  row.kind = MailSyncActivityKind::updatingFolders;
  row.startedAt = at(1000);
  const struct {
    std::int64_t nanos;
    // Seconds are cut off, not rounded, so 59.9 shows as 59s. There is no hour unit: 3725 seconds
    // give 62 whole minutes and 5 left over. An end before the start shows as 0s.
    const char* text;
  } cases[] = {{0, "0s"},
               {59900000000, "59s"},
               {60000000000, "1m 0s"},
               {61000000000, "1m 1s"},
               {125000000000, "2m 5s"},
               {3725000000000, "62m 5s"},
               {-5000000000, "0s"}};
  for (const auto& c : cases) {
    row.endedAt = row.startedAt + std::chrono::nanoseconds(c.nanos);
    EXPECT_EQ(row.elapsedDescription(at(5000)), c.text);  // an ended row ignores now
  }
  row.endedAt.reset();
  // Without an end the caller's time is used: 1090 - 1000 is 90 seconds.
  EXPECT_EQ(row.elapsedDescription(at(1090)), "1m 30s");
  EXPECT_EQ(row.targetSubtitle(), "All folders");
  // An empty folder name is treated like a missing one.
  row.mailboxName = "";
  EXPECT_EQ(row.targetSubtitle(), "All folders");
  row.mailboxName = "Inbox";
  EXPECT_EQ(row.targetSubtitle(), "Inbox");
  row.kind = MailSyncActivityKind::checkingMail;
  // The "All folders" fallback belongs to the folder update. A mail check without a folder has no
  // subtitle.
  row.mailboxName.reset();
  EXPECT_EQ(row.targetSubtitle(), std::nullopt);
  EXPECT_EQ(title(MailSyncActivityKind::downloadingBodies), "Downloading content");
  // Each new row gets its own id, so two rows with the same contents stay apart in a list.
  EXPECT_NE(MailSyncActivityRow().id, MailSyncActivityRow().id);
}

TEST(PresentationRecords, IdentitiesTable) {
  CalendarEvent e(std::nullopt, kAccount, "", "ev", "T", at(0), at(1));
  const DeclineProposeNavItem item(e);
  // The id joins account, calendar id and event id with the 0x1E separator. The calendar id is
  // empty, hence two separators in a row. The literal is split because the "e" of "ev" would
  // otherwise be read as another hex digit of the escape.
  EXPECT_EQ(item.id,
            "6F9619FF-8B86-D011-B42D-00C04FC964FF\x1e\x1e"
            "ev|propose-new-time");
  EXPECT_EQ(item, DeclineProposeNavItem(e));

  MeetingReminderAlert a1{"ev|1", e};
  CalendarEvent edited = e;
  edited.title = "Other";
  MeetingReminderAlert a2{"ev|1", edited};
  // The id says which alert it is and equality whether its contents changed, so an edited event
  // updates the same entry instead of adding one.
  EXPECT_EQ(a1.id(), a2.id());
  EXPECT_NE(a1, a2);

  Message m = base();
  MailFollowUpReminderAlert f1{"k|1", m};
  m.flags.insert(MessageFlag::starred);
  MailFollowUpReminderAlert f2{"k|1", m};
  EXPECT_EQ(f1.id(), f2.id());
  EXPECT_NE(f1, f2);

  const MailFollowUpSheetSelection s1{m.id, std::nullopt}, s2{m.id, at(5)};
  // The chosen time is left out of the id and shows up only in equality.
  EXPECT_EQ(s1.id(), s2.id());
  EXPECT_NE(s1, s2);

  EXPECT_EQ(ReminderEditorSheetKind::makeNew().id(), "new");
  ReminderTask t(std::nullopt, kAccount, "task", "", "Title");
  EXPECT_EQ(ReminderEditorSheetKind::edit(t).id(), "6F9619FF-8B86-D011-B42D-00C04FC964FF\x1e\x1etask");
  ReminderTask t2 = t;
  t2.title = "Changed";
  EXPECT_EQ(ReminderEditorSheetKind::edit(t).id(), ReminderEditorSheetKind::edit(t2).id());
  EXPECT_NE(ReminderEditorSheetKind::edit(t), ReminderEditorSheetKind::edit(t2));
  EXPECT_NE(ReminderEditorSheetKind::makeNew(), ReminderEditorSheetKind::edit(t));

  // The id is the address, trimmed and in lower case. With a blank address the name takes its
  // place behind "name:", in lower case but with its spaces kept.
  EXPECT_EQ((ComposeAddressSuggestion{" Ann@X.test\n", "Ann", "Recent", std::nullopt}.id()), "ann@x.test");
  EXPECT_EQ((ComposeAddressSuggestion{"  ", " Bob ", "Directory", std::nullopt}.id()), "name: bob ");
  EXPECT_EQ((ComposeAddressSuggestion{"", "", "Recent", std::nullopt}.id()), "name:");
  const ComposeAddressSuggestion r{"a@x", "A", "Recent", std::nullopt}, d{"a@x", "A", "Directory", std::nullopt};
  // The same address from two sources shares one id, while the source still counts for equality.
  EXPECT_EQ(r.id(), d.id());
  EXPECT_NE(r, d);
  EXPECT_FALSE(fromRawValue<CalendarNavScope>("Month"));
  EXPECT_EQ(fromRawValue<CalendarNavScope>("month"), CalendarNavScope::month);
  EXPECT_EQ(label(CalendarNavScope::week), "Week");
  EXPECT_NE((MeetingInviteComposeSeed{at(0), at(1), std::nullopt}), (MeetingInviteComposeSeed{at(0), at(1), kAccount}));
}

// A provider that implements only the requirements, so the defaults apply.
class BareMailProvider : public MailProvider {
 public:
  // Filled by deleteMessage, so a test can see which calls the default deleteDraft passed on.
  std::vector<MessageID> deleted;
  bool failDelete = false;
  void authenticate() override {}
  void refreshTokenIfNeeded() override {}
  ProviderCapabilities discoverCapabilities() override { return {}; }
  std::vector<Mailbox> listMailboxes(const AccountID&) override { return {}; }
  MailboxSyncResult syncMailbox(const MailboxID&, const std::optional<SyncToken>&) override { return {}; }
  Message fetchMessage(const MessageID&) override { return {}; }
  Message sendMessage(const MessageDraft&) override { return {}; }
  void moveMessage(const MessageID&, const MailboxID&) override {}
  void updateFlags(const MessageID&, const std::set<MessageFlag>&) override {}
  void deleteMessage(const MessageID& id) override {
    // The id is recorded before the throw, so a failed attempt is listed as well.
    deleted.push_back(id);
    if (failDelete) throw ProviderError::serverRejected("gone");
  }
};

class BareCalendarProvider : public CalendarProvider {
 public:
  std::vector<CalendarListEntry> listCalendars(const AccountID&, const std::string&) override { return {}; }
  CalendarSyncResult syncCalendar(const std::string&, const std::optional<SyncToken>&) override { return {}; }
  CalendarEvent createEvent(const CalendarEvent& e) override { return e; }
  CalendarEvent updateEvent(const CalendarEvent& e) override { return e; }
  void deleteEvent(const CalendarEvent&) override {}
};

// Runs the call and returns the text a user would read for its failure. "no failure" matches none
// of the expected texts, so a default that stops throwing fails the check. Something thrown that
// is not a std::exception passes through to the test framework.
template <class F>
std::string failureText(F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return ProviderError::translated(e).userFacingDescription();
  }
  return "no failure";
}

TEST(ProviderProtocols, DefaultsTable) {
  BareMailProvider mail;
  const MessageID id(kAccount, "d1");
  EXPECT_EQ(failureText([&] { mail.saveDraft(MessageDraft{}); }), "Server drafts not supported for this mail provider");
  EXPECT_EQ(failureText([&] { mail.sendServerDraft(id); }), "Server drafts not supported for this mail provider");
  EXPECT_EQ(failureText([&] { mail.updateUserMetadata(Message{}); }),
            "Message metadata sync not supported for this mail provider");
  // The default deletes a draft as an ordinary message, and a failure there reaches the caller
  // unchanged.
  mail.deleteDraft(id);
  EXPECT_EQ(mail.deleted, std::vector<MessageID>{id});
  mail.failDelete = true;
  EXPECT_EQ(failureText([&] { mail.deleteDraft(id); }), "gone");

  BareCalendarProvider cal;
  const CalendarEvent e;
  // Free/busy is the one calendar default here that does not throw. It returns nothing, which
  // FreeBusyResult::merging then turns into unknown entries.
  EXPECT_TRUE(cal.getFreeBusy({"a@x"}, at(0), at(1)).empty());
  EXPECT_EQ(failureText([&] { cal.subscribeToSharedCalendar("x", "y"); }),
            "Subscribe to shared calendar is not supported for this provider");
  EXPECT_EQ(failureText([&] { cal.unsubscribeFromCalendar("x"); }),
            "Remove calendar subscription is not supported for this provider");
  EXPECT_EQ(
      failureText([&] { cal.respondToMeetingInvitation("a", e, MeetingInvitationReplyKind::accept, std::nullopt); }),
      "Meeting responses are not supported for this calendar account.");
  EXPECT_EQ(failureText([&] { cal.declineInvitationProposingNewTime("a", e, at(0), at(1), std::nullopt); }),
            "Decline with proposed new time is not supported for this calendar account.");
}

}  // namespace
}  // namespace tovrin_app
