/*
 * Checks how the store writes, merges, lists, counts, searches and deletes messages. Each test
 * writes through the store and then looks from two sides: the store's own reads, and SQL on a
 * second connection to the same file, which shows the rows, the folder index and the full-text
 * index behind them. Three things must stay in step through it all: a message's row, its folder
 * index rows and its full-text row. Many tests work out the expected rows in plain code from the
 * batch they wrote, so that the order of results, ties included, is compared exactly.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>

#include "test_support.hpp"
#include "tovrin_domain/sync_rules.hpp"
#include "tovrin_mime/rfc822.hpp"
#include "tovrin_store/store.hpp"
#include "tovrin_wire/records.hpp"

using namespace fixtures;
using tovrin_domain::MailboxId;
using tovrin_domain::Message;
using tovrin_domain::MessageId;
using tovrin_store::MailStore;
using tovrin_store::MessageCounts;
using tovrin_store::StoreError;
using tovrin_domain::Timestamp;

// Gives each test one account with three folders, a store, and a second connection that sees what
// the store has committed. Tests that need another account or folder add it themselves, since
// messages of an unknown account are refused and unknown folders get no index row.
class StoreMessages : public ::testing::Test {
 protected:
  void SetUp() override {
    store.upsert_account(account(id));
    for (auto f : {"INBOX", "Archive", "local-outbox"}) store.upsert_mailbox(mailbox(id, f));
  }
  // Reads the folder index itself, not the folder list in the message's column. The two can
  // differ, as the column also keeps folders that have no index row. Sorted by folder id, so that
  // results compare with a fixed list.
  std::vector<std::string> folders_of(const std::string& msg) {
    std::vector<std::string> out;
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(raw.get(), "SELECT providerMailboxId FROM mailboxMessageIndex WHERE providerMessageId = ? "
                       "ORDER BY providerMailboxId", -1, &st, nullptr);
    // SQLITE_TRANSIENT makes SQLite take its own copy of the text, so the binding does not depend
    // on how long the argument lives.
    sqlite3_bind_text(st, 1, msg.c_str(), -1, SQLITE_TRANSIENT);
    while (sqlite3_step(st) == SQLITE_ROW) out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    sqlite3_finalize(st);
    return out;
  }
  // A message as a fetch delivers it: its source, and the bodies decoded from that source.
  Message fetched_from(const std::string& name, const std::string& source) {
    // Parsing the same bytes that are stored as the source is what makes the bodies equal to what
    // the store can decode from that source. Tests that need bodies of another origin overwrite
    // them afterwards.
    auto m = message(id, name, {"INBOX"}, 100);
    m.raw_rfc822 = tovrin_domain::Bytes(source.begin(), source.end());
    auto parsed = tovrin_mime::rfc822::parse_rfc822(source);
    m.body_plain = parsed.text_plain;
    m.body_html = parsed.text_html;
    return m;
  }
  // Reduces a result to its ids in the order received, so one comparison checks the members, the
  // order and the absence of duplicates.
  std::vector<std::string> ids(const std::vector<Message>& list) {
    std::vector<std::string> out;
    for (auto& m : list) out.push_back(m.provider_message_id);
    return out;
  }
  // Declaration order matters here: path needs dir, and both store and raw open path. The store
  // opens the file before raw does, and on destruction raw is closed first, then the store, then
  // the directory object goes.
  TempDir dir;
  std::string path = dir.file("db.sqlite");
  MailStore store = MailStore::open(path);
  RawDb raw{path};
  tovrin_domain::AccountId id = account_id(1);
};

// A message marked too large keeps its size, and whether that size is only the least it can be
// (the server did not say it), in every read: the record, the display rows and their JSON text,
// which the records' own writing gives byte for byte. A later mark with a size replaces it; a
// marked message waits for no body.
TEST_F(StoreMessages, ATooLargeMarkKeepsWhetherItsSizeIsTheLeastItCanBe) {
  store.upsert_messages({message(id, "sized", {"INBOX"}, 100), message(id, "unsaid", {"INBOX"}, 200),
                         message(id, "plain", {"INBOX"}, 300)});
  const MailboxId inbox{id, "INBOX"};
  const MessageId sized{id, "sized"}, unsaid{id, "unsaid"};
  // 192 MiB is 201326592 bytes, so the size marked for the unsaid message, one more, is the
  // 201326593 looked for in the JSON text below.
  constexpr std::uint64_t kHeld = std::uint64_t{192} << 20;
  store.mark_messages_too_large({{sized, 5000}, {unsaid, kHeld + 1, true}});
  // One message is checked through three reads, as each builds its message on its own path. The
  // ASSERT lines leave only this lambda when they fail, so the checks for the other messages still
  // run; the trace names the message concerned.
  const auto check = [&](const MessageId& m, std::optional<std::uint64_t> bytes, bool at_least) {
    SCOPED_TRACE(m.provider_message_id);
    const auto loaded = store.load_message(m);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->too_large_bytes, bytes);
    EXPECT_EQ(loaded->too_large_at_least, at_least);
    const auto text = store.load_message_text(m);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->too_large_bytes, bytes);
    EXPECT_EQ(text->too_large_at_least, at_least);
    const auto rows = store.list_messages_for_display(inbox);
    const auto row = std::find_if(rows.begin(), rows.end(), [&](const Message& r) { return r.id == m; });
    ASSERT_NE(row, rows.end());
    EXPECT_EQ(row->too_large_bytes, bytes);
    EXPECT_EQ(row->too_large_at_least, at_least);
  };
  check(sized, 5000, false);
  check(unsaid, kHeld + 1, true);
  check(MessageId{id, "plain"}, std::nullopt, false);
  // The JSON list is compared with the serialized display rows, so a field added to one writer and
  // not to the other shows up here. The closing brace after 5000 in the check below also proves
  // that an exact size is followed by no tooLargeAtLeast field.
  const auto listed = store.list_messages_for_display_json(inbox);
  EXPECT_EQ(listed.json, tovrin_wire::to_json(store.list_messages_for_display(inbox)));
  EXPECT_NE(listed.json.find(R"("tooLargeBytes":201326593,"tooLargeAtLeast":true)"), std::string::npos);
  EXPECT_NE(listed.json.find(R"("tooLargeBytes":5000})"), std::string::npos);
  const auto read_back = tovrin_wire::from_json<Message>(tovrin_wire::to_json(*store.load_message(unsaid)));
  EXPECT_TRUE(read_back.too_large_at_least);
  // A limit of -1 asks for all pending messages. Without the size mark a message that lacks its
  // body would be fetched again and again; the mark has to keep both of these off the list.
  for (const auto& pending : store.list_messages_pending_list_display(inbox, -1))
    EXPECT_TRUE(pending.id != sized && pending.id != unsaid) << pending.provider_message_id;
  // The server tells its size after all.
  store.mark_messages_too_large({{unsaid, 300u << 20}});
  // The new mark, 300 MiB or 314572800 bytes, was given without the third value, and that also
  // clears the earlier flag: the size is now exact, not a lower limit.
  check(unsaid, 300u << 20, false);
}

TEST_F(StoreMessages, UnknownAccountWritesNothing) {
  try {
    // Account 5 is never stored. FAIL stands after the call because a write that returns normally
    // is itself the failure; the count afterwards shows that no row was left behind by the refused
    // write.
    store.upsert_message(message(account_id(5), "m", {}));
    FAIL();
  } catch (const StoreError& e) {
    EXPECT_STREQ(e.what(), "account not found");
  }
  EXPECT_EQ(raw.count("SELECT COUNT(*) FROM messages"), 0);
}

TEST_F(StoreMessages, FolderIndexRebuildRules) {
  // The index is rebuilt from the folder list a write brings, with one exception shown by the next
  // write: an empty list says nothing about folders and leaves the stored index rows, here Archive
  // and INBOX. For a message not stored before there is nothing to keep, so it ends in no folder.
  store.upsert_message(message(id, "m", {"INBOX", "Archive"}));
  store.upsert_message(message(id, "m", {}));
  EXPECT_EQ(folders_of("m"), (std::vector<std::string>{"Archive", "INBOX"}));
  store.upsert_message(message(id, "new", {}));
  EXPECT_TRUE(folders_of("new").empty());
  auto moved = message(id, "m", {"Archive", "Missing"});
  // Of the three folders listed, only Archive belongs to this account and is stored. Missing has
  // no mailbox row and the INBOX named here is account 2's, so neither may get an index row; INBOX
  // of this account drops out because a list that is not empty replaces the old one.
  moved.mailbox_ids.push_back(MailboxId{account_id(2), "INBOX"});
  store.upsert_message(moved);
  EXPECT_EQ(folders_of("m"), (std::vector<std::string>{"Archive"}));
  auto loaded = store.load_message(MessageId{id, "m"});
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->mailbox_ids.size(), 3u);  // the column keeps the list as given
}

// Folders counted together count a message once however many of them hold it, in any order;
// folders of other accounts add their own; from a time on only what was received since.
TEST_F(StoreMessages, CountsTogetherCountEachMessageOnce) {
  const auto other = account_id(2);
  store.upsert_account(account(other));
  store.upsert_mailbox(mailbox(id, "Label_7"));
  store.upsert_mailbox(mailbox(other, "INBOX"));
  // The one read message among them: it is in the totals of INBOX and Label_7 but not in their
  // unread counts, which is why unread is one less than the total wherever either folder is
  // counted.
  auto read_in_both = message(id, "both-read", {"INBOX", "Label_7"}, 2002);
  read_in_both.flags = {tovrin_domain::MessageFlag::read};
  store.upsert_messages({message(id, "both", {"INBOX", "Label_7"}, 2001), read_in_both,
                         message(id, "inbox-only", {"INBOX"}, 2003), message(id, "label-only", {"Label_7"}, 2004),
                         message(id, "archived", {"Archive"}, 2005), message(other, "theirs", {"INBOX"}, 2006),
                         message(id, "three", {"INBOX", "Label_7", "Archive"}, 2007)});
  // INBOX holds both, both-read, inbox-only and three, so 3 unread of 4. Label_7 adds just
  // label-only to that, so the two together give 4 of 5, not the 7 of 8 that adding up the single
  // counts for INBOX and Label_7 would give.
  const MailboxId inbox{id, "INBOX"}, label{id, "Label_7"}, archive{id, "Archive"}, theirs{other, "INBOX"};
  struct Case {
    const char* name;
    std::vector<MailboxId> folders;
    std::optional<Timestamp> since;
    MessageCounts expected;  // unread, total
  };
  const std::vector<Case> cases = {
      {"one folder", {inbox}, std::nullopt, {3, 4}},
      {"a folder named twice", {inbox, inbox}, std::nullopt, {3, 4}},
      {"two folders sharing three messages", {inbox, label}, std::nullopt, {4, 5}},
      {"from a time on", {inbox, label}, at(2002), {3, 4}},
      {"two folders sharing one", {archive, inbox}, std::nullopt, {4, 5}},
      {"three folders, one message in all", {archive, label, inbox}, std::nullopt, {5, 6}},
      {"with another account's inbox", {label, inbox, theirs}, std::nullopt, {5, 6}},
      {"none", {}, std::nullopt, {0, 0}},
  };
  // From 2002 on, INBOX and Label_7 lose the message received at 2001 but keep the one received at
  // exactly 2002, so the result is 3 unread of 4: the lower limit is included. An empty folder
  // list gives zero for both numbers.
  for (const auto& c : cases) EXPECT_EQ(store.message_counts_together(c.folders, c.since), c.expected) << c.name;
  // Each folder alone still counts its own copy.
  EXPECT_EQ(store.message_counts(label), (MessageCounts{3, 4}));
}

TEST_F(StoreMessages, MergeKeepsLocalDataOfStoredCopy) {
  // The stored copy carries what a later listing usually lacks: a source, an HTML body, a colour
  // and a read flag. The second copy then leaves out or empties each body, so whatever is read
  // back for these must come from the stored row.
  auto first = message(id, "m", {"INBOX"});
  first.body_html = "<p>html</p>";
  first.raw_rfc822 = tovrin_domain::Bytes{'r', 'a', 'w'};
  first.category = tovrin_domain::MessageColorCategory::green;
  first.flags = {tovrin_domain::MessageFlag::read};
  store.upsert_message(first);
  auto fresh = message(id, "m", {"INBOX"});
  fresh.body_plain.reset();
  // An empty HTML body counts as a missing one in the merge, just like the plain body that is
  // reset above. Were it taken as a value, it would wipe the stored HTML.
  fresh.body_html = "";
  fresh.attachment_metadata_confirmed = false;
  fresh.subject = "New subject";
  store.upsert_message(fresh);
  auto m = store.load_message(MessageId{id, "m"}).value();
  EXPECT_EQ(m.body_plain, "Body of m");
  EXPECT_EQ(m.body_html, "<p>html</p>");
  EXPECT_EQ(m.raw_rfc822, first.raw_rfc822);
  EXPECT_EQ(m.category, tovrin_domain::MessageColorCategory::green);
  EXPECT_EQ(m.flags, std::vector<tovrin_domain::MessageFlag>{tovrin_domain::MessageFlag::read});
  // Not all is kept: the confirmation of the attachment data and the subject follow the incoming
  // copy, even where the stored confirmation was the stronger one.
  EXPECT_FALSE(m.attachment_metadata_confirmed);
  EXPECT_EQ(m.subject, "New subject");
  EXPECT_TRUE(m.store_has_body_payload);
  // The full-text row follows the new copy.
  EXPECT_EQ(raw.count("SELECT COUNT(*) FROM messagesFts WHERE messagesFts MATCH 'subject:new'"), 1);
  // A second row here would mean that the rewrite added the new text without taking out the old.
  EXPECT_EQ(raw.count("SELECT COUNT(*) FROM messagesFts"), 1);
}

// A write keeps stored local values the new copy lacks, so clearing goes through its own
// operation; once cleared, a later copy without the values does not bring them back.
TEST_F(StoreMessages, ClearedFollowUpAndCategoryStayCleared) {
  auto first = message(id, "m", {"INBOX"});
  first.category = tovrin_domain::MessageColorCategory::green;
  first.follow_up_at = at(500);
  store.upsert_message(first);
  // This copy has neither a follow-up time nor a category. It is written twice: once while the row
  // still has both, where the category survives, and again after both are cleared, where they must
  // stay away.
  auto without = message(id, "m", {"INBOX"});
  store.upsert_message(without);
  EXPECT_TRUE(store.load_message(MessageId{id, "m"})->category);

  EXPECT_TRUE(store.clear_message_metadata(MessageId{id, "m"}, false, true));
  // The two switches act independently: the first stands for the follow-up time, the second for
  // the category. With false and true the category is gone and the time of 500 remains; the second
  // call clears the time in turn.
  auto m = store.load_message(MessageId{id, "m"}).value();
  EXPECT_FALSE(m.category);
  EXPECT_EQ(m.follow_up_at, at(500));
  EXPECT_TRUE(store.clear_message_metadata(MessageId{id, "m"}, true, false));
  store.upsert_message(without);
  m = store.load_message(MessageId{id, "m"}).value();
  EXPECT_FALSE(m.category);
  EXPECT_FALSE(m.follow_up_at);
  // The result says whether the message was found, so an id that is not stored gives false and
  // raises no error.
  EXPECT_FALSE(store.clear_message_metadata(MessageId{id, "missing"}, true, true));
}

TEST_F(StoreMessages, ReadFallbacksForUnreadableValues) {
  // The clock is fixed because an unreadable received time falls back to the current time; with
  // the real clock the check against 5 could not be exact.
  store.set_clock(tovrin_domain::fixed_clock(at(5)));
  store.upsert_message(message(id, "m", {"INBOX"}));
  raw.exec("UPDATE messages SET receivedAt = 'garbage', category = 'Green', fromJSON = 'nope', flagsJSON = "
           "'[\"read\",\"bogus\"]'");
  auto m = store.load_message(MessageId{id, "m"}).value();
  EXPECT_EQ(m.received_at, at(5));
  // Each unreadable value falls back on its own and the message still loads. Green with a capital
  // is no known category, the broken sender gives an empty address, and one unknown flag empties
  // the whole list, the valid read flag with it.
  EXPECT_FALSE(m.category);
  EXPECT_EQ(m.from.email, "");
  EXPECT_TRUE(m.flags.empty());
  raw.exec("UPDATE messages SET subject = x'00'");
  // There is no fallback for the subject: a blob in place of its text fails the whole load.
  EXPECT_THROW(store.load_message(MessageId{id, "m"}), StoreError);
}

TEST_F(StoreMessages, FromTextWithEmptyName) {
  auto m = message(id, "m", {"INBOX"});
  m.from.name = "";
  store.upsert_message(m);
  // The leading space comes from joining name and address with a space whenever a name is present,
  // even an empty one. An address without a name is put in alone, and recipients give their
  // address only.
  EXPECT_EQ(raw.text("SELECT fromText FROM messagesFts"), " alice@example.com");
  EXPECT_EQ(raw.text("SELECT toText FROM messagesFts"), "bob@example.com");
}

TEST_F(StoreMessages, UpperCaseAccountIsReadAndMergedUnderOneId) {
  // The number is chosen for its hex letters, since an id of digits alone reads the same in both
  // cases. The account row goes in by SQL with the upper-case text, so the stored id differs from
  // the lower-case text that the id normally gives.
  const auto upper = account_id(0xabcdef);
  raw.exec("INSERT INTO accounts (id, displayName, emailAddress, providerType, authType, createdAt, updatedAt) "
           "VALUES ('" + upper.uuid.to_upper_string() + "', 'U', 'u@x', 'gmail', 'none', 't', 't')");
  store.upsert_mailbox(mailbox(upper, "INBOX"));
  auto m = message(upper, "m", {"INBOX"});
  m.body_html = "<b>kept</b>";
  store.upsert_message(m);
  // This copy has no HTML body. That the body is still there afterwards proves that the write
  // found the stored row under its upper-case id and merged with it, instead of starting a second
  // row in lower case.
  auto fresh = message(upper, "m", {"INBOX"});
  store.upsert_message(fresh);
  EXPECT_EQ(raw.count("SELECT COUNT(*) FROM messages WHERE providerMessageId = 'm' AND accountId = '" +
                      upper.uuid.to_upper_string() + "'"),
            1);
  auto loaded = store.load_message(MessageId{upper, "m"});
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->body_html, "<b>kept</b>");
  EXPECT_EQ(store.list_messages(MailboxId{upper, "INBOX"}).size(), 1u);
  EXPECT_EQ(store.search_messages(upper, "kept", 10).size(), 1u);
}

// What a sync's merge reads of the stored copy: merged over it, any fetched copy comes out as it
// does over the whole load, whatever the row holds and whichever text its account is stored under.
TEST_F(StoreMessages, TheMergesReadOfAStoredCopyMergesAsTheWholeLoad) {
  using tovrin_domain::MessageFlag;
  // Each stored form is tried under both accounts, as the light read has to find its row by the id
  // text stored in the accounts table and not by the text of the id it is given.
  const auto upper = account_id(0xabcdef);
  raw.exec("INSERT INTO accounts (id, displayName, emailAddress, providerType, authType, createdAt, updatedAt) "
           "VALUES ('" + upper.uuid.to_upper_string() + "', 'U', 'u@x', 'gmail', 'none', 't', 't')");
  store.upsert_mailbox(mailbox(upper, "INBOX"));
  // Used for two stored forms below: one whose plain body equals what this source decodes to, and
  // one whose body says something else. Where the bodies are read from is a different matter for
  // each, yet the merge must come out the same.
  const std::string source = "Subject: s\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nfrom the source\r\n";
  struct Stored {
    const char* name;
    std::function<void(Message&)> make;
  };
  const Stored stored[] = {
      {"stub", [](Message& m) {
         m.body_plain.reset();
         m.snippet.reset();
         m.attachment_metadata_confirmed = false;
       }},
      {"bodies, no source", [](Message& m) { m.body_html = "<p>stored html</p>"; }},
      {"local data", [](Message& m) {
         m.flags = {MessageFlag::read, MessageFlag::starred, MessageFlag::answered};
         m.follow_up_at = at(1800000000);
         m.category = tovrin_domain::MessageColorCategory::purple;
         m.from = tovrin_domain::MailAddress{"Stored Name", "s@example.org"};
         m.attachments = {{"a.pdf", "application/pdf", 12, 2, std::nullopt}};
       }},
      {"source, bodies read from it", [&](Message& m) {
         m.raw_rfc822 = tovrin_domain::Bytes(source.begin(), source.end());
         m.body_plain = tovrin_mime::rfc822::parse_rfc822(source).text_plain;
       }},
      {"source, bodies of its own", [&](Message& m) {
         m.raw_rfc822 = tovrin_domain::Bytes(source.begin(), source.end());
         m.body_plain = "not what the source says";
       }},
  };
  // Fetched copies: whole, and one the merge fills from the stored copy wherever it can.
  const auto fetched = [](const tovrin_domain::AccountId& account) {
    // The first fetched copy brings a source of its own and a read state, so the merge has little
    // to fill in. The second has its ids and a sender without a name and leaves the rest empty, so
    // that nearly all of it depends on what the light read returned.
    std::vector<Message> out;
    auto whole = message(account, "m", {"INBOX"}, 1700000500);
    whole.raw_rfc822 = tovrin_domain::Bytes{'x'};
    whole.sync_read_state = false;
    out.push_back(whole);
    Message bare;
    bare.id = whole.id;
    bare.account_id = account;
    bare.provider_message_id = "m";
    bare.from = tovrin_domain::MailAddress{std::nullopt, "s@example.org"};
    out.push_back(bare);
    return out;
  };
  for (const auto& account : {id, upper}) {
    for (const auto& s : stored) {
      SCOPED_TRACE(std::string(s.name) + (account == upper ? ", upper-case account" : ""));
      auto m = message(account, "m", {"INBOX"});
      s.make(m);
      store.upsert_message(m);
      const MessageId key{account, "m"};
      for (const bool large : {true, false}) {
        // The flag tells the light read which full load it must match: with true the merge equals
        // that over load_message, with false that over load_message_to_rewrite. In all, 2
        // accounts, 5 stored forms, 2 flags and 2 fetched copies make 40 comparisons.
        const auto light = store.load_message_to_merge(key, large);
        const auto whole = large ? store.load_message(key) : store.load_message_to_rewrite(key);
        ASSERT_TRUE(light);
        ASSERT_TRUE(whole);
        for (const auto& incoming : fetched(account))
          EXPECT_EQ(tovrin_domain::merge::with_preserved_local_metadata(incoming, *light),
                    tovrin_domain::merge::with_preserved_local_metadata(incoming, *whole));
      }
      // The row must go before the next form is written. Otherwise that write would merge with it,
      // and a stub, for one, would inherit the bodies of the form before.
      store.delete_message(key);
    }
  }
  // With the last row deleted there is nothing to merge with, and the read says so with an empty
  // result.
  EXPECT_FALSE(store.load_message_to_merge(MessageId{id, "m"}, true));
}

TEST_F(StoreMessages, ChunkedDeletesAndAgeDeleteSparesOutbox) {
  std::vector<Message> batch;
  // The 401 messages are received at 1000 to 1400, and the limit used below is 1401, so each of
  // them is older than the limit. The unsent one, at 10, is older still and stays only because it
  // lies in local-outbox.
  for (int i = 0; i < 401; ++i) batch.push_back(message(id, "m" + std::to_string(i), {"INBOX"}, 1000 + i));
  batch.push_back(message(id, "unsent", {"local-outbox"}, 10));
  store.upsert_messages(batch);
  store.delete_messages_received_before(id, at(1000 + 401));
  EXPECT_EQ(raw.text("SELECT group_concat(providerMessageId) FROM messages"), "unsent");
  EXPECT_EQ(raw.count("SELECT COUNT(*) FROM messagesFts"), 1);
  // An explicit delete does reach into the outbox, and an id that was never stored does not
  // disturb the others in the same call. After it no row may be left in the messages, the
  // full-text table or the folder index.
  store.delete_messages({MessageId{id, "unsent"}, MessageId{id, "never-stored"}});
  EXPECT_EQ(raw.count("SELECT COUNT(*) FROM messages"), 0);
  EXPECT_EQ(raw.count("SELECT COUNT(*) FROM messagesFts"), 0);
  EXPECT_EQ(raw.count("SELECT COUNT(*) FROM mailboxMessageIndex"), 0);
}

// The ready condition (body complete) decides what waits for a body; every message is listed
// and counted from its header on.
TEST_F(StoreMessages, ReadyConditionDecidesPendingBodiesNotTheList) {
  struct Case {
    const char* id;
    std::optional<std::string> plain;
    bool confirmed;
    std::vector<tovrin_domain::MessageAttachment> attachments;
    bool ready;
  };
  // A body of spaces is not ready while a single newline is, an unconfirmed attachment state holds
  // a message back even with a body, and no body at all is not ready either. Attachments by
  // themselves do not hold a message back.
  const std::vector<Case> cases = {
      {"spaces", "   ", true, {}, false},
      {"newline", "\n", true, {}, true},
      {"unconfirmed", "body", false, {}, false},
      {"with-attachment", "body", false, {{"a.txt", "text/plain", 3, std::nullopt, std::nullopt}}, true},
      {"nobody", std::nullopt, true, {}, false},
  };
  std::vector<Message> batch;
  int t = 0;
  for (auto& c : cases) {
    // The times run from 2001 for the first case to 2005 for the last, which puts the list, newest
    // first, in the reverse of the table's order.
    auto m = message(id, c.id, {"INBOX"}, 2000 + ++t);
    m.body_plain = c.plain;
    m.attachment_metadata_confirmed = c.confirmed;
    m.attachments = c.attachments;
    if (std::string(c.id) == "newline") m.flags = {tovrin_domain::MessageFlag::read};
    batch.push_back(m);
  }
  store.upsert_messages(batch);
  const MailboxId inbox{id, "INBOX"};
  EXPECT_EQ(ids(store.list_messages_for_display(inbox)),
            (std::vector<std::string>{"nobody", "with-attachment", "unconfirmed", "newline", "spaces"}));
  // Pending messages come newest first too, and the limit of 2 in the next check cuts that list
  // while -1 leaves it whole.
  EXPECT_EQ(ids(store.list_messages_pending_list_display(inbox, -1)),
            (std::vector<std::string>{"nobody", "unconfirmed", "spaces"}));
  EXPECT_EQ(store.list_messages_pending_list_display(inbox, 2).size(), 2u);
  EXPECT_EQ(store.list_messages(inbox).size(), 5u);
  EXPECT_EQ(store.list_messages_for_display(inbox, 1).size(), 1u);
  // A row without its body says so, and shows no attachment mark until it is known.
  for (auto& m : store.list_messages_for_display(inbox))
    EXPECT_EQ(m.store_has_body_payload && m.is_ready_for_mail_list(),
              std::string(m.provider_message_id) == "with-attachment" || m.provider_message_id == "newline")
        << m.provider_message_id;
  auto counts = store.message_counts(inbox);
  EXPECT_EQ(counts.total, 5);
  // Five messages with the newline one marked read leave four unread; that three of the five still
  // wait for a body does not matter to the counts.
  EXPECT_EQ(counts.unread, 4);
  EXPECT_EQ(store.message_counts(inbox, at(2004)).total, 2);  // received exactly then counts
  // These rows are made for a list, so they carry no plain body even where the row has one stored.
  for (auto& m : store.list_messages(inbox)) EXPECT_FALSE(m.body_plain);
  // Everything in the local outbox is ready.
  auto bare = message(id, "queued", {"local-outbox"});
  // With its body removed this message would be pending in any other folder; here it is counted as
  // soon as it is written.
  bare.body_plain.reset();
  store.upsert_message(bare);
  EXPECT_EQ(store.message_counts(MailboxId{id, "local-outbox"}).total, 1);
}

// Walking a folder's display list page by page gives every row once, newest first and ties by
// descending id, for any page size, with or without its body; other folders stay out.
TEST_F(StoreMessages, DisplayListPagesWalkTheWholeListOnce) {
  std::vector<Message> batch;
  for (int i = 0; i < 23; ++i) {
    // The id starts with i modulo 10, so the order of ids differs from the order of writing, and a
    // tie broken by insertion order would be noticed. With i modulo 7 equal to 3, the messages 3,
    // 10 and 17 go to Archive, which leaves 20 in INBOX; 4, 9, 14 and 19 have no body.
    auto m = message(id, "m" + std::to_string(i % 10) + "-" + std::to_string(i), {i % 7 == 3 ? "Archive" : "INBOX"},
                     1000 + i / 3);  // three messages to a second: ties cross page ends
    if (i % 5 == 4) m.body_plain.reset();  // no body yet
    batch.push_back(m);
  }
  store.upsert_messages(batch);
  const MailboxId inbox{id, "INBOX"};
  auto expected = store.list_messages_for_display(inbox);
  // The order is worked out here again, by time and then by id, both descending, so the pages are
  // held against the rule itself and not merely against the unpaged list.
  std::sort(expected.begin(), expected.end(), [](const Message& a, const Message& b) {
    return a.received_at != b.received_at ? a.received_at > b.received_at
                                          : a.provider_message_id > b.provider_message_id;
  });
  ASSERT_EQ(expected.size(), 20u);
  EXPECT_EQ(std::count_if(expected.begin(), expected.end(), [](const Message& m) { return !m.store_has_body_payload; }),
            4);
  // With 20 rows, a limit of 1 needs 20 full pages, which is also the cap of the loop; a limit of
  // 2 gives 10 full pages and then an empty one, and 50 gives one short page that ends the walk at
  // once.
  for (int limit : {1, 2, 3, 7, 16, 50}) {
    std::vector<Message> walked;
    std::optional<tovrin_store::DisplayListCursor> after;
    for (int pages = 0; pages < 20; ++pages) {
      auto page = store.list_messages_for_display_page(inbox, limit, after);
      EXPECT_LE(page.size(), static_cast<std::size_t>(limit));
      walked.insert(walked.end(), page.begin(), page.end());
      if (page.size() < static_cast<std::size_t>(limit)) break;
      // The next page starts after the last row's time and id together. With the time alone, a
      // page that ends inside a group of equal times would either repeat the rest of the group or
      // skip it.
      after = tovrin_store::DisplayListCursor{page.back().received_at, page.back().provider_message_id};
    }
    EXPECT_EQ(ids(walked), ids(expected)) << "limit " << limit;
  }
  EXPECT_EQ(ids(store.list_messages_for_display_page(inbox, 3, std::nullopt)),
            ids(std::vector<Message>(expected.begin(), expected.begin() + 3)));
  // A limit of zero or less is refused here, unlike the plain list reads where -1 means no limit.
  // An unknown folder is no error and gives an empty page.
  for (int bad : {0, -1}) EXPECT_THROW(store.list_messages_for_display_page(inbox, bad, std::nullopt), StoreError);
  EXPECT_TRUE(store.list_messages_for_display_page(MailboxId{id, "nowhere"}, 5, std::nullopt).empty());
}

TEST_F(StoreMessages, SearchTermsAndErrors) {
  // Both subjects begin with the same word and differ in the second, so one term finds both,
  // newest first, and a second term has to narrow the result to one.
  auto a = message(id, "a", {"INBOX"}, 100);
  a.subject = "Quarterly report";
  auto b = message(id, "b", {"Archive"}, 200);
  b.subject = "Quarterly numbers";
  store.upsert_messages({a, b});
  EXPECT_EQ(ids(store.search_messages(id, "  quart  ", 10)), (std::vector<std::string>{"b", "a"}));
  // All terms must match, each as the start of a word. The quote inside the second term is
  // dropped, which leaves report; were it passed on, it would end the quoted term early.
  EXPECT_EQ(ids(store.search_messages(id, "quart rep\"ort", 10)), (std::vector<std::string>{"a"}));
  // Input that leaves no term, quotes alone or blanks alone, gives no results and no error. An
  // empty full-text expression would otherwise be rejected by SQLite.
  EXPECT_TRUE(store.search_messages(id, "\"\"", 10).empty());
  EXPECT_TRUE(store.search_messages(id, "   ", 10).empty());
  EXPECT_EQ(store.search_messages(id, "quarterly", 1).size(), 1u);
  // The advanced search takes the full-text expression as it is, which allows a column filter such
  // as subject: and a prefix star. The price is that a broken expression, as tried next, comes
  // back as an error of the kind Sqlite.
  EXPECT_EQ(ids(store.search_messages_advanced(id, "subject:\"quart\"*", std::string("Archive"), 10)),
            (std::vector<std::string>{"b"}));
  try {
    store.search_messages_advanced(id, "\"unbalanced", std::nullopt, 10);
    FAIL();
  } catch (const StoreError& e) {
    EXPECT_EQ(e.kind(), StoreError::Kind::Sqlite);
  }
  // Searching an account that is not stored finds nothing and does not throw, unlike writing a
  // message for one.
  EXPECT_TRUE(store.search_messages(account_id(2), "quarterly", 10).empty());
}

TEST_F(StoreMessages, LoadMessagesMapsFoundIds) {
  store.upsert_message(message(id, "a", {"INBOX"}));
  // The result is keyed by id: an id asked for twice appears once, and one that is not stored is
  // left out without an error.
  auto map = store.load_messages({MessageId{id, "a"}, MessageId{id, "zz"}, MessageId{id, "a"}});
  ASSERT_EQ(map.size(), 1u);
  EXPECT_EQ(map.begin()->first, (MessageId{id, "a"}));
}

// The rows named by id are list_messages' own rows, in its order, and nothing else.
TEST_F(StoreMessages, NamedRowsAreTheListsRowsOfThoseIdsOnly) {
  std::vector<Message> batch;
  for (int i = 0; i < 12; ++i) {
    // Three messages share each second, and 3, 7 and 11 go to Archive. The time decides first,
    // then the id in descending order, so within one second the order depends on how the names
    // compare.
    auto m = message(id, "n" + std::to_string(i), {i % 4 == 3 ? "Archive" : "INBOX"}, 1000 + i / 3);  // ties
    if (i % 5 == 1) m.body_plain.reset();
    batch.push_back(m);
  }
  // Spaces around an id are part of it, so this name checks that a lookup does not trim either
  // side.
  batch.push_back(message(id, " padded ", {"INBOX"}, 1000));
  store.upsert_messages(batch);
  const MailboxId inbox{id, "INBOX"};
  const auto whole = store.list_messages(inbox);
  struct Case {
    std::vector<std::string> asked;
    std::vector<std::string> listed;  // in list order
  };
  // Ids compare as bytes: n9 and n10 have the same time and n9 comes first, because the character
  // 9 is greater than 1. N0 with its capital, n0 with a trailing space and padded without its
  // spaces match nothing.
  for (const Case& c : std::vector<Case>{
           {{}, {}},
           {{"n0"}, {"n0"}},
           {{"n0", "n2", "n1", "n2"}, {"n2", "n1", "n0"}},                      // list order, once each
           {{"n3", "n7", "n11", "n4", "gone"}, {"n4"}},                         // another folder's, or none
           {{" padded ", "padded", "N0", "n0 "}, {" padded "}},                 // byte for byte
           {{"n5", "n6", "n8", "n10", "n9"}, {"n9", "n10", "n8", "n6", "n5"}},  // ties by id, bytes
       }) {
    const auto named = store.list_messages_named(inbox, c.asked);
    EXPECT_EQ(ids(named), c.listed) << ::testing::PrintToString(c.asked);
    for (const auto& m : named) {
      // Comparing with the row of the full list checks the fields as well as the id: both reads
      // must fill a message in the same way.
      auto same = std::find_if(whole.begin(), whole.end(), [&](const Message& w) { return w.id == m.id; });
      ASSERT_NE(same, whole.end());
      EXPECT_EQ(m, *same) << m.provider_message_id;
    }
  }
  std::vector<std::string> all;
  for (const auto& m : whole) all.push_back(m.provider_message_id);
  // Asking in exactly the reverse order shows that the result follows the list and not the
  // request. The same ids under account 2, which is not stored here, give nothing.
  std::reverse(all.begin(), all.end());
  EXPECT_EQ(ids(store.list_messages_named(inbox, all)), ids(whole));
  EXPECT_TRUE(store.list_messages_named(MailboxId{account_id(2), "INBOX"}, all).empty());
}

TEST_F(StoreMessages, IdsBetweenReadOneRangeOfTheFolder) {
  // The names are picked for their byte order: a tab follows directly after b, the no-break space
  // starts with the byte C2 and the ideographic space with E3, so both sort after all the ASCII
  // names.
  for (auto name : {"a", "ab", "b", "b\t", "ewsid:1", "ewsitem:eyJx", "ewsitem:x", "\u00A0b", "\u3000c"})
    store.upsert_message(message(id, name, {"INBOX"}));
  // This id would fall between a and b, so it shows that the range is read within one folder only.
  store.upsert_message(message(id, "ab2", {"Archive"}));
  const MailboxId inbox{id, "INBOX"};
  using Bound = std::optional<std::string>;
  struct Case {
    Bound from, before;
    std::vector<std::string> ids;
  };
  // The lower limit is included and the upper one is not, so equal limits give nothing. A prefix
  // is searched by raising its last character: from ewsid: to ewsid; covers the ids that start
  // with ewsid:, as the semicolon is the next byte. Limits need not be valid UTF-8, as b followed
  // by the byte E4 shows.
  for (const Case& c : std::vector<Case>{
           {std::nullopt,
            std::nullopt,
            {"a", "ab", "b", "b\t", "ewsid:1", "ewsitem:eyJx", "ewsitem:x", "\u00A0b", "\u3000c"}},
           {"a", "b", {"a", "ab"}},
           {"ab", "ab", {}},
           {"b", "b\xE4", {"b", "b\t"}},
           {"ewsid:", "ewsid;", {"ewsid:1"}},
           {"ewsitem:eyJ", "ewsitem:eyK", {"ewsitem:eyJx"}},
           {"\xC2", "\xC3", {"\u00A0b"}},
           {std::nullopt, "ab", {"a"}},
           {"ewsitem:y", std::nullopt, {"\u00A0b", "\u3000c"}},
       }) {
    EXPECT_EQ(store.list_provider_message_ids_between(inbox, c.from, c.before), c.ids)
        << c.from.value_or("(open)") << " .. " << c.before.value_or("(open)");
  }
  EXPECT_TRUE(store.list_provider_message_ids_between(MailboxId{id, "nowhere"}, std::nullopt, std::nullopt).empty());
}

// Folders and match sets above the page window take the newest-first plans; they must give
// the same rows as the general ones.
TEST_F(StoreMessages, LargeFolderPageAndBusySearchMatchTheGeneralPlans) {
  const auto other = account_id(2);
  store.upsert_account(account(other, "other"));
  store.upsert_mailbox(mailbox(other, "INBOX"));
  std::vector<Message> batch;
  for (int i = 0; i < 2300; ++i) {
    // The factor 7919 shares no divisor with 5000, so the times of the 2300 messages are all
    // different and lie between 1000 and 5999, out of writing order. Without ties, the expected
    // order is fixed by time alone.
    auto m = message(id, "m" + std::to_string(i), {i % 5 == 0 ? "Archive" : "INBOX"}, 1000 + (i * 7919) % 5000);
    m.subject = "common words " + std::to_string(i);
    if (i % 11 == 0) m.body_plain.reset();  // not ready
    batch.push_back(m);
  }
  for (int i = 0; i < 50; ++i) {
    // The other account's messages, from 9000 on, are newer than all of the first account's. A
    // walk from the newest message meets them first and must pass over them without letting them
    // use up the page.
    auto m = message(other, "o" + std::to_string(i), {"INBOX"}, 9000 + i);
    m.subject = "common words";
    batch.push_back(m);
  }
  store.upsert_messages(batch);
  const MailboxId inbox{id, "INBOX"};
  // The whole list serves as the reference for the first 200 rows: a limit may change the plan,
  // not the rows.
  auto all = store.list_messages_for_display(inbox);
  auto page = store.list_messages_for_display(inbox, 200);
  ASSERT_EQ(page.size(), 200u);
  for (std::size_t i = 0; i < page.size(); ++i) EXPECT_EQ(page[i].received_at, all[i].received_at) << i;
  for (auto& m : page) EXPECT_EQ(m.account_id, id);

  auto found = store.search_messages(id, "common", 100);
  ASSERT_EQ(found.size(), 100u);
  tovrin_domain::Timestamp newest{};
  for (auto& m : batch)
    if (m.account_id == id) newest = std::max(newest, m.received_at);
  // The newest message of this account is worked out from the batch. If the limit of 100 were
  // applied before the other account's 50 messages were dropped, or before sorting, the first row
  // or the number of rows would be wrong.
  EXPECT_EQ(found.front().received_at, newest);
  for (std::size_t i = 1; i < found.size(); ++i) EXPECT_GE(found[i - 1].received_at, found[i].received_at);
  for (auto& m : found) EXPECT_EQ(m.account_id, id);
  auto archived = store.search_messages_advanced(id, "\"common\"*", std::string("Archive"), 30);
  ASSERT_EQ(archived.size(), 30u);
  // The number in the id tells the folder, since every fifth message was filed in Archive: m15
  // gives 15, and 15 modulo 5 is 0.
  for (auto& m : archived) EXPECT_EQ(std::stoi(m.provider_message_id.substr(1)) % 5, 0);

  // All results, newest first: every message of the account and none of the other, each the
  // list row its folder shows.
  std::map<std::string, Message> rows;
  // Each message of this account is in exactly one of the two folders, so the map ends up with one
  // list row per message to compare the search results with.
  for (const auto* folder : {"INBOX", "Archive"})
    for (auto& m : store.list_messages(MailboxId{id, folder})) rows.emplace(m.provider_message_id, m);
  std::vector<const Message*> expected;
  for (auto& m : batch)
    if (m.account_id == id) expected.push_back(&m);
  std::sort(expected.begin(), expected.end(),
            [](const Message* a, const Message* b) { return a->received_at > b->received_at; });
  // A limit of -1 returns all matches, here 2300 out of the 2350 messages that contain the word.
  // Position and content are both checked against the batch and the list rows.
  const auto every = store.search_messages(id, "common", -1);
  ASSERT_EQ(every.size(), expected.size());
  for (std::size_t i = 0; i < every.size(); ++i) {
    EXPECT_EQ(every[i].provider_message_id, expected[i]->provider_message_id) << i;
    EXPECT_EQ(every[i], rows.at(every[i].provider_message_id)) << i;
  }
}

// A search is served by a walk of the time index when many messages match and from the match
// list when few do: both must give the same messages in the same order as the plain rule.
TEST_F(StoreMessages, SearchPlansAgreeOnEveryQueryShape) {
  const auto other = account_id(2);
  store.upsert_account(account(other, "other"));
  store.upsert_mailbox(mailbox(other, "INBOX"));
  std::vector<Message> batch;
  for (int i = 0; i < 2400; ++i) {
    auto m = message(id, "m" + std::to_string(i), {i % 5 == 0 ? "Archive" : "INBOX"}, 1000 + (i * 7919) % 5000);
    m.subject = "common words";
    // The body decides which expressions match: i divisible by 3 adds tagged, and even or odd
    // follows i modulo 2. The keep functions below repeat these rules on the number alone, so the
    // expected set does not rely on any search.
    m.body_plain = std::string(i % 3 == 0 ? "tagged " : "") + (i % 2 == 0 ? "even" : "odd");
    batch.push_back(m);
  }
  for (int i = 0; i < 40; ++i) {
    auto m = message(other, "o" + std::to_string(i), {"INBOX"}, 9000 + i);
    // The other account's messages match both common and tagged and are newer, so they have to be
    // kept out in whichever way the search is run.
    m.subject = "common words tagged";
    batch.push_back(m);
  }
  store.upsert_messages(batch);
  struct Case {
    const char* expression;
    std::optional<std::string> folder;
    std::int32_t limit;
    bool (*keep)(int);
  };
  // Common matches 2440 messages in both accounts, tagged 840, so the table covers both large and
  // small match sets, each with and without a folder and with and without a limit. In Archive,
  // tagged means divisible by 3 and by 5, hence 15.
  const Case cases[] = {
      {"\"common\"*", std::nullopt, -1, [](int) { return true; }},
      {"\"common\"*", std::nullopt, 50, [](int) { return true; }},
      {"\"common\"*", std::string("Archive"), -1, [](int i) { return i % 5 == 0; }},
      {"\"common\"* AND \"even\"", std::nullopt, -1, [](int i) { return i % 2 == 0; }},
      {"\"common\"* AND \"tagged\"", std::nullopt, -1, [](int i) { return i % 3 == 0; }},
      {"\"tagged\"*", std::nullopt, 25, [](int i) { return i % 3 == 0; }},
      {"\"tagged\"*", std::string("Archive"), -1, [](int i) { return i % 15 == 0; }},
      {"\"common\"* AND \"odd\"", std::string("INBOX"), 7, [](int i) { return i % 2 == 1 && i % 5 != 0; }},
  };
  for (const auto& c : cases) {
    std::vector<const Message*> expected;
    // The first 2400 entries of the batch are this account's, in order, so the index in the batch
    // is the number that keep is asked about.
    for (int i = 0; i < 2400; ++i)
      if (c.keep(i)) expected.push_back(&batch[static_cast<std::size_t>(i)]);
    std::sort(expected.begin(), expected.end(),
              [](const Message* a, const Message* b) { return a->received_at > b->received_at; });
    // Cut only after sorting, because a limit means the newest ones. It must also come after the
    // folder filter, which keep already includes: a search that limits first and filters later
    // would return too few.
    if (c.limit >= 0 && expected.size() > static_cast<std::size_t>(c.limit)) expected.resize(c.limit);
    const auto found = store.search_messages_advanced(id, c.expression, c.folder, c.limit);
    ASSERT_EQ(found.size(), expected.size()) << c.expression;
    for (std::size_t i = 0; i < found.size(); ++i)
      EXPECT_EQ(found[i].provider_message_id, expected[i]->provider_message_id) << c.expression << " " << i;
  }
}

// Equal received times on both sides of the page window (2,000 full-text matches and one more,
// other accounts' counted): many matches come newest first with the later-stored message first
// among equals, few matches with the earlier-stored one first, whether a page of them is walked
// in time (a dense match), the walk gives up (a folder holding two of them) or one message's
// rowid lies far from the others' (no walk).
TEST_F(StoreMessages, SearchTiesOnBothSidesOfThePageWindow) {
  store.upsert_mailbox(mailbox(id, "Later"));
  std::vector<Message> batch;
  for (int i = 0; i < 2000; ++i) {
    std::vector<std::string> folders{i % 3 == 0 ? "Archive" : "INBOX"};
    if (i % 1000 == 0) folders.push_back("Later");  // two of the match, far apart in time
    // The times fall on seven values from 5000 to 5006, so some 285 messages share each. Messages
    // 0 and 1000 are the exception for Later: they get 5000 and 6004, far apart for a walk through
    // time.
    auto m = message(id, "t" + std::to_string(i), folders, 5000 + (i * 3) % 7 + (i % 1000 == 0 ? i : 0));
    m.subject = "common";
    // One message says last instead of edge. Together with the other account's message this gives
    // 2001 matches for common and exactly 2000 for edge, one on each side of the window.
    m.body_plain = i < 1999 ? "edge" : "last";
    batch.push_back(m);
  }
  // Stored out of name order, so that rowids and names do not agree.
  std::vector<Message> shuffled;
  // As 1237 shares no divisor with 2000, the formula visits each index once: 0, 1237, 474 and so
  // on. All messages are stored, only in a mixed order.
  for (int i = 0; i < 2000; ++i) shuffled.push_back(batch[static_cast<std::size_t>((i * 1237) % 2000)]);
  store.upsert_messages(shuffled);
  auto other = message(account_id(2), "o", {"INBOX"}, 5003);
  // The account and its folder have to exist before the message is written, or the write would
  // fail.
  store.upsert_account(account(account_id(2), "other"));
  store.upsert_mailbox(mailbox(account_id(2), "INBOX"));
  other.subject = "common edge";
  store.upsert_message(other);

  struct Case {
    const char* expression;
    std::optional<std::string> folder;
    std::int32_t limit;
  };
  const Case cases[] = {
      {"\"common\"", std::nullopt, -1},      {"\"common\"", std::nullopt, 50},
      {"\"common\"", std::nullopt, 2000},    {"\"common\"", std::string("Archive"), -1},
      {"\"common\"", std::string("Archive"), 30}, {"\"edge\"", std::nullopt, -1},
      {"\"edge\"", std::nullopt, 50},        {"\"edge\"", std::string("INBOX"), 40},
      {"\"edge\"", std::string("INBOX"), 1000},
      {"\"edge\"", std::string("Later"), 3},      {"\"common\"", std::string("Later"), 1},
  };
  const auto check = [&](const char* when) {
    // The rowids are read anew on each call, because the second call comes after one of them was
    // moved, and the expected order of ties depends on them.
    std::map<std::string, long long> rowid;
    for (auto& m : batch)
      rowid[m.provider_message_id] =
          raw.count("SELECT rowid FROM messages WHERE providerMessageId = '" + m.provider_message_id + "'");
    for (const auto& c : cases) {
      // Which way ties go depends on the number of full-text matches in both accounts together,
      // not on how many rows are left after the folder filter or the limit. Common in Later has
      // only two rows but still counts as many.
      const bool many = std::string(c.expression) == "\"common\"";  // 2,001 full-text rows; "edge" 2,000
      std::vector<const Message*> expected;
      for (auto& m : batch) {
        if (!many && m.body_plain != "edge") continue;
        if (c.folder && std::none_of(m.mailbox_ids.begin(), m.mailbox_ids.end(), [&](const MailboxId& f) {
              return f.provider_mailbox_id == *c.folder;
            }))
          continue;
        expected.push_back(&m);
      }
      // Equal times are ordered by rowid, descending for many matches and ascending for few, so
      // the two cases expect opposite orders within a second. Cutting to the limit follows, which
      // makes a tie at the end of the page visible as a wrong message.
      std::sort(expected.begin(), expected.end(), [&](const Message* a, const Message* b) {
        if (a->received_at != b->received_at) return a->received_at > b->received_at;
        const auto ra = rowid.at(a->provider_message_id), rb = rowid.at(b->provider_message_id);
        return many ? ra > rb : ra < rb;
      });
      if (c.limit >= 0 && expected.size() > static_cast<std::size_t>(c.limit)) expected.resize(c.limit);
      std::vector<std::string> want;
      for (auto* m : expected) want.push_back(m->provider_message_id);
      EXPECT_EQ(ids(store.search_messages_advanced(id, c.expression, c.folder, c.limit)), want)
          << when << " " << c.expression << " " << c.folder.value_or("-") << " " << c.limit;
    }
  };
  check("rowids together");
  // One message's rowid far beyond the rest (its full-text row moved along).
  raw.exec("DELETE FROM messagesFts WHERE rowid = (SELECT rowid FROM messages WHERE providerMessageId = 't7')");
  // The full-text row of t7 was removed before this change, while its old rowid still led to its
  // texts; it is added again afterwards under the new rowid. In another order the index would hold
  // entries for a rowid that no message has.
  raw.exec("UPDATE messages SET rowid = rowid + 1000000000000 WHERE providerMessageId = 't7'");
  raw.exec("INSERT INTO messagesFts (rowid, accountId, providerMessageId, subject, fromText, toText, bodyText) "
           "SELECT messageRowid, accountId, providerMessageId, subject, fromText, toText, bodyText FROM "
           "messagesFtsContent WHERE providerMessageId = 't7'");
  // Confirms that the move lost nothing: still one more than 2000, so the second round is run on
  // the same side of the limit as the first.
  ASSERT_EQ(raw.count("SELECT count(*) FROM messagesFts WHERE messagesFts MATCH 'common'"), 2001);
  check("one rowid far away");
  // The set test reads only a set the store binds: SQL text cannot hand it one.
  EXPECT_NE(sqlite3_exec(store.connection(), "SELECT in_rowid_set(1, 1)", nullptr, nullptr, nullptr), SQLITE_OK);
}

// Answers carry what the list shows, by both plans (few and many matches); the whole message
// is loaded when one opens.
TEST_F(StoreMessages, SearchAnswersListRows) {
  auto plain = message(id, "plain", {"INBOX"}, 100);
  // Filed in two folders, this message must still be one search result, and it has a second
  // recipient list and a snippet to be carried into the row.
  auto twice = message(id, "twice", {"INBOX", "Archive"}, 200);
  twice.cc = {tovrin_domain::MailAddress{std::nullopt, "carol@example.com"}};
  twice.snippet = "a snippet";
  auto bare = message(id, "bare", {"INBOX"}, 300);  // no body yet: not ready, still found
  bare.body_plain.reset();
  auto raw_only = message(id, "raw", {"Archive"}, 400);
  raw_only.body_plain.reset();
  // A source without bodies still counts as having a body stored, which is why the last check in
  // the loop expects the payload mark for all but the bare message.
  raw_only.raw_rfc822 = std::vector<std::uint8_t>{'x', 'y'};
  auto html = message(id, "html", {"INBOX"}, 500);
  html.body_html = "<p>Body of html</p>";
  auto nowhere = message(id, "nowhere", {}, 600);  // filed in no folder
  store.upsert_messages({plain, twice, bare, raw_only, html, nowhere});

  // For the message in both folders the later insert replaces the earlier; either would do, as a
  // list row is compared by message and not by folder.
  std::map<std::string, Message> rows;
  for (const auto* folder : {"INBOX", "Archive"})
    for (auto& m : store.list_messages(MailboxId{id, folder})) rows.insert_or_assign(m.provider_message_id, m);
  const auto found = store.search_messages(id, "subject", -1);
  EXPECT_EQ(ids(found), (std::vector<std::string>{"nowhere", "html", "raw", "bare", "twice", "plain"}));
  for (const auto& m : found) {
    // Search rows carry neither bodies nor the source, although the match may have been found in a
    // body. Whoever opens a result has to load the message again.
    EXPECT_FALSE(m.body_plain || m.body_html || m.raw_rfc822) << m.provider_message_id;
    const auto full = store.load_message(m.id);
    ASSERT_TRUE(full) << m.provider_message_id;
    // Filed nowhere, this message has no folder list to take a row from, so the expected row is
    // made from the whole message with its plain body removed. It must still say that a body is
    // stored.
    if (m.provider_message_id == "nowhere") {
      Message expected = *full;
      expected.body_plain.reset();
      EXPECT_EQ(m, expected);
      EXPECT_TRUE(m.store_has_body_payload);
    } else {
      EXPECT_EQ(m, rows.at(m.provider_message_id)) << m.provider_message_id;
    }
    EXPECT_EQ(m.store_has_body_payload, m.provider_message_id != "bare") << m.provider_message_id;
  }
  EXPECT_EQ(store.load_message(MessageId{id, "html"})->body_html, html.body_html);
  EXPECT_EQ(ids(store.search_messages_advanced(id, "\"subject\"*", std::string("Archive"), 10)),
            (std::vector<std::string>{"raw", "twice"}));
}

TEST_F(StoreMessages, ReUpsertKeepsSearchTextInStep) {
  auto m = message(id, "m", {"INBOX"});
  m.subject = "Quarterly report";
  m.body_plain = "alpha words";
  store.upsert_message(m);
  // Writing the same text twice must neither lose the words nor add a second full-text row.
  store.upsert_message(m);  // same text again
  EXPECT_EQ(ids(store.search_messages(id, "alpha", 10)), (std::vector<std::string>{"m"}));
  EXPECT_EQ(raw.count("SELECT COUNT(*) FROM messagesFts"), 1);

  m.body_plain = "bravo words";
  store.upsert_message(m);
  // The old word must no longer be found. A rewrite that adds the new text without removing the
  // old would still find alpha here.
  EXPECT_TRUE(store.search_messages(id, "alpha", 10).empty());
  EXPECT_EQ(ids(store.search_messages(id, "bravo", 10)), (std::vector<std::string>{"m"}));

  // A lost full-text row comes back with the next write, even with unchanged text.
  raw.exec("DELETE FROM messagesFts");
  // The text is the same as the stored one, so a write that skips the index when nothing has
  // changed would leave the message impossible to find. The write has to notice that the full-text
  // row is missing.
  store.upsert_message(m);
  EXPECT_EQ(ids(store.search_messages(id, "bravo", 10)), (std::vector<std::string>{"m"}));
  EXPECT_EQ(raw.count("SELECT COUNT(*) FROM messagesFts"), 1);
}

TEST_F(StoreMessages, InOrderBatchKeepsTheMessagesBeforeAFailure) {
  // The batch is written in order and stops at the first failure: a, b, bad, c leaves a and b,
  // while c after the failure is never stored. A failure in the first place leaves nothing, and a
  // name given twice is stored once.
  struct Case {
    std::vector<std::string> batch;  // "bad" names a message of an unknown account
    std::vector<std::string> kept;
  };
  const std::vector<Case> cases{
      {{"a", "b", "bad", "c"}, {"a", "b"}},
      {{"bad", "a"}, {}},
      {{"a", "b", "c"}, {"a", "b", "c"}},
      {{"a", "a", "bad"}, {"a"}},
  };
  for (const auto& c : cases) {
    // The three names are removed first, so that what is found after a case was written by that
    // case.
    store.delete_messages({MessageId{id, "a"}, MessageId{id, "b"}, MessageId{id, "c"}});
    std::vector<Message> batch;
    for (const auto& name : c.batch)
      batch.push_back(name == "bad" ? message(account_id(5), name, {"INBOX"}) : message(id, name, {"INBOX"}));
    // The same loop serves batches that succeed and batches that fail, so each branch checks that
    // it was the expected one.
    const bool fails = std::find(c.batch.begin(), c.batch.end(), "bad") != c.batch.end();
    try {
      store.upsert_messages_in_order(batch);
      EXPECT_FALSE(fails);
    } catch (const StoreError& e) {
      EXPECT_TRUE(fails);
      EXPECT_STREQ(e.what(), "account not found");
    }
    // Each kept message has its rows and its full-text row; nothing after the failure stays.
    std::vector<std::string> stored = ids(store.list_messages(MailboxId{id, "INBOX"}));
    std::sort(stored.begin(), stored.end());
    EXPECT_EQ(stored, c.kept);
    // One full-text row for each kept message, and the search below finds the same names: a
    // failure must not leave a row without its words, nor words without their row.
    EXPECT_EQ(raw.count("SELECT COUNT(*) FROM messagesFts"), static_cast<long long>(c.kept.size()));
    std::vector<std::string> found = ids(store.search_messages(id, "Body", 50));
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, c.kept);
  }
}

namespace {

// The searchable texts of a message as the index must see them, worked out here the plain way.
std::string sender_text(const tovrin_domain::MailAddress& a) { return a.name ? *a.name + " " + a.email : a.email; }
std::string recipients_text(const Message& m) {
  std::string out;
  for (const auto* list : {&m.to, &m.cc})
    for (const auto& a : *list) out += (out.empty() ? "" : " ") + a.email;
  return out;
}
// Markup as simple as the HTML bodies here: each tag a space.
std::string without_tags(const std::string& html) {
  // The space that replaces a tag keeps words apart that only markup separated. It also means two
  // spaces where a tag stood beside a space, as in the literal text compared later on.
  std::string out;
  bool in_tag = false;
  for (char c : html) {
    if (c == '<') in_tag = true;
    if (!in_tag) out += c;
    if (c == '>') {
      in_tag = false;
      out += ' ';
    }
  }
  return out;
}
// Joins snippet, plain body and HTML text in this order with line breaks, and skips those that are
// missing or empty. Only the HTML part has its tags removed, which the comparison of the pointers
// decides.
std::string body_text(const Message& m) {
  std::string out;
  for (const auto* part : {&m.snippet, &m.body_plain, &m.body_html})
    if (*part && !(*part)->empty())
      out += (out.empty() ? "" : "\n") + (part == &m.body_html ? without_tags(**part) : **part);
  return out;
}

// Runs one query with a single text value and returns the rowids sorted, so that two tables can be
// compared by what they find, whatever order each of them answers in.
std::vector<long long> rowids(RawDb& raw, const std::string& sql, const std::string& match) {
  std::vector<long long> out;
  sqlite3_stmt* st = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(raw.get(), sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sql;
  sqlite3_bind_text(st, 1, match.c_str(), -1, SQLITE_TRANSIENT);
  while (sqlite3_step(st) == SQLITE_ROW) out.push_back(sqlite3_column_int64(st, 0));
  sqlite3_finalize(st);
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

// The index keeps no copy of the text, yet finds what a table holding its own copy of each
// message's text finds, after new messages, rewrites, batches that write a message twice and
// deletions.
TEST_F(StoreMessages, SearchFindsWhatACopyOfTheTextFinds) {
  using tovrin_domain::MailAddress;
  // The messages cover different sources of searchable text: names and several recipients, an
  // empty name, no recipients, accents and quotes, and HTML with no plain body. The later ones are
  // there to be changed.
  auto full = message(id, "full", {"INBOX"}, 100);
  full.from = MailAddress{std::string("Dana Scully"), "dana@fbi.example"};
  full.to = {MailAddress{std::nullopt, "fox@fbi.example"}, MailAddress{std::string("Walter"), "skinner@fbi.example"}};
  full.cc = {MailAddress{std::nullopt, "carol@example.com"}};
  full.snippet = "a short snippet";
  full.body_html = "<p>html <b>bold</b> body</p>";
  auto empty_name = message(id, "empty-name", {"INBOX"}, 200);
  empty_name.from = MailAddress{std::string(""), "nobody@example.com"};
  empty_name.to.clear();
  empty_name.body_plain.reset();
  empty_name.body_html = "only html résumé";
  auto unicode = message(id, "unicode", {"Archive"}, 300);
  unicode.from = MailAddress{std::nullopt, "jürgen@example.de"};
  unicode.subject = "Café Ünïcode \"quoted\" subject";
  unicode.to.clear();
  unicode.cc = {MailAddress{std::nullopt, "zoë@example.fr"}, MailAddress{std::nullopt, "carol@example.com"}};
  unicode.body_plain = "Grüße aus Köln";
  // Stored without a body at first, as a listing does it; its body arrives in the batch below and
  // must then be found.
  auto headers = message(id, "headers", {"INBOX"}, 400);
  headers.body_plain.reset();
  auto rewritten = message(id, "rewritten", {"INBOX"}, 500);
  rewritten.body_plain = "alpha first words";
  auto renamed = message(id, "renamed", {"INBOX"}, 800);
  renamed.subject = "foxtrot subject";
  auto readdressed = message(id, "readdressed", {"INBOX"}, 900);
  store.upsert_messages({full, empty_name, unicode, headers, rewritten, renamed, readdressed});

  // From here on the same ids are written again. Words of the earlier version, alpha or foxtrot,
  // must be gone, and those of the new one, bravo or golf, must be there.
  rewritten.body_plain = "bravo second words";
  store.upsert_message(rewritten);
  renamed.subject = "golf subject";  // a stored message whose header changes
  store.upsert_message(renamed);
  auto twice = message(id, "twice", {"INBOX"}, 600);
  twice.body_plain = "charlie early";
  // Two versions of a new message go into the same batch with others between them. The second has
  // to remove the words of the first, which the store wrote only a moment before in the same call.
  auto twice_later = twice;
  twice_later.body_plain = "delta later";
  headers.body_plain = "echo hydrated body";  // a body arriving for a listed message
  // A stored message written twice in one batch: a new body first, then a new header.
  auto readdressed_body = readdressed;
  readdressed_body.body_plain = "hotel body";
  auto readdressed_header = readdressed_body;
  readdressed_header.from = tovrin_domain::MailAddress{std::string("India"), "india@example.org"};
  readdressed_header.cc = {tovrin_domain::MailAddress{std::nullopt, "juliet@example.org"}};
  store.upsert_messages({twice, headers, readdressed_body, twice_later, readdressed_header});
  store.upsert_messages_in_order({message(id, "gone", {"INBOX"}, 700), message(id, "aged", {"Archive"}, 50)});
  store.delete_message(MessageId{id, "gone"});
  // The limit of 60 takes the message received at 50; the next oldest, at 100, stays. Together
  // with the single delete above, two ways of removing a message are covered.
  store.delete_messages_received_before(id, at(60));

  // The reference: a table with its own copy of the final messages' text, under their rowids.
  raw.exec("CREATE VIRTUAL TABLE temp.copied USING fts5(subject, fromText, toText, bodyText)");
  // The expression is meant to find all remaining messages, as each has the word subject in its
  // subject line; the count of 8 below makes sure that none was missed.
  for (const auto& m : store.search_messages_advanced(id, "subject:subject OR subject:café", std::nullopt, 100)) {
    const auto loaded = store.load_message(m.id).value();
    sqlite3_stmt* st = nullptr;
    // The copy is stored under the rowid the message has in the messages table, so the results of
    // both tables can be compared as plain numbers.
    ASSERT_EQ(sqlite3_prepare_v2(raw.get(),
                                 "INSERT INTO temp.copied (rowid, subject, fromText, toText, bodyText) SELECT rowid, "
                                 "?2, ?3, ?4, ?5 FROM messages WHERE providerMessageId = ?1",
                                 -1, &st, nullptr),
              SQLITE_OK);
    // The texts are put together by the helpers above from the loaded message, so the reference
    // does not depend on how the store builds them.
    const std::string texts[] = {loaded.provider_message_id, loaded.subject, sender_text(loaded.from),
                                 recipients_text(loaded), body_text(loaded)};
    for (int i = 0; i < 5; ++i) sqlite3_bind_text(st, i + 1, texts[i].c_str(), -1, SQLITE_TRANSIENT);
    ASSERT_EQ(sqlite3_step(st), SQLITE_DONE);
    sqlite3_finalize(st);
  }
  ASSERT_EQ(raw.count("SELECT COUNT(*) FROM temp.copied"), 8);
  // FTS5 keeps one row in this table for each indexed message, so it shows leftovers that a count
  // over the texts might not.
  EXPECT_EQ(raw.count("SELECT COUNT(*) FROM messagesFts_docsize"), 8);

  // Some of these must find nothing in either table: alpha, foxtrot and charlie were replaced,
  // gone and aged were deleted, and walter is a recipient's name. The others check columns,
  // phrases, prefixes and operators.
  const std::vector<std::string> expressions{
      "alice",          "dana",          "fromText:scully",   "fromText:nobody",      "toText:carol",
      "toText:skinner", "toText:walter", "toText:\"zoë\"",    "subject:café",         "\"quoted subject\"",
      "résumé",         "grüße",         "bold",              "\"html bold body\"",   "snippet",
      "bod*",           "alpha",         "bravo",             "charlie",              "delta",
      "echo",           "gone",          "aged",              "body NOT html",        "fox OR jürgen",
      "{subject bodyText}: subject",     "example",           "\"Body of twice\"",    "fbi",
      "foxtrot",        "golf",          "hotel",             "fromText:india",       "india",
      "toText:juliet",  "fromText:alice"};
  for (const auto& e : expressions) {
    EXPECT_EQ(rowids(raw, "SELECT rowid FROM messagesFts WHERE messagesFts MATCH ?1", e),
              rowids(raw, "SELECT rowid FROM temp.copied WHERE copied MATCH ?1", e))
        << e;
  }
  // The texts the index reads are the ones it was given.
  EXPECT_EQ(raw.text("SELECT fromText || '|' || toText || '|' || bodyText FROM messagesFts WHERE providerMessageId = "
                     "'full'"),
            "Dana Scully dana@fbi.example|fox@fbi.example skinner@fbi.example carol@example.com|a short "
            "snippet\nBody of full\n html  bold  body ");
  // The copy recipient is found under toText along with the direct ones, and the newer message, at
  // 300, comes before the one at 100.
  EXPECT_EQ(ids(store.search_messages_advanced(id, "toText:carol", std::nullopt, 10)),
            (std::vector<std::string>{"unicode", "full"}));
  // FTS5's own check fails with an error when the index is damaged, so not throwing is the test.
  EXPECT_NO_THROW(raw.exec("INSERT INTO messagesFts (messagesFts) VALUES ('integrity-check')"));
  // No copy of the text: the index's own tables only.
  EXPECT_EQ(raw.count("SELECT COUNT(*) FROM sqlite_master WHERE name = 'messagesFts_content'"), 0);
}

// Every way a message goes takes its words out of the index, and only its words.
// An HTML body is found by the words a reader sees, never by its markup.
TEST_F(StoreMessages, HtmlBodiesAreFoundByTheirTextOnly) {
  auto html = message(id, "newsletter", {"INBOX"}, 100);
  // Without a plain body, the words can only come from the HTML.
  html.body_plain.reset();
  // The markup is full of traps: a comparison sign inside a script, a closing bracket inside
  // quoted attributes, and an apostrophe in a tag that opens no quoted value. If a tag were ended
  // too early, x, y or b would be found; if too late, stray would be missing.
  html.body_html =
      "<!DOCTYPE html><html><head><style>td { color: red } .hiddenclass {}</style>"
      "<script type=\"text/javascript\">var secretscript = 1; if (a < b) {}</script></head>"
      "<body><div class=\"outer\" style=\"margin:0\"><table><tr><td>"
      "<a href=\"https://news.example/track?id=42\" title='x > y'>Read more</a>&nbsp;caf&eacute; &amp; "
      "tea&#44;cake &#x4b;iwi <!-- commentword --> 3 &lt; 4 <br/>fish&chips <img src=\"pixel.gif\"></td></tr>"
      "<p don't>stray</p><p title = \"a > b\">spaced</p>"
      "</table></div></body></html>";
  store.upsert_message(html);
  struct Case {
    const char* expression;
    bool found;
  };
  // Entities are decoded before words are split: &#44; is a comma and separates tea from cake,
  // &#x4b; is a K and makes kiwi, and &lt; becomes a sign that leaves 3 and 4 as neighbours. In
  // fish&chips there is no entity, so both words are found.
  const std::vector<Case> cases{
      {"read", true},      {"more", true},        {"tea", true},          {"cake", true},
      {"kiwi", true},      {"fish", true},        {"chips", true},        {"\"3 4\"", true},
      {"café", true},      {"div", false},        {"href", false},        {"style", false},
      {"class", false},    {"table", false},      {"td", false},          {"nbsp", false},
      {"amp", false},      {"https", false},      {"news", false},        {"track", false},
      {"secretscript", false}, {"hiddenclass", false}, {"color", false}, {"commentword", false},
      {"doctype", false},  {"html", false},       {"pixel", false},       {"lt", false},
      {"x", false},        {"y", false},          {"eacute", false},      {"title", false},
      {"stray", true},     {"spaced", true},      {"don", false},         {"b", false}};
  for (const auto& c : cases) {
    EXPECT_EQ(store.search_messages_advanced(id, c.expression, std::nullopt, 10).size(), c.found ? 1u : 0u)
        << c.expression;
  }
  // The stored body keeps its markup; only the index reads the text.
  EXPECT_EQ(store.load_message(html.id)->body_html, html.body_html);
  // Changed and deleted, its words go with it.
  html.body_html = "<p>other words</p>";
  // To take out the old words, the index must be given the text of the old HTML as it was indexed;
  // the check that tea is no longer found depends on it.
  store.upsert_message(html);
  EXPECT_TRUE(store.search_messages_advanced(id, "tea", std::nullopt, 10).empty());
  EXPECT_EQ(store.search_messages_advanced(id, "other", std::nullopt, 10).size(), 1u);
  EXPECT_NO_THROW(raw.exec("INSERT INTO messagesFts (messagesFts) VALUES ('integrity-check')"));
  store.delete_message(html.id);
  EXPECT_TRUE(store.search_messages_advanced(id, "other", std::nullopt, 10).empty());
  EXPECT_NO_THROW(raw.exec("INSERT INTO messagesFts (messagesFts) VALUES ('integrity-check')"));
}

// A source of more than 1 MB is read straight into its buffer: it reads whole, alone or among
// others; a text load gives an empty one in its place (a source is stored) and none where none
// is; a body committed without its source, or an attachment without its data, leaves them.
TEST_F(StoreMessages, LargeSourcesReadWholeAndBodiesWithoutThemLeaveThem) {
  // Fills up to two bytes below the wanted size and then adds the line end, so the source has
  // exactly that many bytes.
  const auto source_of = [](std::size_t size) {
    std::string s = "Subject: big\r\nContent-Type: text/plain\r\n\r\nbigword ";
    for (std::size_t i = 0; s.size() + 2 < size; ++i) s += static_cast<char>('a' + i % 26);
    return s + "\r\n";
  };
  std::vector<Message> written;
  // The sizes lie at 1 MiB, one byte above it and well beyond, so that both ways of reading a
  // source and the point where they change are covered.
  for (const std::size_t size : {std::size_t{1} << 20, (std::size_t{1} << 20) + 1, std::size_t{5} << 20}) {
    auto m = fetched_from("size-" + std::to_string(size), source_of(size));
    m.attachments = {tovrin_domain::MessageAttachment{}};
    m.attachments[0].filename = "scan.pdf";
    m.attachments[0].part_index = 1;
    // The attachment data is stored too, so the text load has something to leave out and the later
    // commit something that it could lose.
    m.attachments[0].data_base64 = "c2Nhbg==";
    store.upsert_message(m);
    written.push_back(m);
  }
  auto no_source = message(id, "no-source", {"INBOX"}, 100);
  store.upsert_message(no_source);
  std::vector<tovrin_domain::MessageId> all;
  for (const auto& m : written) all.push_back(m.id);
  // Loading all of them in one call checks that each large source ends up with its own message.
  const auto together = store.load_messages(all);
  for (const auto& m : written) {
    const auto name = m.provider_message_id;
    const auto loaded = store.load_message(m.id);
    ASSERT_TRUE(loaded) << name;
    EXPECT_EQ(loaded->raw_rfc822, m.raw_rfc822) << name;
    ASSERT_TRUE(together.count(m.id)) << name;
    EXPECT_EQ(together.at(m.id).raw_rfc822, m.raw_rfc822) << name;
    const auto text = store.load_message_text(m.id);
    ASSERT_TRUE(text && text->raw_rfc822) << name;
    // The empty source stands for one that is stored but was not read. A caller must not take it
    // for the source itself; a message without any source has no value here at all.
    EXPECT_TRUE(text->raw_rfc822->empty()) << name;
    EXPECT_EQ(text->body_plain, m.body_plain) << name;
    ASSERT_EQ(text->attachments.size(), 1u);
    EXPECT_FALSE(text->attachments[0].data_base64);

    // The text load is changed and committed as it is, with its empty source and its attachment
    // without data. If the commit wrote these as values, it would wipe the stored source and the
    // stored attachment data.
    auto body = *text;
    body.body_plain = "a repaired body";
    ASSERT_TRUE(store.commit_message_body(body)) << name;
    const auto after = store.load_message(m.id);
    ASSERT_TRUE(after) << name;
    EXPECT_EQ(after->body_plain, body.body_plain) << name;
    EXPECT_EQ(after->raw_rfc822, m.raw_rfc822) << name;
    ASSERT_EQ(after->attachments.size(), 1u);
    EXPECT_EQ(after->attachments[0].data_base64, m.attachments[0].data_base64) << name;
  }
  const auto text = store.load_message_text(no_source.id);
  ASSERT_TRUE(text);
  EXPECT_FALSE(text->raw_rfc822);
}

// Sources of every size read back byte for byte, written as new rows and over stored ones (a
// listed stub, a longer and a shorter source), alone and in a batch, and are found by their words.
TEST_F(StoreMessages, SourcesOfEverySizeReadBackAsWritten) {
  // Every sixty-first filler byte is a NUL, so a source handled as a C string would be cut short.
  // The salt makes the word differ for each size, such as worda and wordb, and shifts the filler
  // as well.
  const auto source_of = [](std::size_t size, char salt) {
    std::string s = std::string("Subject: s\r\nContent-Type: text/plain\r\n\r\nword") + salt + " ";
    for (std::size_t i = 0; s.size() + 2 < size; ++i) s += static_cast<char>(i % 61 == 0 ? '\0' : 'a' + (i * 7 + salt) % 26);
    return s + "\r\n";
  };
  // The sizes surround 16 KiB by one byte on each side, with a small and a larger one added, as
  // the handling may change at such a limit.
  const std::vector<std::size_t> sizes{100, (std::size_t{16} << 10) - 1, std::size_t{16} << 10,
                                       (std::size_t{16} << 10) + 1, std::size_t{300} << 10};
  for (std::size_t n = 0; n < sizes.size(); ++n) {
    const std::string name = "m" + std::to_string(n);
    const char salt = static_cast<char>('a' + n);
    auto stub = message(id, name, {"INBOX"}, 100);
    stub.body_plain.reset();
    store.upsert_message(stub);
    // Over the stub in a batch, as a body fetch writes; then longer and shorter, alone.
    std::vector<Message> batch{fetched_from(name, source_of(sizes[n], salt))};
    store.upsert_messages_in_order(batch, {true});
    EXPECT_EQ(store.load_message(batch[0].id)->raw_rfc822, batch[0].raw_rfc822) << sizes[n];
    // First longer than the stored source, then shorter: for 100 bytes, 203 and then 51. A shorter
    // source written over a longer one must not keep the old one's end.
    for (const std::size_t size : {sizes[n] * 2 + 3, sizes[n] / 2 + 1}) {
      const auto m = fetched_from(name, source_of(size, salt));
      store.upsert_message(m);
      EXPECT_EQ(store.load_message(m.id)->raw_rfc822, m.raw_rfc822) << size;
    }
    auto fresh = fetched_from(name + "-new", source_of(sizes[n], salt));
    store.upsert_message(fresh);
    EXPECT_EQ(store.load_message(fresh.id)->raw_rfc822, fresh.raw_rfc822) << sizes[n];
    // Two messages contain this word: the one rewritten several times and the new one. More or
    // fewer would mean stale or missing index rows.
    EXPECT_EQ(store.search_messages(id, std::string("word") + salt, 10).size(), 2u) << sizes[n];
  }
}

// A message whose bodies are what its source gives keeps no second copy of them: they are read
// from the source, and the message reads and is found as it was written.
TEST_F(StoreMessages, BodiesFoundInTheSourceAreNotKeptTwice) {
  const auto fetched = [&](const std::string& name, const std::string& source) { return fetched_from(name, source); };
  const std::string plain_source = "Subject: a\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nplainword caf\xc3\xa9\r\n";
  const std::string alternative =
      "Subject: b\r\nMIME-Version: 1.0\r\nContent-Type: multipart/alternative; boundary=XX\r\n\r\n--XX\r\n"
      "Content-Type: text/plain\r\n\r\naltplain\r\n--XX\r\nContent-Type: text/html\r\n"
      "Content-Transfer-Encoding: quoted-printable\r\n\r\n<p><a href=3D\"https://x.example/\">althtml</a></p>\r\n"
      "--XX--\r\n";
  // Its source is the same as that of the first message but its body is not, so the row must keep
  // the body. Reading it from the source would give other text.
  auto other_bodies = fetched("other-bodies", plain_source);
  other_bodies.body_plain = "a provider's own body otherword";
  auto large = fetched("large", "Subject: c\r\nContent-Type: text/plain\r\n\r\nlargeword " +
                                    std::string(300 * 1024, 'x') + "\r\n");
  // A source without any body is a case of its own: nothing was decoded, so the row has no bodies
  // and is not marked as having them in its source either.
  auto source_only = message(id, "source-only", {"INBOX"}, 100);
  source_only.body_plain.reset();
  source_only.raw_rfc822 = tovrin_domain::Bytes(plain_source.begin(), plain_source.end());
  struct Case {
    Message m;
    bool kept;  // the row keeps its bodies
    const char* word;
  };
  const std::vector<Case> cases{{fetched("plain", plain_source), false, "plainword"},
                                {fetched("alternative", alternative), false, "althtml"},
                                {other_bodies, true, "otherword"},
                                {large, true, "largeword"},
                                {source_only, true, nullptr}};
  // Makes sure that the multipart source really gave both bodies; otherwise its case would test no
  // more than the plain one.
  ASSERT_TRUE(cases[1].m.body_html && cases[1].m.body_plain);
  for (const auto& c : cases) store.upsert_message(c.m);
  for (const auto& c : cases) {
    const auto name = c.m.provider_message_id;
    EXPECT_EQ(raw.count("SELECT bodiesFromSource FROM messages WHERE providerMessageId = '" + name + "'"),
              c.kept ? 0 : 1)
        << name;
    // Both body columns are empty in two situations: the bodies are read from the source, or the
    // message never had any, as with source-only. The expected value therefore also looks at
    // whether there was a plain body.
    EXPECT_EQ(raw.count("SELECT COUNT(*) FROM messages WHERE bodyPlain IS NULL AND bodyHtml IS NULL AND "
                        "providerMessageId = '" + name + "'"),
              c.kept && c.m.body_plain ? 0 : 1)
        << name;
    const auto loaded = store.load_message(c.m.id);
    ASSERT_TRUE(loaded) << name;
    // However the row keeps them, the bodies read as they were written. For source-only that means
    // no body: the load does not start decoding one that was never given.
    EXPECT_EQ(loaded->body_plain, c.m.body_plain) << name;
    EXPECT_EQ(loaded->body_html, c.m.body_html) << name;
    EXPECT_EQ(loaded->raw_rfc822, c.m.raw_rfc822) << name;
    EXPECT_TRUE(loaded->store_has_body_payload) << name;
    if (c.word) {
      EXPECT_EQ(ids(store.search_messages_advanced(id, c.word, std::nullopt, 10)), std::vector<std::string>{name});
    }
  }
  // Three stored sources contain this word, but only one message has it in its body. The index
  // follows the message's bodies, not the source.
  EXPECT_EQ(ids(store.search_messages_advanced(id, "café", std::nullopt, 10)), std::vector<std::string>{"plain"});
  EXPECT_TRUE(store.search_messages_advanced(id, "href", std::nullopt, 10).empty());
  EXPECT_NO_THROW(raw.exec("INSERT INTO messagesFts (messagesFts) VALUES ('integrity-check')"));

  // A listing's copy without bodies keeps them; a new source replaces them and their words.
  auto listed = message(id, "plain", {"INBOX"}, 100);
  listed.body_plain.reset();
  store.upsert_message(listed);
  // The merge keeps the mark as well as the source, so the listing's copy does not cause the
  // bodies to be written out into the row.
  EXPECT_EQ(raw.count("SELECT COUNT(*) FROM messages WHERE bodiesFromSource = 1 AND bodyPlain IS NULL AND "
                      "providerMessageId = 'plain'"),
            1);
  EXPECT_EQ(store.load_message(listed.id)->body_plain, cases[0].m.body_plain);
  EXPECT_EQ(store.search_messages_advanced(id, "plainword", std::nullopt, 10).size(), 1u);
  // The old words must be taken out as the old source gives them, although the row itself holds no
  // copy of them. If the new source were read for that, plainword would stay in the index.
  store.upsert_message(fetched("plain", "Subject: a\r\nContent-Type: text/plain\r\n\r\nnewword\r\n"));
  EXPECT_TRUE(store.search_messages_advanced(id, "plainword", std::nullopt, 10).empty());
  EXPECT_EQ(store.search_messages_advanced(id, "newword", std::nullopt, 10).size(), 1u);
  EXPECT_NO_THROW(raw.exec("INSERT INTO messagesFts (messagesFts) VALUES ('integrity-check')"));
  store.delete_message(MessageId{id, "alternative"});
  // Deleting by plain SQL goes past the store's own code, yet the words decoded from the source
  // must leave the index all the same.
  raw.exec("DELETE FROM messages WHERE providerMessageId = 'plain'");
  EXPECT_TRUE(store.search_messages_advanced(id, "althtml OR newword", std::nullopt, 10).empty());
  EXPECT_NO_THROW(raw.exec("INSERT INTO messagesFts (messagesFts) VALUES ('integrity-check')"));
}

// A caller that decoded a message's bodies from its source just now says so, and the source is
// not decoded again to compare; the bodies are still kept where the stored copy's merge changed
// them, and a caller that says nothing has them compared as before.
TEST_F(StoreMessages, BodiesTheCallerDecodedAreReadFromTheSourceUnlessTheMergeChangedThem) {
  const std::string source = "Subject: a\r\nContent-Type: text/plain; charset=utf-8\r\n\r\ndecodedword\r\n";
  const auto fetched = [&](const std::string& name) { return fetched_from(name, source); };
  // The stored copy of "merged" holds an HTML body the fetched copy has not: the merge keeps it.
  auto stored = message(id, "merged", {"INBOX"}, 100);
  // The fetched copy has no HTML, so the merge adds this one to it. The result is then no longer
  // what the source alone gives.
  stored.body_html = "<p>storedhtml</p>";
  store.upsert_message(stored);
  // The flags belong to the messages by position: the first and third are said to be decoded just
  // now, the second is not. The third is the one where the statement does not hold after the
  // merge.
  store.upsert_messages_in_order({fetched("said"), fetched("unsaid"), fetched("merged")}, {true, false, true});
  struct Case {
    const char* name;
    bool kept;  // the row keeps its bodies
    std::optional<std::string> html;
  };
  for (const auto& c : std::vector<Case>{{"said", false, std::nullopt},
                                         {"unsaid", false, std::nullopt},
                                         {"merged", true, "<p>storedhtml</p>"}}) {
    EXPECT_EQ(raw.count(std::string("SELECT bodiesFromSource FROM messages WHERE providerMessageId = '") + c.name + "'"),
              c.kept ? 0 : 1)
        << c.name;
    const auto loaded = store.load_message(MessageId{id, c.name});
    ASSERT_TRUE(loaded) << c.name;
    EXPECT_EQ(loaded->body_plain, fetched(c.name).body_plain) << c.name;
    EXPECT_EQ(loaded->body_html, c.html) << c.name;
  }
  // All three have the word, merged too, as its plain body still comes from the fetched copy and
  // just the HTML was added.
  EXPECT_EQ(store.search_messages_advanced(id, "decodedword", std::nullopt, 10).size(), 3u);
  EXPECT_EQ(ids(store.search_messages_advanced(id, "storedhtml", std::nullopt, 10)), std::vector<std::string>{"merged"});
  EXPECT_NO_THROW(raw.exec("INSERT INTO messagesFts (messagesFts) VALUES ('integrity-check')"));
}

// Messages the caller owns lend their sources and bodies to the writes: they come back as they
// were, also from a failed batch, and the store holds what a write of a copy holds.
TEST_F(StoreMessages, MessagesLentToTheWritesComeBackAsTheyWere) {
  const std::string source = "Subject: a\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nlentword\r\n";
  // A second store with the same account, folder and stored messages serves as the reference. It
  // gets the batch once as a const value, while the first store borrows from the messages it is
  // given.
  MailStore copied = MailStore::open(dir.file("copied.sqlite"));
  copied.upsert_account(account(id));
  copied.upsert_mailbox(mailbox(id, "INBOX"));
  for (auto* s : {&store, &copied}) {
    auto stub = message(id, "stub", {"INBOX"}, 100);  // listed, no body yet
    stub.body_plain.reset();
    auto kept = message(id, "kept", {"INBOX"}, 100);  // a stored HTML body the fetch has not
    kept.body_html = "<p>storedhtml</p>";
    auto plain = message(id, "empty", {"INBOX"}, 100);  // a stored plain body the fetch has empty
    plain.body_plain = "storedplain";
    s->upsert_messages({stub, kept, plain});
  }
  auto empty_body = fetched_from("empty", source);
  // Gives the merge a reason to put another text in the place of the message's own body, which has
  // to be undone before the message is handed back.
  empty_body.body_plain = "";  // the merge takes the stored body for an empty one
  std::vector<Message> batch{fetched_from("new", source), fetched_from("stub", source), fetched_from("kept", source),
                             empty_body, message(account_id(5), "bad", {"INBOX"})};
  const std::vector<bool> decoded{true, true, true, true, true};
  const auto before = batch;
  // The last message belongs to an unknown account, so the call fails after the others were
  // already handled. Comparing the whole batch shows that an error on the way out does not keep
  // what was borrowed.
  EXPECT_THROW(store.upsert_messages_in_order(batch, decoded), StoreError);
  EXPECT_EQ(batch, before);
  batch.pop_back();
  store.upsert_messages_in_order(batch, decoded);
  EXPECT_EQ(batch, std::vector<Message>(before.begin(), before.end() - 1));
  // Passed as const, the messages may not be altered, so this write has to work without borrowing
  // from them.
  copied.upsert_messages_in_order(static_cast<const std::vector<Message>&>(batch), decoded);

  RawDb other{dir.file("copied.sqlite")};
  for (const auto* name : {"new", "stub", "kept", "empty"}) {
    // quote turns a missing body into the text NULL. Without it, joining with a missing value
    // would make the whole result null and hide the difference between the rows.
    const std::string row = std::string("SELECT quote(bodyPlain) || quote(bodyHtml) || bodiesFromSource || "
                                        "hex(rawRFC822) FROM messages WHERE providerMessageId = '") + name + "'";
    EXPECT_EQ(raw.text(row), other.text(row)) << name;
    EXPECT_EQ(store.load_message(MessageId{id, name}), copied.load_message(MessageId{id, name})) << name;
  }
  // New, stub and kept have the word from the fetched source. The fourth kept its stored plain
  // body in place of the empty one, so it is found by storedplain instead.
  EXPECT_EQ(store.search_messages_advanced(id, "lentword", std::nullopt, 10).size(), 3u);
  EXPECT_EQ(ids(store.search_messages_advanced(id, "storedhtml", std::nullopt, 10)), std::vector<std::string>{"kept"});
  EXPECT_EQ(ids(store.search_messages_advanced(id, "storedplain", std::nullopt, 10)), std::vector<std::string>{"empty"});
  EXPECT_NO_THROW(raw.exec("INSERT INTO messagesFts (messagesFts) VALUES ('integrity-check')"));
}

TEST_F(StoreMessages, EveryDeletionTakesItsWordsOutOfTheIndex) {
  const auto other = account_id(2);
  store.upsert_account(account(other, "Other"));
  store.upsert_mailbox(mailbox(other, "INBOX"));
  struct Case {
    const char* name;
    std::function<void()> remove;
    std::vector<std::string> gone;  // messages whose words must no longer be found
  };
  // The ways to remove are those through the store, by id, age, folder and account, and one by SQL
  // past it. With times of 100, 120 and 200 for a, b and c, the limit of 150 takes the first two.
  const std::vector<Case> cases{
      {"one message", [&] { store.delete_message(MessageId{id, "a"}); }, {"a"}},
      {"aged out", [&] { store.delete_messages_received_before(id, at(150)); }, {"a", "b"}},
      {"folder deleted", [&] { store.delete_mailbox(MailboxId{id, "Archive"}); }, {"c"}},
      {"folder purged", [&] { store.purge_messages_in_mailbox(MailboxId{id, "INBOX"}); }, {"a", "b"}},
      {"account deleted", [&] { store.delete_account(id); }, {"a", "b", "c"}},
      {"row deleted directly", [&] { raw.exec("DELETE FROM messages WHERE providerMessageId = 'b'"); }, {"b"}},
  };
  for (const auto& c : cases) {
    // Account and folders are written again in each round, because an earlier case may have
    // deleted them.
    store.upsert_account(account(id));
    for (auto f : {"INBOX", "Archive"}) store.upsert_mailbox(mailbox(id, f));
    auto a = message(id, "a", {"INBOX"}, 100), b = message(id, "b", {"INBOX"}, 120), c3 = message(id, "c", {"Archive"}, 200);
    a.body_plain = "word-a shared";
    b.body_plain = "word-b shared";
    c3.body_plain = "word-c shared";
    // A message of another account with a word of its own. No case lists it as gone, so it shows
    // when a deletion takes out more than it should.
    auto kept = message(other, "k", {"INBOX"}, 100);
    kept.body_plain = "word-k shared";
    store.upsert_messages({a, b, c3});
    store.upsert_message(kept);
    c.remove();
    // Each message is looked up by its own word, so the check tells whose words went missing or
    // stayed behind, not merely how many.
    for (const std::string name : {"a", "b", "c", "k"}) {
      const bool gone = std::find(c.gone.begin(), c.gone.end(), name) != c.gone.end();
      EXPECT_EQ(raw.count("SELECT COUNT(*) FROM messagesFts WHERE messagesFts MATCH '\"word-" + name + "\"'"),
                gone ? 0 : 1)
          << c.name << " " << name;
    }
    EXPECT_EQ(raw.count("SELECT COUNT(*) FROM messagesFts_docsize"), raw.count("SELECT COUNT(*) FROM messages"))
        << c.name;
    EXPECT_EQ(raw.count("SELECT COUNT(*) FROM messagesFts WHERE messagesFts MATCH 'shared'"),
              raw.count("SELECT COUNT(*) FROM messages"))
        << c.name;
    EXPECT_NO_THROW(raw.exec("INSERT INTO messagesFts (messagesFts) VALUES ('integrity-check')")) << c.name;
    // Clears what the case left, so that the next round writes its messages as new ones and does
    // not merge with these.
    store.delete_messages({MessageId{id, "a"}, MessageId{id, "b"}, MessageId{id, "c"}});
  }
}

// The index is given each message's texts as the view gives them for its row, whoever produced
// the addresses and bodies: names decoded from other programs' headers, quotes, control
// characters, bytes that are not UTF-8, NULs, no name or an empty one, HTML-only and empty parts;
// written in batches and one by one, as stubs and then with their bodies, with new headers, and
// over rows another writer left in a JSON form of its own. Whatever texts the index was given,
// the rows' delete trigger (the view's texts) must take every word out again.
TEST_F(StoreMessages, FullTextTextsOfEveryProducerAreTheViews) {
  using tovrin_domain::MailAddress;
  struct Case {
    const char* name;
    MailAddress from;
    std::vector<MailAddress> to, cc;
    std::optional<std::string> snippet, plain, html;
    const char* found;  // an expression that finds this message alone once its bodies are in
  };
  const auto a = [](std::optional<std::string> n, std::string e) { return MailAddress{std::move(n), std::move(e)}; };
  std::vector<MailAddress> many;
  for (int i = 0; i < 40; ++i) many.push_back(a(std::nullopt, "list" + std::to_string(i) + "@example.org"));
  // Strings with a NUL inside are built with an explicit length, as they would otherwise end at
  // the NUL. Those messages are looked up by a word in the body, which does not depend on where
  // the text of the address ends.
  const std::vector<Case> cases{
      {"plain",
       a("Dana Scully", "dana@fbi.example"),
       {a(std::nullopt, "fox@fbi.example")},
       {},
       std::nullopt,
       "plainword",
       std::nullopt,
       "fromText:scully"},
      {"no-name",
       a(std::nullopt, "noname@example.com"),
       {},
       {a("Carol", "carol@example.com")},
       std::nullopt,
       "nonameword",
       std::nullopt,
       "fromText:noname"},
      {"empty-name",
       a("", "emptyname@example.com"),
       {a("", "")},
       {a(std::nullopt, "emptycc@example.com")},
       std::nullopt,
       std::nullopt,
       "<p>emptynameword</p>",
       "toText:emptycc"},
      {"encoded",
       a("J\xc3\xbcrgen M\xc3\xbcller \xe5\xb1\xb1\xe7\x94\xb0 \xf0\x9f\x8e\x89",
         "jm@b\xc3\xbc"
         "cher.de"),
       {a("Zo\xc3\xab", "zo\xc3\xab@example.fr")},
       {},
       "snippet only encodedword",
       std::nullopt,
       std::nullopt,
       "fromText:m\xc3\xbcller"},
      {"quoted",
       a("\"Boss\" O'Neil \\ back\\slash", "boss@example.com"),
       {a(std::nullopt, "\"q\"@example.com")},
       {},
       std::nullopt,
       "",
       "<html><body>quotedword &amp; more</body></html>",
       "fromText:neil"},
      {"control",
       a("Tab\tName\nLine\r\x01\x1f\x7f\b\f", "ctrl@example.com"),
       {a(std::nullopt, "t\tab@example.com")},
       {a(std::nullopt, "\x02x@example.com")},
       std::nullopt,
       "controlword",
       std::nullopt,
       "fromText:line"},
      {"not-utf8",
       a("\xff\xfe bad \xc3", "bad\xc0@example.com"),
       {a(std::nullopt, "\xe2\x82@example.com")},
       {},
       std::nullopt,
       "notutf8word \xff",
       std::nullopt,
       "fromText:bad"},
      {"nul-name",
       a(std::string("nul\0name", 8), "nulname@example.com"),
       {},
       {},
       std::nullopt,
       "nulword",
       std::nullopt,
       "nulword"},
      {"nul-from",
       a("Nul", std::string("nul@ex\0ample.com", 16)),
       {},
       {},
       std::nullopt,
       "nulfromword",
       std::nullopt,
       "nulfromword"},
      {"nul-to",
       a("Nul", "nulto@example.com"),
       {a(std::nullopt, "one@example.com"), a(std::nullopt, std::string("n\0l@example.com", 15))},
       {},
       std::nullopt,
       "nultoword",
       std::nullopt,
       "nultoword"},
      {"nul-cc",
       a("Nul", "nulcc@example.com"),
       {},
       {a(std::nullopt, std::string("c\0c@example.com", 15))},
       std::nullopt,
       "nulccword",
       std::nullopt,
       "nulccword"},
      {"spaces",
       a("  ", "  spaced@example.com"),
       {a(std::nullopt, " "), a(std::nullopt, "  lead@example.com ")},
       {a(std::nullopt, "")},
       "  ",
       " ",
       "  ",
       "toText:lead"},
      {"html-only", a("Letter", "news@example.com"), many, many, std::nullopt, std::nullopt,
       "<!DOCTYPE html><style>x{}</style><p>htmlonlyword</p>", "htmlonlyword"},
      {"empty-parts", a("Empty", "empty@example.com"), {}, {}, "", "", "", "fromText:empty"},
      {"group",
       a(std::nullopt, "undisclosed-recipients:;"),
       {a("Team", "team:;")},
       {},
       std::nullopt,
       "groupword",
       std::nullopt,
       "groupword"},
  };
  // Builds either the message as a listing gives it, with addresses only, or the whole one. The
  // body is reset first so that no default text remains, as some cases have none or an empty one.
  const auto with = [&](const Case& c, bool bodies) {
    auto m = message(id, c.name, {"INBOX"}, 100);
    m.from = c.from;
    m.to = c.to;
    m.cc = c.cc;
    m.body_plain.reset();
    if (bodies) {
      m.snippet = c.snippet;
      m.body_plain = c.plain;
      m.body_html = c.html;
    }
    return m;
  };
  // With rank 1 the check also tokenizes every row's texts as the view gives them now and
  // compares them with what the index holds.
  const auto consistent = [&](const std::string& stage) {
    EXPECT_NO_THROW(raw.exec("INSERT INTO messagesFts (messagesFts, rank) VALUES ('integrity-check', 1)")) << stage;
    EXPECT_EQ(raw.count("SELECT COUNT(*) FROM messagesFts_docsize"), raw.count("SELECT COUNT(*) FROM messages"))
        << stage;
  };
  // Each expression must find its own message and no other, which also shows that the words did
  // not end up under another rowid.
  const auto found_alone = [&](const std::string& stage) {
    for (const auto& c : cases)
      EXPECT_EQ(ids(store.search_messages_advanced(id, c.found, std::nullopt, 10)), std::vector<std::string>{c.name})
          << stage << " " << c.name;
  };
  // Another program's writer: its own JSON for a column, the index kept in step through the view.
  const auto written_by_another = [&](const std::string& name, const std::string& column, const std::string& json) {
    const std::string texts = "accountId, providerMessageId, subject, fromText, toText, bodyText";
    const std::string of_row = " FROM messagesFtsContent WHERE providerMessageId = '" + name + "'";
    // The order of the three steps is needed: the delete command of FTS5 must be given the texts
    // exactly as they were indexed, and the view gives those only until the column changes. The
    // insert after the update then takes the new texts.
    raw.exec("INSERT INTO messagesFts (messagesFts, rowid, " + texts + ") SELECT 'delete', messageRowid, " + texts +
             of_row);
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(
        sqlite3_prepare_v2(raw.get(), ("UPDATE messages SET " + column + " = ?1 WHERE providerMessageId = ?2").c_str(),
                           -1, &st, nullptr),
        SQLITE_OK);
    // Bound with its length instead of as a C string, so the value goes in as it stands. The
    // column name is part of the statement because SQL cannot bind names.
    sqlite3_bind_text(st, 1, json.data(), static_cast<int>(json.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 2, name.c_str(), -1, SQLITE_TRANSIENT);
    ASSERT_EQ(sqlite3_step(st), SQLITE_DONE);
    sqlite3_finalize(st);
    raw.exec("INSERT INTO messagesFts (rowid, " + texts + ") SELECT messageRowid, " + texts + of_row);
  };

  // The listing's stubs in one batch, then one of them again alone.
  std::vector<Message> stubs;
  for (const auto& c : cases) stubs.push_back(with(c, false));
  store.upsert_messages(stubs);
  // The same stub again, alone this time, goes over a stored row with equal texts and must leave
  // the index unchanged.
  store.upsert_message(with(cases[0], false));
  consistent("stubs");
  // Their bodies, as the body fetch writes them (one batch, the header as stored).
  std::vector<Message> full;
  for (const auto& c : cases) full.push_back(with(c, true));
  store.upsert_messages_in_order(full);
  consistent("bodies");
  found_alone("bodies");
  // New headers over the stored ones, one by one and in a batch writing each message twice.
  std::vector<Message> twice;
  for (const auto& c : cases) {
    auto m = with(c, true);
    // Exchanges the recipient lists, which changes the order of the addresses in the indexed text,
    // and turns the sender's name around: one that had a name loses it, one without gets one.
    std::swap(m.to, m.cc);
    m.from.name = m.from.name ? std::nullopt : std::optional<std::string>("Named Now");
    store.upsert_message(m);
    // Header first, then the whole message, both over the row with the changed header. The batch
    // ends with the original addresses, which is why the expressions can be tried again after it.
    twice.push_back(with(c, false));
    twice.push_back(with(c, true));
  }
  consistent("new headers");
  store.upsert_messages(twice);
  consistent("twice in a batch");
  found_alone("twice in a batch");
  // Rows another writer left in its own JSON, then written again here.
  const std::vector<std::pair<std::string, std::string>> theirs{
      {"fromJSON", "{ \"name\" : \"Caf\\u00e9 Spaced\", \"email\" : \"dana@fbi.example\" }"},
      {"fromJSON", "{\"email\":\"x@example.com\",\"name\":\"Reordered\",\"extra\":1}"},
      {"fromJSON", "not json"},
      {"fromJSON", "{\"name\":\"First\",\"email\":\"first@example.com\",\"name\":\"Second\"}"},
      {"toJSON", "[{\"email\":\"dup@example.com\",\"email\":\"later@example.com\"}]"},
      {"fromJSON", "{\"name\":42,\"email\":null}"},
      {"fromJSON", "[\"an array\"]"},
      {"fromJSON", "{\"name\":\"a\\u0000b\",\"email\":\"e\\u0000f@example.com\"}"},
      {"toJSON", "[{\"email\":\"noname@example.com\"},\"bare\",{\"name\":\"n\",\"email\":7},{\"email\":\"z@x\"}]"},
      {"toJSON", "{\"email\":\"object@example.com\"}"},
      {"ccJSON", "[{\"name\":\"\\ud83c\\udf89\",\"email\":\"\\u00fcmlaut@example.com\"}]"},
      {"ccJSON", "[]"},
      {"toJSON", "null"},
      {"subject", "Their own subject"},
  };
  // There are 14 changes and 15 messages, so each change meets a row of its own. The state is
  // checked twice: after the foreign value, to prove that the set-up is sound, and after the store
  // has written over it.
  for (std::size_t i = 0; i < theirs.size(); ++i) {
    const auto& c = cases[i % cases.size()];
    written_by_another(c.name, theirs[i].first, theirs[i].second);
    consistent(std::string("their ") + theirs[i].first + " on " + c.name);
    // This is the step under test: the store must take out the words that the view gave for the
    // foreign value, even when that was no valid JSON or had a name twice, and not the words it
    // would have written itself.
    store.upsert_message(with(c, true));
    consistent(std::string("ours over their ") + theirs[i].first + " on " + c.name);
  }
  found_alone("over theirs");
  // Every row deleted by the trigger's texts leaves no word behind.
  raw.exec("DELETE FROM messages");
  consistent("deleted");
  // This table lists the terms in the index with the number of rows that hold each, so a single
  // word left behind would be counted, whichever message it came from.
  raw.exec("CREATE VIRTUAL TABLE temp.words USING fts5vocab(main, messagesFts, 'row')");
  EXPECT_EQ(raw.count("SELECT COUNT(*) FROM temp.words WHERE doc > 0"), 0);
}

// A batch of several accounts' messages writes each under its account's stored id, whichever
// account came before it; an unknown account still fails at its own message.
TEST_F(StoreMessages, BatchOfSeveralAccountsWritesEachUnderItsStoredId) {
  const auto upper = account_id(0xabcdef), other = account_id(2);
  raw.exec(
      "INSERT INTO accounts (id, displayName, emailAddress, providerType, authType, createdAt, updatedAt) "
      "VALUES ('" +
      upper.uuid.to_upper_string() + "', 'U', 'u@x', 'gmail', 'none', 't', 't')");
  store.upsert_account(account(other, "Other"));
  for (const auto& a : {upper, other}) store.upsert_mailbox(mailbox(a, "INBOX"));
  // The map is walked in the order of its names, so the accounts alternate: first, upper-case,
  // first, other, upper-case. A stored id remembered from the message before would be wrong at
  // nearly every step.
  const std::map<std::string, std::pair<tovrin_domain::AccountId, std::string>> written{
      {"a", {id, id.to_string()}},       {"b", {upper, upper.uuid.to_upper_string()}}, {"c", {id, id.to_string()}},
      {"d", {other, other.to_string()}}, {"e", {upper, upper.uuid.to_upper_string()}},
  };
  for (bool failing : {true, false}) {
    // Each round starts without messages. The failing one goes first, and its five messages must
    // be removed so that the second round stores them as new.
    raw.exec("DELETE FROM messages");
    std::vector<Message> batch;
    for (const auto& [name, account] : written) {
      batch.push_back(message(account.first, name, {"INBOX"}));
      batch.back().body_plain = "word" + name;
    }
    if (failing) {
      // The bad message stands sixth and another good one follows it. The five before it stay and
      // f is never written, so the count is 5 in both rounds.
      batch.push_back(message(account_id(5), "bad", {"INBOX"}));
      batch.push_back(message(id, "f", {"INBOX"}));
      EXPECT_THROW(store.upsert_messages_in_order(batch), StoreError);
    } else {
      store.upsert_messages(batch);
    }
    EXPECT_EQ(raw.count("SELECT COUNT(*) FROM messages"), 5) << failing;
    for (const auto& [name, account] : written) {
      // The id text is compared in both tables. A message row in upper case with an index row in
      // lower case would not be found through its folder.
      EXPECT_EQ(raw.text("SELECT accountId FROM messages WHERE providerMessageId = '" + name + "'"), account.second)
          << name;
      EXPECT_EQ(raw.text("SELECT accountId FROM mailboxMessageIndex WHERE providerMessageId = '" + name + "'"),
                account.second)
          << name;
      EXPECT_EQ(ids(store.search_messages(account.first, "word" + name, 10)), std::vector<std::string>{name}) << name;
    }
    // The totals follow from the table: a and c for the first account, b and e for the upper-case
    // one, d alone for the other.
    for (const auto& [a, total] :
         std::vector<std::pair<tovrin_domain::AccountId, int>>{{id, 2}, {upper, 2}, {other, 1}})
      EXPECT_EQ(store.message_counts(MailboxId{a, "INBOX"}).total, total);
    EXPECT_NO_THROW(raw.exec("INSERT INTO messagesFts (messagesFts, rank) VALUES ('integrity-check', 1)"));
  }
}
