#include "tovrin_sync/folder_refresh_policy.hpp"

#include <algorithm>
#include <utility>

namespace tovrin_sync {

FolderRefreshPolicy::FolderRefreshPolicy(bool on_battery, Clock clock)
    : refresh_interval_secs_(on_battery ? 1800 : 1200), clock_(std::move(clock)) {}

void FolderRefreshPolicy::mark_refreshed(const AccountId& account) {
  last_refreshed_.insert_or_assign(account_key(account), clock_());
}

bool FolderRefreshPolicy::should_refresh_folders(const AccountId& account, FolderRefreshTrigger trigger,
                                                 bool force) const {
  if (force) return true;
  switch (trigger) {
    case FolderRefreshTrigger::launch:
    case FolderRefreshTrigger::userRefresh:
    case FolderRefreshTrigger::networkRestore:
    case FolderRefreshTrigger::foreground:
      return true;
    case FolderRefreshTrigger::pushNotification:
      return false;
    case FolderRefreshTrigger::backgroundPoll:
      break;
  }
  auto it = last_refreshed_.find(account_key(account));
  if (it == last_refreshed_.end()) return true;
  const auto elapsed = whole_seconds_between(it->second, clock_());
  return elapsed >= 0 && static_cast<std::uint64_t>(elapsed) >= refresh_interval_secs_;
}

void FolderRefreshPolicy::set_background_interval_secs(std::uint64_t seconds) {
  refresh_interval_secs_ = std::max<std::uint64_t>(seconds, 60);
}

}  // namespace tovrin_sync
