// The coordinator's ingest of messages fetched outside the orchestrator and the background
// download of missing bodies. Store reads stay bounded: the pending group is asked for at most
// 24 rows, bodies and header repairs are chosen from the rows already shown, and the list is
// never reread whole after a run.
#include <QTimer>

#include <algorithm>

#include "coordinator_support.hpp"
#include "tovrin_app_model/core_pool.hpp"
#include "tovrin_app_sync/sync_coordinator.hpp"
#include "tovrin_app_sync/sync_ingest.hpp"

namespace tovrin_app {

using namespace coordinator;

namespace {

constexpr std::size_t kStoreBodyLimit = 40;
constexpr std::int64_t kPendingLimit = 24;
constexpr std::size_t kHeaderRepairLimit = 24;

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
  std::shared_ptr<CoreSyncProvider> provider;
  Uuid row;
  bool rowBegun = false;
  std::vector<MessageID> storeBodies;
  std::vector<Message> fetches;  // pending list display, then header repairs
  std::size_t pendingCount = 0;
  std::size_t next = 0;
  std::int64_t done = 0;
  std::int64_t total = 0;
  std::vector<Message> hydrated;
};

void SyncCoordinator::scheduleMailboxBodyHydration(const AccountID& accountId, const MailboxID& mailboxId) {
  if (!syncProviders_.count(accountId)) return;
  if (hydrations_.count(mailboxId)) return;
  if (hydrationsRunning_ >= std::max(1, options_.hydrationConcurrency)) {
    const auto key = std::make_pair(accountId, mailboxId);
    if (std::find(hydrationWaiting_.begin(), hydrationWaiting_.end(), key) == hydrationWaiting_.end())
      hydrationWaiting_.push_back(key);
    return;
  }
  startHydration(accountId, mailboxId);
}

void SyncCoordinator::startHydration(const AccountID& accountId, const MailboxID& mailboxId) {
  auto h = std::make_shared<Hydration>();
  h->accountId = accountId;
  h->mailboxId = mailboxId;
  h->provider = syncProviders_[accountId];
  hydrations_[mailboxId] = h;
  ++hydrationsRunning_;
  beginTitleBarActivity(MailTitleBarActivityKind::downloadingBodies);

  // Bodies and header repairs come from the rows already shown (no whole-mailbox read).
  std::vector<Message> repairs;
  if (auto it = lists_.find(mailboxId); it != lists_.end()) {
    for (const auto& m : it->second->rows()) {
      if (h->storeBodies.size() < kStoreBodyLimit && m->storeHasBodyPayload && !m->hasRenderableBodyInMemory())
        h->storeBodies.push_back(m->id);
      if (repairs.size() < kHeaderRepairLimit && m->needsListHeaderRepair()) repairs.push_back(*m);
    }
  }
  auto store = model_.store();
  after(model_.runOnCore([store, mailboxId] { return store->listMessagesPendingListDisplay(mailboxId, kPendingLimit); }),
        [this, h, repairs](QFuture<std::vector<Message>> pending) {
          if (!failureOf(pending) && pending.resultCount() > 0) h->fetches = pending.result();
          if (h->fetches.size() > std::size_t(kPendingLimit)) h->fetches.resize(std::size_t(kPendingLimit));
          h->pendingCount = h->fetches.size();
          h->fetches.insert(h->fetches.end(), repairs.begin(), repairs.end());
          h->total = std::int64_t(h->storeBodies.size() + h->fetches.size());
          if (h->total == 0) return finishHydration(h);
          h->row = activity_.begin(h->accountId, accountLabel(h->accountId).toStdString(),
                                   MailSyncActivityKind::downloadingBodies,
                                   mailboxLabel(h->accountId, h->mailboxId).toStdString());
          h->rowBegun = true;
          if (h->storeBodies.empty()) return hydrationStep(h);
          // The stored bodies in one bounded read.
          auto store = model_.store();
          after(model_.runOnCore([store, ids = h->storeBodies] { return store->loadMessages(ids); }),
                [this, h](QFuture<std::unordered_map<MessageID, Message>> loaded) {
                  if (!failureOf(loaded) && loaded.resultCount() > 0) {
                    auto* list = messageList(h->mailboxId);
                    for (const auto& [id, message] : loaded.result()) list->updateMessage(message);
                  }
                  h->done += std::int64_t(h->storeBodies.size());
                  activity_.update(h->row, std::string("Loading bodies"), h->done, h->total);
                  hydrationStep(h);
                });
        });
}

void SyncCoordinator::hydrationStep(std::shared_ptr<Hydration> h) {
  if (h->next >= h->fetches.size()) return finishHydration(h);
  const Message row = h->fetches[h->next];
  const bool pendingGroup = h->next < h->pendingCount;
  after(h->provider->hydrateMessage(row.id), [this, h, pendingGroup](QFuture<Message> fetched) {
    if (auto error = failureOf(fetched)) {
      log(AppLogLevel::warning, QStringLiteral("mail.body.prefetch"),
          QStringLiteral("Background body prefetch failed for ") +
              QString::fromStdString(h->fetches[h->next].providerMessageId));
    } else if (fetched.resultCount() > 0) {
      h->hydrated.push_back(fetched.result());
    }
    ++h->next;
    ++h->done;
    activity_.update(h->row, std::string(pendingGroup ? "Downloading bodies" : "Repairing headers"), h->done,
                     h->total);
    hydrationStep(h);
  });
}

void SyncCoordinator::finishHydration(std::shared_ptr<Hydration> h) {
  hydrations_.erase(h->mailboxId);
  --hydrationsRunning_;
  const bool more = h->pendingCount >= std::size_t(kPendingLimit) || h->storeBodies.size() >= kStoreBodyLimit;
  const auto wrapUp = [this, h, more] {
    if (h->rowBegun) activity_.end(h->row, false, std::nullopt);
    endTitleBarActivity(MailTitleBarActivityKind::downloadingBodies);
    emit bodyHydrationFinished(h->mailboxId);
    // A mailbox with more waiting keeps going at once; then the next mailbox in line.
    if (more && h->done > 0) scheduleMailboxBodyHydration(h->accountId, h->mailboxId);
    while (!hydrationWaiting_.empty() && hydrationsRunning_ < std::max(1, options_.hydrationConcurrency)) {
      auto [account, mailbox] = hydrationWaiting_.front();
      hydrationWaiting_.erase(hydrationWaiting_.begin());
      if (!hydrations_.count(mailbox)) startHydration(account, mailbox);
    }
  };
  if (h->hydrated.empty()) return wrapUp();
  // The fetched messages join the shown rows, newest first; built on a worker.
  auto* list = messageList(h->mailboxId);
  std::vector<MessagePtr> shown = list->rows();
  after(model_.runOnCore([shown, hydrated = h->hydrated] {
          std::vector<Message> merged;
          merged.reserve(shown.size() + hydrated.size());
          std::unordered_map<MessageID, const Message*> fresh;
          for (const auto& m : hydrated) fresh[m.id] = &m;
          for (const auto& m : shown) {
            auto it = fresh.find(m->id);
            if (it != fresh.end()) {
              merged.push_back(*it->second);
              fresh.erase(it);
            } else {
              merged.push_back(*m);
            }
          }
          for (const auto& m : hydrated)
            if (fresh.count(m.id)) merged.push_back(m);
          std::stable_sort(merged.begin(), merged.end(),
                           [](const Message& a, const Message& b) { return a.receivedAt > b.receivedAt; });
          return merged;
        }),
        [this, h, wrapUp](QFuture<std::vector<Message>> merged) {
          if (!failureOf(merged) && merged.resultCount() > 0) replaceMessagesInPlace(h->mailboxId, merged.result());
          wrapUp();
        });
}

}  // namespace tovrin_app
