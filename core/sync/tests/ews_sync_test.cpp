/*
 * Tests the paged Exchange mailbox sync and the collapse of several stored copies of one item into
 * one. The EwsSync fixture scripts a fake port with pages, a full listing and message contents;
 * run() applies them to a temporary store, and the tests then compare stored ids, the saved token
 * and the outcome. Pages are served in the order queued, so they are set up before run(). RowsRead
 * bounds how many rows an operation may read, and the collapse is checked table by table against a
 * simple reference that reads whole folders.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <map>
#include <variant>

#include "sync_fixtures.hpp"
#include "test_clock.hpp"
#include "tovrin_providers_common/ews_item_identity.hpp"
#include "tovrin_providers_common/text.hpp"
#include "tovrin_sync/ews_dedupe.hpp"
#include "tovrin_sync/ews_mailbox_sync.hpp"

namespace tovrin_sync {
namespace {

using namespace testing;
using tovrin_domain::EwsReadFlagChange;
using tovrin_domain::EwsSyncPage;
using tovrin_domain::MailOpType;
using tovrin_domain::MessageFlag;

// An empty token plays a page that came without a sync state, and last = false says that more
// pages follow.
EwsSyncPage page(std::string token, bool last, std::vector<Message> messages = {}, std::vector<std::string> removed = {},
                 std::vector<EwsReadFlagChange> reads = {}) {
  return EwsSyncPage{std::move(messages), std::move(removed), std::move(reads), std::move(token), last};
}

// Counts the rows the statements on the store's connection step through while it lives.
class RowsRead {
 public:
  // The connection keeps this object's address and only one trace callback at a time: a second
  // trace on the same connection would replace this one, and a copy of the object would not be
  // counted into.
  explicit RowsRead(tovrin_store::MailStore& store) : conn_(store.connection()) {
    sqlite3_trace_v2(
        conn_, SQLITE_TRACE_ROW,
        [](unsigned, void* self, void*, void*) {
          ++static_cast<RowsRead*>(self)->rows_;
          return 0;
        },
        this);
  }
  // Without this the connection would go on calling back into a destroyed object.
  ~RowsRead() { sqlite3_trace_v2(conn_, 0, nullptr, nullptr); }
  long rows() const { return rows_; }

 private:
  sqlite3* conn_;
  long rows_ = 0;
};

// Members are built in the order declared and depend on it: the account needs db, the inbox needs
// the account, and the policy needs the clock.
struct EwsSync : ::testing::Test {
  TempStore db;
  TestClock clock;
  FakePort port;
  AccountId account = db.add_account(ProviderType::exchangeEws);
  MailboxId inbox = db.add_mailbox(account, "ewsdf:inbox");
  ReconcilePolicy policy{clock.clock()};

  Timestamp recent(int minutes_ago = 0) { return add_seconds(clock.now(), -60 * minutes_ago); }
  // Puts the same message in the store and on the fake server, so a fetch of it can be answered.
  void store_full(const std::string& id) {
    db.store().upsert_message(full(inbox, id, recent(5)));
    port.contents[id] = full(inbox, id, recent(5));
  }
  std::optional<std::string> token() { return db.store().load_sync_token(inbox); }
  SyncOutcome run(std::optional<std::string> start) {
    return sync_ews_mailbox_paged(db.store(), port, inbox, start, policy, clock.clock());
  }
};

TEST_F(EwsSync, NoTokenStartsOverAndAnEmptyListingDeletesNothing) {
  store_full("ewsitem:A");
  port.pages.push_back(page("S1", true));
  auto outcome = run(std::nullopt);
  EXPECT_EQ(port.tokens_seen, std::vector<std::optional<std::string>>{std::nullopt});
  EXPECT_TRUE(outcome.sync_token_reset);
  EXPECT_TRUE(outcome.had_changes);
  EXPECT_EQ(port.list_calls, 1);  // reset makes the reconcile due
  // The message stays although the page named nothing and the reconcile ran.
  EXPECT_EQ(db.stored_ids(inbox), std::vector<std::string>{"ewsitem:A"});
  EXPECT_EQ(token(), std::optional<std::string>("S1"));
  // The mark is set once the listing has succeeded; ListingFailureKeepsAppliedPages shows that
  // none is left after a failure.
  EXPECT_TRUE(policy.marks().at(inbox.storage_key()).list);
}

TEST_F(EwsSync, EmptyTokenTextCountsAsNone) {
  // The port sees no token at all rather than an empty one. This matters because a failed restart
  // leaves an empty token in the store, as InvalidSyncStateStartsOverOnce shows.
  run(std::string(""));
  EXPECT_EQ(port.tokens_seen, std::vector<std::optional<std::string>>{std::nullopt});
}

TEST_F(EwsSync, PageWithoutSyncStateKeepsTheLastToken) {
  db.store().save_sync_token(inbox, "S0");
  // The page says more follows but gives no token to continue from, so the run stops after this
  // one request. Its message is still applied, and S0 stays saved so that the next run can go on
  // from there.
  port.pages.push_back(page("", false, {stub(inbox, "ewsitem:N", recent())}));
  port.contents["ewsitem:N"] = full(inbox, "ewsitem:N", recent());
  auto outcome = run(std::string("S0"));
  EXPECT_EQ(port.tokens_seen.size(), 1u);
  EXPECT_EQ(token(), std::optional<std::string>("S0"));
  EXPECT_EQ(outcome.upserts, 1u);
  EXPECT_FALSE(outcome.sync_token_reset);
}

TEST_F(EwsSync, RunStopsAfterThirtyTwoPages) {
  // None of the 40 pages is the last, so only the page limit ends the run. Each page's token feeds
  // the next request: the second asks with S1, and S32 is saved after the 32nd page, leaving the
  // rest to a later run.
  for (int i = 1; i <= 40; ++i) port.pages.push_back(page("S" + std::to_string(i), false));
  run(std::string("S0"));
  EXPECT_EQ(port.tokens_seen.size(), 32u);
  EXPECT_EQ(port.tokens_seen[1], std::optional<std::string>("S1"));
  EXPECT_EQ(token(), std::optional<std::string>("S32"));
}

TEST_F(EwsSync, WindowDropsOldStubs) {
  db.store().upsert_account_config(account, "ews", ProviderType::exchangeEws, R"({"mailSyncFilterType":1})");
  // With this account setting, the stub dated now is kept and the one from 2 * 86400 seconds ago
  // is dropped before it is stored or counted.
  port.pages.push_back(page("S1", true,
                            {stub(inbox, "ewsitem:new", recent()),
                             stub(inbox, "ewsitem:old", add_seconds(clock.now(), -2 * 86400))}));
  auto outcome = run(std::string("S0"));
  EXPECT_EQ(outcome.upserts, 1u);
  EXPECT_EQ(db.stored_ids(inbox), std::vector<std::string>{"ewsitem:new"});
}

TEST_F(EwsSync, ReadChangesSkipProtectedUnknownAndUnchanged) {
  store_full("ewsitem:R1");
  auto read = full(inbox, "ewsitem:R2", recent(5));
  read.flags = {MessageFlag::read};
  read.sync_read_state = true;
  db.store().upsert_message(read);
  store_full("ewsitem:R3");
  // R4 starts out just like R2, read here and last seen read on the server. Only R2 gets a queued
  // flag change below, so the different results come from that operation alone.
  read.id = MessageId{account, "ewsitem:R4"};
  read.provider_message_id = "ewsitem:R4";
  db.store().upsert_message(read);
  db.queue_op(account, MailOpType::updateFlags, R"({"providerMessageId":"ewsitem:R2"})");
  // The page gives bare ids, which have to find the rows stored with the ewsitem: prefix. R1
  // becomes read, R2 is held by its queued change, R3 is already unread, R4 becomes unread, and R9
  // is not stored and is passed over.
  port.pages.push_back(page("S1", true, {}, {},
                            {{"R1", true}, {"R2", false}, {"R3", false}, {"R4", false}, {"R9", true}}));
  run(std::string("S0"));
  auto flags_of = [&](const std::string& id) { return db.store().load_message(MessageId{account, id})->flags; };
  EXPECT_EQ(flags_of("ewsitem:R1"), std::vector<MessageFlag>{MessageFlag::read});
  EXPECT_EQ(flags_of("ewsitem:R2"), std::vector<MessageFlag>{MessageFlag::read});
  EXPECT_TRUE(flags_of("ewsitem:R3").empty());
  EXPECT_TRUE(flags_of("ewsitem:R4").empty());  // read elsewhere, then marked unread there
}

TEST_F(EwsSync, ServerDeletionsMatchTheStableFormOnly) {
  store_full("ewsitem:D");
  store_full("ewsid:D");
  store_full("ewsitem:K");
  // The bare id D is looked up as ewsitem:D, so one message goes; K is not named and stays.
  port.pages.push_back(page("S1", true, {}, {"D"}));
  auto outcome = run(std::string("S0"));
  EXPECT_EQ(outcome.removals, 1u);
  EXPECT_TRUE(outcome.had_changes);
  // The legacy copy is not matched by the deletion.
  EXPECT_EQ(db.stored_ids(inbox), (std::vector<std::string>{"ewsid:D", "ewsitem:K"}));
}

TEST_F(EwsSync, FullListReconcileSparesPendingDeletesAndMoves) {
  store_full("ewsitem:A");
  store_full("ewsitem:B");
  store_full("ewsitem:C");
  // The payload names B without its prefix, yet the stored ewsitem:B is still recognised as
  // waiting for its deletion.
  db.queue_op(account, MailOpType::deleteMessage, R"({"providerMessageId":"B"})");
  // B and C are both missing from the listing. B is kept for its queued delete, so C is the one
  // removal.
  port.listing = std::vector<std::string>{"A"};
  auto outcome = run(std::nullopt);
  EXPECT_EQ(db.stored_ids(inbox), (std::vector<std::string>{"ewsitem:A", "ewsitem:B"}));
  EXPECT_EQ(outcome.removals, 1u);
}

// An operation refused for good waits only to be set aside: it does not keep a copy the server lacks.
TEST_F(EwsSync, FullListReconcileDropsCopiesOnlyRefusedOperationsName) {
  store_full("ewsitem:A");
  store_full("ewsitem:B");
  store_full("ewsitem:C");
  db.queue_op(account, MailOpType::deleteMessage, R"({"providerMessageId":"ewsitem:B"})");
  db.queue_op(account, MailOpType::moveMessage, R"({"providerMessageId":"ewsitem:C"})");
  for (const auto& op : db.store().fetch_pending_mail_ops_for_account(account)) {
    // Only the move is marked as failed, so C loses its protection while the delete still waiting
    // keeps B.
    if (op.type == MailOpType::moveMessage)
      db.store().mark_mail_op_failed(op.id, "provider: grommunio nginx error page", clock.now());
  }
  port.listing = std::vector<std::string>{"A"};
  auto outcome = run(std::nullopt);
  EXPECT_EQ(db.stored_ids(inbox), (std::vector<std::string>{"ewsitem:A", "ewsitem:B"}));
  EXPECT_EQ(outcome.removals, 1u);
}

TEST_F(EwsSync, ListingFailureKeepsAppliedPages) {
  port.pages.push_back(page("S1", true, {stub(inbox, "ewsitem:N", recent())}));
  // The listing is asked for only after the pages are applied, so this error comes when the new
  // message and S1 are already saved.
  port.listing = ProviderError::server_rejected("ErrorServerBusy");
  try {
    run(std::nullopt);
    FAIL() << "expected a sync error";
  } catch (const SyncError& e) {
    EXPECT_STREQ(e.what(), "provider: ErrorServerBusy");
  }
  EXPECT_EQ(token(), std::optional<std::string>("S1"));
  EXPECT_EQ(db.stored_ids(inbox), std::vector<std::string>{"ewsitem:N"});
  // With no mark set, the failed listing does not pass for a finished reconcile.
  EXPECT_TRUE(policy.marks().empty());
}

TEST_F(EwsSync, MissingFolderIsDeletedLocallyWithoutFurtherWork) {
  store_full("ewsitem:A");
  port.pages.push_back(ProviderError::server_rejected("ErrorSyncFolderNotFound"));
  auto outcome = run(std::string("S0"));
  // The outcome is compared as a whole: apart from these two flags every field must keep its
  // default, so the messages lost with the folder are not reported as removals.
  SyncOutcome expected;
  expected.sync_token_reset = true;
  expected.had_changes = true;
  EXPECT_EQ(outcome, expected);
  EXPECT_EQ(port.list_calls, 0);
  EXPECT_TRUE(port.fetched.empty());
  EXPECT_TRUE(db.store().list_mailboxes(account).empty());
}

TEST_F(EwsSync, InvalidSyncStateStartsOverOnce) {
  db.store().save_sync_token(inbox, "S0");
  port.pages.push_back(ProviderError::server_rejected("ErrorInvalidSyncStateData"));
  port.pages.push_back(page("S1", true));
  auto outcome = run(std::string("S0"));
  // The refused token is dropped and the folder read again from the start within the same run, so
  // the port sees S0 and then none.
  EXPECT_EQ(port.tokens_seen, (std::vector<std::optional<std::string>>{"S0", std::nullopt}));
  EXPECT_TRUE(outcome.sync_token_reset);
  EXPECT_EQ(token(), std::optional<std::string>("S1"));

  port.tokens_seen.clear();
  // Two refusals in a row: the restart is tried once, and the second error ends the run instead of
  // looping. The stored token is left empty, which the next run treats as no token.
  port.pages.push_back(ProviderError::server_rejected("The sync state is corrupt"));
  port.pages.push_back(ProviderError::server_rejected("The sync state is corrupt"));
  EXPECT_THROW(run(std::string("S1")), SyncError);
  EXPECT_EQ(port.tokens_seen.size(), 2u);
  EXPECT_EQ(token(), std::optional<std::string>(""));
}

TEST_F(EwsSync, FailedHydrationLeavesMessagePending) {
  // Contents are set for Y only, so the fetch of X fails. X is newer and is asked for first, which
  // shows that its failure does not keep Y from being fetched.
  port.pages.push_back(page("S1", true, {stub(inbox, "ewsitem:X", recent()), stub(inbox, "ewsitem:Y", recent(1))}));
  port.contents["ewsitem:Y"] = full(inbox, "ewsitem:Y", recent(1));
  auto outcome = run(std::string("S0"));
  EXPECT_EQ(port.fetched, (std::vector<std::string>{"ewsitem:X", "ewsitem:Y"}));
  // Both stubs listed from their page, and Y's row again with its body.
  EXPECT_EQ(outcome.list_ready_upserts, 3u);
  EXPECT_EQ(db.store().list_messages_for_display(inbox).size(), 2u);
  // Both messages are shown, but X still waits for its body.
  EXPECT_EQ(db.store().list_messages_pending_list_display(inbox, -1).size(), 1u);
  EXPECT_EQ(outcome.pending_hydrate_count, 1u);
  EXPECT_TRUE(outcome.schedule_body_prefetch);
  EXPECT_TRUE(outcome.had_changes);
}

// A page naming a few items of a large folder reads their rows only: for its read changes, its
// removals and the collapse of copies after it.
TEST_F(EwsSync, APageOfALargeFolderReadsOnlyTheRowsItNames) {
  constexpr int kFolder = 1500;
  std::vector<Message> folder;
  // The modulo keeps each date within ten hours of now while the folder holds 1500 messages.
  for (int i = 0; i < kFolder; ++i) folder.push_back(full(inbox, "ewsitem:M" + std::to_string(i), recent(i % 600)));
  db.store().upsert_messages(folder);
  // M9999 and M9998 are not in the store, so unknown ids are part of the measured work too. M31 is
  // already unread, which makes its change a no-op.
  port.pages.push_back(page("S1", true, {}, {"M10", "M20", "M9999"}, {{"M30", true}, {"M31", false}, {"M9998", true}}));
  long rows = 0;
  SyncOutcome outcome;
  {
    // The inner block ends the counting with the run, so the rows read by the checks below are not
    // included.
    const RowsRead reads(db.store());
    outcome = run(std::string("S0"));
    rows = reads.rows();
  }
  // Reading the folder's list even once would step through 1500 rows and break this bound.
  EXPECT_LT(rows, 100) << "of a folder of " << kFolder;
  EXPECT_EQ(outcome.removals, 2u);
  EXPECT_EQ(db.store().message_counts(inbox).total, kFolder - 2);
  EXPECT_FALSE(db.store().load_message(MessageId{account, "ewsitem:M10"}));
  EXPECT_EQ(db.store().load_message(MessageId{account, "ewsitem:M30"})->flags,
            std::vector<MessageFlag>{MessageFlag::read});
  EXPECT_TRUE(db.store().load_message(MessageId{account, "ewsitem:M31"})->flags.empty());
  // M32 is named nowhere in the page and shows that a neighbour of the changed rows is untouched.
  EXPECT_TRUE(db.store().load_message(MessageId{account, "ewsitem:M32"})->flags.empty());
}

TEST(EwsDedupe, MergeKeepsRicherCopyUnderStableId) {
  const MailboxId inbox{AccountId::create(), "ewsdf:inbox"};
  auto legacy = stub(inbox, "ewsid:X", at(1000), "ewsck:CK1");
  legacy.store_has_body_payload = true;
  legacy.attachments = {tovrin_domain::MessageAttachment{"a.pdf", "application/pdf", 10, 1, std::nullopt}};
  auto current = stub(inbox, "ewsitem:X", at(2000), "ewsck:CK2");
  current.snippet = "hello";
  // The legacy copy is put last on purpose: its change key CK1 is the one kept, while the snippet
  // only the other copy has is still filled in.
  auto merged = merge_duplicate_group({current, legacy}, "X");
  // The result takes the stable id even though the fields come mostly from the legacy copy.
  EXPECT_EQ(merged.provider_message_id, "ewsitem:X");
  EXPECT_EQ(merged.id, (MessageId{inbox.account_id, "ewsitem:X"}));
  EXPECT_EQ(merged.received_at, at(1000));  // the copy with a body wins
  EXPECT_TRUE(merged.store_has_body_payload);
  EXPECT_EQ(merged.snippet, std::optional<std::string>("hello"));
  EXPECT_EQ(merged.attachments.size(), 1u);
  EXPECT_EQ(merged.sync_version, std::optional<std::string>("ewsck:CK1"));  // last copy with a key

  // Neither copy has a body here, so the later date decides: 3000 beats 1000.
  auto early = stub(inbox, "ewsid:X", at(1000));
  auto late = stub(inbox, "ewsitem:X", at(3000));
  late.subject = "late";
  EXPECT_EQ(merge_duplicate_group({early, late}, "X").subject, "late");
  // Equal dates and no bodies leave a tie, which goes to the copy that comes first in the group.
  auto same_a = stub(inbox, "ewsid:X", at(1000));
  same_a.subject = "first";
  auto same_b = stub(inbox, "ewsitem:X", at(1000));
  EXPECT_EQ(merge_duplicate_group({same_a, same_b}, "X").subject, "first");
}

TEST(EwsDedupe, CollapseInStore) {
  TempStore db;
  const auto account = db.add_account(ProviderType::exchangeEws);
  const auto inbox = db.add_mailbox(account, "ewsdf:inbox");
  const auto sent = db.add_mailbox(account, "ewsdf:sentitems", MailboxRole::sent);
  db.store().upsert_message(full(inbox, "ewsid:X", at(1000)));
  db.store().upsert_message(stub(inbox, "ewsitem:X", at(2000)));
  // The draft has no second copy and the sent message sits in another folder, so both must come
  // through unchanged.
  db.store().upsert_message(stub(inbox, "ews-draft:1", at(2000)));
  db.store().upsert_message(stub(sent, "ewsitem:S", at(2000)));
  collapse_ews_duplicate_messages(db.store(), account);
  EXPECT_EQ(db.stored_ids(inbox), (std::vector<std::string>{"ews-draft:1", "ewsitem:X"}));
  auto survivor = db.store().load_message(MessageId{account, "ewsitem:X"});
  ASSERT_TRUE(survivor);
  // The survivor has the stable id but the body of the legacy copy, since the stable one was only
  // a stub.
  EXPECT_EQ(survivor->body_plain, std::optional<std::string>("Body of ewsid:X"));
  EXPECT_EQ(db.stored_ids(sent), std::vector<std::string>{"ewsitem:S"});
}

// The collapse as it read every folder's whole list: what the targeted one must leave behind.
void collapse_reading_whole_folders(tovrin_store::MailStore& store, const AccountId& account) {
  namespace identity = tovrin_providers_common::ews_item_identity;
  for (const auto& folder : store.list_mailboxes(account)) {
    auto messages = store.list_messages(folder.id);
    if (messages.size() < 2) continue;
    std::map<std::string, std::vector<Message>> groups;
    for (auto& m : messages) {
      // Messages that give no key belong to no group and are left alone.
      if (auto key = identity::dedupe_key_for_message(m)) groups[*key].push_back(std::move(m));
    }
    for (auto& [key, group] : groups) {
      if (group.size() < 2) continue;
      for (auto& m : group) {
        // The listed row is replaced by the stored message before merging, so the merge decides on
        // everything the store holds; a row that cannot be loaded is merged as listed.
        if (auto stored = store.load_message(m.id)) m = std::move(*stored);
      }
      auto item_id = identity::item_id_from_provider_message_id(group.front().provider_message_id);
      ASSERT_TRUE(item_id);
      auto merged = merge_duplicate_group(group, *item_id);
      store.upsert_message(merged);
      // The merged message is written first, then each copy under another id is deleted. Its id
      // may be new to the store: with ewsid:X and a legacy JSON id, both copies go and ewsitem:X
      // is what remains.
      for (const auto& m : group) {
        if (m.id != merged.id) store.delete_message(m.id);
      }
    }
  }
}

// Every row of the store's message tables, byte for byte, sorted.
std::vector<std::string> message_tables(tovrin_store::MailStore& store) {
  std::vector<std::string> rows;
  for (const char* table : {"messages", "messageListColumns", "mailboxMessageIndex"}) {
    sqlite3_stmt* st = nullptr;
    const std::string sql = std::string("SELECT * FROM ") + table;
    EXPECT_EQ(sqlite3_prepare_v2(store.connection(), sql.c_str(), -1, &st, nullptr), SQLITE_OK);
    while (sqlite3_step(st) == SQLITE_ROW) {
      std::string row = table;
      for (int c = 0; c < sqlite3_column_count(st); ++c) {
        // The type is part of the text so that NULL and an empty value, or the number 1 and the
        // text 1, do not compare equal. It is read before the blob call, which may convert the
        // value and leave the type undefined.
        row += '\x1f' + std::to_string(sqlite3_column_type(st, c)) + ':';
        const auto* bytes = static_cast<const char*>(sqlite3_column_blob(st, c));
        // SQLite returns a null pointer for NULL and for zero-length values alike; nothing is
        // appended for either. The length is asked for after the blob call so that it fits the
        // converted bytes.
        if (bytes) row.append(bytes, static_cast<std::size_t>(sqlite3_column_bytes(st, c)));
      }
      rows.push_back(std::move(row));
    }
    sqlite3_finalize(st);
  }
  // The queries set no order, so sorting makes two stores comparable whatever order their rows
  // come in.
  std::sort(rows.begin(), rows.end());
  return rows;
}

// Builds the old form that hides the item id in encoded JSON: for X and CK1 the text is
// {"i":"X","c":"CK1"}, base64 encoded after the ewsitem: prefix. It shares its prefix with the
// stable form, so the prefix alone does not tell them apart.
std::string legacy_json_id(const std::string& item, const std::string& change_key) {
  return "ewsitem:" +
         tovrin_providers_common::text::base64_encode(R"({"i":")" + item + R"(","c":")" + change_key + "\"}");
}

TEST(EwsDedupe, TargetedCollapseLeavesWhatTheWholeFolderReadLeft) {
  struct Copy {
    std::string id;
    std::int64_t received;
    // Decides whether the copy is stored with its body and a change key, or as a bare stub.
    bool body;
    bool also_sent = false;  // filed in Sent Items too
    bool sent_only = false;
  };
  struct Case {
    std::string name;
    std::vector<Copy> copies;
    std::vector<std::string> inbox_after;  // sorted
  };
  const std::string json_x = legacy_json_id("X", "CK1");
  // The cases mix copies that must become one message with near misses that must stay apart: white
  // space around an id, an id that begins another, copies in different folders, and ids of other
  // forms. The expected lists are sorted, so an id with a leading space comes first.
  const std::vector<Case> cases{
      {"legacy plain id beside the stable one", {{"ewsid:X", 1000, true}, {"ewsitem:X", 2000, false}}, {"ewsitem:X"}},
      {"legacy JSON id beside the stable one", {{json_x, 1000, false}, {"ewsitem:X", 1000, true}}, {"ewsitem:X"}},
      {"two legacy ids, no stable one", {{"ewsid:X", 1000, false}, {json_x, 1200, false}}, {"ewsitem:X"}},
      {"three copies at one time",
       {{"ewsid:X", 1000, true}, {"ewsitem:X", 1000, true}, {json_x, 1000, false}},
       {"ewsitem:X"}},
      {"equal copies at one time: the list's first wins",
       {{"ewsid:T", 1000, false}, {"ewsitem:T", 1000, false}},
       {"ewsitem:T"}},
      {"copies in two folders stay", {{"ewsid:X", 1000, true}, {"ewsitem:X", 2000, false, false, true}}, {"ewsid:X"}},
      {"a lone legacy copy stays", {{"ewsid:Y", 1000, true}, {"ewsitem:Z", 2000, false}}, {"ewsid:Y", "ewsitem:Z"}},
      {"white space before an id",
       {{" ewsitem:X", 1000, true}, {"ewsitem:X", 2000, false}},
       {" ewsitem:X", "ewsitem:X"}},
      {"wide white space before an id",
       {{"\u00A0ewsitem:X", 1000, true}, {"ewsitem:X", 2000, false}},
       {"ewsitem:X", "\u00A0ewsitem:X"}},
      {"white space after an id beside a legacy copy",
       {{"ewsid:X", 1000, true}, {"ewsitem:X ", 1500, false}, {"ewsitem:X", 2000, false}},
       {"ewsitem:X", "ewsitem:X "}},
      {"white space after an id alone beside the stable one",
       {{"ewsitem:P ", 1000, true}, {"ewsitem:P", 2000, false}},
       {"ewsitem:P", "ewsitem:P "}},
      {"an item whose id begins another's",
       {{"ewsid:AB", 1000, false}, {"ewsitem:AB", 2000, true}, {"ewsitem:ABC", 3000, false}},
       {"ewsitem:AB", "ewsitem:ABC"}},
      {"ids of other forms",
       {{"imap:1", 1000, true}, {"ews-draft:1", 1000, false}, {"local:2", 1000, false}},
       {"ews-draft:1", "imap:1", "local:2"}},
      {"an unreadable legacy id",
       {{"ewsitem:eyJ!!", 1000, true}, {"ewsitem:X", 2000, false}},
       {"ewsitem:X", "ewsitem:eyJ!!"}},
      {"the winner filed in two folders", {{"ewsid:Z", 1000, true, true}, {"ewsitem:Z", 2000, false}}, {"ewsitem:Z"}},
      {"one duplicate among many",
       {{"ewsitem:M1", 1000, true},
        {"ewsitem:M2", 1001, true},
        {"ewsitem:M3", 1002, false},
        {"ewsid:M2", 900, false},
        {"ewsitem:M4", 1003, true}},
       {"ewsitem:M1", "ewsitem:M2", "ewsitem:M3", "ewsitem:M4"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempStore whole, targeted;
    const auto account = whole.add_account(ProviderType::exchangeEws);
    // The account row is copied rather than created again, so both stores hold the same account id
    // and their tables can match byte for byte.
    targeted.store().upsert_account(whole.store().list_accounts().front());
    MailboxId inbox, sent;
    for (auto* db : {&whole, &targeted}) {
      // Assigned once per store; both stores use the same account and folder names, so the ids
      // left after the loop serve for either.
      inbox = db->add_mailbox(account, "ewsdf:inbox");
      sent = db->add_mailbox(account, "ewsdf:sentitems", MailboxRole::sent);
      for (const auto& copy : c.copies) {
        const auto& home = copy.sent_only ? sent : inbox;
        auto m = copy.body ? full(home, copy.id, at(copy.received), "ewsck:" + copy.id)
                           : stub(home, copy.id, at(copy.received));
        if (copy.also_sent) m.mailbox_ids.push_back(sent);
        db->store().upsert_message(m);
      }
    }
    // Without equal stores at the start, the comparison after the two collapses would prove
    // nothing.
    ASSERT_EQ(message_tables(whole.store()), message_tables(targeted.store()));
    collapse_reading_whole_folders(whole.store(), account);
    collapse_ews_duplicate_messages(targeted.store(), account);
    EXPECT_EQ(targeted.stored_ids(inbox), c.inbox_after);
    // Stronger than the id check above: the targeted collapse must leave the same contents in
    // every column, including the list and folder index tables.
    EXPECT_EQ(message_tables(targeted.store()), message_tables(whole.store()));
  }
}

// Of a large folder only the copies under other ids than the stable one, and their items, are read.
TEST(EwsDedupe, ALargeFolderIsReadOnlyForItsCopiesUnderOtherIds) {
  TempStore db;
  const auto account = db.add_account(ProviderType::exchangeEws);
  const auto inbox = db.add_mailbox(account, "ewsdf:inbox");
  std::vector<Message> folder;
  for (int i = 0; i < 1500; ++i) folder.push_back(stub(inbox, "ewsitem:M" + std::to_string(i), at(1000 + i)));
  // The only copy under another id: 1501 rows go in, and 1500 remain after it is merged into
  // ewsitem:M7.
  folder.push_back(stub(inbox, "ewsid:M7", at(500)));
  db.store().upsert_messages(folder);
  long rows = 0;
  {
    const RowsRead reads(db.store());
    collapse_ews_duplicate_messages(db.store(), account);
    rows = reads.rows();
  }
  // A single pass over the folder's 1501 messages would go far past this bound.
  EXPECT_LT(rows, 50) << rows;
  EXPECT_EQ(db.store().message_counts(inbox).total, 1500);
  EXPECT_FALSE(db.store().load_message(MessageId{account, "ewsid:M7"}));
}

}  // namespace
}  // namespace tovrin_sync
