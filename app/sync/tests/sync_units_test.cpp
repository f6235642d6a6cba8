// The sync records' JSON, the execution queue, the routing secrets bridge, the list diff, the
// ingest's protection of queued changes and the credential check, over a real store file.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <thread>

#include "../src/open_table.hpp"
#include "sync_test_support.hpp"
#include "tovrin_app/json.hpp"
#include "tovrin_app_adapters/store_codec.hpp"
#include "tovrin_app_model/queued_mail_ops.hpp"
#include "tovrin_app_sync/message_list_model.hpp"
#include "tovrin_app_sync/orchestrator_factory.hpp"
#include "tovrin_app_sync/orchestrator_secrets_bridge.hpp"
#include "tovrin_app_sync/sync_activity_model.hpp"
#include "tovrin_app_sync/sync_credentials.hpp"
#include "tovrin_app_sync/sync_ingest.hpp"
#include "tovrin_app_sync/sync_records.hpp"
#include "tovrin_bindings/errors.hpp"
#include "wait_until.hpp"

using namespace sync_test;
using nlohmann::json;

namespace {

// The account most tests use. Its id text is 00000001-0000-4000-8000-000000000001, so it equals
// accountId(1) wherever a test builds that again.
const AccountID kA = accountId(1);

// Ids are written to JSON in lower case, while accountId formats its hex digits in upper case.
// Expected JSON therefore goes through this helper and not through the text the id was made from.
std::string lower(const AccountID& id) { return id.rawValue.lowerText(); }

// One work item as a tick answer carries it. The account id appears twice, on the item and inside
// its mailbox id, and both have to be present for the decoded mailbox id to equal MailboxID(kA,
// mailbox).
json item(const std::string& mailbox, bool refresh) {
  return json{{"accountId", lower(kA)},
              {"mailboxId", {{"accountId", lower(kA)}, {"providerMailboxId", mailbox}}},
              {"refreshFolders", refresh},
              {"trigger", "launch"}};
}

// An outcome with its counts and flags filled in, so that a refused execute answer in the table
// below is refused for the key its case leaves out and not for a gap in here.
json outcome() {
  return json{{"upserts", 2},       {"removals", 0},          {"syncTokenReset", false},
              {"hadChanges", true}, {"scheduleBodyPrefetch", false}, {"listReadyUpserts", 2},
              {"pendingHydrateCount", 0}, {"hydratedCount", 0}};
}

// Waits for a queue job and returns its value. An exception thrown inside the job comes out of
// this call with its type kept, which the secrets bridge test uses to check errors raised on the
// queue.
template <class T>
T waitResult(QFuture<T> future) {
  app_test::settleOrAbort(future);
  return future.result();
}

// Applies a list plan's edits to the shown rows, as the list model does.
template <class Rows, class Edits>
void replayEdits(Rows& rows, const Edits& edits) {
  for (const auto& e : edits) {
    switch (e.kind) {
      // Both ends of a removed run are inclusive, hence the + 1 for the end iterator. A run with
      // first = 1 and last = 2 takes b and c out of a, b, c, d.
      case ListEdit::Kind::remove: rows.erase(rows.begin() + e.first, rows.begin() + e.last + 1); break;
      case ListEdit::Kind::insert: rows.insert(rows.begin() + e.first, e.items.begin(), e.items.end()); break;
      // Moves one row upwards and shifts the rows between down by one. With first = 3 and to = 0,
      // a, b, c, d becomes d, a, b, c. The rotation needs to <= first, so a plan has to express
      // each move as an upward one.
      case ListEdit::Kind::move: std::rotate(rows.begin() + e.to, rows.begin() + e.first, rows.begin() + e.first + 1); break;
      case ListEdit::Kind::change:
        // A change overwrites a run in place and leaves the row count alone, so the run has to lie
        // inside the current rows.
        for (std::size_t k = 0; k < e.items.size(); ++k) rows[std::size_t(e.first) + k] = e.items[k];
        break;
    }
  }
}

}  // namespace

// ---- records

TEST(SyncRecords, ConfigureSnapshotLeavesAbsentOptionalsOutAndAlwaysWritesTheLists) {
  // The same snapshot is encoded twice, first nearly empty and then filled, so one test covers
  // both the keys that must be missing and the values they take once set.
  OrchestratorConfigureSnapshot snapshot;
  snapshot.powerProfile = MailSyncPowerProfile::onBattery;
  auto empty = json::parse(encodeConfigureSnapshot(snapshot));
  // Checks that the key itself is missing. A key written with a null value would still count as
  // contained and fail here.
  for (const char* key : {"unifiedRole", "selectedAccountId", "selectedMailboxId"}) EXPECT_FALSE(empty.contains(key)) << key;
  // Indexing a missing key yields null, which is not equal to an empty array, so this comparison
  // also proves that the key was written.
  for (const char* key : {"accounts", "mailboxes", "streamingActiveAccountIds", "streamingCapableAccountIds",
                          "directPushActiveAccountIds", "mailboxLaunchSnapshots"})
    EXPECT_EQ(empty[key], json::array()) << key;
  EXPECT_EQ(empty["powerProfile"], "onBattery");
  EXPECT_EQ(empty["platform"], "macOs");

  // The last field is left without a value on purpose. The whole-object comparison below has no
  // key for it, so writing it as null would fail the test.
  snapshot.accounts.push_back({kA, ProviderType::exchangeEws, false, std::nullopt});
  snapshot.unifiedRole = MailboxRole::sent;
  snapshot.selectedAccountId = kA;
  snapshot.selectedMailboxId = MailboxID(kA, "INBOX");
  snapshot.mailboxLaunchSnapshots.push_back({MailboxID(kA, "INBOX"), 7, true});
  auto full = json::parse(encodeConfigureSnapshot(snapshot));
  EXPECT_EQ(full["accounts"][0], (json{{"accountId", lower(kA)}, {"providerType", "exchangeEws"}, {"includedInUnified", false}}));
  EXPECT_EQ(full["unifiedRole"], "sent");
  EXPECT_EQ(full["selectedAccountId"], lower(kA));
  EXPECT_EQ(full["selectedMailboxId"]["providerMailboxId"], "INBOX");
  EXPECT_EQ(full["mailboxLaunchSnapshots"][0]["localMessageCount"], 7);
}

// Separates the keys an answer may leave out from those it must carry. A tick answer needs its
// work list and a non-negative interval but not a skipped reason, and an execute answer needs the
// affected mailbox ids but not a summary.
TEST(SyncRecords, PlanAndExecuteAnswersReadStrictlyWhereRequired) {
  struct Case {
    const char* name;
    json answer;
    bool plan;
    bool reads;
  };
  // Carries an unknown key and lacks the next sync token. Reading it shows that additions to the
  // answer are tolerated and that a missing token is allowed.
  json summary{{"messages", json::array()}, {"removedProviderMessageIds", {"x"}}, {"messageCount", 0},
               {"hadChanges", false},       {"scheduleBodyPrefetch", false},      {"extra", 1}};
  const std::vector<Case> cases{
      {"plan without reason", {{"work", {item("INBOX", false)}}, {"nextIntervalSecs", 30}}, true, true},
      {"plan with null reason", {{"work", json::array()}, {"nextIntervalSecs", 30}, {"skippedReason", nullptr}}, true, true},
      {"plan without interval", {{"work", json::array()}}, true, false},
      {"plan without work", {{"nextIntervalSecs", 30}}, true, false},
      {"plan with negative interval", {{"work", json::array()}, {"nextIntervalSecs", -1}}, true, false},
      {"execute without summary", {{"outcome", outcome()}, {"affectedMailboxIds", json::array()}}, false, true},
      {"execute with null summary", {{"outcome", outcome()}, {"summary", nullptr}, {"affectedMailboxIds", json::array()}}, false, true},
      {"execute with a summary without token", {{"outcome", outcome()}, {"summary", summary}, {"affectedMailboxIds", json::array()}}, false, true},
      {"execute without affected ids", {{"outcome", outcome()}}, false, false},
  };
  for (const auto& c : cases) {
    const auto text = c.answer.dump();
    // The decoders report a bad answer by throwing, so acceptance is recorded as a flag and
    // compared afterwards. This way an unexpected throw fails just its own case, by name, and the
    // loop goes on.
    bool read = true;
    try {
      if (c.plan)
        decodeTickResult(text);
      else
        decodeExecuteWorkResult(text);
    } catch (const std::exception&) {
      read = false;
    }
    EXPECT_EQ(read, c.reads) << c.name;
  }
  // The table proves just that an answer is accepted. These checks decode two of the accepted
  // answers again and look at the values, so a decoder that returned empty records would not pass.
  const auto tick = decodeTickResult(json{{"work", {item("INBOX", false)}}, {"nextIntervalSecs", 30}}.dump());
  EXPECT_FALSE(tick.skippedReason);
  EXPECT_EQ(tick.work.at(0).mailboxId, MailboxID(kA, "INBOX"));
  const auto executed =
      decodeExecuteWorkResult(json{{"outcome", outcome()}, {"summary", summary}, {"affectedMailboxIds", json::array()}}.dump());
  ASSERT_TRUE(executed.summary);
  EXPECT_FALSE(executed.summary->nextSyncToken);
  EXPECT_EQ(executed.summary->removedProviderMessageIds, std::vector<std::string>{"x"});
}

// Each key of an exchange page may come in camel or snake case. A camel case value that is present
// and not null wins, null counts as absent and lets the snake case key answer, and a value of the
// wrong type is an error instead of a reason to look at the other key.
TEST(SyncRecords, ExchangePagesReadEitherKeyFormAndFallBackToTheGivenToken) {
  struct Case {
    const char* name;
    json answer;
    bool reads;
    // The expected values from here on matter just for cases that read. A refused answer throws
    // before any of them is compared.
    std::size_t removed, readChanges;
    std::string token;
    bool isLast;
  };
  const json change{{"itemId", "I1"}, {"isRead", true}};
  // In the fourth case isLast is null and is_last is false, so the page reads as not the last one.
  // In the seventh isLast is "yes", which is present but no boolean, so the answer is refused
  // although is_last would have been usable. An empty object reads as a last page with an empty
  // token.
  const std::vector<Case> cases{
      {"empty object", json::object(), true, 0, 0, "", true},
      {"snake case only", {{"is_last", false}, {"provisional_next_token", "S2"}, {"removed_item_ids", {"a", "b"}}},
       true, 2, 0, "S2", false},
      {"camel case wins", {{"isLast", true}, {"is_last", false}}, true, 0, 0, "", true},
      {"null camel case reads snake case", {{"isLast", nullptr}, {"is_last", false}}, true, 0, 0, "", false},
      {"snake case read flag change", {{"read_flag_changes", {{{"item_id", "I2"}, {"is_read", false}}}}}, true, 0, 1,
       "", true},
      {"camel case read flag change", {{"readFlagChanges", {change}}}, true, 0, 1, "", true},
      {"wrong type does not fall back", {{"isLast", "yes"}, {"is_last", false}}, false, 0, 0, "", true},
      {"change without an id", {{"readFlagChanges", {{{"isRead", true}}}}}, false, 0, 0, "", true},
      {"change without its state", {{"readFlagChanges", {{{"itemId", "I3"}}}}}, false, 0, 0, "", true},
      {"removed ids not text", {{"removedItemIds", {1}}}, false, 0, 0, "", true},
  };
  for (const auto& c : cases) {
    try {
      // A refused answer jumps from here to the handler, where the case must expect it. If such an
      // answer is read after all, the first check below fails instead, so both directions are
      // covered.
      const auto page = decodeCoreEwsSyncPage(c.answer.dump());
      EXPECT_TRUE(c.reads) << c.name;
      EXPECT_EQ(page.removedItemIds.size(), c.removed) << c.name;
      EXPECT_EQ(page.readFlagChanges.size(), c.readChanges) << c.name;
      EXPECT_EQ(page.provisionalNextToken, c.token) << c.name;
      EXPECT_EQ(page.isLast, c.isLast) << c.name;
    } catch (const std::exception& e) {
      EXPECT_FALSE(c.reads) << c.name << ": " << e.what();
    }
  }
  // The same change written in both key forms has to decode to equal records, not merely to the
  // same number of them.
  const auto snake = decodeCoreEwsSyncPage(json{{"read_flag_changes", {{{"item_id", "I1"}, {"is_read", true}}}}}.dump());
  EXPECT_EQ(snake.readFlagChanges, decodeCoreEwsSyncPage(json{{"readFlagChanges", {change}}}.dump()).readFlagChanges);

  // The page's messages are the application's records.
  const Message m = message(kA, "M1", "INBOX", 100);
  // The message goes through the application's own encoder and back through the page decoder, so
  // the two have to agree on the format.
  const auto withMessage = decodeCoreEwsSyncPage(json{{"messages", {json::parse(toJson(m))}}}.dump());
  ASSERT_EQ(withMessage.messages.size(), 1u);
  EXPECT_EQ(withMessage.messages.front().id, m.id);

  // A page without a token of its own keeps the token the caller passed, so the next sync starts
  // where the last one did. With neither, the result is an empty token. Once the page has "NEW",
  // the passed "OLD" is ignored.
  CoreEwsSyncPage page;
  EXPECT_EQ(page.asExchangePage(SyncToken{"OLD"}).provisionalNextToken, SyncToken{"OLD"});
  EXPECT_EQ(page.asExchangePage(std::nullopt).provisionalNextToken, SyncToken{});
  page.provisionalNextToken = "NEW";
  page.isLast = false;
  page.removedItemIds = {"gone"};
  const auto used = page.asExchangePage(SyncToken{"OLD"});
  EXPECT_EQ(used.provisionalNextToken, SyncToken{"NEW"});
  EXPECT_FALSE(used.isLast);
  EXPECT_EQ(used.removedItemIds, std::vector<std::string>{"gone"});
}

// An empty text and a JSON null are both answers without a value, and both have to raise the store
// codec's error with its exact message. An exception of another type would leave the handler below
// and fail the test.
TEST(SyncRecords, NoValueAnswersFailWithTheStoreCodecsEmptyAnswerError) {
  for (const char* text : {"", "null"}) {
    try {
      decodeTickResult(text);
      ADD_FAILURE() << "read " << text;
    } catch (const PersistenceError& e) {
      EXPECT_EQ(e.message(), CoreStoreCodec::kEmptyResponse);
    }
  }
}

// An item is folder work for either of two reasons: its mailbox is named __folder_refresh__, even
// with the flag off, or its refreshFolders flag is set, as for Sent. INBOX and Drafts have neither
// and are message work. Each item lands in one list, in its original order.
TEST(SyncRecords, WorkSplitsIntoFolderAndMessageWorkKeepingOrder) {
  auto a = decodeTickResult(json{{"work", {item("__folder_refresh__", false), item("INBOX", false), item("Sent", true),
                                           item("Drafts", false)}},
                                 {"nextIntervalSecs", 1}}
                                .dump())
               .work;
  auto folders = orchestratorFolderWork(a);
  auto messages = orchestratorMessageWork(a);
  ASSERT_EQ(folders.size(), 2u);
  EXPECT_EQ(folders[0].mailboxId.providerMailboxId, "__folder_refresh__");
  EXPECT_EQ(folders[1].mailboxId.providerMailboxId, "Sent");
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].mailboxId.providerMailboxId, "INBOX");
  EXPECT_EQ(messages[1].mailboxId.providerMailboxId, "Drafts");
  EXPECT_TRUE(orchestratorFolderWork({}).empty());
  EXPECT_EQ(encodeRoles({MailboxRole::sent, MailboxRole::drafts}), R"(["sent","drafts"])");
}

// The first argument is mains power, the second power saving. The four calls cover the full truth
// table, so a swapped argument order would be noticed at (true, false) and (false, true).
TEST(SyncRecords, PowerProfileIsPluggedInOnlyOnMainsWithoutPowerSaving) {
  EXPECT_EQ(derivedProfile(true, false), MailSyncPowerProfile::pluggedIn);
  EXPECT_EQ(derivedProfile(true, true), MailSyncPowerProfile::onBattery);
  EXPECT_EQ(derivedProfile(false, false), MailSyncPowerProfile::onBattery);
  EXPECT_EQ(derivedProfile(false, true), MailSyncPowerProfile::onBattery);
}

// Requests write empty lists and maps as [] and {} instead of leaving them out. Results are held
// to the same completeness, and their dates must not carry a fraction of a second.
TEST(SyncRecords, CalendarRequestsWriteEveryKeyAndResultsNeedWholeSecondDates) {
  CalendarExecuteAccountRequest request;
  request.item.accountId = kA;
  auto written = json::parse(encodeCalendarExecuteRequest(request));
  EXPECT_EQ(written["workingBaseline"], json::array());
  EXPECT_EQ(written["recentMutations"], json::object());
  // The request sets just the account, so the trigger here is the value it gets without being set.
  // Comparing the whole object also rules out extra keys in the item.
  EXPECT_EQ(written["item"], (json{{"accountId", lower(kA)}, {"trigger", "accountSync"}}));

  CalendarConfigureSnapshot snapshot;
  snapshot.accounts.push_back({kA, "a@example.test", ProviderType::gmail, {}, {}});
  auto configured = json::parse(encodeCalendarConfigureSnapshot(snapshot));
  EXPECT_EQ(configured["accounts"][0]["visibleCalendarIds"], json::array());
  EXPECT_EQ(configured["accounts"][0]["hiddenCalendarIds"], json::array());

  json result{{"events", json::array()}, {"recentMutations", {{"e1", "2026-12-16T10:00:00Z"}}}, {"calendarLists", json::array()}};
  EXPECT_EQ(decodeCalendarExecuteResult(result.dump()).recentMutations.size(), 1u);
  // The same result that was read a moment ago is refused once its date gains half a second, so
  // the fraction alone causes the error.
  result["recentMutations"]["e1"] = "2026-12-16T10:00:00.5Z";
  EXPECT_THROW(decodeCalendarExecuteResult(result.dump()), JsonDecodeError);
  // Here recentMutations is missing altogether. It is required even though an empty object would
  // be a valid value for it.
  EXPECT_ANY_THROW(decodeCalendarExecuteResult(json{{"events", json::array()}, {"calendarLists", json::array()}}.dump()));
  EXPECT_EQ(encodeContactAccountSnapshots({}), "[]");
}

// ---- execution queue and routing bridge

TEST(ExecutionQueue, RunsJobsOneAtATimeWithTheirAccountActive) {
  // Jobs count themselves in and out, so two running together would see a count above one. The
  // captured references stay valid because every future is waited for before the test leaves the
  // scope.
  OrchestratorExecutionQueue queue;
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  std::vector<QFuture<bool>> futures;
  for (int n = 1; n <= 6; ++n) {
    const AccountID id = accountId(n);
    // The id is captured by copy since the loop variable is gone by the time a queued job runs.
    // The other captures are locals of the test and can be references.
    futures.push_back(queue.run(id, [&, id] {
      if (++inside > 1) overlapped = true;
      // Keeps each job inside the counted section for a moment. Without the pause, jobs on
      // different threads could pass each other without the overlap being seen.
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      const bool sawOwn = queue.activeAccountId() == std::optional<AccountID>(id);
      --inside;
      return sawOwn;
    }));
  }
  for (auto& f : futures) EXPECT_TRUE(waitResult(f));
  EXPECT_FALSE(overlapped);
  // Checked right after the last future finished, so the queue has to clear the active account
  // before it reports a job as done and not some time later.
  EXPECT_FALSE(queue.activeAccountId());
  // A throwing job must deliver its exception through the future and still have its account
  // cleared. The explicit return type is needed because a body that just throws would otherwise be
  // deduced as void.
  auto failing = queue.run(kA, []() -> int { throw std::runtime_error("boom"); });
  EXPECT_THROW(failing.waitForFinished(), std::runtime_error);
  EXPECT_FALSE(queue.activeAccountId());
}

TEST(ExecutionQueue, ClosingFailsPendingJobsAndCallbackWaitsBeforeJoining) {
  auto queue = std::make_unique<OrchestratorExecutionQueue>();
  std::promise<void> entered;
  std::promise<void> release;
  // A shared future can be copied, which lets the relayed callback own its handle instead of
  // referring to the test's promise.
  auto releaseFuture = release.get_future().share();
  // The running job waits in a relayed callback that would take a long time to answer.
  auto running = queue->run(kA, [&] {
    entered.set_value();
    try {
      // The relay blocks the job until the callback has been answered or the queue closes. Since
      // nothing releases the callback before the end of the test, the job can get past this point
      // just by the closing, which reaches it as ExecutionQueueClosed.
      queue->relay([releaseFuture] { releaseFuture.wait(); });
      return std::string("answered");
    } catch (const ExecutionQueueClosed&) {
      return std::string("closed");
    }
  });
  auto pending = queue->run(kA, [] { return std::string("ran"); });
  // Closing has to wait until the first job is really running. Otherwise it could still be queued
  // and would fail like the pending one instead of reporting "closed".
  entered.get_future().wait();
  queue->close();  // returns without the relay's answer
  EXPECT_EQ(waitResult(running), "closed");
  // The second job was queued behind the blocked one and had not started, so it is failed without
  // being run.
  EXPECT_THROW(pending.waitForFinished(), ExecutionQueueClosed);
  // After closing, run still returns a future, and the refusal arrives through it. A relay has no
  // future to carry the refusal and throws directly.
  auto late = queue->run(kA, [] { return 1; });
  EXPECT_THROW(late.waitForFinished(), ExecutionQueueClosed);
  EXPECT_THROW(queue->relay([] {}), ExecutionQueueClosed);
  // Lets the relayed callback go if it was started and is still waiting, so that nothing stays
  // blocked after the test.
  release.set_value();
}

// A core call cannot be cancelled: closing never waits for one. The bounded wait lets a stuck
// job go, the queue object may then go too, and a callback the job makes afterwards through its
// link finds the queue closed instead of a freed object.
TEST(ExecutionQueue, AJobStuckInACallIsLetGoWithinTheBoundAndItsCallbacksFailAfterwards) {
  auto queue = std::make_unique<OrchestratorExecutionQueue>();
  // The link is the job's way back to the queue's state. It is taken before the job starts and
  // copied into it, because the queue object is destroyed while the job still runs. Capturing the
  // queue itself would leave the job with a dangling reference.
  const auto link = queue->link();
  std::promise<void> entered;
  std::promise<void> release;
  auto releaseFuture = release.get_future().share();
  std::promise<std::string> afterwards;
  auto answered = afterwards.get_future();
  // The two promises are captured by reference and are safe to use because the test waits for the
  // job's answer and its future before they go out of scope. The link and the release handle are
  // copies.
  auto running = queue->run(kA, [&entered, releaseFuture, link, &afterwards] {
    entered.set_value();
    releaseFuture.wait();  // a call on the network that the closing cannot stop
    // By the time this runs the queue object is gone, yet the account is still the job's own:
    // letting a job go does not clear the account it is working for.
    std::string seen = link.activeAccountId() == std::optional<AccountID>(kA) ? "own account" : "none";
    try {
      link.relay([] {});
      afterwards.set_value(seen + ", relayed");
    } catch (const ExecutionQueueClosed&) {
      afterwards.set_value(seen + ", closed");
    }
    return 1;
  });
  entered.get_future().wait();
  const auto started = std::chrono::steady_clock::now();
  queue->close();
  // The job is still blocked, so 50 ms pass without success. A false result means the wait was
  // given up, not that the queue has stopped, as the next check confirms.
  EXPECT_FALSE(queue->waitStopped(std::chrono::milliseconds(50)));
  EXPECT_FALSE(queue->hasStopped());
  queue.reset();  // its own bounded wait
  // The destructor may wait for the stuck job just as long as its bound. The generous limit tells
  // a bounded wait from an endless one without depending on the speed of the machine.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
  release.set_value();
  // Waits with a limit before taking the value, so a job that never answers fails the test instead
  // of hanging it.
  ASSERT_EQ(answered.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(answered.get(), "own account, closed");
  // The future outlives the queue object: the job's value still arrives although the queue was
  // closed and destroyed before the job returned.
  EXPECT_EQ(waitResult(running), 1);
}

TEST(ExecutionQueue, AnIdleQueueStopsAtOnce) {
  OrchestratorExecutionQueue queue;
  EXPECT_EQ(waitResult(queue.run(kA, [] { return 2; })), 2);
  // Having no work left is not the same as having stopped. The queue keeps accepting jobs until it
  // is closed.
  EXPECT_FALSE(queue.hasStopped());
  queue.close();
  EXPECT_TRUE(queue.waitStopped(std::chrono::seconds(60)));
  EXPECT_TRUE(queue.hasStopped());
  EXPECT_TRUE(queue.waitStopped(std::chrono::milliseconds(0)));  // again: nothing left to join
}

// The bridge takes no account argument. It asks the queue which account is active and answers for
// that one, so the same call gives nothing outside an execution and a value inside one.
TEST(OrchestratorSecretsBridge, AnswersForTheActiveAccountOnlyWhileItsExecutionRuns) {
  StoreFile file;
  const Account acc = account(1);
  file.store->upsertAccount(acc);
  file.store->saveAccountSecret(acc.id, "imap", "pw-1");
  OrchestratorExecutionQueue queue;
  SyncEnvironment env;
  env.store = file.store;
  env.storePath = file.path;
  env.accounts = {acc};
  env.queue = &queue;
  // The bridges are built from the environment's accounts, so the account and its secret have to
  // be in place first. The queue passed here must be the one whose jobs make the calls.
  CoreOrchestratorSecretsBridge bridge(buildSecretsBridges(env), queue);

  EXPECT_FALSE(bridge.loadSecret("imap"));
  EXPECT_FALSE(bridge.loadConfig("email"));
  // Checks the error's exact text as well as its type, since the texts are what tells the three
  // HTTP calls apart.
  const auto failsWith = [](auto call, const std::string& text) {
    try {
      call();
      ADD_FAILURE() << "no error";
    } catch (const tovrin_bindings::EwsHttpBridgeError& e) {
      EXPECT_EQ(e.message(), text);
    }
  };
  // Lookups can answer with nothing when no account is active, but an HTTP call has no such answer
  // and has to throw.
  failsWith([&] { bridge.ewsHttpPost("https://127.0.0.1/ews", "a", "<x/>", ""); }, "No active account for EWS HTTP");
  failsWith([&] { bridge.easHttpPost("u", "c", {}); }, "No active account for EAS HTTP");
  failsWith([&] { bridge.bearerHttpRequest("GET", "u", "t", std::nullopt, "", std::nullopt); },
            "No active account for bearer HTTP");

  // The calls are made inside the job, where the account is active. A missing value becomes an
  // empty text, which the comparisons below then report.
  auto inside = waitResult(queue.run(acc.id, [&] {
    return std::make_pair(bridge.loadSecret("imap").value_or(""), bridge.loadConfig("email").value_or(""));
  }));
  EXPECT_EQ(inside.first, "pw-1");
  EXPECT_EQ(inside.second, acc.emailAddress);
  // An account the bridge was not made with resolves to nothing, even while it runs.
  EXPECT_FALSE(waitResult(queue.run(accountId(9), [&] { return bridge.loadSecret("imap").has_value(); })));
  // With an active account the call gets past the account check and fails for a different reason.
  // The error is thrown in the job, travels through the future and is raised again by waitResult.
  failsWith([&] { waitResult(queue.run(acc.id, [&] { return bridge.easHttpPost("u", "c", {}); })); },
            "EAS HTTP is not available on this platform");
}

// ---- list diff

TEST(MessageListPlan, EditsTurnTheShownRowsIntoTheNewListKeepingBodiesInMemory) {
  // Each call makes a new row object, so the pointer comparisons further down can tell a kept row
  // from an equal one made anew.
  const auto row = [](const std::string& id, std::int64_t at) {
    return std::make_shared<const FolderRow>(FolderRow::of(message(kA, id, "INBOX", at)));
  };
  struct Case {
    const char* name;
    std::vector<std::string> shown;
    std::vector<std::string> incoming;
  };
  const std::vector<Case> cases{
      {"fill an empty list", {}, {"a", "b", "c"}},
      {"remove from both ends", {"a", "b", "c", "d"}, {"b", "c"}},
      {"insert runs", {"b", "d"}, {"a", "b", "c", "d", "e"}},
      {"reorder", {"a", "b", "c", "d"}, {"d", "a", "c", "b"}},
      {"mixed with duplicates", {"a", "b", "c"}, {"x", "c", "c", "a", "y"}},
      {"clear", {"a", "b"}, {}},
  };
  for (const auto& c : cases) {
    std::vector<FolderRowPtr> shown;
    // Shown rows get falling times from 100 on, while all incoming messages get 50. A message in
    // both lists therefore also differs in its time, so the plans have to carry changes besides
    // insertions, removals and moves.
    for (std::size_t k = 0; k < c.shown.size(); ++k) shown.push_back(row(c.shown[k], 100 - std::int64_t(k)));
    std::vector<Message> incoming;
    for (const auto& id : c.incoming) incoming.push_back(message(kA, id, "INBOX", 50));
    const auto update = planListUpdate(shown, incoming);
    // Replaying the edits on the shown rows gives the new list.
    auto rows = shown;
    replayEdits(rows, update.edits);
    ASSERT_EQ(rows.size(), update.result.size()) << c.name;
    // These are pointers, so an edit has to carry the very row object the result holds, not an
    // equal copy.
    for (std::size_t k = 0; k < rows.size(); ++k) EXPECT_EQ(rows[k], update.result[k]) << c.name << " row " << k;
  }

  Message withBody = message(kA, "a", "INBOX", 100);
  withBody.bodyPlain = "loaded body";
  withBody.snippet = "loaded";
  Message again = message(kA, "a", "INBOX", 100);
  again.flags.insert(MessageFlag::read);
  // The second copy has no body or snippet but is marked read. The new row takes the flag from it
  // and keeps what the shown row knew of the body and snippet. Its id was already in the list, so
  // it does not count as arrived.
  const auto update = planListUpdate({std::make_shared<const FolderRow>(FolderRow::of(withBody))}, {again});
  ASSERT_EQ(update.result.size(), 1u);
  EXPECT_TRUE(update.result[0]->bodyInMemory);
  EXPECT_EQ(update.result[0]->snippet, std::optional<std::string>("loaded"));
  EXPECT_TRUE(update.result[0]->has(MessageFlag::read));
  EXPECT_TRUE(update.arrivedIds.empty());
}

// A list row keeps what the list shows and what the sync asks of a row, nothing of the whole
// record: a copy that differs only in what the row does not keep is no change, and the shown row
// object stays; a change the row shows is one.
TEST(MessageListPlan, ARowKeepsTheShownFieldsAndIgnoresTheRestOfTheRecord) {
  Message full = message(kA, "a", "INBOX", 100);
  full.from = MailAddress{std::nullopt, "plain@example.test"};
  full.snippet = "First line";
  full.bodyPlain = "First line of the body";
  full.attachments.push_back(MessageAttachment{"a.pdf", "application/pdf", 10, 1, std::nullopt});
  full.flags = {MessageFlag::read, MessageFlag::starred};
  full.storeHasBodyPayload = true;
  const FolderRow row = FolderRow::of(full);
  EXPECT_EQ(row.id, full.id);
  EXPECT_EQ(row.mailboxIds, full.mailboxIds);
  EXPECT_EQ(row.from, full.from);
  EXPECT_EQ(row.subject, full.subject);
  EXPECT_EQ(row.snippet, full.snippet);
  EXPECT_EQ(row.receivedAt, full.receivedAt);
  EXPECT_TRUE(row.has(MessageFlag::read) && row.has(MessageFlag::starred) && !row.has(MessageFlag::answered));
  EXPECT_TRUE(row.hasAttachments && row.storeHasBodyPayload && row.bodyInMemory);
  EXPECT_EQ(row.needsListHeaderRepair, full.needsListHeaderRepair());
  EXPECT_TRUE(row.needsListHeaderRepair);  // an address without a name

  // Every case below is compared with this one object, so keeping the shown row can be checked by
  // pointer.
  const auto shown = std::make_shared<const FolderRow>(row);
  struct Case {
    const char* name;
    std::function<void(Message&)> edit;
    bool changes;
  };
  // The first two cases edit fields the row does not hold, or take away content the shown row
  // already knows of. The other three alter something visible: a flag, the subject, the sender's
  // name.
  const std::vector<Case> cases{
      {"recipients, threading headers and a server version", [](Message& m) {
         m.to = {MailAddress{std::nullopt, "to@example.test"}};
         m.internetMessageId = "<a@example.test>";
         m.references = {"<b@example.test>"};
         m.syncVersion = "v2";
         m.category = MessageColorCategory::red;
       }, false},
      {"the copy without its body or snippet", [](Message& m) {
         m.bodyPlain.reset();
         m.snippet.reset();
         m.attachments.clear();
       }, false},
      {"a flag cleared", [](Message& m) { m.flags.erase(MessageFlag::read); }, true},
      {"a new subject", [](Message& m) { m.subject = "Other"; }, true},
      {"a sender's name", [](Message& m) { m.from.name = "Plain"; }, true},
  };
  for (const auto& c : cases) {
    Message copy = full;
    c.edit(copy);
    // The field-by-field check agrees with making the row and comparing it.
    FolderRow merged = FolderRow::of(copy);
    merged.takeFromShown(row);
    // The two ways of deciding must agree for changed and unchanged copies alike. The quick check
    // decides whether a new row is needed at all, so a wrong yes would leave an outdated row on
    // display.
    EXPECT_EQ(row.readAgainAs(copy), merged == row) << c.name;
    const auto update = planListUpdate({shown}, std::vector<Message>{copy}, ShownRows::distinct);
    ASSERT_EQ(update.result.size(), 1u) << c.name;
    // Compares pointers: an unchanged copy must give back the shown object, and a changed one must
    // give a different object together with exactly one edit.
    EXPECT_EQ(update.result[0] == shown, !c.changes) << c.name;
    EXPECT_EQ(update.edits.size(), c.changes ? 1u : 0u) << c.name;
    // What the shown row knows of a body, a snippet and attachments stays.
    EXPECT_TRUE(update.result[0]->bodyInMemory && update.result[0]->hasAttachments) << c.name;
    EXPECT_EQ(update.result[0]->snippet, full.snippet) << c.name;
  }
}

// Plans each case twice, once in the default way and once with the promise that the shown rows are
// distinct. Both plans have to match in result, arrivals and edits, so the positional way may save
// work but must not behave differently.
TEST(MessageListPlan, ListsThatDifferInOnePlaceAreDiffedByPositionWithTheTablesResult) {
  // "a" is the shown object itself (or a new message), "a*" a changed copy of it.
  struct Case {
    const char* name;
    // Each character is the id of one shown row, so "abc" stands for three rows a, b and c.
    std::string shown;
    std::vector<std::string> incoming;
  };
  // Two cases traced: from abcd to a, b*, x, y, c, d, the rows a and b stay at 0 and 1 and the new
  // x and y land at 2 and 3. From abc to a, b, c, a, the repeat is dropped and the list stays as
  // it is. Moves, swaps and replacements are included because they do not reduce to one added or
  // removed run.
  const std::vector<Case> cases{
      {"same order", "abcdef", {"a", "b", "c", "d", "e", "f"}},
      {"same order, rows changed", "abcdef", {"a", "b*", "c", "d*", "e*", "f"}},
      {"added at the end", "abc", {"a", "b*", "c", "x", "y"}},
      {"added at the top", "abc", {"x", "y", "a", "b", "c*"}},
      {"added in the middle", "abcd", {"a", "b*", "x", "y", "c", "d"}},
      {"removed in the middle", "abcde", {"a*", "b", "e"}},
      {"removed at both ends", "abcde", {"b", "c", "d"}},
      {"removed at the end", "abcde", {"a", "b", "c*"}},
      {"added row repeats a shown one", "abc", {"a", "b", "c", "a"}},
      {"added rows repeat each other", "abc", {"a", "x", "x", "b", "c"}},
      {"moved", "abcd", {"a", "d", "b", "c"}},
      {"swapped", "ab", {"b", "a"}},
      {"replaced in the middle", "abcd", {"a", "x", "y", "d"}},
      {"repeats inside an unchanged order", "abc", {"a", "a", "b", "c"}},
      {"fill an empty list", "", {"x", "y"}},
      {"clear", "abc", {}},
      {"nothing to nothing", "", {}},
  };
  for (const auto& c : cases) {
    const auto rowOf = [](const Message& m) { return std::make_shared<const FolderRow>(FolderRow::of(m)); };
    std::vector<FolderRowPtr> shown;
    // Remembers one row object per id, first the shown ones and then the new ones, so that the
    // checks at the end can ask for the very object.
    std::map<std::string, FolderRowPtr> byName;
    for (std::size_t k = 0; k < c.shown.size(); ++k) {
      const std::string id(1, c.shown[k]);
      shown.push_back(rowOf(message(kA, id, "INBOX", 100 - std::int64_t(k))));
      byName[id] = shown.back();
    }
    std::vector<FolderRowPtr> incoming;
    for (const auto& name : c.incoming) {
      const std::string id = name.substr(0, 1);
      if (name.size() > 1) {
        // A changed row is a copy of the shown one with its read bit set. It is a new object with
        // different content, and its name must belong to a shown row because at() throws
        // otherwise.
        FolderRow changed = *byName.at(id);
        changed.flagBits |= 1u << unsigned(MessageFlag::read);
        incoming.push_back(std::make_shared<const FolderRow>(changed));
      } else {
        // An id that was not shown gets its row once. In a, x, x, b, c both x entries are
        // therefore the same object, and the result must hold it a single time.
        if (!byName.count(id)) byName[id] = rowOf(message(kA, id, "INBOX", 50));
        incoming.push_back(byName[id]);
      }
    }
    const auto byTable = planListUpdate(shown, incoming);
    const auto byPosition = planListUpdate(shown, incoming, ShownRows::distinct);
    // Each plan makes its own copy of a changed row: those compare by content.
    const auto sameRows = [](const std::vector<FolderRowPtr>& a, const std::vector<FolderRowPtr>& b) {
      // Given both ends of both lists, std::equal also requires equal lengths. Identical pointers
      // settle a pair at once, and the contents are compared just for separate copies.
      return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                        [](const FolderRowPtr& x, const FolderRowPtr& y) { return x == y || *x == *y; });
    };
    EXPECT_TRUE(sameRows(byPosition.result, byTable.result)) << c.name;
    EXPECT_EQ(byPosition.arrivedIds, byTable.arrivedIds) << c.name;
    // Stops the test if the counts differ, because the loop below indexes both lists by the same
    // position.
    ASSERT_EQ(byPosition.edits.size(), byTable.edits.size()) << c.name;
    for (std::size_t k = 0; k < byTable.edits.size(); ++k) {
      const auto &a = byPosition.edits[k], &b = byTable.edits[k];
      EXPECT_TRUE(a.kind == b.kind && a.first == b.first && a.last == b.last && a.to == b.to &&
                  sameRows(a.items, b.items))
          << c.name << " edit " << k;
    }
    // The result is the new list without repeats; replaying the edits on the shown rows gives it.
    std::vector<std::string> expected;
    // Builds the expected ids by taking the first character of each name and skipping ids already
    // seen: a, x, x, b, c gives a, x, b, c.
    for (const auto& name : c.incoming)
      if (std::find(expected.begin(), expected.end(), name.substr(0, 1)) == expected.end())
        expected.push_back(name.substr(0, 1));
    std::vector<std::string> got;
    auto rows = shown;
    replayEdits(rows, byPosition.edits);
    EXPECT_EQ(rows, byPosition.result) << c.name;
    for (const auto& m : byPosition.result) got.push_back(m->id.providerMessageId);
    EXPECT_EQ(got, expected) << c.name;
    // An unchanged shown row stays the very object; a changed one is the new copy.
    for (std::size_t k = 0; k < byPosition.result.size(); ++k) {
      const auto& id = byPosition.result[k]->id.providerMessageId;
      // The mark in the incoming names tells whether this row was meant to change, independently
      // of what the plan reported.
      const bool changed = std::count(c.incoming.begin(), c.incoming.end(), id + "*") > 0;
      if (changed) {
        EXPECT_TRUE(byPosition.result[k]->has(MessageFlag::read)) << c.name << " row " << k;
      } else if (byName.count(id)) {
        EXPECT_EQ(byPosition.result[k], byName[id]) << c.name << " row " << k;
      }
    }
  }
}

// A folder's list is read a page at a time, in the list's order (ties by descending id), whole or
// its newest rows only: rows that read as the shown ones are those objects, a changed message is a
// new row keeping what the shown row knows.
TEST(MessageListRead, AFolderIsReadPageByPageInListOrderReusingTheShownRows) {
  StoreFile file;
  Account acc = account(1);
  const MailboxID inbox(acc.id, "INBOX");
  file.store->upsertAccount(acc);
  file.store->upsertMailbox(mailbox(acc.id, "INBOX"));
  // Stored with a body and with both body and attachment markers set, so that reading the same
  // message again gives the same row unless the test alters something.
  const auto stored = [&](const std::string& id, std::int64_t at) {
    Message m = message(acc.id, id, "INBOX", at);
    m.bodyPlain = "Body of " + id;
    m.storeHasBodyPayload = true;
    m.attachmentMetadataConfirmed = true;
    return m;
  };
  // Seven messages, three of them at one time.
  std::vector<Message> messages;
  for (const auto& [id, at] : std::vector<std::pair<std::string, std::int64_t>>{
           {"m1", 100}, {"m2", 300}, {"m3", 300}, {"m4", 300}, {"m5", 50}, {"m6", 400}, {"m7", 200}})
    messages.push_back(stored(id, at));
  file.store->upsertMessages(messages);
  const auto ids = [](const std::vector<FolderRowPtr>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r->id.providerMessageId);
    return out;
  };
  // Newest first: 400, then the three at 300 as m4, m3, m2, then 200, 100 and 50.
  const std::vector<std::string> order{"m6", "m4", "m3", "m2", "m7", "m1", "m5"};
  // Page size 1 ends a page inside the tie each time, and size 3 cuts it between m3 and m2. A
  // reader that continued by time alone would lose or repeat rows there. Size 7 fits the folder
  // exactly, and 5000 is far more than it holds.
  for (const std::int64_t page : {1, 3, 7, 5000}) {
    const auto first = readFolderRows(*file.store, inbox, {}, page);
    EXPECT_EQ(ids(first), order) << page;
    // A bounded read stops after the newest rows, across pages and ties.
    for (const std::size_t most : {std::size_t(1), std::size_t(3), std::size_t(4), std::size_t(7), std::size_t(9)}) {
      const auto newest = readFolderRows(*file.store, inbox, {}, page, most);
      EXPECT_EQ(ids(newest), std::vector<std::string>(order.begin(), order.begin() + std::min(most, order.size())))
          << page << " " << most;
    }
  }
  auto shown = readFolderRows(*file.store, inbox, {}, 3);
  // The shown copy of m7 knows its body is in memory; m3 is read on the server meanwhile.
  FolderRow withBody = *shown[4];
  withBody.bodyInMemory = true;
  shown[4] = std::make_shared<const FolderRow>(withBody);
  Message read = stored("m3", 300);
  read.flags.insert(MessageFlag::read);
  file.store->upsertMessage(read);
  const auto again = readFolderRows(*file.store, inbox, shown, 3);
  // The order must be unchanged before rows are compared by position. A read flag does not
  // influence the sorting, so each message is found at its old index.
  ASSERT_EQ(ids(again), order);
  for (std::size_t k = 0; k < again.size(); ++k) {
    if (again[k]->id.providerMessageId == "m3") {
      EXPECT_NE(again[k], shown[k]);
      EXPECT_TRUE(again[k]->has(MessageFlag::read));
    } else {
      // Compares pointers: an unchanged message gives back the shown object itself. For m7 that is
      // the replaced object, which is how its body mark survives the read.
      EXPECT_EQ(again[k], shown[k]) << k;
    }
  }
  EXPECT_TRUE(again[4]->bodyInMemory);
}

// A sync step's changed rows merge into the shown ones by received time (ties by descending
// id, as the store lists them); removed ids and the old copies of changed rows go.
TEST(MessageListChanges, ChangedRowsMergeByTimeAndRemovedOrReplacedRowsGo) {
  // Changes carry whole messages, while the shown list holds rows. The shown side is therefore
  // converted from the same builder, which keeps the two sides consistent.
  const auto row = [](const std::string& id, std::int64_t at) {
    return std::make_shared<const Message>(message(kA, id, "INBOX", at));
  };
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::int64_t>> shown, changed;
    std::vector<std::string> removed, expected;
  };
  // In the tie case b and d arrive at time 20, where c already stands, and descending ids give d,
  // c, b. In the next one a drops from 30 to 15: its old copy goes, and the new one lands between
  // b at 20 and c at 10. The changes need not be sorted, as d before c shows, and removing the
  // unknown id x has no effect.
  const std::vector<Case> cases{
      {"nothing", {{"a", 30}, {"b", 20}}, {}, {}, {"a", "b"}},
      {"older rows go to the end", {{"a", 30}, {"b", 20}}, {{"d", 5}, {"c", 10}}, {}, {"a", "b", "c", "d"}},
      {"a newer row goes to the top", {{"a", 30}}, {{"n", 40}}, {}, {"n", "a"}},
      {"in between, ties by descending id", {{"a", 30}, {"c", 20}}, {{"b", 20}, {"d", 20}}, {}, {"a", "d", "c", "b"}},
      {"a changed row moves with its new time", {{"a", 30}, {"b", 20}, {"c", 10}}, {{"a", 15}}, {}, {"b", "a", "c"}},
      {"removed", {{"a", 30}, {"b", 20}, {"c", 10}}, {}, {"b", "x"}, {"a", "c"}},
      {"a row repeated in the changes counts once", {{"a", 30}}, {{"b", 20}, {"b", 20}}, {}, {"a", "b"}},
      {"into an empty list", {}, {{"a", 10}, {"b", 30}}, {}, {"b", "a"}},
  };
  for (const auto& c : cases) {
    std::vector<FolderRowPtr> shown;
    for (const auto& [id, at] : c.shown) shown.push_back(std::make_shared<const FolderRow>(FolderRow::of(*row(id, at))));
    ListChanges changes;
    for (const auto& [id, at] : c.changed) changes.rows.push_back(row(id, at));
    changes.removedProviderMessageIds = c.removed;
    const auto merged = applyListChanges(shown, changes);
    std::vector<std::string> got;
    for (const auto& m : merged) got.push_back(m->id.providerMessageId);
    EXPECT_EQ(got, c.expected) << c.name;
    // Rows the step did not touch stay the very objects shown.
    for (const auto& m : merged) {
      // A row counts as touched if its id is among the changes, even if its time stayed the same.
      // The remaining rows must keep their pointers through the merge.
      const bool touched = std::any_of(c.changed.begin(), c.changed.end(),
                                       [&](const auto& ch) { return ch.first == m->id.providerMessageId; });
      for (const auto& s : shown) {
        if (s->id == m->id && !touched) {
          EXPECT_EQ(m, s) << c.name;
        }
      }
    }
  }
}

// ---- ingest and pending local changes

// The flat table behind list reading and list diffs: entries stay findable as it grows past its
// first size, keys whose hashes collide are told apart, and a repeated key keeps its first value.
TEST(OpenTable, FindsEveryEntryThroughGrowthAndCollisionsAndKeepsTheFirstOfARepeat) {
  struct Slot {
    // A negative key marks a free slot, so a default-made slot is unused and real keys have to
    // start at 0.
    int key = -1;
    int value = 0;
    bool used() const { return key >= 0; }
    // Has to give the same hash as the callers below pass in. Seven values for 300 keys put about
    // 43 keys on each hash, so nearly every lookup has to get past other entries.
    std::size_t hash() const { return std::size_t(key % 7); }  // many keys share a hash
  };
  // With 0 and 3 expected entries the table has to grow while it is filled, and 500 is more than
  // the 300 that are added.
  for (const std::size_t expected : {std::size_t(0), std::size_t(3), std::size_t(500)}) {
    OpenTable<Slot> table(expected);
    const auto add = [&table](int key, int value) {
      // A null result means the entry was added. Otherwise the result points to the entry already
      // there, and the new value is not stored.
      return table.findOrAdd(std::size_t(key % 7), [key](const Slot& s) { return s.key == key; },
                             [&] { return Slot{key, value}; });
    };
    for (int key = 0; key < 300; ++key) EXPECT_EQ(add(key, key * 10), nullptr);
    // Key 42 was added with 420. Adding it again with -1 must return the old entry, and the size
    // checked below must not grow.
    const Slot* again = add(42, -1);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->value, 420);
    EXPECT_EQ(table.size(), 300u);
    for (int key = 0; key < 300; ++key) {
      const Slot* found = table.find(std::size_t(key % 7), [key](const Slot& s) { return s.key == key; });
      ASSERT_NE(found, nullptr) << key;
      EXPECT_EQ(found->value, key * 10);
    }
    // Key 300 was not added, but its hash, 6, is shared by keys such as 6 and 13. The search has
    // to pass all of them and still end without a match.
    EXPECT_EQ(table.find(std::size_t(300 % 7), [](const Slot& s) { return s.key == 300; }), nullptr);
    table.reset(4);
    EXPECT_EQ(table.size(), 0u);
    EXPECT_EQ(table.find(0, [](const Slot& s) { return s.key == 0; }), nullptr);
  }
}

// The ids are compared as a whole or by what follows the colon. "ewsitem:X" matches the pending
// "X", and "other:Y" matches "ewsitem:Y" since both end in Y. A bare "Y" does not match a prefixed
// pending id. Surrounding blanks are ignored.
TEST(SyncIngest, PendingDeleteMatchingFollowsTheColonRules) {
  const std::set<std::string> pending{"X", "ewsitem:Y", "k:Z"};
  struct Case {
    const char* id;
    bool matches;
  };
  for (const auto& c : std::vector<Case>{{"X", true},
                                         {"  X \n", true},
                                         {"ewsitem:X", true},
                                         {"Y", false},
                                         {"other:Y", true},
                                         {"Z", false},
                                         {"p:Z", true},
                                         {"W", false},
                                         {"W:", false},
                                         {"", false}})
    EXPECT_EQ(providerIdMatchesPendingDelete(c.id, pending), c.matches) << c.id;
  // Nothing follows the colon in "W:", so that part gives no match, as the table shows. The id
  // still matches a pending delete with exactly the same text.
  EXPECT_TRUE(providerIdMatchesPendingDelete("W:", {"W:"}));
}

namespace {

// Makes a queued operation whose payload names one message. The random id keeps several operations
// of one test apart. A type with another payload has to replace payloadJSON afterwards, as the
// mark-all-read test does.
MailOpRecord queued(const AccountID& id, MailOpType type, const std::string& providerId) {
  MailOpRecord op;
  op.id = Uuid::random();
  op.accountId = id;
  op.type = type;
  op.payloadJSON = json{{"messageId", json::parse(toJson(MessageID(id, providerId)))}}.dump();
  op.createdAt = instantFromUnixSeconds(1);
  op.nextRunAt = instantFromUnixSeconds(4102444800);  // not due: it stays queued
  return op;
}

}  // namespace

TEST(SyncIngest, QueuedDeletesAndFlagChangesSurviveAnIngest) {
  StoreFile file;
  const Account acc = account(1);
  file.store->upsertAccount(acc);
  file.store->upsertMailbox(mailbox(acc.id, "INBOX"));
  Message flagged = message(acc.id, "2", "INBOX", 200);
  flagged.flags = {MessageFlag::read, MessageFlag::starred};
  file.store->upsertMessages({message(acc.id, "1", "INBOX", 100), flagged});
  // The operations are just queued and not carried out, so message 1 is still in the store when
  // the ingest runs and can be looked up afterwards.
  file.store->enqueueMailOp(queued(acc.id, MailOpType::deleteMessage, "1"));
  file.store->enqueueMailOp(queued(acc.id, MailOpType::updateFlags, "2"));

  // The server still has message 1 and reports message 2 unread.
  Message back1 = message(acc.id, "1", "INBOX", 100);
  back1.subject = "undeleted";
  Message back2 = message(acc.id, "2", "INBOX", 200);
  // Reports the server's read state as unread, and the copy has no flags either. Without the
  // queued flag change this would clear what the user set.
  back2.syncReadState = false;
  const auto written = ingestMessages(*file.store, {back1, back2, message(acc.id, "3", "INBOX", 300)});

  // Two of the three are written: message 1 is held back by its queued delete, while message 2 is
  // written with its stored flags kept and message 3 is new.
  ASSERT_EQ(written.size(), 2u);
  auto stored = file.store->loadMessages({MessageID(acc.id, "1"), MessageID(acc.id, "2"), MessageID(acc.id, "3")});
  EXPECT_NE(stored.at(MessageID(acc.id, "1")).subject, "undeleted");
  EXPECT_EQ(stored.at(MessageID(acc.id, "2")).flags, (std::set<MessageFlag>{MessageFlag::read, MessageFlag::starred}));
  EXPECT_TRUE(stored.count(MessageID(acc.id, "3")));
}

// A folder's queued mark-all-read keeps its stored read messages read over the server's older
// answer; other folders and messages not stored yet take the server's state.
TEST(SyncIngest, AQueuedMarkAllReadKeepsTheFolderRead) {
  StoreFile file;
  const Account acc = account(1);
  file.store->upsertAccount(acc);
  file.store->upsertMailbox(mailbox(acc.id, "INBOX"));
  file.store->upsertMailbox(mailbox(acc.id, "Other"));
  Message inInbox = message(acc.id, "1", "INBOX", 100);
  Message elsewhere = message(acc.id, "2", "Other", 200);
  inInbox.flags = elsewhere.flags = {MessageFlag::read};
  file.store->upsertMessages({inInbox, elsewhere});
  MailOpRecord op = queued(acc.id, MailOpType::markAllRead, "unused");
  // Marking a folder read names a mailbox, not a message, so the payload from the helper is
  // replaced before the operation is queued.
  op.payloadJSON = toPayloadJson(QueuedMarkAllRead{MailboxID(acc.id, "INBOX")});
  file.store->enqueueMailOp(op);

  std::vector<Message> back{message(acc.id, "1", "INBOX", 100), message(acc.id, "2", "Other", 200),
                            message(acc.id, "3", "INBOX", 300)};
  for (auto& m : back) m.syncReadState = false;
  // Unlike a queued delete, this operation holds no message back. All three are written, and just
  // the read state of message 1 is decided differently.
  ASSERT_EQ(ingestMessages(*file.store, back).size(), 3u);

  const auto stored = file.store->loadMessages({MessageID(acc.id, "1"), MessageID(acc.id, "2"), MessageID(acc.id, "3")});
  // Message 1 is in the folder and was stored as read, so it stays read. Message 2 is in another
  // folder and turns unread. Message 3 is in the folder but was not stored before, so the server's
  // unread state stands.
  EXPECT_TRUE(stored.at(MessageID(acc.id, "1")).flags.contains(MessageFlag::read));
  EXPECT_FALSE(stored.at(MessageID(acc.id, "2")).flags.contains(MessageFlag::read));
  EXPECT_FALSE(stored.at(MessageID(acc.id, "3")).flags.contains(MessageFlag::read));
}

// The ingest has to know the queued operations before it writes anything. If it took an unreadable
// queue for an empty one, the server's copy would overwrite a message the user has deleted.
TEST(SyncIngest, AnUnreadableQueueStopsTheIngestInsteadOfOverwritingQueuedChanges) {
  StoreFile file;
  const Account acc = account(1);
  file.store->upsertAccount(acc);
  file.store->upsertMailbox(mailbox(acc.id, "INBOX"));
  file.store->upsertMessages({message(acc.id, "1", "INBOX", 100)});
  file.store->enqueueMailOp(queued(acc.id, MailOpType::deleteMessage, "1"));
  {
    // The queue's table becomes unreadable under the running store.
    sqlite3* db = nullptr;
    // A second connection to the same file, next to the one the store holds. The busy timeout lets
    // it wait for a lock of the store for up to five seconds instead of failing at once.
    ASSERT_EQ(sqlite3_open(file.path.c_str(), &db), SQLITE_OK);
    sqlite3_busy_timeout(db, 5000);
    char* error = nullptr;
    std::string tables;
    // Looks the table up in the schema instead of naming it. The callback gets the string through
    // the untyped pointer, appends each name with a semicolon and returns 0, since any other value
    // would stop the query.
    sqlite3_exec(db, "SELECT name FROM sqlite_master WHERE type='table' AND name LIKE '%ail%p%'",
                 [](void* out, int, char** values, char**) {
                   *static_cast<std::string*>(out) += std::string(values[0]) + ";";
                   return 0;
                 },
                 &tables, &error);
    ASSERT_FALSE(tables.empty()) << "no mail-operation table found";
    // Takes the text up to the first semicolon, so if several tables match, just the first is
    // renamed.
    const std::string table = tables.substr(0, tables.find(';'));
    // Renamed without reading the schema's triggers again: the search index's triggers name a
    // tokenizer only the store's own connections register.
    ASSERT_EQ(sqlite3_exec(db, "PRAGMA legacy_alter_table=ON", nullptr, nullptr, &error), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, ("ALTER TABLE " + table + " RENAME TO gone_ops").c_str(), nullptr, nullptr, &error), SQLITE_OK)
        << (error ? error : "");
    sqlite3_close(db);
  }
  Message back = message(acc.id, "1", "INBOX", 100);
  back.subject = "undeleted";
  EXPECT_ANY_THROW(ingestMessages(*file.store, {back}));
  // The stored subject is unchanged, so the failure came before the message was written and not
  // after.
  EXPECT_NE(file.store->loadMessage(MessageID(acc.id, "1"))->subject, "undeleted");
  // With nothing to ingest the call succeeds even though the queue is still unreadable: an empty
  // batch has no queued change to protect.
  EXPECT_TRUE(ingestMessages(*file.store, {}).empty());
}

// ---- credentials

TEST(SyncCredentials, SentencesNameWhatIsMissingPerProviderType) {
  StoreFile file;
  namespace s = credential_sentences;
  struct Case {
    const char* name;
    ProviderType type;
    // Each config is a key, the provider type it is saved under and its JSON text. The type can
    // differ from the account's, which some cases use.
    std::vector<std::tuple<std::string, ProviderType, std::string>> configs;
    std::vector<std::pair<std::string, std::string>> secrets;
    std::optional<std::string> sentence;
  };
  const std::string msal = R"({"clientId":"c","accountIdentifier":"a"})";
  const std::string ews = R"({"emailAddress":"e@x.test","endpoints":{"email":"e@x.test","protocols":{}}})";
  // A config saved under another provider type counts as not signed in. A blank password counts as
  // present, as the missing sentence in the second case shows. Exchange settings with an OAuth
  // client id need no password, while the same kind of settings without one do.
  const std::vector<Case> cases{
      {"imap without password", ProviderType::imapSmtp, {}, {}, s::imapPasswordMissing},
      {"imap with blank password", ProviderType::imapSmtp, {}, {{"imap", "  "}}, std::nullopt},
      {"graph msal", ProviderType::microsoftGraph, {{"graph_msal", ProviderType::microsoftGraph, msal}}, {}, std::nullopt},
      {"graph msal of another type", ProviderType::microsoftGraph, {{"graph_msal", ProviderType::gmail, msal}}, {},
       s::microsoftNotSignedIn},
      {"graph oauth without refresh", ProviderType::microsoftGraph,
       {{"graph_oauth", ProviderType::microsoftGraph, R"({"oauthClientId":"c"})"}}, {}, s::microsoftIncomplete},
      {"gmail of graph type", ProviderType::gmail,
       {{"gmail_oauth", ProviderType::microsoftGraph, R"({"clientId":"c","googleMailAudience":"consumer"})"}}, {},
       s::googleNotSignedIn},
      {"gmail complete", ProviderType::gmail,
       {{"gmail_oauth", ProviderType::gmail, R"({"clientId":"c","googleMailAudience":"consumer"})"}},
       {{"gmail_refresh", "r"}}, std::nullopt},
      {"exchange undecodable", ProviderType::exchangeEws, {{"ews", ProviderType::exchangeEws, "{}"}}, {},
       s::exchangeSettingsMissing},
      {"exchange oauth", ProviderType::exchangeEws,
       {{"ews", ProviderType::exchangeEws, R"({"emailAddress":"e@x.test","endpoints":{"email":"e","protocols":{}},"oauthClientId":"c"})"}},
       {}, std::nullopt},
      {"exchange without password", ProviderType::exchangeEws, {{"ews", ProviderType::exchangeEws, ews}}, {},
       s::exchangePasswordMissing},
  };
  int n = 10;
  for (const auto& c : cases) {
    // Every case gets an account of its own, starting with number 11, because all share one store.
    // Reusing an id would let a config or secret of an earlier case answer for a later one.
    const Account acc = account(++n, c.type);
    file.store->upsertAccount(acc);
    for (const auto& [key, type, text] : c.configs) file.store->upsertAccountConfig(acc.id, key, type, text);
    for (const auto& [key, secret] : c.secrets) file.store->saveAccountSecret(acc.id, key, secret);
    EXPECT_EQ(mailSyncCredentialIssue(acc, *file.store), c.sentence) << c.name;
  }
}

// Views hear of the panel's rows at most every publish interval on the sync clock: a quiet
// model announces a change at once, changes within the interval wait for its end and come as one
// announcement (new rows inserted in place, ended ones removed, each changed row once with the
// union of its roles), while the values read are always the current ones.
TEST(SyncActivityRows, ChangesReachViewsAtMostEveryPublishInterval) {
  ManualSyncClock clock(instantFromUnixSeconds(1000));
  MailSyncActivityModel rows(clock);
  using Role = MailSyncActivityModel::Role;
  // Insertions and removals are counted in rows, changes in signals. One announcement that inserts
  // two rows adds two, while a changed row adds one however many updates it had.
  struct Heard {
    int inserted = 0, removed = 0, changed = 0;
    QList<int> roles;
  } heard;
  QObject::connect(&rows, &QAbstractItemModel::rowsInserted, [&](const QModelIndex&, int first, int last) {
    heard.inserted += last - first + 1;
  });
  QObject::connect(&rows, &QAbstractItemModel::rowsRemoved, [&](const QModelIndex&, int first, int last) {
    heard.removed += last - first + 1;
  });
  QObject::connect(&rows, &QAbstractItemModel::dataChanged,
                   [&](const QModelIndex&, const QModelIndex&, const QList<int>& roles) {
                     ++heard.changed;
                     heard.roles += roles;
                   });
  // Reads the rows as a view does, through the role number found by its name, so the order of the
  // published rows is checked along with their texts.
  const auto titles = [&rows] {
    std::vector<std::string> out;
    for (int k = 0; k < rows.rowCount(); ++k)
      out.push_back(rows.index(k).data(rows.roleNames().key("subtitle")).toString().toStdString());
    return out;
  };
  const AccountID account{Uuid::random()};
  const Uuid inbox = rows.begin(account, "Work", MailSyncActivityKind::syncingMessages, std::string("Inbox"));
  EXPECT_EQ(heard.inserted, 1);
  EXPECT_EQ(titles(), std::vector<std::string>{"Inbox"});

  // A burst inside the interval: progress moves many times, one row ends and two begin.
  for (int n = 1; n <= 40; ++n) rows.update(inbox, std::nullopt, n, 40);
  rows.end(inbox, false, std::nullopt);
  rows.begin(account, "Work", MailSyncActivityKind::syncingMessages, std::string("Sent"));
  rows.begin(account, "Work", MailSyncActivityKind::syncingMessages, std::string("Drafts"));
  // The model's own list has the new rows at once, while the views have been told of nothing yet.
  // That is why the index used below still finds Inbox at position 0, already with its latest
  // progress of 40 out of 40.
  EXPECT_EQ(rows.rows().size(), 3u);
  EXPECT_EQ(heard.inserted, 1);
  EXPECT_EQ(heard.changed, 0);
  EXPECT_EQ(rows.index(0).data(rows.roleNames().key("progress")).toDouble(), 1.0);
  // Stops one millisecond short of the interval to prove that nothing is announced early. The
  // single millisecond after it then brings everything.
  clock.advance(MailSyncActivityModel::kPublishInterval - std::chrono::milliseconds(1));
  EXPECT_EQ(heard.inserted, 1);
  EXPECT_EQ(heard.changed, 0);
  clock.advance(std::chrono::milliseconds(1));
  // One row from the start plus the two new ones. The 41 alterations to Inbox have become a single
  // change, whose roles must cover both the progress and the final state.
  EXPECT_EQ(heard.inserted, 3);
  EXPECT_EQ(heard.changed, 1);
  for (const Role role : {Role::progressCurrent, Role::progressTotal, Role::progress, Role::state})
    EXPECT_TRUE(heard.roles.contains(int(role))) << int(role);
  // New rows are placed at the top, so the one begun last comes first and Inbox has moved to
  // position 2.
  EXPECT_EQ(titles(), (std::vector<std::string>{"Drafts", "Sent", "Inbox"}));
  EXPECT_EQ(rows.index(2).data(rows.roleNames().key("state")).toString().toStdString(), "completed");

  // A steady stream of progress, one change every 10 ms for 5 s: at most one announcement per
  // interval, and the last value is announced.
  const Uuid sent = rows.rows()[1].id;
  // Lets the interval of the last announcement run out, so the stream starts from a quiet model.
  // The counters are reset afterwards.
  clock.advance(std::chrono::seconds(1));
  heard = {};
  for (int n = 1; n <= 500; ++n) {
    rows.update(sent, std::nullopt, n, 500);
    clock.advance(std::chrono::milliseconds(10));
  }
  // The last update may still be waiting for its interval to end, so one more is let pass before
  // counting.
  clock.advance(MailSyncActivityModel::kPublishInterval);
  // The stream lasts 500 times 10 ms, which is 5000 ms. With an interval of 100 ms, for example,
  // the two bounds would be 51 and 49. The lower one makes sure the model does not simply stay
  // silent until the stream ends.
  EXPECT_LE(heard.changed, 5000 / int(MailSyncActivityModel::kPublishInterval.count()) + 1);
  EXPECT_GE(heard.changed, 5000 / int(MailSyncActivityModel::kPublishInterval.count()) - 1);
  EXPECT_EQ(rows.index(1).data(rows.roleNames().key("progressCurrent")).toLongLong(), 500);

  // The ended row goes after its removal delay, in one announcement with nothing else.
  heard = {};
  // Inbox ended long before this point on the manual clock and is still listed. Advancing by the
  // full delay is sure to pass the moment of its removal.
  clock.advance(std::chrono::duration_cast<std::chrono::milliseconds>(MailSyncActivityModel::kRemovalDelay));
  EXPECT_EQ(heard.removed, 1);
  EXPECT_EQ(heard.inserted, 0);
  EXPECT_EQ(titles(), (std::vector<std::string>{"Drafts", "Sent"}));
  // No timer is left once nothing is waiting to be announced or removed, so an idle model does not
  // keep waking up.
  EXPECT_EQ(clock.pendingCount(), 0u);
}

// The panel's row values: the folder (or "All folders" for a folder list refresh), the running
// time on the coordinator's clock, and the progress as a share held to 0...1, none without a total.
TEST(SyncActivityRows, SubtitleElapsedAndProgressForThePanel) {
  // Time moves just when the test sets it, and scheduled callbacks are dropped. Whatever the
  // checks read must therefore be worked out when it is asked for and not by a timer.
  struct FixedClock final : SyncClock {
    Instant at = instantFromUnixSeconds(1000);
    Instant now() const override { return at; }
    Handle schedule(std::chrono::milliseconds, QObject*, std::function<void()>) override { return 1; }
    void cancel(Handle) override {}
  } clock;
  MailSyncActivityModel rows(clock);
  const auto role = [&rows](const char* name) { return rows.roleNames().key(name); };
  const AccountID account{Uuid::random()};
  rows.begin(account, "Work", MailSyncActivityKind::updatingFolders, std::nullopt);
  // The row began at 1000, so 125 seconds have passed, shown as 2m 5s.
  clock.at = instantFromUnixSeconds(1125);
  const auto value = [&](const char* name) { return rows.index(0).data(role(name)); };
  EXPECT_EQ(value("subtitle").toString().toStdString(), "All folders");
  EXPECT_EQ(value("elapsed").toString().toStdString(), "2m 5s");
  // An invalid value stands for unknown progress. A view can tell it from a real share of zero.
  EXPECT_FALSE(value("progress").isValid());
  // 1 of 4 is 0.25, 9 of 4 is held to 1.0 and -2 of 4 to 0.0. A total of 0 gives no share, as
  // dividing by it has no meaning, and neither does a missing current value.
  const struct {
    std::optional<std::int64_t> current, total;
    std::optional<double> share;
  } cases[] = {{1, 4, 0.25}, {9, 4, 1.0}, {-2, 4, 0.0}, {1, 0, std::nullopt}, {std::nullopt, 4, std::nullopt}};
  for (const auto& c : cases) {
    // A new model for each case keeps its row at position 0 and free of progress left by the case
    // before.
    MailSyncActivityModel one(clock);
    const Uuid id = one.begin(account, "Work", MailSyncActivityKind::syncingMessages, std::string("Inbox"));
    one.update(id, std::nullopt, c.current, c.total);
    const QVariant share = one.index(0).data(one.roleNames().key("progress"));
    EXPECT_EQ(share.isValid(), c.share.has_value());
    if (c.share) {
      EXPECT_DOUBLE_EQ(share.toDouble(), *c.share);
    }
    EXPECT_EQ(one.index(0).data(one.roleNames().key("subtitle")).toString().toStdString(), "Inbox");
  }
}
