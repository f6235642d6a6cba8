#pragma once
// The message bodies a folder's sync is fetching and has not yet stored, for the whole process.
// A reader about to fetch one of them waits for the stored copy instead of fetching a second
// one beside it (a large message would be held twice over).
#include <condition_variable>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "tovrin_sync/domain.hpp"

namespace tovrin_sync {

class BodyFetchesUnderWay {
 public:
  static BodyFetchesUnderWay& shared();

  bool under_way(const tovrin_domain::MessageId& id) const;
  // Waits while a fetch of the message is under way. True when one was: it has ended since,
  // its body stored or its fetch failed (the caller reads the store to tell).
  bool wait_for(const tovrin_domain::MessageId& id);

  // One run's fetches: a batch is under way from when it is asked for until it is stored; what
  // is left ends with the run, however it ends.
  class Run {
   public:
    explicit Run(BodyFetchesUnderWay& fetches = shared()) : fetches_(fetches) {}
    ~Run();
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;
    void begin(std::size_t batch, const std::vector<tovrin_domain::MessageId>& ids);
    void end(std::size_t batch);

   private:
    BodyFetchesUnderWay& fetches_;
    std::mutex mutex_;
    std::map<std::size_t, std::vector<std::string>> open_;
  };

 private:
  void add(const std::vector<std::string>& keys);
  void remove(const std::vector<std::string>& keys);

  mutable std::mutex mutex_;
  std::condition_variable ended_;
  std::unordered_map<std::string, std::size_t> counts_;
};

}  // namespace tovrin_sync
