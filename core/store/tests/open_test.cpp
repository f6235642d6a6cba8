#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "test_support.hpp"
#include "tovrin_store/checkpoints.hpp"
#include "tovrin_store/store.hpp"

using tovrin_store::MailStore;
using tovrin_store::StoreError;

namespace {

const char* kAccount = "11111111-2222-4333-8444-555555555555";

std::string insert_account_sql(const std::string& id, const std::string& name = "A") {
  return "INSERT INTO accounts (id, displayName, emailAddress, providerType, authType, createdAt, updatedAt) VALUES ('" +
         id + "', '" + name + "', 'a@example.com', 'imapSmtp', 'none', '2024-01-01T00:00:00+00:00', "
         "'2024-01-01T00:00:00+00:00')";
}

}  // namespace

TEST(StoreOpen, MissingFolderFailsWithEngineText) {
  TempDir dir;
  try {
    MailStore::open(dir.file("missing/db.sqlite"));
    FAIL() << "open succeeded";
  } catch (const StoreError& e) {
    EXPECT_EQ(e.kind(), StoreError::Kind::Sqlite);
    EXPECT_STREQ(e.what(), "sqlite: unable to open database file");
  }
}

TEST(StoreOpen, NewFileHasFullSchemaAndVersion) {
  TempDir dir;
  auto store = MailStore::open(dir.file("db.sqlite"));
  EXPECT_EQ(store.schema_version(), 36);
  RawDb raw(dir.file("db.sqlite"));
  EXPECT_EQ(raw.count("SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%' "
                      "AND name NOT LIKE 'messagesFts_%'"),
            21);
  for (auto added : {"messageListColumns", "mailboxMessageCounts"})
    EXPECT_EQ(raw.count(std::string("SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name = '") + added + "'"),
              1);
  // The schema's 14 and the folder-index body and time indexes the store adds.
  EXPECT_EQ(raw.count("SELECT COUNT(*) FROM sqlite_master WHERE type='index' AND name NOT LIKE 'sqlite_%' AND "
                      "name NOT IN ('idx_mailboxMessageIndex_list', 'idx_mailboxMessageIndex_time')"),
            14);
  EXPECT_EQ(raw.count("SELECT COUNT(*) FROM sqlite_master WHERE type='index' AND name IN "
                      "('idx_mailboxMessageIndex_list', 'idx_mailboxMessageIndex_time')"),
            2);
  // The schema's full-text trigger, the one that takes deleted messages out of the list copy
  // and the four that keep the folder counts.
  EXPECT_EQ(raw.count("SELECT COUNT(*) FROM sqlite_master WHERE type='trigger'"), 6);
  EXPECT_EQ(raw.count("SELECT COUNT(*) FROM schema_version"), 1);
  EXPECT_EQ(raw.text("PRAGMA journal_mode"), "wal");
}

// Every index of a table, the primary key's own included, by its columns in order.
static std::vector<std::pair<std::string, std::string>> index_columns(RawDb& raw) {
  std::vector<std::pair<std::string, std::string>> out;
  sqlite3_stmt* indexes = nullptr;
  sqlite3_prepare_v2(raw.get(),
                     "SELECT t.name, group_concat(c.name, ',') FROM sqlite_master t, pragma_index_list(t.name) i, "
                     "pragma_index_info(i.name) c WHERE t.type = 'table' GROUP BY t.name, i.name ORDER BY 1, 2",
                     -1, &indexes, nullptr);
  while (sqlite3_step(indexes) == SQLITE_ROW)
    out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(indexes, 0)),
                     reinterpret_cast<const char*>(sqlite3_column_text(indexes, 1)));
  sqlite3_finalize(indexes);
  return out;
}

TEST(StoreOpen, NoIndexRepeatsAnotherOnTheSameColumns) {
  TempDir dir;
  {
    // A store made before kept a second index on the message rows' key.
    auto store = MailStore::open(dir.file("db.sqlite"));
    RawDb raw(dir.file("db.sqlite"));
    raw.exec("CREATE INDEX idx_messages_account_provider ON messages(accountId, providerMessageId)");
  }
  auto store = MailStore::open(dir.file("db.sqlite"));
  RawDb raw(dir.file("db.sqlite"));
  const auto indexes = index_columns(raw);
  ASSERT_GT(indexes.size(), 20u);
  for (std::size_t i = 1; i < indexes.size(); ++i)
    EXPECT_NE(indexes[i - 1], indexes[i]) << "two indexes of " << indexes[i].first << " on " << indexes[i].second;
  EXPECT_EQ(raw.count("SELECT COUNT(*) FROM sqlite_master WHERE name = 'idx_messages_account_provider'"), 0);
}

TEST(StoreOpen, ReopenKeepsOneVersionRow) {
  TempDir dir;
  for (int i = 0; i < 3; ++i) MailStore::open(dir.file("db.sqlite"));
  RawDb raw(dir.file("db.sqlite"));
  EXPECT_EQ(raw.count("SELECT COUNT(*) FROM schema_version"), 1);
}

TEST(StoreOpen, InMemoryStoreHasSchema) {
  auto store = MailStore::open_in_memory();
  EXPECT_EQ(store.schema_version(), 36);
}

TEST(StoreOpen, TwoConnectionsSeeEachOthersWrites) {
  TempDir dir;
  auto a = MailStore::open(dir.file("db.sqlite"));
  auto b = MailStore::open(dir.file("db.sqlite"));
  ASSERT_EQ(sqlite3_exec(a.connection(), insert_account_sql(kAccount).c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(b.connection(), "SELECT COUNT(*) FROM accounts", -1, &st, nullptr);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(st, 0), 1);
  sqlite3_finalize(st);
}

TEST(StoreOpen, ForeignKeysAreOnAndCascade) {
  TempDir dir;
  auto store = MailStore::open(dir.file("db.sqlite"));
  auto exec = [&](const std::string& sql) {
    return sqlite3_exec(store.connection(), sql.c_str(), nullptr, nullptr, nullptr);
  };
  ASSERT_EQ(exec(insert_account_sql(kAccount)), SQLITE_OK);
  ASSERT_EQ(exec(std::string("INSERT INTO mailboxes (accountId, providerMailboxId, name, role) VALUES ('") + kAccount +
                 "', 'INBOX', 'Inbox', 'inbox')"),
            SQLITE_OK);
  ASSERT_EQ(exec(std::string("DELETE FROM accounts WHERE id = '") + kAccount + "'"), SQLITE_OK);
  RawDb raw(dir.file("db.sqlite"));
  EXPECT_EQ(raw.count("SELECT COUNT(*) FROM mailboxes"), 0);
  // A row whose account does not exist is refused.
  EXPECT_EQ(exec("INSERT INTO mailboxes (accountId, providerMailboxId, name, role) VALUES ('x', 'y', 'n', 'inbox')"),
            SQLITE_CONSTRAINT);
}

TEST(StoreOpen, SchemaVersionWithoutRowIsAnError) {
  TempDir dir;
  auto store = MailStore::open(dir.file("db.sqlite"));
  ASSERT_EQ(sqlite3_exec(store.connection(), "DELETE FROM schema_version", nullptr, nullptr, nullptr), SQLITE_OK);
  try {
    store.schema_version();
    FAIL();
  } catch (const StoreError& e) {
    EXPECT_STREQ(e.what(), "sqlite: Query returned no rows");
  }
}

TEST(StoreOpen, NewFileAndItsLogAreReadableByTheOwnerOnly) {
  TempDir dir;
  const mode_t old_mask = ::umask(022);
  {
    auto store = MailStore::open(dir.file("db.sqlite"));
    store.upsert_account(fixtures::account(fixtures::account_id(1)));
    EXPECT_EQ(std::filesystem::status(dir.file("db.sqlite")).permissions(), std::filesystem::perms(0600));
    EXPECT_EQ(std::filesystem::status(dir.file("db.sqlite-wal")).permissions(), std::filesystem::perms(0600));
  }
  ::umask(old_mask);
  // An existing file keeps the mode its owner gave it.
  std::filesystem::permissions(dir.file("db.sqlite"), std::filesystem::perms(0640));
  MailStore::open(dir.file("db.sqlite"));
  EXPECT_EQ(std::filesystem::status(dir.file("db.sqlite")).permissions(), std::filesystem::perms(0640));
}

TEST(StoreOpen, DurableWritesSyncEveryCommitAndThenGoBack) {
  TempDir dir;
  auto store = MailStore::open(dir.file("db.sqlite"));
  auto level = [&] {
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(store.connection(), "PRAGMA synchronous", -1, &stmt, nullptr);
    sqlite3_step(stmt);
    int v = sqlite3_column_int(stmt, 0);
    sqlite3_finalize(stmt);
    return v;
  };
  EXPECT_EQ(level(), 1);  // NORMAL
  int seen = -1;
  store.durably([&] { seen = level(); });
  EXPECT_EQ(seen, 2);  // FULL
  EXPECT_EQ(level(), 1);
  EXPECT_THROW(store.durably([] { throw std::runtime_error("x"); }), std::runtime_error);
  EXPECT_EQ(level(), 1);
}

// A large write grows the write-ahead log; once checkpointed it is cut back instead of staying
// on disk at its largest.
TEST(StoreOpen, WriteAheadLogIsCutBackAfterALargeWrite) {
  TempDir dir;
  const auto path = dir.file("db.sqlite");
  auto store = MailStore::open(path);
  const auto id = fixtures::account_id(1);
  store.upsert_account(fixtures::account(id));
  store.upsert_mailbox(fixtures::mailbox(id, "INBOX"));
  std::vector<tovrin_domain::Message> batch;
  for (int i = 0; i < 4; ++i) {
    auto m = fixtures::message(id, "big" + std::to_string(i), {"INBOX"});
    m.raw_rfc822 = std::vector<std::uint8_t>(4 << 20, static_cast<std::uint8_t>('a' + i));
    batch.push_back(std::move(m));
  }
  store.upsert_messages(batch);
  const auto wal = path + "-wal";
  ASSERT_GT(std::filesystem::file_size(wal), 16u << 20);
  // The next writes start the log again from its beginning, after the checkpoint.
  for (int i = 0; i < 3; ++i) store.upsert_message(fixtures::message(id, "small" + std::to_string(i), {"INBOX"}));
  EXPECT_LE(std::filesystem::file_size(wal), 4u << 20);
  EXPECT_EQ(store.load_message(tovrin_domain::MessageId{id, "big3"})->raw_rfc822->size(), 4u << 20);
}

// Writes without checkpoints leave their pages in the log: the file takes them at a later commit
// that checkpoints, and the setting is back after them, also after a throw.
TEST(StoreOpen, WritesWithoutCheckpointsLeaveThemToALaterCommit) {
  TempDir dir;
  const auto path = dir.file("db.sqlite");
  auto store = MailStore::open(path);
  const auto id = fixtures::account_id(1);
  store.upsert_account(fixtures::account(id));
  store.upsert_mailbox(fixtures::mailbox(id, "INBOX"));
  auto big = fixtures::message(id, "big", {"INBOX"});
  big.raw_rfc822 = std::vector<std::uint8_t>(8 << 20, static_cast<std::uint8_t>('b'));
  const auto before = std::filesystem::file_size(path);
  store.without_checkpoints([&] { store.upsert_message(big); });
  EXPECT_LT(std::filesystem::file_size(path), before + (1u << 20));
  EXPECT_GT(std::filesystem::file_size(path + "-wal"), 8u << 20);
  EXPECT_EQ(store.load_message(tovrin_domain::MessageId{id, "big"})->raw_rfc822->size(), 8u << 20);
  EXPECT_THROW(store.without_checkpoints([] { throw std::runtime_error("x"); }), std::runtime_error);
  store.upsert_message(fixtures::message(id, "small", {"INBOX"}));
  EXPECT_GT(std::filesystem::file_size(path), before + (8u << 20));
}

// Under background checkpoints the log's pages reach the file without another commit of the
// writer, over the helper's own connection; once it ends, the writer's commits checkpoint again.
// Commits that leave the log short of a checkpoint start no thread.
TEST(StoreOpen, BackgroundCheckpointsCopyTheLogIntoTheFileBesideTheWriter) {
  TempDir dir;
  const auto path = dir.file("db.sqlite");
  auto store = MailStore::open(path);
  const auto id = fixtures::account_id(1);
  store.upsert_account(fixtures::account(id));
  store.upsert_mailbox(fixtures::mailbox(id, "INBOX"));
  const auto write = [&](const std::string& name) {
    auto m = fixtures::message(id, name, {"INBOX"});
    m.raw_rfc822 = std::vector<std::uint8_t>(6 << 20, static_cast<std::uint8_t>('b'));
    store.upsert_message(m);
  };
  const auto before = std::filesystem::file_size(path);
  {
    tovrin_store::BackgroundCheckpoints checkpoints(store);
    store.upsert_message(fixtures::message(id, "small", {"INBOX"}));
    EXPECT_FALSE(checkpoints.running());
    write("first");
    EXPECT_TRUE(checkpoints.running());
    // The writer is idle now: only the helper's thread can copy the log into the file.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::filesystem::file_size(path) < before + (6u << 20) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_GE(std::filesystem::file_size(path), before + (6u << 20));
  }
  const auto after = std::filesystem::file_size(path);
  write("second");
  EXPECT_GE(std::filesystem::file_size(path), after + (6u << 20));
  EXPECT_EQ(store.load_message(tovrin_domain::MessageId{id, "first"})->raw_rfc822->size(), 6u << 20);
  EXPECT_EQ(store.load_message(tovrin_domain::MessageId{id, "second"})->raw_rfc822->size(), 6u << 20);
}

// While background checkpoints last, the log's file keeps its size up to 24 MB when the log
// starts again (the next commits write over it from its start), and a larger one is cut back to
// that; when they end, the log is copied into the file and cut.
TEST(StoreOpen, BackgroundCheckpointsKeepTheLogsFileUpToALimitWhileTheyLastAndCutItAfter) {
  TempDir dir;
  const auto path = dir.file("db.sqlite");
  auto store = MailStore::open(path);
  const auto id = fixtures::account_id(1);
  store.upsert_account(fixtures::account(id));
  store.upsert_mailbox(fixtures::mailbox(id, "INBOX"));
  const auto wal = path + "-wal";
  {
    tovrin_store::BackgroundCheckpoints checkpoints(store);
    // One commit past the helper's reach: the writer checkpoints it itself, whole.
    auto big = fixtures::message(id, "big", {"INBOX"});
    big.raw_rfc822 = std::vector<std::uint8_t>(36u << 20, static_cast<std::uint8_t>('c'));
    store.upsert_message(big);
    ASSERT_GT(std::filesystem::file_size(wal), 32u << 20);
    // The next commit starts the log again from its beginning, in the same file cut to 24 MB.
    store.upsert_message(fixtures::message(id, "small", {"INBOX"}));
    EXPECT_EQ(std::filesystem::file_size(wal), 24u << 20);
    auto medium = fixtures::message(id, "medium", {"INBOX"});
    medium.raw_rfc822 = std::vector<std::uint8_t>(6u << 20, static_cast<std::uint8_t>('d'));
    store.upsert_message(medium);
    EXPECT_EQ(std::filesystem::file_size(wal), 24u << 20);
  }
  EXPECT_EQ(std::filesystem::file_size(wal), 0u);
  EXPECT_EQ(store.load_message(tovrin_domain::MessageId{id, "big"})->raw_rfc822->size(), 36u << 20);
  EXPECT_EQ(store.load_message(tovrin_domain::MessageId{id, "medium"})->raw_rfc822->size(), 6u << 20);
  // Other commits cut it back to 4 MB again.
  {
    auto big = fixtures::message(id, "big2", {"INBOX"});
    big.raw_rfc822 = std::vector<std::uint8_t>(8u << 20, static_cast<std::uint8_t>('e'));
    store.upsert_message(big);
  }
  store.upsert_message(fixtures::message(id, "small2", {"INBOX"}));
  EXPECT_LE(std::filesystem::file_size(wal), 4u << 20);
}

// A writer that commits without a pause never finds the helper's checkpoint over when it begins
// its next transaction: the log starts again all the same, before it holds 36 MB, whatever the
// helper's pace. Every message is there after.
TEST(StoreOpen, BackgroundCheckpointsKeepTheLogShortBesideAWriterThatNeverPauses) {
  TempDir dir;
  const auto path = dir.file("db.sqlite");
  auto store = MailStore::open(path);
  const auto id = fixtures::account_id(1);
  store.upsert_account(fixtures::account(id));
  store.upsert_mailbox(fixtures::mailbox(id, "INBOX"));
  const auto wal = path + "-wal";
  std::uintmax_t largest = 0;
  constexpr int kMessages = 160;
  {
    tovrin_store::BackgroundCheckpoints checkpoints(store);
    for (int i = 0; i < kMessages; ++i) {
      auto m = fixtures::message(id, "m" + std::to_string(i), {"INBOX"});
      m.raw_rfc822 = std::vector<std::uint8_t>(1u << 20, static_cast<std::uint8_t>('a' + i % 26));
      store.upsert_message(m);
      largest = std::max(largest, std::filesystem::file_size(wal));
    }
  }
  EXPECT_GT(largest, 8u << 20);
  EXPECT_LE(largest, 36u << 20);
  for (int i = 0; i < kMessages; ++i) {
    const auto m = store.load_message(tovrin_domain::MessageId{id, "m" + std::to_string(i)});
    ASSERT_TRUE(m && m->raw_rfc822);
    EXPECT_EQ(m->raw_rfc822->size(), 1u << 20);
    EXPECT_EQ(m->raw_rfc822->front(), static_cast<std::uint8_t>('a' + i % 26));
  }
}

// A store in memory has no log to checkpoint: its writes go on as before.
TEST(StoreOpen, BackgroundCheckpointsOfAStoreInMemoryDoNothing) {
  auto store = MailStore::open_in_memory();
  const auto id = fixtures::account_id(1);
  store.upsert_account(fixtures::account(id));
  {
    tovrin_store::BackgroundCheckpoints checkpoints(store);
    store.upsert_mailbox(fixtures::mailbox(id, "INBOX"));
  }
  EXPECT_EQ(store.list_mailboxes(id).size(), 1u);
}

// A connection's cache is its own: beside another connection holding many pages, a large write
// keeps its changed pages until its commit, not writing them to the log before it and reading
// them back (a process-wide memory limit made every fresh writer do so).
TEST(StoreOpen, AWriteBesideAnotherConnectionsPagesKeepsItsPagesUntilItsCommit) {
  TempDir dir;
  auto writer = MailStore::open(dir.file("db.sqlite"));
  auto reader = MailStore::open(dir.file("db.sqlite"));
  const auto account = fixtures::account_id(1);
  writer.upsert_account(fixtures::account(account));
  writer.upsert_mailbox(fixtures::mailbox(account, "INBOX"));
  const std::string body(640 * 1024, 'x');  // 25 MB in all
  for (int i = 0; i < 40; ++i) {
    auto m = fixtures::message(account, "large" + std::to_string(i), {"INBOX"}, 1700000000 + i);
    m.body_plain = body;
    writer.upsert_message(m);
  }
  sqlite3_db_release_memory(writer.connection());  // as a sync's connection ends its work
  for (int i = 0; i < 40; ++i) {
    const auto loaded = reader.load_message(tovrin_domain::MessageId{account, "large" + std::to_string(i)});
    ASSERT_TRUE(loaded && loaded->body_plain == body);
  }
  std::vector<tovrin_domain::Message> batch;
  for (int i = 0; i < 3000; ++i)
    batch.push_back(fixtures::message(account, "small" + std::to_string(i), {"INBOX"}, 1700001000 + i));
  writer.upsert_messages(batch);
  int spilled = 0, highest = 0;
  ASSERT_EQ(sqlite3_db_status(writer.connection(), SQLITE_DBSTATUS_CACHE_SPILL, &spilled, &highest, 0), SQLITE_OK);
  EXPECT_EQ(spilled, 0);
}
