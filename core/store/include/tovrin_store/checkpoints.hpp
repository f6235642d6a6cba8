#pragma once
// Checkpoints of a store's commits made beside its writer, on a thread of their own.
#include <memory>

namespace tovrin_store {

class MailStore;

// While it lives, the commits of `store`'s connection leave their checkpoint (the log's pages
// copied into the file and both synced: on a busy disk the slow part of a write) to a thread
// of this object's own, over a connection of its own, and the writer goes on meanwhile. A
// checkpoint starts once a commit leaves 1,000 pages in the log, as the store's own would; after
// a commit that leaves 4,000 there and a short rest (at 8,000, whatever is left), the writer's
// next write transaction waits for the thread to copy that rest before it begins, so that the
// log starts again from its beginning (its file kept at up to 40 MB meanwhile). A writer that
// commits in runs with rests between (Pace::runs) has the log started again at its rests
// (rest_ahead), within a run only past 40,000 pages (48,000), the file kept at up to 200 MB:
// each of those waits held up the writer. When it ends, the thread is joined and
// the store's commits checkpoint again. For a long run of commits on `store`, used by one thread at a time. One made
// while another serves the same store does nothing: the first goes on. The thread and its
// connection are made at the first checkpoint asked for; where that connection cannot be opened,
// the commits checkpoint themselves. A store in memory gets no thread.
class BackgroundCheckpoints {
 public:
  enum class Pace { steady, runs };
  explicit BackgroundCheckpoints(MailStore& store, Pace pace = Pace::steady);
  ~BackgroundCheckpoints();
  BackgroundCheckpoints(const BackgroundCheckpoints&) = delete;
  BackgroundCheckpoints& operator=(const BackgroundCheckpoints&) = delete;

  // The writes that end a long run on `store` come next (on its writer's thread): where a
  // BackgroundCheckpoints serves it and has made a checkpoint, the log starts again before them,
  // its file cut back to the store's everyday size, so that the log the run leaves holds those
  // writes alone. Asks nothing of a store no BackgroundCheckpoints serves.
  static void last_writes_ahead(MailStore& store);

  // A run of commits on `store` has ended and its writer rests (another run follows): the copy
  // that lets the log start again is asked for now, while nothing waits for it, unless the log
  // holds less than a checkpoint's worth. Asks nothing of a store no BackgroundCheckpoints serves.
  static void rest_ahead(MailStore& store);

  // Whether its thread serves the commits (tests).
  bool running() const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace tovrin_store
