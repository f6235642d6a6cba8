/*
 * Pins down the exact requests GmailMailProvider sends when it changes or removes mail: flags,
 * importance, deletes, emptied mailboxes, removed labels and mark-all-as-read. A test registers
 * canned replies on the shared fixture server, calls the provider, then compares the recorded
 * requests with expected targets and JSON bodies. The comparisons go by index, so the order of
 * requests is part of what is tested. The base fixture resets the server before each test; a test
 * that runs a second scenario resets it again itself, so its request count starts from zero.
 */
#include <gtest/gtest.h>

#include "fixture.hpp"
#include "tovrin_providers_gmail/gmail_mail_provider.hpp"

using namespace gmail_test;
using namespace tovrin_providers_gmail;
using tovrin_domain::MessageFlag;

namespace {

// Builds the message list of a Gmail answer: ids_json(0, 2) gives [{"id":"m0"},{"id":"m1"}].
std::string ids_json(int first, int count) {
  std::string out = "[";
  for (int i = 0; i < count; ++i) {
    if (i) out += ",";
    out += R"({"id":"m)" + std::to_string(first + i) + "\"}";
  }
  return out + "]";
}

// Leaves out the brackets so the result can be spliced into an expected body: quoted_ids(1000, 2)
// gives "m1000","m1001".
std::string quoted_ids(int first, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) {
    if (i) out += ",";
    out += "\"m" + std::to_string(first + i) + "\"";
  }
  return out;
}

class GmailChanges : public GmailServerTest {
protected:
  // Must stay above provider: members are initialized in declaration order and provider is built
  // from ctx.
  tovrin_providers_common::ProviderContext ctx = signed_in();
  GmailMailProvider provider{ctx};
  tovrin_domain::MailboxId box(const std::string& label) { return {ctx.account_id, label}; }
  tovrin_domain::MessageId msg(const std::string& id) { return {ctx.account_id, id}; }
};

}  // namespace

TEST_F(GmailChanges, FlagsBecomeUnreadAndStarredLabels) {
  server().on("POST", at("/messages/a/b/modify"), Reply::json("{}"));
  struct Case {
    std::vector<MessageFlag> flags;
    std::string body;
  };
  // UNREAD is the inverse of the read flag, so an empty flag list adds it. Both labels appear in
  // each body, on the add or the remove side, which makes the update a full replacement of the two
  // states. The answered flag has no label here and gives the same body as no flags; a repeated
  // read flag changes nothing.
  for (const Case& c : std::vector<Case>{
           {{}, R"({"addLabelIds":["UNREAD"],"removeLabelIds":["STARRED"]})"},
           {{MessageFlag::answered}, R"({"addLabelIds":["UNREAD"],"removeLabelIds":["STARRED"]})"},
           {{MessageFlag::read}, R"({"addLabelIds":[],"removeLabelIds":["UNREAD","STARRED"]})"},
           {{MessageFlag::starred}, R"({"addLabelIds":["UNREAD","STARRED"],"removeLabelIds":[]})"},
           {{MessageFlag::starred, MessageFlag::read, MessageFlag::read},
            R"({"addLabelIds":["STARRED"],"removeLabelIds":["UNREAD"]})"},
       }) {
    server().reset();
    server().on("POST", at("/messages/a/b/modify"), Reply::json("{}"));
    provider.update_flags(msg("a/b"), c.flags);
    auto reqs = server().requests();
    ASSERT_EQ(reqs.size(), 1u);
    // The slash in the id must be escaped to stay inside one path segment. The recorded target
    // keeps the escape, while the reply was registered under the plain path a/b.
    EXPECT_EQ(reqs[0].target, at("/messages/a%2Fb/modify"));
    EXPECT_EQ(reqs[0].body, c.body);
  }
}

TEST_F(GmailChanges, ImportanceAndDelete) {
  server().on("POST", at("/messages/m1/modify"), Reply::json("{}"));
  server().on("DELETE", at("/messages/m1"), Reply::text("", 204));
  tovrin_domain::Message m;
  m.provider_message_id = "m1";
  // The follow-up time and the colour are set to show that they stay out of the request: the
  // expected bodies carry nothing but IMPORTANT.
  m.follow_up_at = tovrin_domain::timestamp_from_unix(5);
  m.category = tovrin_domain::MessageColorCategory::red;
  provider.update_user_metadata(m);
  m.is_important = true;
  provider.update_user_metadata(m);
  provider.delete_message(msg("m1"));
  provider.delete_draft(msg("m1"));
  auto reqs = server().requests();
  ASSERT_EQ(reqs.size(), 4u);
  EXPECT_EQ(reqs[0].body, R"({"addLabelIds":[],"removeLabelIds":["IMPORTANT"]})");
  EXPECT_EQ(reqs[1].body, R"({"addLabelIds":["IMPORTANT"],"removeLabelIds":[]})");
  EXPECT_EQ(reqs[2].method, "DELETE");
  EXPECT_EQ(reqs[2].header("Content-Type"), "application/json");
  EXPECT_EQ(reqs[3].method, "DELETE");
  // Registering the same method and path again replaces the 204 reply, so the next delete sees the
  // 404. A direct delete reports that as an error, unlike the label clean-up below, which
  // tolerates a message that has vanished.
  server().on("DELETE", at("/messages/m1"), Reply::json("gone", 404));
  EXPECT_TRUE(fails_with([&] { provider.delete_message(msg("m1")); }, Kind::ServerRejected, "HTTP 404: gone"));
}

TEST_F(GmailChanges, EmptyingTheBinDeletesInBatches) {
  server().on("GET", at("/messages"), [](const RecordedRequest& r) {
    if (r.params.count("pageToken") == 0) {
      // More than was asked for: sent as batches of 1000 and 200.
      return Reply::json(R"({"messages":)" + ids_json(0, 1200) + R"(,"nextPageToken":"p 2"})");
    }
    return Reply::json(R"({"messages":)" + ids_json(1200, 1) + "}");
  });
  server().on("POST", at("/messages/batchDelete"), Reply::text("", 204));
  provider.empty_mailbox(box("TRASH"));
  auto reqs = server().requests();
  // One list, two deletes for the first page, one list, one delete. The first page is deleted
  // completely before the second is requested.
  ASSERT_EQ(reqs.size(), 5u);
  EXPECT_EQ(reqs[0].target, at("/messages?maxResults=500&labelIds=TRASH"));
  EXPECT_EQ(reqs[1].body, R"({"ids":[)" + quoted_ids(0, 1000) + "]}");
  EXPECT_EQ(reqs[2].body, R"({"ids":[)" + quoted_ids(1000, 200) + "]}");
  // The page token "p 2" comes back percent-encoded, and the page size and label are repeated with
  // it.
  EXPECT_EQ(reqs[3].target, at("/messages?maxResults=500&labelIds=TRASH&pageToken=p%202"));
  EXPECT_EQ(reqs[4].body, R"({"ids":["m1200"]})");
}

TEST_F(GmailChanges, EmptyingALabelKeepsMessagesFiledElsewhere) {
  // Five listed messages cover the choices made when a label goes away: filed nowhere else, also
  // in the inbox, also under another label, already deleted, and carrying extra labels that are
  // not mailboxes.
  server().on("GET", at("/messages"), Reply::json(R"({"messages":[{"id":"only"},{"id":"inbox"},{"id":"other"},{"id":"gone"},{"id":"flags"}]})"));
  server().on("GET", at("/messages/only"), Reply::json(R"({"id":"only","labelIds":["Label_1"]})"));
  server().on("GET", at("/messages/inbox"), Reply::json(R"({"id":"inbox","labelIds":["INBOX","Label_1","UNREAD"]})"));
  server().on("GET", at("/messages/other"), Reply::json(R"({"id":"other","labelIds":["Label_1","Label_2"]})"));
  // A message that has disappeared since the listing is skipped. It ends up in neither batch and
  // does not stop the deletion.
  server().on("GET", at("/messages/gone"), Reply::json("{}", 404));
  server().on("GET", at("/messages/flags"),
              Reply::json(R"({"id":"flags","labelIds":["Label_1","STARRED","IMPORTANT","CATEGORY_SOCIAL"]})"));
  server().on("POST", at("/messages/batchModify"), Reply::json(""));
  server().on("POST", at("/messages/batchDelete"), Reply::json(""));
  server().on("DELETE", at("/labels/Label_1"), Reply::text("", 204));
  provider.delete_mailbox(box("Label_1"));
  auto reqs = server().requests();
  // One list, five single lookups, one batchModify, one batchDelete and the label's own DELETE
  // make nine.
  ASSERT_EQ(reqs.size(), 9u);
  EXPECT_EQ(reqs[1].target, at("/messages/only?format=minimal"));
  EXPECT_EQ(reqs[6].target, at("/messages/batchModify"));
  // Messages that INBOX or Label_2 still holds just lose Label_1.
  EXPECT_EQ(reqs[6].body, R"({"ids":["inbox","other"],"removeLabelIds":["Label_1"]})");
  EXPECT_EQ(reqs[7].target, at("/messages/batchDelete"));
  // STARRED, IMPORTANT and CATEGORY_SOCIAL do not count as being filed elsewhere, so "flags" is
  // deleted along with "only".
  EXPECT_EQ(reqs[7].body, R"({"ids":["only","flags"]})");
  // The label goes last, after its messages have been dealt with.
  EXPECT_EQ(reqs[8].method, "DELETE");
  EXPECT_EQ(reqs[8].target, at("/labels/Label_1"));
}

TEST_F(GmailChanges, EmptyStopsAtAnEmptyPageAndFailuresStopTheLoop) {
  // A page without messages ends the emptying even though it offers a next token, so a server that
  // keeps handing out tokens cannot keep the loop running.
  server().on("GET", at("/messages"), Reply::json(R"({"nextPageToken":"more"})"));
  provider.empty_mailbox(box("SPAM"));
  EXPECT_EQ(server().request_count(), 1u);

  server().reset();
  server().on("GET", at("/messages"), Reply::json(R"({"messages":[{"id":"m1"}]})"));
  server().on("POST", at("/messages/batchDelete"), Reply::json("denied", 403));
  // Two requests mean a list followed directly by batchDelete: for SPAM there is no lookup of each
  // message's other labels. The 403 then prevents the DELETE of the label.
  EXPECT_TRUE(fails_with([&] { provider.delete_mailbox(box("SPAM")); }, Kind::ServerRejected, "HTTP 403: denied"));
  EXPECT_EQ(server().request_count(), 2u);  // the label stays

  server().reset();
  server().on("GET", at("/messages"), Reply::json(R"({"messages":[{"name":"x"}]})"));
  // Column 25 is the closing brace of the entry: 13 characters up to the opening bracket of the
  // list, then 12 for {"name":"x"}. Parsing fails before any delete is sent.
  EXPECT_TRUE(fails_with([&] { provider.empty_mailbox(box("TRASH")); }, Kind::ParseFailed,
                         "missing field `id` at line 1 column 25"));
  EXPECT_EQ(server().request_count(), 1u);
}

TEST_F(GmailChanges, MarkAllAsReadFollowsEveryPage) {
  server().on("GET", at("/messages"), [](const RecordedRequest& r) {
    auto it = r.params.find("pageToken");
    if (it == r.params.end()) return Reply::json(R"({"messages":[{"id":"a"},{"id":"b"}],"nextPageToken":"t1"})");
    // This middle page has a token but no messages. Unlike emptying, marking as read goes on past
    // it.
    if (it->second == "t1") return Reply::json(R"({"nextPageToken":"t2"})");
    return Reply::json(R"({"messages":[{"id":"c"}]})");
  });
  server().on("POST", at("/messages/batchModify"), Reply::json("{}"));
  provider.mark_all_as_read(box("Caf\xC3\xA9 x"));
  auto reqs = server().requests();
  // Three lists and two modifies: the empty page t1 causes no batchModify.
  ASSERT_EQ(reqs.size(), 5u);
  // The label is escaped byte by byte as UTF-8, so é becomes %C3%A9 and the space %20. The filter
  // is:unread keeps its colon and is repeated on later pages.
  EXPECT_EQ(reqs[0].target, at("/messages?maxResults=500&labelIds=Caf%C3%A9%20x&q=is:unread"));
  EXPECT_EQ(reqs[1].body, R"({"ids":["a","b"],"removeLabelIds":["UNREAD"]})");
  EXPECT_EQ(reqs[2].target, at("/messages?maxResults=500&labelIds=Caf%C3%A9%20x&q=is:unread&pageToken=t1"));
  EXPECT_EQ(reqs[3].target, at("/messages?maxResults=500&labelIds=Caf%C3%A9%20x&q=is:unread&pageToken=t2"));
  EXPECT_EQ(reqs[4].body, R"({"ids":["c"],"removeLabelIds":["UNREAD"]})");
}

TEST_F(GmailChanges, MissingTokenSendsNothing) {
  // A stored but empty token counts as missing. The calls below must fail before they reach the
  // network, which the final count of zero confirms.
  GmailMailProvider none(context_with({{"gmail_access", ""}}));
  EXPECT_TRUE(fails_with([&] { none.update_flags(msg("m"), {}); }, Kind::AuthFailed));
  EXPECT_TRUE(fails_with([&] { none.empty_mailbox(box("TRASH")); }, Kind::AuthFailed));
  EXPECT_TRUE(fails_with([&] { none.mark_all_as_read(box("INBOX")); }, Kind::AuthFailed));
  EXPECT_TRUE(fails_with([&] { none.delete_mailbox(box("Label_1")); }, Kind::AuthFailed));
  EXPECT_TRUE(fails_with([&] { none.sync_mailbox(box("INBOX"), std::nullopt); }, Kind::AuthFailed));
  EXPECT_TRUE(fails_with([&] { none.fetch_message(msg("m")); }, Kind::AuthFailed));
  EXPECT_TRUE(fails_with([&] { none.save_draft({}); }, Kind::AuthFailed));
  EXPECT_EQ(server().request_count(), 0u);
}
