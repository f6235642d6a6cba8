#include <gtest/gtest.h>

#include "test_support.hpp"
#include "tovrin_store/store.hpp"

using namespace fixtures;
using tovrin_domain::MailOpRecord;
using tovrin_domain::MailOpType;
using tovrin_store::MailStore;
using tovrin_store::StoreError;

class StoreMailOps : public ::testing::Test {
 protected:
  void SetUp() override {
    store.upsert_account(account(id));
    store.upsert_account(account(other, "o"));
  }
  MailOpRecord op(MailOpType type, int64_t next, int64_t created, std::optional<std::string> key = std::nullopt,
                  const tovrin_domain::AccountId* acc = nullptr) {
    auto r = MailOpRecord::create(acc ? *acc : id, type, "{\"k\":1}", tovrin_domain::fixed_clock(at(created)));
    r.next_run_at = at(next);
    r.dedup_key = std::move(key);
    return r;
  }
  std::vector<tovrin_domain::Uuid> ids(const std::vector<MailOpRecord>& list) {
    std::vector<tovrin_domain::Uuid> out;
    for (auto& r : list) out.push_back(r.id);
    return out;
  }
  TempDir dir;
  std::string path = dir.file("db.sqlite");
  MailStore store = MailStore::open(path);
  RawDb raw{path};
  tovrin_domain::AccountId id = account_id(1);
  tovrin_domain::AccountId other = account_id(2);
};

TEST_F(StoreMailOps, DueOrderAndLimits) {
  auto late = op(MailOpType::moveMessage, 200, 1);
  auto tie_second = op(MailOpType::deleteMessage, 100, 20);
  auto tie_first = op(MailOpType::deleteMessage, 100, 10);
  auto future = op(MailOpType::sendMessage, 201, 1);
  for (auto* r : {&late, &tie_second, &tie_first, &future}) store.enqueue_mail_op(*r);
  auto due = store.fetch_due_mail_ops(-1, at(200));
  EXPECT_EQ(ids(due), (std::vector<tovrin_domain::Uuid>{tie_first.id, tie_second.id, late.id}));
  EXPECT_EQ(due[0], tie_first);
  EXPECT_TRUE(store.fetch_due_mail_ops(0, at(200)).empty());
  EXPECT_EQ(store.fetch_due_mail_ops(1, at(200)).size(), 1u);
  EXPECT_EQ(store.pending_mail_op_count(), 4u);
}

TEST_F(StoreMailOps, DedupKeyReplacesOnlySameAccountAndType) {
  auto first = op(MailOpType::updateFlags, 1, 1, "msg-1");
  auto second = op(MailOpType::updateFlags, 2, 2, "msg-1");
  auto other_type = op(MailOpType::moveMessage, 3, 3, "msg-1");
  auto other_account = op(MailOpType::updateFlags, 4, 4, "msg-1", &other);
  auto keyless1 = op(MailOpType::updateFlags, 5, 5);
  auto keyless2 = op(MailOpType::updateFlags, 5, 5);
  for (auto* r : {&first, &second, &other_type, &other_account, &keyless1, &keyless2}) store.enqueue_mail_op(*r);
  auto queued = store.fetch_due_mail_ops(-1, at(10));
  EXPECT_EQ(queued.size(), 5u);
  for (auto& r : queued) EXPECT_NE(r.id, first.id);
  // Re-enqueueing a queued id fails, unless its own dedup deletion removed it.
  EXPECT_THROW(store.enqueue_mail_op(keyless1), StoreError);
  EXPECT_NO_THROW(store.enqueue_mail_op(second));
  auto unknown = op(MailOpType::updateFlags, 1, 1, std::nullopt, nullptr);
  unknown.account_id = account_id(99);
  EXPECT_THROW(store.enqueue_mail_op(unknown), StoreError);
}

TEST_F(StoreMailOps, FailureBackoffCompletionAndDeadLetters) {
  auto r = op(MailOpType::sendMessage, 1, 1);
  r.attempts = 3;
  store.enqueue_mail_op(r);
  const auto next = at(1) + std::chrono::seconds(MailOpRecord::backoff_seconds(4));
  store.mark_mail_op_failed(r.id, "HTTP 500: boom", next);
  EXPECT_TRUE(store.fetch_due_mail_ops(-1, next - std::chrono::seconds(1)).empty());
  auto due = store.fetch_due_mail_ops(-1, next);
  ASSERT_EQ(due.size(), 1u);
  EXPECT_EQ(due[0].attempts, 4);
  EXPECT_EQ(due[0].last_error, "HTTP 500: boom");
  EXPECT_EQ(due[0].next_run_at, next);
  EXPECT_NO_THROW(store.mark_mail_op_failed(tovrin_domain::Uuid::create_v4(), "x", next));

  auto a19 = op(MailOpType::updateFlags, 1, 1), a20 = op(MailOpType::updateFlags, 1, 1),
       a25 = op(MailOpType::updateFlags, 1, 1);
  a19.attempts = 19;
  a20.attempts = 20;
  a25.attempts = 24;
  for (auto* x : {&a19, &a20, &a25}) store.enqueue_mail_op(*x);
  store.mark_mail_op_failed(a25.id, "last", at(1));
  auto dead = store.prune_dead_letter_ops();
  ASSERT_EQ(dead.size(), 2u);
  for (auto& d : dead) {
    EXPECT_TRUE(d.id == a20.id || d.id == a25.id);
    if (d.id == a25.id) {
      EXPECT_EQ(d.last_error, "last");
    }
  }
  EXPECT_EQ(store.pending_mail_op_count(), 2u);
  store.mark_mail_op_completed(r.id);
  store.mark_mail_op_completed(r.id);
  EXPECT_EQ(store.pending_mail_op_count(), 1u);
  store.delete_account(id);
  EXPECT_EQ(store.pending_mail_op_count(), 0u);
}

// A row whose id or type does not read is never run as something else: it is reported instead.
TEST_F(StoreMailOps, UnreadableRowsAreKeptOutAndReported) {
  store.set_clock(tovrin_domain::fixed_clock(at(50)));
  const auto acc = id.to_string();
  raw.exec("INSERT INTO mailOpQueue (id, accountId, type, payloadJSON, attempts, nextRunAt, createdAt) VALUES "
           "('not-a-uuid', '" + acc + "', 'sendMessage', '{}', 0, '2000-01-01T00:00:00+00:00', 'x'), "
           "('" + tovrin_domain::Uuid::create_v4().to_string() + "', '" + acc +
           "', 'SendMessage', '{}', 0, '2000-01-01T00:00:00+00:00', 'x'), "
           "('" + tovrin_domain::Uuid::create_v4().to_upper_string() + "', '" + acc +
           "', 'moveMessage', '{}', 0, '1999 garbage', 'x')");
  auto due = store.fetch_due_mail_ops(-1, at(2000000000));
  ASSERT_EQ(due.size(), 1u);
  EXPECT_EQ(due[0].type, MailOpType::moveMessage);
  EXPECT_EQ(due[0].next_run_at, at(50));
  EXPECT_EQ(store.fetch_pending_mail_ops_for_account(id).size(), 1u);
  auto bad = store.list_unreadable_mail_ops();
  ASSERT_EQ(bad.size(), 2u);
  // Upper-case ids of other writers are still completed by their UUID.
  store.mark_mail_op_completed(due[0].id);
  EXPECT_EQ(store.pending_mail_op_count(), 2u);
}

// Two connections race for one due operation: exactly one wins; a run that finished, failed
// or was not due yet cannot be claimed.
TEST_F(StoreMailOps, ClaimIsWonOnceAcrossConnections) {
  auto r = op(MailOpType::moveMessage, 100, 1);
  store.enqueue_mail_op(r);
  MailStore second = MailStore::open(path);
  EXPECT_FALSE(store.claim_mail_op(r.id, 0, at(99), at(400)));  // not due yet
  EXPECT_FALSE(store.claim_mail_op(r.id, 1, at(150), at(400)));  // attempts moved on
  EXPECT_TRUE(store.claim_mail_op(r.id, 0, at(150), at(400)));
  EXPECT_FALSE(second.claim_mail_op(r.id, 0, at(150), at(400)));
  EXPECT_TRUE(second.fetch_due_mail_ops(10, at(399)).empty());  // leased
  EXPECT_TRUE(second.claim_mail_op(r.id, 0, at(400), at(700)));  // the lease ran out
  second.mark_mail_op_failed(r.id, "HTTP 500", at(800));
  EXPECT_FALSE(store.claim_mail_op(r.id, 0, at(900), at(1200)));
  EXPECT_TRUE(store.claim_mail_op(r.id, 1, at(900), at(1200)));
  store.mark_mail_op_completed(r.id);
  EXPECT_FALSE(second.claim_mail_op(r.id, 1, at(2000), at(2300)));
}

// A run lets go of an operation with the count it gives (here the one it claimed it with, over a
// send's going-out mark), the error and next try kept; the claim ends with it.
TEST_F(StoreMailOps, ARetrySetsTheCountTheRunGives) {
  using Outcome = MailStore::WithdrawOutcome;
  auto r = op(MailOpType::sendMessage, 100, 1);
  store.enqueue_mail_op(r);
  store.mark_mail_op_failed(r.id, "HTTP 500", at(200));
  MailStore runner = MailStore::open(path);
  ASSERT_TRUE(runner.claim_mail_op(r.id, 1, at(250), at(550)));
  ASSERT_TRUE(runner.mark_mail_op_going_out(r.id, 1, "send in progress", at(600)));
  runner.mark_mail_op_retry(r.id, 1, "The server could not be reached.", at(700));
  const auto waiting = store.fetch_pending_mail_ops_for_account(id).at(0);
  EXPECT_EQ(waiting.attempts, 1);
  EXPECT_EQ(waiting.last_error, "The server could not be reached.");
  EXPECT_EQ(waiting.next_run_at, at(700));
  store.set_clock(tovrin_domain::fixed_clock(at(300)));  // within the old lease: no claim holds it now
  EXPECT_EQ(store.withdraw_mail_op(r.id, 1, at(701)), Outcome::withdrawn);
}

// Withdrawing follows the claim's rule: a due operation goes, a claimed (leased) one stays and
// is reported as held, and a run that moved the attempt count on wins over a stale withdraw.
TEST_F(StoreMailOps, WithdrawOnlyWhatNoRunHolds) {
  using Outcome = MailStore::WithdrawOutcome;
  auto r = op(MailOpType::sendMessage, 100, 1);
  store.enqueue_mail_op(r);
  MailStore runner = MailStore::open(path);
  ASSERT_TRUE(runner.claim_mail_op(r.id, 0, at(150), at(450)));
  EXPECT_EQ(store.withdraw_mail_op(r.id, 0, at(200)), Outcome::held);
  runner.mark_mail_op_failed(r.id, "HTTP 500", at(300));
  EXPECT_EQ(store.withdraw_mail_op(r.id, 0, at(400)), Outcome::held);  // attempt count moved on
  EXPECT_EQ(store.withdraw_mail_op(r.id, 1, at(400)), Outcome::withdrawn);
  EXPECT_EQ(store.pending_mail_op_count(), 0u);
  EXPECT_FALSE(runner.claim_mail_op(r.id, 1, at(500), at(800)));
  EXPECT_EQ(store.withdraw_mail_op(r.id, 1, at(400)), Outcome::notQueued);
}

// A run's claim on an operation that failed before: a withdraw reaching for the retry's wait
// asks past the run time, which the claim moved to its lease, and still finds it held until the
// lease ends by the store's clock (a run that died holds nothing for ever). The mark of a send
// going out takes only for the run whose claim stands; a failure lets go of the claim.
TEST_F(StoreMailOps, AClaimOnARetryingOperationHoldsItUntilTheLeaseEnds) {
  using Outcome = MailStore::WithdrawOutcome;
  auto r = op(MailOpType::sendMessage, 100, 1);
  store.enqueue_mail_op(r);
  store.mark_mail_op_failed(r.id, "HTTP 500", at(200));
  MailStore runner = MailStore::open(path);
  ASSERT_TRUE(runner.claim_mail_op(r.id, 1, at(250), at(550)));
  EXPECT_EQ(store.fetch_pending_mail_ops_for_account(id).at(0).next_run_at, at(550));
  store.set_clock(tovrin_domain::fixed_clock(at(300)));
  for (int asked : {300, 551, 100000}) EXPECT_EQ(store.withdraw_mail_op(r.id, 1, at(asked)), Outcome::held) << asked;

  EXPECT_FALSE(runner.mark_mail_op_going_out(r.id, 0, "send in progress", at(600)));
  ASSERT_TRUE(runner.mark_mail_op_going_out(r.id, 1, "send in progress", at(600)));
  EXPECT_EQ(store.withdraw_mail_op(r.id, 2, at(601)), Outcome::held);
  store.set_clock(tovrin_domain::fixed_clock(at(600)));  // the run died: its lease ended
  EXPECT_EQ(store.withdraw_mail_op(r.id, 2, at(601)), Outcome::withdrawn);
  EXPECT_FALSE(runner.mark_mail_op_going_out(r.id, 2, "send in progress", at(900)));

  auto s = op(MailOpType::sendMessage, 100, 2);
  store.enqueue_mail_op(s);
  ASSERT_TRUE(runner.claim_mail_op(s.id, 0, at(600), at(900)));
  runner.mark_mail_op_failed(s.id, "timeout", at(2000));
  EXPECT_EQ(store.withdraw_mail_op(s.id, 1, at(2001)), Outcome::withdrawn);
}

// Deletion marks of our own are kept per account, folder, UIDVALIDITY and UID: found by folder and
// by the change's message, one kept again replaces the one before, and a forgotten one is gone
// from both, leaving the other numbering's and the other account's.
TEST_F(StoreMailOps, OwnDeletionMarksAreKeptPerFolderAndUidUntilForgotten) {
  using Mark = MailStore::OwnDeletionMark;
  const Mark moved{"INBOX", 7, 1963, "INBOX:1963", "Archive", 9, 4};
  const Mark other_numbering{"INBOX", 8, 1963, "INBOX:1963", std::nullopt, 0, 0};
  const Mark copy_mark{"Archive", 9, 4, "INBOX:1963", std::nullopt, 0, 0};
  store.keep_own_deletion_mark(id, Mark{"INBOX", 7, 1963, "INBOX:5", std::nullopt, 0, 0});
  store.keep_own_deletion_mark(id, moved);
  store.keep_own_deletion_mark(id, other_numbering);
  store.keep_own_deletion_mark(id, copy_mark);
  store.keep_own_deletion_mark(other, moved);
  EXPECT_EQ(store.own_deletion_marks_in(id, "INBOX", 7), std::vector<Mark>{moved});
  EXPECT_EQ(store.own_deletion_marks_of(id, "INBOX:1963"), (std::vector<Mark>{copy_mark, moved, other_numbering}));
  store.forget_own_deletion_marks(id, "INBOX", 7, {1963, 12});
  EXPECT_TRUE(store.own_deletion_marks_in(id, "INBOX", 7).empty());
  EXPECT_EQ(store.own_deletion_marks_of(id, "INBOX:1963"), (std::vector<Mark>{copy_mark, other_numbering}));
  EXPECT_EQ(store.own_deletion_marks_in(other, "INBOX", 7), std::vector<Mark>{moved});
}
