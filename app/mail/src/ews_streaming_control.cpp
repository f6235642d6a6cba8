/*
 * Keeps one streaming coordinator per account and a set of the accounts whose stream has proved
 * alive. Heartbeats and failures move accounts in and out of that set, and a change to it emits
 * reconfigureRequested. Listeners can then read the set through streamingActiveAccountIds.
 */
#include "tovrin_app_mail/ews_streaming_control.hpp"

#include <QTimer>

namespace tovrin_app {

EwsStreamingControl::EwsStreamingControl(Factory factory, CapableAccounts capable, QObject* parent)
    : QObject(parent), factory_(std::move(factory)), capable_(std::move(capable)) {}

void EwsStreamingControl::startEwsStreamingIfNeeded() {
  for (const auto& id : capable_()) {
    if (coordinators_.contains(id)) continue;
    auto c = factory_(id);
    if (!c) continue;
    // Stored before start(), so a heartbeat that arrives during the start already finds its
    // account; heartbeatReceived ignores unknown ones.
    auto& slot = coordinators_[id];
    slot = std::move(c);
    slot->start();
  }
  emit reconfigureRequested();
}

void EwsStreamingControl::restartEwsStreaming(const AccountID& accountId) {
  if (auto it = coordinators_.find(accountId); it != coordinators_.end()) {
    // Not streaming again until the new stream's first heartbeat.
    setActive(accountId, false);
    it->second->restart();
    return;
  }
  // Without a coordinator yet, one is created only if the account is still listed as capable.
  for (const auto& id : capable_()) {
    if (id != accountId) continue;
    if (auto c = factory_(id)) {
      auto& slot = coordinators_[id];
      slot = std::move(c);
      slot->start();
    }
    return;
  }
}

void EwsStreamingControl::debouncedRestartEwsStreaming(const AccountID& accountId) {
  // Only the latest request restarts. After three quick calls the count is 3, so the callbacks
  // holding 1 and 2 return and the third does the work.
  const quint64 request = ++restartRequests_[accountId];
  auto restart = [this, accountId, request] {
    const auto it = restartRequests_.find(accountId);
    if (it == restartRequests_.end() || it->second != request) return;  // a newer request waits
    restartRequests_.erase(it);
    restartEwsStreaming(accountId);
  };
  if (wait_)
    wait_(kRestartDebounce, std::move(restart));
  else
    QTimer::singleShot(kRestartDebounce, this, std::move(restart));
}

void EwsStreamingControl::stopEwsStreaming() {
  for (auto& [id, c] : coordinators_) c->stop();
  coordinators_.clear();
  if (!active_.empty()) {
    active_.clear();
    emit reconfigureRequested();
  }
}

void EwsStreamingControl::heartbeatReceived(const AccountID& accountId) {
  // A heartbeat of a stream that was stopped meanwhile counts for nothing.
  if (coordinators_.contains(accountId)) setActive(accountId, true);
}

void EwsStreamingControl::streamFailed(const AccountID& accountId) { setActive(accountId, false); }

std::vector<AccountID> EwsStreamingControl::streamingActiveAccountIds() const {
  return std::vector<AccountID>(active_.begin(), active_.end());
}

void EwsStreamingControl::setActive(const AccountID& accountId, bool active) {
  // Repeated heartbeats insert nothing new and therefore emit nothing.
  const bool changed = active ? active_.insert(accountId).second : active_.erase(accountId) > 0;
  if (changed) emit reconfigureRequested();
}

}  // namespace tovrin_app
