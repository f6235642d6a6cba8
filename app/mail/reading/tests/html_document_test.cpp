// Reader and editor documents and the stored-HTML closer repair.
#include <gtest/gtest.h>

#include "tovrin_app_mail_reading/html_document.hpp"

using namespace tovrin_app;
using namespace tovrin_app::html;

TEST(ReaderDocument, FragmentsAreWrappedAndFullDocumentsGetTheSandboxBlock) {
  EXPECT_EQ(makeReaderWebDocument("", true), "");
  EXPECT_EQ(makeReaderWebDocument("<p>x</p>", false),
            "<!doctype html>\n<html>\n  <head>\n    <meta charset=\"utf-8\" />\n    "
            "<style id=\"tovrinmail-reader-sandbox\">\nimg, video { max-width: 100%; height: auto; }\n</style>"
            "\n  </head>\n  <body><p>x</p></body>\n</html>");
  // White space alone is wrapped here (the preparer trims first).
  EXPECT_NE(makeReaderWebDocument("  ", true).find("<body>  </body>"), std::string::npos);

  const std::string full = makeReaderWebDocument("<HTML><HEAD><title>t</title></HEAD><body>b</body></HEAD></HTML>", true);
  EXPECT_EQ(full,
            "<HTML><HEAD><title>t</title><style id=\"tovrinmail-reader-sandbox\">\nimg, video { max-width: 100%; "
            "height: auto; }\nbody { max-width: 100%; overflow-x: auto; }\n</style></head><body>b</body></HEAD></HTML>");
  EXPECT_EQ(makeReaderWebDocument("<html><body>no head</body></html>", true), "<html><body>no head</body></html>");

  std::string late(4100, 'a');
  late += "<html><head></head></html>";
  EXPECT_EQ(makeReaderWebDocument(late, false).rfind("<!doctype html>", 0), 0u);
}

TEST(ReaderDocument, StoredDamageIsRepairedFirst) {
  EXPECT_EQ(repairMisencodedTagClosers("<a href=\"x\"&gt;link</a>"), "<a href=\"x\">link</a>");
  EXPECT_EQ(repairMisencodedTagClosers("a &gt; b"), "a &gt; b");
  EXPECT_EQ(maybeRepairStoredHTML("&lt;div&gt;a &amp;amp; b&lt;/div&gt;"), "<div>a &amp; b</div>");
  EXPECT_EQ(maybeRepairStoredHTML("&lt;p&gt;Hi&lt;/p&gt;"), "&lt;p&gt;Hi&lt;/p&gt;");
  EXPECT_NE(makeReaderWebDocument("&lt;div&gt;x&lt;/div&gt;", true).find("<body><div>x</div></body>"),
            std::string::npos);
}

TEST(ReaderDocument, SourceHtmlPrefersTheStoredBody) {
  Message m(AccountID(Uuid::random()), "m");
  EXPECT_EQ(readerSourceHTML(m), std::nullopt);
  m.bodyHtml = SharedText("  <p class=\"a\"&gt;x</p>\n");
  EXPECT_EQ(readerSourceHTML(m), "<p class=\"a\">x</p>");
}

TEST(EditorDocument, CarriesHeadStylesAndBodyContent) {
  const std::string doc = wrappedHTML(
      "<html><head><style>p{color:red}</style><link rel=\"stylesheet\" href=\"s.css\"></head>"
      "<body> <p>hello</p> </body></html>",
      false);
  EXPECT_NE(doc.find("            <style>p{color:red}</style><link rel=\"stylesheet\" href=\"s.css\">"),
            std::string::npos);
  EXPECT_NE(doc.find("<div id=\"tovrinmail-root\" contenteditable=\"true\" spellcheck=\"true\"><p>hello</p></div>"),
            std::string::npos);
  EXPECT_NE(doc.find("}\n      \n      \n    </style>"), std::string::npos);  // no fit rules
  EXPECT_NE(wrappedHTML("", true).find("table[width] { width: 100% !important; }"), std::string::npos);
  EXPECT_NE(wrappedHTML("", true).find("\"></div></body>\n</html>"), std::string::npos);
}
