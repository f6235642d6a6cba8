// The store's log writes alone: message-sized rows (sizes drawn as a mailbox's are: most a few
// KB, some with attachments of hundreds of KB to a few MB) written in transactions of 120 on a
// WAL file set up as the store's (synchronous NORMAL, the log cut back to 4 MB), a second
// connection on a thread of its own checkpointing once a commit leaves 1,000 pages in the log,
// the writer itself at 8,000, as BackgroundCheckpoints did before it started the log again
// from 4,000 pages (the figures below are of the log's writes and the checkpoint's copies). Prints the CPU of the process, the
// writer and the checkpointer, for the default VFS or the store's.
// Usage: tovrin_wal_writes_bench [MB] [file] [default|store]   (default 1300 MB, the store's VFS)
//
// 1,304 MB (15,120 rows), cores 0-10 shared with other builds, three alternating pairs [load
// 22-23]: the default VFS 7.66 / 8.65 / 7.25 s of CPU (the writer 6.09 / 7.05 / 5.77, the
// checkpointer 1.28 / 1.24 / 1.12); the store's (the log's writes gathered, 124 KB at most)
// 5.77 / 5.53 / 5.34 s (4.43 / 4.43 / 2.58, 0.79 / 0.72 / 0.72).
// Tried, not kept: the database file lengthened to the size a checkpoint announces (its size
// hint) in 256 KB writes of zeros before the checkpoint's page copies, so that they overwrite
// instead of growing the file a page a call (alone, 1.3 GB written 4 KB a call into a new file
// took 1.60-1.67 s of CPU, 256 KB a call then 4 KB a call over it 1.0-1.1 s). Here, cores 11-14,
// four alternating pairs [load 5-10]: the process 6.23 / 6.29 / 6.18 / 6.10 s before, 5.84 /
// 6.34 / 6.04 / 6.25 s after (the checkpointer 0.86-1.11 / 0.98-1.22 s): no gain, since the
// copies are a small part of the checkpointer's CPU here. Reading the log 256 KB at a time for a
// checkpoint's page reads cost more than the 4 KB reads (0.56 against 0.42 s for 1.3 GB).
// A checkpoint's copies into the file gathered too, in runs of up to 124 KB, where it copies up
// to the log's last frame holding the write lock (see wal_vfs.cpp); cores 9-10, three
// alternating pairs [load 6-15]: the process 4.12 / 4.99 / 4.87 s before, 3.26 / 4.04 / 4.26 s
// after. In 26 checkpoints of a run, 8 were gathered (the writer's own at 8,000 pages, mostly);
// 18 of the checkpoint thread's met the writer's transaction and copied a page a call. Alone,
// 1,000 MB written 4 KB a call into a new file took 1.16-1.47 s of system time, 64 KB a call
// 0.35-0.45 s, 256 KB 0.31-0.39 s; lengthening it first with fallocate (8 or 64 MB at a time)
// gave nothing.
// The copies gathered beside the writer's transaction too, the last one writing out the rest
// (the checkpoint's page list read from the shared index); cores 9-10, three alternating pairs
// [load 10-37]: the process 4.16 / 5.05 / 5.18 s before, 3.58 / 4.74 / 4.57 s after, the
// checkpointer 0.79 / 0.94 / 1.04 s before, 0.56 / 0.74 / 0.79 s after; 15 of 15 checkpoints
// of a 600 MB run met the writer's transaction, all of them gathered.
// Where the writer waits during the window bench's body phase (fill, project 20,000, main
// a990c66b, perf record -e sched:sched_switch with DWARF stacks, cores 11-14 [load 10], the
// phase 9.8 s under the recording): off its CPU 4.15 s, of it 2.34 s waiting for fetched
// messages and 1.29 s in its own checkpoint (the copy that lets the log start again): 1.09 s in
// its two syncs (1,580 waits), 0.20 s waiting for the thread's copy; the commits' own syncs 0.11 s.
#include <sqlite3.h>

#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tovrin_store/wal_vfs.hpp"
#include "../process_usage.hpp"

namespace {

void check(int rc, sqlite3* db, const char* what) {
  if (rc == SQLITE_OK || rc == SQLITE_DONE || rc == SQLITE_ROW) return;
  std::fprintf(stderr, "%s: %s\n", what, db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
  std::exit(1);
}

sqlite3* open(const std::string& path, const char* vfs) {
  sqlite3* db = nullptr;
  check(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, vfs), db, "open");
  sqlite3_busy_timeout(db, 30000);
  check(sqlite3_exec(db, "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; PRAGMA cache_size = -16384; "
                         "PRAGMA journal_size_limit = 4194304",
                     nullptr, nullptr, nullptr),
        db, "pragmas");
  return db;
}

struct Checkpointer {
  std::string path;
  const char* vfs = nullptr;
  std::mutex mutex;
  std::condition_variable wake;
  bool due = false;
  bool stop = false;
  double cpu = 0;
  int made = 0;
  std::thread thread;

  void run() {
    sqlite3* db = open(path, vfs);
    for (;;) {
      {
        std::unique_lock lock(mutex);
        wake.wait(lock, [&] { return stop || due; });
        if (stop) break;
        due = false;
      }
      sqlite3_wal_checkpoint_v2(db, "main", SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
      ++made;
    }
    sqlite3_close_v2(db);
    cpu = tovrin_bench::thread_cpu_seconds();
  }

  static int on_commit(void* arg, sqlite3* db, const char* name, int pages) {
    auto* self = static_cast<Checkpointer*>(arg);
    if (pages >= 8000) {
      sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    } else if (pages >= 1000) {
      {
        std::lock_guard lock(self->mutex);
        self->due = true;
      }
      self->wake.notify_one();
    }
    return SQLITE_OK;
  }
};

// A message's size: 70 % 2-12 KB, 25 % 12-80 KB, 5 % with attachments of 200 KB-2.5 MB (about
// 64 KB a message on the whole, the realistic corpus's mean).
int draw_size(std::mt19937_64& random) {
  const double p = std::uniform_real_distribution<>(0, 1)(random);
  if (p < 0.70) return std::uniform_int_distribution<>(2 << 10, 12 << 10)(random);
  if (p < 0.95) return std::uniform_int_distribution<>(12 << 10, 80 << 10)(random);
  return std::uniform_int_distribution<>(200 << 10, 2500 << 10)(random);
}

}  // namespace

int main(int argc, char** argv) {
  const long megabytes = argc > 1 ? std::atol(argv[1]) : 1300;
  const std::string path = argc > 2 ? argv[2] : "/tmp/tovrin_wal_writes.sqlite";
  const std::string which = argc > 3 ? argv[3] : "store";
  const char* vfs = which == "default" ? nullptr : tovrin_store::buffered_wal_vfs();
  for (auto suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path + suffix);

  sqlite3* db = open(path, vfs);
  check(sqlite3_exec(db, "CREATE TABLE messages(id INTEGER PRIMARY KEY, subject TEXT, source BLOB); "
                         "CREATE INDEX messages_subject ON messages(subject)",
                     nullptr, nullptr, nullptr),
        db, "schema");
  Checkpointer checkpoints;
  checkpoints.path = path;
  checkpoints.vfs = vfs;
  checkpoints.thread = std::thread([&] { checkpoints.run(); });
  sqlite3_wal_hook(db, &Checkpointer::on_commit, &checkpoints);

  std::mt19937_64 random(7);
  std::vector<unsigned char> bytes(3 << 20);
  for (auto& b : bytes) b = static_cast<unsigned char>(random());
  sqlite3_stmt* insert = nullptr;
  check(sqlite3_prepare_v2(db, "INSERT INTO messages(subject, source) VALUES (?, ?)", -1, &insert, nullptr), db,
        "prepare");

  const auto start = std::chrono::steady_clock::now();
  const double writer_before = tovrin_bench::thread_cpu_seconds();
  long long written = 0;
  int messages = 0;
  while (written < megabytes * 1000000LL) {
    check(sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), db, "begin");
    for (int i = 0; i < 120; ++i, ++messages) {
      const int size = draw_size(random);
      const std::string subject = "subject " + std::to_string(random() % 1000000);
      const std::size_t at = random() % (bytes.size() - static_cast<std::size_t>(size));
      sqlite3_bind_text(insert, 1, subject.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_blob(insert, 2, bytes.data() + at, size, SQLITE_STATIC);
      check(sqlite3_step(insert), db, "insert");
      sqlite3_reset(insert);
      written += size;
    }
    check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
  }
  const double writer = tovrin_bench::thread_cpu_seconds() - writer_before;
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  {
    std::lock_guard lock(checkpoints.mutex);
    checkpoints.stop = true;
  }
  checkpoints.wake.notify_one();
  checkpoints.thread.join();
  sqlite3_finalize(insert);
  sqlite3_close_v2(db);

  struct stat st{};
  const double file_mb = stat(path.c_str(), &st) == 0 ? static_cast<double>(st.st_size) / 1e6 : 0;
  std::printf("%s: %d messages, %.1f MB in %.2f s; CPU: process %.2f s, writer %.2f s, checkpointer %.2f s "
              "(%d checkpoints); file %.1f MB\n",
              vfs ? "store's VFS" : "default VFS", messages, static_cast<double>(written) / 1e6, seconds,
              tovrin_bench::process_cpu_seconds(), writer, checkpoints.cpu, checkpoints.made, file_mb);
  return 0;
}
