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

// The Exchange provider answers a folder list without one usable folder with its well-known
// folders by name ("ewsdf:" ids); a listing the server gave names every folder by its id.
bool stand_in_listing(const std::vector<Mailbox>& listed) {
  return std::all_of(listed.begin(), listed.end(),
                     [](const Mailbox& m) { return m.provider_mailbox_id.starts_with("ewsdf:"); });
}

}  // namespace

std::vector<Mailbox> confirmed_folder_list(const std::vector<Mailbox>& stored, std::vector<Mailbox> listed,
                                           const std::function<std::vector<Mailbox>()>& list_again) {
  // An empty listing changes nothing where it is stored, so it needs no second look.
  if (listed.empty()) return listed;
  // The stand-in folders are for an account that has none yet: where folders are stored, that
  // answer tells nothing about them, and storing it would drop them with their mail.
  if (stand_in_listing(listed) && std::any_of(stored.begin(), stored.end(), [](const Mailbox& m) {
        return !local_only(m.provider_mailbox_id) && !m.provider_mailbox_id.starts_with("ewsdf:");
      }))
    return {};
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
