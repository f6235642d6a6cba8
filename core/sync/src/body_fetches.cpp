#include "tovrin_sync/body_fetches.hpp"

#include <utility>

namespace tovrin_sync {

BodyFetchesUnderWay& BodyFetchesUnderWay::shared() {
  static BodyFetchesUnderWay fetches;
  return fetches;
}

bool BodyFetchesUnderWay::under_way(const tovrin_domain::MessageId& id) const {
  std::lock_guard lock(mutex_);
  return counts_.count(id.storage_key()) != 0;
}

bool BodyFetchesUnderWay::wait_for(const tovrin_domain::MessageId& id) {
  const std::string key = id.storage_key();
  std::unique_lock lock(mutex_);
  if (!counts_.count(key)) return false;
  // Every run ends what it began, on any way out, so this wait ends with the sync's fetch.
  ended_.wait(lock, [&] { return !counts_.count(key); });
  return true;
}

void BodyFetchesUnderWay::add(const std::vector<std::string>& keys) {
  std::lock_guard lock(mutex_);
  for (const auto& key : keys) ++counts_[key];
}

void BodyFetchesUnderWay::remove(const std::vector<std::string>& keys) {
  {
    std::lock_guard lock(mutex_);
    for (const auto& key : keys)
      if (auto it = counts_.find(key); it != counts_.end() && --it->second == 0) counts_.erase(it);
  }
  ended_.notify_all();
}

BodyFetchesUnderWay::Run::~Run() {
  std::vector<std::string> left;
  {
    std::lock_guard lock(mutex_);
    for (auto& [batch, keys] : open_) left.insert(left.end(), keys.begin(), keys.end());
    open_.clear();
  }
  fetches_.remove(left);
}

void BodyFetchesUnderWay::Run::begin(std::size_t batch, const std::vector<tovrin_domain::MessageId>& ids) {
  std::vector<std::string> keys;
  keys.reserve(ids.size());
  for (const auto& id : ids) keys.push_back(id.storage_key());
  {
    std::lock_guard lock(mutex_);
    auto& open = open_[batch];
    if (!open.empty()) return;  // begun already
    open = keys;
  }
  fetches_.add(keys);
}

void BodyFetchesUnderWay::Run::end(std::size_t batch) {
  std::vector<std::string> keys;
  {
    std::lock_guard lock(mutex_);
    auto it = open_.find(batch);
    if (it == open_.end()) return;
    keys = std::move(it->second);
    open_.erase(it);
  }
  fetches_.remove(keys);
}

}  // namespace tovrin_sync
