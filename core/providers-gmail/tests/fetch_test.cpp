/*
 * Checks how Gmail answers become messages: fetching one message with its attachments, decoding
 * body data, naming attachments, and searching. The server tests feed JSON to a provider through
 * the fixture server and check both the resulting message and the requests made. The GmailParts
 * tests call the decoding and extraction functions directly, without a server, to cover input that
 * is awkward to reach through a whole fetch. Between them they fix which failures are skipped,
 * which become an absent value and which fail the whole call.
 */
#include <gtest/gtest.h>

#include "fixture.hpp"
#include "tovrin_providers_common/rfc822.hpp"
#include "tovrin_providers_gmail/gmail_mail_provider.hpp"

using namespace gmail_test;
using namespace tovrin_providers_gmail;
using tovrin_providers_common::rfc822::gmail_base64url;

namespace {

std::string b64u(const std::string& s) { return gmail_base64url(s); }

// A mixed message: an alternative part with plain and HTML, an attached message holding its
// own plain text, an inline image, a downloaded PDF and a calendar part.
const std::string kNested = R"({"id":"m1","threadId":"t1","labelIds":["INBOX","Label_3","UNREAD","CATEGORY_UPDATES"],
  "internalDate":"1700000000000","snippet":"hello",
  "payload":{"mimeType":"multipart/mixed","headers":[{"name":"From","value":"\"A <boss@x>\" <a@x>"},{"name":"Subject","value":"S"}],
    "body":{"size":0},
    "parts":[
      {"mimeType":"multipart/alternative","parts":[
        {"mimeType":"text/plain","body":{"data":")" + b64u("first plain") + R"(","size":11}},
        {"mimeType":"Text/HTML","body":{"data":")" + b64u("<p>hi</p>") + R"("}}]},
      {"mimeType":"message/rfc822","headers":[{"name":"Content-Type","value":"message/rfc822; name=\"fwd.eml\""}],
        "body":{"attachmentId":"ATT/1","size":300},
        "parts":[{"mimeType":"TEXT/PLAIN","body":{"data":")" + b64u("inner plain") + R"("}}]},
      {"mimeType":"image/png","headers":[{"name":"Content-ID","value":"<img1>"},
        {"name":"Content-Disposition","value":"inline"}],"body":{"data":"-_8","size":2}},
      {"mimeType":"application/pdf","headers":[
        {"name":"content-disposition","value":"attachment; filename*=UTF-8''report%20final.pdf; filename=\"x.pdf\""},
        {"name":"Content-Disposition","value":"attachment; filename=\"never.pdf\""}],
        "body":{"attachmentId":"ATT2","size":5}},
      {"mimeType":"text/calendar","headers":[{"name":"Content-Type","value":"text/calendar; method=REQUEST; name='i.ics'"}],
        "body":{"attachmentId":""}}
    ]}})";

}  // namespace

// A fetch costs one request for the message plus one for each attachment whose attachmentId is not
// empty. Here the forwarded mail and the PDF are downloaded, the image carries its data inline and
// the calendar part has an empty id, which gives three requests.
TEST_F(GmailServerTest, FetchesNestedPartsAndAttachments) {
  server().on("GET", at("/messages/m1"), Reply::json(kNested));
  server().on("GET", at("/messages/m1/attachments/ATT/1"), Reply::json(R"({"data":")" + b64u("eml bytes") + "\"}"));
  server().on("GET", at("/messages/m1/attachments/ATT2"), Reply::json(R"({"size":5,"data":")" + b64u("%PDF-") + "\"}"));
  auto ctx = signed_in();
  GmailMailProvider provider(ctx);
  auto m = provider.fetch_message(tovrin_domain::MessageId{ctx.account_id, "m1"});
  EXPECT_EQ(m.provider_message_id, "m1");
  EXPECT_EQ(m.subject, "S");
  EXPECT_EQ(m.from.email, "a@x");  // brackets inside the quoted name are not the address
  EXPECT_EQ(m.from.name, "A <boss@x>");
  // The answer does carry threadId "t1", but the message is returned without a thread.
  EXPECT_FALSE(m.thread_id.has_value());
  EXPECT_EQ(m.body_plain, "inner plain");  // the last text part in walk order wins
  EXPECT_EQ(m.body_html, "<p>hi</p>");
  EXPECT_TRUE(m.store_has_body_payload);
  EXPECT_TRUE(m.attachment_metadata_confirmed);
  // Filed under the labels that are mailboxes, not always under INBOX.
  EXPECT_EQ(m.mailbox_ids, (std::vector<tovrin_domain::MailboxId>{{ctx.account_id, "INBOX"},
                                                                   {ctx.account_id, "Label_3"}}));
  ASSERT_EQ(m.attachments.size(), 4u);
  using A = tovrin_domain::MessageAttachment;
  // The size 300 comes from the message's part description and not from the nine bytes downloaded.
  // The content is held as standard base64, whatever alphabet Gmail used. The fourth value counts
  // attachments in walk order, so text and container parts leave no gaps.
  EXPECT_EQ(m.attachments[0], (A{"fwd.eml", "message/rfc822", 300, 0, "ZW1sIGJ5dGVz"}));
  // Without a file name the fallback is "attachment". The inline data -_8 is url-safe base64 for
  // the bytes FB FF, which the standard alphabet writes as +/8= with padding.
  EXPECT_EQ(m.attachments[1], (A{"attachment", "image/png", 2, 1, "+/8="}));
  // The extended filename* wins over the plain filename and its percent escapes are kept as they
  // are. The header name is matched without regard to case, and the first Content-Disposition is
  // used, so never.pdf does not appear.
  EXPECT_EQ(m.attachments[2], (A{"report%20final.pdf", "application/pdf", 5, 2, "JVBERi0="}));
  // With no attachment id and no data there is nothing to download: the attachment is still
  // listed, with size 0 and no content. Its name comes from Content-Type, and single quotes are
  // stripped too.
  EXPECT_EQ(m.attachments[3], (A{"i.ics", "text/calendar", 0, 3, std::nullopt}));
  auto reqs = server().requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].target, at("/messages/m1?format=full"));
  EXPECT_EQ(reqs[1].target, at("/messages/m1/attachments/ATT%2F1"));
  EXPECT_EQ(reqs[2].target, at("/messages/m1/attachments/ATT2"));
}

TEST_F(GmailServerTest, FailedAttachmentDownloadFailsTheFetch) {
  // The payload root is itself the attachment here, with no parts around it.
  const std::string message = R"({"id":"m1","payload":{"mimeType":"application/zip","body":{"attachmentId":"A1"}}})";
  server().on("GET", at("/messages/m1"), Reply::json(message));
  GmailMailProvider provider(signed_in());
  struct Case {
    Reply reply;
    Kind kind;
    std::string text;
  };
  // An attachment that cannot be loaded fails the whole fetch; the message is not returned with a
  // gap. Missing and empty data give the same error. A single base64 character holds six bits,
  // less than one byte, so "a" cannot be decoded. In the last case the number 1 stands at column
  // 9, after the eight characters of {"data":.
  for (const Case& c : std::vector<Case>{
           {Reply::json("gone", 404), Kind::ServerRejected, "HTTP 404: gone"},
           {Reply::json(R"({"data":""})"), Kind::ParseFailed, "Gmail attachment has no data"},
           {Reply::json(R"({})"), Kind::ParseFailed, "Gmail attachment has no data"},
           {Reply::json(R"({"data":"a"})"), Kind::ParseFailed, "Gmail attachment data decode failed"},
           {Reply::json(R"({"data":1})"), Kind::ParseFailed,
            "invalid type: integer `1`, expected a string at line 1 column 9"},
       }) {
    // Replaces the reply of the previous case, while the message reply registered above stays in
    // place.
    server().on("GET", at("/messages/m1/attachments/A1"), c.reply);
    EXPECT_TRUE(fails_with([&] { provider.fetch_message({{}, "m1"}); }, c.kind, c.text)) << c.text;
  }
}

TEST_F(GmailServerTest, FetchWithoutPayloadOrLabels) {
  server().on("GET", at("/messages/m1"), Reply::json(R"({"id":"m1","labelIds":["CHAT","STARRED"]})"));
  server().on("GET", at("/messages/m2"), Reply::json(R"({"id":"m2","labelIds":["DRAFT"],"payload":{"mimeType":"text/plain","body":{"data":""}}})"));
  server().on("GET", at("/messages/m3"), Reply::json(R"({"snippet":"x"})"));
  auto ctx = signed_in();
  GmailMailProvider provider(ctx);
  auto m1 = provider.fetch_message({ctx.account_id, "m1"});
  // No payload means the body was not delivered, so both confirmation flags stay false. That lets
  // a caller tell "not loaded" from "loaded and empty". CHAT and STARRED are not mailboxes.
  EXPECT_FALSE(m1.body_plain.has_value());
  EXPECT_TRUE(m1.attachments.empty());
  EXPECT_FALSE(m1.store_has_body_payload);
  EXPECT_FALSE(m1.attachment_metadata_confirmed);
  EXPECT_TRUE(m1.mailbox_ids.empty());  // archived: in no mailbox
  auto m2 = provider.fetch_message({ctx.account_id, "m2"});
  // Present but empty data is a real, empty body, and the flags become true.
  EXPECT_EQ(m2.body_plain, "");
  EXPECT_TRUE(m2.store_has_body_payload);
  EXPECT_TRUE(m2.attachment_metadata_confirmed);
  EXPECT_EQ(m2.mailbox_ids, (std::vector<tovrin_domain::MailboxId>{{ctx.account_id, "DRAFT"}}));
  // The id is required. Column 15 is the closing brace of {"snippet":"x"}, where the reader finds
  // out that the field is missing.
  EXPECT_TRUE(fails_with([&] { provider.fetch_message({ctx.account_id, "m3"}); }, Kind::ParseFailed,
                         "missing field `id` at line 1 column 15"));
}

TEST(GmailParts, BodyDataDecoding) {
  struct Case {
    std::optional<std::string> data;
    std::optional<std::string> text;
  };
  // Padding is optional, but the decoding is otherwise strict: line breaks and spaces are refused.
  // SGkhS leaves one character over, which is too few bits for a byte. In SGk the last character
  // has the value 36, whose two unused low bits are zero; in SGl it is 37, which leaves a one
  // there. Empty data gives an empty text, while absent data gives none.
  for (const Case& c : std::vector<Case>{
           {"SGk", "Hi"},
           {"SGk=", "Hi"},
           {"SGkh", "Hi!"},
           {"SGkhS", std::nullopt},
           {"SGk\n", std::nullopt},
           {"SGk=\n", std::nullopt},
           {"SG k", std::nullopt},
           {"SGl", std::nullopt},  // non-zero trailing bits
           {"", ""},
           {"-_8", std::nullopt},  // decodes, but not UTF-8
           {b64u("\xC3\xA9t\xC3\xA9"), "\xC3\xA9t\xC3\xA9"},
           {std::nullopt, std::nullopt},
       }) {
    EXPECT_EQ(decode_gmail_body_data(GmailBodyData{std::nullopt, std::nullopt, c.data}), c.text) << c.data.value_or("none");
  }
  // The byte version accepts what the text version refuses: FB FF is valid binary data but not
  // valid UTF-8.
  EXPECT_EQ(decode_gmail_body_bytes(GmailBodyData{std::nullopt, std::nullopt, "-_8"}), "\xFB\xFF");
  EXPECT_FALSE(decode_gmail_body_data(std::nullopt).has_value());
}

TEST(GmailParts, AttachmentNamesAndKinds) {
  struct Case {
    std::string mime_type;
    std::vector<GmailHeader> headers;
    std::optional<std::string> name;  // none: not an attachment
  };
  // Content-Disposition is tried first, then the name in Content-Type, then the word "attachment".
  // A filename* without the '' separator is passed over in favour of filename. The parameter name
  // is case-sensitive, so FILENAME is not found, and an empty filename= is kept as an empty name.
  // Text parts are never attachments here, even with a disposition that says so. The text types
  // match in any case, whereas Multipart/Mixed with capitals is listed as an attachment.
  for (const Case& c : std::vector<Case>{
           {"application/pdf", {{"Content-Disposition", "attachment; filename=\"a.pdf\""}}, "a.pdf"},
           {"application/pdf", {{"Content-Disposition", "attachment;filename='b.pdf'"}}, "b.pdf"},
           {"application/pdf", {{"Content-Disposition", "attachment; filename*=utf-8''c%20d.pdf"}}, "c%20d.pdf"},
           {"application/pdf", {{"Content-Disposition", "attachment; filename*=e.pdf; filename=f.pdf"}}, "f.pdf"},
           {"application/pdf", {{"Content-Disposition", "attachment; FILENAME=g.pdf"}}, "attachment"},
           {"application/pdf", {{"Content-Disposition", "attachment; filename="}}, ""},
           {"application/pdf",
            {{"Content-Disposition", "inline"}, {"Content-Type", "application/pdf; name=\"h.pdf\""}},
            "h.pdf"},
           {"application/pdf", {{"Content-Type", "x; name=i"}, {"Content-Type", "x; name=j"}}, "i"},
           {"application/pdf", {}, "attachment"},
           {"Multipart/Mixed", {}, "attachment"},
           {"multipart/related", {}, std::nullopt},
           {"text/plain", {{"Content-Disposition", "attachment; filename=k.txt"}}, std::nullopt},
           {"TEXT/HTML", {}, std::nullopt},
           {"", {}, std::nullopt},
       }) {
    GmailPayloadFull part;
    // An empty type in the table stands for a part with no type at all, so the field is left
    // unset.
    if (!c.mime_type.empty()) part.mime_type = c.mime_type;
    part.headers = c.headers;
    auto found = extract_gmail_attachments(part);
    if (c.name) {
      ASSERT_EQ(found.size(), 1u) << c.mime_type;
      EXPECT_EQ(found[0].filename, *c.name);
      EXPECT_EQ(found[0].part_index, 0u);
      EXPECT_EQ(found[0].size, 0);
    } else {
      EXPECT_TRUE(found.empty()) << c.mime_type;
    }
  }
  EXPECT_TRUE(extract_gmail_attachments(std::nullopt).empty());
  EXPECT_FALSE(extract_gmail_body(std::nullopt).has_value());
}

TEST(GmailParts, PartTreeNestsOnlyAsDeepAsTheReaderAllows) {
  std::string deep;
  // Each level opens an object and an array and is 39 characters long. Column 2496 is 64 times 39,
  // the bracket of the 64th level, which is the 128th opening in the text.
  for (int i = 0; i < 70; ++i) deep += R"({"mimeType":"multipart/mixed","parts":[)";
  deep += R"({"mimeType":"text/plain","body":{"data":"SGk"}})";
  for (int i = 0; i < 70; ++i) deep += "]}";
  EXPECT_TRUE(fails_with([&] { read_gmail_answer<GmailPayloadFull>(deep); }, Kind::ParseFailed,
                         "recursion limit exceeded at line 1 column 2496"));
  std::string ok;
  // Sixty levels make 120 openings, and the innermost part and its body bring that to 122, which
  // is still under the limit. The text at the bottom must then be found.
  for (int i = 0; i < 60; ++i) ok += R"({"parts":[)";
  ok += R"({"mimeType":"text/plain","body":{"data":"SGk"}})";
  for (int i = 0; i < 60; ++i) ok += "]}";
  auto part = read_gmail_answer<GmailPayloadFull>(ok);
  EXPECT_EQ(extract_gmail_body(part)->first, "Hi");
}

TEST_F(GmailServerTest, SearchFetchesHitsInOrder) {
  server().on("GET", at("/messages"), Reply::json(R"({"messages":[{"id":"a"},{"id":"b"},{"id":"c"}],"nextPageToken":"n"})"));
  server().on("GET", at("/messages/a"), Reply::json(R"({"id":"a","labelIds":["Label_1"]})"));
  // A hit that is gone by the time it is fetched is left out, and the others keep their order.
  server().on("GET", at("/messages/b"), Reply::json("gone", 404));
  server().on("GET", at("/messages/c"), Reply::json(R"({"id":"c"})"));
  auto ctx = signed_in();
  GmailMailProvider provider(ctx);
  auto box = tovrin_domain::MailboxId{ctx.account_id, "Label 1"};
  auto hits = provider.remote_search_messages(ctx.account_id, box, "  from:\"Ann Lee\" é ", 100);
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0].provider_message_id, "a");
  EXPECT_EQ(hits[1].provider_message_id, "c");
  auto reqs = server().requests();
  ASSERT_EQ(reqs.size(), 4u);
  // The query is trimmed and then percent-encoded. The requested 100 is capped at 50, and the
  // offered next page "n" is not followed, which leaves four requests: the list and three fetches.
  EXPECT_EQ(reqs[0].target, at("/messages?q=from%3A%22Ann%20Lee%22%20%C3%A9&maxResults=50&labelIds=Label%201"));

  server().reset();
  server().on("GET", at("/messages"), Reply::json(R"({"messages":[{"id":"a"},{"id":"c"}]})"));
  server().on("GET", at("/messages/a"), Reply::json(R"({"id":"a"})"));
  // The limit also holds when the service lists more than was asked for: of the two hits one is
  // fetched. A limit of 0 still sends its list request but fetches nothing, so both calls together
  // make three requests.
  EXPECT_EQ(provider.remote_search_messages(ctx.account_id, box, "x", 1).size(), 1u);
  EXPECT_TRUE(provider.remote_search_messages(ctx.account_id, box, "x", 0).empty());
  reqs = server().requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].params.find("maxResults")->second, "1");
  EXPECT_EQ(reqs[2].params.find("maxResults")->second, "0");

  // An answer without a message list means no hits. A failed list request, unlike a vanished hit,
  // is reported to the caller.
  server().on("GET", at("/messages"), Reply::json("{}"));
  EXPECT_TRUE(provider.remote_search_messages(ctx.account_id, box, "x", 5).empty());
  server().on("GET", at("/messages"), Reply::json("bad", 400));
  EXPECT_TRUE(fails_with([&] { provider.remote_search_messages(ctx.account_id, box, "x", 5); },
                         Kind::ServerRejected, "HTTP 400: bad"));
}

TEST_F(GmailServerTest, SentIsSearchedForAWholeMessageId) {
  auto ctx = signed_in();
  GmailMailProvider provider(ctx);
  const auto sent = tovrin_domain::MailboxId{ctx.account_id, "SENT"};
  server().on("GET", at("/messages"), Reply::json(R"({"messages":[{"id":"a"}],"resultSizeEstimate":1})"));
  EXPECT_TRUE(provider.mailbox_holds_message_id(sent, "<0f8e@tovrin.invalid>"));
  auto reqs = server().requests();
  ASSERT_EQ(reqs.size(), 1u);
  // The angle brackets are removed and the id is put in quotes so that it is matched as a whole.
  // One hit is enough to answer, hence maxResults=1, and the hit itself is not fetched.
  EXPECT_EQ(reqs[0].target, at("/messages?q=rfc822msgid%3A%220f8e%40tovrin.invalid%22&maxResults=1&labelIds=SENT"));

  server().on("GET", at("/messages"), Reply::json(R"({"resultSizeEstimate":0})"));
  EXPECT_FALSE(provider.mailbox_holds_message_id(sent, "<0f8e@tovrin.invalid>"));
  // An id that would break out of its quotes is not asked about.
  EXPECT_FALSE(provider.mailbox_holds_message_id(sent, "<a\" OR in:anywhere \"@x>"));
  // Two requests, one for each of the searches with the ordinary id; the refused id added none.
  EXPECT_EQ(server().request_count(), 2u);
  server().on("GET", at("/messages"), Reply::json("bad", 400));
  // A failed search must throw and not return false, because false would tell the caller that the
  // message is not in the mailbox.
  EXPECT_TRUE(fails_with([&] { provider.mailbox_holds_message_id(sent, "<0f8e@tovrin.invalid>"); },
                         Kind::ServerRejected, "HTTP 400: bad"));
}

TEST_F(GmailServerTest, BlankSearchSendsNothing) {
  GmailMailProvider provider;  // no token either
  // The blank check has to come before the token check, otherwise this provider would fail with a
  // missing token and not return an empty result.
  EXPECT_TRUE(provider.remote_search_messages({}, {}, " \t\n", 10).empty());
  EXPECT_EQ(server().request_count(), 0u);
}
