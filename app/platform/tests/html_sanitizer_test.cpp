/*
 * Feeds hostile and ordinary markup to sanitizeHtml and compares the returned string with the
 * exact expected one, or bounds its nesting where the input is huge. A table of named cases drives
 * one parameterised test under the quoted-mail allow list. The separate tests use the
 * event-description list, or widen a list's schemes, attributes or length first, to show which
 * setting lets a thing through. Inputs of megabytes are built in memory, so that work growing with
 * the square of the length shows up as a test that hardly ends. Apart from the constant table the
 * tests share no state and can run in any order.
 */
#include "tovrin_app_platform/html_sanitizer.hpp"

#include <gtest/gtest.h>

namespace tovrin_app {
namespace {

// One row of the table. The expected text is the whole output, so a row also fixes attribute
// quoting, the order of what is kept and the end tags the parser adds.
struct Case {
  const char* name;
  const char* input;
  const char* expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Case.
// Without it a failing row would be printed as the raw bytes of three pointers.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class QuotedMail : public ::testing::TestWithParam<Case> {};

TEST_P(QuotedMail, KeepsOnlyWhatIsAllowed) {
  const Case& c = GetParam();
  // The left side is a std::string, so this compares characters, not pointers, and a failure
  // prints readable markup.
  EXPECT_EQ(sanitizeHtml(QString::fromUtf8(c.input), HtmlAllowList::quotedMail()).toStdString(),
            c.expected);
}

// The rows show two kinds of removal: script, style, form, iframe and svg go with their content,
// while an unknown element only loses its tags. Values are judged after entities are decoded: "
// &#x6A;ava&#x09;script&colon;alert(1)" becomes a space, "java", a tab and "script:alert(1)",
// which browsers still run because they strip such spaces, so the href must go. A refused
// attribute leaves its element in place, as in "<a>x</a>". The tbody in the table row comes from
// the HTML parser, not from the input.
const Case kQuotedMail[] = {
    {"plain formatting stays", "<p>Hi <b>Ann</b>,<br>see <i>this</i></p>",
     "<p>Hi <b>Ann</b>,<br>see <i>this</i></p>"},
    {"script and its text go", "<p>a<script>alert(1)</script>b</p>", "<p>ab</p>"},
    {"style element and its rules go", "<style>p{background:url(http://x/)}</style><p>t</p>",
     "<p>t</p>"},
    {"head content goes",
     "<html><head><title>T</title><meta http-equiv=refresh content='0;url=http://x/'>"
     "<base href='http://evil/'><link rel=stylesheet href='http://x/s.css'></head>"
     "<body><p>x</p></body></html>",
     "<p>x</p>"},
    {"event attributes go", "<p onclick=\"steal()\" ONMOUSEOVER='x()'>t</p>", "<p>t</p>"},
    {"img onerror goes and cid image stays", "<img src=\"cid:logo@x\" onerror=\"alert(1)\" alt=\"L\">",
     "<img src=\"cid:logo@x\" alt=\"L\">"},
    {"remote image source dropped", "<img src=\"https://tracker.example/p.gif\" width=\"1\">",
     "<img width=\"1\">"},
    {"javascript link dropped", "<a href=\"javascript:alert(1)\">x</a>", "<a>x</a>"},
    {"javascript link hidden by entities and spaces dropped",
     "<a href=\" &#x6A;ava&#x09;script&colon;alert(1)\">x</a>", "<a>x</a>"},
    {"upper-case scheme dropped", "<a href=\"JAVASCRIPT:alert(1)\">x</a>", "<a>x</a>"},
    {"data link dropped", "<a href=\"data:text/html,<script>alert(1)</script>\">x</a>",
     "<a>x</a>"},
    {"data image dropped", "<img src=\"data:image/png;base64,AAAA\">", "<img>"},
    {"http and mailto links stay",
     "<a href=\"https://example.com/a?b=1&amp;c=2\">w</a><a href=\"mailto:ann@example.com\">m</a>",
     "<a href=\"https://example.com/a?b=1&amp;c=2\">w</a><a href=\"mailto:ann@example.com\">m</a>"},
    {"relative link dropped, anchor kept", "<a href=\"/etc/passwd\">r</a><a href=\"#top\">t</a>",
     "<a>r</a><a href=\"#top\">t</a>"},
    {"iframe object embed and form go with content",
     "<iframe src=\"http://x/\">f</iframe><object data=\"x\">o</object><embed src=\"x\">"
     "<form action=\"http://x/\"><input name=a value=b><button>Go</button><p>text</p></form>ok",
     "ok"},
    {"svg with script goes", "<svg><script>alert(1)</script><a xlink:href=\"javascript:x\">s</a></svg>ok",
     "ok"},
    {"math goes", "<math><mi xlink:href=\"javascript:alert(1)\">m</mi></math>ok", "ok"},
    {"unknown elements are unwrapped", "<custom-tag foo=bar>inner</custom-tag><blink>b</blink>",
     "innerb"},
    {"comments and conditional comments go", "a<!-- <script>x</script> --><!--[if IE]>y<![endif]-->b",
     "ab"},
    {"text is escaped again", "<p>1 &lt; 2 &amp;&amp; &lt;script&gt;</p>",
     "<p>1 &lt; 2 &amp;&amp; &lt;script&gt;</p>"},
    {"attribute quotes cannot break out", "<p title='a\"><script>x</script>'>t</p>",
     "<p title=\"a&quot;&gt;&lt;script&gt;x&lt;/script&gt;\">t</p>"},
    {"unclosed markup is closed", "<div><b>bold<i>both", "<div><b>bold<i>both</i></b></div>"},
    {"style keeps safe declarations only",
     "<p style=\"color: red; background: URL(http://x/a.png); font-weight:bold\">t</p>",
     "<p style=\"color: red; font-weight: bold\">t</p>"},
    {"style with escapes or expressions goes",
     "<p style=\"background:u\\72l(http://x)\">a</p><p style=\"width:expression(alert(1))\">b</p>",
     "<p>a</p><p>b</p>"},
    {"style cannot position over the page", "<div style=\"position:fixed;top:0\">d</div>",
     "<div style=\"top: 0\">d</div>"},
    {"table backgrounds are images", "<table background=\"http://x/bg.png\" border=\"1\"><tr><td>c</td></tr></table>",
     "<table border=\"1\"><tbody><tr><td>c</td></tr></tbody></table>"},
    {"quote levels stay", "<blockquote type=\"cite\">old</blockquote>",
     "<blockquote type=\"cite\">old</blockquote>"},
    {"pre keeps its leading line break", "<pre>\n\nindented</pre>", "<pre>\n\nindented</pre>"},
    {"non-breaking space kept as entity", "a&nbsp;b", "a&nbsp;b"},
    {"noscript and template go",
     "<p>a<noscript><b>n</b></noscript></p><template><p>t</p></template>ok", "<p>a</p>ok"},
    {"markup escaping a head noscript is still cleaned",
     "<noscript><img src=x onerror=alert(1)></noscript>ok", "<img>ok"},
    {"id and class are not kept", "<p id=\"x\" class=\"y\" name=\"z\">t</p>", "<p>t</p>"},
};

// The generated test names end in the row's index, so a row inserted in the middle renumbers those
// after it; the row's own name appears as the printed parameter.
INSTANTIATE_TEST_SUITE_P(Hostile, QuotedMail, ::testing::ValuesIn(kQuotedMail));

// One input goes through three lists in turn. The javascript image loses its src under all of
// them, so allowing remote images does not open other schemes.
TEST(HtmlSanitizer, RemoteImagesOnlyWhenAllowed) {
  const QString html = QStringLiteral(
      "<img src=\"https://img.example/a.png\" srcset=\"https://img.example/b.png 2x\">"
      "<img src=\"javascript:alert(1)\">");
  EXPECT_EQ(sanitizeHtml(html, HtmlAllowList::quotedMail(false)), QStringLiteral("<img><img>"));
  HtmlAllowList remote = HtmlAllowList::quotedMail(true);
  EXPECT_EQ(sanitizeHtml(html, remote), QStringLiteral("<img src=\"https://img.example/a.png\"><img>"));
  // Allowing remote images was not enough for srcset: the result above lacks it until the list for
  // img names it. Using += keeps the attributes already listed there, src among them.
  remote.attributes[QStringLiteral("img")] += QStringLiteral("srcset");
  EXPECT_EQ(sanitizeHtml(html, remote),
            QStringLiteral("<img src=\"https://img.example/a.png\" "
                           "srcset=\"https://img.example/b.png 2x\"><img>"));
}

TEST(HtmlSanitizer, DataImagesOnlyWhenListedAndRaster) {
  HtmlAllowList allow = HtmlAllowList::quotedMail();
  allow.imageSchemes += QStringLiteral("data");
  allow.linkSchemes += QStringLiteral("data");  // never honoured for links
  // Listing the scheme admits only the PNG. SVG can carry script and text/html is no image, so
  // both lose their src but leave an empty img. The link carries the very data URL the first image
  // kept, and still loses it.
  EXPECT_EQ(sanitizeHtml(QStringLiteral("<img src=\"data:image/png;base64,AAAA\">"
                                        "<img src=\"data:image/svg+xml,<svg onload=alert(1)>\">"
                                        "<img src=\"data:text/html,x\">"
                                        "<a href=\"data:image/png;base64,AAAA\">l</a>"),
                         allow),
            QStringLiteral("<img src=\"data:image/png;base64,AAAA\"><img><img><a>l</a>"));
}

// Here a refused img vanishes altogether, where quoted mail leaves a bare "<img>". The font
// element is unwrapped to its text, while the form takes its paragraph with it, so "Sign in" must
// not appear.
TEST(HtmlSanitizer, EventDescriptionsHaveNoImagesStylesOrForms) {
  const HtmlAllowList allow = HtmlAllowList::eventDescription();
  const struct {
    const char* input;
    const char* expected;
  } cases[] = {
      {"<p style=\"color:red\">Agenda</p>", "<p>Agenda</p>"},
      {"<img src=\"https://x/a.png\">Join", "Join"},
      {"<a href=\"tel:+441234\">Call</a> <a href=\"https://meet.example/j/1\" title=\"Join\">Join</a>",
       "<a href=\"tel:+441234\">Call</a> <a href=\"https://meet.example/j/1\" title=\"Join\">Join</a>"},
      {"<a href=\"ftp://x/\">f</a><a href=\"javascript:x()\">j</a>", "<a>f</a><a>j</a>"},
      {"<form><input value=secret><p>Sign in</p></form>done", "done"},
      {"<font color=red>red</font><table><tr><td colspan=2 bgcolor=red>c</td></tr></table>",
       "red<table><tbody><tr><td colspan=\"2\">c</td></tr></tbody></table>"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(sanitizeHtml(QString::fromUtf8(c.input), allow), QString::fromUtf8(c.expected))
        << c.input;
}

TEST(HtmlSanitizer, LengthCapCutsBeforeParsingAndStaysWellFormed) {
  HtmlAllowList allow = HtmlAllowList::eventDescription();
  allow.maxLength = 12;
  // The opening tags use 6 of the 12 characters, which leaves "abcdef". The end tags are added
  // after the cut, so the output, at 20 characters, may exceed the cap.
  EXPECT_EQ(sanitizeHtml(QStringLiteral("<p><b>abcdefghij</b></p>"), allow),
            QStringLiteral("<p><b>abcdef</b></p>"));
  // A cut between the halves of a surrogate pair leaves no lone half behind.
  allow.maxLength = 2;
  // The input is three UTF-16 units, one for the letter and two for the emoji, so a cap of 2 falls
  // inside the pair.
  EXPECT_EQ(sanitizeHtml(QStringLiteral("a\U0001F600"), allow), QStringLiteral("a"));
}

TEST(HtmlSanitizer, DeepNestingIsBounded) {
  // Unbounded, the parser needs minutes and gigabytes for this; the text survives either way.
  for (const QString& open : {QStringLiteral("<div>"), QStringLiteral("<b>"),
                              QStringLiteral("<blockquote type=cite>")}) {
    QString html;
    for (int i = 0; i < 100000; ++i) html += open;
    html += QStringLiteral("deep");
    const QString out = sanitizeHtml(html, HtmlAllowList::quotedMail());
    EXPECT_TRUE(out.contains(QStringLiteral("deep"))) << open.toStdString();
    // Each level writes a start tag and an end tag, so 1024 '<' characters mean at most 512
    // levels.
    EXPECT_LE(out.count(QLatin1Char('<')), 2 * 512) << open.toStdString();
  }
  // Nor when the nesting is dressed up as closing tags the parser ignores, a stray quote or a
  // slash the parser does not honour.
  for (const QString& piece : {QStringLiteral("<div></x>"), QStringLiteral("<div></td>"), QStringLiteral("<b><i></b>"),
                               QStringLiteral("<span title=x \"><div>\"</span>"), QStringLiteral("<div/>")}) {
    QString html;
    for (int i = 0; i < 50000; ++i) html += piece;
    html += QStringLiteral("deep");
    const QString out = sanitizeHtml(html, HtmlAllowList::quotedMail());
    EXPECT_TRUE(out.contains(QStringLiteral("deep"))) << piece.toStdString();
    // The depth of what came out, tag by tag (the output is well formed).
    int depth = 0, deepest = 0;
    // Text and attribute values have their '<' escaped, so each one found here begins a tag. The
    // br and img elements have no end tag; counting them would raise the depth for good.
    for (qsizetype at = out.indexOf(QLatin1Char('<')); at >= 0; at = out.indexOf(QLatin1Char('<'), at + 1)) {
      if (out.mid(at, 2) == QStringLiteral("</")) --depth;
      else if (!out.mid(at, 4).startsWith(QStringLiteral("<br")) && !out.mid(at, 4).startsWith(QStringLiteral("<img")))
        deepest = std::max(deepest, ++depth);
    }
    EXPECT_LE(deepest, 2 * 512) << piece.toStdString();
  }
  // Shallow documents with many siblings and markup-like script text lose nothing.
  QString wide;
  // Neither p nor li is closed here, but the parser closes them by implication, so the real depth
  // stays small. A guard that counted only written end tags would see 4000 open elements and start
  // dropping divs.
  for (int i = 0; i < 2000; ++i) wide += QStringLiteral("<p>x<li>y<div>z</div>");
  const QString kept = sanitizeHtml(wide, HtmlAllowList::quotedMail());
  EXPECT_EQ(kept.count(QStringLiteral("<div>")), 2000);
  // The quoted div is script text, not a tag, so neither it nor the quotes may affect how the b
  // element after it is read.
  EXPECT_EQ(sanitizeHtml(QStringLiteral("<script>\"<div>\"</script><b>t</b>"),
                         HtmlAllowList::quotedMail()),
            QStringLiteral("<b>t</b>"));
}

// A style of megabytes of comments is read in one pass: each comment taken out in place moved
// the rest of the style. A '/' and a '*' that meet once a comment is out still open one.
TEST(HtmlSanitizer, StyleCommentsAreTakenOutInOnePass) {
  // Four characters a piece up to 4194304 gives 1048576 comments, and the last case uses the run
  // twice. There "re" and "d" must join into "red" across the first run.
  QString comments;
  while (comments.size() < (4 << 20)) comments += QStringLiteral("/**/");
  const struct {
    QString style;
    QString kept;
  } cases[] = {
      {QStringLiteral("color:/**/red"), QStringLiteral("color: red")},
      {QStringLiteral("color:red/* open"), QStringLiteral("color: red")},
      {QStringLiteral("color:red;/*x*/font-weight:bold"), QStringLiteral("color: red; font-weight: bold")},
      {QStringLiteral("color:red;//**/*x;font-weight:bold*/;top:0"), QStringLiteral("color: red; top: 0")},
      {QStringLiteral("color:re") + comments + QStringLiteral("d;") + comments + QStringLiteral("font-weight:bold"),
       QStringLiteral("color: red; font-weight: bold")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sanitizeHtml(QStringLiteral("<p style=\"") + c.style + QStringLiteral("\">t</p>"),
                           HtmlAllowList::quotedMail()),
              QStringLiteral("<p style=\"") + c.kept + QStringLiteral("\">t</p>"))
        << c.style.left(60).toStdString();
  }
}

// A tag of hundreds of thousands of attributes keeps its first 256: the parser compared each with
// every one before it, for many minutes. One the text ends in goes, as the parser drops it.
TEST(HtmlSanitizer, TagsOfManyAttributesAreReadInOnePass) {
  // This makes about 538,000 attributes with distinct names, so none can be dismissed early as a
  // duplicate.
  QString many;
  for (int k = 0; many.size() < (4 << 20); ++k) many += QStringLiteral(" a%1").arg(k);
  // Here the attributes all share the name "<b": inside a tag a '<' is part of a name and starts
  // no new element.
  QString same;
  while (same.size() < (4 << 20)) same += QStringLiteral(" <b");
  // The tag is left without its '>' so that the cases can append more attributes to it.
  const QString link = QStringLiteral("<a href=\"https://a.example/\"");
  // The position of href decides its fate: written first it is among the 256 kept, written after
  // the long run it is lost and the link stays as a bare "<a>". In the last case, reading the
  // quote after '=' as the start of a value would swallow "l</a>y".
  const struct {
    QString input;
    QString expected;
  } cases[] = {
      {QStringLiteral("<p>x") + link + many + QStringLiteral(">l</a></p>"),
       QStringLiteral("<p>x<a href=\"https://a.example/\">l</a></p>")},
      {QStringLiteral("<p>x<a") + many + QStringLiteral(" href=\"https://a.example/\">l</a>y</p>"),
       QStringLiteral("<p>x<a>l</a>y</p>")},
      {QStringLiteral("<p>x</p><b") + many, QStringLiteral("<p>x</p>")},
      {QStringLiteral("<p>x</p><b") + same, QStringLiteral("<p>x</p>")},
      {QStringLiteral("<p>x</p><b") + same + QStringLiteral(">y"), QStringLiteral("<p>x</p><b>y</b>")},
      // After a value, '=' begins a name: the tag ends at the '>'.
      {link + many + QStringLiteral(" b=c ='d>l</a>y"), QStringLiteral("<a href=\"https://a.example/\">l</a>y")},
  };
  for (const auto& c : cases)
    EXPECT_EQ(sanitizeHtml(c.input, HtmlAllowList::quotedMail()), c.expected) << c.input.left(60).toStdString();
}

TEST(HtmlSanitizer, EmptyAndPlainInput) {
  // Qt treats a null and an empty QString as equal, so either result passes.
  EXPECT_EQ(sanitizeHtml(QString(), HtmlAllowList::quotedMail()), QString());
  // The parser puts loose text in a body element; only the body's content may come back, with no
  // wrapper round it.
  EXPECT_EQ(sanitizeHtml(QStringLiteral("just text"), HtmlAllowList::quotedMail()),
            QStringLiteral("just text"));
}

}  // namespace
}  // namespace tovrin_app
