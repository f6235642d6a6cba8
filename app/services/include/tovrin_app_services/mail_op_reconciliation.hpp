#pragma once
// When the core is asked to work through the mail-operation queue, account by account, and what
// the user sees afterwards: mailbox counts, the badge, the unified list, the sent sound, and a
// warning while a delete keeps failing on the server. The queue itself (attempts, back-off, last
// errors) is the core's and lives in the store.
//
// GUI thread only. Store reads and core passes run on the pool; the steps of one pass follow each
// other through continuations on this object, so the GUI thread never waits.
//
// States: idle -> running (one pass, once or drain) -> idle. A pass asked for while one runs, or
// while the network is reported down, is dropped, not deferred: the queue loop asks again.

#include <QFuture>
#include <QObject>
#include <QString>
#include <QThreadPool>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "tovrin_app/account.hpp"
#include "tovrin_app/mail_store.hpp"
#include "tovrin_app_platform/app_log.hpp"
#include "tovrin_app_sync/orchestrator_services.hpp"
#include "tovrin_app_sync/queued_change_waits.hpp"

namespace tovrin_app {

// What the service tells the application model; all calls on the GUI thread.
class MailOpReconciliationSink {
 public:
  virtual ~MailOpReconciliationSink() = default;
  // The account's Graph access token is fresh before its queued operations run.
  virtual QFuture<void> mailOpPrepareGraphIfNeeded(const AccountID& accountId) = 0;
  // The account's mailbox counts read again from the store and published.
  virtual QFuture<void> mailOpSyncMailboxCounts(const AccountID& accountId) = 0;
  virtual void refreshInboxDockBadgeFromStore() = 0;
  // A pass handed the account's due sends (these queued operations) to the core.
  virtual void mailOpPlaySendSound(const AccountID& accountId, const std::vector<Uuid>& sendOpIds) = 0;
  // The same pass may have emptied the account's outbox: its count and the list on screen are
  // read again (a send that went out by itself left its row shown otherwise).
  virtual void mailOpOutboxChanged(const AccountID& accountId) { (void)accountId; }
  virtual QFuture<void> mailOpReloadUnifiedListIfNeeded() = 0;
  virtual void mailOpLog(AppLogLevel level, const QString& source, const QString& message,
                         const std::optional<QString>& contextJSON) = 0;
  virtual void mailOpSetLastError(const std::optional<QString>& message) = 0;
  // A queued delete or move of the account's folder is still waiting on the server, for the
  // reason given (another program's deletion marks, say): told as the folder's sync problems are.
  virtual void mailOpChangeWaits(const AccountID& accountId, const MailboxID& mailboxId, const QString& reason) {
    (void)accountId;
    (void)mailboxId;
    (void)reason;
  }
  // Every folder of the account whose pending deletes or moves wait on the server's other
  // clients, after each pass over the account (none: no folder of it waits any more).
  virtual void mailOpFoldersWaiting(const AccountID& accountId, const QueuedChangeWaits& waits) {
    (void)accountId;
    (void)waits;
  }
};

class MailOpReconciliationService : public QObject {
  Q_OBJECT

 public:
  static constexpr std::int64_t kBatchLimit = 20;
  static constexpr const char* kQueueLogSource = "mail.op.queue";
  static constexpr const char* kDeleteLogSource = "mail.op.delete";
  static constexpr const char* kDrainFailed = "Mail op drain failed: ";
  static constexpr const char* kDeletePending = "Delete still pending on server: ";
  static constexpr const char* kDeleteBanner = "Could not delete message on the server. It may reappear after sync. ";
  // A send the server refused for good while no composer was waiting: it stays in the Outbox.
  static constexpr const char* kSendRefusedBanner = "A message in the Outbox was not sent. ";
  static constexpr const char* kSendRefusedAdvice = " Open it from the Outbox to correct or delete it.";

  // The parts of the provider registry the service reads, asked again on every use.
  struct Registry {
    std::function<std::map<AccountID, std::shared_ptr<CoreSyncProvider>>()> coreSyncProvidersByAccountId;
    std::function<std::vector<AccountID>()> graphPollAccountIds;
  };

  // The sink is held weakly: once it has gone, its steps are skipped and the passes still run.
  MailOpReconciliationService(std::shared_ptr<MailStore> store, QThreadPool& pool, Registry registry,
                              std::weak_ptr<MailOpReconciliationSink> sink, std::function<bool()> isNetworkConnected,
                              QObject* parent = nullptr);
  ~MailOpReconciliationService() override;

  // One bounded pass over the operations due now (at most 20 read, one core batch per account).
  QFuture<void> processMailOpQueueOnce();
  // Every account with a sync provider drained by the core.
  QFuture<void> drainMailOpQueue();

  bool processingMailOpQueue() const { return processing_; }
  // The clock of the due-operation read (tests).
  void setClock(std::function<Instant()> now) { now_ = std::move(now); }

 private:
  struct Pass;
  QFuture<void> run(bool drain);
  void nextOnceAccount(const std::shared_ptr<Pass>& pass);
  void nextDrainAccount(const std::shared_ptr<Pass>& pass);
  void afterAccount(const std::shared_ptr<Pass>& pass, const AccountID& accountId);
  // The banner for the account's first failing delete, then for a send of `sends` refused now;
  // each folder where a delete or move of the pass still waits, with its reason, and every folder
  // where one of the account's pending ones waits on the server's other clients. Also records a
  // login refusal an operation met in this pass, as every road that signs in does.
  void reportFailedDeletes(const AccountID& accountId, std::vector<Uuid> sends, std::shared_ptr<Pass> pass,
                           std::function<void()> then);
  void finishPass(const std::shared_ptr<Pass>& pass, std::exception_ptr error);

  std::shared_ptr<MailStore> store_;
  QThreadPool& pool_;
  Registry registry_;
  std::weak_ptr<MailOpReconciliationSink> sink_;
  std::function<bool()> isNetworkConnected_;
  std::function<Instant()> now_;
  bool processing_ = false;
};

}  // namespace tovrin_app
