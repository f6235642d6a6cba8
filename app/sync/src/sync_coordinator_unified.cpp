// The coordinator's unified folders, local search, folder emptying, local outbox and Exchange
// folder hierarchy. Rebuilds and searches carry a generation number: an answer that comes back
// after a newer request was made is dropped, so an older text or role never replaces newer
// results.
#include <QRegularExpression>

#include <algorithm>
#include <unordered_set>
#include <nlohmann/json.hpp>

#include "coordinator_support.hpp"
#include "tovrin_app/json.hpp"
#include "tovrin_app/provider_error.hpp"
#include "tovrin_app_adapters/folder_rules.hpp"
#include "tovrin_app/search.hpp"
#include "tovrin_app_model/queued_mail_ops.hpp"
#include "tovrin_app_sync/sync_coordinator.hpp"
#include "tovrin_app/user_text.hpp"

namespace tovrin_app {

using namespace coordinator;

namespace {

// Both delays are restarted by a newer request, so a burst gives one run: reload requests at 0,
// 100 and 200 ms lead to a single reload at 450 ms.
constexpr std::chrono::milliseconds kUnifiedReloadDelay{250};
constexpr std::chrono::milliseconds kSearchDelay{350};
constexpr std::int64_t kMailboxSearchLimit = 500;
constexpr std::int64_t kUnifiedPerMailboxLimit = 100;
constexpr std::size_t kUnifiedSearchCap = 500;
const QString kFoldersSource = QStringLiteral("sync.folders");
const char* kHierarchyTokenKey = "ews_folder_hierarchy_sync_token";

// The sort is stable: messages with the same receivedAt keep the order they came in, which for
// merged folders is the order of the folders.
void newestFirst(std::vector<Message>& rows) {
  std::stable_sort(rows.begin(), rows.end(), [](const Message& a, const Message& b) { return a.receivedAt > b.receivedAt; });
}

// The folders' unread messages, each once however many of them hold it (a label copy); none
// when the store could not count them. Off the GUI thread.
std::optional<int> unreadTogether(MailStore& store, const std::vector<MailboxID>& ids) {
  // No folders is a known answer, 0, and must stay apart from nullopt, which means the count
  // failed.
  if (ids.empty()) return 0;
  try {
    return int(store.messageCountsTogether(ids, std::nullopt).unread);
  } catch (...) {
    return std::nullopt;
  }
}

// The first copy of an id wins and the order of the rest is kept. The id is copied into the set
// before the message is moved out, so the check never reads a moved-from row.
std::vector<Message> deduped(std::vector<Message> rows) {
  std::unordered_set<MessageID> seen;
  std::vector<Message> out;
  out.reserve(rows.size());
  for (auto& m : rows)
    if (seen.insert(m.id).second) out.push_back(std::move(m));
  return out;
}

}  // namespace

// A role not counted yet reads as 0. The lookup uses find so that asking does not add an entry.
int SyncCoordinator::unifiedUnreadCount(MailboxRole role) const {
  auto it = unifiedUnreadByRole_.find(role);
  return it == unifiedUnreadByRole_.end() ? 0 : it->second;
}

void SyncCoordinator::takeUnifiedUnreadCount(MailboxRole role, std::optional<int> unread) {
  // A count that could not be read says nothing about the mail: the last one read stays.
  if (unread) unifiedUnreadByRole_[role] = *unread;
}

// The accounts and the inclusion option are read here, before the worker starts; the worker gets
// only the copied ids and the store. With no option set, every account takes part.
QFuture<std::vector<SyncCoordinator::MailboxPair>> SyncCoordinator::unifiedMailboxPairsFromStore(MailboxRole role) {
  std::vector<AccountID> taking;
  const Instant now = clock_->now();
  for (const auto& a : model_.accounts()->accounts())
    if (!options_.isAccountIncludedInUnifiedFolders || options_.isAccountIncludedInUnifiedFolders(a.id, now))
      taking.push_back(a.id);
  auto store = model_.store();
  return model_.runOnCore([store, taking, role] {
    std::vector<MailboxPair> pairs;
    for (const auto& id : taking) {
      std::vector<Mailbox> boxes;
      try {
        boxes = store->listMailboxes(id);
      } catch (...) {
        // An account whose folders cannot be listed is skipped, so the others still give their
        // pairs.
        continue;
      }
      // An account with two folders of the role gives two pairs, and later steps treat them as
      // separate folders.
      for (const auto& m : boxes)
        if (m.role == role) pairs.emplace_back(id, m.id);
    }
    return pairs;
  });
}

// Runs in three stages: find the role's folders, read and merge their rows on a worker, then show
// them. The generation is checked after each wait, since a newer rebuild can start during any of
// them. An overtaken rebuild still finishes its promise, so callers waiting on it go on, but it
// changes nothing.
QFuture<void> SyncCoordinator::reloadUnifiedRoleListsFromStore(MailboxRole role) {
  auto promise = startedPromise<void>();
  const quint64 generation = ++unifiedGeneration_;
  // Cleared only by the rebuild that is still current; an overtaken one leaves it alone because
  // the newer request has already put its own role here.
  unifiedReadingRole_ = role;
  auto store = model_.store();
  after(unifiedMailboxPairsFromStore(role), [this, promise, generation, role, store](QFuture<std::vector<MailboxPair>> pairs) {
    if (generation != unifiedGeneration_) return finishVoid(promise);
    const auto list = pairs.resultCount() > 0 ? pairs.result() : std::vector<MailboxPair>{};
    std::vector<MailboxID> ids;
    for (const auto& p : list) ids.push_back(p.second);
    // The folder lists' rows come first: a stored message that reads as one of them is that row,
    // so the unified list and the folder lists hold one copy of each message; the unified list's
    // own rows stand for the rest where they read the same. Each folder's newest rows are read,
    // merged and sorted on a worker, and the newest of them kept; the unread count is the store's.
    std::vector<std::vector<FolderRowPtr>> folderRows;
    // One entry is pushed for each id, an empty one where no list is held, because the worker
    // pairs ids[k] with folderRows[k]. Leaving an entry out would match a folder with another
    // folder's rows.
    for (const auto& id : ids) {
      const auto it = lists_.find(id);
      folderRows.push_back(it != lists_.end() ? it->second->rows() : std::vector<FolderRowPtr>{});
    }
    std::vector<FolderRowPtr> unifiedRows;
    // Rows of another role are not offered for reuse; the unified list may still show the previous
    // role while this one is read.
    if (unifiedDisplayedRole_ == role) unifiedRows = unifiedList_->rows();
    after(model_.runOnCore([store, ids, folderRows = std::move(folderRows), unifiedRows = std::move(unifiedRows)] {
                    std::vector<FolderRowPtr> rows;
                    // Tells a folder that is really empty from one that could not be read. With
                    // two folders, one read and a failed count, the unread value stays nullopt and
                    // the last count is kept; if both reads and the count fail, it becomes 0.
                    bool anyRead = ids.empty();
                    for (std::size_t k = 0; k < ids.size(); ++k) {
                      try {
                        auto read = readListRows(*store, ids[k], folderRows[k]);
                        rows.insert(rows.end(), read.begin(), read.end());
                        anyRead = true;
                      } catch (...) {
                        // This mailbox adds no rows; its id stays in the set.
                      }
                    }
                    // A message in two of the folders (a label copy) counts once. When no store
                    // call gave anything the role reads empty, count 0; a count alone that fails
                    // keeps the last one.
                    std::optional<int> unread = unreadTogether(*store, ids);
                    if (!unread && !anyRead) unread = 0;
                    // The rows the unified list already shows, by id, so the merged rows can be
                    // matched to them below.
                    std::unordered_map<MessageID, FolderRowPtr> held;
                    for (const auto& m : unifiedRows) held.emplace(m->id, m);
                    std::unordered_set<MessageID> seen;
                    std::vector<FolderRowPtr> out;
                    out.reserve(rows.size());
                    for (auto& m : rows)
                      if (seen.insert(m->id).second) out.push_back(std::move(m));
                    std::stable_sort(out.begin(), out.end(),
                                     [](const FolderRowPtr& a, const FolderRowPtr& b) { return a->receivedAt > b->receivedAt; });
                    // Cut only after copies are removed and the rows sorted. Cutting earlier could
                    // let copies take up places, or drop a newer message from a folder read later.
                    if (out.size() > kListRows) out.resize(kListRows);
                    // Three outcomes for each kept row: nothing shown under its id, or the very
                    // same object, leaves it as read; a shown row that reads the same replaces it;
                    // otherwise a copy of the new row takes over what it needs from the shown one.
                    // The copy is made because rows are shared as const, and a folder list may
                    // hold the same object.
                    for (auto& m : out) {
                      const auto it = held.find(m->id);
                      if (it == held.end() || it->second == m) continue;
                      if (it->second->readAgainAs(*m)) {
                        m = it->second;
                      } else {
                        FolderRow row = *m;
                        row.takeFromShown(*it->second);
                        m = std::make_shared<const FolderRow>(std::move(row));
                      }
                    }
                    return std::make_pair(std::move(out), unread);
                  }),
                  [this, promise, generation, role, ids](QFuture<std::pair<std::vector<FolderRowPtr>, std::optional<int>>> merged) {
                    if (generation != unifiedGeneration_) return finishVoid(promise);
                    unifiedReadingRole_.reset();
                    // No result means the worker failed: the rows, displayed role, folder ids and
                    // count all stay as they were.
                    if (merged.resultCount() == 0) return finishVoid(promise);
                    auto [rows, unread] = merged.takeResult();
                    // Role, folder ids and count are set together, before the rows are handed
                    // over, because emptying a folder later uses the role and ids to decide
                    // whether its count must be read again.
                    unifiedDisplayedRole_ = role;
                    unifiedMailboxIds_ = ids;
                    takeUnifiedUnreadCount(role, unread);
                    // The list reports back when it has taken the rows, and a newer rebuild may
                    // have started by then. The signal is held back in that case, but the promise
                    // is finished either way.
                    unifiedList_->replaceRows(std::move(rows), [this, promise, generation](const std::vector<MessageID>&, bool) {
                      if (generation == unifiedGeneration_) emit unifiedListChanged();
                      finishVoid(promise);
                    });
                  });
  });
  return promise->future();
}

QFuture<void> SyncCoordinator::reloadUnifiedListFromStoreIfNeeded() {
  const auto role = model_.mailSelection()->selectedUnifiedMailboxRole();
  if (!role) {
    auto done = startedPromise<void>();
    finishVoid(done);
    return done->future();
  }
  auto promise = startedPromise<void>();
  // The search runs after the rebuild, and the returned future waits for both. The text is parsed
  // at this point, so one typed during the rebuild is the one that counts.
  after(reloadUnifiedRoleListsFromStore(*role), [this, promise](QFuture<void>) {
    if (!parseMailSearchQuery(searchText_.toStdString(), searchScope_).isEmpty()) {
      after(performSearchIfNeeded(), [promise](QFuture<void>) { finishVoid(promise); });
      return;
    }
    finishVoid(promise);
  });
  return promise->future();
}

void SyncCoordinator::scheduleDeferredUnifiedListReload() {
  if (!model_.mailSelection()->selectedUnifiedMailboxRole()) return;
  if (unifiedReloadTask_) clock_->cancel(*unifiedReloadTask_);
  unifiedReloadTask_ = clock_->schedule(kUnifiedReloadDelay, this, [this] {
    // The handle is dropped before the work starts, so a request made from inside it does not try
    // to cancel a task that has already fired.
    unifiedReloadTask_.reset();
    reloadUnifiedListFromStoreIfNeeded();
  });
}

void SyncCoordinator::setMessageSearchQuery(const QString& text, MailSearchFieldScope scope) {
  searchText_ = text;
  searchScope_ = scope;
  scheduleSearchIfNeeded();
}

// Searches again only if hits for this folder were held and there is still text to search for;
// otherwise nothing on show has gone stale.
void SyncCoordinator::dropSearchResults(const MailboxID& mailboxId) {
  if (searchResults_.erase(mailboxId) > 0 && !searchText_.isEmpty()) scheduleSearchIfNeeded();
}

void SyncCoordinator::scheduleSearchIfNeeded() {
  if (searchTask_) clock_->cancel(*searchTask_);
  searchTask_ = clock_->schedule(kSearchDelay, this, [this] {
    searchTask_.reset();
    performSearchIfNeeded();
  });
}

// Searches the selected folder if a folder and an account are both selected, and otherwise every
// folder of the selected unified role. The text and selection are read when the search starts, not
// when it was scheduled.
QFuture<void> SyncCoordinator::performSearchIfNeeded() {
  auto promise = startedPromise<void>();
  // Raised before the query is looked at, so clearing the text also makes a search still running
  // out of date; its hits would otherwise come back after the results were cleared.
  const quint64 generation = ++searchGeneration_;
  const auto query = parseMailSearchQuery(searchText_.toStdString(), searchScope_);
  const auto selectedMailbox = model_.mailSelection()->selectedMailboxId();
  const auto selectedAccount = model_.accounts()->selectedAccountId();
  const auto role = model_.mailSelection()->selectedUnifiedMailboxRole();
  auto store = model_.store();
  const auto fail = [this](std::exception_ptr error) {
    model_.logging()->setLastErrorMessage(QStringLiteral("Search failed: ") + userText(error));
  };
  // A selected folder without a selected account is not enough: unless a unified role is selected
  // too, the results are cleared and no store call is made.
  if (query.isEmpty() || (!(selectedMailbox && selectedAccount) && !role)) {
    searchResults_.clear();
    unifiedSearchResults_.reset();
    emit searchResultsChanged();
    finishVoid(promise);
    return promise->future();
  }
  if (selectedMailbox && selectedAccount) {
    unifiedSearchResults_.reset();
    // The folder id is copied into the answer's handler, so the hits are filed under the folder
    // that was searched. When the search fails, the entry held for that folder is left as it is.
    after(model_.runOnCore([store, query, account = *selectedAccount, mailbox = *selectedMailbox] {
            return store->searchMessages(account, mailbox, query, kMailboxSearchLimit);
          }),
          [this, promise, generation, fail, mailbox = *selectedMailbox](QFuture<std::vector<Message>> found) {
            if (generation != searchGeneration_) return finishVoid(promise);  // a newer search runs
            if (auto error = failureOf(found)) {
              fail(error);
              return finishVoid(promise);
            }
            searchResults_[mailbox] = found.result();
            emit searchResultsChanged();
            finishVoid(promise);
          });
    return promise->future();
  }
  searchResults_.clear();
  // The hits shown stay while the same folder is searched again (mail committed to it asks
  // again): an empty list meanwhile would drop the open message and select the first hit.
  if (!unifiedSearchResults_ || unifiedSearchRole_ != role) {
    unifiedSearchResults_ = std::vector<Message>{};
    emit searchResultsChanged();
  }
  // Kept beside the hits so the next search can tell whether they belong to the same role.
  unifiedSearchRole_ = role;
  after(unifiedMailboxPairsFromStore(*role), [this, promise, generation, fail, store, query](QFuture<std::vector<MailboxPair>> pairs) {
    if (generation != searchGeneration_) return finishVoid(promise);
    const auto list = pairs.resultCount() > 0 ? pairs.result() : std::vector<MailboxPair>{};
    after(model_.runOnCore([store, query, list] {
            // A folder whose search throws fails the whole unified search, unlike the rebuild,
            // which skips a folder it cannot read.
            std::vector<Message> rows;
            for (const auto& [account, mailbox] : list) {
              auto found = store->searchMessages(account, mailbox, query, kUnifiedPerMailboxLimit);
              rows.insert(rows.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
            }
            // Copies go first, then the sort, then the cut. Eight folders can give up to 8 x 100 =
            // 800 hits; if 50 are copies, 750 are sorted and the newest 500 kept.
            auto out = deduped(std::move(rows));
            newestFirst(out);
            if (out.size() > kUnifiedSearchCap) out.resize(kUnifiedSearchCap);
            return out;
          }),
          [this, promise, generation, fail](QFuture<std::vector<Message>> found) {
            if (generation != searchGeneration_) return finishVoid(promise);
            if (auto error = failureOf(found)) {
              // A failed unified search shows an empty list, not the hits of an earlier text, next
              // to the error message.
              unifiedSearchResults_ = std::vector<Message>{};
              fail(error);
            } else {
              unifiedSearchResults_ = found.result();
            }
            emit searchResultsChanged();
            finishVoid(promise);
          });
  });
  return promise->future();
}

// ---- folder commands

QFuture<void> SyncCoordinator::emptyMailbox(const AccountID& accountId, const MailboxID& mailboxId) {
  auto promise = startedPromise<void>();
  model_.logging()->setLastErrorMessage(std::nullopt);
  // An account the rebuild under way adds (one just added) has its provider only once the
  // rebuild is done: asked before that, its folder would be refused as having none.
  afterProviders([this, promise, accountId, mailboxId] { emptyMailboxWithProviders(accountId, mailboxId, promise); });
  return promise->future();
}

// Clears the folder on screen first, then purges the store and queues the server's part on a
// worker. Both refusals come before any of that, so a refused folder keeps its rows and counts.
void SyncCoordinator::emptyMailboxWithProviders(const AccountID& accountId, const MailboxID& mailboxId,
                                                std::shared_ptr<QPromise<void>> promise) {
  if (!syncProviders_.count(accountId)) {
    model_.logging()->setLastErrorMessage(QStringLiteral("No mail provider for this account."));
    return finishVoid(promise);
  }
  for (const auto& m : mailboxes(accountId))
    if (m.id == mailboxId && !m.supportsServerEmpty()) {
      model_.logging()->setLastErrorMessage(QStringLiteral("This folder cannot be emptied."));
      return finishVoid(promise);
    }
  auto* list = messageList(mailboxId);
  // Copied before the list is cleared; these rows are what a failed empty puts back.
  std::vector<FolderRowPtr> kept = list->rows();
  const bool hadList = list->hasList();
  // Raised once here and lowered once in the continuation, which success and failure both reach. A
  // new early return between the two would leave it raised.
  ++bulkDepth_;
  list->replace({});
  // The role's count is read again once the folder is purged: the folder's count here may still
  // hold messages that left with another folder (a label copy), or mail the store never had.
  std::optional<MailboxRole> recountRole;
  std::vector<MailboxID> recountIds;
  if (const auto role = model_.mailSelection()->selectedUnifiedMailboxRole()) {
    std::vector<FolderRowPtr> rest;
    // A row goes if the emptied folder is among its folders, even when it has others too; the
    // deferred reload then reads the unified list afresh from the store.
    for (const auto& m : unifiedList_->rows())
      if (std::find(m->mailboxIds.begin(), m->mailboxIds.end(), mailboxId) == m->mailboxIds.end()) rest.push_back(m);
    unifiedList_->replaceRows(std::move(rest));
    // The stored folder ids belong to the displayed role, which can differ from the selected one
    // while a rebuild runs. Only when the two match, and this folder is among the ids, do they
    // describe the count to be read again.
    if (unifiedDisplayedRole_ == *role &&
        std::find(unifiedMailboxIds_.begin(), unifiedMailboxIds_.end(), mailboxId) != unifiedMailboxIds_.end()) {
      recountRole = *role;
      recountIds = unifiedMailboxIds_;
    }
  }
  // The cached counts drop to zero at once, without waiting for the store. The signal is sent only
  // if one of them was not zero already.
  for (auto& m : mailboxes_[accountId])
    if (m.id == mailboxId && (m.unreadCount != 0 || m.totalCount != 0)) {
      m.unreadCount = 0;
      m.totalCount = 0;
      emit mailboxesChanged(accountId);
    }
  auto store = model_.store();
  // Taken before the worker starts, so the continuation can tell whether a rebuild was asked for
  // while the store was being purged.
  const quint64 generation = unifiedGeneration_;
  after(model_.runOnCore([store, accountId, mailboxId, recountIds, now = clock_->now()] {
          store->purgeMessagesInMailbox(mailboxId);
          store->saveSyncToken(mailboxId, "0");
          // A payload that cannot be written fails the empty here, before anything is queued.
          store->enqueueMailOp(queuedMailOp(accountId, MailOpType::emptyMailbox,
                                            toPayloadJson(QueuedEmptyMailbox{mailboxId}), mailboxId.providerMailboxId, now));
          // Must come after the purge, or the folder's own messages would still be counted. A
          // failed count comes back as nullopt instead of throwing, so it does not turn a finished
          // empty into a failed one.
          return recountIds.empty() ? std::nullopt : unreadTogether(*store, recountIds);
        }),
        [this, promise, accountId, mailboxId, kept, hadList, recountRole, generation](QFuture<std::optional<int>> done) mutable {
          // Done on failure as well, since the store may have been changed before the step that
          // threw.
          invalidateSnapshot(mailboxId);
          if (auto error = failureOf(done)) {
            model_.logging()->setLastErrorMessage(QStringLiteral("Empty folder failed: ") + userText(error));
            // The list is looked up again by id, not through the pointer taken before the wait.
            // Rows go back only if there was a list before; otherwise an unread folder would look
            // like one read as empty.
            if (hadList) messageList(mailboxId)->replaceRows(std::move(kept));
          } else {
            // A rebuild asked meanwhile brings its own count.
            if (recountRole && generation == unifiedGeneration_) takeUnifiedUnreadCount(*recountRole, done.result());
            // Looked up again because the account's provider may have gone while the worker ran;
            // the operation is in the queue by then in any case.
            if (auto it = syncProviders_.find(accountId); it != syncProviders_.end())
              it->second->processMailOpQueueOnce();  // tried at once; the queue keeps it otherwise
          }
          --bulkDepth_;
          scheduleDeferredUnifiedListReload();
          finishVoid(promise);
        });
}

QFuture<void> SyncCoordinator::emptyAllUnifiedMailboxFolders(MailboxRole role, UnifiedFolderStep emptyOne) {
  // Without a step of the caller's own, each folder goes through emptyMailbox, with its refusals
  // and its queued operation.
  if (!emptyOne) emptyOne = [this](const AccountID& account, const MailboxID& box) { return emptyMailbox(account, box); };
  return eachUnifiedFolderThenReload(role, std::move(emptyOne));
}

QFuture<void> SyncCoordinator::markAllMessagesAsReadInUnifiedMailbox(MailboxRole role, UnifiedFolderStep markOne) {
  return eachUnifiedFolderThenReload(role, std::move(markOne));
}

// Works through the role's folders one at a time, each step starting when the one before has
// finished, and then rebuilds the unified list. A step that fails does not stop the rest: its
// future is not looked at for an error.
QFuture<void> SyncCoordinator::eachUnifiedFolderThenReload(MailboxRole role, UnifiedFolderStep step) {
  auto promise = startedPromise<void>();
  after(unifiedMailboxPairsFromStore(role), [this, promise, role, step](QFuture<std::vector<MailboxPair>> pairs) {
    auto list = std::make_shared<std::vector<MailboxPair>>(pairs.resultCount() > 0 ? pairs.result()
                                                                                   : std::vector<MailboxPair>{});
    auto next = std::make_shared<std::function<void(std::size_t)>>();
    // The function keeps only a weak pointer to itself; a strong one would be a cycle that never
    // frees it. It stays alive through the local pointer during the first call and through each
    // continuation, which locks a strong one while its step is pending.
    std::weak_ptr<std::function<void(std::size_t)>> weak = next;
    *next = [this, promise, role, list, step, weak](std::size_t k) {
      if (k >= list->size()) {
        after(reloadUnifiedRoleListsFromStore(role), [promise](QFuture<void>) { finishVoid(promise); });
        return;
      }
      // An empty step counts as done at once, so marking with no step given only leads to the
      // reload.
      QFuture<void> done = step ? step((*list)[k].first, (*list)[k].second) : futures::readyVoid();
      after(done, [next = weak.lock(), k](QFuture<void>) { (*next)(k + 1); });
    };
    (*next)(0);
  });
  return promise->future();
}

QFuture<void> SyncCoordinator::ensureLocalOutboxExists(const AccountID& accountId) {
  auto promise = startedPromise<void>();
  const auto& list = mailboxes(accountId);
  // Matched by role, not by id, so an outbox of any kind in the account is enough and no local one
  // is added.
  if (std::any_of(list.begin(), list.end(), [](const Mailbox& m) { return m.role == MailboxRole::outbox; })) {
    finishVoid(promise);
    return promise->future();
  }
  const Mailbox row(std::nullopt, accountId, kLocalOutboxMailboxId, "Outbox", MailboxRole::outbox);
  auto store = model_.store();
  after(model_.runOnCore([store, row] {
    store->upsertMailbox(row);
    return CoreFolderRulesOf::filled(row);
  }), [this, promise, row](QFuture<Mailbox> written) {
    // Shown even when the write failed; the next call finds it in memory and writes nothing.
    const Mailbox outbox = failureOf(written) ? row : written.result();
    auto& shown = mailboxes_[outbox.accountId];
    // Checked again by id, because two calls can both pass the first check before either write
    // ends; the second then finds the row and adds no duplicate.
    if (std::none_of(shown.begin(), shown.end(), [&](const Mailbox& m) { return m.id == outbox.id; })) {
      shown.push_back(outbox);
      emit mailboxesChanged(outbox.accountId);
    }
    finishVoid(promise);
  });
  return promise->future();
}

// ---- Exchange folder hierarchy

QFuture<int> SyncCoordinator::refreshEwsMailboxesWithHierarchy(const AccountID& accountId,
                                                               std::shared_ptr<CoreSyncProvider> sync) {
  auto promise = startedPromise<int>();
  log(AppLogLevel::info, kFoldersSource,
      QStringLiteral("Refreshing mailboxes for ") + accountLabel(accountId) + QStringLiteral(" via EWS hierarchy sync"),
      QStringLiteral("{\"accountId\":\"") + QString::fromStdString(accountId.uuidString()) + QStringLiteral("\"}"));
  auto store = model_.store();
  struct Refreshed {
    std::vector<Mailbox> mailboxes;
    int changes = 0;
    bool tokenInvalid = false;
  };
  // The blocking steps run on one worker, one after the other, as one guarded block.
  after(model_.runOnCore([store, sync, accountId]() {
          const auto token = store->loadAccountSecret(accountId, kHierarchyTokenKey);  // failure: no refresh
          Refreshed out;
          // The folders are read back from the store after being replaced, so the caller gets the
          // rows as stored, not as the server sent them.
          const auto fullList = [&] {
            store->replaceMailboxes(accountId, sync->refreshMailboxesBlocking());
            return store->listMailboxes(accountId);
          };
          try {
            const auto result = sync->syncEwsFolderHierarchyBlocking(token);
            // An answer without a token leaves the stored one in place.
            if (!result.nextSyncToken.empty()) store->saveAccountSecret(accountId, kHierarchyTokenKey, result.nextSyncToken);
            out.mailboxes = fullList();
            out.changes = int(result.changes.size());
          } catch (...) {
            // The error is recognised by its text, either the response code or the words "sync
            // state", in any letter case. Everything else is thrown on and fails the refresh,
            // including errors from the full list above.
            const auto text = QString::fromStdString(ProviderError::translated(std::current_exception()).userFacingDescription());
            if (!text.contains(QStringLiteral("ErrorInvalidSyncStateData"), Qt::CaseInsensitive) &&
                !text.contains(QStringLiteral("sync state"), Qt::CaseInsensitive))
              throw;
            out.tokenInvalid = true;
            // The refused token is overwritten before the list is fetched, so it is not sent again
            // even if that fetch fails.
            store->saveAccountSecret(accountId, kHierarchyTokenKey, "");
            out.mailboxes = fullList();
            // There is no list of changes in this case, so each folder counts as one: 12 folders
            // are reported as 12 changes.
            out.changes = int(out.mailboxes.size());
          }
          return out;
        }),
        [this, promise, accountId](QFuture<Refreshed> done) {
          if (auto error = failureOf(done)) {
            promise->setException(error);
            return promise->finish();
          }
          const auto refreshed = done.result();
          // Removed while the server was asked: its folders are not held again.
          if (!model_.accounts()->contains(accountId)) return finishWith(promise, refreshed.changes);
          if (refreshed.tokenInvalid)
            log(AppLogLevel::warning, kFoldersSource,
                QStringLiteral("Folder hierarchy sync token invalidated; falling back to full FindFolder."));
          // Memory is brought up to date before the signal goes out, so a listener that asks the
          // coordinator for the folders gets the new ones.
          invalidateSnapshot(accountId);
          replaceMailboxesInPlace(accountId, refreshed.mailboxes);
          emit ewsFolderListRefreshed(accountId, refreshed.mailboxes);
          if (!refreshed.tokenInvalid)
            log(AppLogLevel::info, kFoldersSource,
                QStringLiteral("EWS folder refresh OK (") + QString::number(refreshed.mailboxes.size()) +
                    QStringLiteral(" folders, ") + QString::number(refreshed.changes) +
                    QStringLiteral(" hierarchy changes)"));
          finishWith(promise, refreshed.changes);
        });
  return promise->future();
}

}  // namespace tovrin_app
