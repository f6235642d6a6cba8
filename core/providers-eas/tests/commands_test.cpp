/*
 * Checks the two halves of the ActiveSync command layer without a server: encoders that turn
 * arguments into WBXML bytes, and readers that pull statuses, folders, events, contacts and bodies
 * out of decoded XML. Encoder output is compared byte for byte with a compact notation that seq
 * expands, and a few results are also run through decode_to_xml to show what structure a receiver
 * would see. The reader tests feed small, often incomplete XML strings and pin down the fallbacks
 * for missing, empty, duplicate or malformed values. The calendar readers take the current time as
 * an argument, so their fallback times can be checked exactly.
 */
#include "tovrin_providers_eas/commands.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "tovrin_providers_common/text.hpp"
#include "tovrin_providers_eas/wbxml.hpp"

using namespace tovrin_providers_eas::wbxml;
using tovrin_domain::AccountId;
using tovrin_domain::Timestamp;
using tovrin_domain::timestamp_from_unix;

namespace {

// "45 5C S(abc) 01": hex bytes and inline strings, after the 4-byte header.
std::string seq(std::string_view notation) {
  // The explicit length 4 is needed because the last header byte is NUL; without it the string
  // would end after three bytes.
  std::string out("\x03\x01\x6A\x00", 4);
  std::size_t i = 0;
  while (i < notation.size()) {
    if (notation[i] == ' ') {
      // Spaces only separate tokens. A space inside S(...) survives, because that branch copies
      // everything up to the closing bracket in one go.
      ++i;
    } else if (notation.substr(i, 2) == "S(") {
      // The first ")" ends the string, so inline text in this notation cannot contain one. S(abc)
      // becomes 03, the three letters and 00.
      std::size_t close = notation.find(')', i);
      out.push_back('\x03');
      out.append(notation.substr(i + 2, close - i - 2));
      out.push_back('\0');
      i = close + 1;
    } else {
      // Exactly two hex digits are read per token, so "5C" gives the single byte 0x5C; one-digit
      // tokens would swallow the next character.
      out.push_back(static_cast<char>(std::stoi(std::string(notation.substr(i, 2)), nullptr, 16)));
      i += 2;
    }
  }
  return out;
}

std::string hex(std::string_view bytes) {
  std::string out;
  // Room for exactly two digits, the space and the terminating NUL.
  char buf[4];
  // The unsigned type matters: a negative char would be widened with its sign, and byte C3 would
  // no longer print as two digits.
  for (unsigned char c : bytes) {
    std::snprintf(buf, sizeof buf, "%02X ", c);
    out += buf;
  }
  return out;
}

// One row of the encoder table. Both strings are computed while the table is built, and name
// identifies the row when the comparison fails.
struct EncodeCase {
  const char* name;
  std::string actual;
  std::string expected;
};

const Timestamp kStart = timestamp_from_unix(1714555800);  // 2024-05-01T09:30:00Z

}  // namespace

// Pins the exact wire form, including element order and code page switches, which a round trip
// through the decoder would not fully show. In the notation, 01 closes an element and 00 followed
// by a byte switches the code page, so the closing 01 tokens must balance the opened elements.
TEST(EasEncoders, ByteExactTable) {
  const std::string loc = "Room";
  const std::string body = "Notes";
  // Options that are off or empty leave no element: the calendar change with an empty location, no
  // body and all_day false goes straight from the end time to the closing tokens. Numbers travel
  // as decimal text, so -1 is S(-1). The size limit depends on command and body type: the sync
  // fetch writes 2097152 for type 2 and none for type 4, while the item fetch writes 1048576 for
  // type 4 and none for type 2. The calendar sync request takes no filter argument and writes 5
  // itself.
  const std::vector<EncodeCase> cases = {
      {"folder sync", encode_folder_sync_request("0"), seq("00 07 56 52 S(0) 01 01")},
      {"sync request", encode_sync_request("5", "k1", 3, 100, false),
       seq("45 5C 4F 4B S(k1) 01 52 S(5) 01 53 S(0) 01 55 S(100) 01 57 58 S(3) 01 01 01 01 01")},
      {"calendar sync request", encode_calendar_sync_request("c", "0", 100, true),
       seq("45 5C 4F 4B S(0) 01 52 S(c) 01 53 S(1) 01 55 S(100) 01 57 58 S(5) 01 01 01 01 01")},
      {"sync fetch html", encode_sync_fetch_message("5", "k", "5:1", 2),
       seq("45 5C 4F 4B S(k) 01 52 S(5) 01 57 00 11 45 46 S(2) 01 47 S(2097152) 01 01 00 00 01 "
           "56 4A 4D S(5:1) 01 01 01 01 01 01")},
      {"sync fetch mime", encode_sync_fetch_message("5", "k", "5:1", 4),
       seq("45 5C 4F 4B S(k) 01 52 S(5) 01 57 00 11 45 46 S(4) 01 01 00 00 62 S(2) 01 01 "
           "56 4A 4D S(5:1) 01 01 01 01 01 01")},
      {"change read", encode_sync_change_read("5", "k", "5:1", true),
       seq("45 5C 4F 4B S(k) 01 52 S(5) 01 56 48 4D S(5:1) 01 00 02 55 S(1) 01 01 01 01 01 01")},
      {"change unread", encode_sync_change_read("5", "k", "5:1", false),
       seq("45 5C 4F 4B S(k) 01 52 S(5) 01 56 48 4D S(5:1) 01 00 02 55 S(0) 01 01 01 01 01 01")},
      {"delete", encode_sync_delete("5", "k", "5:1"),
       seq("45 5C 4F 4B S(k) 01 52 S(5) 01 56 49 4D S(5:1) 01 01 01 01 01 01")},
      {"calendar add, all fields", encode_sync_calendar_add("c", "k", "cid", "T", "s", "e", loc, body, true),
       seq("45 5C 4F 4B S(k) 01 52 S(c) 01 56 47 4C S(cid) 01 00 04 5F S(T) 01 61 S(s) 01 53 S(e) 01 "
           "46 S(1) 01 58 S(Room) 01 4B S(Notes) 01 01 01 01 01 01")},
      {"calendar change, empty optionals", encode_sync_calendar_change("c", "k", "sid", "T", "s", "e",
                                                                      std::string(), std::nullopt, false),
       seq("45 5C 4F 4B S(k) 01 52 S(c) 01 56 48 4D S(sid) 01 00 04 5F S(T) 01 61 S(s) 01 53 S(e) 01 "
           "01 01 01 01 01")},
      {"item fetch", encode_item_fetch("5", "5:1"),
       seq("00 14 45 46 47 S(Mailbox) 01 00 00 52 S(5) 01 4D S(5:1) 01 01 01")},
      {"item fetch mime", encode_item_fetch_with_body_type("5", "5:1", 4),
       seq("00 14 45 46 47 S(Mailbox) 01 00 00 52 S(5) 01 4D S(5:1) 01 00 14 48 00 11 45 46 S(4) 01 "
           "47 S(1048576) 01 01 01 01 01")},
      {"item fetch html", encode_item_fetch_with_body_type("5", "5:1", 2),
       seq("00 14 45 46 47 S(Mailbox) 01 00 00 52 S(5) 01 4D S(5:1) 01 00 14 48 00 11 45 46 S(2) 01 "
           "01 01 01 01")},
      {"empty folder", encode_empty_folder_contents("5", false), seq("00 14 45 52 00 00 52 S(5) 01 01 01")},
      {"empty folder and subfolders", encode_empty_folder_contents("5", true),
       seq("00 14 45 52 00 00 52 S(5) 01 00 14 48 53 S(1) 01 01 01 01")},
      {"move", encode_move_items("5", "6", "5:1"), seq("00 05 45 46 48 S(5) 01 49 S(6) 01 47 S(5:1) 01 01 01")},
      {"send mail", encode_send_mail("MIME", true), seq("00 15 45 50 S(MIME) 01 48 S(1) 01 01")},
      {"meeting response", encode_meeting_response("5", "5:5:12", -1),
       seq("00 09 45 47 4E S(-1) 01 4B S(5) 01 46 S(5:5:12) 01 01 01")},
      {"settings get", encode_settings_get_oof(), seq("00 12 45 47 49 01 01 01")},
      {"settings set, bare", encode_settings_set_oof(0, std::nullopt, std::nullopt, "", ""),
       seq("00 12 45 48 49 4A S(0) 01 01 01 01")},
      {"settings set, external only", encode_settings_set_oof(1, std::nullopt, std::nullopt, "", "away"),
       seq("00 12 45 48 49 4A S(1) 01 4D 4F 51 52 S(away) 01 01 01 01 01 01 01")},
      {"settings set, full",
       encode_settings_set_oof(2, kStart, kStart + std::chrono::hours(1), "in", "out"),
       seq("00 12 45 48 49 4A S(2) 01 4B S(2024-05-01T09:30:00Z) 01 4C S(2024-05-01T10:30:00Z) 01 "
           "4D 4E 51 52 S(in) 01 01 01 4F 51 52 S(out) 01 01 01 01 01 01 01")},
      {"resolve recipients", encode_resolve_recipients("ann"),
       seq("00 0A 45 50 S(ann) 01 4F 54 S(50) 01 01 01")},
  };
  // Comparing hex text instead of raw bytes keeps a failure readable, since the data holds NULs
  // and control bytes.
  for (const auto& c : cases) EXPECT_EQ(hex(c.actual), hex(c.expected)) << c.name;
}

// Inline strings end at the first NUL, so a NUL kept from the input would let the rest be read as
// tokens. Here 01 01 would close To and the root element, and 45 would open a new one. The encoder
// drops the NUL, and the remaining bytes stay inside the string.
TEST(EasEncoders, NulInOutsideTextCannotEndTheStringOrAddTokens) {
  // The length 5 is required; otherwise the literal would stop at its own NUL and the test would
  // only cover "a".
  std::string evil("a\0\x01\x01\x45", 5);
  EXPECT_EQ(hex(encode_resolve_recipients(evil)), hex(seq("00 0A 45 50 S(a\x01\x01\x45) 01 4F 54 S(50) 01 01 01")));
  // The decoder sees one string inside To, nothing else.
  auto xml = decode_to_xml(encode_sync_delete("5", std::string("k\0", 2) + "\x01\x01", "x"));
  // Stops the test when decoding fails, since the next check dereferences the result.
  ASSERT_TRUE(xml);
  EXPECT_EQ(*xml,
            "<Sync><Collections><Collection><SyncKey>k\x01\x01</SyncKey><CollectionId>5</CollectionId>"
            "<Commands><Delete><ServerId>x</ServerId></Delete></Commands></Collection></Collections></Sync>");
}

// With only an internal message given, the block for external senders is left out entirely, and
// the state is written once beside the message block rather than again within it.
TEST(EasEncoders, SetOofDecodesWithOneOofState) {
  auto xml = decode_to_xml(encode_settings_set_oof(1, std::nullopt, std::nullopt, "in", ""));
  ASSERT_TRUE(xml);
  EXPECT_EQ(*xml,
            "<Settings><Set><Oof><OofState>1</OofState><Unknown><AppliesToInternal><Enabled><ReplyMessage>in"
            "</ReplyMessage></Enabled></AppliesToInternal></Unknown></Oof></Set></Settings>");
}

TEST(EasStatusReaders, Table) {
  // Expected results for one XML input. The collection column serves two readers,
  // sync_collection_status and sync_fetch_status, which have to agree on every row.
  struct Case {
    const char* xml;
    std::optional<std::string> collection, item_fetch;
    bool sync_ok, meeting_ok, settings_ok, empty_ok;
  };
  // A Collection or EmptyFolderContents status takes precedence over the leading one. An empty
  // Collection status falls back, so 2 is reported, but an empty Fetch status is returned as "",
  // and a Fetch without Status is passed over. The sync check follows the leading status: 2 passes
  // even when the Collection says 12. An empty document counts as success only for settings.
  const std::vector<Case> cases = {
      {"", std::nullopt, std::nullopt, false, false, true, false},
      {"<Status>1</Status>", "1", "1", true, true, true, true},
      {"<Status>3</Status>", "3", "3", true, false, false, false},
      {"<Status>13</Status>", "13", "13", false, false, false, false},
      {"<Status>2</Status><Collection><Status>12</Status></Collection>", "12", "2", true, false, false, false},
      {"<Status>2</Status><Collection><Status></Status></Collection>", "2", "2", true, false, false, false},
      {"<Status>1</Status><Fetch><Status>14</Status></Fetch>", "1", "14", true, true, true, true},
      {"<Status>7</Status><Fetch>x</Fetch><Fetch><Status></Status></Fetch>", "7", "", false, false, false, false},
      {"<Status>5</Status><EmptyFolderContents><Status>1</Status></EmptyFolderContents>", "5", "5", false, false,
       false, true},
      {"<Status>1</Status><EmptyFolderContents><Status>4</Status></EmptyFolderContents>", "1", "1", true, true, true,
       false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sync_collection_status(c.xml), c.collection) << c.xml;
    EXPECT_EQ(sync_fetch_status(c.xml), c.collection) << c.xml;
    EXPECT_EQ(item_fetch_status(c.xml), c.item_fetch) << c.xml;
    EXPECT_EQ(sync_command_succeeded(c.xml), c.sync_ok) << c.xml;
    EXPECT_EQ(meeting_response_succeeded(c.xml), c.meeting_ok) << c.xml;
    EXPECT_EQ(settings_command_succeeded(c.xml), c.settings_ok) << c.xml;
    EXPECT_EQ(empty_folder_contents_succeeded(c.xml), c.empty_ok) << c.xml;
  }
  // Status 14 marks a conversion failure, read from the Fetch for item fetches and from the
  // Collection for sync.
  EXPECT_TRUE(item_fetch_is_conversion_failure("<Fetch><Status>14</Status></Fetch>"));
  EXPECT_TRUE(sync_fetch_is_conversion_failure("<Collection><Status>14</Status></Collection>"));
  // The status is compared as a whole, so 140 is not mistaken for 14.
  EXPECT_FALSE(sync_fetch_is_conversion_failure("<Status>140</Status>"));
}

// Only Type 7 folders are kept. The id is trimmed, so " 3 " and "3" are the same folder and the
// first name wins; a missing name becomes "Calendar", and an empty id is skipped. Folder 9 is lost
// because its 250-character name pushes Type beyond the 256 bytes searched after the ServerId.
TEST(EasCalendarFolders, Parse) {
  const std::string xml =
      "<FolderSync><Changes>"
      "<Add><ServerId> 3 </ServerId><ParentId>0</ParentId><DisplayName>Cal</DisplayName><Type>7</Type></Add>"
      "<Add><ServerId>3</ServerId><DisplayName>Again</DisplayName><Type>7</Type></Add>"
      "<Add><ServerId>4</ServerId><DisplayName>Contacts</DisplayName><Type>8</Type></Add>"
      "<Add><ServerId>5</ServerId><DisplayName>Tasks</DisplayName><Type>13</Type></Add>"
      "<Add><ServerId>6</ServerId><Type>7</Type></Add>"
      "<Add><ServerId></ServerId><Type>7</Type></Add>"
      "<Add><ServerId>9</ServerId><DisplayName>" + std::string(250, 'x') + "</DisplayName><Type>7</Type></Add>"
      "</Changes></FolderSync>";
  EXPECT_EQ(parse_calendar_folders(xml),
            (std::vector<EasCalendarFolder>{{"3", "Cal"}, {"6", "Calendar"}}));
}

// The lengths are chosen to place the character exactly on the limit: 14 bytes for Type, 13 for
// the opening name tag, 204 letters, 14 for the closing tag and 10 more letters make 255. The
// two-byte character then fills bytes 256 and 257, so a plain cut would split it.
TEST(EasCalendarFolders, WindowEndsOnACharacterBoundary) {
  // A two-byte character straddles the 256th byte after </ServerId>.
  std::string xml = "<ServerId>1</ServerId><Type>7</Type><DisplayName>" + std::string(204, 'a') + "</DisplayName>" +
                    std::string(10, 'b') + "\xC3\xA9" + "tail";
  auto folders = parse_calendar_folders(xml);
  ASSERT_EQ(folders.size(), 1u);
  // The closing name tag ends at byte 245, so the name is complete however the window is shortened
  // at its end.
  EXPECT_EQ(folders[0].display_name, std::string(204, 'a'));
}

// The rows cover a full event, a bare acknowledgement without ApplicationData and a change with an
// unreadable start. Adds and deletes with an empty ServerId are dropped, so three events and one
// deletion remain.
TEST(EasCalendarSync, ParsesStubsDeletesAndPaging) {
  const Timestamp now = timestamp_from_unix(1700000000);
  const std::string xml =
      "<Sync><Collections><Collection><SyncKey>k2</SyncKey><Status>1</Status><Commands>"
      "<Add><ServerId>5:1</ServerId><ApplicationData><Subject>A &amp; B</Subject>"
      "<StartTime>2024-05-01T09:30:00Z</StartTime><AllDayEvent>1</AllDayEvent><Location>R</Location>"
      "<OrganizerEmail>o@x.test</OrganizerEmail><UID>u1</UID></ApplicationData></Add>"
      "<Add><ClientId>c</ClientId><ServerId>5:2</ServerId><Status>1</Status></Add>"
      "<Add><ServerId></ServerId></Add>"
      "<Change><ServerId>5:3</ServerId><ApplicationData><Subject>MoreAvailable</Subject>"
      "<StartTime>bad</StartTime><EndTime>2024-05-01T11:00:00Z</EndTime></ApplicationData></Change>"
      "<Delete><ServerId>5:4</ServerId></Delete><Delete><ServerId></ServerId></Delete>"
      "</Commands></Collection></Collections></Sync>";
  auto page = parse_calendar_sync(xml, now);
  ASSERT_EQ(page.events.size(), 3u);
  EXPECT_EQ(page.events[0].id, "eas-cal:5:1");
  // The title is still escaped at this stage; whoever displays it has to unescape it.
  EXPECT_EQ(page.events[0].title, "A &amp; B");
  EXPECT_EQ(page.events[0].start, kStart);
  EXPECT_EQ(page.events[0].end, kStart + std::chrono::hours(1));
  EXPECT_TRUE(page.events[0].all_day);
  EXPECT_EQ(page.events[0].location, "R");
  EXPECT_EQ(page.events[0].uid, "u1");
  EXPECT_EQ(page.events[0].organizer_email, "o@x.test");
  EXPECT_EQ(page.events[0].organizer_name, std::nullopt);
  EXPECT_EQ(page.events[1].title, "(No title)");
  // The acknowledgement carries no times, so the event starts at the time passed in and lasts one
  // hour.
  EXPECT_EQ(page.events[1].start, now);
  EXPECT_EQ(page.events[1].end, now + std::chrono::hours(1));
  EXPECT_EQ(page.events[2].start, now);
  // An unreadable start does not discard a valid end: the start falls back to now, while 11:00 is
  // kept.
  EXPECT_EQ(page.events[2].end, timestamp_from_unix(1714561200));
  EXPECT_EQ(page.deleted_ids, std::vector<std::string>{"eas-cal:5:4"});
  EXPECT_EQ(page.sync_key, "k2");
  // The word in a subject is content, not the element.
  EXPECT_TRUE(page.last_page);
  EXPECT_FALSE(parse_calendar_sync("<MoreAvailable/>", now).last_page);
  // Without a SyncKey the result is "0", the key that starts a sync from the beginning.
  EXPECT_EQ(parse_calendar_sync("", now).sync_key, "0");
}

TEST(EasResolveRecipients, Parse) {
  const AccountId account = AccountId::parse("6f1c1f0e-8f5b-4b7a-9c55-3d2f3b7e9a10");
  const std::string xml =
      "<ResolveRecipients><Status>1</Status><Response><Recipient><DisplayName> Ann </DisplayName>"
      "<EmailAddress>Ann@X.test</EmailAddress></Recipient>"
      "<Recipient><EmailAddress>ann@x.TEST</EmailAddress></Recipient>"
      "<Recipient><DisplayName>Room 1</DisplayName></Recipient>"
      "<Recipient><DisplayName> </DisplayName></Recipient>"
      "<Recipient><EmailAddress>bo@x.test</EmailAddress></Recipient></Response></ResolveRecipients>";
  auto contacts = parse_resolve_recipients(xml, account);
  ASSERT_EQ(contacts.size(), 3u);
  EXPECT_EQ(contacts[0].provider_contact_id, "gal:Ann@X.test");
  EXPECT_EQ(contacts[0].id.account_id, account);
  EXPECT_EQ(contacts[0].id.provider_contact_id, "gal:Ann@X.test");
  EXPECT_EQ(contacts[0].display_name, "Ann");
  EXPECT_EQ(contacts[0].emails, std::vector<std::string>{"Ann@X.test"});
  EXPECT_EQ(contacts[1].provider_contact_id, "gal:Room 1");
  EXPECT_TRUE(contacts[1].emails.empty());
  // With no DisplayName the address takes its place.
  EXPECT_EQ(contacts[2].display_name, "bo@x.test");
  // Status 2 discards the recipients that came with it, whereas an empty Status is tolerated and
  // the contact is kept.
  EXPECT_TRUE(parse_resolve_recipients("<Status>2</Status><Recipient><EmailAddress>a@b</EmailAddress></Recipient>",
                                       account)
                  .empty());
  EXPECT_EQ(parse_resolve_recipients("<Status></Status><Recipient><EmailAddress>a@b</EmailAddress></Recipient>",
                                     account)
                .size(),
            1u);
}

TEST(EasBodies, DecodeTable) {
  namespace text = tovrin_providers_common::text;
  const std::string mime = "Subject: s\r\nContent-Type: text/plain\r\n\r\nhello there, plain body\r\n";
  // Both encoded strings are 44 characters long, so only the decoded size separates them: 33 bytes
  // are taken as raw message data, while 32 stay text.
  const std::string b33 = text::base64_encode(std::string(33, 'z'));
  const std::string b32 = text::base64_encode(std::string(32, 'z'));
  struct Case {
    const char* name;
    std::optional<std::string> type;
    std::string data;
    std::optional<EasBodyPayload> expected;
  };
  // The fields are filled by position: plain text, HTML, then the raw message.
  auto plain = [](std::string s) { return EasBodyPayload{std::move(s), std::nullopt, std::nullopt}; };
  auto html = [](std::string s) { return EasBodyPayload{std::nullopt, std::move(s), std::nullopt}; };
  // Types 1 and 2 decide the field directly. A missing or unfamiliar type is judged by content, so
  // "<HTML>x" becomes HTML and "hi" plain text. Plain text is unescaped and trimmed, and a blank
  // body gives no payload at all.
  const std::vector<Case> cases = {
      {"plain unescaped", "1", " &lt;b&gt; ", plain("<b>")},
      {"html", "2", "<p>x</p>", html("<p>x</p>")},
      {"blank", "1", "  ", std::nullopt},
      {"untyped html", std::nullopt, "<HTML>x", html("<HTML>x")},
      {"untyped 32 bytes stays text", std::nullopt, b32, plain(b32)},
      {"untyped text", "9", "hi", plain("hi")},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_eas_body_payload(c.type, c.data), c.expected) << c.name;

  auto untyped_mime = decode_eas_body_payload(std::nullopt, b33);
  ASSERT_TRUE(untyped_mime);
  EXPECT_EQ(untyped_mime->raw_rfc822, tovrin_domain::Bytes(33, 'z'));

  // The line break and space inserted after four characters imitate folded base64; they have to be
  // skipped for the bytes to match the original message.
  auto typed_mime = decode_eas_body_payload("4", text::base64_encode(mime).insert(4, "\r\n "));
  ASSERT_TRUE(typed_mime);
  // The empty default turns a missing plain body into a failed check rather than an invalid
  // access, as searching it cannot give position 0.
  EXPECT_EQ(typed_mime->body_plain.value_or("").find("hello there"), 0u);
  EXPECT_EQ(typed_mime->raw_rfc822, tovrin_domain::Bytes(mime.begin(), mime.end()));

  // Type 4 data that is not base64 is kept byte for byte as the raw message instead of being
  // rejected.
  auto not_base64 = decode_eas_body_payload("4", "Subject: x\r\n\r\nbody");
  ASSERT_TRUE(not_base64);
  ASSERT_TRUE(not_base64->raw_rfc822);
  EXPECT_EQ(std::string(not_base64->raw_rfc822->begin(), not_base64->raw_rfc822->end()), "Subject: x\r\n\r\nbody");
}

TEST(EasBodies, FetchReaders) {
  // The Data is unescaped once, so the escaped markup comes out as "<p>x" and Type 2 puts it in
  // the HTML field.
  EXPECT_EQ(parse_item_fetch_body("<ItemOperations><Response><Fetch><Status>1</Status><Properties><Body><Type>2</Type>"
                                  "<Data>&lt;p&gt;x</Data></Body></Properties></Fetch></Response></ItemOperations>"),
            (EasBodyPayload{std::nullopt, "<p>x", std::nullopt}));
  // No Body around the Data: the longest Data and the document's first Type.
  EXPECT_EQ(extract_item_fetch_body_payload("<Type>1</Type><Data>a</Data><Data> abc </Data>"),
            (EasBodyPayload{"abc", std::nullopt, std::nullopt}));
  // A Body without Data is its own text.
  EXPECT_EQ(extract_item_fetch_body_payload("<Body>a &amp;lt; b</Body>"),
            (EasBodyPayload{"a &lt; b", std::nullopt, std::nullopt}));
  // With neither Body nor Data there is no payload, which differs from an empty one.
  EXPECT_EQ(extract_item_fetch_body_payload("<Subject>x</Subject>"), std::nullopt);

  const std::string sync =
      "<Sync><Collections><Collection><Responses>"
      "<Fetch><ServerId>5:1</ServerId><Status>8</Status><ApplicationData><Body><Type>1</Type><Data>no</Data></Body>"
      "</ApplicationData></Fetch>"
      "<Fetch><ServerId>5:1</ServerId><ApplicationData><Body><Type>1</Type><Data>yes</Data></Body>"
      "</ApplicationData></Fetch></Responses></Collection></Collections></Sync>";
  // Both fetches name the same item, but the one with status 8 is skipped and the body comes from
  // the second. That one has no Status at all, so a missing status does not count as a failure.
  EXPECT_EQ(parse_sync_fetch_body(sync), (EasBodyPayload{"yes", std::nullopt, std::nullopt}));
  // This Fetch has no ServerId, ApplicationData or Type around its Data, and unlike the looser
  // item fetch reader the sync reader returns nothing.
  EXPECT_EQ(parse_sync_fetch_body("<Fetch><Body><Data>x</Data></Body></Fetch>"), std::nullopt);
}
