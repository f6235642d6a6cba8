#include "tovrin_store/checkpoints.hpp"

#include <sqlite3.h>

#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "db.hpp"
#include "tovrin_store/store.hpp"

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
  sqlite3* own = nullptr;
  std::mutex mutex;
  std::condition_variable wake;
  bool due = false;
  bool stop = false;
  std::thread thread;

  explicit State(MailStore& s) : store(s) {}

  void run() {
    for (;;) {
      {
        std::unique_lock lock(mutex);
        wake.wait(lock, [&] { return stop || due; });
        if (stop) return;
        due = false;
      }
      // A busy or failed checkpoint is left to the next: the pages stay in the log meanwhile.
      sqlite3_wal_checkpoint_v2(own, "main", SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    }
  }

  static int on_commit(void* arg, sqlite3* db, const char* name, int pages) {
    auto* state = static_cast<State*>(arg);
    if (pages >= kPagesAhead) {
      sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    } else if (pages >= kPagesPerCheckpoint) {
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
    if (served().count(store.connection())) return;
  }
  if (sqlite3_open_v2(file, &state_->own, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    const std::string message = state_->own ? sqlite3_errmsg(state_->own) : "cannot open the store again";
    sqlite3_close_v2(state_->own);
    state_->own = nullptr;
    detail::throw_sqlite(message);
  }
  sqlite3_busy_timeout(state_->own, 30000);
  // As the store's own connections: the checkpoint syncs the log and the file.
  sqlite3_exec(state_->own, "PRAGMA synchronous = NORMAL", nullptr, nullptr, nullptr);
  state_->thread = std::thread([state = state_.get()] { state->run(); });
  {
    std::lock_guard lock(g_served_mutex);
    served().insert(store.connection());
  }
  sqlite3_wal_hook(store.connection(), &State::on_commit, state_.get());
}

BackgroundCheckpoints::~BackgroundCheckpoints() {
  if (!state_->own) return;
  state_->store.set_checkpoints_at_commit(true);
  {
    std::lock_guard lock(state_->mutex);
    state_->stop = true;
  }
  state_->wake.notify_one();
  state_->thread.join();
  sqlite3_close_v2(state_->own);
  std::lock_guard lock(g_served_mutex);
  served().erase(state_->store.connection());
}

}  // namespace tovrin_store
