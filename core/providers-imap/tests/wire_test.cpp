/*
 * Checks the IMAP wire code in both directions. On the way out, a Command collects atoms, strings
 * and mailbox names, and wire_text() shows the bytes it would send. On the way in,
 * parse_response() turns one complete response, literals included, into a Response whose Value
 * tree is read by index. Bad input on either side surfaces as WireError, while mutf7_decode()
 * reports it with an empty optional.
 */
#include "tovrin_providers_imap/wire.hpp"

#include <gtest/gtest.h>

namespace wire = tovrin_providers_imap::wire;

namespace {

TEST(ImapWire, QuoteEscapesQuoteAndBackslash) {
    EXPECT_EQ(wire::quote(R"(pa"ss\wd)"), R"("pa\"ss\\wd")");
    EXPECT_EQ(wire::quote(""), "\"\"");
}

TEST(ImapWire, RefusesNulCrLfBeforeSending) {
    // The explicit length 3 keeps the NUL; without it the string would end at "a" and hold nothing
    // to refuse.
    for (std::string bad : {std::string("a\rb"), std::string("a\nb"), std::string("a\0b", 3)}) {
        EXPECT_THROW(wire::quote(bad), wire::WireError);
        EXPECT_THROW(wire::Command("LOGIN").string(bad), wire::WireError);
        EXPECT_THROW(wire::Command("SELECT").mailbox(bad), wire::WireError);
    }
}

TEST(ImapWire, NonAsciiStringGoesAsLiteral) {
    wire::Command c("LOGIN");
    c.string("user").string("pässword");
    // The literal count is in bytes, not characters: ä takes two bytes in UTF-8, so the eight
    // characters give {9}.
    EXPECT_EQ(c.wire_text(), "LOGIN \"user\" {9}\r\npässword");
    ASSERT_EQ(c.pieces().size(), 2u);
    EXPECT_TRUE(c.pieces()[0].literal.has_value());
}

TEST(ImapWire, MailboxNamesUseModifiedUtf7WhenNotAscii) {
    // ü is U+00FC; its 16 bits, padded to 18, split into 0, 15 and 48, which are A, P and w.
    EXPECT_EQ(wire::mutf7_encode("Entwürfe"), "Entw&APw-rfe");
    EXPECT_EQ(wire::mutf7_encode("R&D"), "R&-D");
    EXPECT_EQ(wire::mutf7_encode("日本語"), "&ZeVnLIqe-");
    // Outside the 16-bit range a character becomes a surrogate pair, here D83D DE00: 32 bits,
    // hence six base64 characters.
    EXPECT_EQ(wire::mutf7_encode("😀"), "&2D3eAA-");
    EXPECT_EQ(wire::mutf7_decode("Entw&APw-rfe"), "Entwürfe");
    EXPECT_EQ(wire::mutf7_decode("R&-D"), "R&D");
    EXPECT_EQ(wire::mutf7_decode("&2D3eAA-"), "😀");
    EXPECT_FALSE(wire::mutf7_decode("&ZeVn").has_value());
    EXPECT_FALSE(wire::mutf7_decode("&2D0-").has_value());  // lone surrogate
    EXPECT_THROW(wire::mutf7_encode("\xff"), wire::WireError);
    wire::Command c("SELECT");
    c.mailbox("Entwürfe");
    EXPECT_EQ(c.wire_text(), "SELECT \"Entw&APw-rfe\"");
}

TEST(ImapWire, AtomRefusesUnsafeText) {
    EXPECT_THROW(wire::Command("X").atom("a b"), wire::WireError);
    EXPECT_THROW(wire::Command("X").atom("a\"b"), wire::WireError);
    EXPECT_EQ(wire::Command("UID").atom("FETCH").atom("1:*").wire_text(), "UID FETCH 1:*");
}

TEST(ImapWire, ParsesTaggedStatusWithCode) {
    auto r = wire::parse_response("T1 OK [CAPABILITY IMAP4rev1 MOVE] Logged in\r\n");
    EXPECT_EQ(r.kind, wire::Response::Kind::Tagged);
    EXPECT_EQ(r.tag, "T1");
    EXPECT_EQ(r.name, "OK");
    EXPECT_EQ(r.code, "CAPABILITY IMAP4rev1 MOVE");
    EXPECT_EQ(r.text, "Logged in");
    // Status names match in any case and are stored in upper case.
    EXPECT_EQ(wire::parse_response("T2 no nope\r\n").name, "NO");
    EXPECT_THROW(wire::parse_response("T3 MAYBE\r\n"), wire::WireError);
}

TEST(ImapWire, ParsesFetchWithLiteralAndEnvelope) {
    std::string raw =
        "* 3 FETCH (UID 17 FLAGS (\\Seen \\Draft) ENVELOPE (\"Mon, 1 Jan 2024 10:00:00 +0000\" "
        "\"Hi \\\"there\\\"\" ((\"Ann\" NIL \"ann\" \"example.org\")) NIL NIL NIL NIL NIL NIL \"<m@x>\") "
        "BODY[] {5}\r\nab\r\nc)\r\n";
    auto r = wire::parse_response(raw);
    EXPECT_EQ(r.kind, wire::Response::Kind::Untagged);
    ASSERT_TRUE(r.number.has_value());
    EXPECT_EQ(*r.number, 3u);
    EXPECT_EQ(r.name, "FETCH");
    ASSERT_EQ(r.values.size(), 1u);
    const auto& items = r.values[0].items;
    // Names sit at even indexes and their values at the following odd ones, so four pairs make
    // eight items.
    ASSERT_EQ(items.size(), 8u);
    EXPECT_TRUE(items[0].is_atom("uid"));
    EXPECT_EQ(items[1].text, "17");
    EXPECT_EQ(items[3].items.size(), 2u);
    const auto& env = items[5].items;
    ASSERT_EQ(env.size(), 10u);
    EXPECT_EQ(env[1].text, "Hi \"there\"");
    EXPECT_EQ(env[2].items[0].items[2].text, "ann");
    EXPECT_EQ(env[2].items[0].items[1].kind, wire::Value::Kind::Nil);
    EXPECT_TRUE(items[6].is_atom("BODY[]"));
    // The five bytes include a CRLF, which must not end the response; literal data lands in bytes
    // and leaves text empty.
    EXPECT_EQ(std::string(items[7].bytes.begin(), items[7].bytes.end()), "ab\r\nc");
    EXPECT_EQ(items[7].text, "");
}

TEST(ImapWire, ParsesListAndSectionAtoms) {
    auto r = wire::parse_response("* LIST (\\HasNoChildren) \".\" \"INBOX.Sent Items\"\r\n");
    ASSERT_EQ(r.values.size(), 3u);
    EXPECT_EQ(r.values[1].text, ".");
    EXPECT_EQ(r.values[2].text, "INBOX.Sent Items");
    auto n = wire::parse_response("* LIST () NIL Public\r\n");
    EXPECT_EQ(n.values[1].kind, wire::Value::Kind::Nil);
    // Spaces and parentheses inside the square brackets belong to the atom, so the whole section
    // name is one item.
    auto s = wire::parse_response("* 1 FETCH (BODY[HEADER.FIELDS (SUBJECT FROM)] {0}\r\n)\r\n");
    EXPECT_TRUE(s.values[0].items[0].is_atom("BODY[HEADER.FIELDS (SUBJECT FROM)]"));
    EXPECT_EQ(s.values[0].items[1].text, "");
}

TEST(ImapWire, MalformedResponsesAreErrorsNotCrashes) {
    // In the literal case {9} promises nine bytes but only five remain.
    const char* bad[] = {
        "* 1 FETCH (UID 1\r\n",          // list not closed
        "* 1 FETCH (BODY[] {9}\r\nab)\r\n",  // literal truncated
        "* LIST ) x\r\n",
        "* 1 FETCH (\"abc\r\n",
        "",
    };
    for (const char* b : bad) EXPECT_THROW(wire::parse_response(b), wire::WireError) << b;
    // The lists nest 200 deep and never close; parsing must end in WireError, not exhaust the
    // stack.
    std::string deep(200, '(');
    EXPECT_THROW(wire::parse_response("* X " + deep + "\r\n"), wire::WireError);
}

}  // namespace
