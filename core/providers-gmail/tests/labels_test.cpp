/*
 * Checks how Gmail labels become mailboxes: which role an id and name give, which labels are
 * listed and in what order, and what creating or renaming a label sends. The role table calls
 * GmailMailOps directly; the other tests drive a GmailMailProvider against the fixture's HTTP
 * server, where each test registers its answers before calling the provider and then inspects the
 * returned mailboxes or the recorded requests. Expected failures go through fails_with, which
 * takes the error kind and, in most calls here, its text.
 */
#include <gtest/gtest.h>

#include "fixture.hpp"
#include "tovrin_providers_gmail/gmail_mail_provider.hpp"

using namespace gmail_test;
using namespace tovrin_providers_gmail;
using tovrin_domain::MailboxRole;

// The id is matched without regard to case, but the "Label_" prefix is case-sensitive: "label_5"
// gives no role while "Label_" gives custom. Names count by substring, so "Presentations" becomes
// sent because it contains "sent", and this wins over custom. STARRED gives no role even with a
// name that contains "Sent".
TEST(GmailLabels, MailboxRole) {
  struct Case {
    std::string id, name;
    std::optional<MailboxRole> role;
  };
  for (const Case& c : std::vector<Case>{
           {"INBOX", "INBOX", MailboxRole::inbox},
           {"inbox", "x", MailboxRole::inbox},
           {"Label_1", "Inbox", MailboxRole::inbox},
           {"SENT", "SENT", MailboxRole::sent},
           {"DRAFT", "DRAFT", MailboxRole::drafts},
           {"drafts", "", MailboxRole::drafts},
           {"TRASH", "TRASH", MailboxRole::trash},
           {"SPAM", "SPAM", MailboxRole::spam},
           {"STARRED", "Sent stars", std::nullopt},
           {"Label_2", "Presentations", MailboxRole::sent},
           {"Label_3", "My Drafts", MailboxRole::drafts},
           {"Label_4", "Junk", MailboxRole::custom},
           {"Label_", "x", MailboxRole::custom},
           {"label_5", "x", std::nullopt},
           {"IMPORTANT", "IMPORTANT", std::nullopt},
           {"CATEGORY_SOCIAL", "CATEGORY_SOCIAL", std::nullopt},
           {"CHAT", "spam chat", MailboxRole::spam},
       }) {
    // The id and name are streamed because the rows share one line, and a failure would not
    // otherwise tell which row it was.
    EXPECT_EQ(GmailMailOps::mailbox_role(c.id, c.name), c.role) << c.id << " " << c.name;
  }
}

TEST_F(GmailServerTest, ListsLabelsWithRolesSortedByName) {
  // Three of the ten labels must disappear: IMPORTANT and STARRED have no role, and the second
  // INBOX has a type other than system or user. A type that is missing, empty or null does not
  // exclude a label.
  server().on("GET", at("/labels"), Reply::json(R"({"labels":[
    {"id":"INBOX","name":"INBOX","type":"system","messagesUnread":3,"messagesTotal":10},
    {"id":"IMPORTANT","name":"IMPORTANT","type":"system"},
    {"id":"STARRED","name":"Sent","type":"system"},
    {"id":"INBOX","name":"odd","type":"other"},
    {"id":"Label_2","name":"b","type":"user"},
    {"id":"Label_3","name":"A"},
    {"id":"Label_4","name":"a","type":"","messagesTotal":7},
    {"id":" Label_9 ","name":"Sent later","type":null},
    {"id":"Label_5","name":"Work/Projects"},
    {"id":"SENT","name":"SENT","type":"system","unknown":{"x":[1,2]}}
  ]})"));
  auto ctx = signed_in();
  auto account = ctx.account_id;
  GmailMailProvider provider(ctx);
  auto boxes = provider.list_mailboxes(account);
  std::vector<std::string> names;
  for (const auto& m : boxes) names.push_back(m.name);
  // The order ignores case, since "b" comes before "INBOX". "A" and "a" compare equal that way and
  // appear in the order of the answer.
  EXPECT_EQ(names, (std::vector<std::string>{"A", "a", "b", "INBOX", "SENT", "Sent later", "Work/Projects"}));
  const auto& inbox = boxes[3];
  EXPECT_EQ(inbox.role, MailboxRole::inbox);
  EXPECT_EQ(inbox.unread_count, 3);
  EXPECT_EQ(inbox.total_count, 10);
  EXPECT_EQ(inbox.account_id, account);
  // Label_4 carries a total but no unread count, and the missing count reads as 0.
  const auto& a = boxes[1];
  EXPECT_EQ(a.provider_mailbox_id, "Label_4");
  EXPECT_EQ(a.unread_count, 0);
  EXPECT_EQ(a.total_count, 7);
  EXPECT_EQ(a.role, MailboxRole::custom);
  EXPECT_EQ(boxes[4].role, MailboxRole::sent);
  // The padded id survives in provider_mailbox_id, while MailboxId::create trims it, so the two
  // ids of this mailbox differ.
  const auto& spaced = boxes[5];
  EXPECT_EQ(spaced.role, MailboxRole::sent);
  EXPECT_EQ(spaced.provider_mailbox_id, " Label_9 ");
  EXPECT_EQ(spaced.id, tovrin_domain::MailboxId::create(account, "Label_9"));
  EXPECT_EQ(spaced.id.provider_mailbox_id, "Label_9");
  // A slash in the name is kept as plain text and does not produce a parent.
  EXPECT_EQ(boxes[6].role, MailboxRole::custom);
  EXPECT_FALSE(boxes[6].parent_provider_mailbox_id.has_value());
}

TEST_F(GmailServerTest, LabelListAnswers) {
  GmailMailProvider provider(signed_in());
  struct Case {
    std::string body;
    std::optional<std::string> error;  // ParseFailed text
  };
  // Missing or null labels mean an empty list, but a label without a name is an error. Columns
  // count the characters read so far: in the `name` row, 11 for the opening of the list plus 14
  // for the label give 25. The count 3000000000 exceeds the 32-bit maximum of 2147483647.
  for (const Case& c : std::vector<Case>{
           {"{}", std::nullopt},
           {R"({"labels":null})", std::nullopt},
           {"", "EOF while parsing a value at line 1 column 0"},
           {"not json", "expected ident at line 1 column 2"},
           {R"({"labels":[{"id":"INBOX"}]})", "missing field `name` at line 1 column 25"},
           {R"({"labels":[{"id":"INBOX","name":"x","messagesTotal":3000000000}]})",
            "invalid value: integer `3000000000`, expected i32 at line 1 column 62"},
           {R"({"labels":[],"labels":[]})", "duplicate field `labels` at line 1 column 21"},
           {R"({"labels":[]} x)", "trailing characters at line 1 column 15"},
       }) {
    // The route is registered again for each row without a reset, so the loop relies on the latest
    // answer replacing the earlier one.
    server().on("GET", at("/labels"), Reply::json(c.body));
    if (c.error) {
      EXPECT_TRUE(fails_with([&] { provider.list_mailboxes({}); }, Kind::ParseFailed, *c.error)) << c.body;
    } else {
      EXPECT_TRUE(provider.list_mailboxes({}).empty());
    }
  }
}

TEST_F(GmailServerTest, CreateAndRenameLabels) {
  server().on("POST", at("/labels"), Reply::json(R"({"id":"Label_9","name":"Projects ","type":"user"})"));
  // Routes are registered with the decoded path, whereas the recorded target further down shows
  // the encoded form.
  server().on("PATCH", at("/labels/Label 9/x"), Reply::json(R"({"id":"Label 9/x"})"));
  auto ctx = signed_in();
  GmailMailProvider provider(ctx);
  auto parent = tovrin_domain::MailboxId::create(ctx.account_id, "Label_1");
  // The parent is accepted but leaves no trace: the request body has no key for it and the
  // returned mailbox has no parent.
  auto made = provider.create_mailbox(ctx.account_id, " Projects ", parent);
  EXPECT_EQ(made.provider_mailbox_id, "Label_9");
  // The name comes from the server's answer, which here lacks the leading space that was sent.
  EXPECT_EQ(made.name, "Projects ");
  EXPECT_EQ(made.role, MailboxRole::custom);
  EXPECT_FALSE(made.parent_provider_mailbox_id.has_value());
  EXPECT_EQ(made.unread_count, 0);
  EXPECT_EQ(made.total_count, 0);

  // The PATCH answer above has no name and the rename still succeeds, so unlike creation it does
  // not require one.
  provider.rename_mailbox(tovrin_domain::MailboxId{ctx.account_id, "Label 9/x"}, "New \"name\"");
  auto reqs = server().requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].body, R"({"labelListVisibility":"labelShow","messageListVisibility":"show","name":" Projects "})");
  EXPECT_EQ(reqs[1].method, "PATCH");
  // The slash must be sent as %2F, otherwise it would split the label id into two path segments.
  EXPECT_EQ(reqs[1].target, at("/labels/Label%209%2Fx"));
  EXPECT_EQ(reqs[1].body, R"({"name":"New \"name\""})");

  // An answer that parses as JSON but lacks the name fails as a parse error, while a 409 is
  // reported with its status and body.
  server().on("POST", at("/labels"), Reply::json(R"({"id":"Label_9"})"));
  EXPECT_TRUE(fails_with([&] { provider.create_mailbox(ctx.account_id, "x", std::nullopt); }, Kind::ParseFailed,
                         "missing field `name` at line 1 column 16"));
  server().on("POST", at("/labels"), Reply::json(R"({"error":"exists"})", 409));
  EXPECT_TRUE(fails_with([&] { provider.create_mailbox(ctx.account_id, "x", std::nullopt); }, Kind::ServerRejected,
                         R"(HTTP 409: {"error":"exists"})"));
}

TEST_F(GmailServerTest, CapabilitiesAndInterfaceDefaults) {
  GmailMailProvider provider;  // no token at all
  auto caps = provider.discover_capabilities({});
  tovrin_domain::ProviderCapabilities want;
  want.supports_threading = true;
  want.supports_server_search = true;
  want.supports_server_drafts = true;
  want.supports_server_categories = true;
  EXPECT_EQ(caps, want);
  EXPECT_TRUE(fails_with([&] { provider.send_server_draft({}); }, Kind::CapabilityMismatch,
                         "Server drafts not supported for this mail provider"));
  EXPECT_TRUE(fails_with([&] { provider.report_message_as_phishing("m", true); }, Kind::CapabilityMismatch,
                         "Report phishing to Microsoft is only available for Microsoft Graph accounts."));
  // Without a token these calls fail before anything is sent, which the request count of 0 at the
  // end confirms. The authenticate and refresh calls must return without throwing.
  EXPECT_TRUE(fails_with([&] { provider.list_mailboxes({}); }, Kind::AuthFailed));
  EXPECT_TRUE(fails_with([&] { provider.delete_draft(tovrin_domain::MessageId{{}, "m1"}); }, Kind::AuthFailed));
  provider.authenticate({});
  provider.refresh_token_if_needed({});
  EXPECT_EQ(server().request_count(), 0u);
}
