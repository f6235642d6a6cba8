/*
 * Pins down how the `connection` helpers read and write the text forms an IMAP account depends on:
 * message references, sync positions, ENVELOPE replies, internal dates and folder names. The tests
 * pass literal strings straight to the parsers, so they need no server and share no state. Two
 * ways of meeting bad input are kept apart: a malformed message reference throws a ProviderError,
 * while a malformed sync token, envelope or date yields an empty or default value. The
 * encoded-word test also goes through `parse_raw_headers`, to hold the list view and the
 * whole-message view to one result.
 */
#include "tovrin_providers_imap/connection.hpp"

#include <gtest/gtest.h>

#include "../src/text_decode.hpp"
#include "tovrin_domain/provider_error.hpp"

namespace conn = tovrin_providers_imap::connection;
using tovrin_domain::MailboxRole;
using tovrin_domain::ProviderError;

namespace {

// Turns the outcome into a string, so that a loop can compare it per input. An id that is wrongly
// accepted returns "no error", which matches neither expected message; an exception of another
// type is not caught here and fails the test by itself.
std::string parse_error(const std::string& id) {
    try {
        conn::parse_imap_ref(id);
    } catch (const ProviderError& e) {
        EXPECT_EQ(e.kind(), ProviderError::Kind::ParseFailed);
        return e.message();
    }
    return "no error";
}

TEST(ImapRef, ReadsMailboxAndUid) {
    EXPECT_EQ(conn::parse_imap_ref("INBOX:42"), std::make_pair(std::string("INBOX"), 42u));
    // A bare number has no folder part and is taken as a UID in INBOX.
    EXPECT_EQ(conn::parse_imap_ref("42"), std::make_pair(std::string("INBOX"), 42u));
    EXPECT_EQ(conn::parse_imap_ref("Projects/2024:+7"), std::make_pair(std::string("Projects/2024"), 7u));
    // Spaces belong to the folder name and are kept, so " Work " and "Work" are different folders.
    // UID 0 passes the parser as well.
    EXPECT_EQ(conn::parse_imap_ref(" Work :0"), std::make_pair(std::string(" Work "), 0u));
    // The largest 32-bit value must still fit; the next one, 4294967296, is refused in the test
    // below.
    EXPECT_EQ(conn::parse_imap_ref("X:4294967295").second, 4294967295u);
    // Folder names may hold colons: the UID is what follows the last one.
    EXPECT_EQ(conn::parse_imap_ref("A:B:7"), std::make_pair(std::string("A:B"), 7u));
    EXPECT_EQ(conn::parse_imap_ref("Lists: 2024::9"), std::make_pair(std::string("Lists: 2024:"), 9u));
}

TEST(ImapRef, RefusesMalformedIds) {
    // These ids have a colon, so a folder was named and only the UID is at fault. "A:7:B" fails
    // because the text after the last colon is "B", not 7; "X:+" has a sign without digits, and
    // "X: 1" shows that a space before the digits is not skipped.
    for (const char* id : {"Work:", "Work:x7", "A:7:B", "X:4294967296", "X:-1", "X:+", "X: 1"})
        EXPECT_EQ(parse_error(id), "invalid IMAP UID") << id;
    // Without a colon the whole id must be a number. Anything else, such as a Message-ID, gets the
    // other message: it is no UID reference at all.
    for (const char* id : {"", "abc", "+", "<draft-1@tovrin.invalid>"})
        EXPECT_EQ(parse_error(id), "IMAP op requires UID provider id") << id;
}

TEST(ImapSyncPosition, ReadsBothFormsAndWritesTheNewOne) {
    struct Case {
        const char* token;
        std::optional<std::uint32_t> validity;
        std::uint32_t uid;
    };
    // A token that cannot be read in full gives no validity and UID 0, not an error and not a
    // half-read position. "4294967296/1" has a usable UID of 1, yet that is dropped too because
    // its validity exceeds 32 bits. "1/0" differs from these: the validity is known and the
    // highest UID is 0.
    const Case cases[] = {
        {"42", std::nullopt, 42},          // the older form: validity not yet known
        {"+7", std::nullopt, 7},
        {"3857529045/42", 3857529045u, 42},
        {"1/0", 1u, 0},
        {"", std::nullopt, 0},
        {"abc", std::nullopt, 0},
        {"1/x", std::nullopt, 0},
        {"/4", std::nullopt, 0},
        {"1/2/3", std::nullopt, 0},
        {"4294967296/1", std::nullopt, 0},
    };
    for (const auto& c : cases) {
        auto p = conn::read_sync_position(c.token);
        EXPECT_EQ(p.uid_validity, c.validity) << c.token;
        EXPECT_EQ(p.highest_uid, c.uid) << c.token;
    }
    // With no validity to write, the bare UID form is used, which `read_sync_position` reads back
    // to the same position.
    EXPECT_EQ(conn::write_sync_position({std::nullopt, 42}), "42");
    EXPECT_EQ(conn::write_sync_position({3857529045u, 42}), "3857529045/42");
}

TEST(ImapEnvelope, QuotedStringScanner) {
    // Positions count from 1 and only after the word ENVELOPE, so a quoted string elsewhere in the
    // reply is not picked up.
    EXPECT_FALSE(conn::extract_quoted_after_envelope("no envelope here \"a\"", 1));
    EXPECT_EQ(conn::extract_quoted_after_envelope("ENVELOPE (\"a\" \"b\" \"c\")", 2), "b");
    // An empty quoted string is a value; only a position past the last string gives no result.
    EXPECT_EQ(conn::extract_quoted_after_envelope("ENVELOPE (\"\" \"b\")", 1), "");
    EXPECT_FALSE(conn::extract_quoted_after_envelope("ENVELOPE (\"a\")", 2));
}

TEST(ImapEnvelope, SubjectAndSenderDecoded) {
    // ENVELOPE fields are told apart by position alone: date, subject, from, sender, reply-to, to,
    // cc, bcc, in-reply-to, message-id. The six NILs after the sender's address list therefore
    // matter; dropping one would shift the Message-ID into another field. An address is itself
    // four fields: name, route, mailbox and host.
    auto h = conn::parse_envelope_from_fetch(
        "* 1 FETCH (UID 5 ENVELOPE (\"Mon, 1 Jan 2024 10:00:00 +0000\" \"=?UTF-8?Q?Gr=C3=BC=C3=9Fe?=\" "
        "((\"=?UTF-8?B?w4RubmE=?=\" NIL \"anna\" \"example.org\")) NIL NIL NIL NIL NIL NIL \"<m@x>\"))\r\n");
    EXPECT_EQ(h.subject, "Grüße");
    EXPECT_EQ(h.from.email, "anna@example.org");
    EXPECT_EQ(h.from.name, "Änna");
    EXPECT_EQ(h.message_id, std::optional<std::string>("<m@x>"));
    auto missing = conn::parse_envelope_from_fetch(
        "* 1 FETCH (ENVELOPE (NIL NIL NIL NIL NIL NIL NIL NIL NIL NIL))\r\n");
    EXPECT_EQ(missing.subject, "(no subject)");
    EXPECT_TRUE(missing.from.is_unknown_sender_placeholder());
    EXPECT_FALSE(missing.message_id);
    // Text with no envelope in it gives the same default subject as an envelope of NILs, and does
    // not throw.
    EXPECT_EQ(conn::parse_envelope_from_fetch("garbage").subject, "(no subject)");
}

// Encoded words naming a character set of 4 MB of letters and slashes read as words of an unknown
// character set do, at once. GMime copied such a name onto the stack, which a name of megabytes
// overflowed, and iconv took a time that grows with the square of its length to refuse it.
TEST(ImapEnvelope, AVeryLongCharsetNameInAWordIsReadAtOnce) {
    std::string name;
    while (name.size() < (std::size_t{4} << 20)) name += "a/";
    const std::string word = "=?" + name + "?q?caf=E9?=";
    const auto h = conn::parse_envelope_from_fetch("* 1 FETCH (ENVELOPE (NIL \"" + word + "\" ((\"=?" + name +
                                                   "?q?Z=E9?=\" NIL \"z\" \"example.org\")) "
                                                   "NIL NIL NIL NIL NIL NIL NIL))\r\n");
    EXPECT_EQ(h.from.email, "z@example.org");
    // The expected text comes from decoding the same word with a short unknown charset, so the
    // test demands equal treatment without fixing how the byte E9 is shown.
    EXPECT_EQ(h.from.name, tovrin_providers_imap::decode_header_text("=?x-unknown?q?Z=E9?="));
    const std::string subject = tovrin_providers_imap::decode_header_text("=?x-unknown?q?caf=E9?=");
    // Keeps the comparison below from passing on two empty strings: the ASCII part of the word has
    // to survive.
    EXPECT_TRUE(subject.starts_with("caf"));
    EXPECT_EQ(h.subject, subject);
    const auto headers = tovrin_providers_imap::parse_raw_headers("Subject: " + word + "\r\nFrom: =?" + name +
                                                                  "?q?Z=E9?= <z@example.org>\r\n\r\nbody\r\n");
    EXPECT_EQ(headers.subject, subject);
    ASSERT_TRUE(headers.from);
    EXPECT_EQ(headers.from->email, "z@example.org");
    EXPECT_EQ(headers.from->name, tovrin_providers_imap::decode_header_text("=?x-unknown?q?Z=E9?="));
}

// A list row keeps what Reply All and the quoted header need: Reply-To, To, Cc (group markers
// left out), the Date header and the parent's Message-ID.
TEST(ImapEnvelope, RecipientsDateAndParentKept) {
    // The Cc list holds a group start (mailbox "team", host NIL) and a group end (all NIL) around
    // Carl, so three entries must come out as one recipient.
    auto h = conn::parse_envelope_from_fetch(
        "* 1 FETCH (UID 5 ENVELOPE (\"Mon, 1 Jan 2024 10:00:00 +0100\" \"Plans\" "
        "((\"Ann\" NIL \"ann\" \"example.org\")) NIL ((NIL NIL \"lists\" \"example.org\")) "
        "((NIL NIL \"me\" \"example.test\")(\"=?UTF-8?B?QsO2Yg==?=\" NIL \"bob\" \"example.org\")) "
        "((NIL NIL \"team\" NIL)(\"Carl\" NIL \"carl\" \"example.org\")(NIL NIL NIL NIL)) "
        "NIL \"<root@example.org>\" \"<m@x>\"))\r\n");
    ASSERT_EQ(h.to.size(), 2u);
    EXPECT_EQ(h.to[0].email, "me@example.test");
    EXPECT_FALSE(h.to[0].name);
    EXPECT_EQ(h.to[1].email, "bob@example.org");
    EXPECT_EQ(h.to[1].name, "Böb");
    ASSERT_EQ(h.cc.size(), 1u);
    EXPECT_EQ(h.cc[0].email, "carl@example.org");
    ASSERT_EQ(h.reply_to.size(), 1u);
    EXPECT_EQ(h.reply_to[0].email, "lists@example.org");
    ASSERT_TRUE(h.date);
    // 10:00 at +0100 is 09:00 UTC: 1704067200 for midnight on 1 January 2024 plus 32400 seconds.
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(h.date->time_since_epoch()).count(), 1704099600);
    EXPECT_EQ(h.in_reply_to, std::optional<std::string>("<root@example.org>"));
    auto bare = conn::parse_envelope_from_fetch(
        "* 1 FETCH (ENVELOPE (\"not a date\" NIL NIL NIL NIL NIL NIL NIL NIL NIL))\r\n");
    EXPECT_FALSE(bare.date);
    EXPECT_TRUE(bare.to.empty());
    EXPECT_FALSE(bare.in_reply_to);
}

// A server that gives a header's 8-bit bytes raw: ids and addresses are made valid UTF-8 by the
// rule the message's own parse reads such a header by (valid UTF-8 kept, else each byte as
// ISO-8859-1), so a Message-ID from the list and one from the whole message are the same; an id
// is never read as encoded words.
TEST(ImapEnvelope, EightBitStringsAreMadeValidAsTheyEnter) {
    // A `\x` escape takes in every hex digit that follows it. When changing these literals, keep
    // the next character outside 0-9 and a-f, or split the string there.
    auto h = conn::parse_envelope_from_fetch(
        "* 1 FETCH (UID 5 ENVELOPE (NIL \"Caf\xE9\" ((\"J\xFCrgen\" NIL \"j\xFC\" \"old.example\")) NIL NIL "
        "((NIL NIL \"me\" \"example.test\")) NIL NIL \"<root\xFF\xFE@old.example>\" \"<caf\xE9\xC3\xA9@old.example>\"))\r\n");
    // The choice is made for the string as a whole. The lone E9 makes it invalid UTF-8, so the
    // pair C3 A9, valid by itself, is also read as two ISO-8859-1 characters and becomes C3 83 C2
    // A9.
    EXPECT_EQ(h.message_id, std::optional<std::string>("<caf\xC3\xA9\xC3\x83\xC2\xA9@old.example>"));
    EXPECT_EQ(h.in_reply_to, std::optional<std::string>("<root\xC3\xBF\xC3\xBE@old.example>"));
    EXPECT_EQ(h.from.email, "j\xC3\xBC@old.example");
    EXPECT_EQ(h.from.name, std::optional<std::string>("J\xC3\xBCrgen"));
    EXPECT_EQ(h.subject, "Caf\xC3\xA9");
    auto kept = conn::parse_envelope_from_fetch(
        "* 1 FETCH (ENVELOPE (NIL NIL NIL NIL NIL NIL NIL NIL \"<=?UTF-8?Q?x?=@old.example>\" \"<r\xC3\xA9union@old.example>\"))\r\n");
    EXPECT_EQ(kept.message_id, std::optional<std::string>("<r\xC3\xA9union@old.example>"));
    EXPECT_EQ(kept.in_reply_to, std::optional<std::string>("<=?UTF-8?Q?x?=@old.example>"));
}

TEST(ImapInternalDate, ReadsZoneOffsets) {
    auto t = conn::parse_internal_date("17-Jul-1996 02:44:25 -0700");
    ASSERT_TRUE(t);
    // The offset is subtracted: 02:44:25 at -0700 is 09:44:25 UTC.
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(t->time_since_epoch()).count(), 837596665);
    // IMAP pads a one-digit day with a space, so the leading blank has to be accepted.
    EXPECT_TRUE(conn::parse_internal_date(" 1-Jan-2024 00:00:00 +0000"));
    EXPECT_FALSE(conn::parse_internal_date("31-Feb-2024 00:00:00 +0000"));
    EXPECT_FALSE(conn::parse_internal_date("1-Foo-2024 00:00:00 +0000"));
    EXPECT_FALSE(conn::parse_internal_date(""));
}

TEST(ImapFolderNames, DelimiterLeafParent) {
    // A slash in one name outweighs a dot in another, and '/' is also the answer when there are no
    // names to judge by.
    EXPECT_EQ(conn::infer_imap_delimiter({"INBOX", "Work/Reports", "A.B"}), '/');
    EXPECT_EQ(conn::infer_imap_delimiter({"INBOX", "INBOX.Sent"}), '.');
    EXPECT_EQ(conn::infer_imap_delimiter({}), '/');
    EXPECT_EQ(conn::imap_leaf_name("INBOX.Sent", '.'), "Sent");
    // With nothing after the last delimiter the leaf is the full name, though the parent of the
    // same path is still "Lists".
    EXPECT_EQ(conn::imap_leaf_name("Lists/", '/'), "Lists/");
    EXPECT_EQ(conn::imap_leaf_name("/Top", '/'), "Top");
    EXPECT_EQ(conn::imap_leaf_name("Public.Shared", '/'), "Public.Shared");
    EXPECT_EQ(conn::imap_parent_path("Lists/", '/'), "Lists");
    // A delimiter at the very start has no text before it, so there is no parent rather than an
    // empty one.
    EXPECT_FALSE(conn::imap_parent_path("/Top", '/'));
    EXPECT_EQ(conn::imap_parent_path("Public.Shared", '.'), "Public");
    EXPECT_FALSE(conn::imap_parent_path("INBOX", '.'));
}

TEST(ImapFolderNames, RoleFromName) {
    // Matching is by part of the name: "Consent forms" contains "sent". The last level counts, so
    // "Archive/2023" is custom while "INBOX/Archive" is archive. Where two words match, sent goes
    // before drafts and drafts before trash, as the "Unsent Drafts" and "Deleted Drafts" rows
    // show.
    const std::pair<const char*, MailboxRole> cases[] = {
        {"INBOX", MailboxRole::inbox},          {"Work/Inbox", MailboxRole::inbox},
        {"INBOX.Sent", MailboxRole::sent},      {"INBOX.Drafts", MailboxRole::drafts},
        {"Archive/2023", MailboxRole::custom},  {"INBOX/Archive", MailboxRole::archive},
        {"Unsent Drafts", MailboxRole::sent},   {"Deleted Drafts", MailboxRole::drafts},
        {"Junk E-mail", MailboxRole::spam},     {"Deleted Items", MailboxRole::trash},
        {"Consent forms", MailboxRole::sent},   {"Outbox", MailboxRole::custom},
    };
    for (const auto& [name, role] : cases) EXPECT_EQ(conn::mailbox_role_from_name(name), role) << name;
}

}  // namespace
