// The MIME layer against the real core parser: shape tests, rescue, the attachment walk and
// its byte helpers, the parse cache and a failing parser.
#include <gtest/gtest.h>

#include <string>

#include "tovrin_app_mail_reading/mime_parser.hpp"
#include "tovrin_bindings/functions.hpp"

using namespace tovrin_app;
using namespace tovrin_app::mime;

namespace {

Bytes bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Pads with 'x' to exactly the asked length, so tests can sit on a limit. The fixed head takes 73
// characters; a smaller length returns that head unpadded.
std::string dumpOf(std::size_t length) {
  std::string s = "MIME-Version: 1.0\nContent-Type: multipart/alternative; boundary=\"b\"\n\n--b\n";
  while (s.size() < length) s += 'x';
  return s;
}

// Sets only the raw source, so whatever bodies a test reads must come from parsing it. The account
// id is random, which keeps two messages apart although both are named "m1".
Message withRaw(std::string_view raw) {
  Message m(AccountID(Uuid::random()), "m1");
  m.rawRFC822 = bytes(raw);
  return m;
}

}  // namespace

TEST(ShapeTests, RawDumpNeedsFourHundredAndOneCharactersAndItsMarkers) {
  EXPECT_FALSE(looksLikeRawMultipartDump(dumpOf(400)));
  EXPECT_TRUE(looksLikeRawMultipartDump(dumpOf(401)));
  // The markers are matched whatever their case: the whole dump is upper-cased here and still
  // recognised.
  std::string upper = dumpOf(500);
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(looksLikeRawMultipartDump(upper));
  // All three markers are present, but the first begins at offset 24000. The check looks only at
  // the start of the text, so a long body that quotes a mail source near its end is not taken for
  // a dump.
  std::string late(24000, 'a');
  late += "Content-Type: text/plain\nMIME-Version: 1.0\n--b";
  EXPECT_FALSE(looksLikeRawMultipartDump(late));
  // Long enough and with both header names, but no "--" anywhere: headers alone do not make a
  // dump.
  std::string noDashes = "Content-Type: text/plain\nMIME-Version: 1.0\n" + std::string(500, 'y');
  EXPECT_FALSE(looksLikeRawMultipartDump(noDashes));
}

TEST(ShapeTests, EmptyShellsAndMissingHeads) {
  EXPECT_TRUE(isLikelyEmptyHtmlShell("<html><body></body></html>"));
  // The limit is on the text between the tags: 39 letters still count as empty, 40 as content.
  EXPECT_TRUE(isLikelyEmptyHtmlShell("<html><body>" + std::string(39, 'a') + "</body></html>"));
  EXPECT_FALSE(isLikelyEmptyHtmlShell("<html><body>" + std::string(40, 'a') + "</body></html>"));
  // One visible letter, yet no shell: with the 800 spaces the input is 827 characters long, so
  // length counts even where it is only whitespace.
  EXPECT_FALSE(isLikelyEmptyHtmlShell("<html><body></body></html>" + std::string(800, ' ') + "x"));

  // The argument is the total length with the seven characters of the tag included, so it must be
  // at least 7 or the subtraction wraps around.
  const auto tableOf = [](std::size_t bytes) {
    std::string s = "<table>";
    s += std::string(bytes - s.size(), 'a');
    return s;
  };
  EXPECT_FALSE(inMemoryHtmlLikelyMissingStoredHead(tableOf(4000)));
  EXPECT_TRUE(inMemoryHtmlLikelyMissingStoredHead(tableOf(4001)));
  // Either a style or a head element, in any letter case, is proof enough that the head was not
  // lost, however long the table is.
  EXPECT_FALSE(inMemoryHtmlLikelyMissingStoredHead("<style></style>" + tableOf(5000)));
  EXPECT_FALSE(inMemoryHtmlLikelyMissingStoredHead("<HEAD></HEAD>" + tableOf(5000)));
}

TEST(Snippets, StripAndChoose) {
  // Each tag leaves a space behind, so words parted only by markup do not run together.
  EXPECT_EQ(stripHtmlTagsLoose("<b>x</b>"), " x ");
  // The ampersand is decoded before "&lt;" is: "&amp;lt;" becomes "&lt;" and then "<". The
  // non-breaking space comes out as an ordinary one.
  EXPECT_EQ(stripHtmlTagsLoose("a &amp;lt; b&nbsp;&quot;"), "a < b \"");
  // An HTML body without text gives a snippet that is present but empty; displaySnippet on the
  // next line turns the same body into no snippet at all.
  EXPECT_EQ(htmlSnippet(std::string("<p></p>"), std::nullopt, 160), std::optional<std::string>(""));
  EXPECT_EQ(displaySnippet(Parsed{std::nullopt, std::string("<p></p>"), {}, {}}, 160), std::nullopt);
  // The plain text wins over the HTML and is trimmed before it is cut: "  plain  " becomes
  // "plain", then "pla". Cutting first would give only one letter.
  EXPECT_EQ(displaySnippet(Parsed{std::string("  plain  "), std::string("<p>h</p>"), {}, {}}, 3), "pla");
  EXPECT_EQ(htmlSnippet(std::nullopt, std::string(" p "), 160), " p ");
}

TEST(Rescue, CutsPartsOutOfADumpWhateverItsLineEnds) {
  // The wanted parts sit one multipart deeper than the outer boundary, and the type of the plain
  // one is in capitals, so the rescue has to find inner boundary lines and ignore case.
  const std::string lf =
      "preamble\n--outer\nContent-Type: multipart/alternative; boundary=inner\n\n--inner\n"
      "Content-Type: TEXT/PLAIN\n\nplain words\n--inner\nContent-Type: text/html\n"
      "Content-Transfer-Encoding: quoted-printable\n\n<p>caf=C3=A9 soft=\nbreak</p>\n--inner--\n--outer--\n";
  // The same dump with CR LF line ends. The soft break in the HTML part becomes "=\r\n" and must
  // vanish just as "=\n" does.
  std::string crlf;
  for (char c : lf) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  for (const auto& dump : {lf, crlf}) {
    EXPECT_EQ(rescueHTMLFromDump(dump), "<p>caf\xC3\xA9 softbreak</p>");
    EXPECT_EQ(rescuePlainFromDump(dump), "plain words");
  }
  // Boundary lines: dashes alone are none, "--" and three letters are one, two letters are not.
  EXPECT_EQ(rescuePlainFromDump("--abc\nContent-Type: text/plain\n\nbody\n-----\nmore"), "body\n-----\nmore");
  EXPECT_EQ(rescuePlainFromDump("--ab\nContent-Type: text/plain\n\nbody"), std::nullopt);
  // Base64 parts come back as their text; undecodable quoted-printable stays as it was.
  EXPECT_EQ(rescueHTMLFromDump("--abc\nContent-Type: text/html\nContent-Transfer-Encoding: base64\n\nPGI+\n--abc--"),
            "PGI+");
  // The decoded bytes 0xFF and 0xFE can occur in no UTF-8 text, so the encoded form is what comes
  // back.
  EXPECT_EQ(rescueHTMLFromDump("--abc\nContent-Type: text/html; quoted-printable\n\n=FF=FE\n--abc--"), "=FF=FE");
}

TEST(Rescue, MessageKeepsOrClearsItsBodies) {
  Message m(AccountID(Uuid::random()), "x");
  // The dump holds a plain part only. With no HTML part to put in its place, the HTML body stays
  // as it was while the plain body is filled.
  m.bodyHtml = SharedText("--abc\nContent-Type: text/plain\n\nonly plain\n--abc--");
  auto r = rescueFromRawDump(m);
  EXPECT_EQ(r.bodyHtml->str(), m.bodyHtml->str());
  EXPECT_EQ(r.bodyPlain, "only plain");

  // A dump with neither a text nor an HTML part clears the old plain body instead of leaving it
  // beside a body it may not belong to.
  m.bodyHtml = SharedText("--abc\nContent-Type: image/png\n\nxx\n--abc--");
  m.bodyPlain = "old";
  EXPECT_EQ(rescueFromRawDump(m).bodyPlain, std::nullopt);

  // Here the dump is in the plain body, and its single part has no headers and a one-letter
  // boundary. Nothing can be cut out, so the text is kept.
  m.bodyHtml = SharedText("");
  m.bodyPlain = dumpOf(600);
  EXPECT_EQ(rescueFromRawDump(m).bodyPlain, m.bodyPlain);
}

TEST(ByteHelpers, HeadersSplitsAndParameters) {
  using namespace detail;
  // Only the header block and the blank line after it get CR LF; the line end inside the body must
  // stay as sent.
  EXPECT_EQ(normalizeCRLF("A: 1\nB: 2\n\nbody\nline"), "A: 1\r\nB: 2\r\n\r\nbody\nline");
  // A CR LF blank line is preferred even when a bare LF one comes earlier, so the split falls
  // before "y" and not before "x".
  const auto split = splitHeaderBody("A: 1\n\nx\r\n\r\ny");
  ASSERT_TRUE(split);
  EXPECT_EQ(split->first, "A: 1\n\nx");
  EXPECT_EQ(split->second, "y");

  // A folded line is joined with one space in place of its tab, the boundary keeps its letter
  // case, and the last of two equal names wins.
  const auto h = parseHeaders("Content-Type: multipart/mixed;\r\n\tboundary=\"MiXeD\"\r\nReceived: a\r\nReceived: b\r\n");
  EXPECT_EQ(*header(h, "content-type"), "multipart/mixed; boundary=\"MiXeD\"");
  EXPECT_EQ(*header(h, "received"), "b");
  EXPECT_EQ(boundaryFromContentType(*header(h, "content-type")), "MiXeD");
  EXPECT_EQ(paramValue("attachment; FILENAME=\"a b.pdf\"", "filename"), "a b.pdf");
  EXPECT_EQ(paramValue("attachment; filename*=utf-8''x", "filename"), std::nullopt);

  // The text before the first marker and everything after the closing one is dropped, even a later
  // "--b". The line end before a marker belongs to the marker, hence "two" without a newline.
  const auto parts = splitMultipartIntoParts("pre\n--b\nA: 1\n\none\n--b\nA: 2\n\ntwo\n--b--\nepilogue\n--b\n", "b");
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[1], "A: 2\n\ntwo");
}

// Inputs of megabytes in the shapes that cost the square of their length before.
constexpr std::size_t kWorstShapeBytes = std::size_t{8} << 20;

// Hundreds of thousands of names: each was looked for among all before it.
TEST(ByteHelpers, AHeaderBlockOfManyNamesIsReadInOnePass) {
  std::string block;
  std::size_t names = 0;
  // Eight digits from the start keep every line at 13 bytes and every name different, which makes
  // about 645,000 names in 8 MiB.
  for (; block.size() < kWorstShapeBytes; ++names) block += "h" + std::to_string(10000000 + names) + ": v\n";
  // Repeats the first name: its value must be replaced where it stands, so the count does not grow
  // and the entry stays in front.
  block += "h10000000: last\n";
  const auto h = detail::parseHeaders(block);
  ASSERT_EQ(h.size(), names);
  EXPECT_EQ(h.front(), (std::pair<std::string, std::string>("h10000000", "last")));
  EXPECT_EQ(h.back().second, "v");
}

// A boundary of megabytes over millions of lines: the markers were made again for each line.
TEST(ByteHelpers, ALongBoundaryOverManyLinesIsReadInOnePass) {
  const std::string boundary(kWorstShapeBytes / 2, 'b');
  const std::string body =
      "--" + boundary + "\nA: 1\n\none" + std::string(kWorstShapeBytes / 2, '\n') + "--" + boundary + "--\n";
  const auto parts = detail::splitMultipartIntoParts(body, boundary);
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_TRUE(parts[0].starts_with("A: 1\n\none\n"));
  // One newline fewer than was written, since the last one belongs to the closing marker.
  EXPECT_EQ(parts[0].size(), std::string("A: 1\n\none").size() + kWorstShapeBytes / 2 - 1);
}

// Millions of '<' without a '>': each was followed to the end of the text.
TEST(Snippets, ManyUnclosedTagsAreReadInOnePass) {
  std::string tags;
  while (tags.size() < kWorstShapeBytes) tags += "<a";
  // Compared inside EXPECT_TRUE because EXPECT_EQ would print both strings of megabytes on a
  // failure.
  EXPECT_TRUE(stripHtmlTagsLoose(tags) == tags);
  // A tag runs from its first '<' to the next '>', whatever '<' lie between, so the 8 MiB and
  // "<b>" together are one tag and leave one space.
  EXPECT_EQ(stripHtmlTagsLoose(tags + "<b>x"), " x");
  EXPECT_EQ(stripHtmlTagsLoose("a<b<c>d<e"), "a d<e");
}

TEST(ByteHelpers, TransferDecoding) {
  using detail::decodeQuotedPrintable;
  // Each row is an input and its decoded text. Escapes take hex digits of either case, a soft
  // break may end in CR LF, LF or a lone CR, and a malformed or cut-off escape stays as written.
  struct Row {
    const char* in;
    const char* out;
  } rows[] = {{"a=3Db=3db", "a=b=b"}, {"=ZZ", "=ZZ"}, {"end=", "end="}, {"soft=\r\nbreak", "softbreak"},
              {"soft=\nbreak", "softbreak"}, {"=\rx", "x"}, {"=4", "=4"}};
  for (const auto& row : rows) EXPECT_EQ(decodeQuotedPrintable(row.in), row.out) << row.in;
  EXPECT_EQ(detail::decodeTransfer("aGVs\r\n bG8=", "Base64", false), "hello");
  EXPECT_EQ(detail::decodeTransfer("!!not base64", "base64", false), "!!not base64");
  EXPECT_EQ(detail::decodeTransfer("a=\nb", "7bit", false), "a=\nb");
  // The last argument forces quoted-printable decoding although the header names 7bit; without it,
  // as above, the "=" stays.
  EXPECT_EQ(detail::decodeTransfer("a=\nb", "7bit", true), "ab");
}

TEST(Attachments, NumberedLikeTheCoreAndDecoded) {
  const std::string raw =
      "Content-Type: multipart/mixed; boundary=\"top\"\n\n"
      "--top\nContent-Type: text/plain\n\nbody\n"
      "--top\nContent-Type: application/pdf; name=\"first.pdf\"\nContent-Disposition: inline\n"
      "Content-Transfer-Encoding: base64\n\nJVBERg==\n"
      "--top\nContent-Type: multipart/mixed; boundary=\"in\"\n\n"
      "--in\nContent-Disposition: attachment\n\ninner\n--in--\n"
      "--top\nContent-Type: text/csv; charset=utf-8\nContent-Disposition: attachment; filename=last.csv\n\na,b\n"
      "--top--\n";
  // The indexes the core records for the attachments name the same parts here.
  const auto parsed = parse(bytes(raw));
  ASSERT_EQ(parsed.attachments.size(), 3u);
  for (const auto& a : parsed.attachments) {
    const auto d = decodeAttachment(bytes(raw), *a.partIndex);
    ASSERT_TRUE(d) << a.filename;
    EXPECT_EQ(d->meta.filename, a.filename);
  }
  const auto first = decodeAttachment(bytes(raw), *parsed.attachments[0].partIndex);
  EXPECT_EQ(first->meta.mimeType, "application/pdf");
  EXPECT_EQ(std::string(first->data.begin(), first->data.end()), "%PDF");
  const auto last = decodeAttachment(bytes(raw), *parsed.attachments[2].partIndex);
  EXPECT_EQ(last->meta.filename, "last.csv");
  EXPECT_EQ(last->meta.mimeType, "text/csv");
  EXPECT_EQ(std::string(last->data.begin(), last->data.end()), "a,b");
  // The message has four leaf parts, the text body included, numbered from 0, so 4 names none.
  EXPECT_FALSE(decodeAttachment(bytes(raw), 4));
  EXPECT_FALSE(decodeAttachment(bytes("Subject: x\n\nplain"), 1));

  // A multipart nine levels below the top is walked, one ten levels below is not.
  const auto nested = [](int levels) {
    std::string s = "Content-Type: multipart/mixed; boundary=\"b0\"\n\n";
    // Closing markers are put in front of the earlier ones, so the innermost multipart closes
    // first.
    std::string tail;
    for (int i = 0; i < levels; ++i) {
      s += "--b" + std::to_string(i) + "\nContent-Type: multipart/mixed; boundary=\"b" + std::to_string(i + 1) + "\"\n\n";
      tail = "--b" + std::to_string(i) + "--\n" + tail;
    }
    s += "--b" + std::to_string(levels) + "\nContent-Disposition: attachment; filename=deep\n\nx\n--b" +
         std::to_string(levels) + "--\n" + tail;
    return Bytes(s.begin(), s.end());
  };
  EXPECT_TRUE(decodeAttachment(nested(9), 0));
  EXPECT_FALSE(decodeAttachment(nested(10), 0));
}

TEST(CoreBridge, OneParsePerVersionAndFailuresAreErrors) {
  auto& parser = CoreMimeParser::shared();
  std::size_t calls = 0;
  parser.replaceCoreParse([&calls](const Bytes& raw) {
    ++calls;
    return tovrin_bindings::parseRfc822Bodies(raw);
  });
  const Message m = withRaw("Content-Type: text/html\r\n\r\n<p>Hi</p>\r\n");
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(displayBodies(m).html, "<p>Hi</p>");
    EXPECT_FALSE(needsStoreBodyHydration(m));
  }
  // Six calls on one message cost a single core parse.
  EXPECT_EQ(calls, 1u);
  EXPECT_EQ(parse(bytes("Content-Type: text/html\r\n\r\n<p>Hi</p>\r\n")).htmlText, "<p>Hi</p>\r\n");

  // A parser that fails: an error, the stored body kept, the raw text shown when there is none.
  parser.replaceCoreParse([](const Bytes&) -> tovrin_bindings::ParsedBodiesFFI { throw std::runtime_error("boom"); });
  const Message broken = withRaw("Subject: x\r\n\r\n<script>alert(1)</script>");
  const auto outcome = parseChecked(*broken.rawRFC822);
  ASSERT_TRUE(outcome.error);
  EXPECT_NE(outcome.error->find("boom"), std::string::npos);
  const auto shown = displayBodies(broken);
  EXPECT_EQ(shown.html, std::nullopt);
  // The source is offered as plain text with no HTML set, so its script tag is shown as words and
  // not read as markup.
  EXPECT_EQ(shown.plain, "Subject: x\r\n\r\n<script>alert(1)</script>");
  Message kept = broken;
  kept.bodyPlain = "stored words";
  EXPECT_EQ(displayBodies(kept).plain, "stored words");
  EXPECT_EQ(messageApplyingDecodedRFC822(kept).bodyPlain, "stored words");

  // A failure that passes does not stick to the message: the next read gets its bodies.
  bool failing = true;
  parser.replaceCoreParse([&failing](const Bytes& raw) {
    if (failing) throw std::runtime_error("busy");
    return tovrin_bindings::parseRfc822Bodies(raw);
  });
  const Message passing = withRaw("Content-Type: text/html\r\n\r\n<p>Later</p>\r\n");
  EXPECT_TRUE(parseChecked(*passing.rawRFC822).error);
  failing = false;
  EXPECT_EQ(displayBodies(passing).html, "<p>Later</p>");
  // Two calls: the one that failed and the one displayBodies made after it. The count starts anew
  // with each replaced parser, or the earlier ones would be in it.
  EXPECT_EQ(parser.coreCalls(), 2u);
  // The parser is shared by the whole process and the last lambda refers to a local of this test,
  // so it must not stay installed after the return.
  parser.replaceCoreParse({});
}

TEST(CoreBridge, NormalizesTheCoresAnswer) {
  EXPECT_EQ(normalizeParsed(Parsed{std::string("<!doctype html>"), std::nullopt, {}, {}}).plainText,
            "<!doctype html>");  // 15 characters: never moved
  const auto moved = normalizeParsed(Parsed{std::string("  <!DOCTYPE html><p>x</p>"), std::nullopt, {}, {}});
  EXPECT_EQ(moved.htmlText, "  <!DOCTYPE html><p>x</p>");
  EXPECT_EQ(moved.plainText, std::nullopt);
  // The tag comes only after 4100 letters, too deep for the text to be taken for HTML.
  std::string late(4100, 'a');
  late += "<table>";
  EXPECT_EQ(normalizeParsed(Parsed{late, std::nullopt, {}, {}}).plainText, late);
}

TEST(DisplayBodies, StoredHeadWinsOnlyWhenTheDecodedHtmlHasNone) {
  Message m = withRaw("Content-Type: text/html\r\n\r\n<p>decoded</p>");
  m.bodyHtml = SharedText("<html><head><style></style></head><body>stored</body></html>");
  EXPECT_EQ(displayBodies(m).html, m.bodyHtml->str());
  // The same message with a new source: the answer must follow the source, not the earlier parse
  // of this id.
  m.rawRFC822 = bytes("Content-Type: text/html\r\n\r\n<html><head></head><body>decoded</body></html>");
  EXPECT_EQ(displayBodies(m).html, "<html><head></head><body>decoded</body></html>");

  Message flags(AccountID(Uuid::random()), "f");
  EXPECT_FALSE(needsStoreBodyHydration(flags));
  // Reading from the store is worthwhile only when the message has no body and the store says it
  // holds one.
  flags.storeHasBodyPayload = true;
  EXPECT_TRUE(needsStoreBodyHydration(flags));
}
