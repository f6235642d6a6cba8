// Mailbox and message lists in memory, their hydration from the store, the visible list and the
// new-mail decision. Store reads, merges and de-duplication run on the core pool; the GUI thread
// only publishes finished lists.
#include <QDateTime>
#include <algorithm>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "tovrin_app_model/app_model.hpp"
#include "tovrin_app_platform/future_support.hpp"
#include "tovrin_app_platform/reminder_settings.hpp"

namespace tovrin_app {

namespace {

constexpr std::size_t kNewMailNotifyLimit = 24;
// Hydration reads the newest rows of a visible folder, never the whole folder: one page, or as
// many whole pages as the list in memory already holds, so that a reload never shortens it.
constexpr std::int64_t kHydrationPageRows = 200;

std::int64_t hydrationRows(const MessageList& inMemory) {
  const auto held = inMemory ? static_cast<std::int64_t>(inMemory->size()) : 0;
  return std::max<std::int64_t>(1, (held + kHydrationPageRows - 1) / kHydrationPageRows) * kHydrationPageRows;
}

QString text(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

struct MailboxesRead {
  std::vector<std::pair<AccountID, std::vector<Mailbox>>> byAccount;
};

struct ListRead {
  MailboxID id;
  MessageList snapshot;  // the list in memory the merge was made with
  std::vector<Message> merged;
  bool empty = true;
  bool more = false;  // the page read was full: the store may hold older rows
  bool read = false;
  std::vector<Message> older;  // a further page: the rows read
};

// The page after the oldest row in memory.
std::optional<DisplayListCursor> afterOldest(const MessageList& list) {
  if (!list || list->empty()) return std::nullopt;
  const auto oldest = std::min_element(list->begin(), list->end(), [](const Message& a, const Message& b) {
    return a.receivedAt != b.receivedAt ? a.receivedAt < b.receivedAt : a.providerMessageId < b.providerMessageId;
  });
  return DisplayListCursor::after(*oldest);
}

}  // namespace

MessageList AppModel::messagesInMailbox(const MailboxID& id) const {
  const auto it = messagesByMailbox_.find(id);
  return it == messagesByMailbox_.end() ? nullptr : it->second;
}

std::vector<Message> AppModel::allCachedMessages() const {
  std::vector<Message> out;
  for (const auto& [id, list] : messagesByMailbox_)
    if (list) out.insert(out.end(), list->begin(), list->end());
  return out;
}

std::vector<MessageList> AppModel::cachedMessageLists() const {
  std::vector<MessageList> out;
  for (const auto& [id, list] : messagesByMailbox_)
    if (list) out.push_back(list);
  return out;
}

namespace {

// Mail older than an account's sync window, which its lists leave out (what waits in the local
// outbox stays, however old).
bool beforeWindow(const Message& m, Instant cutoff) { return m.receivedAt < cutoff && !m.isInLocalOutbox(); }

}  // namespace

void AppModel::commitMailboxMessageList(const MailboxID& id, std::vector<Message> list,
                                        const std::vector<Message>* priorList) {
  commitMailboxMessageList(id, std::move(list), priorList, mailboxesWithMoreInStore_.contains(id));
}

void AppModel::commitMailboxMessageList(const MailboxID& id, std::vector<Message> list,
                                        const std::vector<Message>* priorList, bool priorHeldPage) {
  // A list read from the store before a narrower window's prune can land after the prune took
  // the older mail off the lists: it stays off.
  if (localCountCutoff_)
    if (const auto cutoff = localCountCutoff_(id.accountId))
      std::erase_if(list, [&](const Message& m) { return beforeWindow(m, *cutoff); });
  if (priorList) considerNewMailSound(id, priorList, list, priorHeldPage);
  messagesByMailbox_[id] = std::make_shared<const std::vector<Message>>(std::move(list));
  if (!shell_.isBootstrapped()) return;
  const bool deferred = unifiedMailboxBulkListCommitDepth_ > 0 || mailBulkMutationDepth_ > 0;
  if (!deferred && std::find(visibleMailboxes_.begin(), visibleMailboxes_.end(), id) != visibleMailboxes_.end())
    refreshVisibleMessageList();
  emit mailboxMessagesCommitted(id);
}

void AppModel::endBulkListCommit() {
  if (unifiedMailboxBulkListCommitDepth_ > 0 && --unifiedMailboxBulkListCommitDepth_ == 0 && mailBulkMutationDepth_ == 0)
    refreshVisibleMessageList();
}

void AppModel::endBulkMutation() {
  if (mailBulkMutationDepth_ > 0 && --mailBulkMutationDepth_ == 0 && unifiedMailboxBulkListCommitDepth_ == 0)
    refreshVisibleMessageList();
}

void AppModel::applyCachedMessageUpdate(const MessageID& id, CachedMessageEdit edit) {
  std::vector<std::pair<MessageID, CachedMessageEdit>> one;
  one.emplace_back(id, std::move(edit));
  applyCachedMessageUpdates(std::move(one));
}

void AppModel::applyCachedMessageUpdates(std::vector<std::pair<MessageID, CachedMessageEdit>> updates) {
  if (cachedMessageUpdateBatchDepth_ > 0) {
    for (auto& [id, edit] : updates) deferredCachedMessageUpdates_[id].push_back(std::move(edit));
    return;
  }
  CachedMessageEdits edits;
  for (auto& [id, edit] : updates) edits[id].push_back(std::move(edit));
  commitCachedMessageEdits(edits);
}

void AppModel::endCachedMessageUpdateBatch() {
  if (cachedMessageUpdateBatchDepth_ < 1 || --cachedMessageUpdateBatchDepth_ > 0) return;
  CachedMessageEdits edits = std::exchange(deferredCachedMessageUpdates_, {});
  if (edits.empty()) return;
  beginBulkMutation();
  commitCachedMessageEdits(edits);
  endBulkMutation();
}

std::optional<Message> AppModel::cachedMessage(const MessageID& id) const {
  const auto folders = mailboxesByAccount_.find(id.accountId);
  if (folders == mailboxesByAccount_.end()) return std::nullopt;
  // In folder order, so the same copy answers every time.
  for (const auto& folder : folders->second) {
    const auto list = messagesInMailbox(folder.id);
    if (!list) continue;
    const auto it = std::find_if(list->begin(), list->end(), [&id](const Message& m) { return m.id == id; });
    if (it == list->end()) continue;
    Message copy = *it;
    if (const auto deferred = deferredCachedMessageUpdates_.find(id); deferred != deferredCachedMessageUpdates_.end())
      for (const auto& edit : deferred->second) edit(copy);
    return copy;
  }
  return std::nullopt;
}

void AppModel::commitCachedMessageEdits(const CachedMessageEdits& edits) {
  if (edits.empty()) return;
  // The ids first: a commit's listeners may replace the lists.
  std::vector<MailboxID> ids;
  ids.reserve(messagesByMailbox_.size());
  for (const auto& [id, list] : messagesByMailbox_) ids.push_back(id);
  beginBulkListCommit();
  for (const auto& id : ids) {
    const auto shown = messagesInMailbox(id);
    // A large list is copied only when it holds a changed message.
    if (!shown || std::none_of(shown->begin(), shown->end(), [&](const Message& m) { return edits.contains(m.id); }))
      continue;
    std::vector<Message> list = *shown;
    std::unordered_set<MessageID> moved;
    for (auto& m : list) {
      const auto found = edits.find(m.id);
      if (found == edits.end()) continue;
      const auto folders = m.mailboxIds;
      for (const auto& edit : found->second) edit(m);
      if (m.mailboxIds != folders && std::find(m.mailboxIds.begin(), m.mailboxIds.end(), id) == m.mailboxIds.end())
        moved.insert(m.id);
    }
    if (!moved.empty()) std::erase_if(list, [&moved](const Message& m) { return moved.contains(m.id); });
    commitMailboxMessageList(id, std::move(list), nullptr);
  }
  endBulkListCommit();
}

void AppModel::followCachedMessageIdentity(const MessageID& previousId, const MessageID& currentId) {
  const auto it = deferredCachedMessageUpdates_.find(previousId);
  if (it == deferredCachedMessageUpdates_.end() || previousId == currentId) return;
  auto edits = std::move(it->second);
  deferredCachedMessageUpdates_.erase(it);
  auto& target = deferredCachedMessageUpdates_[currentId];
  target.insert(target.begin(), std::make_move_iterator(edits.begin()), std::make_move_iterator(edits.end()));
}

void AppModel::replaceMailboxesInPlace(const AccountID& accountId, std::vector<Mailbox> mailboxes) {
  std::vector<Mailbox> wired = Mailbox::wireParentLinks(mailboxes);
  const auto previous = mailboxesByAccount_.find(accountId);
  std::vector<Mailbox> old = previous == mailboxesByAccount_.end() ? std::vector<Mailbox>{} : previous->second;
  mailboxesByAccount_[accountId] = wired;
  std::unordered_set<MailboxID> ids;
  for (const auto& m : wired) ids.insert(m.id);
  const auto move = [](std::unordered_map<MailboxID, MessageList>& cache, const MailboxID& from, const MailboxID& to) {
    const auto it = cache.find(from);
    if (it == cache.end()) return;
    MessageList list = std::move(it->second);
    cache.erase(it);
    cache.try_emplace(to, std::move(list));  // a list the new id already has wins
  };
  for (const auto& gone : old) {
    if (ids.contains(gone.id)) continue;
    const auto successor = std::find_if(wired.begin(), wired.end(), [&gone](const Mailbox& m) {
      return m.providerMailboxId == gone.providerMailboxId;
    });
    if (successor == wired.end() || successor->id == gone.id) continue;
    move(messagesByMailbox_, gone.id, successor->id);
    move(searchResultsByMailbox_, gone.id, successor->id);
  }
  emit mailboxesChanged();
}

void AppModel::forgetUnlistedAccounts() {
  std::set<AccountID> listed;
  for (const auto& a : accounts_.accounts()) listed.insert(a.id);
  const auto gone = [&listed](const MailboxID& id) { return !listed.contains(id.accountId); };
  const bool hadFolders = std::erase_if(mailboxesByAccount_, [&listed](const auto& entry) {
                            return !listed.contains(entry.first);
                          }) > 0;
  bool hadLists = std::erase_if(messagesByMailbox_, [&gone](const auto& entry) { return gone(entry.first); }) > 0;
  hadLists = std::erase_if(searchResultsByMailbox_, [&gone](const auto& entry) { return gone(entry.first); }) > 0 || hadLists;
  std::erase_if(mailboxesWithMoreInStore_, gone);
  std::erase_if(primedMailboxes_, gone);
  if (!hadFolders && !hadLists) return;
  if (const auto& chosen = selection_.selectedMailboxId(); chosen && gone(*chosen))
    selection_.selectUnifiedMailboxRole(MailboxRole::inbox);
  if (hadFolders) emit mailboxesChanged();
  if (!shell_.isBootstrapped()) return;
  refreshVisibleMessageList();
  refreshInboxDockBadgeFromStore();
}

void AppModel::dropCachedMessagesBefore(const AccountID& accountId, Instant before) {
  const auto older = [&](const Message& m) { return beforeWindow(m, before); };
  std::vector<MailboxID> ids;
  for (const auto& [id, list] : messagesByMailbox_)
    if (id.accountId == accountId && list && std::any_of(list->begin(), list->end(), older)) ids.push_back(id);
  for (auto& [id, list] : searchResultsByMailbox_) {
    if (id.accountId != accountId || !list || std::none_of(list->begin(), list->end(), older)) continue;
    auto kept = *list;
    std::erase_if(kept, older);
    list = std::make_shared<const std::vector<Message>>(std::move(kept));
  }
  beginBulkListCommit();
  for (const auto& id : ids) {
    auto kept = *messagesInMailbox(id);
    std::erase_if(kept, older);
    commitMailboxMessageList(id, std::move(kept), nullptr);
  }
  endBulkListCommit();
}

std::vector<MailboxID> AppModel::visibleMailboxIds() const {
  if (const auto& id = selection_.selectedMailboxId()) return {*id};
  const MailboxRole role = selection_.selectedUnifiedMailboxRole().value_or(MailboxRole::inbox);
  std::vector<MailboxID> out;
  for (const auto& account : accounts_.accounts()) {
    if (!isAccountIncludedInUnifiedFolders(account.id)) continue;
    const auto it = mailboxesByAccount_.find(account.id);
    if (it == mailboxesByAccount_.end()) continue;
    for (const auto& m : it->second)
      if (m.role == role) out.push_back(m.id);
  }
  return out;
}

void AppModel::refreshVisibleMessageList() {
  if (!shell_.isBootstrapped()) return;
  visibleMailboxes_ = visibleMailboxIds();
  std::vector<MessageList> sources;
  bool more = false;
  for (const auto& id : visibleMailboxes_) {
    if (auto list = messagesInMailbox(id)) sources.push_back(std::move(list));
    more = more || mailboxesWithMoreInStore_.contains(id);
  }
  messageList_.setMoreInStore(more);
  messageList_.setSources(std::move(sources));
}

void AppModel::loadOlderPages(const std::vector<MailboxID>& ids) {
  std::vector<std::pair<MailboxID, MessageList>> partial;
  for (const auto& id : ids) {
    auto held = messagesInMailbox(id);
    // A folder with nothing in memory reads its newest page.
    if (!held || mailboxesWithMoreInStore_.contains(id)) {
      if (loadingOlder_.insert(id).second)
        partial.emplace_back(id, std::move(held));
      else
        olderAskedAgain_.insert(id);
    }
  }
  if (partial.empty()) return;
  auto store = store_;
  futures::then(this, runOnCore([store, partial] {
                  std::vector<ListRead> pages;
                  for (const auto& [id, snapshot] : partial) {
                    ListRead r{id, snapshot, {}, true, false, false, {}};
                    try {
                      r.older = store->listMessagesForDisplayPage(id, kHydrationPageRows, afterOldest(snapshot));
                      r.read = true;
                      r.more = static_cast<std::int64_t>(r.older.size()) == kHydrationPageRows;
                      r.empty = r.older.empty();
                      // Older than every row in memory: appended, the list stays newest first.
                      std::vector<Message> list = snapshot ? *snapshot : std::vector<Message>{};
                      list.insert(list.end(), r.older.begin(), r.older.end());
                      if (!r.empty) r.merged = dedupeMessagesForList(std::move(list));
                    } catch (const std::exception&) {
                    }
                    pages.push_back(std::move(r));
                  }
                  return pages;
                }),
                [this](std::vector<ListRead> pages) {
                  std::vector<MailboxID> again;
                  beginBulkListCommit();
                  for (auto& r : pages) {
                    loadingOlder_.erase(r.id);
                    if (olderAskedAgain_.erase(r.id) && r.more) again.push_back(r.id);
                    // A failed read stops offering more rather than asking again at once; the next
                    // hydration offers them again.
                    if (r.more)
                      mailboxesWithMoreInStore_.insert(r.id);
                    else
                      mailboxesWithMoreInStore_.erase(r.id);
                    MessageList current = messagesInMailbox(r.id);
                    if (r.empty) {
                      // A folder read for the first time and found empty shows as empty, not as still loading.
                      if (r.read && !r.snapshot && !current) commitMailboxMessageList(r.id, {}, nullptr);
                      continue;
                    }
                    if (current != r.snapshot) {
                      // The list changed meanwhile: the older rows join the newer list (its copies win).
                      std::vector<Message> list = current ? *current : std::vector<Message>{};
                      list.insert(list.end(), std::make_move_iterator(r.older.begin()),
                                  std::make_move_iterator(r.older.end()));
                      r.merged = dedupeMessagesForList(std::move(list));
                    }
                    // No prior list: older rows are no new mail.
                    commitMailboxMessageList(r.id, std::move(r.merged), nullptr);
                  }
                  endBulkListCommit();  // publishes the visible list once, with whether more remains
                  if (!again.empty()) loadOlderPages(again);
                });
}

QFuture<void> AppModel::hydrateLocalMailStateFromStore() {
  auto store = store_;
  std::vector<AccountID> accountIds;
  for (const auto& a : accounts_.accounts()) accountIds.push_back(a.id);
  auto done = std::make_shared<QPromise<void>>();
  done->start();
  QFuture<void> result = done->future();
  // The folders shown as the read starts: one added or removed here meanwhile (made or deleted by
  // a command, which wrote the store after this read may have looked) is newer than the read.
  std::map<AccountID, std::unordered_set<MailboxID>> shownBefore;
  for (const auto& id : accountIds) {
    auto& ids = shownBefore[id];
    if (const auto it = mailboxesByAccount_.find(id); it != mailboxesByAccount_.end())
      for (const auto& m : it->second) ids.insert(m.id);
  }

  futures::then(this, runOnCore([store, accountIds] {
                  MailboxesRead read;
                  for (const auto& id : accountIds) {
                    try {
                      auto list = store->listMailboxes(id);
                      if (!list.empty()) read.byAccount.emplace_back(id, std::move(list));
                    } catch (const std::exception&) {
                      // the account keeps the folders it has in memory
                    }
                  }
                  return read;
                }),
                [this, store, done, shownBefore = std::move(shownBefore)](MailboxesRead read) {
                  std::vector<AccountID> listed;
                  for (auto& [id, list] : read.byAccount) {
                    const auto before = shownBefore.find(id);
                    replaceMailboxesInPlace(id, before == shownBefore.end()
                                                    ? std::move(list)
                                                    : withFolderChangesSince(id, before->second, std::move(list)));
                    listed.push_back(id);
                  }
                  // The folders' counts come from the store, one account after the other, before the lists.
                  refreshMailboxCountsInTurn(std::move(listed),
                                             [this, store, done] { hydrateVisibleLists(store, done); });
                });
  return result;
}

std::vector<Mailbox> AppModel::withFolderChangesSince(const AccountID& accountId,
                                                     const std::unordered_set<MailboxID>& shownBefore,
                                                     std::vector<Mailbox> read) const {
  const auto it = mailboxesByAccount_.find(accountId);
  const std::vector<Mailbox> none;
  const auto& shown = it == mailboxesByAccount_.end() ? none : it->second;
  std::unordered_set<MailboxID> shownNow;
  for (const auto& m : shown) shownNow.insert(m.id);
  std::erase_if(read, [&](const Mailbox& m) { return shownBefore.contains(m.id) && !shownNow.contains(m.id); });
  std::unordered_set<MailboxID> inRead;
  for (const auto& m : read) inRead.insert(m.id);
  for (const auto& m : shown)
    if (!shownBefore.contains(m.id) && !inRead.contains(m.id)) read.push_back(m);
  return read;
}

void AppModel::refreshMailboxCountsInTurn(std::vector<AccountID> accountIds, std::function<void()> next) {
  if (accountIds.empty() || !mailboxCountsRefresh_) return next();
  const AccountID id = accountIds.front();
  accountIds.erase(accountIds.begin());
  // Failed or cancelled, loading goes on: the counts stay as stored.
  auto goOn = std::make_shared<std::function<void()>>(
      [this, accountIds = std::move(accountIds), next = std::move(next)]() mutable {
        refreshMailboxCountsInTurn(std::move(accountIds), std::move(next));
      });
  futures::onCanceled(this, futures::then(this, mailboxCountsRefresh_(id), [goOn](QFuture<void>) { (*goOn)(); }),
                      [goOn] { (*goOn)(); });
}

void AppModel::setMailboxCountsRefresh(std::function<QFuture<void>(const AccountID&)> refresh) {
  mailboxCountsRefresh_ = std::move(refresh);
}

std::vector<MailboxID> AppModel::hydratedMailboxIds() const {
  std::vector<MailboxID> ids = visibleMailboxIds();
  // Every inbox is read too, shown or not: the new-mail decision compares each read with the list
  // before it, so mail that a background poll brings to an inbox nobody looks at is heard of.
  for (const auto& [account, folders] : mailboxesByAccount_)
    for (const auto& m : folders)
      if (m.role == MailboxRole::inbox && std::find(ids.begin(), ids.end(), m.id) == ids.end()) ids.push_back(m.id);
  return ids;
}

void AppModel::hydrateVisibleLists(std::shared_ptr<MailStore> store, std::shared_ptr<QPromise<void>> done) {
  // The folders the list shows and the inboxes are read: other folders load when they are opened.
  readListsFromStore(std::move(store), hydratedMailboxIds(), false, [this, done] {
    if (shell_.isBootstrapped()) {
      refreshVisibleMessageList();
      refreshInboxDockBadgeFromStore();
    }
    done->finish();
  });
}

void AppModel::readOpenedMailboxFromStore() {
  if (!shell_.isBootstrapped()) return;
  const auto& id = selection_.selectedMailboxId();
  // Every reload reads every inbox: an inbox's list is as current as the store.
  if (!id || mailboxRole(*id) == MailboxRole::inbox) return;
  readListsFromStore(store_, {*id}, true, [] {});
}

void AppModel::readListsFromStore(std::shared_ptr<MailStore> store, const std::vector<MailboxID>& ids, bool opened,
                                  std::function<void()> then) {
  std::vector<std::pair<MailboxID, MessageList>> visible;
  for (const auto& id : ids) visible.emplace_back(id, messagesInMailbox(id));
  futures::then(this, runOnCore([store, visible] {
                  std::vector<ListRead> lists;
                  for (const auto& [id, snapshot] : visible) {
                    ListRead r{id, snapshot, {}, true, false, false, {}};
                    std::vector<Message> stored;
                    try {
                      const auto rows = hydrationRows(snapshot);
                      stored = store->listMessagesForDisplayPage(id, rows, std::nullopt);
                      r.read = true;
                      r.more = static_cast<std::int64_t>(stored.size()) == rows;
                    } catch (const std::exception&) {
                    }
                    r.empty = stored.empty();
                    if (!r.empty)
                      r.merged =
                          dedupeMessagesForList(mergeStoreListWithInMemoryHydration(snapshot.get(), std::move(stored)));
                    lists.push_back(std::move(r));
                  }
                  return lists;
                }),
                [this, opened, then = std::move(then)](std::vector<ListRead> lists) {
                  for (auto& r : lists) {
                    // Whether the list in memory was cut at a page, as its last read found: mail
                    // deleted here since shortens it without making it the whole folder.
                    const bool heldPage = mailboxesWithMoreInStore_.contains(r.id);
                    if (r.read && r.more)
                      mailboxesWithMoreInStore_.insert(r.id);
                    else if (r.read)
                      mailboxesWithMoreInStore_.erase(r.id);
                    // A folder whose last message went shows as empty; a failed read keeps what is
                    // shown. An opened folder read for the first time and found empty shows as
                    // empty, not as still loading.
                    if (!r.empty || (r.read && r.snapshot && !r.snapshot->empty()))
                      applyHydratedList(r.id, std::move(r.snapshot), std::move(r.merged), heldPage);
                    else if (opened && r.read && !r.snapshot && !messagesInMailbox(r.id))
                      commitMailboxMessageList(r.id, {}, nullptr);
                  }
                  then();
                });
}

void AppModel::applyHydratedList(const MailboxID& id, MessageList snapshot, std::vector<Message> merged,
                                 bool priorHeldPage) {
  MessageList current = messagesInMailbox(id);
  if (current != snapshot) {
    // The list in memory changed while the store was read: keep what that newer list fetched,
    // and of the rows changed meanwhile the flags and the user's marks (follow-up date, category,
    // importance) that changed: a local change the read may be older than.
    std::vector<Message> stored = std::move(merged);
    merged = dedupeMessagesForList(mergeStoreListWithInMemoryHydration(current.get(), std::move(stored)));
    if (snapshot && current) {
      std::unordered_map<MessageID, const Message*> before;
      for (const auto& m : *snapshot) before.emplace(m.id, &m);
      // Rows that left the list meanwhile (moved, deleted, renamed here) stay out, and rows that
      // joined it and the read missed stay in: nothing would change either list again.
      std::unordered_set<MessageID> now;
      for (const auto& m : *current) now.insert(m.id);
      std::erase_if(merged, [&](const Message& m) { return before.contains(m.id) && !now.contains(m.id); });
      std::unordered_set<MessageID> read;
      for (const auto& m : merged) read.insert(m.id);
      bool joined = false;
      for (const auto& m : *current) {
        if (before.contains(m.id) || read.contains(m.id)) continue;
        // In the store's order, newest first.
        const auto at = std::find_if(merged.begin(), merged.end(),
                                     [&](const Message& o) { return o.receivedAt < m.receivedAt; });
        merged.insert(at, m);
        joined = true;
      }
      if (joined) merged = dedupeMessagesForList(std::move(merged));
      std::unordered_map<MessageID, std::pair<const Message*, const Message*>> rows;  // before, now
      for (const auto& m : *current)
        if (const auto it = before.find(m.id); it != before.end()) rows.emplace(m.id, std::pair{it->second, &m});
      for (auto& m : merged) {
        const auto it = rows.find(m.id);
        if (it == rows.end()) continue;
        const Message& was = *it->second.first;
        const Message& now = *it->second.second;
        if (was.flags != now.flags) m.flags = now.flags;
        if (was.followUpAt != now.followUpAt) m.followUpAt = now.followUpAt;
        if (was.category != now.category) m.category = now.category;
        if (was.isImportant != now.isImportant) m.isImportant = now.isImportant;
      }
    }
  }
  commitMailboxMessageList(id, std::move(merged), current.get(), priorHeldPage);
}

std::optional<MailboxRole> AppModel::mailboxRole(const MailboxID& id) const {
  for (const auto& [account, list] : mailboxesByAccount_)
    for (const auto& m : list)
      if (m.id == id) return m.role;
  return std::nullopt;
}

void AppModel::considerNewMailSound(const MailboxID& id, const std::vector<Message>* priorList,
                                    const std::vector<Message>& mergedList, bool priorHeldPage) {
  if (mailboxRole(id) != MailboxRole::inbox) return;
  const bool wasPrimed = primedMailboxes_.contains(id);
  if (!mergedList.empty()) primedMailboxes_.insert(id);

  if (!shell_.isBootstrapped() || !wasPrimed || !priorList) return;

  std::unordered_set<MessageID> before;
  for (const auto& m : *priorList) before.insert(m.id);
  // A list read a page at a time may have held only the newest rows: when mail leaves its top,
  // older rows come up from below its last row, and they are not new. A list whose read found
  // the whole folder lacked only new ids (mail moved in included); a delete here since shortens
  // a page without making it whole.
  std::optional<Instant> oldestListed;
  if (priorHeldPage || static_cast<std::int64_t>(priorList->size()) >= kHydrationPageRows)
    for (const auto& m : *priorList) oldestListed = oldestListed ? std::min(*oldestListed, m.receivedAt) : m.receivedAt;
  std::unordered_set<MessageID> fresh;
  for (const auto& m : mergedList)
    if (!before.contains(m.id) && (!oldestListed || m.receivedAt > *oldestListed)) fresh.insert(m.id);
  if (!fresh.empty()) giveMemoryBackAfterNewMail();
  // Many new messages at once (a first sync, a moved folder) stay silent.
  if (fresh.empty() || fresh.size() > kNewMailNotifyLimit) return;
  std::vector<Message> newMessages;
  for (const auto& m : mergedList)
    if (fresh.contains(m.id)) newMessages.push_back(m);

  std::optional<AccountID> account;
  for (const auto& [owner, list] : mailboxesByAccount_) {
    for (const auto& m : list)
      if (m.id == id) account = owner;
    if (account) break;
  }
  if (!account) return;

  const auto overrides = soundOverrides_.find(*account);
  const QString sound = soundForAccount(
      overrides == soundOverrides_.end() ? std::nullopt : std::optional<AccountSoundOverrides>(overrides->second),
      TovrinMailSoundSettings::Slot::newMail);
  TovrinMailSoundSettings::play(TovrinMailSoundSettings::Slot::newMail, sound);
  deliverNewMailNotificationsIfNeeded(id, *account, newMessages);
}

bool AppModel::shouldPostNewMailSystemNotification(const MailboxID& id) const {
  if (!isApplicationActive_ || !isApplicationActive_()) return true;
  if (shell_.selectedSection() != AppSection::mail) return true;
  return selection_.selectedMailboxId() != id;
}

void AppModel::deliverNewMailNotificationsIfNeeded(const MailboxID& mailboxId, const AccountID& accountId,
                                                   const std::vector<Message>& newMessages) {
  if (!MailNotificationUserSettings::newMailEnabled()) return;
  std::vector<Message> unread;
  for (const auto& m : newMessages)
    if (!m.flags.contains(MessageFlag::read) && !m.flags.contains(MessageFlag::draft)) unread.push_back(m);
  if (unread.empty() || !shouldPostNewMailSystemNotification(mailboxId)) return;

  QString accountName = QStringLiteral("Mail");
  for (const auto& a : accounts_.accounts())
    if (a.id == accountId) {
      accountName = text(a.displayName);
      break;
    }
  QString mailboxName = QStringLiteral("Inbox");
  if (const auto it = mailboxesByAccount_.find(accountId); it != mailboxesByAccount_.end())
    for (const auto& m : it->second)
      if (m.id == mailboxId) {
        mailboxName = text(m.name);
        break;
      }
  // Posted on the next turn of the event loop, after the list is published.
  QMetaObject::invokeMethod(
      this, [this, unread = std::move(unread), mailboxId, accountName, mailboxName] {
        notifications_.deliver(unread, mailboxId, accountName, mailboxName);
      },
      Qt::QueuedConnection);
}

}  // namespace tovrin_app
