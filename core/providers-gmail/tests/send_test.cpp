/*
 * Runs a mail provider's send and draft-saving calls against a scripted HTTP server and checks
 * both sides of each exchange: the requests the server recorded and the message or error the
 * caller gets. A test registers replies by method and path, calls the provider, then compares the
 * recorded requests in order. A draft without a known server id is created with one POST, while a
 * known one is looked up in the draft list, replaced with PUT and read back. Registering a method
 * and path again replaces the earlier reply, which the loops over cases rely on.
 */
#include <gtest/gtest.h>

#include "fixture.hpp"
#include "tovrin_providers_common/text.hpp"
#include "tovrin_providers_gmail/gmail_mail_provider.hpp"
#include "tovrin_wire/value.hpp"

#include <nlohmann/json.hpp>

using namespace gmail_test;
using namespace tovrin_providers_gmail;
namespace text = tovrin_providers_common::text;

namespace {

// Pinned so that derived values can be compared exactly: this second is the "Tue, 14 Nov 2023
// 22:13:20 +0000" of the Date header and the number inside generated ids.
const tovrin_domain::Timestamp kNow = tovrin_domain::timestamp_from_unix(1700000000);

// The account is a parameter because ids are compared per account. The body has a bare line feed
// and the draft carries an attachment, so the tests also cover the snippet text and the multipart
// form. No server draft id is set, so saving this draft as it stands creates a new one.
tovrin_domain::MessageDraft sample_draft(const tovrin_domain::AccountId& account) {
  tovrin_domain::MessageDraft d;
  d.account_id = account;
  d.from_email = "me@x.org";
  d.from_display_name = "Me";
  d.to = {{std::nullopt, "you@y.org"}};
  d.subject = "Plan";
  d.body_plain = "Line one\nline two";
  d.attachments = {{"a.txt", "text/plain", 3, std::nullopt, "YWJj"}};
  return d;
}

// The RFC 822 text inside a body's base64url "raw".
std::string raw_text(const std::string& json, bool in_message) {
  // A draft request nests the message as {"message":{"raw":...}}, while a send request has "raw"
  // at the top level.
  auto v = tovrin_wire::value_from_json(json);
  std::string raw = in_message ? v["message"]["raw"].get<std::string>() : v["raw"].get<std::string>();
  // The URL-safe alphabet uses "-" and "_" and the provider leaves the padding off, so any of
  // these three characters means plain base64 was sent.
  EXPECT_EQ(raw.find_first_of("+/="), std::string::npos);
  while (raw.size() % 4) raw += "=";
  // The decoder gets the standard alphabet back, with the padding restored above: a text of 6
  // characters has been given two "=" to reach 8. A text that still fails to decode becomes a
  // marker string, which the header searches in the tests then do not match.
  for (char& c : raw) {
    if (c == '-') c = '+';
    if (c == '_') c = '/';
  }
  return text::base64_decode(raw).value_or("<bad base64>");
}

// Members are initialised in declaration order after the base fixture, so ctx must stay above
// provider, which is built from it.
class GmailSend : public GmailServerTest {
protected:
  tovrin_providers_common::ProviderContext ctx = signed_in();
  GmailMailProvider provider{ctx, tovrin_domain::fixed_clock(kNow)};
};

}  // namespace

TEST_F(GmailSend, SendsRawBase64Url) {
  server().on("POST", at("/messages/send"), Reply::json(R"({"id":"s1","threadId":"t1","labelIds":["SENT"]})"));
  auto draft = sample_draft(ctx.account_id);
  auto sent = provider.send_message(draft);
  auto reqs = server().requests();
  // An ASSERT rather than an EXPECT, because reqs[0] is indexed right after it.
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].header("Authorization"), "Bearer tok");
  // rfind with position 0 can match only at the start, so this is a prefix test: the body must
  // open with the "raw" key.
  EXPECT_EQ(reqs[0].body.rfind(R"({"raw":")", 0), 0u);
  std::string rfc = raw_text(reqs[0].body, false);
  EXPECT_NE(rfc.find("From: \"Me\" <me@x.org>\r\n"), std::string::npos) << rfc;
  EXPECT_NE(rfc.find("Subject: Plan\r\n"), std::string::npos);
  EXPECT_NE(rfc.find("Date: Tue, 14 Nov 2023 22:13:20 +0000\r\n"), std::string::npos);
  EXPECT_NE(rfc.find("Message-ID: " + *sent.internet_message_id + "\r\n"), std::string::npos);
  EXPECT_NE(rfc.find("multipart/mixed"), std::string::npos);

  EXPECT_EQ(sent.provider_message_id, "s1");
  EXPECT_EQ(sent.id, tovrin_domain::MessageId::create(ctx.account_id, "s1"));
  EXPECT_EQ(sent.thread_id, "t1");
  // The answer names the label SENT, yet the returned record is filed in no mailbox.
  EXPECT_TRUE(sent.mailbox_ids.empty());
  EXPECT_EQ(sent.from, (tovrin_domain::MailAddress{"Me", "me@x.org"}));
  EXPECT_EQ(sent.to, draft.to);
  // Both times come from the injected clock, not from the answer, which carries no date.
  EXPECT_EQ(sent.received_at, kNow);
  EXPECT_EQ(sent.sent_at, kNow);
  EXPECT_TRUE(sent.flags.empty());
  // The snippet is taken from the draft's plain body, with its line break kept.
  EXPECT_EQ(sent.snippet, "Line one\nline two");
  // The draft has an attachment but the returned record lists none. The unconfirmed metadata flag
  // checked below goes with that, so the empty list does not mean the message had no attachments.
  // Saving a draft differs: there the attachments are carried over.
  EXPECT_TRUE(sent.attachments.empty());
  EXPECT_TRUE(sent.store_has_body_payload);
  EXPECT_FALSE(sent.attachment_metadata_confirmed);
  EXPECT_FALSE(sent.sync_read_state.has_value());
  ASSERT_TRUE(sent.internet_message_id.has_value());
  EXPECT_EQ(sent.internet_message_id->back(), '>');
  EXPECT_NE(sent.internet_message_id->find("@tovrin.invalid>"), std::string::npos);
}

// Pins how tolerant a send is of the answer's content: any JSON value will do, but a body that is
// not JSON or an error status fails the call.
TEST_F(GmailSend, SendAnswers) {
  auto draft = sample_draft(ctx.account_id);
  // An id ending in "-" is an expected prefix, because the rest of a generated id differs on each
  // call; other ids are compared whole.
  struct Case {
    std::string body;
    std::string id;
    std::optional<std::string> thread;
  };
  // A missing or numeric id, or an answer that is an array, counts as no id, and the numeric
  // threadId 8 likewise gives no thread. An empty string is still a string and is taken as given.
  // Of two "id" keys the last one counts, so "a" then "b" gives "b".
  for (const Case& c : std::vector<Case>{
           // Without an id of the service's, a record of its own: unique within one second.
           {"{}", "gmail-sent:1700000000-", std::nullopt},
           {R"({"id":7,"threadId":8})", "gmail-sent:1700000000-", std::nullopt},
           {R"({"id":""})", "", std::nullopt},
           {R"(["id"])", "gmail-sent:1700000000-", std::nullopt},
           {R"({"id":"a","id":"b","threadId":"t"})", "b", "t"},
       }) {
    server().on("POST", at("/messages/send"), Reply::json(c.body));
    auto sent = provider.send_message(draft);
    if (c.id.ends_with('-')) {
      EXPECT_TRUE(sent.provider_message_id.starts_with(c.id)) << c.body;
      // The clock stands still, so two sends share the 1700000000 part and must differ in what
      // follows it. Otherwise two sent messages would have the same id.
      EXPECT_NE(provider.send_message(draft).provider_message_id, sent.provider_message_id) << c.body;
    } else {
      EXPECT_EQ(sent.provider_message_id, c.id) << c.body;
    }
    EXPECT_EQ(sent.thread_id, c.thread) << c.body;
  }
  // An empty body is not JSON, unlike "{}", so no id is generated and the parser's own text is the
  // error.
  server().on("POST", at("/messages/send"), Reply::json(""));
  EXPECT_TRUE(fails_with([&] { provider.send_message(draft); }, Kind::ParseFailed,
                         "EOF while parsing a value at line 1 column 0"));
  // The error text joins the status and the reply body, which here is not JSON and is passed on as
  // it is.
  server().on("POST", at("/messages/send"), Reply::json("quota", 429));
  EXPECT_TRUE(fails_with([&] { provider.send_message(draft); }, Kind::ServerRejected, "HTTP 429: quota"));
  // A provider built without a context has no account to sign in with, so the send fails as an
  // authentication error.
  GmailMailProvider none;
  EXPECT_TRUE(fails_with([&] { none.send_message(draft); }, Kind::AuthFailed));
}

// The draft has no server id, so each save is a single POST to /drafts.
TEST_F(GmailSend, CreatesDrafts) {
  auto draft = sample_draft(ctx.account_id);
  struct Case {
    std::string answer;
    std::string id;
  };
  // The id is picked in order: the message's id, else the draft's own id, else a generated one
  // with the clock's second. So r1 with message m1 gives m1, and r1 with a message that has only a
  // threadId gives r1.
  for (const Case& c : std::vector<Case>{
           {R"({"id":"r1","message":{"id":"m1","threadId":"t1"}})", "m1"},
           {R"({"id":"r1"})", "r1"},
           {R"({"id":"r1","message":{"threadId":"t"}})", "r1"},
           {"{}", "gmail-draft:1700000000-"},
       }) {
    server().on("POST", at("/drafts"), Reply::json(c.answer));
    auto saved = provider.save_draft(draft);
    if (c.id.ends_with('-')) {
      EXPECT_TRUE(saved.provider_message_id.starts_with(c.id)) << c.answer;
    } else {
      EXPECT_EQ(saved.provider_message_id, c.id) << c.answer;
    }
    EXPECT_EQ(saved.mailbox_ids, (std::vector<tovrin_domain::MailboxId>{{ctx.account_id, "DRAFT"}}));
    EXPECT_EQ(saved.flags, std::vector<tovrin_domain::MessageFlag>{tovrin_domain::MessageFlag::draft});
    // Not set even in the first case, whose answer names thread t1.
    EXPECT_FALSE(saved.thread_id.has_value());
    EXPECT_FALSE(saved.sent_at.has_value());
    EXPECT_EQ(saved.attachments, draft.attachments);
  }
  auto reqs = server().requests();
  // The server is not reset between cases, so the four saves add up here.
  ASSERT_EQ(reqs.size(), 4u);
  EXPECT_EQ(reqs[0].body.rfind(R"({"message":{"raw":")", 0), 0u);
  EXPECT_NE(raw_text(reqs[0].body, true).find("Subject: Plan\r\n"), std::string::npos);
  EXPECT_NE(reqs[0].body, reqs[1].body);  // a new Message-ID each time

  // Reading a draft answer is stricter than reading a send answer: a numeric id is a parse error
  // and not a missing id. Column 7 is where the 5 stands in {"id":5}.
  server().on("POST", at("/drafts"), Reply::json(R"({"id":5})"));
  EXPECT_TRUE(fails_with([&] { provider.save_draft(draft); }, Kind::ParseFailed,
                         "invalid type: integer `5`, expected a string at line 1 column 7"));
}

// The update address needs the draft's id, so the provider has to search the draft list for the
// entry that holds message m7 before it can write.
TEST_F(GmailSend, UpdatesTheDraftThatHoldsTheMessage) {
  // The caller knows the draft by its message id; the service answers with the new message id.
  server().on("GET", at("/drafts"), [](const RecordedRequest& r) {
    // The first request has no page token and gets a page without m7, so the search must go on to
    // page p2 to find draft r/7.
    if (r.params.count("pageToken") == 0) {
      return Reply::json(R"({"drafts":[{"id":"r0","message":{"id":"m0"}}],"nextPageToken":"p2"})");
    }
    return Reply::json(R"({"drafts":[{"id":"r/7","message":{"id":"m7","threadId":"t"}}]})");
  });
  // Routes are registered with the decoded path, while the recorded target below keeps the
  // encoding. The slash in r/7 must go out as %2F, or it would read as a further path segment.
  server().on("PUT", at("/drafts/r/7"), Reply::json(R"({"id":"r/7","message":{"id":"m8"}})"));
  server().on("GET", at("/messages/m8"), Reply::json(R"({"id":"m8","labelIds":["DRAFT"],
    "payload":{"mimeType":"text/plain","body":{"data":"SGk"}}})"));
  auto draft = sample_draft(ctx.account_id);
  draft.server_draft_message_id = tovrin_domain::MessageId{ctx.account_id, "m7"};
  auto saved = provider.save_draft(draft);
  // The service gives the message a new id on update, so the caller must hold m8 from now on and
  // not m7.
  EXPECT_EQ(saved.provider_message_id, "m8");
  // The body comes from reading m8 back: its unpadded data "SGk" has to decode to "Hi", replacing
  // the text of the draft passed in.
  EXPECT_EQ(saved.body_plain, "Hi");
  EXPECT_EQ(saved.mailbox_ids, (std::vector<tovrin_domain::MailboxId>{{ctx.account_id, "DRAFT"}}));
  auto reqs = server().requests();
  ASSERT_EQ(reqs.size(), 4u);
  EXPECT_EQ(reqs[0].target, at("/drafts?maxResults=500"));
  EXPECT_EQ(reqs[1].target, at("/drafts?maxResults=500&pageToken=p2"));
  EXPECT_EQ(reqs[2].method, "PUT");
  EXPECT_EQ(reqs[2].target, at("/drafts/r%2F7"));
  EXPECT_EQ(reqs[2].body.rfind(R"({"message":{"raw":")", 0), 0u);
  EXPECT_EQ(reqs[3].target, at("/messages/m8?format=full"));
}

// An update whose answer cannot be read still replaced the draft's message: the draft is asked
// for its message, and failing that the draft's own id names it, so the next save updates the
// same draft instead of making a second one.
TEST_F(GmailSend, AnUnreadableUpdateAnswerKeepsTheDraft) {
  auto draft = sample_draft(ctx.account_id);
  struct Case {
    const char* what;
    std::string known;  // the id the caller knows the draft by
    Reply draft_read;   // GET /drafts/r1
    std::string saved;  // the saved message's id
    std::vector<std::string> calls;
  };
  // Each call list is complete and in order. The second case shows that the list search matches a
  // draft's own id as well as its message's id. In the third the draft read fails, so there is no
  // message id to read back and the list ends one call earlier.
  const std::vector<Case> cases{
      {"the draft names its new message", "m1", Reply::json(R"({"id":"r1","message":{"id":"m2"}})"), "m2",
       {"GET /drafts", "PUT /drafts/r1", "GET /drafts/r1", "GET /messages/m2"}},
      {"known by the draft id", "r1", Reply::json(R"({"id":"r1","message":{"id":"m2"}})"), "m2",
       {"GET /drafts", "PUT /drafts/r1", "GET /drafts/r1", "GET /messages/m2"}},
      {"the draft cannot be read either", "m1", Reply::json("bad request", 400), "r1",
       {"GET /drafts", "PUT /drafts/r1", "GET /drafts/r1"}},
  };
  for (const Case& c : cases) {
    server().reset();
    // The update replaces the draft's message m1 by m2.
    auto held = std::make_shared<std::string>("m1");
    server().on("GET", at("/drafts"), [held](const RecordedRequest&) {
      return Reply::json(R"({"drafts":[{"id":"r1","message":{"id":")" + *held + R"("}}]})");
    });
    server().on("PUT", at("/drafts/r1"), [held](const RecordedRequest&) {
      *held = "m2";
      return Reply::json("<html>bad gateway</html>");
    });
    server().on("GET", at("/drafts/r1"), c.draft_read);
    server().on("GET", at("/messages/m2"), Reply::json(R"({"id":"m2","labelIds":["DRAFT"],
      "payload":{"mimeType":"text/plain","body":{"data":"SGk"}}})"));
    // Scripted although no case should use it: a save that wrongly made a second draft would get
    // an answer here, and the POST check at the end of the loop would catch it.
    server().on("POST", at("/drafts"), Reply::json(R"({"id":"r2","message":{"id":"m9"}})"));
    draft.server_draft_message_id = tovrin_domain::MessageId{ctx.account_id, c.known};
    const auto saved = provider.save_draft(draft);
    EXPECT_EQ(saved.provider_message_id, c.saved) << c.what;
    EXPECT_EQ(saved.mailbox_ids, (std::vector<tovrin_domain::MailboxId>{{ctx.account_id, "DRAFT"}})) << c.what;
    std::vector<std::string> calls;
    // at("") is the path prefix that the routes share; cutting it off leaves short texts such as
    // "PUT /drafts/r1".
    for (const auto& r : server().requests()) calls.push_back(r.method + " " + r.path.substr(at("").size()));
    EXPECT_EQ(calls, c.calls) << c.what;
    // The next save, knowing the draft by what this one answered, updates it again.
    draft.server_draft_message_id = tovrin_domain::MessageId{ctx.account_id, saved.provider_message_id};
    // In the third case the caller now knows the draft as r1. The list shows that draft holding
    // m2, so the match has to come from the draft id.
    provider.save_draft(draft);
    for (const auto& r : server().requests()) EXPECT_NE(r.method, "POST") << c.what;
  }
  // A read-back failure after an update that named its message is the result.
  server().reset();
  server().on("GET", at("/drafts"), Reply::json(R"({"drafts":[{"id":"r1","message":{"id":"m1"}}]})"));
  server().on("PUT", at("/drafts/r1"), Reply::json(R"({"id":"r1","message":{"id":"m2"}})"));
  server().on("GET", at("/messages/m2"), Reply::json("nope", 404));
  draft.server_draft_message_id = tovrin_domain::MessageId{ctx.account_id, "m1"};
  EXPECT_TRUE(fails_with([&] { provider.save_draft(draft); }, Kind::ServerRejected, "HTTP 404: nope"));
}

// A draft made whose answer cannot be read is found by its Message-ID: its id is the answer.
TEST_F(GmailSend, AnUnreadableCreateAnswerFindsTheDraftMade) {
  auto draft = sample_draft(ctx.account_id);
  server().on("POST", at("/drafts"), Reply::json("<html>bad gateway</html>"));
  // Answers with m5 only for a search by Message-ID within the DRAFT label; a search of another
  // form gets an empty result and the test fails.
  server().on("GET", at("/messages"), [](const RecordedRequest& r) {
    const auto q = r.params.find("q");
    const auto label = r.params.find("labelIds");
    if (q == r.params.end() || !q->second.starts_with("rfc822msgid:\"") || label == r.params.end() ||
        label->second != "DRAFT")
      return Reply::json("{}");
    return Reply::json(R"({"messages":[{"id":"m5"}]})");
  });
  const auto saved = provider.save_draft(draft);
  EXPECT_EQ(saved.provider_message_id, "m5");
  EXPECT_EQ(saved.flags, std::vector<tovrin_domain::MessageFlag>{tovrin_domain::MessageFlag::draft});
  // Nothing found: the unreadable answer is the result.
  server().on("GET", at("/messages"), Reply::json("{}"));
  // The error is the one from reading the create answer, whose first character "<" cannot start a
  // JSON value, and not one about the search.
  EXPECT_TRUE(
      fails_with([&] { provider.save_draft(draft); }, Kind::ParseFailed, "expected value at line 1 column 1"));
}

// Creating again is right in two cases: the complete list lacks the draft, or the update answers
// 404.
TEST_F(GmailSend, OnlyADraftThatIsGoneIsCreatedAnew) {
  auto draft = sample_draft(ctx.account_id);
  draft.server_draft_message_id = tovrin_domain::MessageId{ctx.account_id, "m9"};
  struct Case {
    const char* what;
    Reply list;
    Reply put;
    std::vector<std::string> calls;
    std::optional<std::string> created;  // else the save fails with "HTTP 500: down"
  };
  const std::vector<Case> cases{
      {"not in the whole list", Reply::json("{}"), Reply::json("{}"), {"GET", "POST"}, "m10"},
      {"gone between list and update", Reply::json(R"({"drafts":[{"id":"r9","message":{"id":"m9"}}]})"),
       Reply::json("missing", 404), {"GET", "PUT", "POST"}, "m10"},
      // A server fault is the result: a second copy of the draft would stay behind.
      {"list fails", Reply::json("down", 500), Reply::json("{}"), {"GET"}, std::nullopt},
      {"update fails", Reply::json(R"({"drafts":[{"id":"r9","message":{"id":"m9"}}]})"), Reply::json("down", 500),
       {"GET", "PUT"}, std::nullopt},
  };
  // The POST reply is scripted for each case, so an unwanted create shows up in the method list
  // and does not hide behind an unanswered request.
  for (const Case& c : cases) {
    server().reset();
    server().on("GET", at("/drafts"), c.list);
    server().on("PUT", at("/drafts/r9"), c.put);
    server().on("POST", at("/drafts"), Reply::json(R"({"id":"r2","message":{"id":"m10"}})"));
    if (c.created) {
      EXPECT_EQ(provider.save_draft(draft).provider_message_id, *c.created) << c.what;
    } else {
      EXPECT_TRUE(fails_with([&] { provider.save_draft(draft); }, Kind::ServerRejected, "HTTP 500: down")) << c.what;
    }
    std::vector<std::string> methods;
    for (const auto& r : server().requests()) methods.push_back(r.method);
    EXPECT_EQ(methods, c.calls) << c.what;
  }
}
