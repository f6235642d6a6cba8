#include "tovrin_app_services/mail_op_reconciliation.hpp"

#include <QPromise>

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <string_view>

#include "tovrin_app/provider_error.hpp"
#include "tovrin_app/sign_in_declined.hpp"
#include "tovrin_app/user_text.hpp"
#include "tovrin_app_adapters/login_refusals.hpp"
#include "tovrin_app_model/core_pool.hpp"
#include "tovrin_app_model/queued_mail_ops.hpp"
#include "tovrin_app_platform/future_support.hpp"
#include "tovrin_app_platform/app_clock.hpp"

namespace tovrin_app {

namespace {
// The core's start of the error of a send refused for good.
constexpr std::string_view kSendRefusedPrefix = "Not sent: ";

// A message of the Outbox waiting to leave; a sent message waiting to be filed in Sent is none.
bool isQueuedSend(const MailOpRecord& op) {
  return op.type == MailOpType::sendMessage && op.payloadJSON.find("\"fileSentCopy\"") == std::string::npos;
}

std::set<Uuid> queuedSendIds(MailStore& store, const AccountID& accountId) {
  std::set<Uuid> ids;
  for (const auto& op : store.fetchAllPendingMailOps(accountId).ops)
    if (isQueuedSend(op)) ids.insert(op.id);
  return ids;
}

struct Pending {
  std::set<Uuid> sends;
  std::map<Uuid, std::int64_t> attempts;
  std::map<Uuid, Instant> nextRuns;
};
Pending pendingOps(MailStore& store, const AccountID& accountId) {
  Pending out;
  for (const auto& op : store.fetchAllPendingMailOps(accountId).ops) {
    if (isQueuedSend(op)) out.sends.insert(op.id);
    out.attempts[op.id] = op.attempts;
    out.nextRuns[op.id] = op.nextRunAt;
  }
  return out;
}
// The folder a queued delete or move takes its message from; none for a payload that does not read.
std::optional<MailboxID> sourceFolder(const MailOpRecord& op) {
  try {
    return op.type == MailOpType::deleteMessage ? payloadFromJson<QueuedDelete>(op.payloadJSON).mailboxId
                                                : payloadFromJson<QueuedMove>(op.payloadJSON).fromMailboxId;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}
}  // namespace

struct MailOpReconciliationService::Pass {
  std::shared_ptr<QPromise<void>> promise = futures::startedPromise<void>();
  // The once-pass: the accounts of the due operations in the order first seen, and their due
  // sends.
  std::vector<AccountID> accounts;
  std::map<AccountID, std::vector<Uuid>> sends;
  // The drain: the sync providers as the registry held them when it started.
  std::vector<std::pair<AccountID, std::shared_ptr<CoreSyncProvider>>> providers;
  std::size_t next = 0;
  // The operations' tries before the pass, and where each account's saved passwords stood when
  // its work began: a refusal met in this pass is recorded against the password that met it.
  std::map<Uuid, std::int64_t> attempts;
  std::map<AccountID, std::uint64_t> generations;
  // When each was due before the pass: a try that does not count still moves it.
  std::map<Uuid, Instant> nextRuns;
};

MailOpReconciliationService::MailOpReconciliationService(std::shared_ptr<MailStore> store, QThreadPool& pool,
                                                         Registry registry,
                                                         std::weak_ptr<MailOpReconciliationSink> sink,
                                                         std::function<bool()> isNetworkConnected, QObject* parent)
    : QObject(parent),
      store_(std::move(store)),
      pool_(pool),
      registry_(std::move(registry)),
      sink_(std::move(sink)),
      isNetworkConnected_(std::move(isNetworkConnected)),
      now_([] { return AppClock::now(); }) {}

MailOpReconciliationService::~MailOpReconciliationService() = default;

QFuture<void> MailOpReconciliationService::processMailOpQueueOnce() { return run(false); }

QFuture<void> MailOpReconciliationService::drainMailOpQueue() { return run(true); }

QFuture<void> MailOpReconciliationService::run(bool drain) {
  if (isNetworkConnected_ && !isNetworkConnected_()) return futures::readyVoid();
  // Dropped, not deferred: the next loop pass picks the work up.
  if (processing_) return futures::readyVoid();
  processing_ = true;
  auto pass = std::make_shared<Pass>();
  auto future = pass->promise->future();

  if (drain) {
    if (registry_.coreSyncProvidersByAccountId)
      for (auto& [id, provider] : registry_.coreSyncProvidersByAccountId())
        if (provider) pass->providers.emplace_back(id, provider);
    nextDrainAccount(pass);
    return future;
  }

  futures::thenOn(
      this, runOnPool(pool_, [store = store_, now = now_()] { return store->fetchDueMailOps(kBatchLimit, now).ops; }),
      [this, pass](QFuture<std::vector<MailOpRecord>> due) {
        if (auto error = futures::failureOf(due)) return finishPass(pass, error);
        const auto ops = due.result();
        if (ops.empty()) return finishPass(pass, nullptr);
        for (const auto& op : ops) {
          pass->attempts[op.id] = op.attempts;
          pass->nextRuns[op.id] = op.nextRunAt;
          if (std::find(pass->accounts.begin(), pass->accounts.end(), op.accountId) == pass->accounts.end())
            pass->accounts.push_back(op.accountId);
          // A sent message waiting to be filed in Sent is no send of its own: no second sound.
          if (isQueuedSend(op)) pass->sends[op.accountId].push_back(op.id);
        }
        nextOnceAccount(pass);
      });
  return future;
}

void MailOpReconciliationService::nextOnceAccount(const std::shared_ptr<Pass>& pass) {
  if (pass->next == pass->accounts.size()) {
    auto sink = sink_.lock();
    if (!sink) return finishPass(pass, nullptr);
    futures::thenOn(this, sink->mailOpReloadUnifiedListIfNeeded(),
                    [this, pass](QFuture<void>) { finishPass(pass, nullptr); });
    return;
  }
  const AccountID accountId = pass->accounts[pass->next++];
  std::shared_ptr<CoreSyncProvider> provider;
  if (registry_.coreSyncProvidersByAccountId) {
    const auto providers = registry_.coreSyncProvidersByAccountId();
    if (auto it = providers.find(accountId); it != providers.end()) provider = it->second;
  }
  // Its operations stay queued until the account has a sync provider, and while the server refuses
  // its password: they wait for the person to sign in again, and the password is not sent again.
  if (!provider || LoginRefusals::refusedNow(accountId)) return nextOnceAccount(pass);
  pass->generations[accountId] = LoginRefusals::generation(accountId);
  futures::thenOn(this, provider->processMailOpQueueOnce(), [this, pass, accountId](QFuture<bool> ran) {
    if (auto error = futures::failureOf(ran)) return finishPass(pass, error);
    const auto sends = pass->sends.find(accountId);
    reportFailedDeletes(accountId, sends == pass->sends.end() ? std::vector<Uuid>() : sends->second, pass,
                        [this, pass, accountId] { afterAccount(pass, accountId); });
  });
}

void MailOpReconciliationService::afterAccount(const std::shared_ptr<Pass>& pass, const AccountID& accountId) {
  auto sink = sink_.lock();
  if (!sink) return nextOnceAccount(pass);
  futures::thenOn(this, sink->mailOpSyncMailboxCounts(accountId), [this, pass, accountId](QFuture<void>) {
    if (auto sink = sink_.lock()) {
      sink->refreshInboxDockBadgeFromStore();
      // The send's own outcome is not waited for: the account's pass returning is enough.
      if (const auto sends = pass->sends.find(accountId); sends != pass->sends.end()) {
        sink->mailOpPlaySendSound(accountId, sends->second);
        sink->mailOpOutboxChanged(accountId);
      }
    }
    nextOnceAccount(pass);
  });
}

void MailOpReconciliationService::nextDrainAccount(const std::shared_ptr<Pass>& pass) {
  if (pass->next == pass->providers.size()) {
    auto sink = sink_.lock();
    if (!sink) return finishPass(pass, nullptr);
    futures::thenOn(this, sink->mailOpReloadUnifiedListIfNeeded(),
                    [this, pass](QFuture<void>) { finishPass(pass, nullptr); });
    return;
  }
  const auto [accountId, provider] = pass->providers[pass->next++];
  // A refused password waits for the person; the account's operations wait with it.
  if (LoginRefusals::refusedNow(accountId)) return nextDrainAccount(pass);
  auto drainAccount = [this, pass, accountId, provider] {
    // A drain that sent mail (the network back, the Outbox waiting) has the Outbox's count and
    // the lists on screen read again, as the queue loop's pass does: sent mail leaves them.
    auto sendsBefore = runOnPool(pool_, [store = store_, accountId] { return pendingOps(*store, accountId); });
    futures::thenOn(this, sendsBefore, [this, pass, accountId, provider](QFuture<Pending> before) {
      std::set<Uuid> sends;
      if (!futures::failureOf(before)) {
        sends = before.result().sends;
        for (const auto& [id, attempts] : before.result().attempts) pass->attempts[id] = attempts;
        for (const auto& [id, at] : before.result().nextRuns) pass->nextRuns[id] = at;
      }
      pass->generations[accountId] = LoginRefusals::generation(accountId);
      futures::thenOn(this, provider->drainMailOpQueue(), [this, pass, accountId, sends](QFuture<void> drained) {
        auto next = [this, pass, accountId, error = futures::failureOf(drained)] {
          if (error) return finishPass(pass, error);
          reportFailedDeletes(accountId, {}, pass, [this, pass] { nextDrainAccount(pass); });
        };
        if (sends.empty()) return next();
        auto after = runOnPool(pool_, [store = store_, accountId] { return queuedSendIds(*store, accountId); });
        futures::thenOn(this, after, [this, accountId, sends, next](QFuture<std::set<Uuid>> left) {
          const bool gone = futures::failureOf(left) ||
                            std::any_of(sends.begin(), sends.end(), [&](const Uuid& id) { return !left.result().contains(id); });
          if (gone)
            if (auto sink = sink_.lock()) sink->mailOpOutboxChanged(accountId);
          next();
        });
      });
    });
  };
  std::vector<AccountID> graph;
  if (registry_.graphPollAccountIds) graph = registry_.graphPollAccountIds();
  auto sink = sink_.lock();
  if (sink && std::find(graph.begin(), graph.end(), accountId) != graph.end()) {
    // A token that cannot be prepared is the core's to find out: the drain goes on.
    futures::thenOn(this, sink->mailOpPrepareGraphIfNeeded(accountId),
                    [drainAccount](QFuture<void>) { drainAccount(); });
    return;
  }
  drainAccount();
}

void MailOpReconciliationService::reportFailedDeletes(const AccountID& accountId, std::vector<Uuid> sends,
                                                      std::shared_ptr<Pass> pass, std::function<void()> then) {
  futures::thenOn(
      this, runOnPool(pool_, [store = store_, accountId] { return store->fetchAllPendingMailOps(accountId).ops; }),
      [this, accountId, pass, sends = std::move(sends), then = std::move(then)](QFuture<std::vector<MailOpRecord>> pending) {
        if (!futures::failureOf(pending)) {
          // An operation tried in this pass that met a refused login: the password is refused, as
          // the sync's own refusal records it, and no retry of the queue sends it again.
          for (const auto& op : pending.result()) {
            const auto before = pass->attempts.find(op.id);
            if (!op.lastError || before == pass->attempts.end()) continue;
            const std::string_view error(*op.lastError);
            // A declined sign-in waits in the queue without counting as a try.
            const auto due = pass->nextRuns.find(op.id);
            const bool declined = error.starts_with(kSignInDeclinedText) && due != pass->nextRuns.end() &&
                                  op.nextRunAt != due->second;
            if (!declined && (!error.starts_with(kLoginRefusedText) || op.attempts <= before->second)) continue;
            const auto since = pass->generations.find(accountId);
            LoginRefusals::noteFailure(accountId,
                                       std::make_exception_ptr(declined ? ProviderError::serverRejected(*op.lastError)
                                                                        : ProviderError::loginRefused(*op.lastError)),
                                       since == pass->generations.end() ? std::nullopt
                                                                        : std::optional<std::uint64_t>(since->second));
            break;
          }
          // A send of this pass the server refused for good waits in the Outbox with its reason
          // (it is never tried again by itself): the user is told, in the server's words.
          for (const auto& op : pending.result()) {
            if (op.type != MailOpType::sendMessage || !op.lastError ||
                std::find(sends.begin(), sends.end(), op.id) == sends.end())
              continue;
            const std::string_view error(*op.lastError);
            if (!error.starts_with(kSendRefusedPrefix)) continue;
            const std::string_view rest = error.substr(kSendRefusedPrefix.size());
            const QString reason = QString::fromUtf8(rest.data(), static_cast<qsizetype>(rest.size()));
            if (auto sink = sink_.lock())
              sink->mailOpSetLastError(QString::fromLatin1(kSendRefusedBanner) + userText(reason) +
                                       QString::fromLatin1(kSendRefusedAdvice));
            break;
          }
          // Each folder whose delete or move of this pass still waits on the server says why, the
          // first such change's reason; a refused password is told as such above.
          std::set<std::string> told;
          for (const auto& op : pending.result()) {
            if ((op.type != MailOpType::deleteMessage && op.type != MailOpType::moveMessage) || !op.lastError ||
                op.lastError->empty() || std::string_view(*op.lastError).starts_with(kLoginRefusedText) ||
                std::string_view(*op.lastError).starts_with(kSignInDeclinedText) ||
                !pass->attempts.contains(op.id))
              continue;
            const auto folder = sourceFolder(op);
            if (!folder || !told.insert(folder->storageKey()).second) continue;
            if (auto sink = sink_.lock())
              sink->mailOpChangeWaits(accountId, *folder, userText(QString::fromStdString(*op.lastError)));
          }
          // Every pending delete or move of the account that waits on the server's other clients,
          // tried in this pass or not: its folder says so until none of the folder's waits.
          QueuedChangeWaits waiting;
          for (const auto& op : pending.result()) {
            if ((op.type != MailOpType::deleteMessage && op.type != MailOpType::moveMessage) || !op.lastError ||
                !isQueuedChangeWait(*op.lastError))
              continue;
            const auto folder = sourceFolder(op);
            if (!folder) continue;
            auto [at, added] = waiting.try_emplace(folder->storageKey());
            auto& wait = at->second;
            if (added) {
              wait.mailboxId = *folder;
              wait.reason = userText(QString::fromStdString(*op.lastError));
            }
            ++(op.type == MailOpType::deleteMessage ? wait.deletes : wait.moves);
          }
          if (auto sink = sink_.lock()) sink->mailOpFoldersWaiting(accountId, waiting);
          // Only the first failing delete in store order is reported, however many there are. One
          // that waits on the server's other clients is not failing: its folder's line tells it.
          for (const auto& op : pending.result()) {
            if (op.type != MailOpType::deleteMessage || !op.lastError || op.lastError->empty() ||
                isQueuedChangeWait(*op.lastError))
              continue;
            const auto error = QString::fromStdString(*op.lastError);
            if (auto sink = sink_.lock())
              sink->mailOpLog(AppLogLevel::warning, QString::fromLatin1(kDeleteLogSource),
                              QString::fromLatin1(kDeletePending) + error, std::nullopt);
            if (auto sink = sink_.lock()) sink->mailOpSetLastError(QString::fromLatin1(kDeleteBanner) + userText(error));
            break;
          }
        }
        then();
      });
}

void MailOpReconciliationService::finishPass(const std::shared_ptr<Pass>& pass, std::exception_ptr error) {
  if (error) {
    if (auto sink = sink_.lock()) {
      // The log keeps the failure's own words; users never see this line.
      sink->mailOpLog(AppLogLevel::warning, QString::fromLatin1(kQueueLogSource),
                      QString::fromLatin1(kDrainFailed) + detailText(error),
                      std::nullopt);
    }
  }
  processing_ = false;
  pass->promise->finish();
}

}  // namespace tovrin_app
