#pragma once
// Typed fronts of the core's three sync orchestrators and of one account's core sync session.
// Every blocking core call leaves the calling thread: plan, configure, prune and activity calls
// run on the given pool, executions on the orchestrator execution queue with the work's account
// active for the secrets callback. Answers come back as QFutures; errors (the core's
// SyncBridgeError, the codec's errors) travel in them unchanged. Nothing here logs or reports.

#include <QFuture>
#include <QThreadPool>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tovrin_app_sync/orchestrator_secrets_bridge.hpp"
#include "tovrin_app_sync/sync_records.hpp"
#include "tovrin_bindings/objects.hpp"

namespace tovrin_app {

class CoreMailSyncOrchestratorService {
 public:
  // Opens the core orchestrator on the database (throws SyncBridgeError).
  CoreMailSyncOrchestratorService(const std::string& storePath, std::shared_ptr<CoreOrchestratorSecretsBridge> bridge,
                                  QThreadPool& pool);
  CoreMailSyncOrchestratorService(std::shared_ptr<tovrin_bindings::CoreMailSyncOrchestratorProtocol> orchestrator,
                                  std::shared_ptr<CoreOrchestratorSecretsBridge> bridge, QThreadPool& pool);

  QFuture<void> configure(const OrchestratorConfigureSnapshot& snapshot);  // encodes before leaving
  QFuture<SyncTickResult> planLaunchSync(bool deferNonInbox);
  QFuture<SyncTickResult> planLaunchMessageSync(bool deferNonInbox);
  QFuture<SyncTickResult> planUserRefresh();
  QFuture<SyncTickResult> planUserRefreshMessageSync();
  QFuture<SyncTickResult> planBackgroundTick();
  QFuture<SyncTickResult> planPushNotification(const AccountID& accountId, const MailboxID& mailboxId);
  QFuture<SyncTickResult> planDeferredRolesSync(const std::vector<MailboxRole>& roles);
  QFuture<void> recordUserActivity();
  QFuture<void> pruneMailSyncWindow(const AccountID& accountId);
  QFuture<ExecuteWorkResult> executeWorkItem(const SyncWorkItem& item, const AccountID& accountId);
  // Closes the store connections the core keeps for its next execution, on the calling thread
  // (once mail work has settled; the next execution opens one).
  void closeIdleStoresBlocking() const { orchestrator_->closeIdleStores(); }

  // Fixed answers of the core, read on the caller's thread without blocking.
  std::uint64_t mailOpQueuePollIntervalSecs() const;
  std::uint64_t deferredRolesDelaySecs(MailSyncPowerProfile power) const;       // 45 on failure
  std::uint64_t foregroundRefreshMinimumSecs(MailSyncPowerProfile power) const;  // 180 on failure

  const std::shared_ptr<CoreOrchestratorSecretsBridge>& bridge() const { return bridge_; }

 private:
  QFuture<SyncTickResult> plan(std::function<std::string(const tovrin_bindings::CoreMailSyncOrchestratorProtocol&)> call);

  std::shared_ptr<tovrin_bindings::CoreMailSyncOrchestratorProtocol> orchestrator_;
  std::shared_ptr<CoreOrchestratorSecretsBridge> bridge_;
  QThreadPool* pool_;
  std::shared_ptr<ExecuteWorkResultReader> answers_ = std::make_shared<ExecuteWorkResultReader>();
};

class CoreCalendarSyncOrchestratorService {
 public:
  CoreCalendarSyncOrchestratorService(const std::string& storePath,
                                      std::shared_ptr<CoreOrchestratorSecretsBridge> bridge, QThreadPool& pool);
  CoreCalendarSyncOrchestratorService(
      std::shared_ptr<tovrin_bindings::CoreCalendarSyncOrchestratorProtocol> orchestrator,
      std::shared_ptr<CoreOrchestratorSecretsBridge> bridge, QThreadPool& pool);

  QFuture<void> configure(const CalendarConfigureSnapshot& snapshot);
  QFuture<CalendarExecuteAccountResult> executeAccount(const CalendarExecuteAccountRequest& request);

  const std::shared_ptr<CoreOrchestratorSecretsBridge>& bridge() const { return bridge_; }

 private:
  std::shared_ptr<tovrin_bindings::CoreCalendarSyncOrchestratorProtocol> orchestrator_;
  std::shared_ptr<CoreOrchestratorSecretsBridge> bridge_;
  QThreadPool* pool_;
};

class CoreContactSyncOrchestratorService {
 public:
  CoreContactSyncOrchestratorService(const std::string& storePath,
                                     std::shared_ptr<CoreOrchestratorSecretsBridge> bridge, QThreadPool& pool);
  CoreContactSyncOrchestratorService(
      std::shared_ptr<tovrin_bindings::CoreContactSyncOrchestratorProtocol> orchestrator,
      std::shared_ptr<CoreOrchestratorSecretsBridge> bridge, QThreadPool& pool);

  QFuture<void> configure(const std::vector<ContactAccountSnapshot>& accounts);
  QFuture<std::vector<AccountID>> planSyncAll();
  // The account id goes to the core as upper-case UUID text.
  QFuture<std::vector<Contact>> executeAccountSync(const AccountID& accountId);

  const std::shared_ptr<CoreOrchestratorSecretsBridge>& bridge() const { return bridge_; }

 private:
  std::shared_ptr<tovrin_bindings::CoreContactSyncOrchestratorProtocol> orchestrator_;
  std::shared_ptr<CoreOrchestratorSecretsBridge> bridge_;
  QThreadPool* pool_;
};

// A message a queue pass moved on the server, which the store now holds under the server's id.
struct MovedMessageIdentity {
  MessageID previousId;
  MessageID currentId;
};

// One account's core sync session. Each call runs on the pool; decoding failures become
// ProviderError::parseFailed, core errors pass unchanged (their texts are read by callers).
class CoreSyncProvider {
 public:
  // Told, on the pool thread and before the pass's future finishes, of the messages a queue pass
  // gave the server's new id; called from any thread.
  using MovedMessagesHandler = std::function<void(const std::vector<MovedMessageIdentity>&)>;
  // Told likewise when a folder of the account took the server's id (the store holds it so).
  using FoldersChangedHandler = std::function<void(const AccountID&)>;

  // Opens the session (throws SyncBridgeError); the account id goes as upper-case UUID text.
  CoreSyncProvider(const Account& account, const std::string& storePath,
                   std::shared_ptr<CoreAccountSecretsBridge> secrets, QThreadPool& pool);
  CoreSyncProvider(AccountID accountId, std::shared_ptr<tovrin_bindings::CoreSyncSessionProtocol> session,
                   QThreadPool& pool);

  QFuture<EwsFolderHierarchySyncResult> syncEwsFolderHierarchy(const std::optional<std::string>& syncToken);
  QFuture<std::vector<Mailbox>> refreshMailboxes();
  QFuture<bool> processMailOpQueueOnce();
  QFuture<void> drainMailOpQueue();

  // The same two calls on the calling thread (for a worker that runs several steps in a row).
  EwsFolderHierarchySyncResult syncEwsFolderHierarchyBlocking(const std::optional<std::string>& syncToken) const;
  std::vector<Mailbox> refreshMailboxesBlocking() const;
  // Hands the account's due queued operations to the core's queue until none is left.
  void drainMailOpQueueBlocking() const;

  const AccountID& accountId() const { return accountId_; }
  void setMovedMessagesHandler(MovedMessagesHandler handler) { moved_ = std::move(handler); }
  void setFoldersChangedHandler(FoldersChangedHandler handler) { folders_ = std::move(handler); }

 private:
  // Reads a queue pass's answer, hands its moved messages and changed folders on and answers "more".
  bool readQueuePass(const std::string& answer) const;

  AccountID accountId_;
  std::shared_ptr<tovrin_bindings::CoreSyncSessionProtocol> session_;
  QThreadPool* pool_;
  MovedMessagesHandler moved_;
  FoldersChangedHandler folders_;
};

}  // namespace tovrin_app
