// Inline data: URLs over a size bound taken out of received HTML, the rest left as it was.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tovrin_app_platform/inline_data_urls.hpp"

using namespace tovrin_app;

TEST(InlineDataUrls, DecodedSizeBound) {
  struct Case {
    std::string url;
    std::optional<qint64> bound;
  };
  const std::vector<Case> cases{
      {"data:image/png;base64," + std::string(4000, 'A'), 3000},
      {"data:;base64,AA AA\n", 3},
      {"DATA:text/plain;BASE64,AAAA", 3},
      {"data:text/plain,hello", 5},
      {"data:,%41%42", 2},
      {"data:no-comma", std::nullopt},
      {"https://example.test/a,b", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(dataURLDecodedUpperBound(c.url), c.bound) << c.url;
}

TEST(InlineDataUrls, OnlyThoseOverTheBoundGo) {
  const std::string small = "data:image/png;base64,AAAA";              // 3 bytes
  const std::string big = "data:image/png;base64," + std::string(40, 'A');  // 30 bytes
  struct Case {
    std::string html;
    std::string expected;
  };
  const std::vector<Case> cases{
      {"<img src=\"" + small + "\">", "<img src=\"" + small + "\">"},
      {"<img id=\"a\" src=\"" + big + "\" alt=\"x\">", "<img id=\"a\"  alt=\"x\">"},
      {"<img src=\" da\nta:image/png;base64," + std::string(40, 'A') + "\">", "<img >"},
      {"<img src=\"data&#58;image/png;base64," + std::string(40, 'A') + "\">", "<img >"},
      {"<img src=\"d&#97;ta:image/png;base64," + std::string(40, 'A') + "\">", "<img >"},
      {"<img src=\"data:no-comma\">", "<img >"},
      {"<a href=\"" + big + "\">x</a><object data=\"" + big + "\"></object>", "<a >x</a><object ></object>"},
      {"<img srcset=\"" + small + " 1x, " + big + " 2x\" src=\"" + small + "\">", "<img  src=\"" + small + "\">"},
      {"<img srcset=\"" + small + " 1x\">", "<img srcset=\"" + small + " 1x\">"},
      {"<div style=\"color:red;background:url(" + big + ")\">t</div>", "<div style=\"color:red;background:url()\">t</div>"},
      {"<div style='background:url(\"" + big + "\")'>t</div>", "<div style=\"background:url(&quot;&quot;)\">t</div>"},
      {"<style>p{background:url('" + big + "')} q{background:url(" + small + ")}</style>",
       "<style>p{background:url('')} q{background:url(" + small + ")}</style>"},
      {"<style>@import \"data:text/css," + std::string(20, 'x') + "\";</style>", "<style>@import \"\";</style>"},
      {"<svg><style>a{fill:url(" + big + ")}</style></svg>", "<svg><style>a{fill:url()}</style></svg>"},
      {"<p title=\"data: none\">data: in text " + big + "</p>", "<p title=\"data: none\">data: in text " + big + "</p>"},
      // The parser copies the formatting element (and its attributes) here: edited once.
      {"<b style=\"background:url(" + big + ")\"><p>x</b>y</p>", "<b style=\"background:url()\"><p>x</b>y</p>"},
  };
  for (const auto& c : cases) EXPECT_EQ(withoutOversizedDataURLs(c.html, 10), c.expected) << c.html;
  // At the bound it passes.
  EXPECT_EQ(withoutOversizedDataURLs("<img src=\"" + big + "\">", 30), "<img src=\"" + big + "\">");
}

// Hostile nesting would stall the parser: past the bounds nothing is vouched for, however the
// nesting is dressed up; wide documents of any length with shallow nesting are still checked.
TEST(InlineDataUrls, HostileNestingIsNotParsed) {
  const auto repeated = [](std::string_view piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
  };
  const std::string img = "<img src=\"data:image/png;base64," + std::string(40, 'A') + "\">";
  for (const char* piece : {"<div>", "<div></x>", "<div></td>", "<b><i></b>", "<span title='>'>",
                            "<x \"><div>\"</x>", "<div/>"}) {
    EXPECT_FALSE(withoutOversizedDataURLs(repeated(piece, 2000) + img, 10).has_value()) << piece;
  }
  // Closed as it goes, misnested the way mail often is, or inside raw text: checked.
  for (const char* piece : {"<div><p>a</div>", "<td><font><b>x</font></b></td>", "<table><tr><td>x</td></tr></table>",
                            "<b><i>x</i></b>", "<svg><path d=\"M0\"/><path/></svg>"}) {
    EXPECT_TRUE(withoutOversizedDataURLs(repeated(piece, 20000) + img, 10) == repeated(piece, 20000) + "<img >") << piece;
  }
  const std::string raw = "<style>" + repeated("<div>", 2000) + "</style>";
  EXPECT_TRUE(withoutOversizedDataURLs(raw + img, 10) == raw + "<img >");
  EXPECT_TRUE(withoutOversizedDataURLs(repeated("<p>", 1000) + std::string(50000, '<') + "1 < 2", 10));
  EXPECT_FALSE(withoutOversizedDataURLs(repeated("<br>", int(kMaxCheckedStartTags) + 1) + img, 10).has_value());
  // Shorter than the bound, or nothing that could spell a data: URL: nothing to parse.
  const std::string deepShort = repeated("<div>", 2000) + img;
  EXPECT_TRUE(withoutOversizedDataURLs(deepShort, qint64(deepShort.size())) == deepShort);
  EXPECT_TRUE(withoutOversizedDataURLs(repeated("<div>", 2000) + "<img src=\"x.png\">", 10) ==
              repeated("<div>", 2000) + "<img src=\"x.png\">");
}

// Long documents are parsed only when some stretch of them could hold a URL over the bound: a
// URL is measured up to the character that ends it where it stands, whatever else it holds.
TEST(InlineDataUrls, OnlyAStretchLongEnoughIsLookedFor) {
  const auto repeated = [](std::string_view piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
  };
  // Each payload holds every end but its own; 70 base64 characters, over the bound of 40.
  const std::string head = "data:image/png;base64,";
  struct Case {
    std::string html;
    std::string expected;
  };
  const std::vector<Case> cases{
      {"<img src=\"" + head + repeated("A'A)A>A ", 10) + "\">", "<img >"},
      {"<img src='" + head + repeated("A\"A)A>A ", 10) + "'>", "<img >"},
      {"<img src=" + head + repeated("A\"A)A'A", 10) + ">", "<img >"},
      {"<style>a{background:url(" + head + repeated("A\"A'A>A ", 10) + ")}</style>",
       "<style>a{background:url()}</style>"},
  };
  for (const auto& c : cases) EXPECT_EQ(withoutOversizedDataURLs(c.html, 40), c.expected) << c.html;

  // Small inline images in a document far longer than the bound, nested past what the parser is
  // given: nothing can be over the bound, so it is vouched for as it is, unparsed.
  const std::string small = "<img src=\"data:image/png;base64,AAAA\"> <img src=\"d&#97;ta:,x\">";
  const std::string deep = repeated("<div class=\"x\">", 5000) + repeated(small, 100);
  EXPECT_TRUE(withoutOversizedDataURLs(deep, 40) == deep);
}
