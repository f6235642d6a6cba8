#include "tovrin_store/checkpoints.hpp"

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "tovrin_store/store.hpp"
#include "tovrin_store/wal_vfs.hpp"
#include "db.hpp"

namespace tovrin_store {

namespace {

// SQLite's own threshold for a checkpoint at commit.
constexpr int kPagesPerCheckpoint = 1000;
// The log starts again from its beginning only at a transaction that finds every page of it
// copied into the file. The thread's checkpoints rarely end before the writer's next
// transaction has begun, so after a commit that leaves this many pages in the log the thread
// copies the rest, and the writer's next write transaction waits for that copy before it
// begins: the log then starts again there, unless a reader is still on it. Left alone, the log ran to
// 10,000-20,000 pages (40-80 MB) beside the store during a first sync.
constexpr int kPagesBeforeRestart = 4000;
// The copy is asked for only where it is short (a commit or so past the thread's last
// checkpoint, the thread idle), so that the writer seldom waits for it; past this many more
// pages (the thread has fallen behind), whatever is left. After a copy that did not start the
// log again (a reader was on it), the next try waits for half as many more pages.
constexpr int kPagesLeftToCopy = 1500;
constexpr int kPagesAhead = 4000;
// A writer that rests between runs (a first sync's body runs, about a second each) has the log
// started again at each rest, where its copy waits for nobody; within a run the log runs to
// what a run writes (2,000 everyday bodies, about 130 MB) without a wait: the waits for the
// copy within the runs held up a first sync's bodies by a sixth. The file is kept at that
// size meanwhile, and the run that ends the backlog leaves the log small (last_writes_ahead).
constexpr int kPagesBeforeRestartBetweenRests = 40000;
constexpr int kPagesAheadBetweenRests = 8000;
// While they last, the log's file keeps up to this size when it starts again (see the
// constructor): about what the log runs to between two starts, its commits never waiting for a
// copy the thread is still making, so that it is seldom cut back (a larger one, grown while a
// reader held the log, is) and grown again. Before the last writes of a long run the log
// starts again at its everyday size (last_writes_ahead): the store it leaves holds theirs alone.
constexpr std::int64_t kLogKeptBytes = 40 << 20;
constexpr std::int64_t kLogKeptBytesBetweenRests = std::int64_t{200} << 20;
// A reader's page of rows takes milliseconds; one that holds the log longer is not waited for.
constexpr std::chrono::milliseconds kReadersWaitBeforeTheLastWrites{250};

// The connections whose commits a BackgroundCheckpoints serves, with its state: one made while
// another serves the same connection leaves it to that one.
std::mutex g_served_mutex;
std::map<sqlite3*, BackgroundCheckpoints::State*>& served() {
  static std::map<sqlite3*, BackgroundCheckpoints::State*> connections;
  return connections;
}

}  // namespace

struct BackgroundCheckpoints::State {
  MailStore& store;
  const int pages_before_restart;
  const int pages_ahead;
  const std::int64_t log_kept_bytes;
  std::string file;
  bool hooked = false;
  std::mutex mutex;
  std::condition_variable wake;
  bool due = false;
  bool stop = false;
  // Set by the thread when its connection could not be opened: the commits checkpoint themselves.
  std::atomic<bool> failed = false;
  // A commit left the log past the size a checkpoint cuts it back to.
  bool grown = false;
  // The writer's side: the log's pages at its last commit, and where it asks for the copy that
  // lets the log start again.
  int pages_before = 0;
  int restart_at = pages_before_restart;
  // A copy was asked for since the writer last tried a checkpoint of its own (see before_write).
  bool own_try = false;
  // The log's file is held to its everyday size for the last writes of a run, until the log
  // has started again.
  bool small = false;
  bool restarted_small = false;
  // Those copies asked for, and the last of them a checkpoint of the thread's that began after
  // it has ended: the writer's next write transaction waits until the two meet.
  std::uint64_t asked = 0;
  std::uint64_t served = 0;
  // The thread is copying; the last frame its last checkpoint copied to.
  bool copying = false;
  int copied_by_thread = 0;
  std::condition_variable copied;
  std::thread thread;

  State(MailStore& s, Pace pace)
      : store(s),
        pages_before_restart(pace == Pace::runs ? kPagesBeforeRestartBetweenRests : kPagesBeforeRestart),
        pages_ahead(pace == Pace::runs ? kPagesAheadBetweenRests : kPagesAhead),
        log_kept_bytes(pace == Pace::runs ? kLogKeptBytesBetweenRests : kLogKeptBytes) {}

  // Asks for the copy that lets the log start again at the writer's next write transaction.
  void ask_for_restart() {
    {
      std::lock_guard lock(mutex);
      due = true;
      ++asked;
      own_try = true;
      restart_at = pages_before + pages_ahead / 2;
    }
    wake.notify_one();
  }

  static sqlite3* open_own(const std::string& file) {
    sqlite3* own = nullptr;
    if (sqlite3_open_v2(file.c_str(), &own, SQLITE_OPEN_READWRITE, buffered_wal_vfs()) != SQLITE_OK) {
      sqlite3_close_v2(own);
      return nullptr;
    }
    sqlite3_busy_timeout(own, 30000);
    // As the store's own connections: the checkpoint syncs the log and the file.
    sqlite3_exec(own, "PRAGMA synchronous = NORMAL", nullptr, nullptr, nullptr);
    return own;
  }

  void run() {
    sqlite3* own = open_own(file);
    if (!own) {
      {
        std::lock_guard lock(mutex);
        failed = true;
      }
      copied.notify_all();
      return;
    }
    for (;;) {
      std::uint64_t serving = 0;
      {
        std::unique_lock lock(mutex);
        wake.wait(lock, [&] { return stop || due; });
        if (stop) break;
        due = false;
        serving = asked;
        copying = true;
      }
      // A passive checkpoint takes no lock a writer waits on, and waits for none: a busy or
      // failed one is left to the next, the pages staying in the log meanwhile. Begun after the
      // copy was asked for, it reaches the commit that asked, unless a reader holds older pages.
      int log = -1;
      int copied_to = -1;
      const int rc = sqlite3_wal_checkpoint_v2(own, "main", SQLITE_CHECKPOINT_PASSIVE, &log, &copied_to);
      {
        std::lock_guard lock(mutex);
        served = serving;
        copying = false;
        if (rc == SQLITE_OK && copied_to >= 0) copied_by_thread = copied_to;
      }
      copied.notify_all();
    }
    sqlite3_close_v2(own);
  }

  // Before the writer's next write transaction: the copy its last commits asked for has ended.
  // Readers on other connections never come here.
  static void before_write(void* arg) {
    auto* state = static_cast<State*>(arg);
    // Writes that were not the last after all: the log keeps its larger file again.
    if (state->restarted_small) {
      state->restarted_small = state->small = false;
      try {
        state->store.set_log_size_limit(state->log_kept_bytes);
      } catch (const StoreError&) {
      }
    }
    {
      std::unique_lock lock(state->mutex);
      state->copied.wait(lock, [&] { return state->served >= state->asked || state->failed || state->stop; });
      if (!state->own_try || state->failed || state->stop) return;
      state->own_try = false;
    }
    // Another connection's commit (the phishing scans' verdicts) while the writer waited left
    // pages the copy did not reach, and the log could not start again: a whole sync's log then
    // grew past 100 MB. Those few pages are copied here; a checkpoint already under way is left.
    // Before the last writes, a reader still on the log (a page of the window's rows) kept it
    // from starting again, and the store the run left held up to a run's log beside them: the
    // writer waits a moment for such readers.
    if (state->small)
      state->store.copy_log_for_its_start(kReadersWaitBeforeTheLastWrites);
    else
      sqlite3_wal_checkpoint_v2(state->store.connection(), "main", SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  }

  static int on_commit(void* arg, sqlite3* db, const char* name, int pages) {
    auto* state = static_cast<State*>(arg);
    if (pages >= kPagesPerCheckpoint) state->grown = true;
    // Fewer pages than at the last commit: the log started again.
    if (pages < state->pages_before) {
      state->restart_at = state->pages_before_restart;
      state->restarted_small = state->small;
    }
    state->pages_before = pages;
    if (pages < kPagesPerCheckpoint) return SQLITE_OK;
    if (state->failed) {
      sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
      return SQLITE_OK;
    }
    // The thread and its connection are made at the first checkpoint asked for: runs that
    // commit little (a poll that finds nothing) pay for neither.
    if (!state->thread.joinable()) state->thread = std::thread([state] { state->run(); });
    {
      std::lock_guard lock(state->mutex);
      state->due = true;
      // After the log started again, the thread's last figure is of the log before.
      const int left = state->copied_by_thread <= pages ? pages - state->copied_by_thread : pages;
      if (pages >= state->restart_at + state->pages_ahead ||
          (pages >= state->restart_at && !state->copying && left <= kPagesLeftToCopy)) {
        ++state->asked;
        state->own_try = true;
        state->restart_at = pages + state->pages_ahead / 2;
      }
    }
    state->wake.notify_one();
    return SQLITE_OK;
  }
};

BackgroundCheckpoints::BackgroundCheckpoints(MailStore& store, Pace pace)
    : state_(std::make_unique<State>(store, pace)) {
  const char* file = sqlite3_db_filename(store.connection(), "main");
  if (!file || !*file) return;
  {
    std::lock_guard lock(g_served_mutex);
    if (!served().emplace(store.connection(), state_.get()).second) return;
  }
  state_->file = file;
  state_->hooked = true;
  sqlite3_wal_hook(store.connection(), &State::on_commit, state_.get());
  store.db().set_before_write_transaction(&State::before_write, state_.get());
  // Cut back to 4 MB after each checkpoint, the log's file grew again at the next commits: every
  // page of it new to the system, which zeroes each page it hands out (a fifth of the writer's
  // and the helper's CPU for a first sync's bodies). It keeps the size the log runs to between
  // two starts, and is cut once when this ends.
  try {
    store.set_log_size_limit(state_->log_kept_bytes);
  } catch (const StoreError&) {
  }
}

BackgroundCheckpoints::~BackgroundCheckpoints() {
  if (!state_->hooked) return;
  state_->store.db().set_before_write_transaction(nullptr, nullptr);
  state_->store.set_checkpoints_at_commit(true);
  if (state_->thread.joinable()) {
    {
      std::lock_guard lock(state_->mutex);
      state_->stop = true;
    }
    state_->wake.notify_one();
    state_->thread.join();
  }
  try {
    state_->store.reset_log_size_limit();
  } catch (const StoreError&) {
  }
  // A run that wrote little leaves the log as it is: cutting it is a change other connections see.
  if (state_->grown) state_->store.cut_log_back();
  std::lock_guard lock(g_served_mutex);
  served().erase(state_->store.connection());
}

namespace {

// The state serving `store`'s connection, with a thread that has made a checkpoint; else none.
BackgroundCheckpoints::State* serving(MailStore& store) {
  BackgroundCheckpoints::State* state = nullptr;
  {
    std::lock_guard lock(g_served_mutex);
    const auto found = served().find(store.connection());
    if (found == served().end()) return nullptr;
    state = found->second;
  }
  return state->failed || !state->thread.joinable() ? nullptr : state;
}

}  // namespace

void BackgroundCheckpoints::last_writes_ahead(MailStore& store) {
  // A run that never asked for a checkpoint leaves the log as it is. A short log is started again
  // too: its file may still be as large as the log once ran to.
  State* state = serving(store);
  if (!state) return;
  try {
    store.reset_log_size_limit();
  } catch (const StoreError&) {
    return;
  }
  state->small = true;
  state->ask_for_restart();
}

void BackgroundCheckpoints::rest_ahead(MailStore& store) {
  // Read on the writer's thread, which alone sets it.
  if (State* state = serving(store); state && state->pages_before >= kPagesPerCheckpoint) state->ask_for_restart();
}

bool BackgroundCheckpoints::running() const { return state_->thread.joinable() && !state_->failed; }

}  // namespace tovrin_store
