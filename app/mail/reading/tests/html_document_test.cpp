// Reader and editor documents and the stored-HTML closer repair.
#include <gtest/gtest.h>

#include <vector>

#include "tovrin_app_mail_reading/html_document.hpp"

using namespace tovrin_app;
using namespace tovrin_app::html;

TEST(ReaderDocument, FragmentsAreWrappedAndFullDocumentsGetTheSandboxBlock) {
  const std::string rule = readerContentSecurityPolicyMeta({});
  EXPECT_EQ(makeReaderWebDocument("", true), "");
  EXPECT_EQ(makeReaderWebDocument("<p>x</p>", false),
            "<!doctype html>\n<html>\n  <head>\n    <meta charset=\"utf-8\" />\n    " + rule + "\n    "
            "<style id=\"tovrinmail-reader-sandbox\">\nimg, video { max-width: 100%; height: auto; }\n</style>"
            "\n  </head>\n  <body><p>x</p></body>\n</html>");
  // White space alone is wrapped here (the preparer trims first).
  EXPECT_NE(makeReaderWebDocument("  ", true).find("<body>  </body>"), std::string::npos);

  const std::string full = makeReaderWebDocument("<HTML><HEAD><title>t</title></HEAD><body>b</body></HEAD></HTML>", true);
  EXPECT_EQ(full,
            rule + "<HTML><HEAD><title>t</title><style id=\"tovrinmail-reader-sandbox\">\nimg, video { max-width: 100%; "
            "height: auto; }\nbody { max-width: 100%; overflow-x: auto; }\n</style></head><body>b</body></HEAD></HTML>");
  EXPECT_EQ(makeReaderWebDocument("<html><body>no head</body></html>", true), rule + "<html><body>no head</body></html>");

  std::string late(4100, 'a');
  late += "<html><head></head></html>";
  EXPECT_EQ(makeReaderWebDocument(late, false).rfind("<!doctype html>", 0), 0u);
}

// The rule comes before anything of the message can load: after a leading doctype (keeping the
// document's mode), else first of all - also when a doctype hides in a comment.
TEST(ReaderDocument, TheContentRuleComesFirstAndNamesDataOnlyWhenAllowed) {
  const std::string off = readerContentSecurityPolicyMeta({});
  EXPECT_EQ(off, "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src * 'unsafe-inline' cid: "
                 "tovrin-reader:; media-src 'none'; base-uri 'none'\" />");
  EXPECT_EQ(off.find("data:"), std::string::npos);
  const std::string on = readerContentSecurityPolicyMeta({true, 8192});
  EXPECT_NE(on.find(" data:; media-src 'none'; base-uri 'none'\""), std::string::npos);

  const std::string link = "<html><head><link rel=\"stylesheet\" href=\"data:text/css,p{}\"></head><body>b</body></html>";
  struct Case {
    std::string input;
    std::string prefix;  // what the document starts with: the message's text before the rule
  };
  const std::vector<Case> cases{
      {"<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0//EN\">" + link,
       "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0//EN\">"},
      {"\n  <!doctype html>" + link, "\n  <!doctype html>"},
      {"<!-- <!doctype html> -->" + link, ""},
      {"<html>" + link, ""},
  };
  for (const auto& c : cases) {
    const std::string doc = makeReaderWebDocument(c.input, true);
    EXPECT_EQ(doc.substr(0, c.prefix.size() + off.size()), c.prefix + off) << c.input;
    EXPECT_EQ(doc.find("Content-Security-Policy", c.prefix.size() + off.size()), std::string::npos) << c.input;
  }
  EXPECT_NE(makeReaderWebDocument("<p>x</p>", true, {true, 8192}).find(on), std::string::npos);
  EXPECT_EQ(makeReaderWebDocument(link, true, {true, 8192}).rfind(on, 0), 0u);
}

// With data: URLs allowed, those over the bound leave the document; a document too large to
// check lets none through.
TEST(ReaderDocument, DataUrlsOverTheBoundLeaveTheDocument) {
  const std::string small = "data:image/png;base64,AAAA";
  const std::string big = "data:image/png;base64," + std::string(12000, 'A');
  const std::string body = "<p><img src=\"" + small + "\"><img src=\"" + big + "\"></p>";
  const std::string on = readerContentSecurityPolicyMeta({true, 8192});
  const std::string doc = makeReaderWebDocument(body, true, {true, 8192});
  EXPECT_NE(doc.find(on), std::string::npos);
  EXPECT_NE(doc.find("<img src=\"" + small + "\"><img ></p>"), std::string::npos);
  EXPECT_NE(makeReaderWebDocument(body, true, {true, 9000}).find(big), std::string::npos);
  // Off: nothing is taken out, the rule refuses them all.
  EXPECT_NE(makeReaderWebDocument(body, true, {}).find(big), std::string::npos);

  std::string deep;
  for (int i = 0; i <= 10000; ++i) deep += "<b>";
  const std::string refused = makeReaderWebDocument(deep + body, true, {true, 8192});
  EXPECT_NE(refused.find(readerContentSecurityPolicyMeta({})), std::string::npos);
  EXPECT_EQ(refused.find(" data:;"), std::string::npos);
}

// A <base> never reaches the page, nor a link that only warms up a connection or a later load;
// stylesheets, icons and everything else stay byte for byte.
TEST(ReaderDocument, BaseAndResourceHintsLeaveTheDocument) {
  struct Case {
    std::string input;
    std::string output;
  };
  const std::vector<Case> cases{
      {"<p>plain</p>", "<p>plain</p>"},
      {"<head><base href=\"https://x.example/\"></head><img src=\"a.png\">", "<head></head><img src=\"a.png\">"},
      {"<BASE\nhref='https://x.example/' target=_blank/><p>x</p>", "<p>x</p>"},
      {"<base href=\"https://x.example/a>b\">after", "after"},
      {"<basefont size=3><baseline>", "<basefont size=3><baseline>"},
      {"<link rel=\"stylesheet\" href=\"https://x.example/s.css\">", "<link rel=\"stylesheet\" href=\"https://x.example/s.css\">"},
      {"<link rel=prefetch href=https://x.example/p>1", "1"},
      {"<link href=\"https://x.example/i.png\" rel=\"Preload\" as=\"image\">2", "2"},
      {"<link rel='modulepreload' href='m.js'>3", "3"},
      {"<link rel=\"preconnect\" href=\"https://x.example\">4", "4"},
      {"<link\trel=\"DNS-Prefetch\" href=\"//x.example\">5", "5"},
      {"<link rel=\"prerender\" href=\"https://x.example/next\">6", "6"},
      {"<link rel=\"stylesheet\n preload\" href=\"s.css\">7", "7"},
      {"<link/rel=prefetch href=p>8", "8"},
      // A rel hidden in another value that makes the tag look harmless does not keep it.
      {"<link title=\" rel=stylesheet\" rel=prefetch href=p>9", "9"},
      {"<link rel=\"icon\" href=\"/favicon.ico\"><linker>", "<link rel=\"icon\" href=\"/favicon.ico\"><linker>"},
      // Unterminated: the rest would be the tag's own text to the parser.
      {"<p>a</p><base href=x", "<p>a</p>"},
  };
  for (const auto& c : cases) EXPECT_EQ(withoutBaseAndResourceHints(c.input), c.output) << c.input;
  const std::string doc =
      makeReaderWebDocument("<html><head><base href=\"https://x.example/\"><link rel=prefetch href=p></head>"
                            "<body><img src=\"rel.png\"></body></html>",
                            true);
  EXPECT_EQ(doc.find("<base"), std::string::npos);
  EXPECT_EQ(doc.find("prefetch"), std::string::npos);
  EXPECT_NE(doc.find("<img src=\"rel.png\">"), std::string::npos);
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
