#pragma once
// Exchange streaming per account: one coordinator per account that can stream, created and
// started at start-up (and when the network returns or after wake), restarted after folder
// changes, all stopped before the account providers are rebuilt. An account counts as
// streaming only once its stream has sent a heartbeat since it was (re)started, so a stream
// that fails silently never stops background polling for its account. GUI thread only.
//
// Per account: none -> started (not streaming) -> heartbeat (streaming)
//              restart or failure -> started (not streaming); stopAll -> none.

#include <QObject>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "tovrin_app/ids.hpp"

namespace tovrin_app {

// What the control needs of one account's streaming coordinator.
class StreamingCoordinator {
 public:
  virtual ~StreamingCoordinator() = default;
  virtual void start() = 0;
  virtual void restart() = 0;
  virtual void stop() = 0;
};

class EwsStreamingControl : public QObject {
  Q_OBJECT

 public:
  // Builds an account's coordinator; nothing when the account cannot stream.
  using Factory = std::function<std::unique_ptr<StreamingCoordinator>(const AccountID&)>;
  // Accounts that can stream (those with a streaming transport).
  using CapableAccounts = std::function<std::vector<AccountID>()>;

  EwsStreamingControl(Factory factory, CapableAccounts capable, QObject* parent = nullptr);

  void startEwsStreamingIfNeeded();
  void restartEwsStreaming(const AccountID& accountId);
  void stopEwsStreaming();

  // After the account's folder hierarchy changed: its streaming restarts 2 s after the last such
  // request (an earlier pending one is dropped), so it listens to the folders as they are now.
  static constexpr std::chrono::seconds kRestartDebounce{2};
  void debouncedRestartEwsStreaming(const AccountID& accountId);
  // Calls `then` on this object's thread after the wait; nothing: a timer.
  void setRestartWait(std::function<void(std::chrono::milliseconds, std::function<void()> then)> wait) {
    wait_ = std::move(wait);
  }

  // What the coordinators report.
  void heartbeatReceived(const AccountID& accountId);
  void streamFailed(const AccountID& accountId);

  // For the orchestrator's configuration: accounts that can stream, and those whose stream is
  // healthy.
  std::vector<AccountID> streamingCapableAccountIds() const { return capable_(); }
  std::vector<AccountID> streamingActiveAccountIds() const;
  bool hasCoordinator(const AccountID& accountId) const { return coordinators_.contains(accountId); }

 signals:
  // The orchestrator's configuration should be sent again.
  void reconfigureRequested();

 private:
  void setActive(const AccountID& accountId, bool active);

  Factory factory_;
  CapableAccounts capable_;
  std::map<AccountID, std::unique_ptr<StreamingCoordinator>> coordinators_;
  std::set<AccountID> active_;
  std::function<void(std::chrono::milliseconds, std::function<void()>)> wait_;
  std::map<AccountID, quint64> restartRequests_;
};

}  // namespace tovrin_app
