/*
 * Turns mail drafts into raw messages and checks them in two ways: byte for byte against expected
 * text, and by parsing them again with GMime to see what a recipient's program would read. The
 * second way covers what may be encoded or folded in several valid forms, such as long names,
 * non-ASCII text and attachments. A parsed message must be checked with ok() before anything else
 * is read from it, and the parts it hands out live only as long as it does. Other tests cover the
 * ids and dates that go into the headers.
 */
#include "tovrin_providers_common/rfc822.hpp"

#include <gmime/gmime.h>
#include <gtest/gtest.h>

#include <set>

#include "tovrin_providers_common/text.hpp"

using namespace tovrin_providers_common::rfc822;
using tovrin_domain::MailAddress;
using tovrin_domain::MessageAttachment;
using tovrin_domain::MessageDraft;

namespace {

// A fixed time keeps the Date header the same on each run. Its seconds value also shows up in the
// ids checked further down.
const tovrin_domain::Timestamp kDate = tovrin_domain::timestamp_from_unix(1741079100);  // Tue, 04 Mar 2025 09:05:00

// A small valid draft that tests change field by field. The second recipient's name holds quotes,
// so escaping is exercised, and the body has no final line break, so a test can see whether one is
// added.
MessageDraft basic_draft() {
  MessageDraft d;
  d.from_email = "me@example.com";
  d.from_display_name = "Me Myself";
  d.to = {MailAddress{std::nullopt, "ann@example.com"}, MailAddress{std::string("Bob \"B\" Jones"), "bob@example.com"}};
  d.subject = "Hello";
  d.body_plain = "Hi there.\r\nBye.";
  return d;
}

// Finds the first boundary parameter, which is the outermost one because the message headers come
// first. The 10 skips the text boundary=" itself. A message without a multipart gives an empty
// string.
std::string boundary_of(const std::string& msg) {
  auto pos = msg.find("boundary=\"");
  if (pos == std::string::npos) return {};
  pos += 10;
  return msg.substr(pos, msg.find('"', pos) - pos);
}

// The search goes on after the inserted text, so a replacement that contains the searched text is
// not replaced again. The searched text must not be empty, as that matches at each position.
std::string replace_all(std::string s, const std::string& from, const std::string& to) {
  for (std::size_t pos = 0; (pos = s.find(from, pos)) != std::string::npos; pos += to.size()) s.replace(pos, from.size(), to);
  return s;
}

// A message re-read by GMime.
class Parsed {
public:
  explicit Parsed(const std::string& raw) {
    // A static local runs its initialiser once, so g_mime_init is called for the first message
    // only.
    static bool initialised = [] {
      g_mime_init();
      return true;
    }();
    (void)initialised;
    GMimeStream* stream = g_mime_stream_mem_new_with_buffer(raw.data(), raw.size());
    GMimeParser* parser = g_mime_parser_new_with_stream(stream);
    message_ = g_mime_parser_construct_message(parser, nullptr);
    // Gives up the constructor's own references to the parser and the stream; the message is held
    // separately and released in the destructor.
    g_object_unref(parser);
    g_object_unref(stream);
  }
  ~Parsed() {
    if (message_) g_object_unref(message_);
  }
  // A copy would hold the same message pointer, and both destructors would release it.
  Parsed(const Parsed&) = delete;
  Parsed& operator=(const Parsed&) = delete;

  // The other members pass message_ to GMime without a check, so a test must ASSERT this first.
  bool ok() const { return message_ != nullptr; }
  std::string subject() const {
    const char* s = g_mime_message_get_subject(message_);
    return s ? s : "";
  }
  // Gives pairs of display name and address in header order. A missing name becomes an empty
  // string, and so does the address of an entry that is not a mailbox, such as a group. Without a
  // list the result is empty.
  std::vector<std::pair<std::string, std::string>> addresses(GMimeAddressType type) const {
    std::vector<std::pair<std::string, std::string>> out;
    InternetAddressList* list = g_mime_message_get_addresses(message_, type);
    for (int i = 0; list && i < internet_address_list_length(list); ++i) {
      InternetAddress* a = internet_address_list_get_address(list, i);
      const char* name = internet_address_get_name(a);
      std::string addr = INTERNET_ADDRESS_IS_MAILBOX(a) ? internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(a)) : "";
      out.emplace_back(name ? name : "", addr);
    }
    return out;
  }
  // Writing the content to a memory stream undoes the transfer encoding, so the result is the
  // original bytes. The byte array belongs to that stream and has to be copied before the stream
  // is released.
  static std::string decoded(GMimePart* part) {
    GMimeDataWrapper* content = g_mime_part_get_content(part);
    GMimeStream* mem = g_mime_stream_mem_new();
    g_mime_data_wrapper_write_to_stream(content, mem);
    GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(mem));
    std::string out(reinterpret_cast<const char*>(bytes->data), bytes->len);
    g_object_unref(mem);
    return out;
  }
  // Every leaf, nested multiparts walked in order.
  std::vector<GMimePart*> leaf_parts() const {
    // The pointers are borrowed from the message, so they must not be released or used after this
    // object is gone.
    std::vector<GMimePart*> out;
    collect(g_mime_message_get_mime_part(message_), out);
    return out;
  }
  std::string header(const char* name) const {
    const char* v = g_mime_object_get_header(GMIME_OBJECT(message_), name);
    return v ? v : "";
  }
  // Gives the type of the outermost part: multipart/mixed for a message with attachments, or
  // text/plain for a single part.
  std::string top_type() const {
    GMimeContentType* t = g_mime_object_get_content_type(g_mime_message_get_mime_part(message_));
    return std::string(g_mime_content_type_get_media_type(t)) + "/" + g_mime_content_type_get_media_subtype(t);
  }
  static std::string type_of(GMimePart* part) {
    GMimeContentType* t = g_mime_object_get_content_type(GMIME_OBJECT(part));
    return std::string(g_mime_content_type_get_media_type(t)) + "/" + g_mime_content_type_get_media_subtype(t);
  }

private:
  // Walks depth first and leaves out the multiparts themselves. A mixed part that holds an
  // alternative of plain and HTML, then a file, gives plain, HTML, file. Nodes that are neither a
  // multipart nor a plain part are skipped.
  static void collect(GMimeObject* node, std::vector<GMimePart*>& out) {
    if (GMIME_IS_MULTIPART(node)) {
      GMimeMultipart* mp = GMIME_MULTIPART(node);
      for (int i = 0; i < g_mime_multipart_get_count(mp); ++i) collect(g_mime_multipart_get_part(mp, i), out);
    } else if (GMIME_IS_PART(node)) {
      out.push_back(GMIME_PART(node));
    }
  }
  GMimeMessage* message_ = nullptr;
};

// Mail lines may hold at most 998 bytes, not counting the CRLF. A last line without CRLF is
// measured up to the end of the text, and the offset in the failure message tells where the long
// line starts.
void expect_line_limits(const std::string& raw) {
  std::size_t start = 0;
  while (start < raw.size()) {
    std::size_t end = raw.find("\r\n", start);
    if (end == std::string::npos) end = raw.size();
    EXPECT_LE(end - start, 998u) << "line at " << start;
    start = end + 2;
  }
}

}  // namespace

TEST(Rfc822, FormatAddress) {
  EXPECT_EQ(format_address({std::string("Ann"), "ann@x.org"}), "\"Ann\" <ann@x.org>");
  // An empty name counts as no name and gives the bare address, but a name of two spaces is kept
  // and quoted.
  EXPECT_EQ(format_address({std::string(""), "ann@x.org"}), "ann@x.org");
  EXPECT_EQ(format_address({std::nullopt, "ann@x.org"}), "ann@x.org");
  EXPECT_EQ(format_address({std::string("  "), "ann@x.org"}), "\"  \" <ann@x.org>");
  EXPECT_EQ(format_address({std::string("Say \"hi\""), "a@x"}), "\"Say \\\"hi\\\"\" <a@x>");
  // A backslash is escaped too, or it would swallow the closing quote.
  EXPECT_EQ(format_address({std::string("back\\"), "a@x"}), "\"back\\\\\" <a@x>");
  EXPECT_EQ(format_address_list({}), "");
  EXPECT_EQ(format_address_list({{std::nullopt, "a@x"}, {std::string("B"), "b@x"}}), "a@x, \"B\" <b@x>");
}

TEST(Rfc822, SinglePartGoldenBytes) {
  std::string raw = build_outbound_rfc822(basic_draft(), "<id-1@tovrin.invalid>", kDate);
  // Pins the header order as well as the text. The body is sent as given, with no line break added
  // at the end.
  EXPECT_EQ(raw,
            "From: \"Me Myself\" <me@example.com>\r\n"
            "To: ann@example.com, \"Bob \\\"B\\\" Jones\" <bob@example.com>\r\n"
            "Subject: Hello\r\n"
            "Date: Tue, 04 Mar 2025 09:05:00 +0000\r\n"
            "Message-ID: <id-1@tovrin.invalid>\r\n"
            "MIME-Version: 1.0\r\n"
            "Content-Type: text/plain; charset=utf-8\r\n"
            "\r\n"
            "Hi there.\r\nBye.");
  Parsed p(raw);
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(p.addresses(GMIME_ADDRESS_TYPE_TO),
            (std::vector<std::pair<std::string, std::string>>{{"", "ann@example.com"}, {"Bob \"B\" Jones", "bob@example.com"}}));
}

TEST(Rfc822, HeadersDroppedAndSubjectLineBreaks) {
  MessageDraft d;
  d.from_email = "me@x.org";
  d.subject = "two\r\nwords and\n\nmore";
  d.bcc = {{std::nullopt, "hidden@x.org"}};
  std::string raw = build_outbound_rfc822(d, "<m@x>", kDate);
  // With no recipients the To line is left out, while Bcc is written. A CRLF in the subject
  // becomes one space, but two bare line feeds become two, hence the double space before the last
  // word.
  EXPECT_EQ(raw,
            "From: me@x.org\r\n"
            "Bcc: hidden@x.org\r\n"
            "Subject: two words and  more\r\n"
            "Date: Tue, 04 Mar 2025 09:05:00 +0000\r\n"
            "Message-ID: <m@x>\r\n"
            "MIME-Version: 1.0\r\n"
            "Content-Type: text/plain; charset=utf-8\r\n"
            "\r\n");
}

// HTML goes out as multipart/alternative with a text/plain twin first (the draft's own plain
// text, else the HTML's text); a blank HTML body leaves a single text/plain part.
TEST(Rfc822, HtmlTravelsWithAPlainTextTwin) {
  struct Case {
    const char* name;
    std::optional<std::string> plain;
    std::string html;
    bool attachment;
    std::string top;
    std::vector<std::pair<std::string, std::string>> leaves;  // type, decoded text
  };
  // HTML of nothing but white space counts as none. In the case without plain text, the twin is
  // made from the HTML: entities are decoded, the end of a block and a br become CRLF, and the
  // contents of style and script are dropped. With a file, the text pair comes first and the file
  // last.
  const Case cases[] = {
      {"blank html", std::string("Hi there."), " \n\t", false, "text/plain", {{"text/plain", "Hi there."}}},
      {"html and plain", std::string("Hi there."), "<p>Hi</p>", false, "multipart/alternative",
       {{"text/plain", "Hi there."}, {"text/html", "<p>Hi</p>"}}},
      {"html only", std::nullopt,
       "<p>One &amp; <b>two</b></p><div>three<br>four</div><style>p{}</style><script>x()</script>",
       false, "multipart/alternative",
       {{"text/plain", "One & two\r\nthree\r\nfour"},
        {"text/html", "<p>One &amp; <b>two</b></p><div>three<br>four</div><style>p{}</style><script>x()</script>"}}},
      {"html with attachment", std::string("Hi there."), "<p>Hi</p>", true, "multipart/mixed",
       {{"text/plain", "Hi there."}, {"text/html", "<p>Hi</p>"}, {"text/plain", "hello"}}},
  };
  for (const auto& c : cases) {
    MessageDraft d = basic_draft();
    d.body_plain = c.plain;
    d.body_html = c.html;
    if (c.attachment) d.attachments = {MessageAttachment{"notes.txt", "text/plain", 5, std::nullopt, std::string("aGVsbG8=")}};
    const std::string raw = build_outbound_rfc822(d, "<m@x>", kDate);
    expect_line_limits(raw);
    Parsed p(raw);
    ASSERT_TRUE(p.ok()) << c.name;
    EXPECT_EQ(p.top_type(), c.top) << c.name;
    const auto leaves = p.leaf_parts();
    // A fatal check, because the loop below indexes both lists up to this size.
    ASSERT_EQ(leaves.size(), c.leaves.size()) << c.name;
    for (std::size_t i = 0; i < leaves.size(); ++i) {
      EXPECT_EQ(Parsed::type_of(leaves[i]), c.leaves[i].first) << c.name << " " << i;
      EXPECT_EQ(Parsed::decoded(leaves[i]), c.leaves[i].second) << c.name << " " << i;
    }
  }
}

// A reply names its parent and the chain before it; ill-formed ids and repeats are left out,
// and a long chain folds within the line limit.
TEST(Rfc822, RepliesCarryTheirThread) {
  MessageDraft d = basic_draft();
  d.in_reply_to = "<parent@example.org>";
  // Four entries shrink to two: the text that is no id goes, and so does the second root.
  d.references = {"<root@example.org>", "not an id", "<root@example.org>", "<parent@example.org>"};
  std::string raw = build_outbound_rfc822(d, "<m@x>", kDate);
  EXPECT_NE(raw.find("Message-ID: <m@x>\r\nIn-Reply-To: <parent@example.org>\r\n"
                     "References: <root@example.org> <parent@example.org>\r\nMIME-Version: 1.0\r\n"),
            std::string::npos);
  Parsed p(raw);
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(p.header("In-Reply-To"), "<parent@example.org>");

  // An id with a line break inside is dropped whole, not repaired, so neither the In-Reply-To
  // header nor the text smuggled in with it appears.
  d.in_reply_to = "<bad\r\nBcc: x@y>";
  d.references.clear();
  // Ids of 18 or 19 characters, 30 of them with spaces between, come to about 600 characters, far
  // more than one line of 78 can hold.
  for (int i = 0; i < 30; ++i) d.references.push_back("<id-" + std::to_string(i) + "@example.org>");
  raw = build_outbound_rfc822(d, "<m@x>", kDate);
  EXPECT_EQ(raw.find("In-Reply-To"), std::string::npos);
  EXPECT_EQ(raw.find("Bcc"), std::string::npos);
  const auto start = raw.find("References: ");
  // MIME-Version follows References directly, so it marks the end of the folded header.
  const auto end = raw.find("\r\nMIME-Version");
  ASSERT_NE(start, std::string::npos);
  const std::string folded = raw.substr(start, end - start);
  // A folded line goes on after CRLF and a space; without the space the next line would be read as
  // a new header.
  EXPECT_NE(folded.find("\r\n "), std::string::npos);
  for (std::size_t at = 0, next; at < folded.size(); at = next + 2) {
    next = folded.find("\r\n", at);
    if (next == std::string::npos) next = folded.size();
    EXPECT_LE(next - at, 78u);
  }
  Parsed q(raw);
  ASSERT_TRUE(q.ok());
  // The last id must still be there, so the chain is folded and not cut short.
  EXPECT_NE(q.header("References").find("<id-29@example.org>"), std::string::npos);
}

TEST(Rfc822, MultipartGoldenBytes) {
  MessageDraft d = basic_draft();
  d.to = {{std::nullopt, "ann@example.com"}};
  // The second file has no data and is left out of the message, which is why the expected text has
  // just one file part before the calendar.
  d.attachments = {MessageAttachment{"notes.txt", "text/plain", 5, std::nullopt, std::string("aGVsbG8=")},
                   MessageAttachment{"empty.bin", "application/octet-stream", 0, std::nullopt, std::nullopt}};
  d.calendar_invite_ics = "BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n";
  std::string raw = build_outbound_rfc822(d, "<id-2@tovrin.invalid>", kDate);
  std::string boundary = boundary_of(raw);
  // That is the 7 characters of the prefix and 36 more.
  ASSERT_EQ(boundary.size(), 43u);
  EXPECT_TRUE(boundary.starts_with("tovrin_"));
  // The boundary is new for each message, so it is swapped for a fixed letter before the
  // comparison.
  EXPECT_EQ(replace_all(raw, boundary, "B"),
            "From: \"Me Myself\" <me@example.com>\r\n"
            "To: ann@example.com\r\n"
            "Subject: Hello\r\n"
            "Date: Tue, 04 Mar 2025 09:05:00 +0000\r\n"
            "Message-ID: <id-2@tovrin.invalid>\r\n"
            "MIME-Version: 1.0\r\n"
            "Content-Type: multipart/mixed; boundary=\"B\"\r\n"
            "\r\n"
            "--B\r\n"
            "Content-Type: text/plain; charset=utf-8\r\n"
            "\r\n"
            "Hi there.\r\nBye.\r\n"
            "--B\r\n"
            "Content-Type: text/plain; name=\"notes.txt\"\r\n"
            "Content-Transfer-Encoding: base64\r\n"
            "Content-Disposition: attachment; filename=\"notes.txt\"\r\n"
            "\r\n"
            "aGVsbG8=\r\n"
            "--B\r\n"
            "Content-Type: text/calendar; charset=utf-8; name=\"invite.ics\"\r\n"
            "Content-Transfer-Encoding: base64\r\n"
            "Content-Disposition: attachment; filename=\"invite.ics\"\r\n"
            "\r\n"
            "QkVHSU46VkNBTEVOREFSDQpFTkQ6VkNBTEVOREFSDQo=\r\n"
            "--B--\r\n");
  Parsed p(raw);
  ASSERT_TRUE(p.ok());
  auto parts = p.leaf_parts();
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(Parsed::decoded(parts[1]), "hello");
  EXPECT_STREQ(g_mime_part_get_filename(parts[2]), "invite.ics");
  // Boundaries differ between messages.
  EXPECT_NE(boundary_of(build_outbound_rfc822(d, "<x@y>", kDate)), boundary);
}

// The calendar part says which iTIP method it carries, from the calendar's own METHOD; its file
// name and the rest of the part stay as they are.
TEST(Rfc822, CalendarPartCarriesItsMethod) {
  const struct {
    const char* ics;
    const char* method;  // nullptr: no method parameter
  } cases[] = {
      {"BEGIN:VCALENDAR\r\nMETHOD:REPLY\r\nBEGIN:VEVENT\r\nUID:u\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n", "REPLY"},
      {"BEGIN:VCALENDAR\r\nVERSION:2.0\r\nMETHOD:REQUEST\r\nEND:VCALENDAR\r\n", "REQUEST"},
      {"begin:vcalendar\nmethod: cancel \nend:vcalendar\n", "CANCEL"},
      {"BEGIN:VCALENDAR\r\nMETHOD:RE\r\n PLY\r\nEND:VCALENDAR\r\n", "REPLY"},
      {"BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nMETHOD:REPLY\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n", nullptr},
      {"BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\nMETHOD:REPLY\r\n", nullptr},
      {"BEGIN:VCALENDAR\r\nMETHOD:REPLY; charset=x\r\nEND:VCALENDAR\r\n", nullptr},
      {"BEGIN:VCALENDAR\r\nMETHOD:REPLY\"\r\nEND:VCALENDAR\r\n", nullptr},
      {"BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n", nullptr},
  };
  for (const auto& c : cases) {
    MessageDraft d = basic_draft();
    d.calendar_invite_ics = c.ics;
    const std::string raw = build_outbound_rfc822(d, "<m@x>", kDate);
    const std::string want = std::string("Content-Type: text/calendar; charset=utf-8") +
                             (c.method ? std::string("; method=") + c.method : std::string()) +
                             "; name=\"invite.ics\"\r\n"
                             "Content-Transfer-Encoding: base64\r\n"
                             "Content-Disposition: attachment; filename=\"invite.ics\"\r\n";
    EXPECT_NE(raw.find(want), std::string::npos) << c.ics << "\n" << raw;
    Parsed p(raw);
    ASSERT_TRUE(p.ok());
    const auto parts = p.leaf_parts();
    ASSERT_EQ(parts.size(), 2u);
    GMimeContentType* type = g_mime_object_get_content_type(GMIME_OBJECT(parts[1]));
    const char* method = g_mime_content_type_get_parameter(type, "method");
    // The dash stands for a missing parameter, so that both sides can be compared as strings.
    EXPECT_EQ(method ? std::string(method) : std::string("-"), c.method ? c.method : "-") << c.ics;
    EXPECT_STREQ(g_mime_part_get_filename(parts[1]), "invite.ics");
    // Reading the method must not change the calendar: case, folds and bare line feeds come back
    // as they were given.
    EXPECT_EQ(Parsed::decoded(parts[1]), c.ics);
  }
}

TEST(Rfc822, AttachmentWithoutDataStillMakesItMultipart) {
  MessageDraft d = basic_draft();
  // The file is listed but has no data, so no part is written for it, yet its presence alone makes
  // the message multipart. A blank calendar adds nothing, so the closing boundary comes straight
  // after the text.
  d.attachments = {MessageAttachment{"a.bin", "application/pdf", 0, std::nullopt, std::string()}};
  d.calendar_invite_ics = "   ";
  std::string raw = build_outbound_rfc822(d, "<m@x>", kDate);
  std::string b = boundary_of(raw);
  EXPECT_TRUE(raw.ends_with("Hi there.\r\nBye.\r\n--" + b + "--\r\n"));
  EXPECT_EQ(raw.find("invite.ics"), std::string::npos);
}

TEST(Rfc822, HostileNamesCannotInjectHeadersOrRecipients) {
  MessageDraft d;
  d.from_email = "me@x.org\r\nBcc: evil@x.org";
  d.from_display_name = "Me\r\nX-Injected: yes";
  // The first name tries to close its quotes and add a recipient; the second entry tries the same
  // from within the address. Each must still count as one recipient.
  d.to = {{std::string("a\\\" <evil@x.org>, \"b"), "real@x.org"},
          {std::nullopt, "ok@x.org>, <evil2@x.org"}};
  d.subject = "Hi\r\nX-Other: 1";
  d.body_plain = "body";
  d.attachments = {MessageAttachment{"evil\"\r\nX-Part: 1.txt", "text/plain\r\nX-Type: 1", 1, std::nullopt,
                                     std::string("aGk=\r\n--x\r\nContent-Type: text/html")}};
  std::string raw = build_outbound_rfc822(d, "<m@x>\r\nX-Id: 1", kDate);
  std::string headers = raw.substr(0, raw.find("\r\n\r\n"));
  // Each text starts with CRLF because the words themselves may survive in the middle of a line;
  // they are a header only at the start of one.
  for (const char* injected : {"\r\nX-Injected", "\r\nBcc:", "\r\nX-Other", "\r\nX-Id", "\r\nX-Part", "\r\nX-Type"}) {
    EXPECT_EQ(raw.find(injected), std::string::npos) << injected;
  }
  Parsed p(raw);
  ASSERT_TRUE(p.ok());
  auto to = p.addresses(GMIME_ADDRESS_TYPE_TO);
  ASSERT_EQ(to.size(), 2u);
  EXPECT_EQ(to[0].second, "real@x.org");
  EXPECT_EQ(to[0].first, "a\\\" <evil@x.org>, \"b");
  EXPECT_EQ(p.addresses(GMIME_ADDRESS_TYPE_FROM).size(), 1u);
  EXPECT_EQ(p.addresses(GMIME_ADDRESS_TYPE_BCC).size(), 0u);
  auto parts = p.leaf_parts();
  ASSERT_EQ(parts.size(), 2u);
  // The line break in the file name becomes one space, while the quote is kept and reads back.
  EXPECT_STREQ(g_mime_part_get_filename(parts[1]), "evil\" X-Part: 1.txt");
  EXPECT_EQ(Parsed::decoded(parts[1]), "hi");
  // A content type that is no type/subtype falls back to octet-stream.
  EXPECT_NE(raw.find("Content-Type: application/octet-stream; name="), std::string::npos);
  expect_line_limits(raw);
}

TEST(Rfc822, NonAsciiTextIsEncoded) {
  MessageDraft d;
  d.from_email = "me@x.org";
  d.from_display_name = "Jürgen Müller";
  d.to = {{std::string("日本語の名前がとても長い場合でもきちんと分割されるべきです"), "jp@x.org"}};
  d.subject = "Grüße aus Köln — ein sehr langer Betreff, der über mehrere kodierte Wörter gehen muss";
  d.body_plain = std::string("Grüße\nZeile zwei\n") + std::string(1200, 'a');
  d.attachments = {MessageAttachment{"Präsentation \"Q1\".pdf", "application/pdf", 3, std::nullopt,
                                     std::string("YWJj")}};
  std::string raw = build_outbound_rfc822(d, "<m@x>", kDate);
  std::string headers = raw.substr(0, raw.find("\r\n\r\n"));
  // The cast is needed where char is signed: a byte of 0x80 or more would be negative there and
  // pass the check.
  for (char c : headers) EXPECT_LT(static_cast<unsigned char>(c), 0x80);
  // The body has both non-ASCII letters and a line of 1200 characters, too long to go out as it
  // is.
  EXPECT_NE(raw.find("Content-Transfer-Encoding: quoted-printable"), std::string::npos);
  expect_line_limits(raw);

  Parsed p(raw);
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(p.subject(), d.subject);
  EXPECT_EQ(p.addresses(GMIME_ADDRESS_TYPE_FROM)[0].first, "Jürgen Müller");
  EXPECT_EQ(p.addresses(GMIME_ADDRESS_TYPE_TO)[0].first, *d.to[0].name);
  auto parts = p.leaf_parts();
  ASSERT_EQ(parts.size(), 2u);
  // Line breaks go out as CRLF although the draft uses bare line feeds, so they are brought back
  // to one form before comparing.
  EXPECT_EQ(replace_all(Parsed::decoded(parts[0]), "\r\n", "\n"), *d.body_plain);
  EXPECT_STREQ(g_mime_part_get_filename(parts[1]), "Präsentation \"Q1\".pdf");
}

// A plain name that quoting makes too long for one line with its address is folded as encoded
// words and reads back as it was.
TEST(Rfc822, LongQuotedNamesStayWithinLineLimit) {
  MessageDraft d = basic_draft();
  // Each backslash doubles when quoted, so the name grows from 600 to 902 characters with its
  // quotes. With the address of 206 and its brackets that makes 1111, over the limit of 998,
  // though the unescaped name would have fitted.
  const std::string name = std::string(300, '\\') + std::string(300, 't');
  const std::string email = std::string(200, 'a') + "@x.org";
  d.from_display_name = name;
  d.to = {{name, email}, {std::string("Short"), "s@x.org"}};
  std::string raw = build_outbound_rfc822(d, "<m@x>", kDate);
  expect_line_limits(raw);
  Parsed p(raw);
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(p.addresses(GMIME_ADDRESS_TYPE_FROM)[0].first, name);
  const auto to = p.addresses(GMIME_ADDRESS_TYPE_TO);
  ASSERT_EQ(to.size(), 2u);
  EXPECT_EQ(to[0], std::make_pair(name, email));
  // The next recipient must survive the folding of the one before it.
  EXPECT_EQ(to[1].first, "Short");
}

TEST(Rfc822, LongFileNameAndLongBase64StayWithinLineLimit) {
  MessageDraft d = basic_draft();
  std::string name = std::string(1500, 'n') + "ü.txt";
  // The 3000 bytes become 4000 characters of base64 without a line break, so the builder has to
  // wrap them.
  std::string data = tovrin_providers_common::text::base64_encode(std::string(3000, 'z'));
  d.attachments = {MessageAttachment{name, "text/plain", 3000, std::nullopt, data}};
  std::string raw = build_outbound_rfc822(d, "<m@x>", kDate);
  expect_line_limits(raw);
  Parsed p(raw);
  ASSERT_TRUE(p.ok());
  auto parts = p.leaf_parts();
  ASSERT_EQ(parts.size(), 2u);
  // However the long name is split over lines, a parser must put it together again in full, with
  // its last non-ASCII letter and the extension.
  EXPECT_STREQ(g_mime_part_get_filename(parts[1]), name.c_str());
  EXPECT_EQ(Parsed::decoded(parts[1]), std::string(3000, 'z'));
}

TEST(Rfc822, GmailBase64Url) {
  // The URL form uses underscore for slash and hyphen for plus, and drops the padding: four bytes
  // give six characters with no equals signs.
  EXPECT_EQ(gmail_base64url("ab?"), "YWI_");
  EXPECT_EQ(gmail_base64url("abcd"), "YWJjZA");
  EXPECT_EQ(gmail_base64url("\xfb\xff"), "-_8");
}

TEST(Rfc822, MessageIdsAreUniqueWithinOneSecond) {
  std::set<std::string> ids;
  // Two of the three kinds get the same fixed time in each round, so only the rest of the id can
  // keep them apart.
  for (int i = 0; i < 100; ++i) {
    ids.insert(new_draft_message_id(kDate));
    ids.insert(new_message_id());
    ids.insert(new_local_message_id("x-sent:", kDate));
  }
  EXPECT_EQ(ids.size(), 300u);
  std::string local = new_local_message_id("x-sent:", kDate);
  EXPECT_TRUE(local.starts_with("x-sent:1741079100-")) << local;
  // After the prefix and the seconds come 16 more characters.
  EXPECT_EQ(local.size(), std::string("x-sent:1741079100-").size() + 16);
  EXPECT_TRUE(new_draft_message_id(kDate).starts_with("<draft-1741079100."));
  EXPECT_TRUE(new_message_id().ends_with("@tovrin.invalid>"));
  EXPECT_TRUE(is_draft_message_id(new_draft_message_id(kDate)));
  // Ids of other kinds must not pass for drafts, nor must one that merely starts like a draft id
  // but belongs to another domain.
  for (const std::string& other : {new_message_id(), new_local_message_id("x-sent:", kDate), std::string("Drafts:7"),
                                  std::string("<draft-1@example.com>")})
    EXPECT_FALSE(is_draft_message_id(other)) << other;
}

TEST(Rfc822, DraftKeepsItsOwnMessageIdOnlyWhenWellFormed) {
  // An id is kept only as a whole: it needs brackets, exactly one at sign with text before it, and
  // no space, quote or line break. The last one fails for its length of 274 characters. A refused
  // id is replaced by a new one, not trimmed into shape.
  const struct {
    std::optional<std::string> given;
    bool kept;
  } cases[] = {
      {"<0f8e2a4c-1b7d-4e3a-9c55-2d4f6a8b0c1e@tovrin.invalid>", true},
      {"<a.b+c@example.org>", true},
      {std::nullopt, false},
      {"", false},
      {"no-brackets@example.org", false},
      {"<no-at-sign>", false},
      {"<@example.org>", false},
      {"<two@at@example.org>", false},
      {"<with space@example.org>", false},
      {"<x@example.org>\r\nBcc: victim@example.org", false},
      {"<x@example.org\r\nBcc: victim@example.org>", false},
      {"<x@ex\"ample.org>", false},
      {"<" + std::string(260, 'a') + "@example.org>", false},
  };
  for (const auto& c : cases) {
    MessageDraft d = basic_draft();
    d.internet_message_id = c.given;
    const std::string id = outgoing_message_id(d);
    if (c.kept) {
      EXPECT_EQ(id, *c.given);
    } else {
      // For a missing id the comparison is with an empty string, so the new id must at least not
      // be empty.
      EXPECT_NE(id, c.given.value_or("")) << c.given.value_or("(none)");
      EXPECT_TRUE(id.ends_with("@tovrin.invalid>")) << id;
    }
    // The id goes through the builder as well, to show that the one returned is written unchanged
    // and brings no other header with it.
    const std::string msg = build_outbound_rfc822(d, id, kDate);
    EXPECT_NE(msg.find("\r\nMessage-ID: " + id + "\r\n"), std::string::npos);
    EXPECT_EQ(msg.find("Bcc:"), std::string::npos);
  }
}

TEST(Rfc822, DateFormat) {
  EXPECT_EQ(format_date(tovrin_domain::timestamp_from_unix(0)), "Thu, 01 Jan 1970 00:00:00 +0000");
  // Fractions of a second are cut off, not rounded: rounding up would give 1 March. The day is
  // also a leap day, and the zone is written as +0000.
  EXPECT_EQ(format_date(tovrin_domain::timestamp_from_unix(1709251199, 999999999)), "Thu, 29 Feb 2024 23:59:59 +0000");
}
