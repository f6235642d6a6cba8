// The outgoing message writer: its layout, and hostile names, subjects and file names that must
// not reach the header block as headers of their own.
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "tovrin_app/json.hpp"
#include "tovrin_app_mail_reading/rfc822_writer.hpp"

using namespace tovrin_app;
using namespace tovrin_app::rfc822;

namespace {

// Each test takes its own copy and edits it. The three recipients cover a named address, a bare
// one and a blind copy, whose address must not show up in the built text. The body mixes LF, CR
// and CRLF line ends, so one message exercises the conversion of all three.
OutgoingMessage base() {
  OutgoingMessage m;
  m.fromEmailForHeader = "me@example.test";
  m.to = {MailAddress{std::string("Ann"), "ann@example.test"}, MailAddress{std::nullopt, "bo@example.test"}};
  m.bcc = {MailAddress{std::string("Secret"), "hidden@example.test"}};
  m.subject = "Hello";
  m.date = instantFromUnixSeconds(1741080600);
  m.messageId = "<id-1@tovrin.invalid>";
  m.bodyPlain = "line one\nline two\rline three\r\n";
  return m;
}

// The + 2 keeps the CRLF that ends the last header and leaves out the blank line after it. The
// text must therefore contain a blank line.
std::string headerBlock(const std::string& text) { return text.substr(0, text.find("\r\n\r\n") + 2); }

// Names of the header lines (folded lines belong to the header above them).
std::vector<std::string> headerNames(const std::string& text) {
  std::vector<std::string> names;
  const std::string block = headerBlock(text);
  std::size_t start = 0;
  // Because the block ends in CRLF, the search finds a line end on each pass. Repeated names are
  // kept in the result, which lets a caller notice a header that was written twice.
  while (start < block.size()) {
    const auto nl = block.find("\r\n", start);
    const std::string line = block.substr(start, nl - start);
    if (!line.empty() && line[0] != ' ' && line[0] != '\t') names.push_back(line.substr(0, line.find(':')));
    start = nl + 2;
  }
  return names;
}

}  // namespace

TEST(Rfc822Writer, PlainMessageLayout) {
  const std::string text = build(base());
  // An exact comparison, so it fixes the order of the headers and also fails on any additional
  // one, such as Bcc.
  EXPECT_EQ(headerNames(text), (std::vector<std::string>{"From", "To", "Subject", "Date", "Message-ID", "MIME-Version",
                                                         "Content-Type", "Content-Transfer-Encoding"}));
  // Without angle brackets the recipients are written as bare addresses and the name Ann is
  // dropped.
  EXPECT_NE(text.find("To: ann@example.test, bo@example.test\r\n"), std::string::npos);
  EXPECT_NE(text.find("Message-ID: <id-1@tovrin.invalid>\r\n"), std::string::npos);
  // One search string runs from the headers across the blank line into the body, so it also proves
  // that nothing stands between them.
  EXPECT_NE(text.find("MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n"
                      "Content-Transfer-Encoding: 8bit\r\n\r\nline one\r\nline two\r\nline three\r\n"),
            std::string::npos);
  EXPECT_EQ(text.find("hidden@example.test"), std::string::npos);
  EXPECT_EQ(text.find("\n", 0), text.find("\r\n") + 1);
  // A bare LF or a bare CR anywhere fails here. A CR as the very last character fails as well,
  // since indexing a const string at its size yields a null character.
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') {
      ASSERT_EQ(text[i - 1], '\r') << i;
    }
    if (text[i] == '\r') {
      ASSERT_EQ(text[i + 1], '\n') << i;
    }
  }
}

TEST(Rfc822Writer, AlternativesInvitationsAndAttachments) {
  auto m = base();
  m.useAngleBracketAddresses = true;
  m.cc = {MailAddress{std::nullopt, "cc@example.test"}};
  m.bodyHtml = "";  // empty HTML is no HTML
  // "!!" is not valid base64, so this attachment has no bytes to send. With the empty HTML body
  // also ignored, a single text part remains and no multipart header may appear.
  m.attachments = {MessageAttachment{"bad.bin", "application/octet-stream", 1, std::nullopt, std::string("!!")}};
  std::string text = build(m);
  EXPECT_NE(text.find("To: <ann@example.test>, <bo@example.test>\r\nCc: <cc@example.test>\r\n"), std::string::npos);
  EXPECT_EQ(text.find("multipart/"), std::string::npos) << "an undecodable attachment is left out";

  m.bodyHtml = "<p>hi</p>";
  m.calendarIcs = "BEGIN:VCALENDAR\nEND:VCALENDAR";
  // 75 bytes are 25 groups of three, each giving four characters, so there is no padding. Broken
  // at 76 characters, the payload becomes one line of 76 and one of 24.
  const std::string payload = base64Encode(Bytes(75, 'x'));  // 100 base64 characters
  // An empty name and an empty type must come out as "attachment" and application/octet-stream.
  m.attachments = {MessageAttachment{"", "", 75, std::nullopt, payload}};
  text = build(m);
  EXPECT_NE(text.find("Content-Type: multipart/mixed; boundary=\"=_Tovrin_"), std::string::npos);
  EXPECT_NE(text.find("Content-Type: multipart/alternative; boundary=\"=_Tovrin_alt_"), std::string::npos);
  // The calendar text goes in with a bare LF and no final line end; the part must have CRLF in
  // both places.
  EXPECT_NE(text.find("Content-Type: text/calendar; charset=utf-8; method=REQUEST\r\n"
                      "Content-Transfer-Encoding: 8bit\r\nContent-Disposition: attachment; filename=\"invite.ics\"\r\n"
                      "\r\nBEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n"),
            std::string::npos);
  EXPECT_NE(text.find("Content-Type: application/octet-stream; name=\"attachment\""), std::string::npos);
  EXPECT_NE(text.find(payload.substr(0, 76) + "\r\n" + payload.substr(76) + "\r\n"), std::string::npos);
  // The closing boundary of a multipart message ends in two hyphens, so nothing may follow it but
  // the line end.
  EXPECT_EQ(text.substr(text.size() - 4), "--\r\n");
}

TEST(Rfc822Writer, HostileTextsNeverBecomeHeaders) {
  struct Row {
    const char* what;
    std::function<void(OutgoingMessage&)> edit;
  } rows[] = {
      {"subject", [](OutgoingMessage& m) { m.subject = "Hi\r\nBcc: evil@example.test\r\nX-Injected: 1"; }},
      {"display name", [](OutgoingMessage& m) { m.fromDisplayName = "Evil\"\r\nX-Injected: 1"; }},
      {"recipient", [](OutgoingMessage& m) { m.to = {MailAddress{std::nullopt, "a@b.test\r\nX-Injected: 1"}}; }},
      {"message id", [](OutgoingMessage& m) { m.messageId = "<x@y>\r\nX-Injected: 1"; }},
      {"file name", [](OutgoingMessage& m) {
         // Both the name and the type carry a line break. "QQ==" decodes to one byte, matching the
         // size of 1; an undecodable payload would drop the attachment and leave this row testing
         // nothing.
         m.attachments = {MessageAttachment{"a\"\r\nX-Injected: 1.pdf", "application/pdf\r\nX-Injected: 1", 1,
                                            std::nullopt, std::string("QQ==")}};
       }},
  };
  for (const auto& row : rows) {
    auto m = base();
    row.edit(m);
    const std::string text = build(m);
    // Searches the whole text and not just the top block, because attachment parts have headers of
    // their own.
    EXPECT_EQ(text.find("\r\nX-Injected"), std::string::npos) << row.what << "\n" << text;
    EXPECT_EQ(text.find("\r\nBcc:"), std::string::npos) << row.what;
    const auto names = headerNames(text);
    const std::set<std::string> allowed{"From", "To", "Subject", "Date", "Message-ID", "MIME-Version",
                                        "Content-Type", "Content-Transfer-Encoding"};
    // A set drops duplicates, so equal sizes mean that no header name occurs twice.
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size()) << row.what;
    for (const auto& n : names) EXPECT_TRUE(allowed.count(n)) << row.what << ": " << n;
  }
  auto m = base();
  // The bytes are UTF-8 for an accented letter and a dash. Text outside ASCII must be written as a
  // base64 encoded word, in the subject as well as in the display name.
  m.subject = "Caf\xC3\xA9 \xE2\x80\x94 plans";
  m.fromDisplayName = "Zo\xC3\xAB";
  const std::string text = build(m);
  EXPECT_NE(text.find("Subject: =?UTF-8?B?"), std::string::npos);
  EXPECT_NE(text.find("From: =?UTF-8?B?"), std::string::npos);
}
