#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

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

// A store file with account 1 and its inbox.
MailStore open_with_inbox(const std::string& path) {
  auto store = MailStore::open(path);
  const auto id = fixtures::account_id(1);
  store.upsert_account(fixtures::account(id));
  store.upsert_mailbox(fixtures::mailbox(id, "INBOX"));
  return store;
}

// The same, in a directory of its own.
struct InboxStore {
  TempDir dir;
  std::string path = dir.file("db.sqlite");
  MailStore store = open_with_inbox(path);
  tovrin_domain::AccountId id = fixtures::account_id(1);
};

// How many times the log started again from its beginning: the sequence number its header
// carries, raised at each start.
std::uint32_t log_starts(const std::string& path) {
  std::ifstream log(path + "-wal", std::ios::binary);
  unsigned char header[16] = {};
  if (!log.read(reinterpret_cast<char*>(header), sizeof header)) return 0;
  return (std::uint32_t{header[12]} << 24) | (std::uint32_t{header[13]} << 16) | (std::uint32_t{header[14]} << 8) |
         header[15];
}

// The bytes this thread read and wrote through system calls so far; nothing where the system
// keeps no count.
struct ThreadIo {
  long long read = -1;
  long long written = -1;
};
ThreadIo thread_io() {
  ThreadIo io;
  std::ifstream in("/proc/thread-self/io");
  std::string key;
  long long value = 0;
  while (in >> key >> value) {
    if (key == "rchar:") io.read = value;
    if (key == "wchar:") io.written = value;
  }
  return io;
}

tovrin_domain::Message sized_message(const tovrin_domain::AccountId& id, const std::string& name, std::size_t bytes,
                                     std::uint8_t fill) {
  auto m = fixtures::message(id, name, {"INBOX"});
  m.raw_rfc822 = std::vector<std::uint8_t>(bytes, fill);
  return m;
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
            23);
  for (auto added : {"messageListColumns", "mailboxMessageCounts", "ownDeletionMarks", "messageSizes"})
    EXPECT_EQ(raw.count(std::string("SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name = '") + added + "'"),
              1);
  // The schema's 15 and the folder-index body and time indexes the store adds.
  EXPECT_EQ(raw.count("SELECT COUNT(*) FROM sqlite_master WHERE type='index' AND name NOT LIKE 'sqlite_%' AND "
                      "name NOT IN ('idx_mailboxMessageIndex_list', 'idx_mailboxMessageIndex_time')"),
            15);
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


// The checks run while a store opens (one a table for every account's rows) are compiled for
// that once: the connection keeps none of them, on a new file and on one with accounts and mail.
TEST(StoreOpen, AnOpenedStoreKeepsNoStatementOfItsOpening) {
  TempDir dir;
  const auto held = [](const MailStore& store) {
    int n = 0;
    for (sqlite3_stmt* s = sqlite3_next_stmt(store.connection(), nullptr); s; s = sqlite3_next_stmt(store.connection(), s)) ++n;
    return n;
  };
  {
    auto fresh = MailStore::open(dir.file("db.sqlite"));
    EXPECT_EQ(held(fresh), 0) << "new file";
    const auto id = fixtures::account_id(1);
    fresh.upsert_account(fixtures::account(id));
    fresh.upsert_mailbox(fixtures::mailbox(id, "INBOX"));
    fresh.upsert_message(fixtures::message(id, "m1", {"INBOX"}));
  }
  auto reopened = MailStore::open(dir.file("db.sqlite"));
  EXPECT_EQ(held(reopened), 0) << "file with an account";
  EXPECT_EQ(reopened.list_messages_for_display({fixtures::account_id(1), "INBOX"}).size(), 1u);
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
  InboxStore opened;
  auto& path = opened.path;
  auto& store = opened.store;
  auto& id = opened.id;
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
  InboxStore opened;
  auto& path = opened.path;
  auto& store = opened.store;
  auto& id = opened.id;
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
  InboxStore opened;
  auto& path = opened.path;
  auto& store = opened.store;
  auto& id = opened.id;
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

// While background checkpoints last, the log's file keeps its size up to 40 MB when the log
// starts again (the next commits write over it from its start), and a larger one is cut back to
// that; when they end, the log is copied into the file and cut.
TEST(StoreOpen, BackgroundCheckpointsKeepTheLogsFileUpToALimitWhileTheyLastAndCutItAfter) {
  InboxStore opened;
  auto& path = opened.path;
  auto& store = opened.store;
  auto& id = opened.id;
  const auto wal = path + "-wal";
  {
    tovrin_store::BackgroundCheckpoints checkpoints(store);
    // One commit past the helper's reach: the writer checkpoints it itself, whole.
    auto big = fixtures::message(id, "big", {"INBOX"});
    big.raw_rfc822 = std::vector<std::uint8_t>(44u << 20, static_cast<std::uint8_t>('c'));
    store.upsert_message(big);
    ASSERT_GT(std::filesystem::file_size(wal), 40u << 20);
    // The next commit starts the log again from its beginning, in the same file cut to 40 MB.
    store.upsert_message(fixtures::message(id, "small", {"INBOX"}));
    EXPECT_EQ(std::filesystem::file_size(wal), 40u << 20);
    auto medium = fixtures::message(id, "medium", {"INBOX"});
    medium.raw_rfc822 = std::vector<std::uint8_t>(6u << 20, static_cast<std::uint8_t>('d'));
    store.upsert_message(medium);
    EXPECT_EQ(std::filesystem::file_size(wal), 40u << 20);
  }
  EXPECT_EQ(std::filesystem::file_size(wal), 0u);
  EXPECT_EQ(store.load_message(tovrin_domain::MessageId{id, "big"})->raw_rfc822->size(), 44u << 20);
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

// Before the last writes of a long run the log starts again in a file cut back to 4 MB: the log
// they leave is theirs alone. Writes that follow after all keep the larger file again.
TEST(StoreOpen, BackgroundCheckpointsStartTheLogAgainInASmallFileBeforeTheLastWrites) {
  InboxStore opened;
  auto& path = opened.path;
  auto& store = opened.store;
  auto& id = opened.id;
  const auto wal = path + "-wal";
  tovrin_store::BackgroundCheckpoints checkpoints(store);
  for (int i = 0; i < 3; ++i) store.upsert_message(sized_message(id, "m" + std::to_string(i), 6u << 20, 'a'));
  ASSERT_GT(std::filesystem::file_size(wal), 16u << 20);
  const auto starts = log_starts(path);
  tovrin_store::BackgroundCheckpoints::last_writes_ahead(store);
  store.upsert_message(sized_message(id, "last", 1u << 20, 'z'));
  EXPECT_EQ(log_starts(path), starts + 1);
  EXPECT_LE(std::filesystem::file_size(wal), 4u << 20);
  // More writes: the log runs past 16 MB and starts again, its file kept as it had grown.
  std::uintmax_t before = 0;
  for (int i = 0; i < 32 && log_starts(path) == starts + 1; ++i) {
    before = std::filesystem::file_size(wal);
    store.upsert_message(sized_message(id, "more" + std::to_string(i), 2u << 20, 'b'));
  }
  ASSERT_EQ(log_starts(path), starts + 2);
  EXPECT_GE(std::filesystem::file_size(wal), before);
  EXPECT_GT(before, 12u << 20);
  // The log just started again, short in its large file: before the last writes it starts again
  // all the same, its file cut back.
  tovrin_store::BackgroundCheckpoints::last_writes_ahead(store);
  store.upsert_message(fixtures::message(id, "final", {"INBOX"}));
  EXPECT_EQ(log_starts(path), starts + 3);
  EXPECT_LE(std::filesystem::file_size(wal), 4u << 20);
  EXPECT_EQ(store.load_message(tovrin_domain::MessageId{id, "m2"})->raw_rfc822->size(), 6u << 20);
  EXPECT_EQ(store.load_message(tovrin_domain::MessageId{id, "last"})->raw_rfc822->size(), 1u << 20);
}

// A reader that stays on the log when the last writes come is waited for a moment only: they
// are written, the log left as it is.
TEST(StoreOpen, BackgroundCheckpointsBeforeTheLastWritesWaitForAReaderOnTheLogAMomentOnly) {
  InboxStore opened;
  auto& path = opened.path;
  auto& store = opened.store;
  auto& id = opened.id;
  tovrin_store::BackgroundCheckpoints checkpoints(store);
  store.upsert_message(sized_message(id, "first", 8u << 20, 'a'));
  RawDb reader(path);
  reader.exec("BEGIN");
  EXPECT_EQ(reader.count("SELECT count(*) FROM messages"), 1);
  const auto starts = log_starts(path);
  tovrin_store::BackgroundCheckpoints::last_writes_ahead(store);
  store.upsert_message(fixtures::message(id, "last", {"INBOX"}));
  EXPECT_EQ(log_starts(path), starts);
  EXPECT_EQ(reader.count("SELECT count(*) FROM messages"), 1);
  reader.exec("COMMIT");
  EXPECT_EQ(reader.count("SELECT count(*) FROM messages"), 2);
}

// Another connection's commit while the thread copies the log for its start (the phishing
// scans write their verdicts so, beside the sync's writer) leaves pages the copy does not reach:
// the writer's next write transaction starts the log again all the same.
TEST(StoreOpen, BackgroundCheckpointsStartTheLogAgainAfterAnotherConnectionsCommit) {
  InboxStore opened;
  auto& path = opened.path;
  auto& store = opened.store;
  auto& id = opened.id;
  tovrin_store::BackgroundCheckpoints checkpoints(store);
  RawDb other(path);
  // Its commits leave their checkpoint to the others', as a store connection's do while the
  // thread's is under way.
  other.exec("PRAGMA wal_autocheckpoint = 0");
  const auto starts = log_starts(path);
  const auto before = std::filesystem::file_size(path);
  // Past the log's size for a start, in one commit: the copy is asked for, and the other
  // connection commits once it is under way (or, if it has ended, starts the log itself).
  store.upsert_message(sized_message(id, "big", 64u << 20, 'o'));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::filesystem::file_size(path) < before + (1u << 20) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::yield();
  other.exec("CREATE TABLE elsewhere (x)");
  store.upsert_message(fixtures::message(id, "next", {"INBOX"}));
  EXPECT_EQ(log_starts(path), starts + 1);
  EXPECT_EQ(store.load_message(tovrin_domain::MessageId{id, "big"})->raw_rfc822->size(), 64u << 20);
  EXPECT_EQ(other.count("SELECT count(*) FROM elsewhere"), 0);
}

// A writer that rests between runs of commits has the log's copy made during the rest: its next
// write transaction starts the log again, short of a start as the log is. A log shorter than a
// checkpoint is left as it is.
TEST(StoreOpen, BackgroundCheckpointsStartTheLogAgainAfterAWritersRest) {
  InboxStore opened;
  auto& path = opened.path;
  auto& store = opened.store;
  auto& id = opened.id;
  tovrin_store::BackgroundCheckpoints checkpoints(store);
  // Past a checkpoint's 1,000 pages, short of the 4,000 at which a commit asks for the copy.
  store.upsert_message(sized_message(id, "first", 8u << 20, 'a'));
  tovrin_store::BackgroundCheckpoints::rest_ahead(store);
  const auto starts = log_starts(path);
  store.upsert_message(fixtures::message(id, "after", {"INBOX"}));
  EXPECT_EQ(log_starts(path), starts + 1);
  tovrin_store::BackgroundCheckpoints::rest_ahead(store);
  store.upsert_message(fixtures::message(id, "again", {"INBOX"}));
  EXPECT_EQ(log_starts(path), starts + 1);
  EXPECT_EQ(store.load_message(tovrin_domain::MessageId{id, "first"})->raw_rfc822->size(), 8u << 20);
  EXPECT_TRUE(store.load_message(tovrin_domain::MessageId{id, "again"}));
}

// Beside a writer that commits in runs, the log runs on within a run and its file keeps the
// size it grew to when the log starts again at a rest; when they end, it is cut.
TEST(StoreOpen, BackgroundCheckpointsBesideAWriterInRunsKeepTheLogsFileAsItGrew) {
  InboxStore opened;
  auto& path = opened.path;
  auto& store = opened.store;
  auto& id = opened.id;
  const auto wal = path + "-wal";
  {
    tovrin_store::BackgroundCheckpoints checkpoints(store, tovrin_store::BackgroundCheckpoints::Pace::runs);
    store.upsert_message(sized_message(id, "run", 60u << 20, 'r'));
    const auto grown = std::filesystem::file_size(wal);
    ASSERT_GT(grown, 60u << 20);
    tovrin_store::BackgroundCheckpoints::rest_ahead(store);
    const auto starts = log_starts(path);
    store.upsert_message(fixtures::message(id, "next", {"INBOX"}));
    EXPECT_EQ(log_starts(path), starts + 1);
    EXPECT_EQ(std::filesystem::file_size(wal), grown);
  }
  EXPECT_EQ(std::filesystem::file_size(wal), 0u);
  EXPECT_EQ(store.load_message(tovrin_domain::MessageId{id, "run"})->raw_rfc822->size(), 60u << 20);
}

// A writer that commits without a pause never finds the helper's checkpoint over when it begins
// its next transaction: the log starts again all the same, before it holds 36 MB, whatever the
// helper's pace. Every message is there after.
TEST(StoreOpen, BackgroundCheckpointsKeepTheLogShortBesideAWriterThatNeverPauses) {
  InboxStore opened;
  auto& path = opened.path;
  auto& store = opened.store;
  auto& id = opened.id;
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

// The copy that lets the log start again is the thread's: the commit that asks for it neither
// reads the log back nor writes its pages into the file itself. The writer's next write
// transaction, however it begins, waits for that copy and starts the log again.
TEST(StoreOpen, BackgroundCheckpointsLeaveTheCopyBeforeTheLogStartsAgainToTheirThread) {
  if (thread_io().written < 0) GTEST_SKIP() << "no count of a thread's reads and writes here";
  const std::vector<std::pair<const char*, std::function<void(MailStore&, const tovrin_domain::Message&)>>> ways = {
      {"a store call", [](MailStore& store, const tovrin_domain::Message& m) { store.upsert_message(m); }},
      {"a write transaction of the caller's",
       [](MailStore& store, const tovrin_domain::Message& m) {
         store.in_write_transaction([&] { store.upsert_message(m); });
       }},
  };
  for (const auto& [way, write] : ways) {
    SCOPED_TRACE(way);
    TempDir dir;
    const auto id = fixtures::account_id(1);
    constexpr std::size_t kBig = 36u << 20;
    const auto upsert_io = [&](MailStore& store, const std::string& name) {
      const auto before = thread_io();
      store.upsert_message(sized_message(id, name, kBig, 'b'));
      const auto after = thread_io();
      return ThreadIo{after.read - before.read, after.written - before.written};
    };
    // What the same write costs the writer where nothing checkpoints it.
    auto alone = open_with_inbox(dir.file("alone.sqlite"));
    const auto own = alone.without_checkpoints([&] { return upsert_io(alone, "big"); });
    const auto path = dir.file("db.sqlite");
    auto store = open_with_inbox(path);
    tovrin_store::BackgroundCheckpoints checkpoints(store);
    const auto starts = log_starts(path);
    const auto io = upsert_io(store, "big");
    // Its own pages to the log, and no more: a copy would read them back and write them again.
    EXPECT_LT(io.written, own.written + static_cast<long long>(kBig / 4));
    EXPECT_LT(io.read, own.read + static_cast<long long>(kBig / 4));
    write(store, fixtures::message(id, "next", {"INBOX"}));
    EXPECT_EQ(log_starts(path), starts + 1);
    EXPECT_EQ(store.load_message(tovrin_domain::MessageId{id, "big"})->raw_rfc822->size(), kBig);
    EXPECT_TRUE(store.load_message(tovrin_domain::MessageId{id, "next"}));
  }
}

// A reader on the log's older pages keeps it from starting again: the writer neither waits for
// the reader nor tries again at each commit, and once the reader is gone the log starts again
// after a few more commits.
TEST(StoreOpen, BackgroundCheckpointsBesideAReaderOnTheLogGoOnAndStartItAgainAfter) {
  InboxStore opened;
  auto& path = opened.path;
  auto& store = opened.store;
  auto& id = opened.id;
  tovrin_store::BackgroundCheckpoints checkpoints(store);
  RawDb reader(path);
  const auto starts = log_starts(path);
  reader.exec("BEGIN");
  EXPECT_EQ(reader.count("SELECT count(*) FROM messages"), 0);
  store.upsert_message(sized_message(id, "big", 20u << 20, 'r'));
  for (int i = 0; i < 4; ++i) store.upsert_message(fixtures::message(id, "small" + std::to_string(i), {"INBOX"}));
  EXPECT_EQ(log_starts(path), starts);
  EXPECT_EQ(reader.count("SELECT count(*) FROM messages"), 0);
  reader.exec("COMMIT");
  EXPECT_EQ(reader.count("SELECT count(*) FROM messages"), 5);
  // Pages enough for the next try, each followed by a commit: the log starts again within a few.
  int tries = 0;
  while (log_starts(path) == starts && tries < 4) {
    ++tries;
    store.upsert_message(sized_message(id, "more" + std::to_string(tries), 10u << 20, 's'));
    store.upsert_message(fixtures::message(id, "after" + std::to_string(tries), {"INBOX"}));
  }
  EXPECT_EQ(log_starts(path), starts + 1);
  EXPECT_EQ(store.load_message(tovrin_domain::MessageId{id, "big"})->raw_rfc822->size(), 20u << 20);
  for (int i = 1; i <= tries; ++i)
    EXPECT_EQ(store.load_message(tovrin_domain::MessageId{id, "more" + std::to_string(i)})->raw_rfc822->size(), 10u << 20);
}

// Where the thread's connection cannot be opened (the file is no longer at its name), the
// writer does not wait for a copy nobody makes: its commits checkpoint themselves, and the log
// still starts again.
TEST(StoreOpen, BackgroundCheckpointsWhoseThreadCannotOpenTheFileLeaveTheCommitsToCheckpoint) {
  InboxStore opened;
  auto& path = opened.path;
  auto& store = opened.store;
  auto& id = opened.id;
  {
    tovrin_store::BackgroundCheckpoints checkpoints(store);
    std::filesystem::rename(path, path + ".away");
    const auto starts = log_starts(path);
    store.upsert_message(sized_message(id, "big", 20u << 20, 'f'));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (checkpoints.running() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_FALSE(checkpoints.running());
    // The first commit since copies the log itself; the next starts it again.
    for (int i = 0; i < 3; ++i) store.upsert_message(fixtures::message(id, "small" + std::to_string(i), {"INBOX"}));
    EXPECT_EQ(log_starts(path), starts + 1);
    std::filesystem::rename(path + ".away", path);
  }
  EXPECT_EQ(store.load_message(tovrin_domain::MessageId{id, "big"})->raw_rfc822->size(), 20u << 20);
  EXPECT_TRUE(store.load_message(tovrin_domain::MessageId{id, "small2"}));
}

// A writer under background checkpoints killed at any point of its run (before the log first
// starts again, around it, after several starts) loses no message it was told was stored, and
// leaves the file whole.
TEST(StoreOpen, BackgroundCheckpointsOfAKilledWriterLoseNoStoredMessage) {
  for (const int stored_before_kill : {2, 15, 17, 40, 90}) {
    SCOPED_TRACE(stored_before_kill);
    TempDir dir;
    const auto path = dir.file("killed.sqlite");
    open_with_inbox(path);
    int reported[2];
    ASSERT_EQ(pipe(reported), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(reported[0]);
      try {
        auto store = MailStore::open(path);
        tovrin_store::BackgroundCheckpoints checkpoints(store);
        const auto id = fixtures::account_id(1);
        for (int n = 1;; ++n) {
          store.upsert_message(sized_message(id, "m" + std::to_string(n), 1u << 20, static_cast<std::uint8_t>(n)));
          if (write(reported[1], &n, sizeof n) != static_cast<ssize_t>(sizeof n)) _exit(4);
        }
      } catch (...) {
        _exit(3);
      }
    }
    close(reported[1]);
    int stored = 0;
    while (stored < stored_before_kill && read(reported[0], &stored, sizeof stored) == static_cast<ssize_t>(sizeof stored)) {
    }
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    int later = 0;
    while (read(reported[0], &later, sizeof later) == static_cast<ssize_t>(sizeof later)) stored = later;
    close(reported[0]);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    ASSERT_GE(stored, stored_before_kill);
    {
      RawDb raw(path);
      EXPECT_EQ(raw.text("PRAGMA integrity_check"), "ok");
    }
    auto store = MailStore::open(path);
    const auto id = fixtures::account_id(1);
    for (int n = 1; n <= stored; ++n) {
      const auto m = store.load_message(tovrin_domain::MessageId{id, "m" + std::to_string(n)});
      ASSERT_TRUE(m && m->raw_rfc822) << n;
      EXPECT_EQ(m->raw_rfc822->size(), 1u << 20);
      EXPECT_EQ(m->raw_rfc822->back(), static_cast<std::uint8_t>(n));
    }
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
