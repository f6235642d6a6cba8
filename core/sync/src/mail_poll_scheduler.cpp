#include "tovrin_sync/mail_poll_scheduler.hpp"

#include <algorithm>
#include <limits>
#include <utility>

namespace tovrin_sync {

MailDeltaPollScheduler::MailDeltaPollScheduler(MailDeltaPollSettings settings, Clock clock)
    : settings_(settings), last_user_activity_at_(clock()), clock_(std::move(clock)) {}

void MailDeltaPollScheduler::set_monitored_folders(const std::vector<MailboxId>& folders,
                                                   const std::optional<MailboxId>& active) {
  active_folder_key_ = active ? std::optional<std::string>(storage_key(*active)) : std::nullopt;
  std::map<std::string, FolderPollState> next;
  for (const auto& folder : folders) {
    auto key = storage_key(folder);
    FolderPollState state;
    if (auto old = folders_.find(key); old != folders_.end()) {
      state = std::move(old->second);
      folders_.erase(old);
    } else {
      state.mailbox_id = folder;
    }
    next.insert_or_assign(std::move(key), std::move(state));
  }
  folders_ = std::move(next);
}

void MailDeltaPollScheduler::set_active_folder(const std::optional<MailboxId>& active) {
  active_folder_key_ = active ? std::optional<std::string>(storage_key(*active)) : std::nullopt;
  for (auto& [key, state] : folders_) state.is_background = !active_folder_key_ || key != *active_folder_key_;
}

std::optional<std::uint64_t> MailDeltaPollScheduler::throttle_remaining(const Timestamp& now) const {
  if (!throttle_until_) return std::nullopt;
  const auto remaining = whole_seconds_between(now, *throttle_until_);
  if (remaining < 1) return std::nullopt;
  return static_cast<std::uint64_t>(remaining);
}

std::uint64_t MailDeltaPollScheduler::interval_at(const FolderPollState& state, const Timestamp& now) const {
  if (auto remaining = throttle_remaining(now)) return *remaining;

  const std::int64_t idle = whole_seconds_between(last_user_activity_at_, now);
  if (idle > 0 && static_cast<std::uint64_t>(idle) > settings_.idle_after_secs) {
    if (settings_.idle_max_interval_secs <= settings_.idle_after_secs) return settings_.idle_min_interval_secs;
    const double over = static_cast<double>(static_cast<std::uint64_t>(idle) - settings_.idle_after_secs);
    const double span = static_cast<double>(settings_.idle_max_interval_secs - settings_.idle_after_secs);
    const double ratio = std::min(over / span, 1.0);
    const double range = static_cast<double>(settings_.idle_max_interval_secs) -
                         static_cast<double>(settings_.idle_min_interval_secs);
    const double answer = static_cast<double>(settings_.idle_min_interval_secs) + static_cast<double>(
                                                                                      static_cast<std::int64_t>(ratio * range));
    return answer <= 0 ? 0 : static_cast<std::uint64_t>(answer);
  }

  if (state.is_background) return settings_.background_interval_secs;
  if (state.fast_polls_remaining > 0) return settings_.fast_interval_secs;
  const std::uint64_t empty = state.consecutive_empty_polls;
  const std::uint64_t threshold = settings_.empty_poll_threshold;
  if (empty < threshold) return settings_.base_interval_secs;
  return std::min(settings_.max_interval_secs, settings_.base_interval_secs + 5 * (empty - threshold));
}

std::uint64_t MailDeltaPollScheduler::interval_secs(const FolderPollState& state) const {
  return interval_at(state, clock_());
}

std::uint64_t MailDeltaPollScheduler::next_poll_interval_secs() const {
  const auto now = clock_();
  if (auto remaining = throttle_remaining(now)) return *remaining;
  std::uint64_t next = settings_.background_interval_secs;
  for (const auto& [key, state] : folders_) next = std::min(next, interval_at(state, now));
  return std::max<std::uint64_t>(next, 5);
}

std::vector<MailboxId> MailDeltaPollScheduler::folders_due_for_sync() const {
  const auto now = clock_();
  std::vector<MailboxId> active;
  std::vector<MailboxId> rest;
  // The map is ordered by storage key, byte by byte.
  for (const auto& [key, state] : folders_) {
    const auto since = whole_seconds_between(state.last_sync_at, now);
    const auto interval = interval_at(state, now);
    const bool due = since >= 0 && static_cast<std::uint64_t>(since) >= interval;
    if (!due) continue;
    if (active_folder_key_ && key == *active_folder_key_) {
      active.push_back(state.mailbox_id);
    } else {
      rest.push_back(state.mailbox_id);
    }
  }
  active.insert(active.end(), rest.begin(), rest.end());
  return active;
}

void MailDeltaPollScheduler::record_sync_result(const MailboxId& folder, bool had_changes) {
  auto it = folders_.find(storage_key(folder));
  if (it == folders_.end()) return;
  auto& state = it->second;
  const auto now = clock_();
  state.last_sync_at = now;
  if (had_changes) {
    state.last_change_at = now;
    state.consecutive_empty_polls = 0;
    state.fast_polls_remaining = settings_.fast_poll_count;
  } else {
    if (state.consecutive_empty_polls < std::numeric_limits<std::uint32_t>::max()) ++state.consecutive_empty_polls;
    if (state.fast_polls_remaining > 0) --state.fast_polls_remaining;
  }
}

void MailDeltaPollScheduler::record_user_activity() { last_user_activity_at_ = clock_(); }

void MailDeltaPollScheduler::record_throttle(std::uint64_t seconds) {
  const auto span = std::min<std::uint64_t>(std::max<std::uint64_t>(seconds, 30),
                                            static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()));
  throttle_until_ = add_seconds(clock_(), static_cast<std::int64_t>(span));
}

}  // namespace tovrin_sync
