#include "tovrin_providers_eas/mail.hpp"

#include <gtest/gtest.h>

#include "eas_fixture.hpp"
#include "tovrin_providers_common/text.hpp"

using namespace eas_test;
using namespace tovrin_providers_eas;
using tovrin_domain::MailboxId;
using tovrin_domain::MailboxRole;
using tovrin_domain::MessageFlag;
using tovrin_domain::MessageId;
using tovrin_domain::SyncToken;
using tovrin_domain::timestamp_from_unix;

namespace {

const auto kNow = timestamp_from_unix(1700000000);

class EasMail : public FixtureTest {
protected:
  EasMailProvider provider() {
    EasMailOps ops(account.context());
    ops.set_clock(tovrin_domain::fixed_clock(kNow));
    return EasMailProvider(std::move(ops));
  }
  MailboxId inbox() const { return MailboxId::create(account.id, "5"); }
  MessageId msg(const std::string& ref) const { return MessageId::create(account.id, ref); }
};

std::string sync_reply(const std::string& key, const std::string& commands, const std::string& extra = "",
                       const std::string& status = "1") {
  return "<Sync><Collections><Collection><SyncKey>" + key + "</SyncKey><CollectionId>5</CollectionId><Status>" +
         status + "</Status>" + (commands.empty() ? "" : "<Commands>" + commands + "</Commands>") + extra +
         "</Collection></Collections></Sync>";
}

std::string add(const std::string& id, const std::string& data) {
  return "<Add><ServerId>" + id + "</ServerId><ApplicationData>" + data + "</ApplicationData></Add>";
}

}  // namespace

TEST(EasMailParse, FolderBlocks) {
  const auto account = tovrin_domain::AccountId::parse("0f8fad5b-d9cb-469f-a165-70867728950e");
  struct Case {
    std::string block;
    std::optional<MailboxRole> role;
    std::string name;
    std::optional<std::string> parent;
  };
  const std::vector<Case> cases = {
      {"<ServerId>2</ServerId><ParentId>0</ParentId><DisplayName>Inbox</DisplayName><Type>2</Type>",
       MailboxRole::inbox, "Inbox", std::nullopt},
      {"<ServerId>6</ServerId><ParentId>2</ParentId><DisplayName>Out</DisplayName><Type>6</Type>",
       MailboxRole::outbox, "Out", "2"},
      {"<ServerId>7</ServerId><DisplayName>Sent Items</DisplayName><Type>12</Type>", MailboxRole::custom,
       "Sent Items", std::nullopt},
      {"<ServerId>1</ServerId><DisplayName>Post</DisplayName>", MailboxRole::inbox, "Post", std::nullopt},
      {"<ServerId>8</ServerId><DisplayName>Sent Items</DisplayName>", MailboxRole::sent, "Sent Items",
       std::nullopt},
      {"<ServerId>9</ServerId><DisplayName>Deleted Items</DisplayName>", MailboxRole::trash, "Deleted Items",
       std::nullopt},
      {"<ServerId>10</ServerId><DisplayName>Junk E-mail</DisplayName>", MailboxRole::spam, "Junk E-mail",
       std::nullopt},
      {"<ServerId>11</ServerId>", MailboxRole::custom, "Folder", std::nullopt},
      {"<ServerId></ServerId><DisplayName>x</DisplayName>", std::nullopt, "", std::nullopt},
      {"<DisplayName>x</DisplayName>", std::nullopt, "", std::nullopt},
  };
  for (const auto& c : cases) {
    auto m = parse_eas_folder_block(c.block, account);
    ASSERT_EQ(m.has_value(), c.role.has_value()) << c.block;
    if (!m) continue;
    EXPECT_EQ(m->role, *c.role) << c.block;
    EXPECT_EQ(m->name, c.name) << c.block;
    EXPECT_EQ(m->parent_provider_mailbox_id, c.parent) << c.block;
  }
}

TEST(EasMailParse, MessageBlocks) {
  const auto account = tovrin_domain::AccountId::parse("0f8fad5b-d9cb-469f-a165-70867728950e");
  const auto box = MailboxId::create(account, "5");
  EXPECT_FALSE(parse_eas_message(add("5:17", "<Subject>x</Subject>"), box, kNow));

  auto m = parse_eas_message(add("5:17", "<From>Ann Lee &lt;ann@x.test&gt;</From>"), box, kNow);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->provider_message_id, "5:5:17");
  EXPECT_EQ(m->id, MessageId::create(account, "5:5:17"));
  EXPECT_EQ(m->from, (tovrin_domain::MailAddress{"Ann Lee", "ann@x.test"}));
  EXPECT_EQ(m->received_at, kNow);
  EXPECT_EQ(m->subject, "(no subject)");
  EXPECT_EQ(m->sync_read_state, false);
  EXPECT_EQ(m->sync_version, "5:17");
  EXPECT_EQ(m->mailbox_ids, std::vector<MailboxId>{box});

  m = parse_eas_message(add("9", "<From>\"Lee, Ann\" &lt;a@x.test&gt;</From><Read>TRUE</Read>"
                                 "<DateReceived>2024-05-01T09:30:00.000Z</DateReceived><Subject>" +
                                     std::string(200, 'S') + "</Subject>"),
                        box, kNow);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->from.name, "Lee, Ann");
  EXPECT_EQ(m->received_at, timestamp_from_unix(1714555800));
  EXPECT_EQ(m->flags, std::vector<MessageFlag>{MessageFlag::read});
  EXPECT_EQ(m->snippet, std::string(140, 'S'));

  m = parse_eas_message(add("9", "<From>bare@x.test</From><DateReceived>soon</DateReceived>"), box, kNow);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->from, (tovrin_domain::MailAddress{std::nullopt, "bare@x.test"}));
  EXPECT_EQ(m->received_at, kNow);

  // Brackets inside the quoted name are not the address; a comment is the name.
  m = parse_eas_message(add("9", "<From>\"Bank &lt;ceo@bank.test&gt;\" &lt;attacker@evil.test&gt;</From>"), box, kNow);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->from, (tovrin_domain::MailAddress{"Bank <ceo@bank.test>", "attacker@evil.test"}));
  m = parse_eas_message(add("9", "<From>old@x.test (Old Style)</From>"), box, kNow);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->from, (tovrin_domain::MailAddress{"Old Style", "old@x.test"}));

  m = parse_eas_message("<Add><ClientId>c1</ClientId><DateReceived>2024-05-01T09:30:00Z</DateReceived></Add>", box,
                        kNow);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->provider_message_id, "5:c1");
  EXPECT_TRUE(m->from.is_unknown_sender_placeholder());
}

TEST_F(EasMail, ListMailboxesKeepsTheFolderKeyAndResetsOnStatus9) {
  auto p = provider();
  server->enqueue(wb("<FolderSync><Status>1</Status><SyncKey>f1</SyncKey><Changes>"
                     "<Add><ServerId>2</ServerId><ParentId>0</ParentId><DisplayName>Inbox</DisplayName><Type>2</Type>"
                     "</Add><Add><ServerId>3</ServerId><ParentId>0</ParentId><DisplayName>Drafts</DisplayName>"
                     "<Type>3</Type></Add></Changes></FolderSync>"));
  auto boxes = p.list_mailboxes(account.id);
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].role, MailboxRole::inbox);
  EXPECT_EQ(boxes[1].role, MailboxRole::drafts);

  server->enqueue(wb("<FolderSync><Status>9</Status></FolderSync>"));
  server->enqueue(wb("<FolderSync><Status>1</Status><SyncKey>f2</SyncKey></FolderSync>"));
  EXPECT_TRUE(p.list_mailboxes(account.id).empty());
  server->enqueue(wb("<FolderSync><Status>2</Status></FolderSync>"));
  EXPECT_TRUE(fails_with([&] { p.list_mailboxes(account.id); }, Kind::ServerRejected, "EAS FolderSync status 2"));
  auto s = sent();
  ASSERT_EQ(s.size(), 4u);
  EXPECT_EQ(s[0].xml, "<FolderSync><SyncKey>0</SyncKey></FolderSync>");
  EXPECT_EQ(s[1].xml, "<FolderSync><SyncKey>f1</SyncKey></FolderSync>");
  EXPECT_EQ(s[2].xml, "<FolderSync><SyncKey>0</SyncKey></FolderSync>");
  EXPECT_EQ(s[3].xml, "<FolderSync><SyncKey>f2</SyncKey></FolderSync>");
}

TEST_F(EasMail, SyncPagesOnTheElementOnly) {
  auto p = provider();
  const std::string item = "<From>a@x.test</From><Subject>MoreAvailable</Subject>";
  server->enqueue(wb(sync_reply("k1", add("1", item) + "<Delete><ServerId>4</ServerId></Delete>", "<MoreAvailable/>")));
  server->enqueue(wb(sync_reply("k2", add("2", item) + "<SoftDelete><ServerId>6</ServerId></SoftDelete>"
                                      "<Delete><ServerId></ServerId></Delete>")));
  auto r = p.sync_mailbox(inbox(), std::nullopt);
  ASSERT_EQ(r.messages.size(), 2u);
  EXPECT_EQ(r.messages[1].provider_message_id, "5:2");
  EXPECT_EQ(r.removed_provider_message_ids, (std::vector<std::string>{"5:4", "5:6"}));
  EXPECT_EQ(r.next_sync_token, SyncToken{"k2"});
  auto s = sent();
  ASSERT_EQ(s.size(), 2u);  // the word in the second page's subject asked for no third page
  EXPECT_NE(s[0].xml.find("<SyncKey>0</SyncKey>"), std::string::npos);
  EXPECT_NE(s[0].xml.find("<GetChanges>1</GetChanges><WindowSize>100</WindowSize>"), std::string::npos);
  EXPECT_NE(s[1].xml.find("<SyncKey>k1</SyncKey>"), std::string::npos);

  // Without a token the cached key is the start; an empty token starts from "0".
  server->reset();
  server->enqueue(wb(sync_reply("k3", add("3", item))));
  server->enqueue(wb(sync_reply("k4", add("4", item))));
  p.sync_mailbox(inbox(), std::nullopt);
  p.sync_mailbox(inbox(), SyncToken{""});
  s = sent();
  EXPECT_NE(s[0].xml.find("<SyncKey>k2</SyncKey>"), std::string::npos);
  EXPECT_NE(s[1].xml.find("<SyncKey>0</SyncKey>"), std::string::npos);
}

TEST_F(EasMail, SyncRecovery) {
  auto p = provider();
  // A token with nothing new: a second pass from "0".
  server->enqueue(wb(sync_reply("k2", "")));
  server->enqueue(wb(sync_reply("n1", "")));
  auto r = p.sync_mailbox(inbox(), SyncToken{"k1"});
  EXPECT_EQ(r.next_sync_token, SyncToken{"n1"});
  auto s = sent();
  ASSERT_EQ(s.size(), 2u);
  EXPECT_NE(s[1].xml.find("<SyncKey>0</SyncKey>"), std::string::npos);

  // Status 3: one retry from "0", then a failure.
  server->reset();
  server->enqueue(wb(sync_reply("", "", "", "3")));
  server->enqueue(wb(sync_reply("", "", "", "3")));
  EXPECT_TRUE(fails_with([&] { p.sync_mailbox(inbox(), SyncToken{"k9"}); }, Kind::ServerRejected,
                         "EAS Sync status 3"));
  EXPECT_EQ(server->request_count(), 2u);
  server->reset();
  server->enqueue(wb(sync_reply("", "", "", "3")));
  EXPECT_TRUE(fails_with([&] { p.sync_mailbox(inbox(), SyncToken{"0"}); }, Kind::ServerRejected,
                         "EAS Sync status 3"));

  // Status 12: the folder hierarchy is read again and the sync restarts from "0".
  server->reset();
  server->enqueue(wb(sync_reply("", "", "", "12")));
  server->enqueue(wb("<FolderSync><Status>1</Status><SyncKey>f1</SyncKey></FolderSync>"));
  server->enqueue(wb(sync_reply("z1", add("1", "<From>a@x.test</From>"))));
  r = p.sync_mailbox(inbox(), SyncToken{"k5"});
  EXPECT_EQ(r.messages.size(), 1u);
  s = sent();
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(s[1].command, "FolderSync");
  EXPECT_NE(s[2].xml.find("<SyncKey>0</SyncKey>"), std::string::npos);

  server->reset();
  server->enqueue(wb(sync_reply("", "", "", "8")));
  EXPECT_TRUE(fails_with([&] { p.sync_mailbox(inbox(), std::nullopt); }, Kind::ServerRejected, "EAS Sync status 8"));
}

TEST_F(EasMail, FetchChain) {
  auto p = provider();
  server->enqueue(wb("<ItemOperations><Status>1</Status><Response><Fetch><Status>1</Status><Body>"
                     "<Type>2</Type><Data>&lt;p&gt;hello</Data></Body></Fetch></Response>"
                     "</ItemOperations>"));
  auto m = p.fetch_message(msg("5:5:12"));
  EXPECT_EQ(m.body_html, "<p>hello");
  EXPECT_EQ(m.snippet, "<p>hello");
  EXPECT_EQ(m.sync_version, "5:12");
  EXPECT_EQ(m.mailbox_ids, std::vector<MailboxId>{inbox()});
  EXPECT_TRUE(m.store_has_body_payload);
  EXPECT_TRUE(m.attachment_metadata_confirmed);
  EXPECT_EQ(m.received_at, kNow);
  auto s = sent();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].command, "ItemOperations");
  EXPECT_NE(s[0].xml.find("<ServerId>5:12</ServerId>"), std::string::npos);

  // Status 14 everywhere: both fallbacks, then the Sync fetch, then the conversion failure.
  server->reset();
  const std::string fail14 = "<ItemOperations><Response><Fetch><Status>14</Status></Fetch></Response></ItemOperations>";
  server->enqueue(wb(fail14));
  server->enqueue(wb(fail14));
  server->enqueue(wb(fail14));
  server->enqueue(wb(sync_reply("k1", "", "", "1")));
  server->enqueue(wb(sync_reply("k2", "", "", "14")));
  EXPECT_TRUE(fails_with([&] { p.fetch_message(msg("5:12")); }, Kind::ServerRejected,
                         "ItemOperations Fetch status 14 (server could not convert message to requested body "
                         "format)"));
  s = sent();
  ASSERT_EQ(s.size(), 5u);
  EXPECT_EQ(s[3].command, "Sync");
  EXPECT_NE(s[4].xml.find("<SyncKey>k1</SyncKey>"), std::string::npos);

  // Status 5 without any 14: no fallback.
  server->reset();
  const std::string fail5 = "<ItemOperations><Response><Fetch><Status>5</Status></Fetch></Response></ItemOperations>";
  server->enqueue(wb(fail5));
  server->enqueue(wb(fail5));
  EXPECT_TRUE(fails_with([&] { p.fetch_message(msg("5:12")); }, Kind::ServerRejected,
                         "EAS ItemOperations Fetch status 5"));
  EXPECT_EQ(server->request_count(), 2u);

  // A Sync fetch with a MIME body.
  server->reset();
  const std::string mime = "Subject: s\r\nContent-Type: text/plain\r\n\r\nbody text\r\n";
  server->enqueue(wb(fail14));
  server->enqueue(wb(fail14));
  server->enqueue(wb(fail14));
  server->enqueue(wb(sync_reply("k7", "", "<Fetch><ServerId>12</ServerId><Status>1</Status>"
                                          "<ApplicationData><Body><Type>4</Type><Data>" +
                                              tovrin_providers_common::text::base64_encode(mime) +
                                              "</Data></Body></ApplicationData></Fetch>")));
  m = p.fetch_message(msg("5:12"));
  ASSERT_TRUE(m.raw_rfc822);
  EXPECT_EQ(std::string(m.raw_rfc822->begin(), m.raw_rfc822->end()), mime);
  EXPECT_TRUE(m.attachment_metadata_confirmed);

  EXPECT_TRUE(fails_with([&] { p.fetch_message(msg("12")); }, Kind::ParseFailed,
                         "EAS op requires mailbox context or collection:server id"));
}

TEST_F(EasMail, SendMoveDeleteAndEmpty) {
  auto p = provider();
  tovrin_domain::MessageDraft draft;
  draft.account_id = account.id;
  draft.from_email = "ann@x.test";
  draft.from_display_name = "Ann";
  draft.to = {{std::nullopt, "bo@x.test"}};
  draft.subject = "Hello";
  draft.body_plain = "Hi Bo";
  server->enqueue(wb("<Sync><Status>2</Status></Sync>"));
  auto sent_msg = p.send_message(draft);
  // Unique even for two sends in one second (the clock is fixed here).
  EXPECT_EQ(sent_msg.provider_message_id.rfind("eas-sent:1700000000-", 0), 0u) << sent_msg.provider_message_id;
  EXPECT_EQ(sent_msg.from, (tovrin_domain::MailAddress{"Ann", "ann@x.test"}));
  EXPECT_EQ(sent_msg.snippet, "Hi Bo");
  EXPECT_TRUE(sent_msg.store_has_body_payload);
  ASSERT_TRUE(sent_msg.internet_message_id);
  auto req = server->requests().back();
  EXPECT_EQ(req.params.find("Cmd")->second, "SendMail");
  EXPECT_NE(req.body.find("Subject: Hello"), std::string::npos);
  EXPECT_NE(req.body.find(*sent_msg.internet_message_id), std::string::npos);
  server->enqueue(wb("<Sync></Sync>"));
  EXPECT_TRUE(fails_with([&] { p.send_message(draft); }, Kind::ServerRejected, "EAS SendMail failed"));

  server->enqueue(wb("<Sync><Status>3</Status></Sync>"));
  p.move_message(msg("5:12"), MailboxId::create(account.id, "9"));
  server->enqueue(wb("<Sync><Status>4</Status></Sync>"));
  EXPECT_TRUE(fails_with([&] { p.move_message(msg("5:12"), inbox()); }, Kind::ServerRejected,
                         "EAS MoveItems failed"));
  const auto before = server->request_count();
  EXPECT_TRUE(fails_with([&] { p.move_message(msg("12"), inbox()); }, Kind::ParseFailed,
                         "EAS op requires mailbox context or collection:server id"));
  EXPECT_EQ(server->request_count(), before);

  server->enqueue(wb(sync_reply("d1", "")));
  p.delete_message(msg("5:12"));
  server->enqueue(wb("<ItemOperations><EmptyFolderContents><Status>1</Status></EmptyFolderContents>"
                     "</ItemOperations>"));
  p.empty_mailbox(inbox());
  server->enqueue(wb(sync_reply("e1", "")));
  p.delete_message(msg("5:13"));
  server->enqueue(wb("<ItemOperations><EmptyFolderContents><Status>3</Status></EmptyFolderContents>"
                     "</ItemOperations>"));
  EXPECT_TRUE(fails_with([&] { p.empty_mailbox(inbox()); }, Kind::ServerRejected, "ActiveSync empty folder failed"));
  server->enqueue(wb(sync_reply("", "", "", "6")));
  EXPECT_TRUE(fails_with([&] { p.delete_message(msg("5:14")); }, Kind::ServerRejected, "EAS delete failed"));

  auto s = sent();
  EXPECT_EQ(s[2].xml.find("<Unknown>"), 0u);  // MoveItems lives on a page the decoder does not name
  ASSERT_EQ(s.size(), 9u);
  EXPECT_NE(s[4].xml.find("<SyncKey>0</SyncKey>"), std::string::npos);
  EXPECT_NE(s[4].xml.find("<Delete><ServerId>12</ServerId></Delete>"), std::string::npos);
  // After the folder was emptied the next delete starts from "0" again.
  EXPECT_NE(s[6].xml.find("<SyncKey>0</SyncKey>"), std::string::npos);
  EXPECT_NE(s[8].xml.find("<SyncKey>e1</SyncKey>"), std::string::npos);

  // A second send within the same second gets its own id.
  server->enqueue(wb("<Sync><Status>2</Status></Sync>"));
  EXPECT_NE(p.send_message(draft).provider_message_id, sent_msg.provider_message_id);

  EXPECT_TRUE(fails_with([&] { p.save_draft(draft); }, Kind::CapabilityMismatch,
                         "ActiveSync drafts not implemented yet"));
  EXPECT_TRUE(fails_with([&] { p.create_mailbox(account.id, "x", std::nullopt); }, Kind::CapabilityMismatch,
                         "ActiveSync folder create not implemented yet"));
  EXPECT_TRUE(fails_with([&] { p.rename_mailbox(inbox(), "x"); }, Kind::CapabilityMismatch,
                         "ActiveSync folder rename not implemented yet"));
  EXPECT_TRUE(fails_with([&] { p.delete_mailbox(inbox()); }, Kind::CapabilityMismatch,
                         "ActiveSync folder delete not implemented yet"));
}

TEST_F(EasMail, ReadStateChanges) {
  auto p = provider();
  struct Case {
    std::vector<MessageFlag> flags;
    std::optional<std::string> read;  // none: nothing is sent
  };
  const std::vector<Case> cases = {
      {{MessageFlag::read}, "1"},
      {{MessageFlag::read, MessageFlag::starred}, "1"},
      {{}, "0"},
      {{MessageFlag::answered}, "0"},
      {{MessageFlag::starred}, std::nullopt},
  };
  for (const auto& c : cases) {
    server->reset();
    if (c.read) server->enqueue(wb(sync_reply("r1", "")));
    p.update_flags(msg("5:12"), c.flags);
    auto s = sent();
    ASSERT_EQ(s.size(), c.read ? 1u : 0u);
    if (c.read) {
      EXPECT_NE(s[0].xml.find("<Read>" + *c.read + "</Read>"), std::string::npos);
    }
  }
  server->reset();
  server->enqueue(wb(sync_reply("", "", "", "7")));
  EXPECT_TRUE(fails_with([&] { p.update_flags(msg("5:12"), {MessageFlag::read}); }, Kind::ServerRejected,
                         "EAS flag update failed"));
}

TEST_F(EasMail, MarkAllAsReadChangesOnlyUnread) {
  auto p = provider();
  server->enqueue(wb(sync_reply("k1", add("1", "<From>a@x.test</From><Read>1</Read>") +
                                          add("2", "<From>a@x.test</From><Read>0</Read>") +
                                          add("3", "<From>a@x.test</From>"))));
  server->enqueue(wb(sync_reply("k2", "")));
  server->enqueue(wb(sync_reply("k3", "")));
  p.mark_all_as_read(inbox());
  auto s = sent();
  ASSERT_EQ(s.size(), 3u);
  EXPECT_NE(s[1].xml.find("<SyncKey>k1</SyncKey>"), std::string::npos);
  EXPECT_NE(s[1].xml.find("<ServerId>2</ServerId>"), std::string::npos);
  EXPECT_NE(s[2].xml.find("<SyncKey>k2</SyncKey>"), std::string::npos);
  EXPECT_NE(s[2].xml.find("<ServerId>3</ServerId>"), std::string::npos);
}
