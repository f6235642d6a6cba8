/*
 * Checks that a mail message parses the same whether its long runs of base64 symbols are cut out
 * first or the whole bytes are read, and whether or not it is parsed in place. Small builders put
 * together messages with awkward shapes, and mail files from the fixture and corpus directories
 * add real shapes, also in a stretched form with longer runs. One helper parses each message both
 * ways, compares the trees and what is extracted from them, and reports whether the cut was made,
 * so that a test can't pass by quietly reading everything whole. The later tests hold the part
 * readers against GMime's own decoding, or a body's reported size against its decoded length.
 */
#include <gmime/gmime.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "fixtures.hpp"
#include "mime_tree.hpp"
#include "tovrin_mime/attachments.hpp"
#include "tovrin_mime/rfc822.hpp"

using tovrin_mime::mime_tree::Message;

namespace {

// Lines of base64 symbols, `bytes` of them before line ends, `width` to a line (0: one line).
std::string symbols(std::size_t bytes, std::size_t width = 76, unsigned seed = 1, std::string_view eol = "\r\n") {
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // The engine's output for a given seed is fixed by the standard, so the same arguments give
    // the same text on each run and a failure can be repeated. Different seeds give bodies that
    // can be told apart if two attachments are mixed up.
    std::mt19937 random(seed);
    std::string out;
    for (std::size_t i = 0; i < bytes; ++i) {
        out += alphabet[random() % alphabet.size()];
        // No line end follows the last symbol, so the caller decides what comes next: 152 symbols
        // at width 76 give two lines with one line end between them. Padding or a delimiter can
        // thus be put straight onto the last line.
        if (width && (i + 1) % width == 0 && i + 1 < bytes) out += eol;
    }
    return out;
}

// The part brings its own opening delimiter line and ends with CRLF, so several can be joined by
// plain concatenation and the next delimiter still starts a line. The body goes in as given;
// nothing here encodes it or breaks it into lines.
std::string attachment(std::string_view boundary, std::string_view body, std::string_view name = "a.bin") {
    return "--" + std::string(boundary) + "\r\nContent-Type: application/octet-stream; name=\"" + std::string(name) +
           "\"\r\nContent-Disposition: attachment; filename=\"" + std::string(name) +
           "\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" + std::string(body) + "\r\n";
}

// A text part comes first, so an attachment passed in `parts` is the second leaf. The delimiters
// are appended directly, so `parts` and a preamble that isn't empty must end with a line end, or
// the delimiter after them would not start a line.
std::string mixed(std::string_view parts, std::string_view boundary = "b1", std::string_view preamble = "",
                  std::string_view epilogue = "") {
    return "From: a@example.com\r\nTo: b@example.com\r\nSubject: files\r\nMIME-Version: 1.0\r\n"
           "Content-Type: multipart/mixed; boundary=\"" +
           std::string(boundary) + "\"\r\n\r\n" + std::string(preamble) + "--" + std::string(boundary) +
           "\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nSee the files.\r\n" + std::string(parts) + "--" +
           std::string(boundary) + "--\r\n" + std::string(epilogue);
}

// What the body phase takes of a parse: bodies, calendar parts and attachments.
tovrin_mime::ParsedMime taken(const Message& message) {
    tovrin_mime::ParsedMime out;
    // A parse without a root leaves the result empty, so two parses that both fail compare equal
    // here.
    if (auto root = message.root()) {
        tovrin_mime::rfc822::walk_part(*root, out);
        std::int32_t counter = 0;
        // Attachments are numbered from a counter that starts at zero for each call, which keeps
        // the numbers of two parses comparable.
        out.attachments = tovrin_mime::attachments::extract_attachments(*root, counter);
    }
    return out;
}

// The parse of the whole bytes and the parse with runs cut (from `min_run` bytes) agree in
// everything; returns whether the cut road was taken.
bool roads_agree(const std::string& raw, std::size_t min_run, bool in_place) {
    const Message whole = Message::parse(raw, Message::Road{.in_place = in_place, .cut_symbol_runs = false});
    const Message cut = Message::parse(raw, Message::Road{.in_place = in_place, .min_cut_run = min_run});
    // These are EXPECT and not ASSERT because the function returns a value, and gtest's fatal
    // checks return without one. A mismatch therefore still lets the caller go on to its next
    // case.
    EXPECT_FALSE(whole.read_cut());
    EXPECT_EQ(describe(cut), describe(whole));
    // Compared inside EXPECT_TRUE so that a failure doesn't print whole bodies and attachments of
    // many thousand bytes.
    EXPECT_TRUE(taken(cut) == taken(whole));
    return cut.read_cut();
}

// `cut` holds for a smallest run of 8192 bytes; the pass with a smallest run of 7 doesn't look at
// it.
struct Case {
    std::string name;
    std::string raw;
    bool cut;  // the cut road is expected to hold
};

// The two rows that expect false have long runs outside a part's body: in the preamble and
// epilogue, or where a part's headers should stand. Elsewhere the cut must hold, even when the run
// sits in a text part, is broken by blank lines or foreign bytes, or ends with the message. A
// "--b1" glued to the last symbol is no delimiter, since a delimiter must start a line, so what
// follows it belongs to the same body.
std::vector<Case> odd_cases() {
    // 40,000 is a multiple of four, so these symbols form whole base64 groups without padding, and
    // the "padded" row can add one more group, "QUI=", on a line of its own.
    const std::string big = symbols(40000);
    std::vector<Case> out = {
        {"one attachment", mixed(attachment("b1", big)), true},
        {"two attachments", mixed(attachment("b1", big) + attachment("b1", symbols(30000, 76, 2), "b.bin")), true},
        {"padded", mixed(attachment("b1", big + "\r\nQUI=")), true},
        {"a boundary line among the symbols",
         mixed(attachment("b1", symbols(20000) + "\r\n--b1\r\nContent-Type: text/html\r\n\r\n" + symbols(20000, 76, 3))),
         true},
        {"an outer boundary inside an inner part",
         mixed("--b1\r\nContent-Type: multipart/mixed; boundary=b2\r\n\r\n" + attachment("b2", symbols(20000)) +
               attachment("b1", symbols(20000, 76, 4))),
         true},
        {"no final boundary",
         "Content-Type: multipart/mixed; boundary=b1\r\n\r\n--b1\r\nContent-Type: text/plain\r\n\r\nhi\r\n" +
             attachment("b1", big),
         true},
        {"ends inside the symbols",
         "Content-Type: multipart/mixed; boundary=b1\r\n\r\n--b1\r\nContent-Type: application/pdf\r\n"
         "Content-Transfer-Encoding: base64\r\n\r\n" +
             big,
         true},
        {"nested multiparts",
         mixed("--b1\r\nContent-Type: multipart/alternative; boundary=\"alt\"\r\n\r\n--alt\r\nContent-Type: text/plain\r\n\r\n"
               "plain\r\n--alt\r\nContent-Type: text/html\r\n\r\n<p>html</p>\r\n--alt--\r\n\r\n--b1\r\n"
               "Content-Type: multipart/related; boundary=rel\r\n\r\n" +
               attachment("rel", big, "i.png") + "--rel--\r\n" + attachment("b1", symbols(9000, 76, 5))),
         true},
        {"transport padding after boundaries",
         "Content-Type: multipart/mixed; boundary=b1\r\n\r\n--b1 \t \r\nContent-Type: text/plain\r\n\r\nhi\r\n--b1  \r\n"
         "Content-Type: image/png\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
             big + "\r\n--b1\t\r\nContent-Type: text/plain\r\n\r\nafter\r\n--b1--   \r\n",
         true},
        {"symbols in the preamble and epilogue", mixed(attachment("b1", big), "b1", symbols(20000, 76, 6) + "\r\n",
                                                        symbols(20000, 76, 7) + "\r\n"),
         false},
        {"the symbols are the whole body",
         "Content-Type: application/zip\r\nContent-Transfer-Encoding: base64\r\n\r\n" + big + "\r\n", true},
        {"one long line", mixed(attachment("b1", symbols(200000, 0))), true},
        {"lines of other widths", mixed(attachment("b1", symbols(50000, 64)) + attachment("b1", symbols(50000, 1000))),
         true},
        {"blank lines among the symbols",
         mixed(attachment("b1", symbols(20000) + "\r\n\r\n\r\n" + symbols(20000, 76, 8) + "\r\n\r\n")), true},
        {"a boundary right after the symbols without a line end",
         mixed(attachment("b1", big + "--b1\r\nContent-Type: text/plain\r\n\r\nnot a part\r\n")), true},
        {"symbols in a text body", mixed("--b1\r\nContent-Type: text/plain\r\n\r\n" + big + "\r\n"), true},
        {"a forwarded message with an attachment",
         mixed("--b1\r\nContent-Type: message/rfc822\r\n\r\n" +
               mixed(attachment("in", symbols(30000, 76, 9)), "in") + "\r\n"),
         true},
        {"a boundary made of symbols", mixed(attachment("QUJD", big), "QUJD"), true},
        {"bare line ends", mixed(attachment("b1", symbols(30000, 76, 10, "\n"))), true},
        {"mixed line ends", mixed(attachment("b1", symbols(15000, 76, 11, "\n") + "\r\n" + symbols(15000, 76, 12, "\r\n"))),
         true},
        {"base64 with foreign bytes", mixed(attachment("b1", symbols(20000) + "\r\n*bad*\r\n" + symbols(20000, 76, 13))),
         true},
        {"a header block cut short by symbols",
         "Subject: x\r\nContent-Type: multipart/mixed; boundary=b1\r\n\r\n--b1\r\n" + symbols(20000) +
             "\r\n\r\n--b1--\r\n",
         false},
    };
    std::string many;
    // Lengths go from 8,300 to 14,023 symbols, each above the 8192 threshold, so each attachment
    // has a run long enough to cut. The step of 97 is odd, so the lengths also pass through each
    // remainder of four.
    for (unsigned i = 0; i < 60; ++i) many += attachment("b1", symbols(8300 + 97 * i, 76, 100 + i), "f" + std::to_string(i));
    out.push_back({"many attachments", mixed(many), true});
    return out;
}

TEST(ParseRoads, CuttingSymbolRunsChangesNothingInOddMessages) {
    for (const auto& c : odd_cases()) {
        SCOPED_TRACE(c.name);
        for (const bool in_place : {true, false}) {
            // The result is compared with the row's value in both directions: a cut that silently
            // stops happening fails just as one made where it should not be.
            const bool cut = roads_agree(c.raw, 8192, in_place);
            // Bytes with other line ends are normalised first and read cut all the same.
            EXPECT_EQ(cut, c.cut);
            // With a threshold of 7 even short words can count as runs, so just the agreement is
            // checked, inside the helper, and the returned value is dropped.
            roads_agree(c.raw, 7, in_place);
        }
    }
}

TEST(ParseRoads, EveryPlaceOfAnAttachmentsEndReadsTheSame) {
    // The parser reads in blocks: the ends of the symbols fall at every place in them.
    for (std::size_t n = 9000; n < 9000 + 4200; n += 37) {
        SCOPED_TRACE(n);
        // As 37 leaves 1 when divided by 3, the tails take turns: 9000 gets "QQ==", 9037 gets
        // "QUI=", 9074 gets none. The length before the tail need not be a multiple of four, so
        // some of these bodies are not well-formed base64, and both parses must still agree on
        // them.
        const std::string tail = n % 3 == 0 ? "QQ==" : (n % 3 == 1 ? "QUI=" : "");
        // The second attachment has at least 8192 symbols for each n, so a cut run also follows
        // the one whose end is moving. A wrong offset after the first cut would show up in it or
        // in the epilogue.
        EXPECT_TRUE(roads_agree(mixed(attachment("b1", symbols(n, 76, static_cast<unsigned>(n)) + tail) +
                                      attachment("b1", symbols(n / 2 + 8192, 76, 1)), "b1", "", "bye\r\n"),
                                8192, true));
    }
}

// Every line of base64 symbols alone said `times` over on lines of its own, its line end kept:
// the parser meets the same kinds of line, in runs long enough to be cut.
std::string grown(const std::string& raw, int times) {
    std::string out;
    std::size_t at = 0;
    while (at < raw.size()) {
        std::size_t end = raw.find('\n', at);
        // The line keeps its '\n'; a last line without one runs to the end of the input, which
        // also ends the loop.
        end = end == std::string::npos ? raw.size() : end + 1;
        const std::string line = raw.substr(at, end - at);
        // The view points into `line`, which lives until the end of this turn of the loop.
        // Trimming it leaves `line` itself whole for the copies.
        std::string_view text = line;
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
        // Four symbols at least, so the blank line that ends a header block is not repeated.
        // Header fields contain ':' and delimiter lines '-', so they stay single too. A body line
        // that is one plain word does qualify, and so does a padded line, whose copies then put
        // '=' in the middle of the data.
        const bool symbols_only = text.size() >= 4 && text.find_first_not_of(
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=") == std::string_view::npos;
        // A line that reaches the end of the input is written once, because without a line end its
        // copies would run together. With `times` 3, "QUJD\r\nx" becomes three QUJD lines and then
        // x.
        for (int i = 0; i < (symbols_only && end < raw.size() ? times : 1); ++i) out += line;
        at = end;
    }
    return out;
}

TEST(ParseRoads, OtherProducersMailReadsTheSame) {
    // `cut` counts parses, not files: a file is compared eight times, by parse mode, raw or grown
    // bytes, and threshold, and can add up to eight.
    int files = 0, cut = 0;
    for (const std::string& dir : {std::string(TOVRIN_FIXTURES_DIR) + "/mime", std::string(TOVRIN_SOURCE_DIR) + "/app/mail/reading/tests/corpus",
                                  std::string(TOVRIN_SOURCE_DIR) + "/fuzz/mime/seeds/rfc822"}) {
        for (const auto& entry : std::filesystem::directory_iterator(dir)) {
            if (entry.path().extension() != ".eml") continue;
            ++files;
            // Binary mode keeps the line ends as they are stored, which matters because the parser
            // treats CRLF and other line ends differently.
            std::ifstream in(entry.path(), std::ios::binary);
            const std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            SCOPED_TRACE(entry.path().string());
            for (const bool in_place : {true, false}) {
                // A line of 76 symbols with CRLF grows to 300 * 78 = 23,400 bytes, so even a small
                // attachment gets past the 8192 threshold used below.
                for (const std::string& bytes : {raw, grown(raw, 300)}) {
                    cut += roads_agree(bytes, 7, in_place) ? 1 : 0;
                    cut += roads_agree(bytes, 8192, in_place) ? 1 : 0;
                }
            }
        }
    }
    // Guards against a test that passes because the directories hold few or no mail files.
    EXPECT_GE(files, 25);
    // Those with a base64 body or attachment.
    EXPECT_GE(cut, 12);
    std::printf("%d files, %d parses read cut\n", files, cut);
}

// The leaves of a parse, inner messages' parts too.
void leaves(const tovrin_mime::mime_tree::Part& part, std::vector<tovrin_mime::mime_tree::Part>& out, int depth = 0) {
    // The root has depth 0, so parts down to depth 64 are collected and deeper ones left out,
    // which bounds the recursion on deeply nested mail.
    if (depth > 64) return;
    if (!part.is_multipart()) {
        out.push_back(part);
        return;
    }
    for (const auto& child : part.children()) leaves(child, out, depth + 1);
}

// A base64 body's size is told without decoding it, and a body with a byte the alphabet lacks
// is no body: each byte value in each place of the blocks the check reads at a time, against
// what GMime's own decoder makes of the same body.
TEST(ParseRoads, EveryByteOfABase64BodyIsCountedAsTheDecoderReadsIt) {
    const std::string body = symbols(76 * 40);  // 3,040 symbols, no padding
    const auto line_start = [](std::size_t i) { return i / 76 * 78; };
    std::vector<std::size_t> places;
    for (std::size_t i = 0; i < 70; ++i) places.push_back(line_start(10) + i);
    // The last symbol is tested too because '=' is accepted there as padding, while the same byte
    // earlier in the body makes it undecodable.
    places.push_back(body.size() - 1);
    // 256 byte values at 71 places, each parsed twice, make 36,352 parses, so a longer body or
    // more places quickly make this test slow.
    for (int c = 0; c < 256; ++c) {
        const char b = static_cast<char>(c);
        const bool space = b == ' ' || b == '\t' || b == '\r' || b == '\n';
        // The bound on c keeps bytes from 0x80 up out of the alphabet whatever the locale says,
        // and passing the int avoids handing isalnum a negative char.
        const bool alphabet = (c < 0x80 && std::isalnum(c) != 0) || b == '+' || b == '/';
        for (const std::size_t at : places) {
            std::string changed = body;
            changed[at] = b;
            const bool last = at == body.size() - 1;
            // White space in place of a symbol leaves 3,039 of them, which is 759 groups of four
            // and three over. Those three still give two bytes, so the body decodes to 2,279 bytes
            // without padding.
            const bool decodable = alphabet || space || (b == '=' && last);
            for (const bool cut : {true, false}) {
                // The qualified name is gtest's stream helper, not the mail class that the using
                // declaration brings in.
                SCOPED_TRACE(testing::Message() << "byte " << c << " at " << at << (cut ? " cut" : " whole"));
                const std::string raw = mixed(attachment("b1", changed));
                // The threshold of 512 is well below the body's 3,118 bytes, so a run long enough
                // to cut remains even when the changed byte splits it.
                const Message message = Message::parse(raw, Message::Road{.cut_symbol_runs = cut, .min_cut_run = 512});
                ASSERT_TRUE(message.ok());
                std::vector<tovrin_mime::mime_tree::Part> parts;
                leaves(*message.root(), parts);
                // The text part that `mixed` adds comes first and the attachment second. The check
                // is fatal because parts[1] is read next.
                ASSERT_EQ(parts.size(), 2u);
                const auto size = parts[1].byte_body_size();
                const auto bytes = parts[1].byte_body();
                EXPECT_EQ(size.has_value(), decodable);
                EXPECT_EQ(bytes.has_value(), decodable);
                if (size && bytes) {
                    EXPECT_EQ(*size, bytes->size());
                }
            }
        }
    }
}

// The same on other producers' mail: every base64 leaf's size is the length of its decoded bytes.
TEST(ParseRoads, OtherProducersBase64BodiesAreCountedAsDecoded) {
    int counted = 0;
    for (const std::string& dir : {std::string(TOVRIN_FIXTURES_DIR) + "/mime", std::string(TOVRIN_SOURCE_DIR) + "/app/mail/reading/tests/corpus",
                                  std::string(TOVRIN_SOURCE_DIR) + "/fuzz/mime/seeds/rfc822"}) {
        for (const auto& entry : std::filesystem::directory_iterator(dir)) {
            if (entry.path().extension() != ".eml") continue;
            std::ifstream in(entry.path(), std::ios::binary);
            const std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            SCOPED_TRACE(entry.path().string());
            // Growing a padded body puts padding in its middle. The size and the decoded bytes
            // must then both be missing, which the has_value comparison covers.
            for (const std::string& bytes : {raw, grown(raw, 300)}) {
                const Message message = Message::parse(bytes);
                if (!message.ok() || !message.root()) continue;
                std::vector<tovrin_mime::mime_tree::Part> parts;
                leaves(*message.root(), parts);
                for (const auto& part : parts) {
                    const auto encoding = part.header("Content-Transfer-Encoding");
                    if (!encoding || encoding->find("base64") == std::string::npos) continue;
                    const auto size = part.byte_body_size();
                    const auto decoded = part.byte_body();
                    EXPECT_EQ(size.has_value(), decoded.has_value());
                    if (size && decoded) {
                        EXPECT_EQ(*size, decoded->size());
                    }
                    // Leaves whose body is refused count too, as do those of the grown copy, so
                    // the total is of comparisons and not of distinct bodies.
                    ++counted;
                }
            }
        }
    }
    EXPECT_GE(counted, 12);
}

// Every GMime leaf of the tree under `obj`, inner messages' too.
void gmime_leaves(GMimeObject* obj, std::vector<GMimeObject*>& out, int depth = 0) {
    // The null check lets callers pass on a message's root part or a child without testing it
    // first. The collected pointers are borrowed from the tree, so the message must outlive the
    // list.
    if (!obj || depth > 64) return;
    if (GMIME_IS_MULTIPART(obj)) {
        for (int i = 0; i < g_mime_multipart_get_count(GMIME_MULTIPART(obj)); ++i)
            gmime_leaves(g_mime_multipart_get_part(GMIME_MULTIPART(obj), i), out, depth + 1);
    } else if (GMIME_IS_MESSAGE_PART(obj)) {
        if (GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(obj)))
            gmime_leaves(g_mime_message_get_mime_part(inner), out, depth + 1);
    } else if (GMIME_IS_PART(obj)) {
        out.push_back(obj);
    }
}

// Each leaf's bytes are what GMime's own writing of its decoded content gives, read from the
// message's bytes or not; returns the leaves looked at.
int bodies_read_as_gmime_writes_them(const Message& message) {
    std::vector<GMimeObject*> found;
    // A message that failed to parse adds no leaves and returns 0, so the caller's total shows if
    // parsing stops working.
    if (message.ok()) gmime_leaves(g_mime_message_get_mime_part(message.gmime_message()), found);
    for (GMimeObject* obj : found) {
        GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(obj));
        if (!content) continue;
        // Base64 bodies are checked before they are decoded (tests above).
        if (g_mime_data_wrapper_get_encoding(content) == GMIME_CONTENT_ENCODING_BASE64) continue;
        GMimeStream* sink = g_mime_stream_mem_new();
        // Writing the data wrapper undoes the transfer encoding, so the sink receives decoded
        // bytes; a negative result means the write failed.
        EXPECT_GE(g_mime_data_wrapper_write_to_stream(content, sink), 0);
        GByteArray* written = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(sink));
        // The byte array belongs to the memory stream, so it is copied before the stream is
        // released on the next line.
        const std::string want(reinterpret_cast<const char*>(written->data), written->len);
        g_object_unref(sink);
        const tovrin_mime::mime_tree::Part part(obj);
        // An empty optional never equals a string, so a part that gives no body fails here even
        // when GMime wrote nothing.
        EXPECT_EQ(part.byte_body(), want);
        EXPECT_EQ(part.byte_body_size(), want.size());
        const char* charset = g_mime_object_get_content_type_parameter(obj, "charset");
        if (charset && *charset) {
            // For a charset that can't be decoded both sides are empty and compare equal, so the
            // text must be missing exactly when the conversion fails.
            EXPECT_EQ(part.text_body(), tovrin_mime::mime_tree::decode_charset(want, charset));
        }
    }
    // Leaves skipped above, for base64 or for having no content, are included in this number.
    return static_cast<int>(found.size());
}

TEST(ParseRoads, BodiesReadAsGMimeWritesThem) {
    std::vector<std::string> messages;
    for (const char* encoding : {"", "7bit", "8bit", "binary", "quoted-printable", "x-unknown", "uuencode"}) {
        // The empty entry leaves the field out altogether, which tests the default encoding rather
        // than a field with an empty value.
        const std::string header = *encoding ? std::string("Content-Transfer-Encoding: ") + encoding + "\r\n" : "";
        // The second body tells the encodings apart: quoted-printable turns =C3=A9 into two bytes
        // and joins the line ending in '=' to the next, while 8bit keeps both as written. The
        // others cover an empty body, one without a final line end and one long enough to cut.
        for (const std::string& body : {std::string(), std::string("caf\xc3\xa9 =C3=A9 line\r\nsecond=\r\n end"),
                                       std::string("no line end at the end"), symbols(20000) + "\r\n"}) {
            messages.push_back("Content-Type: text/plain; charset=utf-8\r\n" + header + "\r\n" + body);
            // The same bytes are labelled iso-8859-1 here and utf-8 above, so C3 A9 must read as
            // two characters in this message and as one in the other.
            messages.push_back(mixed("--b1\r\nContent-Type: text/html; charset=iso-8859-1\r\n" + header + "\r\n" + body +
                                     "\r\n" + attachment("b1", symbols(9000))));
        }
    }
    for (const auto& c : odd_cases()) messages.push_back(c.raw);
    for (const std::string& dir : {std::string(TOVRIN_FIXTURES_DIR) + "/mime", std::string(TOVRIN_SOURCE_DIR) + "/app/mail/reading/tests/corpus",
                                  std::string(TOVRIN_SOURCE_DIR) + "/fuzz/mime/seeds/rfc822"}) {
        for (const auto& entry : std::filesystem::directory_iterator(dir)) {
            if (entry.path().extension() != ".eml") continue;
            std::ifstream in(entry.path(), std::ios::binary);
            messages.emplace_back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            // `grown` returns a finished string before push_back can move the vector's storage, so
            // passing a reference to its last element is fine.
            messages.push_back(grown(messages.back(), 300));
        }
    }
    int leaves_seen = 0;
    for (const auto& raw : messages) {
        // Just the start of the message goes into the trace, since some run to hundreds of
        // thousands of bytes.
        SCOPED_TRACE(raw.substr(0, 120));
        for (const bool cut : {true, false}) {
            for (const bool in_place : {true, false}) {
                // The temporary Message lives until the call has returned, which keeps the GMime
                // objects borrowed inside it valid.
                leaves_seen += bodies_read_as_gmime_writes_them(
                    Message::parse(raw, Message::Road{.in_place = in_place, .cut_symbol_runs = cut, .min_cut_run = 512}));
            }
        }
    }
    // A leaf counts once for each of the four parses of its message, so a message with one leaf
    // adds four.
    EXPECT_GE(leaves_seen, 400);
}

}  // namespace
