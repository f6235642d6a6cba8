#include "tovrin_sync/mail_sync_orchestrator.hpp"

#include <algorithm>
#include <utility>

namespace tovrin_sync {
namespace {

constexpr MailDeltaPollSettings kConstrainedProfile{60, 120, 300, 180, 300, 900, 45, 2, 2};
constexpr MailDeltaPollSettings kDesktopProfile{15, 30, 120, 300, 300, 900, 15, 4, 3};

bool is_constrained(const OrchestratorConfigureSnapshot& s) {
  return s.platform == PlatformPolicy::ios || s.power_profile == PowerProfile::onBattery;
}

bool contains_account(const std::vector<AccountId>& ids, const AccountId& account) {
  return std::find(ids.begin(), ids.end(), account) != ids.end();
}

const AccountSnapshot* find_account(const std::vector<AccountSnapshot>& accounts, const AccountId& account) {
  for (const auto& a : accounts) {
    if (a.account_id == account) return &a;
  }
  return nullptr;
}

}  // namespace

FolderRefreshTrigger folder_refresh_trigger_for(SyncTrigger trigger) {
  switch (trigger) {
    case SyncTrigger::backgroundPoll: return FolderRefreshTrigger::backgroundPoll;
    case SyncTrigger::launch: return FolderRefreshTrigger::launch;
    case SyncTrigger::userRefresh: return FolderRefreshTrigger::userRefresh;
    case SyncTrigger::pushNotification: return FolderRefreshTrigger::pushNotification;
    case SyncTrigger::foreground: return FolderRefreshTrigger::foreground;
    case SyncTrigger::networkRestore: return FolderRefreshTrigger::networkRestore;
  }
  return FolderRefreshTrigger::backgroundPoll;
}

MailSyncOrchestrator::MailSyncOrchestrator(Clock clock) : clock_(std::move(clock)), folder_refresh_(false, clock_) {}

void MailSyncOrchestrator::configure(OrchestratorConfigureSnapshot snapshot) {
  const bool on_battery = snapshot.power_profile == PowerProfile::onBattery;
  folder_refresh_ = FolderRefreshPolicy(on_battery, clock_);
  // Every cycle configures again: an account whose poll settings did not change keeps its
  // scheduler (folder schedules, user activity, throttle), or every folder would be due each
  // time and the adaptive intervals would never take effect.
  auto previous = std::move(schedulers_);
  schedulers_.clear();
  const bool constrained = is_constrained(snapshot);
  const MailDeltaPollSettings& settings = constrained ? kConstrainedProfile : kDesktopProfile;
  const bool unified_inbox = snapshot.unified_role == MailboxRole::inbox;

  folders_by_account_.clear();
  for (std::size_t i = 0; i < snapshot.mailboxes.size(); ++i) {
    folders_by_account_[snapshot.mailboxes[i].account_id].push_back(i);
  }

  for (const auto& account : snapshot.accounts) {
    std::vector<const Mailbox*> folders;
    if (auto it = folders_by_account_.find(account.account_id); it != folders_by_account_.end()) {
      for (auto i : it->second) folders.push_back(&snapshot.mailboxes[i]);
    }
    if (folders.empty()) continue;

    std::vector<MailboxId> monitored;
    if (constrained) {
      for (const auto* m : folders) {
        if (m->role == MailboxRole::inbox) {
          monitored.push_back(m->id);
          break;
        }
      }
      if (snapshot.selected_mailbox_id) {
        const auto& selected = *snapshot.selected_mailbox_id;
        const bool is_own = std::any_of(folders.begin(), folders.end(), [&](const Mailbox* m) { return m->id == selected; });
        if (is_own && std::find(monitored.begin(), monitored.end(), selected) == monitored.end()) {
          monitored.push_back(selected);
        }
      }
    } else if (unified_inbox) {
      for (const auto* m : folders) {
        if (m->role == MailboxRole::inbox) monitored.push_back(m->id);
      }
    } else {
      for (const auto* m : folders) {
        switch (m->role) {
          case MailboxRole::inbox:
          case MailboxRole::sent:
          case MailboxRole::drafts:
          case MailboxRole::trash:
          case MailboxRole::archive:
          case MailboxRole::spam:
            monitored.push_back(m->id);
            break;
          default:
            break;
        }
      }
    }
    if (monitored.empty()) continue;

    std::optional<MailboxId> inbox;
    for (const auto* m : folders) {
      if (m->role == MailboxRole::inbox) {
        inbox = m->id;
        break;
      }
    }

    auto kept = previous.find(account_key(account.account_id));
    MailDeltaPollScheduler scheduler = kept != previous.end() && kept->second.settings() == settings
                                           ? std::move(kept->second)
                                           : MailDeltaPollScheduler(settings, clock_);
    // A kept scheduler forgets its old active folder; folders still monitored keep their state.
    scheduler.set_active_folder(std::nullopt);
    scheduler.set_monitored_folders(monitored, inbox);

    std::optional<MailboxId> active;
    if (snapshot.power_profile == PowerProfile::pluggedIn && unified_inbox) {
      active = inbox;
    } else if (snapshot.selected_account_id && *snapshot.selected_account_id == account.account_id) {
      active = snapshot.selected_mailbox_id;
    } else {
      active = inbox;
    }
    if (active) scheduler.set_active_folder(active);

    schedulers_.insert_or_assign(account_key(account.account_id), std::move(scheduler));
  }
  snapshot_ = std::move(snapshot);
}

std::uint64_t MailSyncOrchestrator::next_interval() const {
  const bool on_battery = snapshot_ && snapshot_->power_profile == PowerProfile::onBattery;
  std::uint64_t next = on_battery ? 300 : 120;
  for (const auto& [key, scheduler] : schedulers_) next = std::min(next, scheduler.next_poll_interval_secs());
  if (!schedulers_.empty() && next < 5) next = 5;
  return next;
}

SyncTickResult MailSyncOrchestrator::not_configured() const {
  return SyncTickResult{{}, 120, std::string("not configured")};
}

std::vector<SyncWorkItem> MailSyncOrchestrator::message_work_for_role(MailboxRole role, SyncTrigger trigger) const {
  std::vector<SyncWorkItem> items;
  if (!snapshot_) return items;
  for (const auto& account : snapshot_->accounts) {
    // Leaving an account out of the unified folders leaves it out of their lists only: its inbox
    // still gets new mail, shown or not.
    if (!account.included_in_unified && role != MailboxRole::inbox) continue;
    std::vector<MailboxId> due;
    const MailDeltaPollScheduler* scheduler = nullptr;
    if (trigger == SyncTrigger::backgroundPoll) {
      if (auto it = schedulers_.find(account_key(account.account_id)); it != schedulers_.end()) {
        scheduler = &it->second;
        due = scheduler->folders_due_for_sync();
      }
    }
    auto folders = folders_by_account_.find(account.account_id);
    if (folders == folders_by_account_.end()) continue;
    for (auto i : folders->second) {
      const auto& m = snapshot_->mailboxes[i];
      if (m.role != role) continue;
      if (scheduler && std::find(due.begin(), due.end(), m.id) == due.end()) continue;
      items.push_back(SyncWorkItem{account.account_id, m.id, false, trigger});
    }
  }
  return items;
}

std::vector<SyncWorkItem> MailSyncOrchestrator::shown_role_and_inbox_work(SyncTrigger trigger) const {
  // New mail is fetched whatever is shown: a unified folder other than the inbox brings the
  // inboxes along, or their mail would wait until the inbox is shown again.
  const MailboxRole shown = snapshot_->unified_role.value_or(MailboxRole::inbox);
  auto items = message_work_for_role(shown, trigger);
  if (shown != MailboxRole::inbox) {
    auto inboxes = message_work_for_role(MailboxRole::inbox, trigger);
    items.insert(items.end(), inboxes.begin(), inboxes.end());
  }
  return items;
}

std::vector<SyncWorkItem> MailSyncOrchestrator::folder_list_work(SyncTrigger trigger) const {
  std::vector<SyncWorkItem> items;
  for (const auto& account : snapshot_->accounts) {
    if (!account.included_in_unified) continue;
    items.push_back(SyncWorkItem{account.account_id, MailboxId{account.account_id, kFolderRefreshMailboxId}, true, trigger});
  }
  return items;
}

std::uint8_t MailSyncOrchestrator::launch_priority_rank(const std::vector<AccountSnapshot>& accounts,
                                                        const AccountId& account) {
  const auto* found = find_account(accounts, account);
  if (!found) return 2;
  switch (found->provider_type) {
    case ProviderType::microsoftGraph:
    case ProviderType::gmail:
      return 0;
    case ProviderType::exchangeEws:
      return 1;
    case ProviderType::imapSmtp:
      return 2;
  }
  return 2;
}

bool MailSyncOrchestrator::should_skip_ews_launch_message_sync(const SyncWorkItem& item) const {
  if (!snapshot_) return false;
  if (item.trigger != SyncTrigger::launch || item.refresh_folders) return false;
  if (item.mailbox_id.provider_mailbox_id == kFolderRefreshMailboxId) return false;
  if (snapshot_->platform != PlatformPolicy::macOs) return false;
  const auto* account = find_account(snapshot_->accounts, item.account_id);
  if (!account || account->provider_type != ProviderType::exchangeEws) return false;
  if (!contains_account(snapshot_->streaming_capable_account_ids, item.account_id)) return false;
  return std::any_of(snapshot_->mailbox_launch_snapshots.begin(), snapshot_->mailbox_launch_snapshots.end(),
                     [&](const MailboxLaunchSnapshot& s) {
                       return s.mailbox_id == item.mailbox_id && (s.local_message_count > 0 || s.has_sync_token);
                     });
}

std::vector<SyncWorkItem> MailSyncOrchestrator::finalize_work_plan(std::vector<SyncWorkItem> items,
                                                                   bool apply_launch_skip) const {
  if (apply_launch_skip) {
    std::erase_if(items, [&](const SyncWorkItem& item) { return should_skip_ews_launch_message_sync(item); });
  }
  const std::vector<AccountSnapshot> no_accounts;
  const auto& accounts = snapshot_ ? snapshot_->accounts : no_accounts;

  struct Keyed {
    std::uint8_t priority;
    std::string host;
    std::string storage;
    SyncWorkItem item;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(items.size());
  for (auto& item : items) {
    const auto* account = find_account(accounts, item.account_id);
    std::string host = account && account->ews_host_key ? *account->ews_host_key : account_key(item.account_id);
    keyed.push_back(Keyed{launch_priority_rank(accounts, item.account_id), std::move(host), storage_key(item.mailbox_id),
                          std::move(item)});
  }
  // Host key first, then priority, folder lists before folders, then storage key.
  std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    if (a.host != b.host) return a.host < b.host;
    if (a.priority != b.priority) return a.priority < b.priority;
    if (a.item.refresh_folders != b.item.refresh_folders) return a.item.refresh_folders;
    return a.storage < b.storage;
  });
  std::vector<SyncWorkItem> out;
  out.reserve(keyed.size());
  for (auto& k : keyed) out.push_back(std::move(k.item));
  return out;
}

SyncTickResult MailSyncOrchestrator::launch_plan(bool defer_non_inbox, bool with_folder_lists) const {
  if (!snapshot_) return not_configured();
  const auto trigger = SyncTrigger::launch;
  std::vector<SyncWorkItem> items;
  if (with_folder_lists) items = folder_list_work(trigger);
  auto append = [&](MailboxRole role) {
    auto more = message_work_for_role(role, trigger);
    items.insert(items.end(), more.begin(), more.end());
  };
  append(MailboxRole::inbox);
  const auto unified = snapshot_->unified_role;
  if (unified && *unified != MailboxRole::inbox) append(*unified);
  if (!defer_non_inbox) {
    for (auto role : {MailboxRole::sent, MailboxRole::drafts, MailboxRole::trash, MailboxRole::archive,
                      MailboxRole::spam}) {
      if (unified && *unified == role) continue;
      append(role);
    }
  }
  return SyncTickResult{finalize_work_plan(std::move(items), true), next_interval(), std::nullopt};
}

SyncTickResult MailSyncOrchestrator::plan_launch_sync(bool defer_non_inbox) const {
  return launch_plan(defer_non_inbox, true);
}

SyncTickResult MailSyncOrchestrator::plan_launch_message_sync(bool defer_non_inbox) const {
  return launch_plan(defer_non_inbox, false);
}

SyncTickResult MailSyncOrchestrator::user_refresh_plan(bool with_folder_lists) const {
  if (!snapshot_) return not_configured();
  const auto trigger = SyncTrigger::userRefresh;
  std::vector<SyncWorkItem> items;
  if (with_folder_lists) items = folder_list_work(trigger);
  auto more = shown_role_and_inbox_work(trigger);
  items.insert(items.end(), more.begin(), more.end());
  return SyncTickResult{finalize_work_plan(std::move(items), false), next_interval(), std::nullopt};
}

SyncTickResult MailSyncOrchestrator::plan_user_refresh() const { return user_refresh_plan(true); }

SyncTickResult MailSyncOrchestrator::plan_user_refresh_message_sync() const { return user_refresh_plan(false); }

SyncTickResult MailSyncOrchestrator::plan_background_tick() const {
  if (!snapshot_) return not_configured();
  const auto& s = *snapshot_;
  if (s.unified_role && s.platform == PlatformPolicy::macOs) {
    bool any_ews = false;
    bool all_streaming = true;
    for (const auto& a : s.accounts) {
      if (!a.included_in_unified || a.provider_type != ProviderType::exchangeEws) continue;
      any_ews = true;
      if (!contains_account(s.streaming_active_account_ids, a.account_id)) all_streaming = false;
    }
    if (any_ews && all_streaming) return SyncTickResult{{}, 600, std::string("all unified EWS accounts streaming")};
  }
  auto items = shown_role_and_inbox_work(SyncTrigger::backgroundPoll);
  return SyncTickResult{finalize_work_plan(std::move(items), false), next_interval(), std::nullopt};
}

SyncTickResult MailSyncOrchestrator::plan_push_notification(const AccountId& account, const MailboxId& mailbox) const {
  SyncTickResult result;
  result.work.push_back(SyncWorkItem{account, mailbox, false, SyncTrigger::pushNotification});
  result.next_interval_secs = snapshot_ ? next_interval() : 120;
  return result;
}

SyncTickResult MailSyncOrchestrator::plan_deferred_roles_sync(const std::vector<MailboxRole>& roles) const {
  if (!snapshot_) return not_configured();
  std::vector<SyncWorkItem> items;
  for (auto role : roles) {
    auto more = message_work_for_role(role, SyncTrigger::launch);
    items.insert(items.end(), more.begin(), more.end());
  }
  return SyncTickResult{finalize_work_plan(std::move(items), true), next_interval(), std::nullopt};
}

void MailSyncOrchestrator::record_sync_result(const MailboxId& mailbox, const SyncOutcome& outcome) {
  auto it = schedulers_.find(account_key(mailbox.account_id));
  if (it == schedulers_.end()) return;
  it->second.record_sync_result(mailbox, outcome.had_changes);
}

void MailSyncOrchestrator::record_user_activity() {
  for (auto& [key, scheduler] : schedulers_) scheduler.record_user_activity();
}

void MailSyncOrchestrator::mark_folders_refreshed(const AccountId& account) { folder_refresh_.mark_refreshed(account); }

bool MailSyncOrchestrator::should_refresh_folders(const AccountId& account, SyncTrigger trigger, bool force) const {
  return folder_refresh_.should_refresh_folders(account, folder_refresh_trigger_for(trigger), force);
}

}  // namespace tovrin_sync
