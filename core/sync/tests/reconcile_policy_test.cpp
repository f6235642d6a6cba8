/*
 * Checks when ReconcilePolicy calls a reconcile due, and that its marks survive a trip through the
 * store. ask and mark route a Kind to the matching should_run and completed calls, so one table
 * covers the four kinds. The policy reads its time from a TestClock whose copies share one time,
 * so moving that clock after a mark ages the mark. The store test persists marks, loads them into
 * a second policy and ages that one in the same way.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "test_clock.hpp"
#include "tovrin_sync/reconcile_policy.hpp"

namespace tovrin_sync {
namespace {

using testing::TestClock;
using namespace std::chrono_literals;

MailboxId inbox() { return MailboxId{*account_from_text("5a0d8a3e-1c55-4a3c-8f3e-2b9b0e7d4c11"), "INBOX"}; }

SyncOutcome outcome(std::uint32_t upserts, std::uint32_t removals, bool reset) {
  SyncOutcome o;
  o.upserts = upserts;
  o.removals = removals;
  o.sync_token_reset = reset;
  return o;
}

enum class Kind { list, import, flags, easDel };

struct DueCase {
  Kind kind;
  std::optional<std::chrono::milliseconds> marked_ago;  // none: never marked
  SyncOutcome outcome;
  bool due;
};

bool ask(const ReconcilePolicy& p, Kind kind, const SyncOutcome& o) {
  switch (kind) {
    case Kind::list: return p.should_run_full_list_reconcile(inbox(), o);
    case Kind::import: return p.should_run_gmail_server_import_reconcile(inbox(), o);
    case Kind::flags: return p.should_run_flag_reconcile(inbox(), o);
    case Kind::easDel: return p.should_run_eas_deletion_probe(inbox());
  }
  return false;
}

void mark(ReconcilePolicy& p, Kind kind) {
  switch (kind) {
    case Kind::list: p.mark_full_list_reconcile_completed(inbox()); break;
    case Kind::import: p.mark_gmail_server_import_reconcile_completed(inbox()); break;
    case Kind::flags: p.mark_flag_reconcile_completed(inbox()); break;
    case Kind::easDel: p.mark_eas_deletion_probe_completed(inbox()); break;
  }
}

TEST(ReconcilePolicy, DueTests) {
  // List, import and flags need a change in the outcome: a list mark 10000 s old with an empty
  // outcome is not due. With a change the limit is 3600 s, inclusive, so 3599900 ms is too early
  // and 3600 s is due. A reset overrides a fresh mark for list and import; a removal does so for
  // list but not for import. The deletion probe takes no outcome and turns due at 900 s.
  const DueCase cases[] = {
      {Kind::list, std::nullopt, outcome(1, 0, false), true},
      {Kind::list, std::nullopt, outcome(0, 0, false), false},
      {Kind::list, 10000s, outcome(0, 0, false), false},
      {Kind::list, 60s, outcome(0, 2, false), true},
      {Kind::list, 60s, outcome(0, 0, true), true},
      {Kind::list, 3599900ms, outcome(5, 0, false), false},
      {Kind::list, 3600s, outcome(5, 0, false), true},
      {Kind::list, -60s, outcome(5, 0, false), false},  // mark in the future
      {Kind::import, std::nullopt, outcome(0, 0, false), false},
      {Kind::import, std::nullopt, outcome(0, 1, false), true},
      {Kind::import, 60s, outcome(0, 1, false), false},
      {Kind::import, 60s, outcome(0, 0, true), true},
      {Kind::import, 3600s, outcome(1, 0, false), true},
      {Kind::flags, 3599s, outcome(1, 0, false), false},
      {Kind::flags, 3600s, outcome(1, 0, false), true},
      {Kind::flags, std::nullopt, outcome(0, 0, false), false},
      {Kind::easDel, std::nullopt, outcome(0, 0, false), true},
      {Kind::easDel, 899s, outcome(0, 0, false), false},
      {Kind::easDel, 900s, outcome(0, 0, false), true},
  };
  for (const auto& c : cases) {
    TestClock clock;
    ReconcilePolicy policy(clock.clock());
    if (c.marked_ago) {
      // The clock steps back, takes the mark and returns, so the mark is exactly marked_ago old at
      // the question. With -60 s the same steps put the mark 60 s ahead of it.
      clock.set(clock.now() - *c.marked_ago);
      mark(policy, c.kind);
      clock.set(clock.now() + *c.marked_ago);
    }
    EXPECT_EQ(ask(policy, c.kind, c.outcome), c.due)
        << static_cast<int>(c.kind) << " marked " << (c.marked_ago ? c.marked_ago->count() : -1) << "ms ago";
  }
}

TEST(ReconcilePolicy, MarksAreKeptPerMailboxAndKind) {
  TestClock clock;
  ReconcilePolicy policy(clock.clock());
  policy.mark_full_list_reconcile_completed(inbox());
  const MailboxId other{inbox().account_id, "Sent"};
  EXPECT_TRUE(policy.should_run_full_list_reconcile(other, outcome(1, 0, false)));
  EXPECT_FALSE(policy.should_run_full_list_reconcile(inbox(), outcome(1, 0, false)));
  EXPECT_TRUE(policy.should_run_flag_reconcile(inbox(), outcome(1, 0, false)));
  // The three questions above leave no entries behind: one mark made, one entry kept.
  ASSERT_EQ(policy.marks().size(), 1u);
  const auto& marks = policy.marks().at(inbox().storage_key());
  EXPECT_EQ(marks.list, clock.now());
  EXPECT_FALSE(marks.flags);
}

}  // namespace
}  // namespace tovrin_sync


#include "sync_fixtures.hpp"

namespace tovrin_sync {
namespace {

TEST(ReconcilePolicyStore, PersistAndLoadRoundTrip) {
  testing::TempStore db;
  TestClock clock;
  ReconcilePolicy policy(clock.clock());
  const MailboxId a{AccountId::create(), "INBOX"};
  const MailboxId b{a.account_id, "Sent"};
  policy.mark_full_list_reconcile_completed(a);
  policy.mark_eas_deletion_probe_completed(a);
  policy.mark_flag_reconcile_completed(b);
  // Neither of these two keys names a mailbox: this one holds no account id, the next has nothing
  // but blanks as the folder. Four entries exist before the trip and two come back.
  policy.marks()["not a storage key"].list = clock.now();
  policy.marks()[a.account_id.to_string() + "\x1e" + "  "].list = clock.now();
  policy.persist(db.store());

  auto loaded = ReconcilePolicy::load_from_store(db.store(), clock.clock());
  EXPECT_EQ(loaded.marks().size(), 2u);
  EXPECT_EQ(loaded.marks().at(a.storage_key()), policy.marks().at(a.storage_key()));
  EXPECT_EQ(loaded.marks().at(b.storage_key()).flags, clock.now());
  EXPECT_FALSE(loaded.should_run_eas_deletion_probe(a));
  // The loaded policy was given a clock sharing this time, so 900 s turns its probe due without a
  // new mark.
  clock.advance(900);
  EXPECT_TRUE(loaded.should_run_eas_deletion_probe(a));
}

}  // namespace
}  // namespace tovrin_sync
