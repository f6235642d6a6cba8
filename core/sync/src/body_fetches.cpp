/*
 * Lets a folder sync and the readers of single messages share body fetches instead of each going
 * its own way. One mutex guards counts by message storage key: fetches of syncs, messages a run is
 * still cutting into batches, and readers' claims. A run goes through take, assign, cut, start and
 * end; a reader waits for the sync's fetch or claims the message, and a claimed message is passed
 * over by take. A method that needs both mutexes locks the run's own first.
 */
#include "tovrin_sync/body_fetches.hpp"

#include <iterator>
#include <utility>

namespace tovrin_sync {

namespace {

// One less of the key; at none it leaves the map.
void count_down(std::unordered_map<std::string, std::size_t>& counts, const std::string& key) {
  // The key must go at zero because the other methods test only for its presence: a count of 2
  // drops to 1 and still blocks, the next call erases it. An unknown key is left alone.
  if (auto it = counts.find(key); it != counts.end() && --it->second == 0) counts.erase(it);
}

}  // namespace

BodyFetchesUnderWay& BodyFetchesUnderWay::shared() {
  static BodyFetchesUnderWay fetches;
  return fetches;
}

bool BodyFetchesUnderWay::under_way(const tovrin_domain::MessageId& id) const {
  std::lock_guard lock(mutex_);
  return syncs_.count(id.storage_key()) != 0;
}

bool BodyFetchesUnderWay::wait_for(const tovrin_domain::MessageId& id) {
  const std::string key = id.storage_key();
  std::unique_lock lock(mutex_);
  if (!syncs_.count(key)) return false;
  // Every run ends what it took, on any way out, so this wait ends with the sync's fetch.
  ended_.wait(lock, [&] { return !syncs_.count(key); });
  return true;
}

// True means a sync had the message under way at some point during the call. False means the
// caller now holds a claim, to be given back with release; claims are counted, so several readers
// may hold one message.
bool BodyFetchesUnderWay::wait_or_claim(const tovrin_domain::MessageId& id) {
  const std::string key = id.storage_key();
  std::unique_lock lock(mutex_);
  Waiting& mine = waiting_[key];
  ++mine.readers;
  if (syncs_.count(key)) mine.under_way = true;
  ended_.wait(lock, [&] { return !syncs_.count(key) && !cutting_.count(key); });
  // A sync that started and ended while this thread slept is told by the record it marked.
  const auto it = waiting_.find(key);
  const bool waited = it->second.under_way;
  if (--it->second.readers == 0) waiting_.erase(it);
  if (waited) return true;
  ++readers_[key];
  return false;
}

std::size_t BodyFetchesUnderWay::waiting() const {
  std::lock_guard lock(mutex_);
  std::size_t readers = 0;
  for (const auto& [key, waiting] : waiting_) readers += waiting.readers;
  return readers;
}

// The caller must hold mutex_. Only readers already waiting need the mark, as a later one finds
// the count itself.
void BodyFetchesUnderWay::start_syncing(const std::string& key) {
  ++syncs_[key];
  if (auto it = waiting_.find(key); it != waiting_.end()) it->second.under_way = true;
}

void BodyFetchesUnderWay::release(const tovrin_domain::MessageId& id) {
  std::lock_guard lock(mutex_);
  count_down(readers_, id.storage_key());
}

// Locks the mutex itself, so callers must have let go of it. All waiters are woken because those
// of every key share one condition.
void BodyFetchesUnderWay::let_go(Counts& counts, const std::vector<std::string>& keys) {
  if (keys.empty()) return;
  {
    std::lock_guard lock(mutex_);
    for (const auto& key : keys) count_down(counts, key);
  }
  ended_.notify_all();
}

// A run that ends early, by an exception say, still gives back what it took, or waiters would
// sleep on. Only started batches were counted in syncs_, so only their keys are counted down
// there.
BodyFetchesUnderWay::Run::~Run() {
  std::vector<std::string> left;
  {
    std::lock_guard lock(mutex_);
    for (const std::size_t batch : started_)
      if (auto it = batches_.find(batch); it != batches_.end())
        left.insert(left.end(), std::make_move_iterator(it->second.begin()), std::make_move_iterator(it->second.end()));
    started_.clear();
    batches_.clear();
  }
  fetches_.let_go(fetches_.syncs_, left);
  fetches_.let_go(fetches_.cutting_, std::exchange(cutting_, {}));
}

std::vector<bool> BodyFetchesUnderWay::Run::take(const std::vector<tovrin_domain::MessageId>& ids) {
  std::vector<bool> taken(ids.size(), false);
  std::lock_guard own(mutex_);
  std::lock_guard lock(fetches_.mutex_);
  for (std::size_t i = 0; i < ids.size(); ++i) {
    std::string key = ids[i].storage_key();
    if (fetches_.readers_.count(key)) continue;
    ++fetches_.cutting_[key];
    cutting_.push_back(std::move(key));
    taken[i] = true;
  }
  return taken;
}

void BodyFetchesUnderWay::Run::cut(std::size_t at_once) {
  std::vector<std::string> cut;
  {
    std::lock_guard own(mutex_);
    std::lock_guard lock(fetches_.mutex_);
    for (auto& [batch, keys] : batches_) {
      // Relies on batches_ running in ascending order: with at_once 2, batches 0 and 1 start here
      // and batch 2 is left to start().
      if (batch >= at_once) break;
      if (started_.insert(batch).second)
        for (const auto& key : keys) fetches_.start_syncing(key);
    }
    cut = std::exchange(cutting_, {});
  }
  // Those started are under way before the cut ends, so no reader waiting for it claims them.
  fetches_.let_go(fetches_.cutting_, cut);
}

void BodyFetchesUnderWay::Run::assign(std::size_t batch, const std::vector<tovrin_domain::MessageId>& ids) {
  std::vector<std::string> keys;
  keys.reserve(ids.size());
  for (const auto& id : ids) keys.push_back(id.storage_key());
  std::lock_guard lock(mutex_);
  batches_[batch] = std::move(keys);
}

void BodyFetchesUnderWay::Run::start(std::size_t batch) {
  std::lock_guard own(mutex_);
  auto it = batches_.find(batch);
  // A batch counts as started once, whether by cut or here, which matches the single count down in
  // end.
  if (it == batches_.end() || !started_.insert(batch).second) return;
  std::lock_guard lock(fetches_.mutex_);
  for (const auto& key : it->second) fetches_.start_syncing(key);
}

void BodyFetchesUnderWay::Run::end(std::size_t batch) {
  std::vector<std::string> keys;
  {
    std::lock_guard lock(mutex_);
    auto it = batches_.find(batch);
    if (it == batches_.end()) return;
    // A batch that never started has nothing in syncs_, so its keys stay empty and let_go returns
    // at once.
    if (started_.erase(batch)) keys = std::move(it->second);
    batches_.erase(it);
  }
  fetches_.let_go(fetches_.syncs_, keys);
}

}  // namespace tovrin_sync
