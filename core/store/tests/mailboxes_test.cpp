/*
 * Checks how the store keeps folders: replacing an account's list, deleting or purging one folder,
 * and the sync tokens and reconcile marks filed under a folder. Each test starts from a new store
 * with one account and the folders A and C and acts through the store. Many then read the tables
 * over a second connection to see what stayed in the messages, the folder index and the full-text
 * index. Some rows are put in with plain SQL and read back through the store.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "test_support.hpp"
#include "tovrin_store/store.hpp"

using namespace fixtures;
using tovrin_domain::MailboxId;
using tovrin_store::MailStore;
using tovrin_store::StoreError;

class StoreMailboxes : public ::testing::Test {
 protected:
  void SetUp() override {
    store.upsert_account(account(id));
    for (auto f : {"A", "C"}) store.upsert_mailbox(mailbox(id, f));
  }
  // The order of these members counts: path is made from dir and store from path, and they are
  // destroyed in reverse, so the store goes before the directory object.
  TempDir dir;
  std::string path = dir.file("db.sqlite");
  MailStore store = MailStore::open(path);
  tovrin_domain::AccountId id = account_id(1);
};

TEST_F(StoreMailboxes, ReplaceKeepsListedDeletesOthersButNotTheirMessages) {
  store.upsert_message(message(id, "m1", {"C"}));
  store.save_sync_token(MailboxId{id, "C"}, "tok");
  // An empty list deletes nothing: A and C both stay. The later call, with A and B, drops C
  // together with its index row and its token.
  store.replace_mailboxes(id, {});
  EXPECT_EQ(store.list_mailboxes(id).size(), 2u);
  auto a = mailbox(id, "A");
  a.name = "renamed";
  store.replace_mailboxes(id, {a, mailbox(id, "B")});
  auto list = store.list_mailboxes(id);
  ASSERT_EQ(list.size(), 2u);
  RawDb raw(path);
  EXPECT_EQ(raw.text("SELECT name FROM mailboxes WHERE providerMailboxId = 'A'"), "renamed");
  EXPECT_EQ(raw.count("SELECT COUNT(*) FROM mailboxMessageIndex"), 0);
  EXPECT_EQ(raw.count("SELECT COUNT(*) FROM syncTokens"), 0);
  EXPECT_EQ(raw.count("SELECT COUNT(*) FROM messages"), 1);
  EXPECT_EQ(raw.count("SELECT COUNT(*) FROM messagesFts"), 1);
}

TEST_F(StoreMailboxes, ReplaceNeverDropsLocalOnlyFolders) {
  for (auto f : {"local-outbox", "local:drafts", "localx"}) store.upsert_mailbox(mailbox(id, f));
  store.replace_mailboxes(id, {mailbox(id, "A")});
  std::vector<std::string> left;
  for (const auto& m : store.list_mailboxes(id)) left.push_back(m.id.provider_mailbox_id);
  std::sort(left.begin(), left.end());
  // The prefixes local- and local: spare a folder the given list lacks; localx has neither and
  // goes, as C does.
  EXPECT_EQ(left, (std::vector<std::string>{"A", "local-outbox", "local:drafts"}));
}

TEST_F(StoreMailboxes, DeleteMailboxKeepsMessagesFiledElsewhere) {
  store.upsert_messages({message(id, "only", {"A"}), message(id, "both", {"A", "C"})});
  store.delete_mailbox(MailboxId{id, "A"});
  RawDb raw(path);
  // The message filed in A alone goes with the folder; the one also filed in C keeps its row, its
  // full-text row and its index row for C.
  EXPECT_EQ(raw.text("SELECT group_concat(providerMessageId) FROM messages"), "both");
  EXPECT_EQ(raw.count("SELECT COUNT(*) FROM messagesFts"), 1);
  EXPECT_EQ(raw.text("SELECT providerMailboxId FROM mailboxMessageIndex"), "C");
}

TEST_F(StoreMailboxes, PurgeDeletesEveryIndexedMessageAndKeepsTheFolder) {
  store.upsert_messages({message(id, "only", {"A"}), message(id, "both", {"A", "C"})});
  store.purge_messages_in_mailbox(MailboxId{id, "A"});
  RawDb raw(path);
  // Unlike deleting the folder, a purge also takes the message that C holds too.
  EXPECT_EQ(raw.count("SELECT COUNT(*) FROM messages"), 0);
  EXPECT_EQ(raw.count("SELECT COUNT(*) FROM messagesFts"), 0);
  EXPECT_EQ(store.list_mailboxes(id).size(), 2u);
}

TEST_F(StoreMailboxes, SyncTokensOnlyForStoredFolders) {
  store.save_sync_token(MailboxId{id, "X"}, "t1");
  // Saving a token for a folder without a row is no error, but it stores nothing.
  EXPECT_FALSE(store.load_sync_token(MailboxId{id, "X"}));
  store.upsert_mailbox(mailbox(id, "X"));
  store.save_sync_token(MailboxId{id, "X"}, "t1");
  store.save_sync_token(MailboxId{id, "X"}, "t2");
  EXPECT_EQ(store.load_sync_token(MailboxId{id, "X"}), "t2");
  // Empty text, with or without storage behind it, is kept as empty text.
  for (const std::string_view empty : {std::string_view{}, std::string_view("")}) {
    store.save_sync_token(MailboxId{id, "X"}, "t3");
    store.save_sync_token(MailboxId{id, "X"}, empty);
    EXPECT_EQ(store.load_sync_token(MailboxId{id, "X"}), "");
  }
  store.delete_mailbox(MailboxId{id, "X"});
  EXPECT_FALSE(store.load_sync_token(MailboxId{id, "X"}));
}

TEST_F(StoreMailboxes, ReconcileMarksSkipUnknownKindsAndBadTimes) {
  const MailboxId box{id, "A"};
  store.save_reconcile_mark(box, tovrin_store::ReconcileMarkKind::list, at(100));
  RawDb raw(path);
  raw.exec("INSERT INTO syncReconcileMarks VALUES ('" + box.storage_key() + "', 'flags', 'nope'), ('" +
           box.storage_key() + "', 'other', '2024-01-01T00:00:00Z')");
  auto marks = store.load_all_reconcile_marks();
  ASSERT_EQ(marks.size(), 1u);
  // The one entry comes from the list mark: the flags row holds a time that does not parse and the
  // kind other is not known, so neither sets a field.
  const auto& m = marks.at(box.storage_key());
  EXPECT_EQ(m.list, at(100));
  EXPECT_FALSE(m.flags);
  EXPECT_FALSE(m.import);
  EXPECT_FALSE(m.eas_del);
}

TEST_F(StoreMailboxes, ReadsRoleAndTrimmedIds) {
  RawDb(path).exec("INSERT INTO mailboxes (accountId, providerMailboxId, name, role) VALUES ('" + id.to_string() +
                   "', ' Padded', 'p', 'Inbox')");
  for (auto& m : store.list_mailboxes(id)) {
    if (m.name != "p") continue;
    // The role text Inbox, with its capital, is read as custom. The mailbox's own field keeps the
    // id byte for byte, while the id used as a key is trimmed.
    EXPECT_EQ(m.role, tovrin_domain::MailboxRole::custom);
    EXPECT_EQ(m.provider_mailbox_id, " Padded");
    EXPECT_EQ(m.id.provider_mailbox_id, "Padded");
  }
}

TEST_F(StoreMailboxes, UnknownAccountFails) {
  const auto other = account_id(99);
  for (auto call : std::initializer_list<std::function<void()>>{
           [&] { store.list_mailboxes(other); }, [&] { store.upsert_mailbox(mailbox(other, "A")); },
           [&] { store.delete_mailbox(MailboxId{other, "A"}); }}) {
    try {
      call();
      ADD_FAILURE();
    } catch (const StoreError& e) {
      EXPECT_STREQ(e.what(), "account not found");
    }
  }
}
