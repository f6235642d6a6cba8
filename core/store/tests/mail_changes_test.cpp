#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <string_view>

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

namespace {

// The columns of a message row that hold its source and bodies, each time a statement reads one.
int record_source_reads(void* reads, int action, const char* table, const char* column, const char*, const char*) {
  if (action == SQLITE_READ && table && column && std::string_view(table) == "messages") {
    const std::string_view c(column);
    if (c == "rawRFC822" || c == "bodyPlain" || c == "bodyHtml") ++*static_cast<int*>(reads);
  }
  return SQLITE_OK;
}

// A message of a short text and a large attachment, as its source and its decoded bodies.
tovrin_domain::Message large_message(const tovrin_domain::AccountId& id) {
  auto m = message(id, "big", {"INBOX"});
  m.flags = {MessageFlag::starred};
  std::string raw =
      "From: alice@example.com\r\nSubject: Scan\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; "
      "boundary=\"b\"\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\nThe scan, attached\r\n--b\r\nContent-Type: "
      "application/octet-stream; name=\"scan.bin\"\r\nContent-Transfer-Encoding: base64\r\n\r\n";
  for (int line = 0; line < 40000; ++line) raw += std::string(76, 'A') + "\r\n";
  raw += "--b--\r\n";
  m.raw_rfc822 = tovrin_domain::Bytes(raw.begin(), raw.end());
  m.body_plain = "The scan, attached";
  m.attachments = {tovrin_domain::MessageAttachment{"scan.bin", "application/octet-stream", 2280000, 1, std::nullopt}};
  return m;
}

}  // namespace

// A change of flags or folders writes those alone: the large source and the bodies are never read
// (a whole write read them back and wrote them again, several copies of the message each time),
// and the store ends as the whole write leaves it.
TEST_F(StoreMailChanges, PatchReadsNoSourceAndWritesWhatAWholeWriteWrites) {
  const MailboxId inbox{id, "INBOX"}, trash{id, "Trash"};
  struct Case {
    const char* name;
    std::optional<std::vector<MailboxId>> folders;
    std::vector<MessageFlag> set, clear;
  };
  const Case cases[] = {
      {"read", std::nullopt, {MessageFlag::read}, {}},
      {"unstarred and answered", std::nullopt, {MessageFlag::answered, MessageFlag::answered}, {MessageFlag::starred}},
      {"moved and read", std::vector<MailboxId>{trash}, {MessageFlag::read}, {}},
      {"copied to a second folder", std::vector<MailboxId>{inbox, trash}, {}, {}},
      {"moved to a folder not stored", std::vector<MailboxId>{MailboxId{id, "Nowhere"}}, {MessageFlag::draft}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir where;
    MailStore patched = MailStore::open(where.file("patched.sqlite"));
    MailStore whole = MailStore::open(where.file("whole.sqlite"));
    for (auto* s : {&patched, &whole}) {
      s->upsert_account(account(id));
      for (auto f : {"INBOX", "Trash"}) s->upsert_mailbox(mailbox(id, f));
      s->upsert_message(large_message(id));
    }
    const MessageId big{id, "big"};

    int reads = 0;
    sqlite3_set_authorizer(patched.connection(), record_source_reads, &reads);
    patched.commit_mail_change({MailStore::MessagePatch{big, c.folders, c.set, c.clear}}, {}, {});
    sqlite3_set_authorizer(patched.connection(), nullptr, nullptr);
    EXPECT_EQ(reads, 0);

    // The whole write, as a change was written before.
    auto m = whole.load_message(big).value();
    if (c.folders) m.mailbox_ids = *c.folders;
    for (auto f : c.set)
      if (std::find(m.flags.begin(), m.flags.end(), f) == m.flags.end()) m.flags.push_back(f);
    std::erase_if(m.flags, [&](MessageFlag f) { return std::find(c.clear.begin(), c.clear.end(), f) != c.clear.end(); });
    const auto has = [&](MessageFlag f) { return std::find(m.flags.begin(), m.flags.end(), f) != m.flags.end(); };
    m.sync_read_state = has(MessageFlag::read);
    m.sync_starred_state = has(MessageFlag::starred);
    m.sync_draft_state = has(MessageFlag::draft);
    whole.upsert_message(m);

    EXPECT_EQ(patched.load_message(big), whole.load_message(big));
    for (const auto& folder : {inbox, trash}) {
      EXPECT_EQ(patched.message_counts(folder), whole.message_counts(folder));
      EXPECT_EQ(patched.list_messages_for_display(folder), whole.list_messages_for_display(folder));
      EXPECT_EQ(patched.list_unread_provider_message_ids(folder), whole.list_unread_provider_message_ids(folder));
    }
    EXPECT_EQ(patched.search_messages(id, "scan", 10), whole.search_messages(id, "scan", 10));
    EXPECT_EQ(patched.search_messages(id, "scan", 10).size(), 1u);
  }
}
