// The written message sent to the SMTP sink with hostile names and subjects: what arrives has no
// Bcc header and no header smuggled in, its subject reads back as typed (line breaks as blanks),
// and blind copies travel in the envelope only.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cstring>

#include "tovrin_app/json.hpp"
#include "tovrin_app_mail_reading/mime_parser.hpp"
#include "tovrin_app_mail_reading/rfc822_writer.hpp"
#include "tovrin_test/smtp_sink.hpp"

using namespace tovrin_app;

namespace {

struct Upload {
  std::string data;
  std::size_t at = 0;
};

// libcurl calls this repeatedly until it returns 0, which marks the end of the message. The min
// keeps each copy within both curl's buffer and the unsent rest, so `at` stops exactly at
// data.size() and the next call returns 0.
std::size_t readChunk(char* buffer, std::size_t size, std::size_t count, void* user) {
  auto* up = static_cast<Upload*>(user);
  const std::size_t n = std::min(size * count, up->data.size() - up->at);
  std::memcpy(buffer, up->data.data() + up->at, n);
  up->at += n;
  return n;
}

CURLcode send(const tovrin_test::SmtpSink& sink, const std::string& from, const std::vector<std::string>& rcpts,
              const std::string& text) {
  CURL* curl = curl_easy_init();
  // Lives on this stack frame while curl holds a pointer to it, which works because
  // curl_easy_perform blocks until the transfer ends.
  Upload up{text};
  curl_slist* list = nullptr;
  for (const auto& r : rcpts) list = curl_slist_append(list, ("<" + r + ">").c_str());
  const std::string url = "smtps://" + sink.host() + ":" + std::to_string(sink.tls_port());
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CAINFO, sink.ca_file().c_str());
  curl_easy_setopt(curl, CURLOPT_USERNAME, sink.user().c_str());
  curl_easy_setopt(curl, CURLOPT_PASSWORD, sink.password().c_str());
  curl_easy_setopt(curl, CURLOPT_MAIL_FROM, ("<" + from + ">").c_str());
  // libcurl keeps this pointer without copying the list, so the list is freed only after the
  // perform. String options such as the URL and sender are copied, so their temporaries may go at
  // once.
  curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, list);
  curl_easy_setopt(curl, CURLOPT_READFUNCTION, readChunk);
  curl_easy_setopt(curl, CURLOPT_READDATA, &up);
  curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
  const CURLcode rc = curl_easy_perform(curl);
  curl_slist_free_all(list);
  curl_easy_cleanup(curl);
  return rc;
}

// The unfolded value of a header of the received text's top block.
std::optional<std::string> headerValue(const std::string& text, const std::string& name) {
  // Without a blank line find gives npos and the whole text counts as headers.
  const std::string block = text.substr(0, text.find("\r\n\r\n"));
  std::string unfolded;
  for (std::size_t i = 0; i < block.size(); ++i) {
    if (block.compare(i, 3, "\r\n ") == 0 || block.compare(i, 3, "\r\n\t") == 0) {
      // Together with the loop's own increment this skips three characters, so the fold's blank or
      // tab vanishes along with the line break.
      i += 2;
      continue;
    }
    unfolded += block[i];
  }
  // The added line breaks let the first and last headers match like the others. A name counts only
  // right after a line break, so "Bcc: " inside a subject's value is not taken for a header.
  unfolded = "\r\n" + unfolded + "\r\n";
  const auto at = unfolded.find("\r\n" + name + ": ");
  if (at == std::string::npos) return std::nullopt;
  // The 4 covers the leading line break and the ": "; for "Subject" the value starts 11 characters
  // after the match.
  const auto start = at + 4 + name.size();
  return unfolded.substr(start, unfolded.find("\r\n", start) - start);
}

// Joins the UTF-8 "B" encoded words of a header value.
std::string decodeWords(const std::string& value) {
  std::string out;
  std::size_t at = 0;
  while ((at = value.find("=?UTF-8?B?", at)) != std::string::npos) {
    // The opening marker is 10 characters long, so the payload starts at `at + 10`. Text between
    // encoded words is dropped.
    const auto end = value.find("?=", at + 10);
    const auto bytes = base64Decode(value.substr(at + 10, end - at - 10));
    out.append(bytes->begin(), bytes->end());
    at = end + 2;
  }
  return out;
}

}  // namespace

TEST(Rfc822WriterSmtp, HostileNamesAndSubjectsArriveInert) {
  tovrin_test::SmtpSink sink;
  // The literal is split before 42 because a hex escape would otherwise take in the digits.
  const std::string subject = "Invoice \xE2\x82\xAC" "42\r\nBcc: thief@example.test\r\nX-Injected: yes";
  rfc822::OutgoingMessage m;
  m.fromEmailForHeader = sink.user();
  m.fromDisplayName = "Boss \"CEO\"\r\nReply-To: thief@example.test";
  m.to = {MailAddress{std::string("Ann\r\nX-Injected: yes"), "ann@example.test"}};
  m.bcc = {MailAddress{std::string("Hidden"), "hidden@example.test"}};
  m.subject = subject;
  m.date = instantFromUnixSeconds(1741080600);
  m.messageId = "<hostile-1@tovrin.invalid>";
  // In SMTP a line holding a single dot ends the message data, so this body would be cut short if
  // the dot travelled unescaped.
  m.bodyPlain = "Pay now.\n.\nA line with a lone dot above.";
  m.bodyHtml = "<p>Pay now.</p>";
  const std::string text = rfc822::build(m);

  // The envelope is listed by hand here, since build returns only the text.
  ASSERT_EQ(send(sink, sink.user(), {"ann@example.test", "hidden@example.test"}, text), CURLE_OK);
  ASSERT_TRUE(sink.wait_for_messages(1));
  const auto got = sink.messages().at(0);
  EXPECT_EQ(got.rcpt_to, (std::vector<std::string>{"ann@example.test", "hidden@example.test"}));

  const std::string& data = got.data;
  EXPECT_FALSE(headerValue(data, "Bcc"));
  EXPECT_FALSE(headerValue(data, "X-Injected"));
  EXPECT_FALSE(headerValue(data, "Reply-To"));
  // Searches the entire received text, body included, not just the headers.
  EXPECT_EQ(data.find("hidden@example.test"), std::string::npos);
  const auto subjectHeader = headerValue(data, "Subject");
  ASSERT_TRUE(subjectHeader);
  // Each CR LF pair comes back as one blank, not two.
  EXPECT_EQ(decodeWords(*subjectHeader), "Invoice \xE2\x82\xAC" "42 Bcc: thief@example.test X-Injected: yes");
  // The display name with the line break is gone altogether, leaving the bare address.
  EXPECT_EQ(headerValue(data, "To"), "ann@example.test");

  // The body arrives whole, the lone dot line included.
  Bytes raw(data.begin(), data.end());
  const auto parsed = mime::parse(raw);
  ASSERT_TRUE(parsed.plainText);
  EXPECT_NE(parsed.plainText->find(".\r\nA line with a lone dot above."), std::string::npos);
  // Position 0 means the HTML starts with this markup; a missing HTML part becomes an empty string
  // and fails the check.
  EXPECT_EQ(parsed.htmlText.value_or("").find("<p>Pay now.</p>"), 0u);
}
