#include <gtest/gtest.h>
#include <malloc.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "sync_fixtures.hpp"
#include "tovrin_mime/rfc822.hpp"
#include "test_clock.hpp"
#include "tovrin_providers_common/outcome.hpp"
#include "tovrin_sync/body_fetches.hpp"
#include "tovrin_sync/mail_fetch_pipeline.hpp"
#include "tovrin_test/wait_bound.hpp"

namespace tovrin_sync {
namespace {

using namespace testing;
using tovrin_domain::MailOpType;

struct Pipeline : ::testing::Test {
  TempStore db;
  TestClock clock;
  FakeMailProvider provider;
  AccountId account = db.add_account(ProviderType::imapSmtp);
  MailboxId inbox = db.add_mailbox(account, "INBOX");
  ReconcilePolicy policy{clock.clock()};

  Timestamp recent(int minutes_ago = 0) { return add_seconds(clock.now(), -60 * minutes_ago); }
  void store_full(const std::string& id, std::optional<std::string> version = std::nullopt) {
    db.store().upsert_message(full(inbox, id, recent(5), version));
    provider.contents[id] = full(inbox, id, recent(5), std::move(version));
  }
  void set_token(const std::string& token) { db.store().save_sync_token(inbox, token); }
  std::optional<std::string> token() { return db.store().load_sync_token(inbox); }
  MailboxSyncBatch run(std::uint32_t limit = 24) {
    return run_mailbox_fetch_pipeline(&policy, db.store(), provider, inbox, limit, ProviderType::imapSmtp,
                                      clock.clock());
  }
};

TEST_F(Pipeline, EmptyStoredTokenRunsFullSyncWithReconcile) {
  set_token("");
  store_full("INBOX:1");
  store_full("INBOX:2");
  provider.answer({stub(inbox, "INBOX:1", recent())}, "1");
  auto batch = run();
  ASSERT_FALSE(provider.tokens_seen.empty());
  EXPECT_EQ(provider.tokens_seen[0], std::nullopt);
  EXPECT_EQ(db.stored_ids(inbox), std::vector<std::string>{"INBOX:1"});
  EXPECT_EQ(batch.removed_provider_message_ids, std::vector<std::string>{"INBOX:2"});
  EXPECT_EQ(batch.outcome.upserts, 1u);
  EXPECT_EQ(batch.outcome.removals, 1u);
  EXPECT_TRUE(batch.outcome.had_changes);
  EXPECT_EQ(token(), std::optional<std::string>("1"));
  EXPECT_TRUE(policy.marks().at(inbox.storage_key()).list);
  EXPECT_EQ(batch.next_sync_token, std::optional<std::string>("1"));
}

TEST_F(Pipeline, ExpiredGraphStateRetriesWithoutTokenAndSkipsReconcile) {
  set_token("old");
  store_full("keep-me");
  provider.fail(ProviderError::server_rejected("Graph HTTP 410: gone"));
  provider.answer({stub(inbox, "fresh", recent())}, "t2");
  provider.contents["fresh"] = full(inbox, "fresh", recent());
  auto batch = run();
  EXPECT_EQ(provider.tokens_seen, (std::vector<std::optional<std::string>>{"old", std::nullopt}));
  EXPECT_EQ(token(), std::optional<std::string>("t2"));
  EXPECT_FALSE(batch.outcome.sync_token_reset);
  EXPECT_EQ(db.stored_ids(inbox), (std::vector<std::string>{"fresh", "keep-me"}));
}

TEST_F(Pipeline, InvalidEasCollectionRetriesWithZero) {
  set_token("old");
  provider.fail(ProviderError::server_rejected("EAS Sync status 12"));
  provider.answer({}, "t3");
  run();
  EXPECT_EQ(provider.tokens_seen, (std::vector<std::optional<std::string>>{"old", "0"}));
  EXPECT_EQ(token(), std::optional<std::string>("t3"));
}

TEST_F(Pipeline, FailedRetryLeavesResetTokenAndReportsSecondError) {
  set_token("old");
  provider.fail(ProviderError::server_rejected("SyncStateNotFound"));
  provider.fail(ProviderError::network_timeout());
  try {
    run();
    FAIL() << "expected a sync error";
  } catch (const SyncError& e) {
    EXPECT_EQ(e.kind(), SyncError::Kind::Provider);
    EXPECT_STREQ(e.what(), "provider: The request timed out.");
  }
  EXPECT_EQ(token(), std::optional<std::string>(""));
}

TEST_F(Pipeline, OtherProviderErrorWritesNoToken) {
  set_token("old");
  provider.fail(ProviderError::server_rejected("mailbox is gone"));
  try {
    run();
    FAIL() << "expected a sync error";
  } catch (const SyncError& e) {
    EXPECT_STREQ(e.what(), "provider: mailbox is gone");
  }
  EXPECT_EQ(token(), std::optional<std::string>("old"));
}

TEST_F(Pipeline, TokenNotSavedWhenHydrationFails) {
  set_token("old");
  provider.answer({stub(inbox, "INBOX:7", recent())}, "new");
  provider.failing_fetches = {"INBOX:7"};
  EXPECT_THROW(run(), SyncError);
  EXPECT_EQ(token(), std::optional<std::string>("old"));
  // The next run repeats the same request.
  provider.failing_fetches.clear();
  provider.contents["INBOX:7"] = full(inbox, "INBOX:7", recent());
  provider.answer({stub(inbox, "INBOX:7", recent())}, "new");
  auto batch = run();
  EXPECT_EQ(provider.tokens_seen.back(), std::optional<std::string>("old"));
  EXPECT_EQ(token(), std::optional<std::string>("new"));
  EXPECT_EQ(batch.messages.size(), 1u);
}

TEST_F(Pipeline, EmptyFullListingDeletesNothing) {
  store_full("INBOX:1");
  store_full("INBOX:2");
  provider.answer({}, "5");
  auto batch = run();
  EXPECT_EQ(db.stored_ids(inbox).size(), 2u);
  EXPECT_EQ(batch.outcome.removals, 0u);
}

TEST_F(Pipeline, PartialFullListingDeletesNothing) {
  store_full("INBOX:1");
  store_full("INBOX:2");
  store_full("INBOX:3");
  provider.answer({stub(inbox, "INBOX:1", recent())}, "1");
  provider.answer({stub(inbox, "INBOX:2", recent())}, "2");  // more after the first batch
  auto batch = run();
  EXPECT_EQ(db.stored_ids(inbox).size(), 3u);
  EXPECT_EQ(batch.outcome.removals, 0u);
  // The probe's answer is not applied: the saved token covers the first batch only.
  EXPECT_EQ(token(), std::optional<std::string>("1"));
}

TEST_F(Pipeline, FullListingSparesProtectedMessagesAndWindowDropsAreDeleted) {
  db.store().upsert_account_config(account, "mail_sync_window", ProviderType::imapSmtp, "1");
  store_full("INBOX:1");
  store_full("INBOX:2");
  db.store().upsert_message(full(inbox, "INBOX:3", add_seconds(clock.now(), -3 * 86400)));
  db.queue_op(account, MailOpType::moveMessage, R"({"messageId":{"providerMessageId":"INBOX:2"}})");
  provider.answer({stub(inbox, "INBOX:1", recent()), stub(inbox, "INBOX:3", add_seconds(clock.now(), -3 * 86400))},
                  "3");
  auto batch = run();
  EXPECT_EQ(db.stored_ids(inbox), (std::vector<std::string>{"INBOX:1", "INBOX:2"}));
  EXPECT_EQ(batch.outcome.upserts, 1u);
  EXPECT_EQ(batch.removed_provider_message_ids, std::vector<std::string>{"INBOX:3"});
}

TEST_F(Pipeline, PendingDeleteSuppressesOnlyTheSameMessage) {
  set_token("9");
  const MailboxId archive = db.add_mailbox(account, "Archive", MailboxRole::archive);
  db.queue_op(account, MailOpType::deleteMessage, R"({"providerMessageId":" INBOX:5 "})");
  provider.answer({stub(archive, "Archive:5", recent()), stub(archive, "INBOX:5", recent())}, "10");
  auto batch = run_mailbox_fetch_pipeline(nullptr, db.store(), provider, archive, 0, ProviderType::imapSmtp,
                                          clock.clock());
  EXPECT_EQ(batch.outcome.upserts, 1u);
  EXPECT_EQ(db.stored_ids(archive), std::vector<std::string>{"Archive:5"});
}

TEST_F(Pipeline, ProviderRemovalsSpareProtectedIds) {
  set_token("t");
  db.store().upsert_message(full(inbox, "ewsid:AAA", recent()));
  db.store().upsert_message(full(inbox, "folder:BBB", recent()));
  db.queue_op(account, MailOpType::deleteMessage, R"({"providerMessageId":"ewsitem:AAA"})");
  provider.answer({stub(inbox, "ewsitem:AAA", recent())}, "t2", {"AAA", "BBB"});
  auto batch = run();
  EXPECT_EQ(batch.outcome.upserts, 0u);
  EXPECT_EQ(db.stored_ids(inbox), std::vector<std::string>{"ewsid:AAA"});
  EXPECT_EQ(batch.removed_provider_message_ids, std::vector<std::string>{"folder:BBB"});
}

TEST_F(Pipeline, ChangedSyncVersionDropsBodyAndHydratesAgain) {
  set_token("t");
  store_full("INBOX:1", "v1");
  provider.answer({stub(inbox, "INBOX:1", recent(), "v2")}, "t2");
  auto refreshed = full(inbox, "INBOX:1", recent(), "v2");
  refreshed.body_plain = "new body";
  provider.contents["INBOX:1"] = refreshed;
  auto batch = run();
  EXPECT_EQ(provider.fetched, std::vector<std::string>{"INBOX:1"});
  // Its row, listed again as a stub, then with its new body.
  EXPECT_EQ(batch.outcome.list_ready_upserts, 2u);
  EXPECT_EQ(batch.outcome.hydrated_count, 1u);
  auto stored = db.store().load_message(MessageId{account, "INBOX:1"});
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->body_plain, std::optional<std::string>("new body"));
}

// Counts the statements run on the store's connection whose SQL `counts`, while it lives.
class StatementCount {
 public:
  StatementCount(tovrin_store::MailStore& store, std::function<bool(const std::string&)> counts)
      : conn_(store.connection()), counts_(std::move(counts)) {
    sqlite3_trace_v2(
        conn_, SQLITE_TRACE_STMT,
        [](unsigned, void* self, void* stmt, void*) {
          auto* me = static_cast<StatementCount*>(self);
          if (me->counts_(sqlite3_sql(static_cast<sqlite3_stmt*>(stmt)))) ++me->count_;
          return 0;
        },
        this);
  }
  ~StatementCount() { sqlite3_trace_v2(conn_, 0, nullptr, nullptr); }
  int count() const { return count_; }

 private:
  sqlite3* conn_;
  std::function<bool(const std::string&)> counts_;
  int count_ = 0;
};

// The store's load of one whole message row by its id.
struct MessageLoads : StatementCount {
  explicit MessageLoads(tovrin_store::MailStore& store)
      : StatementCount(store, [](const std::string& sql) {
          return sql.find(" FROM messages m WHERE m.accountId = ?1 AND m.providerMessageId = ?2") != std::string::npos &&
                 sql.find("m.rowid") == std::string::npos;
        }) {}
  int loads() const { return count(); }
};

// A listing's page of new mail is written without reading each message from the store first (a
// page of 2,000 looked them up twice over); the one already stored is still merged with its copy.
TEST_F(Pipeline, APageOfNewMailIsWrittenWithoutLookingUpEachMessage) {
  set_token("t");
  store_full("INBOX:1", "1");
  std::vector<Message> page{stub(inbox, "INBOX:1", recent(300), "1")};
  for (int i = 2; i <= 300; ++i)
    page.push_back(stub(inbox, "INBOX:" + std::to_string(i), recent(300 - i), std::to_string(i)));
  provider.answer(page, "t2");
  MessageLoads counted(db.store());
  // A full page: the listing goes on, so the run fetches no bodies.
  auto batch = run();
  EXPECT_LE(counted.loads(), 2);
  EXPECT_EQ(batch.outcome.upserts, 300u);
  EXPECT_EQ(db.stored_ids(inbox).size(), 300u);
  const auto kept = db.store().load_message(MessageId{account, "INBOX:1"});
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->body_plain, std::optional<std::string>("Body of INBOX:1"));
  EXPECT_EQ(token(), std::optional<std::string>("t2"));
}

TEST_F(Pipeline, HydrationIsBoundedNewestFirst) {
  set_token("t");
  std::vector<Message> stubs;
  for (int i = 0; i < 30; ++i) {
    const std::string id = "INBOX:" + std::to_string(i);
    stubs.push_back(stub(inbox, id, add_seconds(clock.now(), -i)));
    provider.contents[id] = full(inbox, id, add_seconds(clock.now(), -i));
  }
  provider.answer(stubs, "t2");
  auto batch = run();
  EXPECT_EQ(provider.fetched.size(), 24u);
  EXPECT_EQ(provider.fetched.front(), "INBOX:0");
  EXPECT_EQ(batch.outcome.pending_hydrate_count, 1u);
  EXPECT_TRUE(batch.outcome.schedule_body_prefetch);
  // All are listed; the newest 24 have their bodies.
  EXPECT_EQ(batch.messages.size(), 30u);
  EXPECT_EQ(db.complete_ids(inbox).size(), 24u);
}

// A provider that serves the batch in one request: every body first, then handed over in order,
// the first failure thrown after the messages before it.
// Serves `lanes` requests at once; what it notes is kept under a lock of its own.
class BatchingProvider : public FakeMailProvider {
 public:
  mutable std::vector<std::vector<std::string>> batches;
  std::size_t lanes = 1;
  std::size_t concurrent_fetches() const override { return lanes; }
  void fetch_messages(const std::vector<MessageId>& ids, const std::function<void(Message)>& each,
                      const std::function<void(const MessageId&)>& = {}) const override {
    std::vector<Message> got;
    std::optional<ProviderError> failure;
    {
      std::lock_guard lock(mutex_);
      batches.emplace_back();
      for (const auto& id : ids) batches.back().push_back(id.provider_message_id);
      for (const auto& id : ids) {
        try {
          got.push_back(fetch_message(id));
        } catch (const ProviderError& e) {
          failure = e;
          break;
        }
      }
    }
    for (auto& m : got) each(std::move(m));
    if (failure) throw *failure;
  }

 private:
  mutable std::mutex mutex_;
};

// Hydration stores in list order up to a failed fetch, whether the provider fetches the bodies
// one by one or in one batch: the same messages end up stored and ready.
TEST_F(Pipeline, HydrationStoresInOrderUpToAFailedFetchAlsoInOneBatch) {
  for (bool batching : {false, true}) {
    SCOPED_TRACE(batching ? "one batch" : "one by one");
    TempStore fresh;
    const AccountId acc = fresh.add_account(ProviderType::imapSmtp);
    const MailboxId box = fresh.add_mailbox(acc, "INBOX");
    BatchingProvider batch_provider;
    FakeMailProvider single_provider;
    FakeMailProvider& p = batching ? static_cast<FakeMailProvider&>(batch_provider) : single_provider;
    std::vector<Message> stubs;
    for (int i = 0; i < 5; ++i) {
      const std::string id = "INBOX:" + std::to_string(i);
      stubs.push_back(stub(box, id, add_seconds(clock.now(), -i)));
      p.contents[id] = full(box, id, add_seconds(clock.now(), -i));
    }
    // Without a body, but the message itself says it is local: complete by the rule, never fetched.
    stubs[2].mailbox_ids.push_back(MailboxId{acc, "local-outbox"});
    p.failing_fetches = {"INBOX:3"};
    p.answer(stubs, "t2");
    EXPECT_THROW(run_mailbox_fetch_pipeline(nullptr, fresh.store(), p, box, 24, ProviderType::imapSmtp, clock.clock()),
                 SyncError);
    EXPECT_EQ(p.fetched, (std::vector<std::string>{"INBOX:0", "INBOX:1", "INBOX:3"}));
    if (batching) {
      EXPECT_EQ(batch_provider.batches,
                (std::vector<std::vector<std::string>>{{"INBOX:0", "INBOX:1", "INBOX:3", "INBOX:4"}}));
    }
    EXPECT_EQ(fresh.complete_ids(box), (std::vector<std::string>{"INBOX:0", "INBOX:1", "INBOX:2"}));
    EXPECT_EQ(fresh.store().list_messages_for_display(box).size(), 5u);
    auto kept = fresh.store().load_message(MessageId{acc, "INBOX:1"});
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->body_plain, std::optional<std::string>("Body of INBOX:1"));
    EXPECT_FALSE(fresh.store().load_message(MessageId{acc, "INBOX:4"})->body_plain);
    EXPECT_EQ(fresh.store().list_messages_pending_list_display(box, -1).size(), 2u);
  }
}

// Fifty messages waiting for their bodies in a store of their own, newest first INBOX:0 ...
// INBOX:49, with the folder's position already set: a later run, not the first.
struct Backlog {
  TempStore db;
  TestClock clock;
  AccountId account = db.add_account(ProviderType::imapSmtp);
  MailboxId inbox = db.add_mailbox(account, "INBOX");
  ReconcilePolicy policy{clock.clock()};

  explicit Backlog(FakeMailProvider& provider) {
    db.store().save_sync_token(inbox, "t");
    std::vector<Message> stubs;
    for (int i = 0; i < 50; ++i) {
      const std::string id = "INBOX:" + std::to_string(i);
      stubs.push_back(stub(inbox, id, add_seconds(clock.now(), -i)));
      provider.contents[id] = full(inbox, id, add_seconds(clock.now(), -i));
    }
    provider.answer(stubs, "t2");
  }
  MailboxSyncBatch run(const FakeMailProvider& provider, const HydrationBounds& bounds) {
    return run_mailbox_fetch_pipeline(&policy, db.store(), provider, inbox, bounds, ProviderType::imapSmtp,
                                      clock.clock());
  }
  // A run as the orchestrator makes them, with the slot that carries bodies from run to run.
  MailboxSyncBatch run(const FakeMailProvider& provider, const HydrationBounds& bounds,
                       std::optional<CarriedBodies>& carried) {
    return run_mailbox_fetch_pipeline_changes(&policy, db.store(), provider, inbox, bounds, ProviderType::imapSmtp,
                                              clock.clock(), &carried);
  }
  // The ids whose bodies are stored, newest first (the list shows every one all along).
  std::vector<std::string> complete() {
    EXPECT_EQ(db.store().list_messages_for_display(inbox).size(), 50u);
    std::vector<std::pair<int, std::string>> rows;
    for (const auto& id : db.complete_ids(inbox)) rows.emplace_back(std::stoi(id.substr(6)), id);
    std::sort(rows.begin(), rows.end());
    std::vector<std::string> out;
    for (auto& [n, id] : rows) out.push_back(id);
    return out;
  }
  std::size_t pending() { return db.store().list_messages_pending_list_display(inbox, -1).size(); }
};

std::vector<std::string> ids(int from, int to) {
  std::vector<std::string> out;
  for (int i = from; i < to; ++i) out.push_back("INBOX:" + std::to_string(i));
  return out;
}

std::vector<std::vector<std::string>> batches_of(int count, int size) {
  std::vector<std::vector<std::string>> out;
  for (int i = 0; i < count; i += size) out.push_back(ids(i, std::min(count, i + size)));
  return out;
}

// A provider that, before answering each request after the first, waits until the store (read
// through a connection of its own) shows the batch before it: a run that wrote only after its
// last request would never get there. It also notes how many bodies were stored as each
// request began.
class WaitingForTheStoreProvider : public BatchingProvider {
 public:
  std::string store_path;
  MailboxId box;
  int batch = 10;
  mutable std::vector<std::size_t> listed_at_request;
  mutable std::atomic<bool> gave_up{false};
  void fetch_messages(const std::vector<MessageId>& ids, const std::function<void(Message)>& each,
                      const std::function<void(const MessageId&)>& = {}) const override {
    auto reader = tovrin_store::MailStore::open(store_path);
    const auto complete = [&] {
      return reader.list_messages_for_display(box).size() - reader.list_messages_pending_list_display(box, -1).size();
    };
    const std::size_t request = listed_at_request.size();
    listed_at_request.push_back(complete());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (complete() < request * std::size_t(batch) && !gave_up) {
      if (std::chrono::steady_clock::now() > deadline) gave_up = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (gave_up) throw ProviderError::network_timeout();
    BatchingProvider::fetch_messages(ids, each);
  }
};

// The next request goes out while the batch before it is written, never more than one batch
// ahead of the store; every body is stored at its own message, in list order.
TEST(PipelinedHydration, TheNextRequestOverlapsTheStoreWriteOfTheBatchBefore) {
  WaitingForTheStoreProvider provider;
  Backlog backlog(provider);
  provider.store_path = backlog.db.path();
  provider.box = backlog.inbox;
  MailboxSyncBatch batch;
  ASSERT_NO_THROW(batch = backlog.run(provider, HydrationBounds(50, 10, std::nullopt)));
  EXPECT_FALSE(provider.gave_up);
  EXPECT_EQ(provider.batches, batches_of(50, 10));
  EXPECT_EQ(provider.fetched, ids(0, 50));
  ASSERT_EQ(provider.listed_at_request.size(), 5u);
  for (std::size_t k = 2; k < 5; ++k) EXPECT_GE(provider.listed_at_request[k], (k - 1) * 10) << "request " << k;
  EXPECT_EQ(batch.outcome.hydrated_count, 50u);
  EXPECT_EQ(batch.outcome.pending_hydrate_count, 0u);
  EXPECT_EQ(backlog.complete(), ids(0, 50));
  for (int i = 0; i < 50; ++i) {
    const auto m = backlog.db.store().load_message(MessageId{backlog.account, "INBOX:" + std::to_string(i)});
    ASSERT_TRUE(m);
    EXPECT_EQ(m->body_plain, std::optional<std::string>("Body of INBOX:" + std::to_string(i)));
  }
}

// A provider that tells when each request is asked for and when its answer may be read: it
// notes the bodies stored (read through a connection of its own) at both. From the end of the
// first answer, another connection holds the store's write lock until the third request is
// asked for (or a hang's bound passes), so the first batch cannot be written before then. One
// lane only.
class AskedFirstProvider : public BatchingProvider {
 public:
  std::string store_path;
  MailboxId box;
  mutable std::mutex seen_mutex;
  mutable std::vector<std::size_t> stored_at_read;
  mutable std::atomic<bool> third_asked{false};
  mutable std::atomic<bool> third_asked_while_held{false};
  mutable std::thread holder;
  mutable std::atomic<bool> holding{false};
  // Opened before the lock is taken (opening writes); read by the one lane only.
  mutable std::optional<tovrin_store::MailStore> reader;
  std::size_t stored() const {
    if (!reader) reader.emplace(tovrin_store::MailStore::open(store_path));
    return reader->list_messages_for_display(box).size() - reader->list_messages_pending_list_display(box, -1).size();
  }
  void fetch_messages_asked_first(const std::vector<MessageId>& ids, const std::function<void(Message)>& each,
                                  const std::function<void(const MessageId&)>& gone,
                                  const std::function<void()>& before_reading) const override {
    std::size_t request = 0;
    {
      std::lock_guard lock(seen_mutex);
      request = stored_at_read.size();
      stored_at_read.push_back(0);
    }
    if (request == 2) {
      third_asked_while_held = holding.load();
      third_asked = true;
    }
    before_reading();
    const std::size_t now = stored();
    {
      std::lock_guard lock(seen_mutex);
      stored_at_read[request] = now;
    }
    fetch_messages(ids, each, gone);
    if (request == 0) {
      std::atomic<bool> taken{false};
      holder = std::thread([this, &taken] {
        sqlite3* db = nullptr;
        sqlite3_open_v2(store_path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
        sqlite3_busy_timeout(db, 30000);
        const bool locked = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
        holding = locked;
        taken = true;
        const auto until = std::chrono::steady_clock::now() + tovrin_test::kWaitBound;
        while (locked && !third_asked && std::chrono::steady_clock::now() < until)
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        holding = false;
        if (locked) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close_v2(db);
      });
      while (!taken) std::this_thread::yield();
    }
  }
};

// A request is asked for one batch before its answer may be read: the third goes out while the
// first batch waits for its write, and each answer is read only once the batch before it is
// stored (one lane: beside the batch being written, one more is read).
TEST(PipelinedHydration, ARequestIsAskedForBeforeItsAnswerMayBeRead) {
  AskedFirstProvider provider;
  Backlog backlog(provider);
  provider.store_path = backlog.db.path();
  provider.box = backlog.inbox;
  MailboxSyncBatch batch;
  ASSERT_NO_THROW(batch = backlog.run(provider, HydrationBounds(50, 10, std::nullopt)));
  if (provider.holder.joinable()) provider.holder.join();
  EXPECT_TRUE(provider.third_asked_while_held);
  EXPECT_EQ(provider.batches, batches_of(50, 10));
  ASSERT_EQ(provider.stored_at_read.size(), 5u);
  for (std::size_t k = 2; k < 5; ++k) EXPECT_GE(provider.stored_at_read[k], (k - 1) * 10) << "request " << k;
  EXPECT_EQ(batch.outcome.hydrated_count, 50u);
  EXPECT_EQ(backlog.complete(), ids(0, 50));
}

// A failed fetch in any batch leaves stored exactly the messages before it, asks for nothing
// after it, and the next run fetches the rest.
TEST(PipelinedHydration, AFailedFetchKeepsEveryMessageBeforeIt) {
  for (int failing : {0, 10, 17, 29, 49}) {
    SCOPED_TRACE("failing INBOX:" + std::to_string(failing));
    BatchingProvider provider;
    Backlog backlog(provider);
    provider.failing_fetches = {"INBOX:" + std::to_string(failing)};
    EXPECT_THROW(backlog.run(provider, HydrationBounds(50, 10, std::nullopt)), SyncError);
    EXPECT_EQ(backlog.complete(), ids(0, failing));
    EXPECT_EQ(provider.batches.size(), std::size_t(failing / 10 + 1));
    EXPECT_EQ(backlog.pending(), std::size_t(50 - failing));
    provider.failing_fetches.clear();
    provider.fetched.clear();
    const auto again = backlog.run(provider, HydrationBounds(50, 10, std::nullopt));
    EXPECT_EQ(again.outcome.hydrated_count, std::uint32_t(50 - failing));
    EXPECT_EQ(provider.fetched, ids(failing, 50));
    EXPECT_EQ(backlog.complete(), ids(0, 50));
  }
}

// Where the provider serves two requests at once, the next two batches are on their way while
// one is written, and every promise holds as with one: the bodies stored in list order, a
// failed fetch keeps exactly the messages before it (at most the request beside it answered
// too), and a run out of time leaves the rest to the next, each message fetched once.
TEST(PipelinedHydration, TwoRequestsAtOnceKeepTheListOrderAndStopAtAFailure) {
  const auto sorted = [](std::vector<std::string> v) {
    std::sort(v.begin(), v.end(), [](const std::string& a, const std::string& b) {
      return std::stoi(a.substr(6)) < std::stoi(b.substr(6));
    });
    return v;
  };
  {
    BatchingProvider provider;
    provider.lanes = 2;
    Backlog backlog(provider);
    const auto batch = backlog.run(provider, HydrationBounds(50, 10, std::nullopt));
    EXPECT_EQ(sorted(provider.fetched), ids(0, 50));
    EXPECT_EQ(provider.batches.size(), 5u);
    EXPECT_EQ(batch.outcome.hydrated_count, 50u);
    EXPECT_EQ(batch.outcome.pending_hydrate_count, 0u);
    EXPECT_EQ(backlog.complete(), ids(0, 50));
  }
  for (int failing : {0, 10, 17, 29, 49}) {
    SCOPED_TRACE("failing INBOX:" + std::to_string(failing));
    BatchingProvider provider;
    provider.lanes = 2;
    Backlog backlog(provider);
    provider.failing_fetches = {"INBOX:" + std::to_string(failing)};
    EXPECT_THROW(backlog.run(provider, HydrationBounds(50, 10, std::nullopt)), SyncError);
    EXPECT_EQ(backlog.complete(), ids(0, failing));
    EXPECT_GE(provider.batches.size(), std::size_t(failing / 10 + 1));
    EXPECT_LE(provider.batches.size(), std::size_t(failing / 10 + 2));
    EXPECT_EQ(backlog.pending(), std::size_t(50 - failing));
    provider.failing_fetches.clear();
    provider.fetched.clear();
    const auto again = backlog.run(provider, HydrationBounds(50, 10, std::nullopt));
    EXPECT_EQ(again.outcome.hydrated_count, std::uint32_t(50 - failing));
    EXPECT_EQ(sorted(provider.fetched), ids(failing, 50));
    EXPECT_EQ(backlog.complete(), ids(0, 50));
  }
  {
    BatchingProvider provider;
    provider.lanes = 2;
    Backlog backlog(provider);
    std::vector<std::string> fetched;
    for (int run = 0; run < 5; ++run) {
      provider.fetched.clear();
      const auto batch = backlog.run(provider, HydrationBounds(50, 10, std::chrono::milliseconds(0)));
      EXPECT_EQ(provider.fetched, ids(run * 10, run * 10 + 10)) << "run " << run;
      EXPECT_EQ(batch.outcome.pending_hydrate_count, run < 4 ? 1u : 0u) << "run " << run;
    }
    EXPECT_EQ(backlog.complete(), ids(0, 50));
  }
}

// A message the rule counts complete although its folder waits for its body (it is also in a
// local folder) is written again without a fetch, in its place; one deleted here meanwhile, while
// the requests before it were answered, is not written back.
class DeletingWhileFetchingProvider : public BatchingProvider {
 public:
  std::string store_path;
  MessageId doomed;
  mutable bool deleted = false;
  void fetch_messages(const std::vector<MessageId>& ids, const std::function<void(Message)>& each,
                      const std::function<void(const MessageId&)>& gone = {}) const override {
    if (!deleted) {
      tovrin_store::MailStore::open(store_path).delete_message(doomed);
      deleted = true;
    }
    BatchingProvider::fetch_messages(ids, each, gone);
  }
};

TEST(PipelinedHydration, AMessageCompleteByTheRuleIsNotWrittenBackOnceDeletedHere) {
  for (bool delete_it : {false, true}) {
    SCOPED_TRACE(delete_it ? "deleted while the run fetches" : "kept");
    DeletingWhileFetchingProvider provider;
    Backlog backlog(provider);
    backlog.db.add_mailbox(backlog.account, "local-outbox");
    auto& listing = std::get<tovrin_domain::MailboxSyncResult>(provider.sync_answers.front());
    listing.messages[25].mailbox_ids.push_back(MailboxId{backlog.account, "local-outbox"});
    provider.store_path = backlog.db.path();
    provider.doomed = MessageId{backlog.account, "INBOX:25"};
    provider.deleted = !delete_it;
    const auto batch = backlog.run(provider, HydrationBounds(50, 10, std::nullopt));
    // Kept, it waits for nothing in its folder: no run takes it again.
    EXPECT_EQ(batch.outcome.pending_hydrate_count, 0u);
    const auto fetched = provider.fetched;
    EXPECT_EQ(std::count(fetched.begin(), fetched.end(), "INBOX:25"), 0);
    EXPECT_EQ(fetched.size(), 49u);
    const auto kept = backlog.db.store().load_message(provider.doomed);
    EXPECT_EQ(kept.has_value(), !delete_it);
    EXPECT_EQ(backlog.db.store().list_messages_for_display(backlog.inbox).size(), delete_it ? 49u : 50u);
    EXPECT_TRUE(backlog.db.store().list_messages_pending_list_display(backlog.inbox, -1).empty());
  }
}

// The store failing to write a batch stops the fetching (at most the request already on its
// way is answered), keeps the batches before it and that batch's messages before the one that
// failed, and the run reports the store's failure.
TEST(PipelinedHydration, AStoreFailureStopsTheFetchAndKeepsWhatWasWritten) {
  BatchingProvider provider;
  Backlog backlog(provider);
  for (const char* when : {"INSERT", "UPDATE"})
    ASSERT_EQ(sqlite3_exec(backlog.db.store().connection(),
                           (std::string("CREATE TEMP TRIGGER refuse_") + when + " BEFORE " + when +
                            " ON messages WHEN NEW.providerMessageId = 'INBOX:25' AND NEW.bodyPlain IS NOT NULL "
                            "BEGIN SELECT RAISE(ABORT, 'disk refused'); END")
                               .c_str(),
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
  try {
    backlog.run(provider, HydrationBounds(50, 10, std::nullopt));
    FAIL() << "the run should report the store's failure";
  } catch (const SyncError& e) {
    EXPECT_EQ(e.kind(), SyncError::Kind::Store);
  }
  EXPECT_EQ(backlog.complete(), ids(0, 25));
  EXPECT_GE(provider.batches.size(), 3u);
  EXPECT_LE(provider.batches.size(), 4u);
  EXPECT_EQ(backlog.pending(), 25u);
}

// A run whose time is up asks for no further batch: the rest waits for the next run, which goes
// on where it stopped, each message fetched once.
TEST(PipelinedHydration, ARunOutOfTimeLeavesTheRestToTheNextInOrder) {
  BatchingProvider provider;
  Backlog backlog(provider);
  std::vector<std::vector<std::string>> per_run;
  for (int run = 0; run < 5; ++run) {
    provider.fetched.clear();
    const auto batch = backlog.run(provider, HydrationBounds(50, 10, std::chrono::milliseconds(0)));
    per_run.push_back(provider.fetched);
    EXPECT_EQ(batch.outcome.pending_hydrate_count, run < 4 ? 1u : 0u) << "run " << run;
  }
  EXPECT_EQ(per_run, batches_of(50, 10));
  EXPECT_EQ(backlog.complete(), ids(0, 50));
}

std::vector<std::string> by_number(std::vector<std::string> v) {
  std::sort(v.begin(), v.end(),
            [](const std::string& a, const std::string& b) { return std::stoi(a.substr(6)) < std::stoi(b.substr(6)); });
  return v;
}

// A run out of time still asks for the first batch it leaves, while it writes its last ones, and
// hands it to the next run, which writes it first without asking for it again: with one request
// at a time or two, each message is fetched once and the bodies are stored in list order.
TEST(PipelinedHydration, ABatchLeftByARunOutOfTimeIsCarriedToTheNext) {
  for (std::size_t lanes : {1u, 2u}) {
    SCOPED_TRACE(std::to_string(lanes) + " at once");
    BatchingProvider provider;
    provider.lanes = lanes;
    Backlog backlog(provider);
    std::optional<CarriedBodies> carried;
    std::vector<std::vector<std::string>> per_run;
    for (int run = 0; run < 5; ++run) {
      provider.fetched.clear();
      const auto batch = backlog.run(provider, HydrationBounds(50, 10, std::chrono::milliseconds(0)), carried);
      per_run.push_back(by_number(provider.fetched));
      EXPECT_EQ(backlog.complete(), ids(0, run * 10 + 10)) << "run " << run;
      EXPECT_EQ(batch.outcome.pending_hydrate_count, run < 4 ? 1u : 0u) << "run " << run;
      EXPECT_EQ(carried.has_value(), run < 4) << "run " << run;
    }
    EXPECT_EQ(per_run, (std::vector<std::vector<std::string>>{ids(0, 20), ids(20, 30), ids(30, 40), ids(40, 50), {}}));
  }
}

// A run that reaches its limit in time, more waiting, still asks for the request after its last
// (while it writes its last ones) and hands it to the next run, which writes it first without
// asking for it again; a run without time bound carries nothing. Each message is fetched once
// and stored in list order.
TEST(PipelinedHydration, ARunEndingAtItsLimitCarriesTheNextRequest) {
  struct Case {
    const char* name;
    std::size_t lanes;
    HydrationBounds bounds;
    std::vector<std::vector<std::string>> fetched;  // per run
    std::vector<bool> carried;                      // after each run
  };
  const std::vector<Case> cases = {
      {"one at a time", 1, HydrationBounds(20, 10, std::chrono::minutes(10)),
       {ids(0, 30), ids(30, 50), {}},
       {true, true, false}},
      {"two at once", 2, HydrationBounds(20, 10, std::chrono::minutes(10)),
       {ids(0, 30), ids(30, 50), {}},
       {true, true, false}},
      {"a limit between requests", 2, HydrationBounds(25, 10, std::chrono::minutes(10)),
       {ids(0, 35), ids(35, 50)},
       {true, false}},
      {"no time bound", 2, HydrationBounds(20, 10, std::nullopt),
       {ids(0, 20), ids(20, 40), ids(40, 50)},
       {false, false, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BatchingProvider provider;
    provider.lanes = c.lanes;
    Backlog backlog(provider);
    std::optional<CarriedBodies> carried;
    std::vector<std::vector<std::string>> per_run;
    std::size_t stored = 0;
    for (std::size_t run = 0; run < c.fetched.size(); ++run) {
      provider.fetched.clear();
      const auto batch = backlog.run(provider, c.bounds, carried);
      per_run.push_back(by_number(provider.fetched));
      // Only the run's own are written, the carried ones by the next.
      stored = std::min<std::size_t>(50, stored + c.bounds.limit);
      EXPECT_EQ(backlog.complete(), ids(0, static_cast<int>(stored))) << "run " << run;
      EXPECT_EQ(batch.outcome.pending_hydrate_count, stored < 50 ? 1u : 0u) << "run " << run;
      EXPECT_EQ(carried.has_value(), c.carried[run]) << "run " << run;
    }
    EXPECT_EQ(per_run, c.fetched);
    EXPECT_EQ(backlog.pending(), 0u);
  }
}

// The resident memory of this process, in MB.
double resident_mb() {
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (!f) return 0;
  unsigned long size = 0, resident = 0;
  const int read = std::fscanf(f, "%lu %lu", &size, &resident);
  std::fclose(f);
  return read == 2 ? double(resident) * double(sysconf(_SC_PAGESIZE)) / 1048576.0 : 0;
}

// Fetches on threads of the run's own, keeping a small block made after each body it hands
// over, as a pooled connection keeps its buffers: the bodies' memory, freed once they are
// stored, can then not go back from the end of that thread's heap by itself.
class KeepingBuffersProvider : public BatchingProvider {
 public:
  void fetch_messages(const std::vector<MessageId>& ids, const std::function<void(Message)>& each,
                      const std::function<void(const MessageId&)>& gone = {}) const override {
    BatchingProvider::fetch_messages(
        ids,
        [&](Message m) {
          each(std::move(m));
          std::lock_guard lock(kept_mutex_);
          kept_.push_back(std::make_unique<char[]>(64));
        },
        gone);
  }

 private:
  mutable std::mutex kept_mutex_;
  mutable std::vector<std::unique_ptr<char[]>> kept_;
};

// What the fetching threads' heaps hold once a run's bodies are stored goes back to the system
// when the run ends: a large backlog's runs otherwise kept a heap's worth of freed bodies for
// each fetching thread (about 10 MB each) beside everything else the window holds.
TEST(PipelinedHydration, TheFetchingThreadsFreedBodiesGoBackWhenTheRunEnds) {
  // As the application runs: blocks of 1 MB and more are mapped, smaller ones come from the
  // heaps, and a heap gives back what is free at its end past glibc's default 128 KB.
  mallopt(M_MMAP_THRESHOLD, 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, 128 * 1024);
  KeepingBuffersProvider provider;
  provider.lanes = 2;
  Backlog backlog(provider);
  for (auto& [id, m] : provider.contents) m.body_plain = std::string(400 * 1024, 'x');
  // 50 bodies of 400 KB, 10 to a request: about 20 MB through the fetching threads' heaps.
  backlog.run(provider, HydrationBounds(50, 10, std::chrono::minutes(10)));
  EXPECT_EQ(backlog.pending(), 0u);
  // Whatever of it is still resident but free is what giving back now would let go of.
  const double after = resident_mb();
  malloc_trim(0);
  const double kept = after - resident_mb();
  EXPECT_LT(kept, 2.0);
}

// Carried bodies are written only where they are the first the next run would fetch, at the
// position they were fetched at, in their folder; otherwise they are dropped and fetched again.
TEST(PipelinedHydration, CarriedBodiesAreDroppedUnlessTheyComeFirst) {
  struct Case {
    const char* name;
    std::function<void(Backlog&, CarriedBodies&)> meanwhile;
    std::vector<std::string> fetched;  // by the next run
    std::vector<std::string> stored;   // after it
  };
  std::vector<std::string> all_but_12 = ids(10, 31);
  all_but_12.erase(all_but_12.begin() + 2);
  const std::vector<Case> cases = {
      {"nothing changed", [](Backlog&, CarriedBodies&) {}, ids(20, 30), ids(0, 20)},
      {"the folder's position moved", [](Backlog& b, CarriedBodies&) { b.db.store().save_sync_token(b.inbox, "t9"); },
       ids(10, 30), ids(0, 20)},
      {"one of them stored meanwhile",
       [](Backlog& b, CarriedBodies&) {
         b.db.store().upsert_message(full(b.inbox, "INBOX:12", add_seconds(b.clock.now(), -12)));
       },
       all_but_12, ids(0, 21)},
      {"another folder's",
       [](Backlog& b, CarriedBodies& c) {
         c.mailbox = MailboxId{b.account, "Archive"};
       },
       ids(10, 30), ids(0, 20)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BatchingProvider provider;
    Backlog backlog(provider);
    std::optional<CarriedBodies> carried;
    backlog.run(provider, HydrationBounds(50, 10, std::chrono::milliseconds(0)), carried);
    ASSERT_TRUE(carried);
    EXPECT_EQ(carried->messages.size(), 10u);
    c.meanwhile(backlog, *carried);
    provider.fetched.clear();
    backlog.run(provider, HydrationBounds(50, 10, std::chrono::milliseconds(0)), carried);
    EXPECT_EQ(provider.fetched, c.fetched);
    EXPECT_EQ(backlog.complete(), c.stored);
  }
}

// A failure keeps exactly the messages before it stored, carried or not: one in the batch a run
// carries fails nothing of that run and is met by the next; one after a carried batch keeps it.
TEST(PipelinedHydration, AFailureKeepsEveryMessageBeforeItWithCarriedBodies) {
  const auto long_run = HydrationBounds(50, 10, std::chrono::minutes(10));
  const auto short_run = HydrationBounds(50, 10, std::chrono::milliseconds(0));
  {
    SCOPED_TRACE("in the carried batch");
    BatchingProvider provider;
    Backlog backlog(provider);
    provider.failing_fetches = {"INBOX:15"};
    std::optional<CarriedBodies> carried;
    EXPECT_NO_THROW(backlog.run(provider, short_run, carried));
    EXPECT_FALSE(carried);
    EXPECT_EQ(backlog.complete(), ids(0, 10));
    EXPECT_THROW(backlog.run(provider, long_run, carried), SyncError);
    EXPECT_FALSE(carried);
    EXPECT_EQ(backlog.complete(), ids(0, 15));
    EXPECT_EQ(backlog.pending(), 35u);
  }
  for (int failing : {20, 33, 49}) {
    SCOPED_TRACE("after the carried batch, failing INBOX:" + std::to_string(failing));
    BatchingProvider provider;
    provider.lanes = 2;
    Backlog backlog(provider);
    std::optional<CarriedBodies> carried;
    backlog.run(provider, short_run, carried);
    ASSERT_TRUE(carried);
    provider.failing_fetches = {"INBOX:" + std::to_string(failing)};
    provider.fetched.clear();
    EXPECT_THROW(backlog.run(provider, long_run, carried), SyncError);
    EXPECT_FALSE(carried);
    EXPECT_EQ(backlog.complete(), ids(0, failing));
    EXPECT_EQ(backlog.pending(), std::size_t(50 - failing));
    for (const auto& id : provider.fetched) EXPECT_GE(std::stoi(id.substr(6)), 20) << id;
  }
}

// A folder's first run (no position yet) makes one request, whatever its bounds: its first rows
// show at once.
TEST(PipelinedHydration, AFoldersFirstRunMakesOneRequest) {
  BatchingProvider provider;
  Backlog backlog(provider);
  backlog.db.store().save_sync_token(backlog.inbox, "");
  const auto batch = backlog.run(provider, HydrationBounds(50, 10, std::nullopt));
  EXPECT_EQ(provider.batches, batches_of(10, 10));
  EXPECT_EQ(batch.outcome.pending_hydrate_count, 1u);
  EXPECT_EQ(backlog.complete(), ids(0, 10));
}

// A provider that also reports the size of each message it holds a size for (`sizes`), or fails
// to answer (`sizes_fail`), and counts the questions.
class SizingProvider : public BatchingProvider {
 public:
  std::map<std::string, std::uint64_t> sizes;
  bool sizes_fail = false;
  mutable int asked = 0;
  std::vector<std::optional<std::uint64_t>> message_sizes(const std::vector<MessageId>& ids) const override {
    ++asked;
    if (sizes_fail) throw ProviderError::network_timeout();
    std::vector<std::optional<std::uint64_t>> out;
    for (const auto& id : ids) {
      const auto found = sizes.find(id.provider_message_id);
      out.push_back(found == sizes.end() ? std::nullopt : std::optional<std::uint64_t>(found->second));
    }
    return out;
  }
};

// Requests sized by bytes: as many messages as fit, at most `most`, a message of the bound or
// more alone, one without a size counted as a batch's share of the bound, by count when the
// sizes cannot be had or no byte bound is set; whatever the cut, one question a run and every
// body fetched and stored once, in list order.
TEST(PipelinedHydration, RequestsSizedByBytesStoreEveryBodyOnce) {
  struct Case {
    const char* name;
    std::uint64_t bytes;
    std::uint64_t each;                     // every message's size (0: none reported)
    std::map<int, std::uint64_t> sizes;     // these messages' sizes instead
    bool fail;
    std::vector<std::size_t> requests;
    int questions;
  };
  const std::vector<Case> cases = {
      {"small mail, at most 20 to a request", 1000, 10, {}, false, {20, 20, 10}, 1},
      {"as many as the bytes hold", 1000, 100, {}, false, {10, 10, 10, 10, 10}, 1},
      {"uneven sizes", 1000, 100, {{1, 850}, {2, 150}, {3, 900}}, false, {2, 1, 2, 10, 10, 10, 10, 5}, 1},
      {"a larger message alone", 1000, 10, {{5, 5000}}, false, {5, 1, 20, 20, 4}, 1},
      {"a message of the bound alone, first", 1000, 10, {{0, 1000}}, false, {1, 20, 20, 9}, 1},
      {"the last message larger", 1000, 10, {{49, 1001}}, false, {20, 20, 9, 1}, 1},
      {"no size reported: a batch's share each", 1000, 0, {}, false, {10, 10, 10, 10, 10}, 1},
      {"no sizes to be had: by count", 1000, 10, {}, true, {10, 10, 10, 10, 10}, 1},
      {"no byte bound: by count", 0, 10, {}, false, {10, 10, 10, 10, 10}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SizingProvider provider;
    Backlog backlog(provider);
    for (int i = 0; i < 50; ++i) {
      const auto found = c.sizes.find(i);
      const std::uint64_t size = found != c.sizes.end() ? found->second : c.each;
      if (size > 0) provider.sizes["INBOX:" + std::to_string(i)] = size;
    }
    provider.sizes_fail = c.fail;
    const auto batch = backlog.run(provider, HydrationBounds(50, 10, std::nullopt, c.bytes, 20));
    std::vector<std::size_t> requests;
    std::vector<std::string> asked_for;
    for (const auto& b : provider.batches) {
      requests.push_back(b.size());
      asked_for.insert(asked_for.end(), b.begin(), b.end());
    }
    EXPECT_EQ(requests, c.requests);
    EXPECT_EQ(asked_for, ids(0, 50));
    EXPECT_EQ(provider.fetched, ids(0, 50));
    EXPECT_EQ(provider.asked, c.questions);
    EXPECT_EQ(batch.outcome.hydrated_count, 50u);
    EXPECT_EQ(batch.outcome.pending_hydrate_count, 0u);
    EXPECT_EQ(backlog.complete(), ids(0, 50));
    EXPECT_EQ(backlog.pending(), 0u);
  }
}

// A provider that holds messages up to `held` bytes whole: a fetch of one of `refused` fails as
// too large to hold (announcing `announced` bytes, and naming it), after handing over those before it.
class HoldingProvider : public SizingProvider {
 public:
  std::uint64_t held = 1000;
  std::uint64_t announced = 5000;
  std::set<std::string> refused;
  mutable std::mutex asked_mutex;
  mutable std::vector<std::string> asked_for;
  std::uint64_t largest_message_held() const override { return held; }
  void fetch_messages(const std::vector<MessageId>& ids, const std::function<void(Message)>& each,
                      const std::function<void(const MessageId&)>& = {}) const override {
    for (const auto& id : ids) {
      {
        std::lock_guard lock(asked_mutex);
        asked_for.push_back(id.provider_message_id);
      }
      if (refused.count(id.provider_message_id))
        throw tovrin_providers_common::TooLargeToHold(ProviderError::server_rejected("too large"), announced, id);
      each(fetch_message(id));
    }
  }
};

// A message larger than the provider holds whole keeps its headers and is marked with its size,
// waits for nothing and is not asked for again: never asked where its size is known beforehand,
// once where its fetch finds it too large (the rest of its request fetched after it, one by one).
TEST(PipelinedHydration, AMessageTooLargeToHoldIsMarkedAndNotAskedAgain) {
  struct Case {
    const char* name;
    bool sized;  // the size is known before the fetch
    int asks;
  };
  const std::vector<Case> cases = {{"sized beforehand", true, 0}, {"found by its fetch", false, 1}};
  const std::string large = "INBOX:3";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HoldingProvider provider;
    Backlog backlog(provider);
    for (int i = 0; i < 50; ++i) provider.sizes["INBOX:" + std::to_string(i)] = 10;
    if (c.sized)
      provider.sizes[large] = 5000;
    else
      provider.refused = {large};
    const HydrationBounds bounds(50, 10, std::nullopt, 1000, 20);
    const auto first = backlog.run(provider, bounds);
    const auto second = backlog.run(provider, bounds);
    EXPECT_EQ(std::count(provider.asked_for.begin(), provider.asked_for.end(), large), c.asks);
    EXPECT_EQ(first.outcome.pending_hydrate_count, 0u);
    EXPECT_EQ(second.outcome.pending_hydrate_count, 0u);
    EXPECT_EQ(second.outcome.hydrated_count, 0u);
    const auto& changed = first.changed_provider_message_ids;
    EXPECT_NE(std::find(changed.begin(), changed.end(), large), changed.end());
    // Nothing waits: the large one for nothing, the rest with their bodies.
    EXPECT_EQ(backlog.complete(), ids(0, 50));
    EXPECT_EQ(backlog.pending(), 0u);
    for (const auto& id : ids(0, 50)) {
      if (id == large) continue;
      EXPECT_TRUE(backlog.db.store().load_message(MessageId{backlog.account, id})->body_plain) << id;
    }
    const auto stored = backlog.db.store().load_message(MessageId{backlog.account, large});
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->too_large_bytes, std::optional<std::uint64_t>(5000));
    EXPECT_FALSE(stored->body_plain);
    EXPECT_EQ(stored->subject, stub(backlog.inbox, large, backlog.clock.now()).subject);
    std::size_t marked = 0;
    for (const auto& row : backlog.db.store().list_messages_for_display(backlog.inbox)) {
      if (row.provider_message_id == large) {
        EXPECT_EQ(row.too_large_bytes, std::optional<std::uint64_t>(5000));
      }
      marked += row.too_large_bytes.has_value();
    }
    EXPECT_EQ(marked, 1u);
  }
}

// A refusal as too large that announces a size the provider holds whole says the request was too
// large, not the message: nothing is marked, the rest of the request is asked for one at a time,
// and the refused message waits for a later run.
TEST(PipelinedHydration, ARefusalOfASizeThatFitsMarksNothing) {
  HoldingProvider provider;
  Backlog backlog(provider);
  for (int i = 0; i < 50; ++i) provider.sizes["INBOX:" + std::to_string(i)] = 10;
  const std::string refused = "INBOX:3";
  provider.refused = {refused};
  provider.announced = 600;
  const HydrationBounds bounds(50, 10, std::nullopt, 1000, 20);
  const auto first = backlog.run(provider, bounds);
  EXPECT_EQ(first.outcome.pending_hydrate_count, 1u);
  for (const auto& row : backlog.db.store().list_messages_for_display(backlog.inbox))
    EXPECT_FALSE(row.too_large_bytes) << row.provider_message_id;
  const auto stored = backlog.db.store().load_message(MessageId{backlog.account, refused});
  ASSERT_TRUE(stored);
  EXPECT_FALSE(stored->too_large_bytes);
  EXPECT_EQ(backlog.pending(), 1u);
  for (const auto& id : ids(0, 50)) {
    if (id == refused) continue;
    EXPECT_TRUE(backlog.db.store().load_message(MessageId{backlog.account, id})->body_plain) << id;
  }
  // Once the server sends it, it comes like any other.
  provider.refused.clear();
  backlog.run(provider, bounds);
  EXPECT_EQ(backlog.pending(), 0u);
  EXPECT_TRUE(backlog.db.store().load_message(MessageId{backlog.account, refused})->body_plain);
}

// Large messages are fetched and stored one after another, however many lanes the provider has:
// when a request goes out, the requests before it not yet stored and it hold no more than the
// lanes' share of everyday mail, or it goes alone. Each request's start reads the store on a
// connection of its own for the messages handed over before.
class StoredAsItGoesProvider : public SizingProvider {
 public:
  std::string store_path;
  MailboxId mailbox;
  mutable std::mutex seen_mutex;
  mutable std::vector<std::string> asked;  // every id of the requests begun, in order
  // Per request: the bytes asked for and not stored (its own among them), and its own.
  mutable std::vector<std::pair<std::uint64_t, std::uint64_t>> held_at_start;
  void fetch_messages(const std::vector<MessageId>& ids, const std::function<void(Message)>& each,
                      const std::function<void(const MessageId&)>& gone = {}) const override {
    {
      std::lock_guard lock(seen_mutex);
      auto reader = tovrin_store::MailStore::open(store_path);
      std::set<std::string> waiting;
      for (const auto& m : reader.list_messages_pending_list_display(mailbox, -1)) waiting.insert(m.provider_message_id);
      std::uint64_t own = 0;
      for (const auto& id : ids) {
        asked.push_back(id.provider_message_id);
        own += sizes.at(id.provider_message_id);
      }
      std::uint64_t held = 0;
      for (const auto& id : asked)
        if (waiting.count(id)) held += sizes.at(id);
      held_at_start.emplace_back(held, own);
    }
    BatchingProvider::fetch_messages(ids, each, gone);
  }
};

TEST(PipelinedHydration, LargeMessagesAreFetchedAndStoredOneAfterAnother) {
  constexpr std::uint64_t kBound = 1000, kLarge = 36 * kBound;
  StoredAsItGoesProvider provider;
  provider.lanes = 3;
  Backlog backlog(provider);
  provider.store_path = backlog.db.path();
  provider.mailbox = backlog.inbox;
  // The newest ten are large, then everyday mail, with two more large ones among it.
  for (int i = 0; i < 50; ++i)
    provider.sizes["INBOX:" + std::to_string(i)] = i < 10 || i == 25 || i == 26 ? kLarge : 100;
  const auto batch = backlog.run(provider, HydrationBounds(50, 10, std::nullopt, kBound, 20));
  EXPECT_EQ(batch.outcome.hydrated_count, 50u);
  EXPECT_EQ(backlog.complete(), ids(0, 50));
  EXPECT_EQ(provider.held_at_start.size(), 17u);  // each large one alone, the rest by the bytes
  for (std::size_t r = 0; r < provider.held_at_start.size(); ++r) {
    SCOPED_TRACE("request " + std::to_string(r));
    const auto [held, own] = provider.held_at_start[r];
    if (own > kBound)
      EXPECT_EQ(held, own);
    else
      EXPECT_LE(held, kBound * (provider.lanes + 1));
  }
}

// Notes, as each request begins, which of the fifty messages are under way, and starts a reader
// that waits for the request's first message and then looks for its body in the store (through
// a connection of its own).
class UnderWayProvider : public BatchingProvider {
 public:
  std::string store_path;
  MailboxId box;
  mutable std::mutex seen_mutex;
  mutable std::vector<std::vector<std::string>> under_way_at_request;
  mutable std::vector<std::thread> readers;
  mutable std::map<std::string, bool> stored_when_let_go;
  mutable std::vector<std::string> first_asked;
  // A reader opening this message as the first request goes out, and what it met: whether the
  // message was under way then (it would have waited), and whether it claimed the fetch.
  std::optional<MessageId> opened_at_first_request;
  mutable std::optional<bool> opened_was_under_way;
  mutable std::optional<bool> opened_claimed;
  void fetch_messages(const std::vector<MessageId>& ids, const std::function<void(Message)>& each,
                      const std::function<void(const MessageId&)>& gone = {}) const override {
    {
      std::lock_guard lock(seen_mutex);
      if (opened_at_first_request && first_asked.empty()) {
        opened_was_under_way = BodyFetchesUnderWay::shared().under_way(*opened_at_first_request);
        // Waiting here would never end: the run is held in this request.
        if (!*opened_was_under_way) opened_claimed = !BodyFetchesUnderWay::shared().wait_or_claim(*opened_at_first_request);
      }
      std::vector<std::string> seen;
      for (int i = 0; i < 50; ++i) {
        const MessageId id{box.account_id, "INBOX:" + std::to_string(i)};
        if (BodyFetchesUnderWay::shared().under_way(id)) seen.push_back(id.provider_message_id);
      }
      under_way_at_request.push_back(std::move(seen));
      first_asked.push_back(ids.front().provider_message_id);
      readers.emplace_back([this, id = ids.front()] {
        BodyFetchesUnderWay::shared().wait_for(id);
        auto reader = tovrin_store::MailStore::open(store_path);
        const auto m = reader.load_message(id);
        std::lock_guard lock(seen_mutex);
        stored_when_let_go[id.provider_message_id] = m && m->body_plain.has_value();
      });
    }
    BatchingProvider::fetch_messages(ids, each, gone);
  }
  void join_readers() const {
    for (auto& r : readers) r.join();
    readers.clear();
  }
};

// A batch's messages are under way from when its request goes out until they are stored (the
// batch before may still be on its way to the store), not before: a reader opening a message the
// run reaches only later fetches it at once. A message a reader has claimed before the run is
// left to it (still pending), a reader waiting for one is let go with its body stored, or, where
// the run fails, once the run ends; and nothing stays under way.
TEST(PipelinedHydration, ABatchIsUnderWayUntilItIsStoredAndAClaimedMessageIsLeftToItsReader) {
  struct Case {
    const char* name;
    int failing;  // -1: none
    int claimed;  // by a reader before the run; -1: none
    int opened;   // by a reader as the first request goes out; -1: none
  };
  for (const Case c : {Case{"every fetch answered", -1, -1, -1}, Case{"INBOX:25 fails", 25, -1, -1},
                       Case{"INBOX:3 claimed by a reader", -1, 3, -1},
                       Case{"INBOX:35 opened while the first request is out", -1, -1, 35}}) {
    SCOPED_TRACE(c.name);
    UnderWayProvider provider;
    Backlog backlog(provider);
    provider.store_path = backlog.db.path();
    provider.box = backlog.inbox;
    const auto id_of = [&](int i) { return MessageId{backlog.account, "INBOX:" + std::to_string(i)}; };
    if (c.failing >= 0) provider.failing_fetches = {"INBOX:" + std::to_string(c.failing)};
    if (c.claimed >= 0) {
      EXPECT_FALSE(BodyFetchesUnderWay::shared().wait_or_claim(id_of(c.claimed)));
    }
    if (c.opened >= 0) provider.opened_at_first_request = id_of(c.opened);
    try {
      backlog.run(provider, HydrationBounds(50, 10, std::nullopt));
    } catch (const SyncError&) {
      EXPECT_GE(c.failing, 0);
    }
    provider.join_readers();
    std::vector<std::string> asked = ids(0, 50);
    if (c.claimed >= 0) asked.erase(asked.begin() + c.claimed);
    if (c.failing >= 0) asked.resize(std::size_t(c.failing) + 1);
    EXPECT_EQ(provider.fetched, asked);
    const std::size_t requests = c.failing < 0 ? 5 : 3;
    ASSERT_EQ(provider.under_way_at_request.size(), requests);
    for (std::size_t r = 0; r < requests; ++r) {
      SCOPED_TRACE("request " + std::to_string(r));
      const auto& seen = provider.under_way_at_request[r];
      if (c.claimed >= 0) {
        EXPECT_EQ(std::count(seen.begin(), seen.end(), "INBOX:" + std::to_string(c.claimed)), 0);
      }
      // In the order the run asks for them: this request's and the later ones, not those stored.
      const auto run_ids = c.claimed < 0 ? ids(0, 50) : [&] {
        auto all = ids(0, 50);
        all.erase(all.begin() + c.claimed);
        return all;
      }();
      // One lane: the later batches' requests are not out yet.
      const std::size_t own = 10;
      const std::size_t from = r * 10;
      for (std::size_t k = 0; k < run_ids.size(); ++k) {
        const bool is_seen = std::find(seen.begin(), seen.end(), run_ids[k]) != seen.end();
        if (k >= from && k < from + own) {
          EXPECT_TRUE(is_seen) << run_ids[k];
        } else if (k >= from + own) {
          EXPECT_FALSE(is_seen) << run_ids[k] << " is not asked for yet";
        } else if (k + 10 < from) {
          EXPECT_FALSE(is_seen) << run_ids[k] << " was stored";
        }
      }
      const auto& first = provider.first_asked[r];
      ASSERT_TRUE(provider.stored_when_let_go.count(first));
      EXPECT_EQ(provider.stored_when_let_go.at(first), c.failing < 0 || std::stoi(first.substr(6)) < c.failing);
    }
    for (int i = 0; i < 50; ++i) EXPECT_FALSE(BodyFetchesUnderWay::shared().under_way(id_of(i)));
    if (c.opened >= 0) {
      EXPECT_EQ(provider.opened_was_under_way, std::optional<bool>(false)) << "the reader would wait for the run";
      EXPECT_EQ(provider.opened_claimed, std::optional<bool>(true));
      // The run took the message before the reader came: it fetches and stores it too.
      EXPECT_EQ(backlog.pending(), 0u);
      BodyFetchesUnderWay::shared().release(id_of(c.opened));
    }
    if (c.claimed >= 0) {
      EXPECT_EQ(backlog.pending(), 1u) << "the claimed message is the reader's to store";
      BodyFetchesUnderWay::shared().release(id_of(c.claimed));
      provider.fetched.clear();
      EXPECT_EQ(backlog.run(provider, HydrationBounds(50, 10, std::nullopt)).outcome.hydrated_count, 1u);
      provider.join_readers();
      EXPECT_EQ(provider.fetched, std::vector<std::string>{"INBOX:" + std::to_string(c.claimed)});
    }
  }
}

// A reader opening a message while its run cuts the batches (the run may be asking the server
// for sizes) waits for the cut: a message of a batch going out at once is then waited for until
// it is stored, not fetched beside the run; one of a later batch is the reader's to fetch at once.
TEST(PipelinedHydration, AReaderOpeningAMessageWhileTheBatchesAreCutWaitsForTheCut) {
  BodyFetchesUnderWay fetches;
  const AccountId account = AccountId::create();
  const MessageId first{account, "INBOX:1"};
  const MessageId later{account, "INBOX:2"};
  BodyFetchesUnderWay::Run run(fetches);
  ASSERT_EQ(run.take({first, later}), (std::vector<bool>{true, true}));
  std::optional<bool> first_waited;
  std::optional<bool> later_waited;
  std::thread opens_first([&] { first_waited = fetches.wait_or_claim(first); });
  std::thread opens_later([&] { later_waited = fetches.wait_or_claim(later); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (fetches.waiting() < 2 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(fetches.waiting(), 2u) << "a reader claimed a message whose batch was not cut yet";
  run.assign(0, {first});
  run.assign(1, {later});
  run.cut(1);
  opens_later.join();
  EXPECT_EQ(later_waited, std::optional<bool>(false)) << "the later batch's message is claimed by its reader";
  EXPECT_TRUE(fetches.under_way(first));
  EXPECT_EQ(fetches.waiting(), 1u);
  run.end(0);
  opens_first.join();
  EXPECT_EQ(first_waited, std::optional<bool>(true)) << "the first batch's message is read from the store";
  fetches.release(later);
}

// A failed fetch in a request sized by bytes keeps every message before it, as one sized by count.
TEST(PipelinedHydration, AFailedFetchInARequestSizedByBytesKeepsEveryMessageBeforeIt) {
  SizingProvider provider;
  Backlog backlog(provider);
  for (int i = 0; i < 50; ++i) provider.sizes["INBOX:" + std::to_string(i)] = i == 7 ? 4000 : 10;
  provider.failing_fetches = {"INBOX:30"};
  EXPECT_THROW(backlog.run(provider, HydrationBounds(50, 10, std::nullopt, 1000, 20)), SyncError);
  EXPECT_EQ(backlog.complete(), ids(0, 30));
  EXPECT_EQ(backlog.pending(), 20u);
  ASSERT_GE(provider.batches.size(), 3u);
  EXPECT_EQ(provider.batches[1], ids(7, 8));
  provider.failing_fetches.clear();
  provider.fetched.clear();
  EXPECT_EQ(backlog.run(provider, HydrationBounds(50, 10, std::nullopt, 1000, 20)).outcome.hydrated_count, 20u);
  EXPECT_EQ(provider.fetched, ids(30, 50));
  EXPECT_EQ(backlog.complete(), ids(0, 50));
}

// A listing that comes back a full page goes on in the next run: the run lists its stubs,
// fetches no body and answers more waiting; the last page's run fetches the bodies, newest
// first, and answers nothing more.
TEST_F(Pipeline, AFullListingPageAnswersMoreWaitingAndLeavesTheBodiesForLater) {
  set_token("t");
  for (int page = 0; page < 2; ++page) {
    std::vector<Message> stubs;
    const int count = page == 0 ? 200 : 10;
    for (int i = 0; i < count; ++i) {
      const std::string id = "INBOX:" + std::to_string(page * 1000 + i);
      stubs.push_back(stub(inbox, id, add_seconds(clock.now(), -(page * 1000 + i))));
      provider.contents[id] = full(inbox, id, add_seconds(clock.now(), -(page * 1000 + i)));
    }
    provider.answer(stubs, "t" + std::to_string(page + 2));
  }
  const auto first = run_mailbox_fetch_pipeline(&policy, db.store(), provider, inbox, HydrationBounds(480, 24, std::nullopt),
                                                ProviderType::imapSmtp, clock.clock());
  EXPECT_EQ(first.outcome.hydrated_count, 0u);
  EXPECT_TRUE(provider.fetched.empty());
  EXPECT_EQ(first.outcome.pending_hydrate_count, 1u);
  EXPECT_TRUE(first.outcome.schedule_body_prefetch);
  EXPECT_TRUE(first.outcome.had_changes);
  EXPECT_EQ(first.messages.size(), 200u);
  const auto last = run_mailbox_fetch_pipeline(&policy, db.store(), provider, inbox, HydrationBounds(480, 24, std::nullopt),
                                               ProviderType::imapSmtp, clock.clock());
  EXPECT_EQ(last.outcome.hydrated_count, 210u);
  EXPECT_EQ(provider.fetched.front(), "INBOX:0");
  EXPECT_EQ(last.outcome.pending_hydrate_count, 0u);
  EXPECT_FALSE(last.outcome.schedule_body_prefetch);
}

// A provider whose fetched bodies are decoded from the fetched source, as IMAP's are.
class DecodingProvider : public FakeMailProvider {
 public:
  bool fetched_bodies_are_decoded_from_source() const override { return true; }
};

// Hydration through such a provider stores the bodies once, in the source, and they read back
// as fetched.
TEST_F(Pipeline, BodiesDecodedFromTheSourceAreStoredOnceInIt) {
  DecodingProvider decoding;
  const std::string source = "Subject: s\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nfetchedword\r\n";
  auto fetched = full(inbox, "INBOX:1", recent());
  fetched.raw_rfc822 = tovrin_domain::Bytes(source.begin(), source.end());
  fetched.body_plain = tovrin_mime::rfc822::parse_rfc822(source).text_plain;
  decoding.contents["INBOX:1"] = fetched;
  decoding.answer({stub(inbox, "INBOX:1", recent())}, "t2");
  set_token("t");
  run_mailbox_fetch_pipeline(&policy, db.store(), decoding, inbox, 24, ProviderType::imapSmtp, clock.clock());
  EXPECT_EQ(decoding.fetched, std::vector<std::string>{"INBOX:1"});
  sqlite3_stmt* stmt = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db.store().connection(),
                               "SELECT bodiesFromSource, bodyPlain IS NULL FROM messages WHERE providerMessageId = "
                               "'INBOX:1'",
                               -1, &stmt, nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(stmt, 0), 1);
  EXPECT_EQ(sqlite3_column_int(stmt, 1), 1);
  sqlite3_finalize(stmt);
  const auto stored = db.store().load_message(MessageId{account, "INBOX:1"});
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->body_plain, fetched.body_plain);
  EXPECT_EQ(stored->raw_rfc822, fetched.raw_rfc822);
}

// A provider that changes the store while a body is on its way, as the person does meanwhile.
class ChangingProvider : public FakeMailProvider {
 public:
  std::function<void()> meanwhile;
  Message fetch_message(const MessageId& id) const override {
    Message m = FakeMailProvider::fetch_message(id);
    if (meanwhile) meanwhile();
    return m;
  }
};

// Any read of a message row whole by its id (the store's load and its write's own look).
struct WholeRowLoads : StatementCount {
  explicit WholeRowLoads(tovrin_store::MailStore& store)
      : StatementCount(store, [](const std::string& sql) {
          return sql.rfind("SELECT m.accountId, m.providerMessageId, m.threadId", 0) == 0 &&
                 sql.find("WHERE m.accountId = ?1 AND m.providerMessageId = ?2") != std::string::npos;
        }) {}
  int loads() const { return count(); }
};

// The fetched body is merged over the stored copy as it is when the body comes, not as the run
// read it before: what changed meanwhile stays changed, and a body stored meanwhile counts.
TEST_F(Pipeline, AChangeMadeWhileTheBodyIsFetchedSurvivesItsMerge) {
  using tovrin_domain::MessageColorCategory;
  using tovrin_domain::MessageFlag;
  struct Case {
    const char* name;
    bool fetched_body;  // the server's answer holds the body
    std::function<void(tovrin_store::MailStore&, const MessageId&)> change;
    std::function<void(const Message&)> check;
  };
  const auto patch = [](tovrin_store::MailStore& s, const MessageId& id, std::vector<MessageFlag> set,
                        std::vector<MessageFlag> clear) {
    s.commit_mail_change({{id, std::nullopt, std::move(set), std::move(clear)}}, {}, {});
  };
  const auto has = [](const Message& m, MessageFlag f) {
    return std::find(m.flags.begin(), m.flags.end(), f) != m.flags.end();
  };
  const std::string source = "Subject: s\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nstoredword\r\n";
  const Case cases[] = {
      {"read cleared", true, [&](auto& s, const auto& id) { patch(s, id, {}, {MessageFlag::read}); },
       [&](const Message& m) {
         EXPECT_FALSE(has(m, MessageFlag::read));
         EXPECT_TRUE(has(m, MessageFlag::starred));
       }},
      {"starred cleared", true, [&](auto& s, const auto& id) { patch(s, id, {}, {MessageFlag::starred}); },
       [&](const Message& m) {
         EXPECT_FALSE(has(m, MessageFlag::starred));
         EXPECT_TRUE(has(m, MessageFlag::read));
       }},
      {"both cleared", true,
       [&](auto& s, const auto& id) { patch(s, id, {}, {MessageFlag::read, MessageFlag::starred}); },
       [&](const Message& m) { EXPECT_TRUE(m.flags.empty()); }},
      {"follow-up cleared", true, [](auto& s, const auto& id) { s.clear_message_metadata(id, true, false); },
       [](const Message& m) {
         EXPECT_FALSE(m.follow_up_at);
         EXPECT_EQ(m.category, MessageColorCategory::green);
       }},
      {"category cleared", true, [](auto& s, const auto& id) { s.clear_message_metadata(id, false, true); },
       [&](const Message& m) {
         EXPECT_FALSE(m.category);
         EXPECT_TRUE(m.follow_up_at);
       }},
      {"a body stored meanwhile, the server's empty", false,
       [](auto& s, const auto& id) {
         Message body = *s.load_message(id);
         body.body_plain = "stored meanwhile";
         body.attachment_metadata_confirmed = true;
         ASSERT_TRUE(s.commit_message_body(body));
       },
       [](const Message& m) { EXPECT_EQ(m.body_plain, std::optional<std::string>("stored meanwhile")); }},
      {"a source stored meanwhile, the server's body empty", false,
       [&](auto& s, const auto& id) {
         Message body = *s.load_message(id);
         body.raw_rfc822 = tovrin_domain::Bytes(source.begin(), source.end());
         body.body_plain = tovrin_mime::rfc822::parse_rfc822(source).text_plain;
         body.attachment_metadata_confirmed = true;
         ASSERT_TRUE(s.commit_message_body(body));
       },
       [&](const Message& m) {
         EXPECT_EQ(m.raw_rfc822, tovrin_domain::Bytes(source.begin(), source.end()));
         EXPECT_EQ(m.body_plain, tovrin_mime::rfc822::parse_rfc822(source).text_plain);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempStore fresh;
    const AccountId acct = fresh.add_account(ProviderType::imapSmtp);
    const MailboxId box = fresh.add_mailbox(acct, "INBOX");
    const MessageId id{acct, "INBOX:1"};
    Message local = stub(box, "INBOX:1", recent());
    local.flags = {MessageFlag::read, MessageFlag::starred};
    local.follow_up_at = add_seconds(clock.now(), 3600);
    local.category = MessageColorCategory::green;
    fresh.store().upsert_message(local);
    ChangingProvider changing;
    changing.answer({stub(box, "INBOX:1", recent())}, "t2");
    Message served = c.fetched_body ? full(box, "INBOX:1", recent()) : stub(box, "INBOX:1", recent());
    served.attachment_metadata_confirmed = true;
    changing.contents["INBOX:1"] = served;
    changing.meanwhile = [&] {
      c.change(fresh.store(), id);
      changing.meanwhile = nullptr;
    };
    fresh.store().save_sync_token(box, "t");
    run_mailbox_fetch_pipeline(&policy, fresh.store(), changing, box, 24, ProviderType::imapSmtp, clock.clock());
    EXPECT_EQ(changing.fetched, std::vector<std::string>{"INBOX:1"});
    EXPECT_EQ(fresh.complete_ids(box), std::vector<std::string>{"INBOX:1"});
    const auto stored = fresh.store().load_message(id);
    ASSERT_TRUE(stored);
    c.check(*stored);
  }
}

// A message deleted here while its body is on the way stays deleted; the rest of its request is
// still stored.
TEST_F(Pipeline, AMessageDeletedWhileItsBodyIsFetchedStaysDeleted) {
  ChangingProvider changing;
  changing.answer({stub(inbox, "INBOX:1", recent()), stub(inbox, "INBOX:2", recent(1))}, "t2");
  changing.contents["INBOX:1"] = full(inbox, "INBOX:1", recent());
  changing.contents["INBOX:2"] = full(inbox, "INBOX:2", recent(1));
  changing.meanwhile = [&] {
    db.store().delete_message(MessageId{account, "INBOX:1"});
    changing.meanwhile = nullptr;
  };
  set_token("t");
  run_mailbox_fetch_pipeline(&policy, db.store(), changing, inbox, 24, ProviderType::imapSmtp, clock.clock());
  EXPECT_EQ(changing.fetched, (std::vector<std::string>{"INBOX:1", "INBOX:2"}));
  EXPECT_FALSE(db.store().load_message(MessageId{account, "INBOX:1"}));
  EXPECT_EQ(db.complete_ids(inbox), std::vector<std::string>{"INBOX:2"});
}

// Runs `then` once, on the thread that runs it, when a statement whose SQL `matches` starts on
// the store's connection.
class OnStatement {
 public:
  OnStatement(tovrin_store::MailStore& store, std::function<bool(const std::string&)> matches,
              std::function<void()> then)
      : conn_(store.connection()), matches_(std::move(matches)), then_(std::move(then)) {
    sqlite3_trace_v2(
        conn_, SQLITE_TRACE_STMT,
        [](unsigned, void* self, void* stmt, void*) {
          auto* me = static_cast<OnStatement*>(self);
          if (me->then_ && me->matches_(sqlite3_sql(static_cast<sqlite3_stmt*>(stmt)))) std::exchange(me->then_, {})();
          return 0;
        },
        this);
  }
  ~OnStatement() { sqlite3_trace_v2(conn_, 0, nullptr, nullptr); }
  bool ran() const { return !then_; }

 private:
  sqlite3* conn_;
  std::function<bool(const std::string&)> matches_;
  std::function<void()> then_;
};

// A run over `box` of `fresh` that fetches the bodies of INBOX:1 and INBOX:3, with `change` made on
// a connection of the person's own as the batch's write begins its transaction.
void fetch_one_and_three_changed_as_the_write_begins(ReconcilePolicy& policy, TestClock& clock, TempStore& fresh,
                                                     const MailboxId& box,
                                                     const std::function<void(tovrin_store::MailStore&)>& change) {
  const auto recent = [&](int minutes_ago) { return add_seconds(clock.now(), -60 * minutes_ago); };
  ChangingProvider changing;
  changing.answer({}, "t2");
  changing.contents["INBOX:1"] = full(box, "INBOX:1", recent(1));
  changing.contents["INBOX:3"] = full(box, "INBOX:3", recent(3));
  auto person = tovrin_store::MailStore::open(fresh.path());
  std::optional<OnStatement> meanwhile;
  // Armed by the fetch; the change comes as the batch's write begins.
  changing.meanwhile = [&] {
    meanwhile.emplace(
        fresh.store(), [](const std::string& sql) { return sql == "BEGIN IMMEDIATE"; }, [&] { change(person); });
    changing.meanwhile = nullptr;
  };
  fresh.store().save_sync_token(box, "t");
  run_mailbox_fetch_pipeline(&policy, fresh.store(), changing, box, 24, ProviderType::imapSmtp, clock.clock());
  ASSERT_TRUE(meanwhile && meanwhile->ran());
  meanwhile.reset();
  EXPECT_EQ(changing.fetched, (std::vector<std::string>{"INBOX:1", "INBOX:3"}));
}

// An account's inbox, archive and local outbox in a store of their own, for a change made
// while a batch is on its way.
struct FoldersOfChange {
  explicit FoldersOfChange(TempStore& store)
      : acct(store.add_account(ProviderType::imapSmtp)),
        box(store.add_mailbox(acct, "INBOX")),
        archive(store.add_mailbox(acct, "Archive", tovrin_domain::MailboxRole::archive)),
        outbox(store.add_mailbox(acct, "local-outbox", tovrin_domain::MailboxRole::outbox)) {}
  AccountId acct;
  MailboxId box, archive, outbox;
};

// What the person changes after a body came and before its batch is stored is kept: the change is
// made as the batch's write begins its transaction, every body of it come. Made on a connection
// of its own, as the window's are.
TEST_F(Pipeline, AChangeMadeAfterTheBodyCameAndBeforeItsBatchIsStoredIsKept) {
  using tovrin_domain::MessageColorCategory;
  using tovrin_domain::MessageFlag;
  const Timestamp follow_up = add_seconds(clock.now(), 3600);
  struct Case {
    const char* name;
    std::function<void(tovrin_store::MailStore&, const MessageId&, const MailboxId& archive)> change;
    std::function<void(const std::optional<Message>&, const MailboxId& archive)> check;
  };
  const auto has = [](const Message& m, MessageFlag f) {
    return std::find(m.flags.begin(), m.flags.end(), f) != m.flags.end();
  };
  const auto edit = [](tovrin_store::MailStore& s, const MessageId& id, const std::function<void(Message&)>& change) {
    Message m = *s.load_message(id);
    change(m);
    s.upsert_message(m);
  };
  const Case cases[] = {
      {"starred",
       [](auto& s, const auto& id, const auto&) {
         s.commit_mail_change({{id, std::nullopt, {MessageFlag::starred}, {}}}, {}, {});
       },
       [&](const auto& m, const auto&) {
         EXPECT_TRUE(has(*m, MessageFlag::starred));
         EXPECT_TRUE(has(*m, MessageFlag::read));
       }},
      {"read cleared",
       [](auto& s, const auto& id, const auto&) {
         s.commit_mail_change({{id, std::nullopt, {}, {MessageFlag::read}}}, {}, {});
       },
       [&](const auto& m, const auto&) { EXPECT_TRUE(m->flags.empty()); }},
      {"follow-up set",
       [&](auto& s, const auto& id, const auto&) { edit(s, id, [&](Message& m) { m.follow_up_at = follow_up; }); },
       [&](const auto& m, const auto&) { EXPECT_EQ(m->follow_up_at, follow_up); }},
      {"category set",
       [&](auto& s, const auto& id, const auto&) {
         edit(s, id, [](Message& m) { m.category = MessageColorCategory::green; });
       },
       [](const auto& m, const auto&) { EXPECT_EQ(m->category, MessageColorCategory::green); }},
      {"filed",
       [](auto& s, const auto& id, const auto& archive) {
         s.commit_mail_change({{id, std::vector<MailboxId>{archive}, {}, {}}}, {}, {});
       },
       [](const auto& m, const auto& archive) { EXPECT_EQ(m->mailbox_ids, std::vector<MailboxId>{archive}); }},
      {"deleted", [](auto& s, const auto& id, const auto&) { s.delete_message(id); },
       [](const auto& m, const auto&) { EXPECT_FALSE(m); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempStore fresh;
    const FoldersOfChange f(fresh);
    const MessageId id{f.acct, "INBOX:1"};
    Message first = stub(f.box, "INBOX:1", recent(1));
    first.flags = {MessageFlag::read};
    Message between = stub(f.box, "INBOX:2", recent(2));
    between.mailbox_ids.push_back(f.outbox);
    fresh.store().upsert_messages({first, between, stub(f.box, "INBOX:3", recent(3))});
    ASSERT_NO_FATAL_FAILURE(fetch_one_and_three_changed_as_the_write_begins(
        policy, clock, fresh, f.box, [&](tovrin_store::MailStore& person) { c.change(person, id, f.archive); }));
    const auto stored = fresh.store().load_message(id);
    c.check(stored, f.archive);
    if (stored) {
      EXPECT_EQ(stored->body_plain, std::optional<std::string>("Body of INBOX:1"));
    }
    const auto other = fresh.store().load_message(MessageId{f.acct, "INBOX:3"});
    ASSERT_TRUE(other);
    EXPECT_EQ(other->body_plain, std::optional<std::string>("Body of INBOX:3"));
  }
}

// A row complete by the rule whose folder still waits for it (the mark an earlier version left
// for a message also in the local outbox) is written again as the batch's write finds it, not as
// the run read it: what the person changed in between is kept, and the folder stops waiting.
TEST_F(Pipeline, ARowCompleteByTheRuleIsWrittenAgainAsTheWriteFindsIt) {
  using tovrin_domain::MessageFlag;
  struct Case {
    const char* name;
    std::function<void(tovrin_store::MailStore&, const MessageId&, const MailboxId& archive)> change;
    std::function<void(const std::optional<Message>&, const MailboxId& archive, const MailboxId& outbox)> check;
  };
  const auto patch = [](tovrin_store::MailStore& s, const MessageId& id, std::optional<std::vector<MailboxId>> folders,
                        std::vector<MessageFlag> set, std::vector<MessageFlag> clear) {
    s.commit_mail_change({{id, std::move(folders), std::move(set), std::move(clear)}}, {}, {});
  };
  const auto has = [](const Message& m, MessageFlag f) {
    return std::find(m.flags.begin(), m.flags.end(), f) != m.flags.end();
  };
  const Case cases[] = {
      {"unchanged", [](auto&, const auto&, const auto&) {},
       [&](const auto& m, const auto&, const auto& outbox) {
         ASSERT_TRUE(m);
         EXPECT_TRUE(has(*m, MessageFlag::read));
         EXPECT_EQ(m->mailbox_ids.size(), 2u);
         EXPECT_NE(std::find(m->mailbox_ids.begin(), m->mailbox_ids.end(), outbox), m->mailbox_ids.end());
       }},
      {"read cleared",
       [&](auto& s, const auto& id, const auto&) { patch(s, id, std::nullopt, {}, {MessageFlag::read}); },
       [&](const auto& m, const auto&, const auto&) {
         ASSERT_TRUE(m);
         EXPECT_TRUE(m->flags.empty());
       }},
      {"filed",
       [&](auto& s, const auto& id, const auto& archive) {
         patch(s, id, std::vector<MailboxId>{archive}, {}, {});
       },
       [](const auto& m, const auto& archive, const auto&) {
         ASSERT_TRUE(m);
         EXPECT_EQ(m->mailbox_ids, std::vector<MailboxId>{archive});
       }},
      {"deleted", [](auto& s, const auto& id, const auto&) { s.delete_message(id); },
       [](const auto& m, const auto&, const auto&) { EXPECT_FALSE(m); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempStore fresh;
    const FoldersOfChange f(fresh);
    const MessageId id{f.acct, "INBOX:2"};
    Message ready = stub(f.box, "INBOX:2", recent(2));
    ready.flags = {MessageFlag::read};
    ready.mailbox_ids.push_back(f.outbox);
    fresh.store().upsert_messages({stub(f.box, "INBOX:1", recent(1)), ready, stub(f.box, "INBOX:3", recent(3))});
    ASSERT_EQ(sqlite3_exec(fresh.store().connection(),
                           "UPDATE mailboxMessageIndex SET listReady = 0 WHERE providerMessageId = 'INBOX:2' AND "
                           "providerMailboxId = 'INBOX'",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    ASSERT_NO_FATAL_FAILURE(fetch_one_and_three_changed_as_the_write_begins(
        policy, clock, fresh, f.box, [&](tovrin_store::MailStore& person) { c.change(person, id, f.archive); }));
    c.check(fresh.store().load_message(id), f.archive, f.outbox);
    // Nothing waits in the folder any more: the next run takes nothing.
    EXPECT_TRUE(fresh.store().list_messages_pending_list_display(f.box, -1).empty());
    EXPECT_EQ(fresh.complete_ids(f.box).size(), fresh.store().list_messages_for_display(f.box).size());
  }
}

// A fetched body is merged over what the merge reads of the stored stub, not over its whole row
// decoded: the only whole read of each row is the write's own.
TEST_F(Pipeline, AFetchedBodyIsMergedWithoutReadingItsStubWhole) {
  set_token("t");
  std::vector<Message> stubs;
  for (int i = 0; i < 5; ++i) {
    const std::string id = "INBOX:" + std::to_string(i);
    stubs.push_back(stub(inbox, id, add_seconds(clock.now(), -i)));
    provider.contents[id] = full(inbox, id, add_seconds(clock.now(), -i));
  }
  provider.answer(stubs, "t2");
  WholeRowLoads counted(db.store());
  auto batch = run();
  // Each row is read whole by the writes only: the stub's and the body's.
  EXPECT_EQ(counted.loads(), 10);
  EXPECT_EQ(batch.outcome.hydrated_count, 5u);
  EXPECT_EQ(db.complete_ids(inbox).size(), 5u);
}

// A message listed again that the store holds ready and unchanged is left as it is, compared
// without reading its large source: the pages the run reads stay far fewer than the source's.
TEST_F(Pipeline, AnUnchangedReadyMessageListedAgainIsComparedWithoutReadingItsLargeSource) {
  set_token("t");
  auto stored = full(inbox, "INBOX:1", recent(5), "v1");
  const std::string raw = "From: sender@example.org\r\nSubject: Subject INBOX:1\r\n\r\n" + std::string(3 << 20, 'x');
  stored.raw_rfc822 = tovrin_domain::Bytes(raw.begin(), raw.end());
  db.store().upsert_message(stored);
  auto listed = stub(inbox, "INBOX:1", recent(5), "v1");
  listed.sync_read_state = false;
  provider.answer({listed}, "t2");
  sqlite3* conn = db.store().connection();
  int hits = 0, misses = 0, high = 0;
  sqlite3_db_status(conn, SQLITE_DBSTATUS_CACHE_HIT, &hits, &high, 1);
  sqlite3_db_status(conn, SQLITE_DBSTATUS_CACHE_MISS, &misses, &high, 1);
  auto batch = run();
  sqlite3_db_status(conn, SQLITE_DBSTATUS_CACHE_HIT, &hits, &high, 0);
  sqlite3_db_status(conn, SQLITE_DBSTATUS_CACHE_MISS, &misses, &high, 0);
  EXPECT_LT(hits + misses, 200) << "pages read: the source takes " << raw.size() / 4096;
  EXPECT_EQ(batch.outcome.upserts, 0u);
  const auto kept = db.store().load_message(MessageId{account, "INBOX:1"});
  ASSERT_TRUE(kept && kept->raw_rfc822);
  EXPECT_EQ(kept->raw_rfc822->size(), raw.size());
  EXPECT_EQ(token(), std::optional<std::string>("t2"));
}

TEST_F(Pipeline, QuietRunChangesNothing) {
  set_token("t");
  provider.answer({}, "t");
  auto batch = run();
  EXPECT_EQ(batch.outcome, SyncOutcome{});
  EXPECT_TRUE(policy.marks().empty());
}

struct MatchCase {
  const char* id;
  std::vector<std::string> set;
  bool suppression;
  bool removal;
};

TEST(IdMatching, Table) {
  const MatchCase cases[] = {
      {"x:abc", {"abc"}, false, true},
      {"x:abc", {"y:abc"}, false, true},
      {"x:abc", {"x:abc"}, true, true},
      {"abc", {"abc"}, true, true},
      {"abc", {"x:abc"}, false, false},
      {"x:", {"x:"}, true, true},
      {"x:", {"y:"}, false, false},
      {"folder:abc", {"abc"}, false, true},
      {"ewsitem:AAA", {"AAA"}, true, true},
      {"ewsitem:AAA", {"ewsid:AAA"}, true, true},
      {"ewsid:AAA", {"ewsitem:AAA"}, true, true},
      {"ewsitem:AAA", {"INBOX:AAA"}, false, true},
      {"INBOX:5", {"Archive:5"}, false, true},
      {"anything", {}, false, false},
  };
  for (const auto& c : cases) {
    const IdSet set(c.set.begin(), c.set.end());
    EXPECT_EQ(provider_id_matches_pending_suppression(c.id, set), c.suppression) << c.id;
    EXPECT_EQ(provider_id_matches_removal(c.id, set), c.removal) << c.id;
  }
}

TEST(ErrorClassification, Table) {
  EXPECT_TRUE(is_graph_sync_state_expired(ProviderError::server_rejected("x SyncStateNotFound y")));
  EXPECT_TRUE(is_graph_sync_state_expired(ProviderError::server_rejected("HTTP 410")));
  EXPECT_FALSE(is_graph_sync_state_expired(ProviderError::unknown("HTTP 410")));
  EXPECT_TRUE(is_eas_invalid_sync_collection_error(ProviderError::server_rejected("EAS Sync status 30")));
  EXPECT_TRUE(is_eas_invalid_sync_collection_error(ProviderError::server_rejected("EAS Sync status 9")));
  EXPECT_FALSE(is_eas_invalid_sync_collection_error(ProviderError::server_rejected("EAS Sync status 4")));
  EXPECT_FALSE(is_eas_invalid_sync_collection_error(ProviderError::parse_failed("EAS Sync status 3")));
}

TEST(ProtectedIds, FromOperations) {
  const auto account = AccountId::create();
  auto op = [&](MailOpType type, std::string payload, std::optional<std::string> dedup = std::nullopt) {
    auto r = tovrin_domain::MailOpRecord::create(account, type, std::move(payload));
    r.dedup_key = std::move(dedup);
    return r;
  };
  const std::vector<MailOpRecord> ops{
      op(MailOpType::deleteMessage, R"({"providerMessageId":" a "})"),
      op(MailOpType::moveMessage, R"({"providerMessageId":"  ","messageId":{"providerMessageId":"b"}})"),
      op(MailOpType::deleteMessage, "not json", std::string(" c ")),
      op(MailOpType::deleteMessage, R"({"providerMessageId":7})", std::string("d")),
      op(MailOpType::updateFlags, R"({"providerMessageId":"e"})"),
      op(MailOpType::deleteMessage, R"({})"),
  };
  EXPECT_EQ(provider_message_ids_from_ops_public(ops, {MailOpType::deleteMessage, MailOpType::moveMessage}),
            (IdSet{"a", "b", "c", "d"}));
}

}  // namespace
}  // namespace tovrin_sync
