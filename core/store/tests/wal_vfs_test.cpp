#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <utility>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "test_support.hpp"
#include "tovrin_store/store.hpp"
#include "tovrin_store/wal_vfs.hpp"
#include "tovrin_test/heap_in_use.hpp"

namespace {

// Rows of a few KB to tens of KB, so that a batch's frames fill the gathered writes many times.
constexpr int kRowsPerBatch = 40;

int row_size(long long id) { return 1000 + static_cast<int>((id * 7919) % 15000); }

// A row's bytes follow from its id (and its pass: a batch rewrites rows written earlier in it).
std::vector<unsigned char> row_bytes(long long id, int pass) {
  std::vector<unsigned char> bytes(static_cast<std::size_t>(row_size(id)));
  std::uint64_t x = static_cast<std::uint64_t>(id) * 0x9E3779B97F4A7C15ull + static_cast<unsigned>(pass) + 1;
  for (std::size_t i = 0; i < bytes.size(); i += sizeof x) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    std::memcpy(bytes.data() + i, &x, std::min(sizeof x, bytes.size() - i));
  }
  return bytes;
}

sqlite3* open_db(const std::string& path, const char* vfs, int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, flags, vfs) != SQLITE_OK) {
    ADD_FAILURE() << "open: " << (db ? sqlite3_errmsg(db) : "no memory");
    sqlite3_close_v2(db);
    return nullptr;
  }
  sqlite3_busy_timeout(db, 30000);
  return db;
}

bool exec(sqlite3* db, const char* sql) {
  char* error = nullptr;
  const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &error);
  if (rc != SQLITE_OK) ADD_FAILURE() << sql << ": " << (error ? error : sqlite3_errstr(rc));
  sqlite3_free(error);
  return rc == SQLITE_OK;
}

// The writer's connection as the store sets one up, its checkpoints left to others (as a sync's
// are), with a small page cache so that a large transaction writes pages to the log before its
// commit and rewrites some of them in place.
sqlite3* open_writer(const std::string& path) {
  sqlite3* db = open_db(path, tovrin_store::buffered_wal_vfs());
  if (db && !exec(db, "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; PRAGMA journal_size_limit = 4194304; "
                      "PRAGMA wal_autocheckpoint = 0; PRAGMA cache_size = 40; "
                      "CREATE TABLE IF NOT EXISTS rows(id INTEGER PRIMARY KEY, pass INTEGER, bytes BLOB); "
                      "CREATE TABLE IF NOT EXISTS batches(n INTEGER)")) {
    sqlite3_close_v2(db);
    return nullptr;
  }
  return db;
}

// Every other batch rewrites the first half of its rows (a second pass) in the same transaction,
// after its pages may have reached the log: SQLite then rewrites those frames and reads them
// back at the commit.
bool rewrites(long long batch) { return batch % 2 == 0; }
int expected_pass(long long id) { return rewrites(id / kRowsPerBatch) && id % kRowsPerBatch < kRowsPerBatch / 2; }

// One batch: its rows inserted, maybe rewritten, the count of batches raised; all in one
// transaction.
bool write_batch(sqlite3* db, long long batch) {
  if (!exec(db, "BEGIN IMMEDIATE")) return false;
  sqlite3_stmt* put = nullptr;
  sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO rows(id, pass, bytes) VALUES (?, ?, ?)", -1, &put, nullptr);
  bool ok = put != nullptr;
  for (int pass = 0; ok && pass < (rewrites(batch) ? 2 : 1); ++pass) {
    for (int i = 0; ok && i < (pass == 0 ? kRowsPerBatch : kRowsPerBatch / 2); ++i) {
      const long long id = batch * kRowsPerBatch + i;
      const auto bytes = row_bytes(id, pass);
      sqlite3_bind_int64(put, 1, id);
      sqlite3_bind_int(put, 2, pass);
      sqlite3_bind_blob(put, 3, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
      ok = sqlite3_step(put) == SQLITE_DONE;
      sqlite3_reset(put);
    }
  }
  sqlite3_finalize(put);
  ok = ok && exec(db, "DELETE FROM batches") &&
       exec(db, ("INSERT INTO batches(n) VALUES (" + std::to_string(batch + 1) + ")").c_str());
  if (!ok) {
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    return false;
  }
  return exec(db, "COMMIT");
}

// What a reader sees in one transaction: the count of batches, and whether every row of them is
// there with the bytes of its last pass. -1 when the file was busy (a checkpoint restarting the
// log), -2 on any other error.
long long read_all(sqlite3* db, bool* whole) {
  *whole = false;
  int rc = sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  long long batches = 0;
  long long rows = 0;
  bool same = true;
  sqlite3_stmt* stmt = nullptr;
  if (rc == SQLITE_OK) rc = sqlite3_prepare_v2(db, "SELECT COALESCE(MAX(n), 0) FROM batches", -1, &stmt, nullptr);
  if (rc == SQLITE_OK) {
    rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW) {
      batches = sqlite3_column_int64(stmt, 0);
      rc = SQLITE_OK;
    }
  }
  sqlite3_finalize(stmt);
  stmt = nullptr;
  if (rc == SQLITE_OK) rc = sqlite3_prepare_v2(db, "SELECT id, pass, bytes FROM rows ORDER BY id", -1, &stmt, nullptr);
  if (rc == SQLITE_OK) {
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
      const long long id = sqlite3_column_int64(stmt, 0);
      const int pass = sqlite3_column_int(stmt, 1);
      const auto expected = row_bytes(id, pass);
      same = same && id == rows && pass == expected_pass(id) &&
             sqlite3_column_bytes(stmt, 2) == static_cast<int>(expected.size()) &&
             std::memcmp(sqlite3_column_blob(stmt, 2), expected.data(), expected.size()) == 0;
      ++rows;
    }
    if (rc == SQLITE_DONE) rc = SQLITE_OK;
  }
  sqlite3_finalize(stmt);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return (rc & 0xff) == SQLITE_BUSY ? -1 : -2;
  *whole = same && rows == batches * kRowsPerBatch;
  return batches;
}

void expect_integrity(sqlite3* db) {
  sqlite3_stmt* stmt = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &stmt, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)), "ok");
  sqlite3_finalize(stmt);
}

void expect_intact(const std::string& path, long long at_least_batches) {
  sqlite3* db = open_db(path, nullptr);
  ASSERT_NE(db, nullptr);
  expect_integrity(db);
  bool whole = false;
  EXPECT_GE(read_all(db, &whole), at_least_batches);
  EXPECT_TRUE(whole);
  sqlite3_close_v2(db);
}


// A VFS beneath the store's, over the default one: it counts the writes to database files and
// fails them (as a full disk would) from the `fail_from`th one on.
struct Shim {
  static inline std::atomic<long long> writes = 0;
  static inline std::atomic<long long> fail_from = -1;
  static inline std::atomic<long long> failed = 0;
  // Where set, writes that reach past this offset fail too.
  static inline std::atomic<long long> fail_past = -1;
  // Run at the next write to a database file, once.
  static inline std::function<void()> before_write;

  struct File {
    sqlite3_file base;
    sqlite3_file* real;
    bool db;
  };

  static sqlite3_file* real(sqlite3_file* f) { return reinterpret_cast<File*>(f)->real; }
  static const sqlite3_io_methods& methods(sqlite3_file* f) { return *real(f)->pMethods; }

  static int write(sqlite3_file* f, const void* data, int amount, sqlite3_int64 offset) {
    if (reinterpret_cast<File*>(f)->db) {
      if (before_write) std::exchange(before_write, nullptr)();
      const long long n = writes++;
      if ((fail_from >= 0 && n >= fail_from) || (fail_past >= 0 && offset + amount > fail_past)) {
        ++failed;
        return SQLITE_FULL;
      }
    }
    return methods(f).xWrite(real(f), data, amount, offset);
  }

  static sqlite3_io_methods& io() {
    static sqlite3_io_methods m = [] {
      sqlite3_io_methods t{};
      t.iVersion = 3;
      t.xClose = [](sqlite3_file* f) { return methods(f).xClose(real(f)); };
      t.xRead = [](sqlite3_file* f, void* d, int n, sqlite3_int64 o) { return methods(f).xRead(real(f), d, n, o); };
      t.xWrite = write;
      t.xTruncate = [](sqlite3_file* f, sqlite3_int64 n) { return methods(f).xTruncate(real(f), n); };
      t.xSync = [](sqlite3_file* f, int flags) { return methods(f).xSync(real(f), flags); };
      t.xFileSize = [](sqlite3_file* f, sqlite3_int64* n) { return methods(f).xFileSize(real(f), n); };
      t.xLock = [](sqlite3_file* f, int l) { return methods(f).xLock(real(f), l); };
      t.xUnlock = [](sqlite3_file* f, int l) { return methods(f).xUnlock(real(f), l); };
      t.xCheckReservedLock = [](sqlite3_file* f, int* out) { return methods(f).xCheckReservedLock(real(f), out); };
      t.xFileControl = [](sqlite3_file* f, int op, void* a) { return methods(f).xFileControl(real(f), op, a); };
      t.xSectorSize = [](sqlite3_file* f) { return methods(f).xSectorSize(real(f)); };
      t.xDeviceCharacteristics = [](sqlite3_file* f) { return methods(f).xDeviceCharacteristics(real(f)); };
      t.xShmMap = [](sqlite3_file* f, int r, int n, int e, void volatile** out) {
        return methods(f).xShmMap(real(f), r, n, e, out);
      };
      t.xShmLock = [](sqlite3_file* f, int o, int n, int flags) { return methods(f).xShmLock(real(f), o, n, flags); };
      t.xShmBarrier = [](sqlite3_file* f) { methods(f).xShmBarrier(real(f)); };
      t.xShmUnmap = [](sqlite3_file* f, int del) { return methods(f).xShmUnmap(real(f), del); };
      t.xFetch = [](sqlite3_file* f, sqlite3_int64 o, int n, void** out) {
        return methods(f).xFetch(real(f), o, n, out);
      };
      t.xUnfetch = [](sqlite3_file* f, sqlite3_int64 o, void* p) { return methods(f).xUnfetch(real(f), o, p); };
      return t;
    }();
    return m;
  }

  static int open(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* out_flags) {
    auto* base = static_cast<sqlite3_vfs*>(vfs->pAppData);
    auto* f = reinterpret_cast<File*>(file);
    f->base.pMethods = nullptr;
    f->real = reinterpret_cast<sqlite3_file*>(f + 1);
    f->db = flags & SQLITE_OPEN_MAIN_DB;
    const int rc = base->xOpen(base, name, f->real, flags, out_flags);
    if (f->real->pMethods) f->base.pMethods = &io();
    return rc;
  }

  // The store's layer over this one.
  static const char* store_vfs() {
    static const char* name = [] {
      static sqlite3_vfs vfs = *sqlite3_vfs_find(nullptr);
      vfs.pAppData = sqlite3_vfs_find(nullptr);
      vfs.szOsFile = static_cast<int>(sizeof(File)) + vfs.szOsFile;
      vfs.zName = "tovrin-test-failing";
      vfs.pNext = nullptr;
      vfs.xOpen = open;
      vfs.xDelete = [](sqlite3_vfs* v, const char* n, int d) {
        auto* b = static_cast<sqlite3_vfs*>(v->pAppData);
        return b->xDelete(b, n, d);
      };
      vfs.xAccess = [](sqlite3_vfs* v, const char* n, int flags, int* out) {
        auto* b = static_cast<sqlite3_vfs*>(v->pAppData);
        return b->xAccess(b, n, flags, out);
      };
      vfs.xFullPathname = [](sqlite3_vfs* v, const char* n, int size, char* out) {
        auto* b = static_cast<sqlite3_vfs*>(v->pAppData);
        return b->xFullPathname(b, n, size, out);
      };
      if (sqlite3_vfs_register(&vfs, 0) != SQLITE_OK) return static_cast<const char*>(nullptr);
      return tovrin_store::buffered_wal_vfs_over(vfs.zName, "tovrin-wal-over-failing");
    }();
    return name;
  }
};

long long one(sqlite3* db, const char* sql) {
  sqlite3_stmt* stmt = nullptr;
  long long value = -1;
  if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW)
    value = sqlite3_column_int64(stmt, 0);
  else
    ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db);
  sqlite3_finalize(stmt);
  return value;
}

}  // namespace

TEST(WalVfs, StoreConnectionsUseIt) {
  TempDir dir;
  auto store = tovrin_store::MailStore::open(dir.file("store.sqlite"));
  sqlite3_vfs* vfs = nullptr;
  ASSERT_EQ(sqlite3_file_control(store.connection(), "main", SQLITE_FCNTL_VFS_POINTER, &vfs), SQLITE_OK);
  ASSERT_NE(vfs, nullptr);
  ASSERT_NE(tovrin_store::buffered_wal_vfs(), nullptr);
  EXPECT_STREQ(vfs->zName, tovrin_store::buffered_wal_vfs());
}

// A store's connection at rest lets go of what it gathered its log's writes in (the page cache's
// release does it); its next commit gathers in a new one and lands whole.
TEST(WalVfs, AConnectionAtRestLetsGoOfItsLogsBuffer) {
  TempDir dir;
  auto store = tovrin_store::MailStore::open(dir.file("store.sqlite"));
  sqlite3* conn = store.connection();
  const auto write_rows = [&] {
    return exec(conn, "CREATE TABLE IF NOT EXISTS rows(bytes BLOB); BEGIN; "
                      "INSERT INTO rows SELECT randomblob(20000) FROM (SELECT 1 UNION ALL SELECT 2); COMMIT");
  };
  ASSERT_TRUE(write_rows());
  sqlite3_db_release_memory(conn);  // its pages first: what is let go of below is the buffer
  const long long held = tovrin_test::heap_in_use();
  store.release_page_cache();
  EXPECT_GE(held - tovrin_test::heap_in_use(), 124 * 1024);
  ASSERT_TRUE(write_rows());
  sqlite3* reader = open_db(dir.file("store.sqlite"), nullptr, SQLITE_OPEN_READONLY);
  ASSERT_NE(reader, nullptr);
  sqlite3_stmt* count = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(reader, "SELECT COUNT(*), SUM(length(bytes)) FROM rows", -1, &count, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(count), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(count, 0), 4);
  EXPECT_EQ(sqlite3_column_int(count, 1), 80000);
  sqlite3_finalize(count);
  sqlite3_close_v2(reader);
}

// A WAL store through `vfs` whose log holds about 2,000 pages of rows, none of them checkpointed.
sqlite3* open_db_with_rows_in_its_log(const std::string& path, const char* vfs) {
  sqlite3* db = open_db(path, vfs);
  if (db && exec(db, "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; PRAGMA wal_autocheckpoint = 0; "
                     "CREATE TABLE rows(id INTEGER PRIMARY KEY, bytes BLOB)") &&
      exec(db, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
               "INSERT INTO rows(bytes) SELECT randomblob(3000) FROM n"))
    return db;
  sqlite3_close_v2(db);
  return nullptr;
}

// A checkpoint's copies of a run of pages reach the database file in a few writes, not one a page.
TEST(WalVfs, ACheckpointsCopiesAreGathered) {
  TempDir dir;
  const auto path = dir.file("copies.sqlite");
  const char* vfs = Shim::store_vfs();
  ASSERT_NE(vfs, nullptr);
  sqlite3* db = open_db_with_rows_in_its_log(path, vfs);
  ASSERT_NE(db, nullptr);
  int frames = 0;
  Shim::writes = 0;
  ASSERT_EQ(sqlite3_wal_checkpoint_v2(db, "main", SQLITE_CHECKPOINT_PASSIVE, &frames, nullptr), SQLITE_OK);
  EXPECT_GT(frames, 1000);
  EXPECT_LT(Shim::writes * 10, frames) << Shim::writes << " writes for " << frames << " frames";
  sqlite3_close_v2(db);
}

// So are they while another connection's transaction is open, and it commits as they are made;
// the file then holds both, whole.
TEST(WalVfs, ACheckpointsCopiesAreGatheredBesideTheWritersTransaction) {
  TempDir dir;
  const auto path = dir.file("beside.sqlite");
  const char* vfs = Shim::store_vfs();
  ASSERT_NE(vfs, nullptr);
  sqlite3* writer = open_db_with_rows_in_its_log(path, vfs);
  ASSERT_NE(writer, nullptr);
  ASSERT_TRUE(exec(writer, "CREATE TABLE notes(k INTEGER PRIMARY KEY, v INTEGER); INSERT INTO notes VALUES (1, 0)"));
  sqlite3* checkpointer = open_db(path, vfs);
  ASSERT_NE(checkpointer, nullptr);
  ASSERT_TRUE(exec(checkpointer, "PRAGMA synchronous = NORMAL"));
  ASSERT_TRUE(exec(writer, "BEGIN IMMEDIATE; UPDATE notes SET v = 1"));
  int late_commit = SQLITE_ERROR;
  Shim::before_write = [&] { late_commit = sqlite3_exec(writer, "COMMIT", nullptr, nullptr, nullptr); };
  int frames = 0;
  int copied = 0;
  Shim::writes = 0;
  ASSERT_EQ(sqlite3_wal_checkpoint_v2(checkpointer, "main", SQLITE_CHECKPOINT_PASSIVE, &frames, &copied), SQLITE_OK);
  Shim::before_write = nullptr;
  EXPECT_EQ(late_commit, SQLITE_OK);
  EXPECT_GT(copied, 1000);
  EXPECT_LT(Shim::writes * 10, copied) << Shim::writes << " writes for " << copied << " frames";
  ASSERT_EQ(sqlite3_wal_checkpoint_v2(checkpointer, "main", SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr), SQLITE_OK);
  sqlite3_close_v2(checkpointer);
  sqlite3_close_v2(writer);
  sqlite3* db = open_db(path, nullptr);
  ASSERT_NE(db, nullptr);
  expect_integrity(db);
  EXPECT_EQ(one(db, "SELECT COUNT(*) FROM rows WHERE length(bytes) = 3000"), 2000);
  EXPECT_EQ(one(db, "SELECT v FROM notes"), 1);
  sqlite3_close_v2(db);
}


// A checkpoint whose copies into the database file fail (a full disk) reports it, and counts
// nothing as copied: the next checkpoint copies it all, and the file holds every commit.
TEST(WalVfs, ACheckpointsFailedCopiesAreCopiedAgain) {
  struct Case {
    const char* what;
    bool many_pages;
    bool reader_on_older_frames;
    long long fail_from;
    bool commit_while_copying = false;
    // The commit is of a transaction open as the copies start (so they are not the only
    // writer's), and the write of the last page copied fails.
    bool transaction_open = false;
    bool last_page_fails = false;
  };
  const Case cases[] = {
      {"one page, its write as the copying ends", false, false, 0},
      {"many pages, the first write", true, false, 0},
      {"many pages, a later write", true, false, 2},
      {"a reader on older frames", false, true, 0},
      {"many pages, a reader on older frames", true, true, 5},
      {"a commit tried as the copies are written", false, false, 0, true},
      {"many pages, a commit tried as the copies are written", true, false, 1, true},
      {"one page, an open transaction committed as the copies are written", false, false, 0, true, true},
      {"many pages, an open transaction committed as the copies are written", true, false, 0, true, true},
      {"many pages, an open transaction committed, a later write", true, false, 2, true, true},
      {"many pages, an open transaction committed, the last page's write", true, false, -1, true, true, true},
  };
  const char* vfs = Shim::store_vfs();
  ASSERT_NE(vfs, nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const auto path = dir.file("failed.sqlite");
    sqlite3* writer = open_db(path, vfs);
    ASSERT_NE(writer, nullptr);
    ASSERT_TRUE(exec(writer, "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; PRAGMA wal_autocheckpoint = 0; "
                             "CREATE TABLE notes(k INTEGER PRIMARY KEY, v INTEGER); INSERT INTO notes VALUES (1, 0); "
                             "CREATE TABLE other(k INTEGER PRIMARY KEY, v INTEGER); INSERT INTO other VALUES (1, 0); "
                             "CREATE TABLE rows(id INTEGER PRIMARY KEY, bytes BLOB)"));
    ASSERT_EQ(sqlite3_wal_checkpoint_v2(writer, "main", SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr), SQLITE_OK);
    // The frames the failing checkpoint copies, then (with a reader on them) frames it leaves.
    if (c.many_pages) {
      ASSERT_TRUE(exec(writer, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 600) "
                               "INSERT INTO rows(bytes) SELECT randomblob(3000) FROM n"));
    }
    ASSERT_TRUE(exec(writer, "UPDATE notes SET v = 1"));
    sqlite3* reader = nullptr;
    if (c.reader_on_older_frames) {
      reader = open_db(path, nullptr);
      ASSERT_NE(reader, nullptr);
      ASSERT_TRUE(exec(reader, "BEGIN"));
      ASSERT_EQ(one(reader, "SELECT v FROM notes"), 1);
    }
    ASSERT_TRUE(exec(writer, "UPDATE other SET v = 1"));

    // As the store's checkpoint thread sets its connection up (the setting reads the file).
    sqlite3* checkpointer = open_db(path, vfs);
    ASSERT_NE(checkpointer, nullptr);
    ASSERT_TRUE(exec(checkpointer, "PRAGMA synchronous = NORMAL"));
    // Another connection's commit at the checkpoint's first write to the file (here, on the
    // same thread: it cannot wait).
    int late_commit = SQLITE_ERROR;
    if (c.commit_while_copying) {
      sqlite3_busy_timeout(writer, 0);
      if (c.transaction_open) {
        ASSERT_TRUE(exec(writer, "BEGIN IMMEDIATE; UPDATE other SET v = 2"));
      }
      Shim::before_write = [&] {
        late_commit =
            sqlite3_exec(writer, c.transaction_open ? "COMMIT" : "UPDATE other SET v = 2", nullptr, nullptr, nullptr);
      };
    }
    if (c.last_page_fails) Shim::fail_past = (one(writer, "PRAGMA page_count") - 1) * one(writer, "PRAGMA page_size");
    Shim::writes = 0;
    Shim::failed = 0;
    Shim::fail_from = c.fail_from;
    EXPECT_NE(sqlite3_wal_checkpoint_v2(checkpointer, "main", SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr), SQLITE_OK);
    EXPECT_GT(Shim::failed, 0);
    Shim::fail_from = -1;
    Shim::fail_past = -1;
    Shim::before_write = nullptr;
    if (c.transaction_open) {
      EXPECT_EQ(late_commit, SQLITE_OK);
    }
    if (reader) {
      ASSERT_TRUE(exec(reader, "COMMIT"));
      sqlite3_close_v2(reader);
    }
    // Copied again and the log restarted: the file alone holds what was committed.
    EXPECT_EQ(sqlite3_wal_checkpoint_v2(checkpointer, "main", SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close_v2(checkpointer);
    sqlite3_close_v2(writer);
    ASSERT_FALSE(std::filesystem::exists(path + "-wal") && std::filesystem::file_size(path + "-wal") > 0);

    sqlite3* db = open_db(path, nullptr);
    ASSERT_NE(db, nullptr);
    expect_integrity(db);
    EXPECT_EQ(one(db, "SELECT v FROM notes"), 1);
    EXPECT_EQ(one(db, "SELECT v FROM other"), late_commit == SQLITE_OK ? 2 : 1);
    EXPECT_EQ(one(db, "SELECT COUNT(*) FROM rows WHERE length(bytes) = 3000"), c.many_pages ? 600 : 0);
    sqlite3_close_v2(db);
  }
}

// Readers in other connections (through this VFS and the default one, in threads and in another
// process) see every committed batch whole while the writer commits, checkpoints copy and
// restart the log, and some transactions are rolled back after their pages reached the log.
TEST(WalVfs, ReadersSeeEveryCommittedBatchWhole) {
  TempDir dir;
  const auto path = dir.file("log.sqlite");
  constexpr long long kBatches = 40;
  // The other process is made before this one opens the file, and starts reading once told.
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  const pid_t reader_process = fork();
  ASSERT_GE(reader_process, 0);
  if (reader_process == 0) {
    close(go[1]);
    char byte;
    if (read(go[0], &byte, 1) != 1) _exit(2);
    sqlite3* db = open_db(path, nullptr, SQLITE_OPEN_READONLY);
    if (!db) _exit(2);
    long long last = 0;
    while (last < kBatches) {
      bool whole = false;
      const long long seen = read_all(db, &whole);
      if (seen == -2) _exit(3);
      if (seen >= 0) {
        if (!whole || seen < last) _exit(3);
        last = seen;
      }
      // The test gone (its end of the pipe closed): stop.
      pollfd parent{go[0], POLLIN, 0};
      if (poll(&parent, 1, 0) > 0) _exit(4);
    }
    sqlite3_close_v2(db);
    _exit(0);
  }
  close(go[0]);
  sqlite3* writer = open_writer(path);
  ASSERT_NE(writer, nullptr);
  ASSERT_TRUE(write_batch(writer, 0));
  ASSERT_EQ(write(go[1], "x", 1), 1);

  std::atomic<bool> stop = false;
  std::atomic<int> torn = 0;
  std::atomic<long long> reads = 0;
  std::vector<std::thread> readers;
  for (const char* vfs : {tovrin_store::buffered_wal_vfs(), static_cast<const char*>(nullptr)}) {
    readers.emplace_back([&, vfs] {
      sqlite3* db = open_db(path, vfs);
      long long last = 0;
      while (db && !stop) {
        bool whole = false;
        const long long seen = read_all(db, &whole);
        if (seen == -1) continue;
        if (seen < 0 || !whole || seen < last) ++torn;
        last = seen;
        ++reads;
      }
      sqlite3_close_v2(db);
    });
  }
  std::thread checkpointer([&] {
    sqlite3* db = open_db(path, tovrin_store::buffered_wal_vfs());
    for (int i = 0; db && !stop; ++i) {
      sqlite3_wal_checkpoint_v2(db, "main", i % 4 == 3 ? SQLITE_CHECKPOINT_RESTART : SQLITE_CHECKPOINT_PASSIVE,
                                nullptr, nullptr);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    sqlite3_close_v2(db);
  });

  bool written = true;
  for (long long batch = 1; written && batch < kBatches; ++batch) {
    written = write_batch(writer, batch);
    // The writer idle between its commits, so that the readers look at each one before its
    // next transaction touches the log.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (written && batch % 10 == 5) {
      // Pages written to the log and given up: the readers never see them.
      written = exec(writer, "BEGIN IMMEDIATE") && exec(writer, "UPDATE rows SET bytes = zeroblob(20000), pass = 9") &&
                exec(writer, "ROLLBACK");
    }
  }
  // The other process stops once it has seen the last batch (or at once, the writer failed).
  if (!written) kill(reader_process, SIGKILL);
  int status = 0;
  waitpid(reader_process, &status, 0);
  close(go[1]);
  stop = true;
  for (auto& t : readers) t.join();
  checkpointer.join();
  sqlite3_close_v2(writer);
  ASSERT_TRUE(written);

  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other process's reader: " << status;
  EXPECT_EQ(torn, 0);
  EXPECT_GT(reads, 0);
  expect_intact(path, kBatches);
}

// A writer killed between (or within) its commits, or within the checkpoint after each (whose
// copies are gathered), loses no committed batch and leaves the file whole, at any point of its
// run.
TEST(WalVfs, KilledWriterKeepsEveryCommit) {
  for (const auto& [commits_before_kill, checkpoints] :
       std::vector<std::pair<int, bool>>{{1, false}, {7, false}, {25, false}, {3, true}, {12, true}, {30, true}}) {
    SCOPED_TRACE(commits_before_kill);
    SCOPED_TRACE(checkpoints);
    TempDir dir;
    const auto path = dir.file("killed.sqlite");
    int reported[2];
    ASSERT_EQ(pipe(reported), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(reported[0]);
      sqlite3* db = open_writer(path);
      if (!db) _exit(2);
      for (long long batch = 0;; ++batch) {
        if (!write_batch(db, batch)) _exit(3);
        if (checkpoints && sqlite3_wal_checkpoint_v2(db, "main", SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr) != SQLITE_OK)
          _exit(5);
        const long long committed = batch + 1;
        if (write(reported[1], &committed, sizeof committed) != static_cast<ssize_t>(sizeof committed)) _exit(4);
      }
    }
    close(reported[1]);
    long long committed = 0;
    while (committed < commits_before_kill &&
           read(reported[0], &committed, sizeof committed) == static_cast<ssize_t>(sizeof committed)) {
    }
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    // Commits reported after the last one read are kept too.
    long long later = 0;
    while (read(reported[0], &later, sizeof later) == static_cast<ssize_t>(sizeof later)) committed = later;
    close(reported[0]);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    ASSERT_GE(committed, commits_before_kill);
    expect_intact(path, committed);
    // And the writer goes on from there.
    sqlite3* db = open_writer(path);
    ASSERT_NE(db, nullptr);
    bool whole = false;
    const long long batches = read_all(db, &whole);
    EXPECT_TRUE(write_batch(db, batches));
    sqlite3_close_v2(db);
    expect_intact(path, batches + 1);
  }
}
