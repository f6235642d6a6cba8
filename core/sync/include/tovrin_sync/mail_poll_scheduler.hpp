/*
 * Keeps a poll state for each monitored folder and works out, from that state, the settings and
 * the clock, which folders are due and how long to wait. The owner sets the folders, asks for the
 * due ones, syncs them and reports back through record_sync_result. User activity and throttling
 * are kept once for the whole scheduler, not per folder.
 */
#pragma once
// How often each monitored folder of one account is polled for changes.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tovrin_sync/domain.hpp"

namespace tovrin_sync {

enum class PowerProfile { pluggedIn, onBattery };

struct MailDeltaPollSettings {
  std::uint64_t base_interval_secs = 15;
  std::uint64_t max_interval_secs = 30;
  std::uint64_t background_interval_secs = 120;
  std::uint64_t idle_after_secs = 300;
  std::uint64_t idle_min_interval_secs = 300;
  std::uint64_t idle_max_interval_secs = 900;
  std::uint64_t fast_interval_secs = 15;
  std::uint32_t fast_poll_count = 4;
  std::uint32_t empty_poll_threshold = 3;
  friend bool operator==(const MailDeltaPollSettings&, const MailDeltaPollSettings&) = default;
};

struct FolderPollState {
  MailboxId mailbox_id;
  // Starts at the epoch, so against a present-day clock a new state looks decades old, far beyond
  // the longest default interval of 900 seconds.
  Timestamp last_sync_at = unix_epoch();
  Timestamp last_change_at = unix_epoch();
  std::uint32_t consecutive_empty_polls = 0;
  std::uint32_t fast_polls_remaining = 0;
  bool is_background = true;
};

class MailDeltaPollScheduler {
 public:
  MailDeltaPollScheduler(MailDeltaPollSettings settings, Clock clock);

  void set_monitored_folders(const std::vector<MailboxId>& folders, const std::optional<MailboxId>& active);
  void set_active_folder(const std::optional<MailboxId>& active);

  std::uint64_t interval_secs(const FolderPollState& state) const;
  std::uint64_t next_poll_interval_secs() const;
  std::vector<MailboxId> folders_due_for_sync() const;

  void record_sync_result(const MailboxId& folder, bool had_changes);
  void record_user_activity();
  void record_throttle(std::uint64_t seconds);

  const MailDeltaPollSettings& settings() const { return settings_; }
  const std::optional<std::string>& active_folder_key() const { return active_folder_key_; }
  const std::map<std::string, FolderPollState>& folders() const { return folders_; }
  Timestamp last_user_activity_at() const { return last_user_activity_at_; }

 private:
  // Remaining whole seconds of a throttle at least one second ahead, else none.
  std::optional<std::uint64_t> throttle_remaining(const Timestamp& now) const;
  // Takes the time from its caller, so several folders can be measured against one reading of the
  // clock.
  std::uint64_t interval_at(const FolderPollState& state, const Timestamp& now) const;

  std::optional<std::string> active_folder_key_;
  std::map<std::string, FolderPollState> folders_;
  MailDeltaPollSettings settings_;
  Timestamp last_user_activity_at_;
  // One deadline for all folders; with less than a second left, say 0.9, throttle_remaining
  // already answers none.
  std::optional<Timestamp> throttle_until_;
  Clock clock_;
};

}  // namespace tovrin_sync
