/*
 * Pins the WBXML decoder, the text scanners that pick values out of its XML, and the date
 * conversions to exact inputs and outputs. Decoding turns token bytes into escaped XML text; the
 * scanners then search that text by tag name, so they depend on the decoder's escaping to tell
 * markup from content. The functions are called directly and the tests share no state, so they can
 * run in any order.
 */
#include "tovrin_providers_eas/wbxml.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <initializer_list>

using namespace tovrin_providers_eas::wbxml;
using tovrin_domain::Timestamp;
using tovrin_domain::timestamp_from_unix;

namespace {

// Takes ints so that values above 0x7F can be listed without narrowing errors, and appends byte by
// byte so that 0x00 is kept instead of ending the string.
std::string bytes(std::initializer_list<int> list) {
  std::string s;
  for (int b : list) s.push_back(static_cast<char>(b));
  return s;
}

// The header is WBXML version 1.3, an unknown public id, UTF-8 (0x6A is 106) and an empty string
// table.
std::string doc(std::initializer_list<int> body) { return bytes({0x03, 0x01, 0x6A, 0x00}) + bytes(body); }

struct DecodeCase {
  const char* name;
  std::string input;
  // No value means the whole document is refused, which differs from a truncated document that
  // still yields the text decoded so far.
  std::optional<std::string> xml;
};

}  // namespace

TEST(WbxmlHeader, PrefixesTheFourHeaderBytes) {
  EXPECT_EQ(wrap_header(bytes({0x45, 0x01})), bytes({0x03, 0x01, 0x6A, 0x00, 0x45, 0x01}));
  // An empty body is wrapped without complaint, although the decoder refuses a header that nothing
  // follows.
  EXPECT_EQ(wrap_header(""), bytes({0x03, 0x01, 0x6A, 0x00}));
}

TEST(WbxmlDecode, Table) {
  // In a tag byte 0x40 marks content and 0x80 attributes, so 0x45 opens tag 0x05, 0x14 is an empty
  // element, and 0xC5 has both. 0x00 switches the code page, 0x01 closes, 0x03 starts a
  // null-terminated string and 0xC3 opaque data. Opaque lengths carry 7 bits a byte: 0x81 0x00 is
  // 1 * 128 + 0 = 128. A length cut off refuses the document, while missing data keeps the output
  // so far, or gives no value if there is none.
  const std::vector<DecodeCase> cases = {
      {"folder sync", doc({0x00, 0x07, 0x56, 0x52, 0x03, 0x30, 0x00, 0x01, 0x01}),
       "<FolderSync><SyncKey>0</SyncKey></FolderSync>"},
      {"header only", bytes({0x03, 0x01, 0x6A, 0x00}), std::nullopt},
      {"wrong version", bytes({0x02, 0x01, 0x6A, 0x00, 0x45, 0x01}), std::nullopt},
      {"empty", "", std::nullopt},
      {"closed element", doc({0x45, 0x01}), "<Sync></Sync>"},
      {"empty element", doc({0x14}), "<MoreAvailable/>"},
      {"unclosed element", doc({0x45}), "<Sync>"},
      {"stray end ignored", doc({0x01, 0x01, 0x45, 0x01, 0x01}), "<Sync></Sync>"},
      {"unknown on calendar page", doc({0x00, 0x04, 0x68, 0x01}), "<Unknown></Unknown>"},
      {"calendar subject", doc({0x00, 0x04, 0x5F, 0x03, 'x', 0x00, 0x01}), "<Subject>x</Subject>"},
      {"any token on page 5", doc({0x00, 0x05, 0x45, 0x01}), "<Unknown></Unknown>"},
      {"settings has no Status", doc({0x00, 0x12, 0x4D, 0x01}), "<Unknown></Unknown>"},
      {"global token read as tag", doc({0x02, 0x01}), "<Unknown/>"},
      {"inline string escaped", doc({0x4E, 0x03, 'a', '<', 'b', '&', 'c', 0x00, 0x01}),
       "<Status>a&lt;b&amp;c</Status>"},
      {"unterminated inline string", doc({0x4E, 0x03, 'a', 'b'}), "<Status>ab"},
      {"invalid UTF-8 inline replaced", doc({0x4E, 0x03, 0xFF, 0x00, 0x01}), "<Status>\xEF\xBF\xBD</Status>"},
      {"opaque binary as base64", doc({0x4E, 0xC3, 0x02, 0xFF, 0xFE, 0x01}), "<Status>//4=</Status>"},
      {"opaque text", doc({0x4E, 0xC3, 0x02, 0x41, 0x42, 0x01}), "<Status>AB</Status>"},
      {"opaque text escaped", doc({0x4E, 0xC3, 0x01, '<', 0x01}), "<Status>&lt;</Status>"},
      {"opaque zero length", doc({0x4E, 0xC3, 0x00, 0x01}), "<Status></Status>"},
      {"opaque multi-byte length", doc({0x4E, 0xC3, 0x81, 0x00}) + std::string(128, 'a') + bytes({0x01}),
       "<Status>" + std::string(128, 'a') + "</Status>"},
      {"opaque length cut off", doc({0x4E, 0xC3, 0x85}), std::nullopt},
      {"opaque data cut off", doc({0x4E, 0xC3, 0x0A, 'a', 'b', 'c'}), "<Status>"},
      {"opaque huge length", doc({0x4E, 0xC3, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 'a'}), "<Status>"},
      {"opaque cut off before any output", doc({0xC3, 0x0A, 'a'}), std::nullopt},
      {"switch page in last byte", doc({0x45, 0x00}), "<Sync>"},
      {"switch page alone", doc({0x00}), std::nullopt},
      {"attributes skipped", doc({0xC5, 0x05, 0x03, 'x', 0x00, 0x01, 0x01}), "<Sync></Sync>"},
      {"attributes without content", doc({0x85, 0x03, 'y', 0x00, 0x01}), "<Sync/>"},
      {"attributes run to the end", doc({0xC5, 0x05}), "<Sync>"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_to_xml(c.input), c.xml) << c.name;
  }
}

TEST(WbxmlDecode, RefusesNestingBeyondTheBound) {
  std::string deep = doc({});
  // Opens exactly the permitted number of elements and closes none. That still decodes, and one
  // more opening refuses the document instead of returning a shortened one.
  deep.append(kMaxOpenElements, static_cast<char>(0x45));
  EXPECT_TRUE(decode_to_xml(deep).has_value());
  deep.push_back(static_cast<char>(0x45));
  EXPECT_FALSE(decode_to_xml(deep).has_value());
}

TEST(WbxmlDecode, SizeBoundsRefuseTheDocument) {
  const std::string sync = doc({0x45, 0x4E, 0x03, '&', '&', 0x00, 0x01, 0x01});  // <Sync><Status>&amp;&amp;...
  EXPECT_EQ(decode_to_xml(sync), "<Sync><Status>&amp;&amp;</Status></Sync>");
  // The bounds are input bytes, open elements and output bytes, in that order. The input is 4 + 8
  // = 12 bytes, so a bound of 11 refuses it.
  EXPECT_FALSE(decode_to_xml(sync, {sync.size() - 1, kMaxOpenElements, kMaxDecodedBytes}));
  // Output is measured after escaping and with closing tags: 6 + 8 + 10 + 9 + 7 = 40 bytes. The
  // bound is inclusive, so 40 passes and 39 fails.
  EXPECT_TRUE(decode_to_xml(sync, {sync.size(), kMaxOpenElements, 40}));
  EXPECT_FALSE(decode_to_xml(sync, {sync.size(), kMaxOpenElements, 39}));
  EXPECT_FALSE(decode_to_xml(sync, {sync.size(), 1, kMaxDecodedBytes}));
}

TEST(WbxmlInlineString, Reads) {
  // The returned position lies just past the terminator: "ab" ends at index 2, so reading goes on
  // at 3.
  auto [s, next] = read_inline_string(bytes({'a', 'b', 0x00, 'c'}), 0);
  EXPECT_EQ(s, "ab");
  EXPECT_EQ(next, 3u);
  auto [rest, end] = read_inline_string(bytes({'a', 'b', 0x00, 'c'}), 3);
  EXPECT_EQ(rest, "c");
  EXPECT_EQ(end, 4u);
  // A start beyond the end gives an empty string and comes back unchanged, not clamped to the
  // length 2.
  auto [none, same] = read_inline_string("ab", 5);
  EXPECT_EQ(none, "");
  EXPECT_EQ(same, 5u);
}

TEST(WbxmlEntities, OneLevelEachWay) {
  EXPECT_EQ(escape_xml("&lt;"), "&amp;lt;");
  EXPECT_EQ(escape_xml("a<b>\"c'"), "a&lt;b&gt;\"c'");
  // Each entity is decoded once, and the result is not scanned again. Otherwise text that
  // literally reads "&lt;" would turn into markup.
  EXPECT_EQ(unescape_xml_entities("&amp;lt;"), "&lt;");
  EXPECT_EQ(unescape_xml_entities("&lt;&gt;&quot;&apos;&amp;&#38;"), "<>\"'&&#38;");
}

TEST(WbxmlScan, TagText) {
  // The match runs from the first opening tag to the first closing tag, so an element nested in
  // one of the same name is cut short.
  EXPECT_EQ(extract_tag_text("<A><A>x</A></A>", "A"), "<A>x");
  // A self-closing element has no text at all, while an opened and closed one has empty text.
  // Callers can tell the two apart.
  EXPECT_EQ(extract_tag_text("<A/>", "A"), std::nullopt);
  EXPECT_EQ(extract_tag_text("<A></A>", "A"), "");
  EXPECT_EQ(extract_tag_text("<AB>1</AB><A>2</A>", "A"), "2");
  EXPECT_EQ(extract_tag_text("<A>open", "A"), std::nullopt);
  EXPECT_EQ(extract_tag_block("<Body><Data>x</Data></Body>", "Body"), "<Data>x</Data>");
}

TEST(WbxmlScan, Blocks) {
  EXPECT_EQ(all_tag_blocks("<Add>1</Add><Add>2</Add>", "Add"),
            (std::vector<std::string>{"<Add>1</Add>", "<Add>2</Add>"}));
  EXPECT_TRUE(all_tag_blocks("<Add>1", "Add").empty());
  EXPECT_EQ(first_tag_value_in_container("<R>0</R><C><R>1</R></C>", "C", "R"), "1");
  // When the container is absent, the search does not fall back to the rest of the document.
  EXPECT_EQ(first_tag_value_in_container("<R>0</R>", "C", "R"), std::nullopt);
}

TEST(WbxmlScan, LargestValue) {
  // Values are trimmed before their lengths are compared; untrimmed, " ab " with 4 characters
  // would beat "xyz". On a tie the first one wins, as the next check shows.
  EXPECT_EQ(largest_tag_value("<Data> ab </Data><Data>cd</Data><Data>xyz</Data>", "Data"), "xyz");
  EXPECT_EQ(largest_tag_value("<Data> ab </Data><Data>cd</Data>", "Data"), "ab");
  EXPECT_EQ(largest_tag_value("<Data></Data>", "Data"), std::nullopt);
  EXPECT_EQ(largest_tag_value("", "Data"), std::nullopt);
}

TEST(WbxmlScan, ElementPresenceIgnoresWordsInText) {
  EXPECT_TRUE(has_element("<Sync><MoreAvailable/></Sync>", "MoreAvailable"));
  EXPECT_TRUE(has_element("<MoreAvailable></MoreAvailable>", "MoreAvailable"));
  EXPECT_FALSE(has_element("<Subject>MoreAvailable</Subject>", "MoreAvailable"));
  // Works because content is escaped when decoded: a subject that quotes the tag holds "&lt;" and
  // cannot match.
  EXPECT_FALSE(has_element("<Subject>&lt;MoreAvailable/&gt;</Subject>", "MoreAvailable"));
}

TEST(WbxmlDates, Parse) {
  const Timestamp at = timestamp_from_unix(1714555800);  // 2024-05-01T09:30:00Z
  EXPECT_EQ(parse_eas_date("2024-05-01T09:30:00Z"), at);
  EXPECT_EQ(parse_eas_date(" 2024-05-01T09:30:00.000Z "), at);
  // The offset is subtracted to reach UTC: 11:30 at +02:00 is 09:30Z.
  EXPECT_EQ(parse_eas_date("2024-05-01T11:30:00+02:00"), at);
  EXPECT_EQ(parse_eas_date("2024-05-01T09:30:00.250Z"), at + std::chrono::milliseconds(250));
  EXPECT_EQ(parse_eas_date("20240501T093000Z"), std::nullopt);
  EXPECT_EQ(parse_eas_date(""), std::nullopt);
  // An impossible day is refused and does not roll over into March.
  EXPECT_EQ(parse_eas_date("2024-02-30T00:00:00Z"), std::nullopt);
  EXPECT_EQ(parse_eas_date("2024-05-01T09:30:00"), std::nullopt);
  // Accepts the form without a zone that parse_eas_date refuses just above, and reads it as UTC.
  EXPECT_EQ(parse_utc_pattern("2024-05-01T09:30:00", false), at);
}

TEST(WbxmlDates, Format) {
  // The output has whole seconds only, so a time with a fraction does not survive formatting and
  // parsing back unchanged.
  EXPECT_EQ(format_eas_date(timestamp_from_unix(1714555800, 999)), "2024-05-01T09:30:00Z");
  EXPECT_EQ(format_eas_date(timestamp_from_unix(0)), "1970-01-01T00:00:00Z");
}
