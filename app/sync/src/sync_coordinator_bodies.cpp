// The coordinator's ingest of messages fetched outside the orchestrator and the background
// download of missing bodies. Store reads stay bounded: the pending group is asked for at most
// 24 rows, bodies and header repairs are chosen from the rows already shown, and the list is
// never reread whole after a run. Messages waiting for list display are fetched by the
// mailbox's own sync, 24 to a server request and for about a second of requests a run (the
// next on its way while the one before is stored), rather than one request each: a large
// folder's first download takes a few hundred runs. Header repairs go row by row through
// the reading road's background download (store first, then the server).
#include <QTimer>

#include <algorithm>

#include "coordinator_support.hpp"
#include "tovrin_app_model/core_pool.hpp"
#include "tovrin_app_sync/sync_coordinator.hpp"
#include "tovrin_app_sync/sync_ingest.hpp"
#include "tovrin_app_adapters/login_refusals.hpp"

namespace tovrin_app {

using namespace coordinator;

namespace {

constexpr std::size_t kStoreBodyLimit = 40;
constexpr std::int64_t kPendingProbe = 1;
constexpr std::size_t kHeaderRepairLimit = 24;
// Rounds of the mailbox sync one run may take before it yields its place to other mailboxes.
constexpr int kRoundsPerRun = 8;

}  // namespace

QFuture<void> SyncCoordinator::syncIngestMessages(std::vector<Message> messages) {
  auto promise = std::make_shared<QPromise<void>>();
  promise->start();
  if (messages.empty()) {
    promise->finish();
    return promise->future();
  }
  auto store = model_.store();
  after(model_.runOnCore([store, messages = std::move(messages)] { return ingestMessages(*store, messages); }),
        [this, promise](QFuture<std::vector<Message>> written) {
          try {
            written.waitForFinished();
          } catch (...) {
            promise->setException(std::current_exception());
            promise->finish();
            return;
          }
          // Shown lists of the touched mailboxes are read again from the store.
          std::set<std::string> seen;
          if (written.resultCount() > 0 && !written.result().empty()) emit messagesIngested(written.result());
          if (written.resultCount() > 0)
            for (const auto& m : written.result())
              for (const auto& box : m.mailboxIds)
                if (lists_.count(box) && seen.insert(box.storageKey()).second) {
                  invalidateSnapshot(box);
                  loadMailboxList(box);
                }
          promise->finish();
        });
  return promise->future();
}

struct SyncCoordinator::Hydration {
  AccountID accountId;
  MailboxID mailboxId;
  Uuid row;
  bool rowBegun = false;
  std::vector<MessageID> storeBodies;
  std::vector<MessageID> repairs;
  bool repairsChosen = false;
  std::size_t nextRepair = 0;
  int rounds = 0;
  int idleRounds = 0;
  bool waiting = false;  // the last round's answer said more messages wait for display
  std::int64_t done = 0;
};

void SyncCoordinator::scheduleMailboxBodyHydration(const AccountID& accountId, const MailboxID& mailboxId) {
  if (!syncProviders_.count(accountId) || stoppedAccounts_.count(accountId)) return;
  if (hydrations_.count(mailboxId)) return;
  if (hydrationsRunning_ >= std::max(1, options_.hydrationConcurrency)) {
    const auto key = std::make_pair(accountId, mailboxId);
    if (std::find(hydrationWaiting_.begin(), hydrationWaiting_.end(), key) == hydrationWaiting_.end())
      hydrationWaiting_.push_back(key);
    return;
  }
  startHydration(accountId, mailboxId);
}

// One run: stored bodies of the shown rows loaded into memory (through the reading road into the
// model's lists, one store read for them all); the messages
// still waiting for list display fetched by the mailbox's own sync, which takes a batch of them
// in one server fetch and is repeated at once while the core reports more waiting; then the
// shown rows whose list header needs repair fetched one by one (a bounded few).
void SyncCoordinator::startHydration(const AccountID& accountId, const MailboxID& mailboxId) {
  auto h = std::make_shared<Hydration>();
  h->accountId = accountId;
  h->mailboxId = mailboxId;
  // The answer that asked for this run said more waits: a listing that came back a full page goes
  // on in the next round even when the store holds nothing waiting for a body.
  h->waiting = moreWaiting_.count(mailboxId) != 0;
  hydrations_[mailboxId] = h;
  ++hydrationsRunning_;
  // Changes of cached messages made during the run reach the lists in one pass at its end.
  model_.beginCachedMessageUpdateBatch();
  beginAccountWork(accountId);
  beginTitleBarActivity(MailTitleBarActivityKind::downloadingBodies);

  if (auto it = lists_.find(mailboxId); storedBodiesLoad_ && it != lists_.end()) {
    for (const auto& m : it->second->rows()) {
      if (h->storeBodies.size() >= kStoreBodyLimit) break;
      if (m->storeHasBodyPayload && !m->bodyInMemory) h->storeBodies.push_back(m->id);
    }
  }
  h->row = activity_.begin(accountId, accountLabel(accountId).toStdString(), MailSyncActivityKind::downloadingBodies,
                           mailboxLabel(accountId, mailboxId).toStdString());
  h->rowBegun = true;
  if (h->storeBodies.empty() || stoppedAccounts_.count(accountId)) return hydrationStep(h);
  after(storedBodiesLoad_(h->storeBodies), [this, h](QFuture<void>) {
    h->done += std::int64_t(h->storeBodies.size());
    activity_.update(h->row, std::string("Loading bodies"), h->done, std::nullopt);
    hydrationStep(h);
  });
}

void SyncCoordinator::hydrationStep(std::shared_ptr<Hydration> h) {
  // Pending list display: the mailbox's sync, again while the core reports more waiting.
  // A server that did not answer is tried again by the polls, on the pool, not by a body round
  // from the queue every account's work goes through.
  if (h->idleRounds < 2 && h->rounds < kRoundsPerRun && mail_ && !stoppedAccounts_.count(h->accountId) &&
      !unreached_.count(h->accountId)) {
    const auto round = [this, h] {
      ++h->rounds;
      h->waiting = false;
      // A round of the program's own, not the person's refresh: it keeps the pause of a server
      // another road found silent.
      const SyncWorkItem item{h->accountId, h->mailboxId, false, "backgroundPoll"};
      const auto since = LoginRefusals::generation(h->accountId);
      after(mail_->executeWorkItem(item, h->accountId), [this, h, item, since](QFuture<ExecuteWorkResult> done) {
        if (auto error = failureOf(done)) {
          if (LoginRefusals::noteFailure(h->accountId, error, since))
            noteCredentialProblem(h->accountId, mailSyncAccountErrorMessage(h->accountId, error), true);
          if (!isBenignCancellation(error)) noteReach(h->accountId, error);
          if (!isBenignCancellation(error))
            log(AppLogLevel::warning, QStringLiteral("mail.body.prefetch"),
                QStringLiteral("Background body prefetch failed for ") + mailboxLabel(h->accountId, h->mailboxId) +
                    QStringLiteral(": ") + describe(error));
          h->idleRounds = 2;
          return hydrationStep(h);
        }
        auto result = done.result();
        for (const auto& id : result.affectedMailboxIds) invalidateSnapshot(id);
        const auto& o = result.outcome;
        // A round that neither lists nor fills anything twice in a row ends the run.
        h->idleRounds = (o.hydratedCount == 0 && o.listReadyUpserts == 0 && o.upserts == 0) ? h->idleRounds + 1 : 0;
        h->waiting = o.pendingHydrateCount != 0;
        h->done += o.hydratedCount;
        activity_.update(h->row, std::string("Downloading bodies"), h->done, std::nullopt);
        applyResult(std::move(result), item, [this, h] { hydrationStep(h); });
      });
    };
    // The round before has just told whether more are waiting: the next follows without asking
    // the store again (a large folder's first download takes hundreds of rounds).
    if (h->waiting) return round();
    auto store = model_.store();
    after(model_.runOnCore([store, id = h->mailboxId] { return store->listMessagesPendingListDisplay(id, kPendingProbe); }),
          [this, h, round](QFuture<std::vector<Message>> pending) {
            const bool waiting = !failureOf(pending) && pending.resultCount() > 0 && !pending.result().empty();
            if (!waiting || !mail_) {
              h->idleRounds = 2;
              return hydrationStep(h);
            }
            round();
          });
    return;
  }
  // Header repairs are chosen once the downloads above are listed, as the list shows them then,
  // by the run that ends the backlog: a run that yields to go on later would ask the server for
  // the same rows again and again while a large folder downloads.
  const bool goesOnLater = h->rounds >= kRoundsPerRun && h->idleRounds < 2;
  if (!h->repairsChosen && !goesOnLater) {
    h->repairsChosen = true;
    if (auto it = lists_.find(h->mailboxId); it != lists_.end())
      for (const auto& m : it->second->rows()) {
        if (h->repairs.size() >= kHeaderRepairLimit) break;
        if (m->needsListHeaderRepair) h->repairs.push_back(m->id);
      }
  }
  if (h->nextRepair < h->repairs.size() && bodyPrefetch_ && !stoppedAccounts_.count(h->accountId)) {
    // A row that left the list meanwhile is passed over; the list keeps no whole record, so the
    // message goes to the repair as the store holds it.
    const MessageID id = h->repairs[h->nextRepair];
    bool listed = false;
    if (auto it = lists_.find(h->mailboxId); it != lists_.end())
      for (const auto& m : it->second->rows())
        if (m->id == id) {
          listed = true;
          break;
        }
    if (!listed) {
      ++h->nextRepair;
      return hydrationStep(h);
    }
    auto store = model_.store();
    after(model_.runOnCore([store, id] { return store->loadMessage(id); }),
          [this, h, id](QFuture<std::optional<Message>> stored) {
            if (failureOf(stored) || stored.resultCount() == 0 || !stored.result()) {
              ++h->nextRepair;
              return hydrationStep(h);
            }
            after(bodyPrefetch_(id, *stored.result()), [this, h](QFuture<void>) {
              ++h->nextRepair;
              ++h->done;
              activity_.update(h->row, std::string("Repairing headers"), h->done, std::nullopt);
              hydrationStep(h);
            });
          });
    return;
  }
  finishHydration(h);
}

void SyncCoordinator::finishHydration(std::shared_ptr<Hydration> h) {
  hydrations_.erase(h->mailboxId);
  --hydrationsRunning_;
  model_.endCachedMessageUpdateBatch();
  const bool more = h->rounds >= kRoundsPerRun && h->idleRounds < 2;
  if (h->rowBegun) activity_.end(h->row, false, std::nullopt);
  endTitleBarActivity(MailTitleBarActivityKind::downloadingBodies);
  endAccountWork(h->accountId);
  emit bodyHydrationFinished(h->mailboxId);
  // Still more waiting: straight on, or behind the mailboxes already in line.
  if (more) {
    const auto key = std::make_pair(h->accountId, h->mailboxId);
    if (std::find(hydrationWaiting_.begin(), hydrationWaiting_.end(), key) == hydrationWaiting_.end())
      hydrationWaiting_.push_back(key);
  }
  while (!hydrationWaiting_.empty() && hydrationsRunning_ < std::max(1, options_.hydrationConcurrency)) {
    auto [account, mailbox] = hydrationWaiting_.front();
    hydrationWaiting_.erase(hydrationWaiting_.begin());
    if (!hydrations_.count(mailbox)) startHydration(account, mailbox);
  }
}

}  // namespace tovrin_app
