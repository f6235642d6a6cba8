/*
 * Tests the mail provider's changes on the server: saving drafts, sending, setting the read state,
 * moving and deleting, plus the capability report. Flag updates, moves and deletes first fetch the
 * item's change key with GetItem and then pass it on in the request that makes the change. The
 * answer to that lookup steers the rest: a missing message ends a flag update or a delete quietly
 * but makes a move fail. Tests queue answers on a Script, run one operation and compare the
 * sequence and content of the requests. A fixed clock makes the timestamps and the generated ids
 * predictable.
 */
#include <gtest/gtest.h>


#include "ews_fixture.hpp"
#include "tovrin_providers_common/text.hpp"
#include "tovrin_providers_ews/mail.hpp"

using namespace ews_test;
using namespace tovrin_providers_ews::ews::mail;
using tovrin_domain::MailboxId;
using tovrin_domain::MessageFlag;
using tovrin_domain::MessageId;
using tovrin_test::RecordedRequest;
using tovrin_test::Reply;

namespace {

// The seconds value reappears inside the generated ids checked below, such as
// ews-sent:1700000123-, so changing it means changing those strings too.
const tovrin_domain::Timestamp kNow = tovrin_domain::timestamp_from_unix(1'700'000'123);

// Both values are pasted into attributes as they stand, so neither may contain a double quote.
std::string item_ref_reply(const std::string& id, const std::string& change_key) {
  return success("GetItem", "<m:Items><t:Message><t:ItemId Id=\"" + id + "\" ChangeKey=\"" + change_key +
                                "\"/></t:Message></m:Items>");
}

// The HTTP status is 200 and the error sits inside the envelope. That is how EWS reports a missing
// item, as opposed to the bare HTTP 404 used in the delete test.
Reply gone() {
  return Reply::text(envelope(failure("GetItem", "ErrorItemNotFound", "The specified object was not found in the store.")),
                     200);
}

// Answers GetItem with the requested id and the change key "ck-" + id.
Reply echo_item(const RecordedRequest& request) {
  // Deriving the key from the id lets a test with many items see that each id travels with its own
  // key: I0 has to come with ck-I0.
  auto parsed = parse_request(request.body);
  std::string id = parsed.body.child("m:ItemIds").child("t:ItemId").attribute("Id").value();
  return Reply::text(envelope(item_ref_reply(id, "ck-" + id)), 200);
}

tovrin_domain::MessageDraft draft_for(const tovrin_domain::AccountId& account) {
  tovrin_domain::MessageDraft d;
  d.account_id = account;
  d.from_email = "alice@example.com";
  d.from_display_name = "Alice";
  d.to = {{std::nullopt, "bob@example.com"}};
  d.subject = "Plans";
  // The text mixes two-byte and one-byte characters so that a snippet limit counted in bytes would
  // give another result. A limit of 140 characters takes the ten accented ones (20 bytes) and 130
  // of the x (130 bytes), 150 bytes in all, and doesn't reach the y part.
  std::string text;
  for (int i = 0; i < 10; ++i) text += "\xC3\xA9";
  d.body_plain = text + std::string(140, 'x') + std::string(60, 'y');
  return d;
}

// Content that can't be decoded gives an empty string, which then shows up as a mismatch in the
// caller's comparison instead of stopping the helper.
std::string decoded_mime(const ParsedRequest& request) {
  std::string base64 =
      request.body.child("m:Items").child("t:Message").child("t:MimeContent").text().get();
  return tovrin_providers_common::text::base64_decode(base64).value_or("");
}

class EwsChanges : public ::testing::Test {
protected:
  // Has to be declared before provider, which is built from its context.
  Account account = Account::on_fixture();
  EwsMailProvider provider{account.context(), tovrin_domain::fixed_clock(kNow)};
  MessageId msg(const std::string& id) { return MessageId::create(account.id, id); }
};

}  // namespace

TEST_F(EwsChanges, CapabilitiesWithoutARequest) {
  Script script;
  auto caps = provider.discover_capabilities(account.id);
  // These groups are joined with &&, so one missing capability fails the whole line; the line with
  // || below fails as soon as one of its flags is set.
  EXPECT_TRUE(caps.supports_push && caps.supports_server_drafts && caps.supports_calendar && caps.supports_directory);
  EXPECT_TRUE(caps.supports_server_importance && caps.supports_server_follow_up_date && caps.supports_server_categories);
  EXPECT_FALSE(caps.supports_threading || caps.supports_server_search || caps.supports_tasks || caps.supports_contacts);
  EXPECT_TRUE(script.operations().empty());
}

// Uses one Script for four CreateItem calls: save, send, send, save. Each answer is queued just
// before its call, and parsed("CreateItem", 1) later picks the first of the two sends.
TEST_F(EwsChanges, SaveDraftAndSend) {
  Script script;
  script.reply("CreateItem", success("CreateItem", "<m:Items><t:Message><t:ItemId Id=\"D1\" ChangeKey=\"DK1\"/>"
                                                   "</t:Message></m:Items>"));
  auto draft = draft_for(account.id);
  auto saved = provider.save_draft(draft);
  EXPECT_EQ(saved.provider_message_id, "ewsitem:D1");
  EXPECT_EQ(saved.id, msg("ewsitem:D1"));
  // The local record is filed under the drafts folder at once, matching the folder named in the
  // request, without waiting for a sync.
  EXPECT_EQ(saved.mailbox_ids, std::vector<MailboxId>{MailboxId::create(account.id, "ewsdf:drafts")});
  EXPECT_EQ(saved.flags, std::vector<MessageFlag>{MessageFlag::draft});
  EXPECT_EQ(saved.sync_version, "ewsck:DK1");
  EXPECT_EQ(saved.sync_draft_state, true);
  EXPECT_EQ(saved.sync_read_state, std::nullopt);
  EXPECT_EQ(saved.from, (tovrin_domain::MailAddress{"Alice", "alice@example.com"}));
  EXPECT_EQ(saved.received_at, kNow);
  EXPECT_FALSE(saved.sent_at);
  EXPECT_TRUE(saved.store_has_body_payload);
  EXPECT_FALSE(saved.attachment_metadata_confirmed);
  // 140 characters, the ten two-byte ones counted once each.
  EXPECT_EQ(saved.snippet->size(), 150u);
  auto request = script.parsed("CreateItem");
  EXPECT_EQ(std::string(request.body.attribute("MessageDisposition").value()), "SaveOnly");
  EXPECT_EQ(std::string(request.body.child("m:SavedItemFolderId").child("t:DistinguishedFolderId").attribute("Id").value()),
            "drafts");
  std::string raw = decoded_mime(request);
  ASSERT_TRUE(saved.raw_rfc822);
  // The stored raw message has to equal the uploaded MIME byte for byte; otherwise the local copy
  // and the server's could disagree, for instance on the Message-ID.
  EXPECT_EQ(raw, std::string(saved.raw_rfc822->begin(), saved.raw_rfc822->end()));
  ASSERT_TRUE(saved.internet_message_id);
  EXPECT_NE(raw.find("Message-ID: " + *saved.internet_message_id + "\r\n"), std::string::npos);
  EXPECT_TRUE(saved.internet_message_id->starts_with("<") && saved.internet_message_id->ends_with(".invalid>"));

  script.reply("CreateItem", success("CreateItem", "<m:Items/>"));
  // The response holds no item, so there is no server id to take over. The record gets a generated
  // id made of a prefix, the clock's seconds and a further part.
  auto sent = provider.send_message(draft);
  // Two sends within one second keep records of their own.
  EXPECT_TRUE(sent.provider_message_id.starts_with("ews-sent:1700000123-")) << sent.provider_message_id;
  script.reply("CreateItem", success("CreateItem", "<m:Items/>"));
  // The clock stands still, so both ids share the same seconds. The difference has to come from
  // the part after the last dash.
  EXPECT_NE(provider.send_message(draft).provider_message_id, sent.provider_message_id);
  // Although the request stores the copy in sentitems, the returned record isn't assigned to any
  // mailbox.
  EXPECT_TRUE(sent.mailbox_ids.empty());
  EXPECT_EQ(sent.flags, std::vector<MessageFlag>{MessageFlag::read});
  EXPECT_EQ(sent.sent_at, kNow);
  EXPECT_EQ(sent.sync_read_state, true);
  EXPECT_FALSE(sent.sync_version);
  // Sending a draft creates a fresh Message-ID instead of reusing the one from the saved copy.
  EXPECT_NE(sent.internet_message_id, saved.internet_message_id);
  auto send_request = script.parsed("CreateItem", 1);
  EXPECT_EQ(std::string(send_request.body.attribute("MessageDisposition").value()), "SendAndSaveCopy");
  EXPECT_EQ(std::string(send_request.body.child("m:SavedItemFolderId").child("t:DistinguishedFolderId").attribute("Id").value()),
            "sentitems");

  script.reply("CreateItem", success("CreateItem", "<m:Items/>"));
  // With only HTML left there is no snippet, as none is derived from the markup. The response
  // again has no item id, so a generated one is used, this time behind the ewsitem: prefix of a
  // saved draft.
  draft.body_plain.reset();
  draft.body_html = "<p>only html</p>";
  auto no_id = provider.save_draft(draft);
  EXPECT_TRUE(no_id.provider_message_id.starts_with("ewsitem:ews-draft:1700000123-")) << no_id.provider_message_id;
  EXPECT_FALSE(no_id.snippet);
}

// The new copy is created before the old one is looked up and removed. In the opposite order, a
// failed create would leave the user with no draft on the server.
TEST_F(EwsChanges, SavingADraftAgainReplacesTheServerCopy) {
  Script script;
  script.reply("CreateItem", success("CreateItem", "<m:Items><t:Message><t:ItemId Id=\"D2\" ChangeKey=\"K\"/>"
                                                   "</t:Message></m:Items>"));
  script.handle("GetItem", echo_item);
  script.reply("DeleteItem", success("DeleteItem", ""));
  auto draft = draft_for(account.id);
  draft.server_draft_message_id = msg("ewsitem:D1");
  auto saved = provider.save_draft(draft);
  EXPECT_EQ(saved.provider_message_id, "ewsitem:D2");
  EXPECT_EQ(script.operations(), (std::vector<std::string>{"CreateItem", "GetItem", "DeleteItem"}));
  auto deletion = script.parsed("DeleteItem");
  // A replaced draft is removed for good, so repeated saves don't fill the Deleted Items folder
  // with old copies.
  EXPECT_EQ(std::string(deletion.body.attribute("DeleteType").value()), "HardDelete");
  EXPECT_EQ(std::string(deletion.body.child("m:ItemIds").child("t:ItemId").attribute("Id").value()), "D1");

  // The earlier copy is already gone: nothing to remove.
  Script again;
  // Requests from here on are recorded by this second Script, so the expected list below starts
  // afresh even though the first one is still in scope.
  again.reply("CreateItem", success("CreateItem", "<m:Items><t:Message><t:ItemId Id=\"D3\" ChangeKey=\"K\"/>"
                                                  "</t:Message></m:Items>"));
  again.reply("GetItem", gone());
  draft.server_draft_message_id = msg("ewsitem:D2");
  EXPECT_EQ(provider.save_draft(draft).provider_message_id, "ewsitem:D3");
  EXPECT_EQ(again.operations(), (std::vector<std::string>{"CreateItem", "GetItem"}));
}

// Only the presence of the read flag counts. A starred flag changes nothing in the request, and an
// empty list isn't a no-op: it marks the message as unread.
TEST_F(EwsChanges, FlagUpdatesSendOnlyTheReadState) {
  struct Case {
    std::vector<MessageFlag> flags;
    std::string is_read;
  };
  for (const Case& c : std::vector<Case>{{{MessageFlag::starred}, "false"},
                                         {{MessageFlag::read, MessageFlag::starred}, "true"},
                                         {{}, "false"}}) {
    Script script;
    script.handle("GetItem", echo_item);
    script.reply("UpdateItem", success("UpdateItem", ""));
    provider.update_flags(msg("ewsitem:AAA"), c.flags);
    auto update = script.parsed("UpdateItem");
    EXPECT_EQ(std::string(update.body.attribute("ConflictResolution").value()), "AutoResolve");
    auto change = update.body.child("m:ItemChanges").child("t:ItemChange");
    EXPECT_EQ(std::string(change.child("t:ItemId").attribute("ChangeKey").value()), "ck-AAA");
    auto field = change.child("t:Updates").child("t:SetItemField");
    EXPECT_EQ(std::string(field.child("t:FieldURI").attribute("FieldURI").value()), "message:IsRead");
    EXPECT_EQ(std::string(field.child("t:Message").child("t:IsRead").text().get()), c.is_read);
  }
}

// A conflict leads to a second lookup, and the update is repeated only if that lookup brings a
// different change key. Sending the same key again would have no better chance.
TEST_F(EwsChanges, FlagUpdateRetriesOnceWithANewerChangeKey) {
  Reply conflict = Reply::text(envelope(failure("UpdateItem", "ErrorIrresolvableConflict", "conflict")), 200);
  {
    Script script;
    // Answers for the same operation are used in the order they were queued, so the first lookup
    // sees "old" and the one after the conflict sees "new".
    script.reply("GetItem", Reply::text(envelope(item_ref_reply("AAA", "old")), 200));
    script.reply("GetItem", Reply::text(envelope(item_ref_reply("AAA", "new")), 200));
    script.reply("UpdateItem", conflict);
    script.reply("UpdateItem", success("UpdateItem", ""));
    provider.update_flags(msg("ewsitem:AAA"), {MessageFlag::read});
    EXPECT_EQ(script.operations(), (std::vector<std::string>{"GetItem", "UpdateItem", "GetItem", "UpdateItem"}));
    EXPECT_EQ(std::string(script.parsed("UpdateItem", 1).body.child("m:ItemChanges").child("t:ItemChange")
                              .child("t:ItemId").attribute("ChangeKey").value()),
              "new");
  }
  {
    Script script;
    // This handler gives ck-AAA for every lookup, so the key can't have changed. The conflict is
    // passed on to the caller after a single UpdateItem.
    script.handle("GetItem", echo_item);
    script.reply("UpdateItem", conflict);
    EXPECT_TRUE(fails_with([&] { provider.update_flags(msg("ewsitem:AAA"), {}); }, Kind::ServerRejected,
                           "ErrorIrresolvableConflict: conflict"));
    EXPECT_EQ(script.requests("UpdateItem").size(), 1u);
  }
  {
    Script script;
    // For a message that no longer exists there is no flag to set; the call returns normally and
    // sends no update.
    script.reply("GetItem", gone());
    provider.update_flags(msg("ewsitem:AAA"), {MessageFlag::read});
    EXPECT_EQ(script.operations(), std::vector<std::string>{"GetItem"});
  }
}

TEST_F(EwsChanges, MoveToFolders) {
  struct Case {
    std::string target;
    std::string element;
    std::string id;
  };
  // The ewsdf: prefix alone doesn't select the distinguished form: deleteditems gets it, while
  // outbox goes out as a plain t:FolderId. The last case puts a quote into the id, which has to be
  // escaped in the attribute.
  for (const Case& c : std::vector<Case>{{"ewsdf:deleteditems", "t:DistinguishedFolderId", "deleteditems"},
                                         {"ewsdf:outbox", "t:FolderId", "outbox"},
                                         {"ewsfid:F\"1", "t:FolderId", "F\"1"}}) {
    Script script;
    script.handle("GetItem", echo_item);
    script.reply("MoveItem", success("MoveItem", ""));
    provider.move_message(msg("ewsitem:M&1"), MailboxId::create(account.id, c.target));
    auto move = script.parsed("MoveItem");
    EXPECT_EQ(std::string(move.body.child("m:ToFolderId").child(c.element.c_str()).attribute("Id").value()), c.id);
    auto item = move.body.child("m:ItemIds").child("t:ItemId");
    EXPECT_EQ(std::string(item.attribute("Id").value()), "M&1");
    EXPECT_EQ(std::string(item.attribute("ChangeKey").value()), "ck-M&1");
  }
  Script script;
  script.reply("GetItem", gone());
  // Here a missing message is an error, unlike in flag updates and deletes: the caller asked for
  // it to be in another folder, and that can't be achieved.
  EXPECT_TRUE(fails_with([&] { provider.move_message(msg("ewsitem:X"), MailboxId::create(account.id, "ewsdf:inbox")); },
                         Kind::ParseFailed, "EWS: message not found"));
}

TEST_F(EwsChanges, DeleteSkipsGoneMessagesAndBatchesByFifty) {
  {
    Script script;
    script.reply("GetItem", gone());
    // A message that is already gone meets the goal of a delete, so the call succeeds after the
    // lookup and sends no DeleteItem.
    provider.delete_message(msg("ewsitem:GONE"));
    EXPECT_EQ(script.operations(), std::vector<std::string>{"GetItem"});
  }
  {
    Script script;
    script.handle("GetItem", echo_item);
    script.handle("DeleteItem", [](const RecordedRequest&) { return Reply::text(envelope(success("DeleteItem", "")), 200); });
    std::vector<MessageId> ids;
    // 120 is not a multiple of the batch size, so the last batch is a partial one: 50, 50 and 20.
    // Lookups aren't batched, hence one GetItem per message.
    for (int i = 0; i < 120; ++i) ids.push_back(msg("ewsitem:I" + std::to_string(i)));
    provider.ops().delete_messages(ids, false);
    EXPECT_EQ(script.requests("GetItem").size(), 120u);
    auto deletes = script.requests("DeleteItem");
    ASSERT_EQ(deletes.size(), 3u);
    std::vector<std::size_t> sizes;
    for (std::size_t i = 0; i < deletes.size(); ++i) {
      auto parsed = script.parsed("DeleteItem", i);
      EXPECT_EQ(std::string(parsed.body.attribute("DeleteType").value()), "MoveToDeletedItems");
      auto items = parsed.body.child("m:ItemIds").children("t:ItemId");
      sizes.push_back(static_cast<std::size_t>(std::distance(items.begin(), items.end())));
    }
    EXPECT_EQ(sizes, (std::vector<std::size_t>{50, 50, 20}));
    // Compares raw request text, including the line break and twelve blanks between items, so a
    // change to the request's indentation breaks this check. It shows that I0 carries its own key
    // and that I1 follows directly.
    EXPECT_NE(deletes[0].body.find("ck-I0\"/>\n            <t:ItemId Id=\"I1\""), std::string::npos);
  }
  {
    // A 404 from a proxy is a failure, never "already deleted".
    Script script;
    script.reply("GetItem", Reply::text("Not Found", 404));
    EXPECT_TRUE(fails_with([&] { provider.delete_message(msg("ewsitem:A")); }, Kind::ServerRejected,
                           "EWS HTTP 404: Not Found"));
  }
  // Ids with the local: prefix have no item on the server, so all three operations must refuse
  // them before the lookup. Sharing one Script lets the final check cover all three.
  Script script;
  for (auto op : std::vector<std::function<void()>>{
           [&] { provider.delete_message(msg("local:1")); },
           [&] { provider.update_flags(msg("local:1"), {}); },
           [&] { provider.move_message(msg("local:1"), MailboxId::create(account.id, "ewsdf:inbox")); },
       }) {
    EXPECT_TRUE(fails_with(op, Kind::ParseFailed, "EWS: not an EWS item id"));
  }
  EXPECT_TRUE(script.operations().empty());
}
