/*
 * Drives the sync orchestrator through its JSON methods against a temporary SQLite store and a
 * scripted mail server. The fixture and the orchestrator work on the same database file through
 * separate connections, so a test can prepare rows, run a work item and then look at what was
 * stored. The factory hands out the same fakes for each build, which lets a test script answers
 * beforehand and read the requests afterwards. Planning needs a snapshot first, and a finished run
 * feeds back into the planner, whose state the tests read under the orchestrator's lock. Several
 * tests also measure SQLite's memory to see when a connection is closed.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "sync_fixtures.hpp"
#include "test_clock.hpp"
#include "tovrin_sync/orchestrator_json.hpp"
#include "tovrin_sync/sync_orchestrator_bridge.hpp"

namespace tovrin_sync {
namespace {

using namespace testing;
using Kind = SyncBridgeError::Kind;

// Hands out shared fakes and remembers what was asked for.
class FakeFactory : public MailProviderFactory {
 public:
  // Shared with the orchestrator: answers set here before a run are what the run receives, and the
  // requests it made can be read here afterwards.
  std::shared_ptr<FakeMailProvider> provider = std::make_shared<FakeMailProvider>();
  std::shared_ptr<FakePort> port = std::make_shared<FakePort>();
  // Filled before `build_error` is looked at, so a build that fails is recorded as well.
  std::vector<std::pair<AccountId, ProviderType>> built;
  // While this is set, both build methods throw it, before any fake is handed out.
  std::optional<ProviderError> build_error;

  std::shared_ptr<tovrin_providers_common::MailProvider> build_provider(const AccountId& account,
                                                                        ProviderType type) override {
    built.emplace_back(account, type);
    if (build_error) throw *build_error;
    return provider;
  }
  std::unique_ptr<EwsMailboxPagePort> build_ews_page_port(const AccountId& account) override {
    built.emplace_back(account, ProviderType::exchangeEws);
    if (build_error) throw *build_error;
    // The caller takes sole ownership of the port it gets, while the test must keep its hands on
    // the fake. This thin object is what the caller owns; it passes each call on to the shared
    // fake.
    struct Forward : EwsMailboxPagePort {
      std::shared_ptr<FakePort> inner;
      tovrin_domain::EwsSyncPage sync_mailbox_page(const MailboxId& m, const std::optional<std::string>& t) override {
        return inner->sync_mailbox_page(m, t);
      }
      std::vector<std::string> list_item_ids(const MailboxId& m) override { return inner->list_item_ids(m); }
      Message fetch_message(const MessageId& id) override { return inner->fetch_message(id); }
    };
    auto f = std::make_unique<Forward>();
    f->inner = port;
    return f;
  }
};

// Accounts are written in the given order with repeats kept, so a test can list one account twice.
// Each mailbox gets the role `inbox` whatever its id, and both lists of active accounts stay
// empty.
std::string snapshot_json(const std::vector<std::pair<AccountId, std::string>>& accounts,
                          const std::vector<MailboxId>& inboxes) {
  std::string json = R"({"accounts":[)";
  for (std::size_t i = 0; i < accounts.size(); ++i) {
    if (i) json += ",";
    json += R"({"accountId":")" + accounts[i].first.to_string() + R"(","providerType":")" + accounts[i].second +
            R"(","includedInUnified":true})";
  }
  json += R"(],"mailboxes":[)";
  for (std::size_t i = 0; i < inboxes.size(); ++i) {
    if (i) json += ",";
    const auto a = inboxes[i].account_id.to_string();
    json += R"({"id":{"accountId":")" + a + R"(","providerMailboxId":")" + inboxes[i].provider_mailbox_id +
            R"("},"accountId":")" + a + R"(","providerMailboxId":")" + inboxes[i].provider_mailbox_id +
            R"(","name":"Inbox","role":"inbox","parentProviderMailboxId":null,"unreadCount":0,"totalCount":0})";
  }
  json += R"(],"unifiedRole":"inbox","powerProfile":"pluggedIn","platform":"macOs",)"
          R"("streamingActiveAccountIds":[],"directPushActiveAccountIds":[]})";
  return json;
}

// Goes through the real writer, so the text has the form that the orchestrator reads. The trigger
// is fixed to a user refresh.
std::string item_json(const AccountId& account, const MailboxId& mailbox, bool refresh = false) {
  return write_sync_work_item(SyncWorkItem{account, mailbox, refresh, SyncTrigger::userRefresh});
}

struct Object : ::testing::Test {
  TempStore db;
  TestClock clock;
  std::shared_ptr<FakeFactory> factory = std::make_shared<FakeFactory>();
  // Members are built in the order they are declared, so the store file, the clock and the factory
  // must stand above this one. It is also destroyed before them.
  CoreMailSyncOrchestrator object{db.path(), factory, clock.clock()};
  AccountId imap = db.add_account(ProviderType::imapSmtp);
  MailboxId inbox = db.add_mailbox(imap, "INBOX");

  // Not called by the fixture itself, because some tests check what happens before a snapshot has
  // been given.
  void configure() { object.configure_json(snapshot_json({{imap, "imapSmtp"}}, {inbox})); }
  // Asks the planner whether a background poll would refresh this account's folder list now. The
  // answer turns false once a run has recorded a refresh, which is how tests see that a run
  // reached the planner.
  bool folders_due(const AccountId& account) {
    return object.with_inner([&](OrchestratorInner& inner) {
      return inner.orchestrator.should_refresh_folders(account, SyncTrigger::backgroundPoll, false);
    });
  }
};

// Compares the whole error text, not a part of it. When nothing is thrown the test fails with the
// expected text, and an exception of another type passes through to the test.
template <class F>
void expect_bridge_error(F&& f, Kind kind, const std::string& text) {
  try {
    f();
    ADD_FAILURE() << "expected " << text;
  } catch (const SyncBridgeError& e) {
    EXPECT_EQ(e.kind(), kind);
    EXPECT_EQ(std::string(e.what()), text);
  }
}

TEST(ObjectStatic, Getters) {
  // These are static calls that need neither a store nor a snapshot. Battery power gives the
  // longer waits: 45 seconds against 15, and 180 against 90.
  EXPECT_EQ(CoreMailSyncOrchestrator::deferred_roles_delay_secs("pluggedIn"), 15u);
  EXPECT_EQ(CoreMailSyncOrchestrator::deferred_roles_delay_secs("onBattery"), 45u);
  EXPECT_EQ(CoreMailSyncOrchestrator::foreground_refresh_minimum_secs("pluggedIn"), 90u);
  EXPECT_EQ(CoreMailSyncOrchestrator::foreground_refresh_minimum_secs("onBattery"), 180u);
  EXPECT_EQ(CoreMailSyncOrchestrator::mail_op_queue_poll_interval_secs(), 5u);
  // Profile names are matched by exact case, and the error repeats the name as it was given.
  expect_bridge_error([] { CoreMailSyncOrchestrator::deferred_roles_delay_secs("PluggedIn"); }, Kind::ParseFailed,
                      "unknown power profile: PluggedIn");
  expect_bridge_error([] { CoreMailSyncOrchestrator::foreground_refresh_minimum_secs("onbattery"); },
                      Kind::ParseFailed, "unknown power profile: onbattery");
}

TEST(ObjectStatic, UnopenableStoreFails) {
  try {
    // The directory does not exist, so the store cannot be opened. The constructor itself must
    // throw, and not some later call.
    CoreMailSyncOrchestrator o("/nonexistent-dir/x/mail.sqlite", std::make_shared<FakeFactory>());
    FAIL();
  } catch (const SyncBridgeError& e) {
    EXPECT_EQ(e.kind(), Kind::OpenFailed);
  }
}

TEST_F(Object, UnconfiguredPlansAndExecute) {
  // Without a snapshot, planning answers an empty plan with a reason and an interval of 120
  // seconds instead of throwing. Executing an item does throw, even though the account is in the
  // store: the orchestrator knows accounts from the snapshot.
  EXPECT_EQ(object.plan_launch_sync_json(false), R"({"work":[],"nextIntervalSecs":120,"skippedReason":"not configured"})");
  EXPECT_EQ(object.plan_background_tick_json(), R"({"work":[],"nextIntervalSecs":120,"skippedReason":"not configured"})");
  expect_bridge_error([&] { object.execute_work_item_json(item_json(imap, inbox)); }, Kind::ParseFailed,
                      "unknown account in orchestrator");
}

TEST_F(Object, PlansAsJson) {
  configure();
  const auto a = imap.to_string();
  // The folder refresh comes first, as an item of its own under the made-up mailbox id
  // `__folder_refresh__`. The inbox item after it has `refreshFolders` false, so the folder list
  // is asked for once.
  EXPECT_EQ(object.plan_user_refresh_json(),
            R"({"work":[{"accountId":")" + a + R"(","mailboxId":{"accountId":")" + a +
                R"(","providerMailboxId":"__folder_refresh__"},"refreshFolders":true,"trigger":"userRefresh"},)"
                R"({"accountId":")" + a + R"(","mailboxId":{"accountId":")" + a +
                R"(","providerMailboxId":"INBOX"},"refreshFolders":false,"trigger":"userRefresh"}],)"
                R"("nextIntervalSecs":15,"skippedReason":null})");
  // The snapshot holds an inbox and nothing else, so a plan for the sent and drafts roles has no
  // work in it.
  EXPECT_NE(object.plan_deferred_roles_sync_json(R"(["sent","drafts"])").find(R"("work":[])"), std::string::npos);
  // Mailbox `X` is not in the snapshot, yet the push still yields an item with its own trigger.
  auto push = object.plan_push_notification_json(a, R"({"accountId":")" + a + R"(","providerMailboxId":"X"})");
  EXPECT_NE(push.find(R"("trigger":"pushNotification")"), std::string::npos);
}

TEST_F(Object, ReadErrorsLeaveStateAlone) {
  configure();
  const auto a = imap.to_string();
  try {
    object.plan_push_notification_json(a, R"({"accountId":")" + a + R"("})");
    FAIL();
  } catch (const SyncBridgeError& e) {
    EXPECT_EQ(e.kind(), Kind::ParseFailed);
    EXPECT_NE(std::string(e.what()).find("providerMailboxId"), std::string::npos);
  }
  try {
    object.plan_push_notification_json("not-a-uuid", "{}");
    FAIL();
  } catch (const SyncBridgeError& e) {
    EXPECT_EQ(e.kind(), Kind::ParseFailed);
    // `rfind` from position 0 can match only at the very start, so this checks how the text begins
    // and leaves the rest of it open.
    EXPECT_EQ(std::string(e.what()).rfind("UUID parsing failed: ", 0), 0u);
  }
  try {
    // `Inbox` with a capital is no role name, and it fails the request as a whole although `sent`
    // is valid.
    object.plan_deferred_roles_sync_json(R"(["sent","Inbox"])");
    FAIL();
  } catch (const SyncBridgeError& e) {
    EXPECT_EQ(e.kind(), Kind::ParseFailed);
  }
  auto bad = snapshot_json({{imap, "imapSmtp"}}, {inbox});
  // Cuts one required field out of an otherwise good snapshot. The piece must match the builder's
  // text exactly: if it is not found, `erase` throws `std::out_of_range`.
  bad.erase(bad.find(R"(,"directPushActiveAccountIds":[])"), std::string(R"(,"directPushActiveAccountIds":[])").size());
  try {
    object.configure_json(bad);
    FAIL();
  } catch (const SyncBridgeError& e) {
    EXPECT_EQ(e.kind(), Kind::ParseFailed);
    EXPECT_NE(std::string(e.what()).find("directPushActiveAccountIds"), std::string::npos);
  }
  // The earlier configuration still plans.
  EXPECT_NE(object.plan_user_refresh_json().find("INBOX"), std::string::npos);
}

TEST_F(Object, FolderRefreshItem) {
  configure();
  tovrin_domain::Mailbox sent;
  sent.id = MailboxId{imap, "Sent"};
  sent.account_id = imap;
  sent.provider_mailbox_id = "Sent";
  sent.name = "Sent";
  sent.role = MailboxRole::sent;
  factory->provider->folders = {sent};
  EXPECT_TRUE(folders_due(imap));
  const auto text = object.execute_work_item_json(item_json(imap, MailboxId{imap, "__folder_refresh__"}, true));
  // A folder refresh has no summary and counts no messages; the changed folder list shows only as
  // `hadChanges`.
  EXPECT_EQ(text,
            R"({"outcome":{"upserts":0,"removals":0,"syncTokenReset":false,"hadChanges":true,"scheduleBodyPrefetch":false,)"
            R"("listReadyUpserts":0,"pendingHydrateCount":0,"hydratedCount":0},"summary":null,"affectedMailboxIds":[]})");
  EXPECT_FALSE(folders_due(imap));
  // The fixture stored `INBOX` and the server lists only `Sent`. One row is left, so the refresh
  // replaces the stored list and does not add to it.
  ASSERT_EQ(db.store().list_mailboxes(imap).size(), 1u);
  EXPECT_EQ(db.store().list_mailboxes(imap)[0].provider_mailbox_id, "Sent");

  // A real mailbox with refreshFolders set refreshes the list only; an empty list changes nothing.
  factory->provider->folders.clear();
  object.execute_work_item_json(item_json(imap, MailboxId{imap, "Sent"}, true));
  // No sync token was asked for, so no message sync ran for this item.
  EXPECT_TRUE(factory->provider->tokens_seen.empty());
  EXPECT_EQ(db.store().list_mailboxes(imap).size(), 1u);
}

TEST_F(Object, MessageSyncAnswersSummaryAndFeedsPlanner) {
  configure();
  // The stored token makes this a continuing sync: the run starts from 7 and the server's answer
  // moves it on to 8.
  db.store().save_sync_token(inbox, "7");
  factory->provider->answer({stub(inbox, "INBOX:8", clock.now())}, "8");
  // The listing carries a stub without its body, so the full message has to be ready here for the
  // run to fetch.
  factory->provider->contents["INBOX:8"] = full(inbox, "INBOX:8", clock.now());
  const auto text = object.execute_work_item_json(item_json(imap, inbox));
  const auto result = read_execute_work_result(text);
  EXPECT_EQ(result.outcome.upserts, 1u);
  EXPECT_TRUE(result.outcome.had_changes);
  ASSERT_TRUE(result.summary);
  EXPECT_EQ(result.summary->messages.size(), 1u);
  EXPECT_EQ(result.summary->message_count, 1u);
  EXPECT_TRUE(result.summary->removed_provider_message_ids.empty());
  EXPECT_EQ(result.summary->next_sync_token, std::optional<std::string>("8"));
  EXPECT_EQ(result.affected_mailbox_ids, std::vector<MailboxId>{inbox});
  EXPECT_FALSE(folders_due(imap));  // hadChanges marks the folder list refreshed
  // A run with changes leaves the folder four quick polls. `at` throws on a missing key, so this
  // also shows that the planner has entries for the account and the folder.
  const auto fast = object.with_inner([&](OrchestratorInner& inner) {
    return inner.orchestrator.schedulers().at(imap.to_string()).folders().at(inbox.storage_key()).fast_polls_remaining;
  });
  EXPECT_EQ(fast, 4u);
}

// A label's run writes mail that other folders list too (Gmail files one message under several
// labels, the inbox among them): the answer names each folder whose lists show what it wrote.
TEST_F(Object, ARunNamesEveryFolderThatListsTheMailItWrote) {
  configure();
  const MailboxId label = db.add_mailbox(imap, "Label_1");
  const MailboxId other = db.add_mailbox(imap, "Label_2");
  db.store().save_sync_token(label, "7");
  // `both` is listed in three folders and `only` in the label alone, so the two further names in
  // the answer can come only from `both`.
  Message both = full(label, "both", at(2000));
  both.mailbox_ids = {label, inbox, other};
  factory->provider->answer({both, full(label, "only", at(2001))}, "8");
  auto result = read_execute_work_result(object.execute_work_item_json(item_json(imap, label)));
  // The order counts in this comparison: the folder that was synced stands first.
  EXPECT_EQ(result.affected_mailbox_ids, (std::vector<MailboxId>{label, inbox, other}));
  // Mail that only the label lists: the label alone.
  factory->provider->answer({full(label, "only too", at(2002))}, "9");
  result = read_execute_work_result(object.execute_work_item_json(item_json(imap, label)));
  EXPECT_EQ(result.affected_mailbox_ids, std::vector<MailboxId>{label});
  // Mail the label's run finds out of the inbox and the other label (archived elsewhere): the
  // folders it left are named too, so that their lists let it go now.
  Message left = full(label, "both", at(2000));
  left.mailbox_ids = {label};
  factory->provider->answer({left}, "10");
  result = read_execute_work_result(object.execute_work_item_json(item_json(imap, label)));
  EXPECT_EQ(result.affected_mailbox_ids, (std::vector<MailboxId>{label, inbox, other}));
  // The stored message now names the label alone. The two other folders in the answer therefore
  // come from the row as it was before this run.
  EXPECT_EQ(db.store().folders_listing_messages(imap, {"both"}), std::vector<MailboxId>{label});
}

// A first sync writes bodies once and never reads them again: once a piece of work ends, its
// connection keeps none of the pages it wrote, however many.
TEST_F(Object, APieceOfWorkLetsGoOfThePagesItWrote) {
  configure();
  db.store().save_sync_token(inbox, "1");
  std::vector<Message> answer;
  // 80 bodies of 640 KiB make 51200 KiB, far above the limit checked at the end.
  for (int i = 0; i < 80; ++i) {
    Message m = full(inbox, "INBOX:" + std::to_string(i), at(1000 + i));
    m.body_plain = std::string(640 * 1024, 'x');  // 50 MB in all
    answer.push_back(std::move(m));
  }
  factory->provider->answer(answer, "2");
  // This counter covers SQLite's own allocations in the whole process. The message strings held by
  // the test and the fake are not in it, so the difference shows what the connections kept.
  const sqlite3_int64 before = sqlite3_memory_used();
  const auto result = read_execute_work_result(object.execute_work_item_json(item_json(imap, inbox)));
  // Must hold before memory is looked at: a run that wrote nothing would pass the memory check
  // without proving anything.
  ASSERT_EQ(result.outcome.upserts, 80u);
  EXPECT_LT(sqlite3_memory_used() - before, 4 * 1024 * 1024);
}

TEST_F(Object, AnswerCarriesOnlyTheRowsTheRunWroteByteForByte) {
  configure();
  // A mixed folder: bodies and stubs, read and unread, another folder too, a sender and flags repeated.
  std::vector<Message> stored;
  for (int i = 0; i < 12; ++i) {
    const auto id = "INBOX:" + std::to_string(i);
    // Rows 0, 3, 6 and 9 are stubs and the other eight have bodies. Dates repeat every five rows,
    // so the stubs get 1000, 1003, 1001 and 1004, which gives the order 9, 3, 6, 0 from newest to
    // oldest.
    Message m = i % 3 == 0 ? stub(inbox, id, at(1000 + i % 5)) : full(inbox, id, at(1000 + i % 5));
    if (i % 3 == 0) factory->provider->contents[id] = full(inbox, id, at(1000 + i % 5));  // hydrated by the run
    if (i % 2 == 0) m.flags = {tovrin_domain::MessageFlag::read};
    if (i % 4 == 1) m.mailbox_ids.push_back(MailboxId{imap, "Archive"});
    // Quotes, a backslash, a line break and a letter outside ASCII are what JSON text most easily
    // gets wrong.
    if (i % 5 == 0) m.subject = "Caf\u00e9 \"quoted\" \\ line\nbreak";
    stored.push_back(m);
  }
  db.store().upsert_messages(stored);
  db.store().save_sync_token(inbox, "20");
  // The server has nothing new and the token stays the same, so the one thing left for the run is
  // to fill in missing bodies.
  factory->provider->answer({}, "20");
  const auto text = object.execute_work_item_json(item_json(imap, inbox));

  // Starts from the answer itself; further down its messages are swapped for rows read from the
  // store. The final comparison then shows that the rows in the answer are the stored ones, while
  // the other fields have checks of their own.
  auto expected = read_execute_work_result(text);
  ASSERT_TRUE(expected.summary);
  // The four stubs the run filled, newest first; the eight rows it did not touch stay out.
  std::vector<std::string> ids;
  for (const auto& m : expected.summary->messages) ids.push_back(m.provider_message_id);
  EXPECT_EQ(ids, (std::vector<std::string>{"INBOX:9", "INBOX:3", "INBOX:6", "INBOX:0"}));
  std::vector<Message> written;
  // Goes id by id so that the rows keep the answer's order, whatever order the store lists them
  // in.
  for (const auto& id : ids)
    for (const auto& m : db.store().list_messages_for_display(inbox))
      if (m.provider_message_id == id) written.push_back(m);
  expected.summary->messages = written;
  EXPECT_EQ(expected.summary->message_count, 12u);  // the whole folder's length
  EXPECT_EQ(expected.outcome.hydrated_count, 4u);
  EXPECT_FALSE(expected.summary->reload_list);
  // Compares text and not structs, so a difference in escaping, field order or the form of a date
  // would show up.
  EXPECT_EQ(text, write_execute_work_result(expected));
}

TEST_F(Object, AnswerNamesTheIdsTheFolderNoLongerListsAndItsNewLength) {
  configure();
  for (int i = 1; i <= 3; ++i) db.store().upsert_message(full(inbox, "INBOX:" + std::to_string(i), at(1000 + i)));
  db.store().save_sync_token(inbox, "3");
  struct Case {
    const char* name;
    std::vector<Message> listed;
    std::vector<std::string> removed;
    std::vector<std::string> rows;
    std::vector<std::string> gone;
    std::uint64_t count;
  };
  // The cases run in order on one store and build on each other. The folder starts with 3
  // messages, drops to 2 when `INBOX:2` is removed, stays at 2 for a change to a known row, and is
  // back at 3 with `INBOX:9`.
  const std::vector<Case> cases = {
      {"nothing new", {}, {}, {}, {}, 3},
      {"one removed by the server", {}, {"INBOX:2"}, {}, {"INBOX:2"}, 2},
      {"a flag change on a listed row", {full(inbox, "INBOX:3", at(1003))}, {}, {"INBOX:3"}, {}, 2},
      {"a new message and its body", {stub(inbox, "INBOX:9", at(1009))}, {}, {"INBOX:9"}, {}, 3},
  };
  // `INBOX:9` is listed as a stub and then filled by the same run. Its expected row still appears
  // once, not once for each write.
  factory->provider->contents["INBOX:9"] = full(inbox, "INBOX:9", at(1009));
  for (const auto& c : cases) {
    factory->provider->answer(c.listed, "3", c.removed);
    const auto result = read_execute_work_result(object.execute_work_item_json(item_json(imap, inbox)));
    ASSERT_TRUE(result.summary) << c.name;
    std::vector<std::string> rows;
    for (const auto& m : result.summary->messages) rows.push_back(m.provider_message_id);
    EXPECT_EQ(rows, c.rows) << c.name;
    EXPECT_EQ(result.summary->removed_provider_message_ids, c.gone) << c.name;
    EXPECT_EQ(result.summary->message_count, c.count) << c.name;
  }
}

TEST_F(Object, KeptStoreConnectionSeesOtherWritersAndOutlivesFailures) {
  configure();
  db.store().upsert_message(full(inbox, "INBOX:1", clock.now()));
  // Runs one work item and returns the folder's length as the orchestrator's own connection sees
  // it.
  auto listed = [&] {
    return read_execute_work_result(object.execute_work_item_json(item_json(imap, inbox))).summary->message_count;
  };
  EXPECT_EQ(listed(), 1u);
  // Another connection writes between two work items.
  db.store().upsert_message(full(inbox, "INBOX:2", clock.now()));
  EXPECT_EQ(listed(), 2u);
  factory->provider->fail(ProviderError::server_rejected("bad folder"));
  expect_bridge_error([&] { object.execute_work_item_json(item_json(imap, inbox)); }, Kind::SyncFailed,
                      "provider: bad folder");
  // Deleted through the test's connection right after a failed run. If the failure had left a read
  // transaction open, the kept connection would still count 2 here.
  db.store().delete_message(MessageId{imap, "INBOX:1"});
  EXPECT_EQ(listed(), 1u);
}

// Once mail work has settled the connection kept for the next call closes, with all it held (at
// least its copy of the schema); the next call opens one on the same store and sees what was
// written meanwhile. Another connection stays open throughout, as the application's own does.
TEST_F(Object, KeptStoreConnectionClosesAtRestAndTheNextItemOpensOne) {
  configure();
  db.store().upsert_message(full(inbox, "INBOX:1", clock.now()));
  auto listed = [&] {
    return read_execute_work_result(object.execute_work_item_json(item_json(imap, inbox))).summary->message_count;
  };
  EXPECT_EQ(listed(), 1u);
  // The schema size of the test's own connection stands in for that of the kept one, as the least
  // that closing must free. It has to be above zero, or the check on freed memory would always
  // hold.
  int schema = 0, high = 0;
  ASSERT_EQ(sqlite3_db_status(db.store().connection(), SQLITE_DBSTATUS_SCHEMA_USED, &schema, &high, 0), SQLITE_OK);
  ASSERT_GT(schema, 0);
  const sqlite3_int64 kept = sqlite3_memory_used();
  object.close_idle_stores();
  EXPECT_GE(kept - sqlite3_memory_used(), schema);
  // A second call finds nothing to close, so the counter must not move at all.
  const sqlite3_int64 closed = sqlite3_memory_used();
  object.close_idle_stores();  // none left
  EXPECT_EQ(sqlite3_memory_used(), closed);
  db.store().upsert_message(full(inbox, "INBOX:2", clock.now()));
  EXPECT_EQ(listed(), 2u);
}

// A folder whose bodies are still coming in keeps its connection (and the checkpoints made beside
// it) for its next run; the run that fetches the last of them lets it close.
TEST_F(Object, KeptStoreConnectionOfAFolderStillFetchingBodiesStaysUntilTheyAreIn) {
  configure();
  db.store().save_sync_token(inbox, "1");
  std::vector<Message> stubs;
  // More stubs than one run fills, so bodies are still missing after the first run. Dates fall as
  // `i` grows, which makes `INBOX:0` the newest.
  for (int i = 0; i < 200; ++i) {
    const std::string id = "INBOX:" + std::to_string(i);
    stubs.push_back(stub(inbox, id, at(5000 - i)));
    factory->provider->contents[id] = full(inbox, id, at(5000 - i));
  }
  factory->provider->answer(stubs, "2");
  int schema = 0, high = 0;
  ASSERT_EQ(sqlite3_db_status(db.store().connection(), SQLITE_DBSTATUS_SCHEMA_USED, &schema, &high, 0), SQLITE_OK);
  const auto first = read_execute_work_result(object.execute_work_item_json(item_json(imap, inbox)));
  // The rest of the test depends on this: with no bodies left to fetch, the connection would be
  // free to close at once.
  ASSERT_TRUE(first.outcome.schedule_body_prefetch);
  sqlite3_int64 kept = sqlite3_memory_used();
  object.close_idle_stores();
  // Freeing less than one schema's worth means that the connection is still open.
  EXPECT_LT(kept - sqlite3_memory_used(), schema) << "closed while its bodies come in";
  // Nothing new is listed this time, so the second run only fetches the bodies that the first one
  // left.
  factory->provider->answer({}, "3");
  const auto last = read_execute_work_result(object.execute_work_item_json(item_json(imap, inbox)));
  ASSERT_FALSE(last.outcome.schedule_body_prefetch);
  EXPECT_EQ(db.complete_ids(inbox).size(), 200u);
  kept = sqlite3_memory_used();
  object.close_idle_stores();
  EXPECT_GE(kept - sqlite3_memory_used(), schema) << "kept once its bodies are in";
}

TEST_F(Object, SyncFailuresCarryTheirTexts) {
  configure();
  factory->provider->fail(ProviderError::server_rejected("bad folder"));
  expect_bridge_error([&] { object.execute_work_item_json(item_json(imap, inbox)); }, Kind::SyncFailed,
                      "provider: bad folder");
  // Now the factory fails before any provider exists. A failed sign-in gives a full sentence meant
  // for the user, without the `provider: ` prefix that the server's own words get.
  factory->build_error = ProviderError::auth_failed();
  expect_bridge_error([&] { object.execute_work_item_json(item_json(imap, inbox)); }, Kind::SyncFailed,
                      "Sign in failed or expired. Reconnect this account in Settings.");
}

TEST_F(Object, AccountListedTwiceUsesLastProviderTypeAndPushItemsUseBothIds) {
  const auto other = db.add_account(ProviderType::gmail);
  const auto other_inbox = db.add_mailbox(other, "INBOX");
  object.configure_json(snapshot_json({{imap, "gmail"}, {imap, "imapSmtp"}}, {inbox}));
  // The item names account `imap` but a mailbox that belongs to `other`. The provider must be
  // built for the item's own account, and with `imapSmtp`, the type from the later of its two
  // entries.
  object.execute_work_item_json(item_json(imap, other_inbox));
  ASSERT_EQ(factory->built.size(), 1u);
  EXPECT_EQ(factory->built[0], (std::pair<AccountId, ProviderType>{imap, ProviderType::imapSmtp}));
  (void)other;
}

TEST_F(Object, ExchangeAccountsUseThePagedSync) {
  const auto ews = db.add_account(ProviderType::exchangeEws);
  const auto ews_inbox = db.add_mailbox(ews, "ewsdf:inbox");
  object.configure_json(snapshot_json({{ews, "exchangeEws"}}, {ews_inbox}));
  // A single page without any changes is enough: what matters here is the token `S1` that it
  // brings.
  factory->port->pages.push_back(tovrin_domain::EwsSyncPage{{}, {}, {}, "S1", true});
  const auto result = read_execute_work_result(object.execute_work_item_json(item_json(ews, ews_inbox)));
  EXPECT_TRUE(result.outcome.sync_token_reset);
  EXPECT_EQ(result.summary->next_sync_token, std::optional<std::string>("S1"));
  // No token was stored, so the port is asked once and without one. This first run is also the
  // reason that the outcome reports a token reset.
  EXPECT_EQ(factory->port->tokens_seen, std::vector<std::optional<std::string>>{std::nullopt});
  // The reconcile mark was persisted after the successful run.
  EXPECT_TRUE(db.store().load_all_reconcile_marks().at(ews_inbox.storage_key()).list);
}

TEST_F(Object, PruneWorksWithoutSnapshot) {
  // The window is kept in the store, and no snapshot is given in this test. With the value `1`,
  // the message three days old (3 × 86400 seconds) goes and the one dated now stays.
  db.store().upsert_account_config(imap, "mail_sync_window", ProviderType::imapSmtp, "1");
  db.store().upsert_message(full(inbox, "INBOX:1", add_seconds(clock.now(), -3 * 86400)));
  db.store().upsert_message(full(inbox, "INBOX:2", clock.now()));
  object.prune_mail_sync_window_json(imap.to_string());
  EXPECT_EQ(db.stored_ids(inbox), std::vector<std::string>{"INBOX:2"});
  // The expected text is put together with the parser's own fault message, so the test checks the
  // prefix and follows the parser's wording for the rest.
  expect_bridge_error([&] { object.prune_mail_sync_window_json("zzz"); }, Kind::ParseFailed,
                      std::string("UUID parsing failed: ") + tovrin_domain::Uuid::parse_fault("zzz"));
}

TEST_F(Object, UnexpectedFailureUnderTheLockPoisonsIt) {
  configure();
  // The foreign exception comes out as it is, not wrapped as a bridge error. After it the state
  // under the lock counts as unreliable, so the next calls are refused, even one that only plans.
  EXPECT_THROW(object.with_inner([](OrchestratorInner&) -> int { throw std::runtime_error("boom"); }),
               std::runtime_error);
  expect_bridge_error([&] { object.plan_user_refresh_json(); }, Kind::SyncFailed, "orchestrator lock poisoned");
  expect_bridge_error([&] { object.record_user_activity(); }, Kind::SyncFailed, "orchestrator lock poisoned");
  // Static getters do not touch the lock and still answer.
  EXPECT_EQ(CoreMailSyncOrchestrator::mail_op_queue_poll_interval_secs(), 5u);
}

}  // namespace
}  // namespace tovrin_sync
