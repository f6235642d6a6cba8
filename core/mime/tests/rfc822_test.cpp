#include "tovrin_mime/rfc822.hpp"

#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "mime_tree.hpp"

using tovrin_mime::rfc822::normalize_crlf;
using tovrin_mime::rfc822::parse_mail_address_header;
using tovrin_mime::rfc822::parse_rfc822;
using tovrin_mime::rfc822::parse_rfc822_list_headers;
using tovrin_mime::testing::read_fixture;

namespace {

TEST(NormalizeCrlf, EveryLineEndBecomesCrlf) {
    EXPECT_EQ(normalize_crlf(""), "");
    EXPECT_EQ(normalize_crlf("a\nb\rc\r\nd"), "a\r\nb\r\nc\r\nd");
    EXPECT_EQ(normalize_crlf("\r\r\n\n"), "\r\n\r\n\r\n");
    EXPECT_EQ(normalize_crlf("\xff\n"), "\xff\r\n");
}

TEST(ParseRfc822, EmptyInputGivesNothing) {
    const auto p = parse_rfc822(std::string_view{});
    EXPECT_FALSE(p.text_plain);
    EXPECT_FALSE(p.text_html);
    EXPECT_TRUE(p.calendar_parts.empty());
    EXPECT_TRUE(p.attachments.empty());
}

TEST(ParseRfc822, LineEndingsDoNotMatter) {
    const std::string lf = "Subject: x\nContent-Type: text/plain\n\nline one\nline two\n";
    std::string crlf = normalize_crlf(lf);
    std::string cr = lf;
    for (char& c : cr) if (c == '\n') c = '\r';
    const auto a = parse_rfc822(lf);
    EXPECT_EQ(a, parse_rfc822(crlf));
    EXPECT_EQ(a, parse_rfc822(cr));
    ASSERT_TRUE(a.text_plain);
    EXPECT_EQ(*a.text_plain, "line one\r\nline two\r\n");
}

TEST(ParseRfc822, NoContentTypeIsPlainText) {
    const auto p = parse_rfc822("From: a@example.com\nSubject: hi\n\nJust text.\n");
    ASSERT_TRUE(p.text_plain);
    EXPECT_EQ(*p.text_plain, "Just text.\r\n");
    EXPECT_FALSE(p.text_html);
}

TEST(ParseRfc822, NestedAlternativeTakesFirstOfEach) {
    const auto p = parse_rfc822(read_fixture("nested_alternative.eml"));
    ASSERT_TRUE(p.text_plain && p.text_html);
    EXPECT_EQ(*p.text_plain, "Plain body");
    EXPECT_EQ(*p.text_html, "<p>HTML body</p>");
}

TEST(ParseRfc822, RelatedHtmlWithImageHasNoPlain) {
    const auto p = parse_rfc822(
        "Content-Type: multipart/related; boundary=r\n\n--r\nContent-Type: TEXT/HTML; Charset=UTF-8\n\n<b>x</b>\n"
        "--r\nContent-Type: image/png\nContent-Transfer-Encoding: base64\n\niVBORw0KGgo=\n--r--\n");
    EXPECT_FALSE(p.text_plain);
    ASSERT_TRUE(p.text_html);
    EXPECT_EQ(*p.text_html, "<b>x</b>");
}

TEST(ParseRfc822, Latin1LabelDecodesAsWindows1252) {
    const auto p = parse_rfc822(read_fixture("latin1_base64.eml"));
    ASSERT_TRUE(p.text_plain);
    EXPECT_EQ(*p.text_plain, "Caf\u00e9 \u20ac euro");
}

TEST(ParseRfc822, CharsetsConvertAndInvalidBytesAreReplaced) {
    struct Case { const char* charset; const char* body; const char* expected; };
    const Case cases[] = {
        {"utf-8", "ok \xe2\x82\xac", "ok \u20ac"},
        {"utf-8", "bad \xff end", "bad \ufffd end"},
        {"iso-8859-2", "\xb1", "\u0105"},
        {"koi8-r", "\xc1", "\u0430"},
        {"windows-1252", "\x81", "\u0081"},
        {"us-ascii", "\xe9", "\u00e9"},
    };
    for (const auto& c : cases) {
        const std::string msg = std::string("Content-Type: text/plain; charset=") + c.charset +
                                "\nContent-Transfer-Encoding: 8bit\n\n" + c.body;
        const auto p = parse_rfc822(msg);
        ASSERT_TRUE(p.text_plain) << c.charset;
        EXPECT_EQ(*p.text_plain, c.expected) << c.charset;
    }
}

TEST(ParseRfc822, UndecodablePartIsSkippedForTheNextOne) {
    const auto p = parse_rfc822(
        "Content-Type: multipart/mixed; boundary=b\n\n"
        "--b\nContent-Type: text/plain; charset=no-such-charset\n\nlost\n"
        "--b\nContent-Type: text/plain\nContent-Transfer-Encoding: base64\n\n%%%%\n"
        "--b\nContent-Type: text/plain\n\nkept\n--b--\n");
    ASSERT_TRUE(p.text_plain);
    EXPECT_EQ(*p.text_plain, "kept");
}

TEST(ParseRfc822, CalendarPartsAreListedInOrderAndNeverBodies) {
    const auto p = parse_rfc822(read_fixture("calendar_parts.eml"));
    ASSERT_EQ(p.calendar_parts.size(), 2u);
    EXPECT_EQ(p.calendar_parts[0], "BEGIN:VCALENDAR\r\nEND:VCALENDAR");
    EXPECT_EQ(p.calendar_parts[1], "BEGIN:VCALENDAR\r\nX:2\r\nEND:VCALENDAR");
    ASSERT_TRUE(p.text_plain);
    EXPECT_EQ(*p.text_plain, "See the invitation.");
}

TEST(ParseRfc822, AttachedTextIsNeverTheDisplayedBody) {
    const auto p = parse_rfc822(read_fixture("attachment_first.eml"));
    ASSERT_TRUE(p.text_plain);
    EXPECT_EQ(*p.text_plain, "The real body");
    EXPECT_FALSE(p.text_html);
}

TEST(ParseRfc822, BrokenBoundaryStillYieldsText) {
    const auto p = parse_rfc822(read_fixture("broken_boundary.eml"));
    ASSERT_TRUE(p.text_plain);
    EXPECT_NE(p.text_plain->find("inside"), std::string::npos);
}

TEST(ParseRfc822, DeepNestingIsBounded) {
    std::string msg;
    for (int i = 0; i < 3000; ++i) msg += "Content-Type: multipart/mixed; boundary=b" + std::to_string(i) + "\n\n--b" +
                                          std::to_string(i) + "\n";
    msg += "Content-Type: text/plain\n\ndeep\n";
    const auto p = parse_rfc822(msg);  // must simply return
    EXPECT_FALSE(p.text_html);
    std::string shallow = "Content-Type: multipart/mixed; boundary=a\n\n--a\n"
                          "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/plain\n\nnear\n--b--\n--a--\n";
    ASSERT_TRUE(parse_rfc822(shallow).text_plain);
}

// GMime accepts almost anything; the fallback path still has to hold for what it rejects.
TEST(ParseRfc822, FallbackTakesTextAfterBlankLine) {
    const auto a = tovrin_mime::rfc822::fallback_bodies("Subject: x\r\n\r\n  body text \r\n\r\n");
    ASSERT_TRUE(a.text_plain);
    EXPECT_EQ(*a.text_plain, "body text");
    const auto b = tovrin_mime::rfc822::fallback_bodies("Subject: x\r\n\r\n");
    ASSERT_TRUE(b.text_plain);
    EXPECT_EQ(*b.text_plain, "");
    EXPECT_FALSE(tovrin_mime::rfc822::fallback_bodies("no blank line").text_plain);
    const auto c = tovrin_mime::rfc822::fallback_bodies("a\n\n\xff");
    EXPECT_EQ(*c.text_plain, "\ufffd");
}

TEST(IntoBodies, MovesBodiesAndAttachments) {
    tovrin_mime::ParsedMime p;
    p.text_plain = "p";
    p.calendar_parts = {"cal"};
    p.attachments.emplace_back();
    p.attachments.back().filename = "a";
    const auto b = tovrin_mime::rfc822::into_bodies(p);
    EXPECT_EQ(b.body_plain, "p");
    EXPECT_FALSE(b.body_html);
    ASSERT_EQ(b.attachments.size(), 1u);
}

TEST(ParseMailAddressHeader, Cases) {
    struct Case { const char* value; std::optional<std::string> name; const char* email; };
    const Case cases[] = {
        {"\"Alice Example\" <alice@example.com>", "Alice Example", "alice@example.com"},
        {"  bob@example.org ", std::nullopt, "bob@example.org"},
        {"<carol@example.net>", std::nullopt, "carol@example.net"},
        {"x > y <d@e.f> <g@h.i>", "x > y", "d@e.f"},
        {"\"\" < >", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        const auto a = parse_mail_address_header(c.value);
        EXPECT_EQ(a.name, c.name) << c.value;
        EXPECT_EQ(a.email, c.email) << c.value;
    }
}

TEST(ParseRfc822ListHeaders, DecodesSubjectAndReadsFrom) {
    const auto [subject, from] = parse_rfc822_list_headers(read_fixture("nested_alternative.eml"));
    EXPECT_EQ(subject, "Hallo W\u00f6rld");
    EXPECT_EQ(from, "\"Alice Example\" <alice@example.com>");
    const auto [s2, f2] = parse_rfc822_list_headers("Subject: only\n\nbody");
    EXPECT_EQ(s2, "only");
    EXPECT_FALSE(f2);
    const auto [s3, f3] = parse_rfc822_list_headers("");
    EXPECT_FALSE(s3);
    EXPECT_FALSE(f3);
}

}  // namespace
