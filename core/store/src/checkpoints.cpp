#include "tovrin_store/checkpoints.hpp"

#include <sqlite3.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "tovrin_store/store.hpp"
#include "tovrin_store/wal_vfs.hpp"

namespace tovrin_store {

namespace {

// SQLite's own threshold for a checkpoint at commit, and how far the log may run ahead of them.
constexpr int kPagesPerCheckpoint = 1000;
constexpr int kPagesAhead = 8000;

// The connections whose commits a BackgroundCheckpoints serves: one made while another serves
// the same connection leaves it to that one.
std::mutex g_served_mutex;
std::set<sqlite3*>& served() {
  static std::set<sqlite3*> connections;
  return connections;
}

}  // namespace

struct BackgroundCheckpoints::State {
  MailStore& store;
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
  std::thread thread;

  explicit State(MailStore& s) : store(s) {}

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
      failed = true;
      return;
    }
    for (;;) {
      {
        std::unique_lock lock(mutex);
        wake.wait(lock, [&] { return stop || due; });
        if (stop) break;
        due = false;
      }
      // A busy or failed checkpoint is left to the next: the pages stay in the log meanwhile.
      sqlite3_wal_checkpoint_v2(own, "main", SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    }
    sqlite3_close_v2(own);
  }

  static int on_commit(void* arg, sqlite3* db, const char* name, int pages) {
    auto* state = static_cast<State*>(arg);
    if (pages >= kPagesPerCheckpoint) state->grown = true;
    if (pages >= kPagesAhead || (pages >= kPagesPerCheckpoint && state->failed)) {
      sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    } else if (pages >= kPagesPerCheckpoint) {
      // The thread and its connection are made at the first checkpoint asked for: runs that
      // commit little (a poll that finds nothing) pay for neither.
      if (!state->thread.joinable()) state->thread = std::thread([state] { state->run(); });
      {
        std::lock_guard lock(state->mutex);
        state->due = true;
      }
      state->wake.notify_one();
    }
    return SQLITE_OK;
  }
};

BackgroundCheckpoints::BackgroundCheckpoints(MailStore& store) : state_(std::make_unique<State>(store)) {
  const char* file = sqlite3_db_filename(store.connection(), "main");
  if (!file || !*file) return;
  {
    std::lock_guard lock(g_served_mutex);
    if (!served().insert(store.connection()).second) return;
  }
  state_->file = file;
  state_->hooked = true;
  sqlite3_wal_hook(store.connection(), &State::on_commit, state_.get());
  // Cut back to 4 MB after each checkpoint, the log's file grew again at the next commits: every
  // page of it new to the system, which zeroes each page it hands out (a fifth of the writer's
  // and the helper's CPU for a first sync's bodies). It is cut once when this ends.
  try {
    store.set_log_kept_whole(true);
  } catch (const StoreError&) {
  }
}

BackgroundCheckpoints::~BackgroundCheckpoints() {
  if (!state_->hooked) return;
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
    state_->store.set_log_kept_whole(false);
  } catch (const StoreError&) {
  }
  // A run that wrote little leaves the log as it is: cutting it is a change other connections see.
  if (state_->grown) state_->store.cut_log_back();
  std::lock_guard lock(g_served_mutex);
  served().erase(state_->store.connection());
}

bool BackgroundCheckpoints::running() const { return state_->thread.joinable() && !state_->failed; }

}  // namespace tovrin_store
