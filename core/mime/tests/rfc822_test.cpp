#include "tovrin_mime/rfc822.hpp"

#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "header_blocks.hpp"
#include "mime_tree.hpp"
#include "tovrin_mime/attachments.hpp"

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

// One line end of another kind anywhere in mail that otherwise ends its lines with CRLF (the
// parser reads such mail where it lies, and looks for the odd ones a block of bytes at a time):
// found wherever it stands, the text is the same as with every line end made CRLF first.
TEST(ParseRfc822, AnOddLineEndIsFoundWhereverItStands) {
    const std::string head = "Subject: x\r\nContent-Type: text/plain\r\n\r\n";
    std::string lines;
    for (int i = 0; lines.size() < 200; ++i) lines += "line " + std::to_string(i) + " of the body\r\n";
    for (const char* odd : {"\r", "\n", "\r\r", "\n\n"}) {
        for (std::size_t at = 0; at <= lines.size(); ++at) {
            const std::string raw = head + lines.substr(0, at) + odd + lines.substr(at);
            const auto p = parse_rfc822(raw);
            ASSERT_EQ(p, parse_rfc822(normalize_crlf(raw))) << at;
            ASSERT_TRUE(p.text_plain);
            const std::string& text = *p.text_plain;
            for (std::size_t i = 0; i < text.size(); ++i) {
                const bool lone = (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n')) ||
                                  (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'));
                ASSERT_FALSE(lone) << at;
            }
        }
    }
    // And none: the body as it came.
    EXPECT_EQ(parse_rfc822(head + lines).text_plain, lines);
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
        {"utf-8", "12345678\xe2\x82\xac 1234567 \xff\xe2\x82 runs of ASCII between",
         "12345678\u20ac 1234567 \ufffd\ufffd runs of ASCII between"},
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

// A charset label of 4 MB of letters and slashes names no charset, as a short unknown one does,
// and is refused at once: iconv took a time that grows with the square of such a name's length.
TEST(ParseRfc822, AVeryLongCharsetLabelIsRefusedAtOnce) {
    std::string label;
    while (label.size() < (std::size_t{4} << 20)) label += "a/";
    for (const std::string& charset : {std::string("a/a/a"), label}) {
        const auto p = parse_rfc822("Content-Type: text/plain; charset=" + charset + "\r\n\r\nbody\r\n");
        EXPECT_FALSE(p.text_plain) << charset.size();
    }
    EXPECT_FALSE(tovrin_mime::mime_tree::decode_charset("body", label));
    EXPECT_EQ(tovrin_mime::mime_tree::decode_charset("\xe9", "  iso-8859-1  "), "\u00e9");
}

// Every line end reads as CRLF, whether the message has CRLF throughout, bare LF or lone CR,
// also when one odd line end comes late in a long message.
TEST(ParseRfc822, LineEndsAreReadAsCrlf) {
    const std::string filler(40000, 'x');
    const struct {
        std::string raw, expected;
    } cases[] = {
        {"Subject: a\r\n\r\none\r\ntwo\r\n", "one\r\ntwo\r\n"},
        {"Subject: a\n\none\ntwo\n", "one\r\ntwo\r\n"},
        {"Subject: a\r\n\r\none\rtwo\r\n", "one\r\ntwo\r\n"},
        {"Subject: a\r\n\r\n" + filler + "\r\none\ntwo\r\n", filler + "\r\none\r\ntwo\r\n"},
        {"Subject: a\r\n\r\n" + filler + "\r\none\r\ntwo\r", filler + "\r\none\r\ntwo\r\n"},
    };
    for (const auto& c : cases) {
        const auto p = parse_rfc822(c.raw);
        ASSERT_TRUE(p.text_plain) << c.raw.size();
        EXPECT_TRUE(*p.text_plain == c.expected) << c.raw.size();
    }
}

// One odd line end anywhere in a CRLF message (at every offset around the sixteen-byte blocks
// the line-end check reads) reads as the same message with CRLF throughout.
TEST(ParseRfc822, AnOddLineEndAnywhereReadsAsCrlf) {
    const std::string text(40, 'x');
    for (const std::string odd : {"\n", "\r", "\r\r\n", "\n\r"}) {
        for (std::size_t at = 0; at <= text.size(); ++at) {
            const std::string raw = "Subject: a\r\n\r\n" + text.substr(0, at) + odd + text.substr(at) + "\r\n";
            const auto p = parse_rfc822(raw);
            EXPECT_EQ(p, parse_rfc822(normalize_crlf(raw))) << at;
            ASSERT_TRUE(p.text_plain) << at;
            EXPECT_EQ(p.text_plain->find_first_of('\n'), p.text_plain->find("\r\n") + 1) << at;
        }
    }
}

// Where a header block runs into a line that must start the body (marked "|" below): only at
// delimiter lines of open multiparts does a new block begin, however the rest of the body looks.
TEST(HeaderBlocks, BodyStartsWithoutBlankLine) {
    using tovrin_mime::header_blocks::body_starts_without_blank_line;
    const std::string multipart = "Content-Type: multipart/mixed; boundary=b\r\n";
    const std::string cases[] = {
        "",
        "Subject: headers only\r\n",
        "Subject: headers only, no line end",
        "Subject: a\r\n\r\nbody\r\n--b\r\nContent-Type: text/plain\r\nrun on\r\n",
        "Subject: a\r\n|body straight after\r\n\r\nmore\r\n",
        multipart + "|--b\r\nContent-Type: text/plain\r\n\r\nx\r\n--b--\r\n",
        // Lines that only look like delimiters, transport padding, text after the close.
        multipart + "\r\npre\r\n--bx\r\n---b\r\n -b\r\n--b\r\nContent-Type: text/plain\r\n|first\r\n--b  \r\n"
                    "Content-Type: text/html\r\n|<p>second</p>\r\n--b--\r\n--b\r\nContent-Type: text/plain\r\nafter\r\n",
        multipart + "\r\n--b\r\nContent-Type: multipart/alternative; boundary=i\r\n\r\n--i\r\nSubject: x\r\n|inner\r\n"
                    "--i--\r\n--b\r\nContent-Type: text/plain\r\n|outer\r\n--b--",
        multipart + "\r\n--b\r\nContent-Type: text/plain\r\n|--b",
        // Dashes inside lines are no delimiter.
        multipart + "\r\na--b\r\n--b\r\nX: y\r\n|text --b\r\n\r\n-\r\n--b--",
    };
    for (const auto& marked : cases) {
        std::string message;
        std::vector<std::size_t> expected;
        for (char ch : marked) {
            if (ch == '|') expected.push_back(message.size());
            else message.push_back(ch);
        }
        EXPECT_EQ(body_starts_without_blank_line(message), expected) << marked;
        // Stretches known to hold no '-' are passed over, wherever they begin and end: every
        // stretch between two dashes, the same cut at every place, and one byte alone.
        std::vector<std::pair<std::size_t, std::size_t>> between;
        std::size_t from = 0;
        for (std::size_t at = 0; at <= message.size(); ++at) {
            if (at == message.size() || message[at] == '-') {
                if (at > from) between.emplace_back(from, at);
                from = at + 1;
            }
        }
        EXPECT_EQ(body_starts_without_blank_line(message, between), expected) << marked;
        for (std::size_t cut = 1; cut < 5; ++cut) {
            std::vector<std::pair<std::size_t, std::size_t>> pieces;
            for (const auto& [a, b] : between)
                for (std::size_t p = a; p < b; p += cut) pieces.emplace_back(p, std::min(b, p + cut));
            EXPECT_EQ(body_starts_without_blank_line(message, pieces), expected) << marked << " by " << cut;
        }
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

// A base64 body is read only when every byte is of the alphabet, white space or trailing
// padding, and its data does not leave a single character over; else the next part is read.
TEST(ParseRfc822, Base64BodiesWithForeignBytesAreSkipped) {
    const struct {
        std::string encoded, expected;
    } cases[] = {
        {"QUJD", "ABC"},          {"QUJDRA==", "ABCD"},   {"QU JD\r\n\tRA==", "ABCD"},
        {"QUJDR", "kept"},        {"QUJD=RA==", "kept"},  {"QUJ*", "kept"},
        {"QUJD\xc3\xa9", "kept"}, {"QUJDRA==QQ", "kept"}, {"QUJDRA=", "ABCD"},
    };
    for (const auto& c : cases) {
        const auto p = parse_rfc822(
            "Content-Type: multipart/mixed; boundary=b\n\n"
            "--b\nContent-Type: text/plain\nContent-Transfer-Encoding: base64\n\n" + c.encoded + "\n"
            "--b\nContent-Type: text/plain\n\nkept\n--b--\n");
        ASSERT_TRUE(p.text_plain) << c.encoded;
        EXPECT_EQ(*p.text_plain, c.expected) << c.encoded;
    }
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

// A multipart whose boundary finds no part still shows its text, preamble included.
TEST(ParseRfc822, MultipartWithoutUsablePartsIsReadAsText) {
    const auto report = tovrin_mime::attachments::parsed_mime_with_attachments(
        read_fixture("report_boundary_cut_short.eml"));
    ASSERT_TRUE(report.text_plain);
    EXPECT_TRUE(report.text_plain->starts_with("This is a MIME-encapsulated message.\r\n"));
    EXPECT_NE(report.text_plain->find("could not\r\nbe delivered"), std::string::npos);
    EXPECT_NE(report.text_plain->find("Status: 5.1.1"), std::string::npos);
    EXPECT_FALSE(report.text_html);
    EXPECT_TRUE(report.attachments.empty());

    const auto mismatch = parse_rfc822(read_fixture("boundary_matches_nothing.eml"));
    ASSERT_TRUE(mismatch.text_plain);
    EXPECT_NE(mismatch.text_plain->find("Action items: budget by Friday."), std::string::npos);

    const std::string tail = "\n\nHello\n--abcdef\nContent-Type: text/plain\n\ninside\n--abcdef--\n";
    for (const std::string type : {"multipart/mixed; boundary=\"abc\"", "multipart/mixed", "multipart/mixed; boundary=\"\""}) {
        const auto p = parse_rfc822("Content-Type: " + type + tail);
        ASSERT_TRUE(p.text_plain) << type;
        EXPECT_NE(p.text_plain->find("Hello\r\n--abcdef"), std::string::npos) << type;
        EXPECT_NE(p.text_plain->find("inside"), std::string::npos) << type;
    }
    // An empty multipart beside a real body adds nothing.
    const auto nested = parse_rfc822(
        "Content-Type: multipart/mixed; boundary=o\n\n--o\nContent-Type: text/plain\n\nreal\n"
        "--o\nContent-Type: multipart/alternative; boundary=none\n\nstray\n--o--\n");
    EXPECT_EQ(nested.text_plain, "real");
}

// RFC 2045: a type without a subtype, or one that cannot be read, is text/plain.
TEST(ParseRfc822, UnreadableContentTypeIsPlainText) {
    const auto fixture = tovrin_mime::attachments::parsed_mime_with_attachments(read_fixture("type_without_subtype.eml"));
    EXPECT_EQ(fixture.text_plain, "The nightly export finished at 02:14.\r\n3 files written, 0 errors.\r\n");
    EXPECT_TRUE(fixture.attachments.empty());

    struct Case { const char* type; std::optional<std::string> plain; std::size_t attachments; };
    const Case cases[] = {
        {"text; charset=utf-8", "Caf\u00e9", 0},
        {"TEXT", "Caf\u00c3\u00a9", 0},
        {";;garbage", "Caf\u00c3\u00a9", 0},
        {"/plain", "Caf\u00c3\u00a9", 0},
        {"image", "Caf\u00c3\u00a9", 0},
        {"application/octet-stream", std::nullopt, 1},
        {"(binary) Application/Octet-Stream; name=x", std::nullopt, 1},
    };
    for (const auto& c : cases) {
        const auto p = tovrin_mime::attachments::parsed_mime_with_attachments(
            std::string("Content-Type: ") + c.type + "\nContent-Transfer-Encoding: 8bit\n\nCaf\xc3\xa9");
        EXPECT_EQ(p.text_plain, c.plain) << c.type;
        EXPECT_EQ(p.attachments.size(), c.attachments) << c.type;
    }
}

// RFC 2046 lets blanks follow a delimiter line (transport padding).
TEST(ParseRfc822, DelimitersWithTrailingBlanksStillSplitParts) {
    const auto p = tovrin_mime::attachments::parsed_mime_with_attachments(read_fixture("delimiter_transport_padding.eml"));
    EXPECT_EQ(p.text_plain, "The report is attached.");
    EXPECT_EQ(p.text_html, "<p>The report is attached.</p>");
    ASSERT_EQ(p.attachments.size(), 2u);
    EXPECT_EQ(p.attachments[0].filename, "report.pdf");
    EXPECT_EQ(p.attachments[0].part_index, 2);
    EXPECT_EQ(p.attachments[0].size_bytes, 9);
    EXPECT_EQ(p.attachments[1].filename, "chart.png");
    EXPECT_EQ(p.attachments[1].part_index, 3);
}

// Text that follows the headers without a blank line is body, not a dropped header.
TEST(ParseRfc822, BodyWithoutBlankLineAfterHeadersIsKept) {
    const std::string run_on = read_fixture("headers_run_into_body.eml");
    const auto p = parse_rfc822(run_on);
    EXPECT_EQ(p.text_plain,
              "Hi Ivan, this text comes straight after the headers.\r\nThe whole paragraph must stay.\r\n\r\n"
              "And so must this one.\r\n");
    EXPECT_EQ(parse_rfc822_list_headers(run_on).first, "No blank line");

    // A first line shaped like a header field stays a header; the text after it is kept.
    const std::string header_like = read_fixture("header_like_first_line.eml");
    EXPECT_EQ(parse_rfc822(header_like).text_plain, "See you there.\r\n");
    EXPECT_EQ(parse_rfc822_list_headers(header_like).first, "Moved");

    const auto parts = parse_rfc822(read_fixture("multipart_headers_run_into_parts.eml"));
    EXPECT_EQ(parts.text_plain, "Plain text part.");
    EXPECT_EQ(parts.text_html, "<p>HTML part without a blank line.</p>");

    // A part whose headers run into its text, and a part without any header.
    const auto inner = tovrin_mime::attachments::parsed_mime_with_attachments(
        "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/plain\nFirst line\nsecond\n"
        "--b\nNo headers here\n--b\nContent-Type: application/pdf; name=x.pdf\n\nPDF\n--b--\n");
    EXPECT_EQ(inner.text_plain, "First line\r\nsecond");
    ASSERT_EQ(inner.attachments.size(), 1u);
    EXPECT_EQ(inner.attachments[0].part_index, 2);

    // A stray line between header fields is dropped as before; the fields after it stay.
    const std::string stray = "From: a@example.com\nnot a field\nSubject: kept\n\nbody\n";
    EXPECT_EQ(parse_rfc822(stray).text_plain, "body\r\n");
    EXPECT_EQ(parse_rfc822_list_headers(stray).first, "kept");
    // Text without any header at all is all body.
    EXPECT_EQ(parse_rfc822("just a line\nand another\n").text_plain, "just a line\r\nand another\r\n");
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
        {"x > y <d@e.f>", "x > y", "d@e.f"},
        {"\"\" < >", std::nullopt, ""},
        {"bbb@ddd.com (John X. Doe)", "John X. Doe", "bbb@ddd.com"},
        {"\"Bank <ceo@bank.example>\" <attacker@evil.example>", "Bank <ceo@bank.example>", "attacker@evil.example"},
    };
    for (const auto& c : cases) {
        const auto a = parse_mail_address_header(c.value);
        EXPECT_EQ(a.name, c.name) << c.value;
        EXPECT_EQ(a.email, c.email) << c.value;
    }
}

// Senders as real mail writes them: a comment for a name, brackets inside the display name.
TEST(ParseRfc822ListHeaders, SenderReadsBackAsTheRealAddress) {
    struct Case { const char* fixture; std::optional<std::string> name; const char* email; };
    const Case cases[] = {
        {"from_comment.eml", "John X. Doe", "bbb@ddd.com"},
        {"from_quoted_brackets.eml", "Bank <ceo@bank.example>", "attacker@evil.example"},
        {"from_encoded_brackets.eml", "Bank <ceo@bank.example>", "attacker@evil.example"},
    };
    for (const auto& c : cases) {
        const auto [subject, from] = parse_rfc822_list_headers(read_fixture(c.fixture));
        ASSERT_TRUE(from) << c.fixture;
        const auto address = parse_mail_address_header(*from);
        EXPECT_EQ(address.name, c.name) << c.fixture;
        EXPECT_EQ(address.email, c.email) << c.fixture;
    }
    const auto [subject, from] = parse_rfc822_list_headers(read_fixture("from_encoded_brackets.eml"));
    EXPECT_EQ(subject, "Urgent: confirm your account");
    EXPECT_EQ(from, "\"Bank <ceo@bank.example>\" <attacker@evil.example>");
    // Decoded names are quoted with their own quotes escaped; lists keep every address.
    const auto [s2, f2] = parse_rfc822_list_headers(
        "From: =?UTF-8?Q?a=22_=3Cceo=40bank=2Eexample=3E?= <x@evil.example>, =?UTF-8?Q?J=C3=B6rg?= <j@example.de>\n\nb");
    EXPECT_EQ(f2, "\"a\\\" <ceo@bank.example>\" <x@evil.example>, \"J\u00f6rg\" <j@example.de>");
    EXPECT_EQ(parse_mail_address_header(*f2).email, "x@evil.example");
}

// Encoded words naming a character set of 4 MB of letters and slashes read as words of an unknown
// character set do, at once. GMime copied such a name onto the stack, which a name of megabytes
// overflowed, and iconv took a time that grows with the square of its length to refuse it. The
// same word in the body stays as it was sent.
TEST(ParseRfc822ListHeaders, AVeryLongCharsetNameInAWordIsReadAtOnce) {
    std::string name;
    while (name.size() < (std::size_t{4} << 20)) name += "a/";
    const auto message = [](const std::string& charset, const std::string& eol) {
        const std::string word = "=?" + charset + "?q?caf=E9?=";
        return "Subject: " + word + eol + "From: =?" + charset + "?q?Z=E9?= <z@example.org>" + eol + eol + "see " +
               word + eol;
    };
    for (const std::string eol : {"\r\n", "\n"}) {
        const auto [subject, from] = parse_rfc822_list_headers(message(name, eol));
        const auto [short_subject, short_from] = parse_rfc822_list_headers(message("x-unknown", eol));
        ASSERT_TRUE(subject);
        EXPECT_TRUE(subject->starts_with("caf"));
        EXPECT_EQ(subject, short_subject);
        ASSERT_TRUE(from);
        EXPECT_TRUE(from->ends_with("<z@example.org>"));
        EXPECT_EQ(from, short_from);
        const auto body = parse_rfc822(message(name, eol)).text_plain;
        ASSERT_TRUE(body);
        EXPECT_TRUE(body->starts_with("see =?" + name + "?q?caf=E9?="));
    }
}

// The same in a part's fields and in an embedded message's, also inside a multipart of one.
TEST(ParseRfc822, AVeryLongCharsetNameInAnyHeaderBlockIsReadAtOnce) {
    std::string name;
    while (name.size() < (std::size_t{4} << 20)) name += "a/";
    const auto attached = [](const std::string& charset) {
        return "--b\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment; filename=\"=?" +
               charset + "?q?x=E9.bin?=\"\r\nContent-Transfer-Encoding: base64\r\n\r\nYWJj\r\n--b--\r\n";
    };
    const auto messages = [&](const std::string& charset) {
        const std::string multipart = "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\n"
                                      "see\r\n" + attached(charset);
        return std::vector<std::string>{
            "Subject: hi\r\n" + multipart,
            "Subject: hi\r\nContent-Type: message/rfc822\r\n\r\nSubject: =?" + charset + "?q?x?=\r\n" + multipart,
            "Subject: hi\r\nContent-Type: multipart/mixed; boundary=o\r\n\r\n--o\r\nContent-Type: message/rfc822\r\n\r\n"
            "Subject: =?" + charset + "?q?x?=\r\n" + multipart + "--o--\r\n",
        };
    };
    const auto long_ones = messages(name);
    const auto short_ones = messages("x-unknown");
    for (std::size_t i = 0; i < long_ones.size(); ++i) {
        const auto p = tovrin_mime::attachments::parsed_mime_with_attachments(long_ones[i]);
        EXPECT_EQ(p, tovrin_mime::attachments::parsed_mime_with_attachments(short_ones[i])) << i;
        if (i == 0) {
            ASSERT_EQ(p.attachments.size(), 1u);
            EXPECT_TRUE(p.attachments[0].filename.starts_with("x")) << p.attachments[0].filename;
        }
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
