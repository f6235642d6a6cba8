#include "tovrin_sync/folder_refresh_policy.hpp"

#include <algorithm>
#include <set>
#include <string>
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

namespace {

bool local_only(const std::string& provider_mailbox_id) {
  return provider_mailbox_id == "local-outbox" || provider_mailbox_id.starts_with("local:");
}

}  // namespace

std::vector<Mailbox> confirmed_folder_list(const std::vector<Mailbox>& stored, std::vector<Mailbox> listed,
                                           const std::function<std::vector<Mailbox>()>& list_again) {
  // An empty listing changes nothing where it is stored, so it needs no second look.
  if (listed.empty()) return listed;
  std::set<std::string> named;
  for (const auto& m : listed) named.insert(m.provider_mailbox_id);
  const bool leaves_one_out = std::any_of(stored.begin(), stored.end(), [&](const Mailbox& m) {
    return !local_only(m.provider_mailbox_id) && !named.count(m.provider_mailbox_id);
  });
  if (!leaves_one_out) return listed;
  for (auto& m : list_again())
    if (named.insert(m.provider_mailbox_id).second) listed.push_back(std::move(m));
  return listed;
}

}  // namespace tovrin_sync
