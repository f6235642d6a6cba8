/*
 * Checks how a parsed message lists its attachments and how one of them is written out to a file.
 * Most tests parse a short literal or a fixture and compare name, type, size and part index with
 * expected values. The part index ties the two halves together: the listing reports it, and
 * write_part takes it with the same raw message to find the part again. The base64 tests compare
 * the size counted for a part with the length of its decoded body.
 */
#include "tovrin_mime/attachments.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <random>
#include <system_error>

#include "fixtures.hpp"
#include "mime_tree.hpp"

using tovrin_domain::MessageAttachment;
using tovrin_mime::attachments::parsed_mime_with_attachments;
using tovrin_mime::testing::read_fixture;

namespace {

// Builds an expected attachment for whole-value comparison; the fields not set here keep their
// defaults.
MessageAttachment att(std::string name, std::string type, std::int64_t size, std::int32_t index) {
    MessageAttachment a;
    a.filename = std::move(name);
    a.mime_type = std::move(type);
    a.size_bytes = size;
    a.part_index = index;
    return a;
}

TEST(Attachments, PdfAfterPlainBody) {
    const auto p = parsed_mime_with_attachments(
        "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/plain\n\nhi\n"
        "--b\nContent-Type: Application/PDF; name=x\nContent-Disposition: attachment; filename=\"q 1.pdf\"\n"
        "Content-Transfer-Encoding: base64\n\nJVBERi0xLjQK\n--b--\n");
    ASSERT_EQ(p.attachments.size(), 1u);
    // The 12 base64 symbols hold 9 bytes, so the size is that of the decoded content, not of the
    // text in the mail. The type comes back in lower case, and the index is 1 because the plain
    // body is leaf 0.
    EXPECT_EQ(p.attachments[0], att("q 1.pdf", "application/pdf", 9, 1));
    EXPECT_EQ(p.text_plain, "hi");
}

TEST(Attachments, LeafIndexCountsBodyParts) {
    const auto p = parsed_mime_with_attachments(read_fixture("nested_alternative.eml"));
    ASSERT_EQ(p.attachments.size(), 1u);
    // The single listed attachment still has index 3: leaves that are not listed use up an index
    // too, so the index is no position in the attachments list.
    EXPECT_EQ(p.attachments[0], att("pixel.png", "image/png", 8, 3));
}

TEST(Attachments, AttachedTextIsListedButNotTheBody) {
    const auto p = parsed_mime_with_attachments(read_fixture("attachment_first.eml"));
    ASSERT_EQ(p.attachments.size(), 3u);
    EXPECT_EQ(p.attachments[0], att("notes.txt", "text/plain", 28, 0));
    EXPECT_EQ(p.attachments[1], att("page.html", "text/html", 20, 1));
    // The jump from index 1 to 3 leaves 2 to a part that is not listed.
    EXPECT_EQ(p.attachments[2], att("report.pdf", "application/pdf", 9, 3));
    EXPECT_EQ(p.text_plain, "The real body");
    // page.html is listed above as an attachment, so its HTML must not be taken for the message's
    // own HTML body.
    EXPECT_FALSE(p.text_html);
}

TEST(Attachments, InlineDispositionRules) {
    const std::string text_inline =
        "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/plain\n"
        "Content-Disposition: inline; filename=a.txt\n\nt\n--b--\n";
    // With the same inline disposition and a file name, a text part is left out of the list while
    // an image part is put on it: the type decides, not the name.
    EXPECT_TRUE(parsed_mime_with_attachments(text_inline).attachments.empty());
    const std::string image_inline =
        "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: image/png\n"
        "Content-Disposition: inline; filename=a.png\n\nt\n--b--\n";
    const auto p = parsed_mime_with_attachments(image_inline);
    ASSERT_EQ(p.attachments.size(), 1u);
    EXPECT_EQ(p.attachments[0].filename, "a.png");
}

TEST(Attachments, FileNamesAsGivenWithFallbacks) {
    const auto p = parsed_mime_with_attachments(read_fixture("filenames_rfc2047_2231.eml"));
    ASSERT_EQ(p.attachments.size(), 5u);
    // RFC 2231 parameters are not read: no plain filename= piece, no name= either.
    EXPECT_EQ(p.attachments[0].filename, "attachment");
    EXPECT_EQ(p.attachments[1].filename, "caf\u00e9.txt");
    // An empty name is a result of its own and is not replaced by the "attachment" fallback.
    EXPECT_EQ(p.attachments[2].filename, "");
    EXPECT_EQ(p.attachments[3].filename, "attachment");
    // Returned as given; nothing here touches the disk.
    EXPECT_EQ(p.attachments[4].filename, "../../etc/passwd");
    EXPECT_EQ(p.attachments[4].size_bytes, 0);
    for (std::int32_t i = 0; i < 5; ++i) EXPECT_EQ(p.attachments[i].part_index, i);
    // Listing gives name, type, size and index; the content itself is not filled in.
    for (const auto& a : p.attachments) EXPECT_FALSE(a.data_base64);
}

TEST(Attachments, SinglePartMessages) {
    const auto bin = parsed_mime_with_attachments("Content-Type: application/octet-stream\n\nabc");
    ASSERT_EQ(bin.attachments.size(), 1u);
    // A message without multipart structure is its own leaf 0. It has no file name, hence the
    // fallback, and its body is not encoded, so the size is the 3 bytes as they stand.
    EXPECT_EQ(bin.attachments[0], att("attachment", "application/octet-stream", 3, 0));
    EXPECT_TRUE(parsed_mime_with_attachments("Content-Type: text/plain\n\nabc").attachments.empty());
}

TEST(Attachments, CalendarPartsByType) {
    const auto p = parsed_mime_with_attachments(read_fixture("calendar_parts.eml"));
    ASSERT_EQ(p.attachments.size(), 1u);
    EXPECT_EQ(p.attachments[0].filename, "invite.ics");
    EXPECT_EQ(p.attachments[0].mime_type, "application/ics");
    EXPECT_EQ(p.attachments[0].part_index, 1);
    // Calendar parts are collected apart from the attachments, so the two counts differ for one
    // message.
    EXPECT_EQ(p.calendar_parts.size(), 2u);
}

TEST(Attachments, EmptyInputHasNone) {
    const auto p = parsed_mime_with_attachments(std::string_view{});
    // Empty input is a message with nothing in it, not an error.
    EXPECT_TRUE(p.attachments.empty());
    EXPECT_FALSE(p.text_plain);
}

TEST(Attachments, ForwardedMessageIsALeaf) {
    const auto p = parsed_mime_with_attachments(
        "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/plain\n\nsee below\n"
        "--b\nContent-Type: message/rfc822\n\nSubject: inner\nContent-Type: text/plain\n\ninner body\n--b--\n");
    // The forwarded message is one attachment. Its inner text part is neither listed nor joined to
    // the outer body, which the exact match on "see below" checks.
    ASSERT_EQ(p.attachments.size(), 1u);
    EXPECT_EQ(p.attachments[0].mime_type, "message/rfc822");
    EXPECT_GT(p.attachments[0].size_bytes, 0);
    EXPECT_EQ(p.text_plain, "see below");
}

// The size of a base64 attachment is counted without decoding it: it must be exactly the length
// GMime's decoder gives, and nothing where the body cannot be decoded; the same for the body as
// one part among others of a message parsed where it lies.
TEST(Attachments, Base64SizeIsTheDecodedLength) {
    // Returns the counted size and the decoded length for one body, each empty when the body
    // cannot be decoded. The checks inside are EXPECT because ASSERT returns without a value,
    // which a lambda with a result does not allow.
    const auto sizes = [](const std::string& body) {
        const auto message = tovrin_mime::mime_tree::Message::parse(
            "Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n\r\n" + body);
        const auto root = message.root();
        EXPECT_TRUE(root);
        const auto decoded = root->byte_body();
        // Puts the same body between two other parts. The part after it holds valid base64 itself,
        // so a count that ran past the boundary could come out too large instead of merely
        // failing.
        const std::string mixed =
            "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\nbefore\r\n"
            "--b\r\nContent-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
            body + "\r\n--b\r\nContent-Type: text/plain\r\n\r\nQUJD\r\n--b--\r\n";
        // The message is parsed inside this string, so the string has a name and is declared
        // first: it then outlives the message and the parts taken from it.
        const auto in_place = tovrin_mime::mime_tree::Message::parse_in_place(mixed);
        const auto parts = in_place.root() ? in_place.root()->children() : std::vector<tovrin_mime::mime_tree::Part>();
        EXPECT_EQ(parts.size(), 3u);
        if (parts.size() == 3u) {
            const auto part_decoded = parts[1].byte_body();
            EXPECT_EQ(parts[1].byte_body_size(),
                      part_decoded ? std::optional<std::size_t>(part_decoded->size()) : std::nullopt);
        }
        return std::pair(root->byte_body_size(), decoded ? std::optional<std::size_t>(decoded->size()) : std::nullopt);
    };
    struct Case {
        std::string body;
        std::optional<std::size_t> size;
    };
    // Sizes follow whole groups of four symbols, and a shorter last group counts only when padding
    // closes it: "QQ=" gives 1 byte, "QQ" gives 0, and "QUJDRA" keeps the 3 bytes of its first
    // group. Surplus "=" and white space change nothing. No size at all comes from a single symbol
    // left over ("QUJDR"), a foreign byte, or symbols after the padding ("QQ==QQ==").
    const std::vector<Case> cases = {
        {"", 0},          {"QQ==", 1},        {"QUI=", 2},          {"QUJD", 3},          {"QUJDRA==", 4},
        {"QQ=", 1},       {"QQ", 0},          {"QUI", 0},           {"QUJDRA", 3},        {"QUJD====", 3},
        {"QUJD=", 3},     {"Q Q =\r\n=", 1}, {"QUJD\r\n\r\n", 3}, {"QUJDRA=\r\n=", 4}, {"QUJDREVG\r\nR0g=", 8},
        {"QUJDR", std::nullopt}, {"QU*J", std::nullopt}, {"QQ==QQ==", std::nullopt}, {"QUJD\x01", std::nullopt}};
    for (const auto& c : cases) {
        const auto [counted, decoded] = sizes(c.body);
        EXPECT_EQ(counted, c.size) << c.body;
        EXPECT_EQ(counted, decoded) << c.body;
    }
    // Bodies past the 16 KB the check reads at a time, and '=' runs, spaces, line ends and now
    // and then a foreign byte or an early '=' in every position; decodable exactly when only
    // alphabet and white space come before the padding, only padding and white space after it,
    // and the symbols do not leave a single one over.
    std::mt19937 random(61);
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // The zero byte is added separately because building a string from a literal stops at the
    // first zero.
    const std::string foreign = std::string("*-.\x01\x7f\x80\xc3\xff") + '\0';
    int broken = 0;
    for (int round = 0; round < 600; ++round) {
        // Every third round is short, 0 to 39 symbols, to reach the small remainders; the others
        // have 16000 to 24999, so many cross a 16 KB edge.
        const std::size_t symbols = round % 3 == 0 ? random() % 40 : 16000 + random() % 9000;
        // A quarter of the rounds may be spoiled. At one chance in 9000 per symbol, a long body
        // gets about two spoiled places and sometimes none.
        const bool spoil = round % 4 == 1;
        std::string body;
        std::size_t alphabet_symbols = 0;
        bool bad = false, padded = false;
        for (std::size_t i = 0; i < symbols; ++i) {
            if (spoil && random() % 9000 == 0) {
                if (random() % 2) {
                    body += foreign[random() % foreign.size()];
                    bad = true;
                } else {
                    body += '=';
                    padded = true;
                }
                // The spoiling byte takes the place of a symbol, so it must not be counted in
                // alphabet_symbols.
                continue;
            }
            body += alphabet[random() % alphabet.size()];
            ++alphabet_symbols;
            // An early "=" does no harm until another alphabet symbol follows it; one that is
            // followed by nothing but padding and white space leaves the body decodable.
            bad = bad || padded;
            if (random() % 19 == 0) body += random() % 2 ? "\r\n" : random() % 2 ? " " : "\t";
            if (i % 76 == 75) body += "\r\n";
        }
        for (std::size_t pads = random() % 5; pads > 0; --pads) body += random() % 3 ? "=" : "=\r\n";
        // One symbol over carries 6 bits, less than a byte: 5 symbols cannot be decoded, while 6
        // or 7 can.
        const bool decodable = !bad && alphabet_symbols % 4 != 1;
        broken += decodable ? 0 : 1;
        const auto [counted, decoded] = sizes(body);
        ASSERT_EQ(counted.has_value(), decodable) << round;
        ASSERT_EQ(counted, decoded) << round;
    }
    // Keeps the generator honest: if it stopped making undecodable bodies, the comparisons above
    // would still pass but would no longer test the failures.
    EXPECT_GT(broken, 50);
}

}  // namespace

namespace {

// The file's whole content from its start.
std::string file_text(int fd) {
    // pread takes its own offset, so the file position left behind by the writer does not matter
    // and is not moved. The loop ends at the end of the file or on a read error.
    std::string out;
    char buf[4096];
    ssize_t n = 0;
    for (off_t at = 0; (n = ::pread(fd, buf, sizeof buf, at)) > 0; at += n) out.append(buf, static_cast<std::size_t>(n));
    return out;
}

// A scratch file that loses its name as soon as it is opened. The system frees it when the
// descriptor is closed, so nothing stays in /tmp even if the test aborts. A failed mkstemp leaves
// fd at -1, which the test checks before use.
struct TempFile {
    int fd = -1;
    TempFile() {
        char name[] = "/tmp/tovrin-part-XXXXXX";
        fd = ::mkstemp(name);
        ::unlink(name);
    }
    ~TempFile() { ::close(fd); }
};

}  // namespace

TEST(Attachments, EachListedPartIsWrittenToAFileAsItDecodes) {
    const std::string pdf_mail =
        "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\nhi\r\n"
        "--b\r\nContent-Type: application/pdf\r\nContent-Disposition: attachment; filename=q.pdf\r\n"
        "Content-Transfer-Encoding: base64\r\n\r\nJVBERi0x\r\nLjQK\r\n--b--\r\n";
    struct Case {
        std::string raw;
        std::vector<std::string> expected;  // each listed attachment's content, in order ("" = only its size)
    };
    const std::vector<Case> cases = {
        {pdf_mail, {"%PDF-1.4\n"}},
        {read_fixture("nested_alternative.eml"), {""}},
        {read_fixture("attachment_first.eml"), {"", "", "%PDF-1.4\n"}},
    };
    for (const auto& c : cases) {
        const auto listed = parsed_mime_with_attachments(c.raw).attachments;
        ASSERT_EQ(listed.size(), c.expected.size());
        for (std::size_t i = 0; i < listed.size(); ++i) {
            SCOPED_TRACE(listed[i].filename);
            // A fresh file for each part, so that its length is the length of this part alone.
            TempFile file;
            ASSERT_GE(file.fd, 0);
            const auto written = tovrin_mime::attachments::write_part(c.raw, *listed[i].part_index, file.fd);
            ASSERT_TRUE(written.has_value());
            // Three numbers must agree: what write_part returns, what the file holds, and the size
            // listed earlier without writing anything.
            EXPECT_EQ(static_cast<std::int64_t>(*written), listed[i].size_bytes);
            const std::string content = file_text(file.fd);
            EXPECT_EQ(static_cast<std::int64_t>(content.size()), listed[i].size_bytes);
            if (!c.expected[i].empty()) {
                EXPECT_EQ(content, c.expected[i]);
            }
        }
    }
    TempFile file;
    // This mail has leaves 0 and 1, so 2 is the first index past the end. An index that names no
    // leaf gives an empty result, and the file shared by the three calls stays empty.
    EXPECT_FALSE(tovrin_mime::attachments::write_part(pdf_mail, 2, file.fd).has_value());
    EXPECT_FALSE(tovrin_mime::attachments::write_part(pdf_mail, -1, file.fd).has_value());
    EXPECT_FALSE(tovrin_mime::attachments::write_part("", 0, file.fd).has_value());
    EXPECT_EQ(file_text(file.fd), "");
    // A file it cannot write to is a failure, not an empty attachment.
    const int read_only = ::open("/dev/null", O_RDONLY);
    // Part 1 exists, so the call gets as far as writing, and the descriptor opened for reading
    // refuses it. The exception keeps this apart from the empty result for a missing part.
    EXPECT_THROW(tovrin_mime::attachments::write_part(pdf_mail, 1, read_only), std::system_error);
    ::close(read_only);
}
