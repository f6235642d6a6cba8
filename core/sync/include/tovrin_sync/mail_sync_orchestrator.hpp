/*
 * Plans mail sync but performs none. The owner hands configure a snapshot of accounts and folders,
 * asks a plan method for work items, runs them elsewhere, then reports through record_sync_result
 * and mark_folders_refreshed. The poll schedulers and the folder refresh policy carry state from
 * one plan to the next, while the plan methods themselves are const.
 */
#pragma once
// The mail sync planner: turns a snapshot of accounts and folders plus a trigger into work items.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "tovrin_sync/domain.hpp"
#include "tovrin_sync/folder_refresh_policy.hpp"
#include "tovrin_sync/mail_poll_scheduler.hpp"
#include "tovrin_sync/sync_outcome.hpp"

namespace tovrin_sync {

enum class SyncTrigger { backgroundPoll, launch, userRefresh, pushNotification, foreground, networkRestore };
enum class PlatformPolicy { macOs, ios };

// Provider mailbox id of the pseudo folder that stands for an account's folder list.
inline constexpr const char* kFolderRefreshMailboxId = "__folder_refresh__";

struct SyncWorkItem {
  AccountId account_id;
  // A real folder, or the pseudo folder kFolderRefreshMailboxId when the item stands for the
  // account's folder list.
  MailboxId mailbox_id;
  bool refresh_folders = false;
  SyncTrigger trigger = SyncTrigger::backgroundPoll;

  // Compares all four fields, so two items for the same folder with different triggers are not
  // equal.
  friend bool operator==(const SyncWorkItem&, const SyncWorkItem&) = default;
};

struct SyncTickResult {
  std::vector<SyncWorkItem> work;
  std::uint64_t next_interval_secs = 0;
  std::optional<std::string> skipped_reason;
};

struct AccountSnapshot {
  AccountId account_id;
  ProviderType provider_type = ProviderType::imapSmtp;
  bool included_in_unified = false;
  std::optional<std::string> ews_host_key;
};

struct MailboxLaunchSnapshot {
  MailboxId mailbox_id;
  std::uint32_t local_message_count = 0;
  bool has_sync_token = false;
};

struct OrchestratorConfigureSnapshot {
  std::vector<AccountSnapshot> accounts;
  std::vector<Mailbox> mailboxes;
  std::optional<MailboxRole> unified_role;
  PowerProfile power_profile = PowerProfile::pluggedIn;
  PlatformPolicy platform = PlatformPolicy::macOs;
  std::vector<AccountId> streaming_active_account_ids;
  std::vector<AccountId> streaming_capable_account_ids;
  std::vector<AccountId> direct_push_active_account_ids;
  std::optional<AccountId> selected_account_id;
  std::optional<MailboxId> selected_mailbox_id;
  std::vector<MailboxLaunchSnapshot> mailbox_launch_snapshots;
};

// The two enums share their names but not their order, so a cast by number would go wrong:
// networkRestore is 5 in SyncTrigger, and 5 in FolderRefreshTrigger is foreground.
FolderRefreshTrigger folder_refresh_trigger_for(SyncTrigger trigger);

// Holds no lock, and the const plan methods read state that configure and the record methods
// change, so use from several threads needs locking by the caller.
class MailSyncOrchestrator {
 public:
  explicit MailSyncOrchestrator(Clock clock = system_clock());

  // Takes its own copy of the snapshot: later changes to the caller's accounts or folders are not
  // seen until configure is called again.
  void configure(OrchestratorConfigureSnapshot snapshot);

  SyncTickResult plan_launch_sync(bool defer_non_inbox) const;
  SyncTickResult plan_launch_message_sync(bool defer_non_inbox) const;
  SyncTickResult plan_user_refresh() const;
  SyncTickResult plan_user_refresh_message_sync() const;
  SyncTickResult plan_background_tick() const;
  SyncTickResult plan_push_notification(const AccountId& account, const MailboxId& mailbox) const;
  SyncTickResult plan_deferred_roles_sync(const std::vector<MailboxRole>& roles) const;

  void record_sync_result(const MailboxId& mailbox, const SyncOutcome& outcome);
  void record_user_activity();
  void mark_folders_refreshed(const AccountId& account);
  bool should_refresh_folders(const AccountId& account, SyncTrigger trigger, bool force) const;

  std::vector<SyncWorkItem> message_work_for_role(MailboxRole role, SyncTrigger trigger) const;
  // The shown unified role's work (the inbox when none), and the inboxes' when another role is shown.
  std::vector<SyncWorkItem> shown_role_and_inbox_work(SyncTrigger trigger) const;
  std::vector<SyncWorkItem> finalize_work_plan(std::vector<SyncWorkItem> items, bool apply_launch_skip) const;
  bool should_skip_ews_launch_message_sync(const SyncWorkItem& item) const;
  // Static, so the rank rests on the account list passed in and not on the stored snapshot.
  static std::uint8_t launch_priority_rank(const std::vector<AccountSnapshot>& accounts, const AccountId& account);

  // Has no value before the first configure, so test it before reading through it.
  const std::optional<OrchestratorConfigureSnapshot>& snapshot() const { return snapshot_; }
  const std::map<std::string, MailDeltaPollScheduler>& schedulers() const { return schedulers_; }
  const FolderRefreshPolicy& folder_refresh() const { return folder_refresh_; }

 private:
  std::uint64_t next_interval() const;
  std::vector<SyncWorkItem> folder_list_work(SyncTrigger trigger) const;
  SyncTickResult not_configured() const;
  SyncTickResult launch_plan(bool defer_non_inbox, bool with_folder_lists) const;
  SyncTickResult user_refresh_plan(bool with_folder_lists) const;

  std::optional<OrchestratorConfigureSnapshot> snapshot_;
  // Positions in the snapshot's mailboxes of each account's folders, in snapshot order.
  std::unordered_map<AccountId, std::vector<std::size_t>> folders_by_account_;
  std::map<std::string, MailDeltaPollScheduler> schedulers_;
  // Must stay declared before folder_refresh_: members are initialised in declaration order, and a
  // policy built from clock_ needs it to exist already.
  Clock clock_;
  FolderRefreshPolicy folder_refresh_;
};

}  // namespace tovrin_sync
