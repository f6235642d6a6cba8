#include "tovrin_domain/html_text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tovrin_domain {
namespace {

// One body read both ways: the index keeps every tag's place as a space and gives no name as a
// word; a preview shows the words as a line of text.
TEST(HtmlText, IndexAndPreviewReadTheSameWords) {
  struct Case {
    std::string html;
    std::string index;
    std::string preview;
  };
  const Case cases[] = {
      {"<html><head><title>Digest</title></head><body><header>Top <b>news</b></header></body></html>",
       "   Digest    Top  news    ", "Top news"},
      {"<a href=\"x\" title='a > b'>Read</a>&nbsp;caf&eacute; &Eacute;t&#xE9; &AMP; &#X4B;iwi",
       " Read  café Été & Kiwi", "Read café Été & Kiwi"},
      {"3 < 4 and 5 > 2, a<!-- note -->b", "3 < 4 and 5 > 2, a b", "3 < 4 and 5 > 2, ab"},
      {"<p>one</p><script>var x = '</p>';</script><STYLE>p {}</STYLE><p>two</p>", " one    two ", "one two"},
      {"&unknown; &#0; &#xD800; &#1114112; AT&T", "  \xEF\xBF\xBD \xEF\xBF\xBD &#1114112; AT&T",
       "&unknown; &#0; &#xD800; &#1114112; AT&T"},
      {"<p>x</p></title><p>after a stray end tag</p>", " x   after a stray end tag ", "x after a stray end tag"},
      {"<html><head><style>p {}</style><BODY><p>A head left open</p>", "     A head left open ",
       "A head left open"},
      {"<head><title>A</title></head><p>one</p><head></head><p>two</p><body>three", "  A   one    two  three",
       "one two three"},
      {"<head><title>T</title><body><p>shown</p></head><p>after</p>", "  T   shown   after ", "shown after"},
      {"\xE3\x80\x80 wide\xC2\xA0space\t\r\n", "\xE3\x80\x80 wide\xC2\xA0space\t\r\n", "wide space"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(html_text(c.html, HtmlReading::index), c.index) << c.html;
    EXPECT_EQ(html_text(c.html, HtmlReading::preview), c.preview) << c.html;
  }
}

// A preview takes the first words only and never cuts a character in two; the index takes all.
TEST(HtmlText, APreviewStopsAfterItsFirstWords) {
  std::string long_text;
  for (int i = 0; i < 2000; ++i) long_text += "\xC3\xA9";
  const std::string html = "<p>" + long_text + "</p><p>end</p>";
  const std::string preview = html_text(html, HtmlReading::preview);
  EXPECT_GE(preview.size(), 2000u);
  EXPECT_LE(preview.size(), 2048u);
  EXPECT_EQ(preview.size() % 2, 0u) << "whole characters only";
  EXPECT_EQ(long_text.substr(0, preview.size()), preview);
  EXPECT_EQ(html_text(html, HtmlReading::index), " " + long_text + "  end ");
}

// Tags and references are found wherever they fall in a long run of text, in every reading.
TEST(HtmlText, MarkupIsFoundAtEveryPlaceInLongText) {
  for (std::size_t before = 0; before < 40; ++before) {
    for (std::size_t after = 0; after < 20; after += 7) {
      const std::string lead(before, 'x');
      const std::string tail = std::string(after, 'y') + "\xC3\xA9";
      EXPECT_EQ(html_text(lead + "<b>" + tail, HtmlReading::index), lead + " " + tail) << before;
      EXPECT_EQ(html_text(lead + "&amp;" + tail, HtmlReading::index), lead + "&" + tail) << before;
      EXPECT_EQ(html_text(lead + "<i>a</i>&lt;" + tail, HtmlReading::preview), lead + "a<" + tail) << before;
      EXPECT_EQ(html_text(lead + tail, HtmlReading::index), lead + tail) << before;
    }
  }
}

// A reference ends within ten bytes of its '&': megabytes of '&' without a ';' are text, read
// once, and a reference after them is still one.
TEST(HtmlText, BareAmpersandsAreTextReadOnce) {
  const std::string amps(std::size_t{8} << 20, '&');
  EXPECT_EQ(html_text(amps + "&amp;x", HtmlReading::index), amps + "&x");
  EXPECT_EQ(html_text(amps + "&amp;x", HtmlReading::preview), amps.substr(0, 2048));
  EXPECT_EQ(html_text("&aaaaaaaaa; &aaaaaaaaaa;", HtmlReading::index), "  &aaaaaaaaaa;");
}

}  // namespace
}  // namespace tovrin_domain
