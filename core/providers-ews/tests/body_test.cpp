#include <gtest/gtest.h>

#include "tovrin_providers_common/text.hpp"
#include "tovrin_providers_ews/body.hpp"

using namespace tovrin_providers_ews::ews::body;
using tovrin_providers_common::text::base64_encode;

namespace {

const std::string kAlternative =
    "From: Ann <ann@example.com>\r\nSubject: Hi\r\nMIME-Version: 1.0\r\n"
    "Content-Type: multipart/alternative; boundary=\"b1\"\r\n\r\n"
    "--b1\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nplain text\r\n"
    "--b1\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<p>html text</p>\r\n--b1--\r\n";

const std::string kOnlyAttachment =
    "From: a@example.com\r\nSubject: file\r\nMIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=\"b2\"\r\n\r\n"
    "--b2\r\nContent-Type: application/pdf; name=\"r.pdf\"\r\nContent-Disposition: attachment; filename=\"r.pdf\"\r\n"
    "Content-Transfer-Encoding: base64\r\n\r\nJVBERi0=\r\n--b2--\r\n";

std::string item(const std::string& inner) { return "<t:Message><t:ItemId Id=\"A\"/>" + inner + "</t:Message>"; }

}  // namespace

TEST(EwsBodies, MimeContentWinsOverTheBodyElement) {
  auto bodies = parse_message_bodies(item("<t:MimeContent CharacterSet=\"UTF-8\">" + base64_encode(kAlternative) +
                                          "</t:MimeContent><t:Body BodyType=\"HTML\">&lt;b&gt;other&lt;/b&gt;</t:Body>"));
  ASSERT_TRUE(bodies.raw_mime);
  EXPECT_EQ(std::string(bodies.raw_mime->begin(), bodies.raw_mime->end()), kAlternative);
  EXPECT_NE(bodies.body_plain.value_or("").find("plain text"), std::string::npos);
  EXPECT_NE(bodies.body_html.value_or("").find("html text"), std::string::npos);
  EXPECT_TRUE(bodies.attachments.empty());
}

TEST(EwsBodies, AttachmentOnlySourceKeepsBytesAndSkipsTheBodyElement) {
  auto bodies = parse_message_bodies(item("<t:MimeContent>" + base64_encode(kOnlyAttachment) +
                                          "</t:MimeContent><t:Body BodyType=\"Text\">ignored</t:Body>"));
  EXPECT_TRUE(bodies.raw_mime);
  EXPECT_FALSE(bodies.body_plain);
  EXPECT_FALSE(bodies.body_html);
  ASSERT_EQ(bodies.attachments.size(), 1u);
  EXPECT_EQ(bodies.attachments[0].filename, "r.pdf");
}

TEST(EwsBodies, BodyElementForms) {
  std::string wrapped = base64_encode(kAlternative);
  wrapped.insert(20, "\r\n");
  struct Case {
    const char* name;
    std::string item;
    std::optional<std::string> html;
    std::optional<std::string> plain;
    bool raw = false;
  };
  for (const Case& c : std::vector<Case>{
           {"broken base64 falls to the body",
            item("<t:MimeContent>" + wrapped + "</t:MimeContent><t:Body BodyType=\"Text\">t</t:Body>"), std::nullopt, "t"},
           {"single quotes", item("<t:Body BodyType='HTML'> &lt;i&gt;x&lt;/i&gt; </t:Body>"), "<i>x</i>", std::nullopt},
           {"lower-case type is not matched", item("<t:Body BodyType=\"html\">x</t:Body>"), std::nullopt, std::nullopt},
           {"plain body without attributes", item("<t:Body>Hello</t:Body>"), std::nullopt, "Hello"},
           {"escaped paragraph is html", item("<Body>&lt;P&gt;Hi</Body>"), "<P>Hi", std::nullopt},
           {"empty body", item("<t:Body BodyType=\"Text\">  </t:Body>"), std::nullopt, std::nullopt},
           {"no body", item(""), std::nullopt, std::nullopt},
       }) {
    auto bodies = parse_message_bodies(c.item);
    EXPECT_EQ(bodies.body_html, c.html) << c.name;
    EXPECT_EQ(bodies.body_plain, c.plain) << c.name;
    EXPECT_EQ(bodies.raw_mime.has_value(), c.raw) << c.name;
  }
}

TEST(EwsBodies, Snippet) {
  std::string long_text;
  for (int i = 0; i < 100; ++i) long_text += "w\xC3\xA9 ";
  std::string html = "<html><body><p>" + long_text + "</p></body></html>";
  std::string snippet = html_snippet(html, std::nullopt, "subject");
  EXPECT_EQ(snippet.size(), 160u + 160u / 3 + (160 % 3 >= 2 ? 1 : 0));
  EXPECT_TRUE(snippet.starts_with("w\xC3\xA9 w\xC3\xA9"));
  EXPECT_EQ(html_snippet(html, std::string("short plain"), "s"), "short plain");
  EXPECT_EQ(html_snippet(std::string("<div>\n  a \t b </div><br/>"), std::nullopt, "s"), "a b");
  EXPECT_EQ(html_snippet(std::string("<div></div><img src=x>"), std::nullopt, "fallback"), "fallback");
  EXPECT_EQ(html_snippet(std::string("ok <unclosed"), std::nullopt, "f"), "ok");
  // A newsletter's style sheet is no part of its words; references read as their characters.
  EXPECT_EQ(html_snippet(std::string("<head><style>p { color: red }</style></head><p>Tom &amp; Jerry</p>"),
                         std::nullopt, "f"),
            "Tom & Jerry");
  EXPECT_EQ(html_snippet(std::nullopt, std::string(""), std::string(200, 's')), std::string(160, 's'));
  EXPECT_EQ(html_snippet(std::nullopt, std::string("line\n  two"), ""), "line\n  two");
}
