#include "tovrin_providers_common/text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>

using namespace tovrin_providers_common::text;

namespace {

struct Sequence {
  const char* name;
  std::string bytes;
  char32_t value;       // at the start of bytes
  std::size_t length;   // 0: no valid sequence starts there
};

TEST(Utf8Text, DecodesOnlyWholeShortestScalarValues) {
  const Sequence cases[] = {
      {"ASCII", "A", U'A', 1},
      {"two bytes", "\xC3\xA9", U'\u00E9', 2},
      {"three bytes", "\xE2\x82\xAC", U'\u20AC', 3},
      {"four bytes", "\xF0\x9F\x98\x80", U'\U0001F600', 4},
      {"last scalar value", "\xF4\x8F\xBF\xBF", U'\U0010FFFF', 4},
      {"overlong two", "\xC0\xAF", 0, 0},
      {"overlong C1", "\xC1\xBF", 0, 0},
      {"overlong three", "\xE0\x80\xAF", 0, 0},
      {"overlong four", "\xF0\x80\x80\xAF", 0, 0},
      {"surrogate", "\xED\xA0\x80", 0, 0},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", 0, 0},
      {"lead F5", "\xF5\x80\x80\x80", 0, 0},
      {"lead FF", "\xFF", 0, 0},
      {"lone continuation", "\x80", 0, 0},
      {"bad continuation", "\xC3\x28", 0, 0},
      {"cut off", "\xE2\x82", 0, 0},
  };
  for (const auto& c : cases) {
    const auto decoded = decode_utf8(c.bytes, 0);
    EXPECT_EQ(decoded.length, c.length) << c.name;
    if (c.length != 0) {
      EXPECT_EQ(decoded.value, c.value) << c.name;
    }
    EXPECT_EQ(is_valid_utf8(c.bytes), c.length == c.bytes.size()) << c.name;
    EXPECT_EQ(is_valid_utf8("ok " + c.bytes + " ok"), c.length == c.bytes.size()) << c.name;
  }
  EXPECT_TRUE(is_valid_utf8(""));
}

TEST(Utf8Text, TrimsWhiteSpaceAndCountsCharacters) {
  EXPECT_EQ(trim_unicode("\xC2\xA0\t mail \xE3\x80\x80\r\n"), "mail");
  EXPECT_EQ(trim_unicode("\xE2\x80\x8B" "x"), "\xE2\x80\x8B" "x") << "a zero-width space is no white space";
  EXPECT_EQ(trim_unicode(" \xC3 "), "\xC3") << "a broken byte stops the trim";
  EXPECT_TRUE(is_blank(" \xE2\x80\xA8\xC2\x85"));
  EXPECT_FALSE(is_blank(" . "));
  EXPECT_EQ(utf8_prefix_chars("\xC3\xA9t\xC3\xA9", 2), "\xC3\xA9t");
  EXPECT_EQ(utf8_prefix_chars("ab", 5), "ab");
  EXPECT_EQ(utf8_prefix_chars("\xFF\xFE" "a", 1), "\xFF") << "a broken byte counts as one character";
}

TEST(Utf8Text, AnHtmlBodysPreviewIsItsWords) {
  const std::pair<std::string, std::string> cases[] = {
      {"<html><head><title>Digest</title><style>p { color: red }</style></head>"
       "<body><h1>Weekly digest</h1><p>Here is the chart:</p><img src=\"x.png\"><p>Read <a href=\"#\">more</a>.</p>"
       "</body></html>",
       "Weekly digest Here is the chart: Read more."},
      {"<p>Fish &amp; chips &lt;today&gt; &quot;fresh&quot; &#233;t&#xE9;&nbsp;only</p>", "Fish & chips <today> \"fresh\" \xC3\xA9t\xC3\xA9 only"},
      {"<SCRIPT type=\"x\">alert(1)</SCRIPT><!-- hidden <p>note</p> -->Hello<br/>there", "Hello there"},
      {"AT&T &unknown; & 5 &#0; &#xD800;", "AT&T &unknown; & 5 &#0; &#xD800;"},
      {"  \r\n\t ", ""},
      {"<p>cut <b", "cut"},
      {"<style>never closed", ""},
  };
  for (const auto& [html, text] : cases) EXPECT_EQ(html_preview_text(html), text) << html;
  // The first words only, however long the text.
  EXPECT_LE(html_preview_text("<p>" + std::string(100000, 'a') + " b</p>").size(), 4096u);
}

TEST(Encodings, Base64AndPercentEncoding) {
  const std::pair<std::string, std::string> base64[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
      {std::string("\x00\xFF\xFE", 3), "AP/+"}, {"\xFB\xEF", "++8="},
  };
  for (const auto& [bytes, text] : base64) {
    EXPECT_EQ(base64_encode(bytes), text);
    EXPECT_EQ(base64_decode(text), bytes);
  }
  EXPECT_EQ(percent_encode("AZaz09-._~"), "AZaz09-._~");
  EXPECT_EQ(percent_encode("a b/c?d=e&f+g"), "a%20b%2Fc%3Fd%3De%26f%2Bg");
  EXPECT_EQ(percent_encode("\xC3\xA9\x7F"), "%C3%A9%7F");
}

}  // namespace
