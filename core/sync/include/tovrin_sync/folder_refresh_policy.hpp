#pragma once
// Remembers when each account's folder list was last refreshed.
#include <cstdint>
#include <map>
#include <string>

#include "tovrin_sync/domain.hpp"

namespace tovrin_sync {

enum class FolderRefreshTrigger { backgroundPoll, launch, userRefresh, networkRestore, pushNotification, foreground };

class FolderRefreshPolicy {
 public:
  FolderRefreshPolicy(bool on_battery, Clock clock);

  void mark_refreshed(const AccountId& account);
  bool should_refresh_folders(const AccountId& account, FolderRefreshTrigger trigger, bool force) const;
  void set_background_interval_secs(std::uint64_t seconds);

  std::uint64_t refresh_interval_secs() const { return refresh_interval_secs_; }

 private:
  std::map<std::string, Timestamp> last_refreshed_;
  std::uint64_t refresh_interval_secs_;
  Clock clock_;
};

}  // namespace tovrin_sync

#include <functional>
#include <vector>

namespace tovrin_sync {

// The folder list to store after a listing that answered `listed`. A stored folder the listing
// leaves out goes only when a second listing (`list_again`, asked only then) leaves it out too:
// one short answer hides no folder with its mail. Local-only folders are never listed and never
// count as left out. A listing of stand-in folders only (an Exchange answer without one usable
// folder) changes nothing where folders are stored: the answer is empty then.
std::vector<tovrin_domain::Mailbox> confirmed_folder_list(
    const std::vector<tovrin_domain::Mailbox>& stored, std::vector<tovrin_domain::Mailbox> listed,
    const std::function<std::vector<tovrin_domain::Mailbox>()>& list_again);

}  // namespace tovrin_sync
