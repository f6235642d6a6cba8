#include <gtest/gtest.h>

#include "test_support.hpp"
#include "tovrin_store/store.hpp"

using namespace fixtures;
using tovrin_domain::MailboxId;
using tovrin_domain::MailOpRecord;
using tovrin_domain::MailOpType;
using tovrin_domain::MessageFlag;
using tovrin_domain::MessageId;
using tovrin_store::MailStore;
using tovrin_store::StoreError;

class StoreMailChanges : public ::testing::Test {
 protected:
  void SetUp() override {
    store.upsert_account(account(id));
    for (auto f : {"INBOX", "Trash"}) store.upsert_mailbox(mailbox(id, f));
    auto a = message(id, "a", {"INBOX"});
    a.flags = {MessageFlag::starred};
    a.category = tovrin_domain::MessageColorCategory::blue;
    store.upsert_message(a);
    store.upsert_message(message(id, "b", {"INBOX"}));
  }
  MailOpRecord op(MailOpType type, const std::string& key) {
    auto r = MailOpRecord::create(id, type, "{\"k\":\"" + key + "\"}", tovrin_domain::fixed_clock(at(1)));
    r.next_run_at = at(1);
    r.dedup_key = key;
    return r;
  }
  TempDir dir;
  std::string path = dir.file("db.sqlite");
  MailStore store = MailStore::open(path);
  tovrin_domain::AccountId id = account_id(1);
  MessageId a{id, "a"};
  MessageId b{id, "b"};
};

// Only the fields the action names change; the queued operation replaces the older one with
// its key, so the last request wins.
TEST_F(StoreMailChanges, PatchesDeletesAndQueuesTogether) {
  store.enqueue_mail_op(op(MailOpType::moveMessage, "a"));
  MailStore::MessagePatch patch{a, std::vector<MailboxId>{MailboxId{id, "Trash"}}, {MessageFlag::read},
                                {MessageFlag::starred}};
  auto last = op(MailOpType::moveMessage, "a");
  store.commit_mail_change({patch}, {b}, {last, op(MailOpType::deleteMessage, "b")});

  auto stored = store.load_message(a).value();
  EXPECT_EQ(stored.flags, std::vector<MessageFlag>{MessageFlag::read});
  ASSERT_EQ(stored.mailbox_ids.size(), 1u);
  EXPECT_EQ(stored.mailbox_ids[0].provider_mailbox_id, "Trash");
  EXPECT_EQ(stored.category, tovrin_domain::MessageColorCategory::blue);
  EXPECT_FALSE(store.load_message(b));
  auto queued = store.fetch_due_mail_ops(-1, at(10));
  ASSERT_EQ(queued.size(), 2u);
  EXPECT_TRUE(queued[0].id == last.id || queued[1].id == last.id);
}

// A failure anywhere in the change leaves nothing of it: no patch, no delete, no operation.
TEST_F(StoreMailChanges, FailureKeepsNothing) {
  auto queued = op(MailOpType::updateFlags, "x");
  store.enqueue_mail_op(queued);
  auto duplicate = queued;
  duplicate.dedup_key = std::nullopt;  // same id, no key to clear it: the insert fails
  MailStore::MessagePatch patch{a, std::nullopt, {MessageFlag::read}, {}};
  EXPECT_THROW(store.commit_mail_change({patch}, {b}, {op(MailOpType::deleteMessage, "b"), duplicate}),
               StoreError);
  MailStore::MessagePatch missing{MessageId{id, "gone"}, std::nullopt, {MessageFlag::read}, {}};
  EXPECT_THROW(store.commit_mail_change({patch, missing}, {}, {}), StoreError);

  EXPECT_EQ(store.load_message(a)->flags, std::vector<MessageFlag>{MessageFlag::starred});
  EXPECT_TRUE(store.load_message(b));
  auto left = store.fetch_due_mail_ops(-1, at(10));
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].id, queued.id);
}
