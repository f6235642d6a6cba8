/*
 * Pins down how the scanner escapes text and picks tags, captures and attributes out of XML by
 * pattern matching instead of parsing.
 */
#include "tovrin_app_exchange/xml_scan.hpp"

#include <gtest/gtest.h>

using namespace tovrin_app;

// Replacing the ampersand last would also hit the ones just written, turning a less-than sign into
// &amp;lt; instead of &lt;.
TEST(XmlScan, EscapesAmpersandFirstAndQuotesOnlyInXmlForm) {
  EXPECT_EQ(EwsXmlScan::escapeElement("a&b<c>"), "a&amp;b&lt;c&gt;");
  EXPECT_EQ(EwsXmlScan::escapeElement("&amp;"), "&amp;amp;");
  EXPECT_EQ(EwsXmlScan::escapeElement("say \"hi\" 'x'"), "say \"hi\" 'x'");
  EXPECT_EQ(EwsXmlScan::escapeXML("say \"hi\" 'x'"), "say &quot;hi&quot; &apos;x&apos;");
}

TEST(XmlScan, AllTagInnerTakesEveryPrefixAttributesAndLineBreaks) {
  // The prefixes t: and m: and no prefix at all are accepted; x: is not, so the fourth element is
  // skipped.
  const std::string xml =
      "<t:NewMailEvent>one</t:NewMailEvent><m:NewMailEvent a=\"1\">two\nlines</m:NewMailEvent>"
      "<NewMailEvent>three</NewMailEvent><x:NewMailEvent>skipped</x:NewMailEvent>";
  EXPECT_EQ(EwsXmlScan::allTagInner(xml, "NewMailEvent"), (std::vector<std::string>{"one", "two\nlines", "three"}));
  // A nested element of the same name ends the outer match at the inner closing tag.
  EXPECT_EQ(EwsXmlScan::allTagInner("<a><a>x</a></a>", "a"), (std::vector<std::string>{"<a>x"}));
  EXPECT_TRUE(EwsXmlScan::allTagInner("<b>x</b>", "a").empty());
}

TEST(XmlScan, FirstCaptureAndAttribute) {
  EXPECT_EQ(EwsXmlScan::firstCapture("<v>1</v><v>2</v>", "<v>(.*?)</v>"), "1");
  EXPECT_EQ(EwsXmlScan::firstCapture("<v>1\n2</v>", "<v>(.*)</v>"), "1\n2");
  EXPECT_EQ(EwsXmlScan::firstCapture("<v>1</v>", "<w>(.*)</w>"), std::nullopt);
  // A pattern that does not compile gives nothing instead of throwing.
  EXPECT_EQ(EwsXmlScan::firstCapture("x", "(unclosed"), std::nullopt);
  EXPECT_EQ(EwsXmlScan::attribute("<t:ItemId Id=\"AAA\" ChangeKey=\"CK\"/>", "Id"), "AAA");
  EXPECT_EQ(EwsXmlScan::attribute("<t:ItemId ChangeKey=\"CK\"/>", "Id"), std::nullopt);
  // An empty value is treated like a missing attribute.
  EXPECT_EQ(EwsXmlScan::attribute("<t:ItemId Id=\"\"/>", "Id"), std::nullopt);
}
