#pragma once
// The message bodies being fetched, for the whole process: by a folder's sync (from when the
// request of its batch goes out until they are stored) or by a reader (claimed until it has
// stored its copy). A reader about to fetch a message whose sync request is out waits for the
// stored copy, and a run passes over a message a reader has claimed: a large message is not
// fetched twice side by side. A message the run has not asked for yet is the reader's to fetch:
// the run may reach it only much later. While a run cuts its batches (it may ask the server for
// sizes), a reader opening one of its messages waits for the cut to know which it is.
#include <condition_variable>
#include <cstddef>
#include <map>
#include <set>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "tovrin_sync/domain.hpp"

namespace tovrin_sync {

class BodyFetchesUnderWay {
 public:
  static BodyFetchesUnderWay& shared();

  // Asked for by a sync's run and not yet stored.
  bool under_way(const tovrin_domain::MessageId& id) const;
  // Waits while a sync's run has the message. True when one had: it has ended since, its body
  // stored or its fetch failed (the caller reads the store to tell).
  bool wait_for(const tovrin_domain::MessageId& id);
  // A reader's fetch: true after waiting as above; else false, and the fetch is the reader's
  // until `release` (claims add up: each is released once).
  bool wait_or_claim(const tovrin_domain::MessageId& id);
  void release(const tovrin_domain::MessageId& id);

  // One run's fetches: a batch is under way from when its request goes out until it is stored;
  // what is left ends with the run, however it ends.
  class Run {
   public:
    explicit Run(BodyFetchesUnderWay& fetches = shared()) : fetches_(fetches) {}
    ~Run();
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;
    // Takes those of `ids` no reader has claimed; answers, per id, whether it was taken.
    std::vector<bool> take(const std::vector<tovrin_domain::MessageId>& ids);
    // The taken messages of one batch, started and ended together.
    void assign(std::size_t batch, const std::vector<tovrin_domain::MessageId>& ids);
    // The batches are cut: the first `at_once` go out now, the rest in their turn.
    void cut(std::size_t at_once);
    // The batch's request goes out: a reader opening one of its messages waits from now on.
    void start(std::size_t batch);
    void end(std::size_t batch);

   private:
    BodyFetchesUnderWay& fetches_;
    std::mutex mutex_;
    std::map<std::size_t, std::vector<std::string>> batches_;
    std::set<std::size_t> started_;
    std::vector<std::string> cutting_;  // taken, the batches not yet cut
  };

  // Readers waiting now (for tests).
  std::size_t waiting() const;

 private:
  using Counts = std::unordered_map<std::string, std::size_t>;
  // One less of each key in `counts`, and the waiting readers woken.
  void let_go(Counts& counts, const std::vector<std::string>& keys);
  // Under the lock: a sync's request for the message goes out.
  void start_syncing(const std::string& key);

  mutable std::mutex mutex_;
  std::condition_variable ended_;
  Counts syncs_;
  Counts cutting_;
  // The readers waiting for a message, and whether a sync had it while they waited.
  struct Waiting {
    std::size_t readers = 0;
    bool under_way = false;
  };
  std::unordered_map<std::string, Waiting> waiting_;
  Counts readers_;
};

}  // namespace tovrin_sync
