#include "tovrin_app_mail/mail_actions.hpp"

#include <algorithm>
#include <unordered_set>

#include "tovrin_app_adapters/core_mail_store.hpp"
#include "tovrin_app_mail/mail_list_controller.hpp"
#include "tovrin_app_model/core_pool.hpp"
#include "tovrin_app_platform/app_clock.hpp"
#include "tovrin_app_model/queued_mail_ops.hpp"
#include "tovrin_app_platform/future_support.hpp"

namespace tovrin_app {


namespace {

std::optional<Mailbox> trashOf(const std::vector<Mailbox>& folders) {
  for (const auto& f : folders)
    if (f.role == MailboxRole::trash) return f;
  return std::nullopt;
}

// The messages as the store holds them now, in the order asked; ids it no longer holds are
// skipped (another change removed them meanwhile). Their text copies: a change of flags or
// folders needs none of a source, and a large one read whole cost its size several times over.
std::vector<Message> loadFresh(MailStore& store, const std::vector<MessageID>& ids) {
  auto loaded = store.loadMessagesText(ids);
  std::vector<Message> out;
  std::unordered_set<MessageID> seen;
  for (const auto& id : ids) {
    if (!seen.insert(id).second) continue;
    auto it = loaded.find(id);
    if (it != loaded.end()) out.push_back(std::move(it->second));
  }
  return out;
}

void touch(std::vector<MailboxID>& touched, const MailboxID& id) {
  if (std::find(touched.begin(), touched.end(), id) == touched.end()) touched.push_back(id);
}

void touchAll(std::vector<MailboxID>& touched, const Message& m) {
  for (const auto& id : m.mailboxIds) touch(touched, id);
}

}  // namespace

MailActions::MailActions(std::shared_ptr<MailStore> store, QThreadPool& pool, MailListCache& lists,
                         MailListController* list, Hooks hooks, QObject* parent)
    : QObject(parent), store_(std::move(store)), pool_(pool), lists_(lists), list_(list), hooks_(std::move(hooks)) {}

void MailActions::setLastErrorMessage(const QString& text) {
  if (text == lastError_) return;
  lastError_ = text;
  emit lastErrorMessageChanged();
}

Instant MailActions::now() const {
  return hooks_.now ? hooks_.now() : AppClock::now();
}

QFuture<QString> MailActions::commit(std::function<Outcome(MailStore&)> job, QString failurePrefix,
                                     std::function<void(const Outcome&)> after) {
  auto store = store_;
  return futures::then(this, runOnPool(pool_, [store, job = std::move(job)] { return job(*store); }),
                       [this, failurePrefix, after = std::move(after)](QFuture<Outcome> done) {
                         const auto failure = failureText(done);
                         if (!failure.isEmpty()) {
                           // The store rolled the whole change back: nothing to restore here.
                           setLastErrorMessage(failurePrefix + failure);
                           return failurePrefix + failure;
                         }
                         const Outcome out = done.result();
                         after(out);
                         if (hooks_.mailboxesTouched) {
                           // One recount per account, its folders in the order met.
                           std::vector<AccountID> accounts;
                           for (const auto& id : out.touched)
                             if (std::find(accounts.begin(), accounts.end(), id.accountId) == accounts.end())
                               accounts.push_back(id.accountId);
                           for (const auto& account : accounts) {
                             std::vector<MailboxID> boxes;
                             for (const auto& id : out.touched)
                               if (id.accountId == account) boxes.push_back(id);
                             hooks_.mailboxesTouched(account, std::move(boxes));
                           }
                         }
                         if (hooks_.drainMailOpQueue) hooks_.drainMailOpQueue();
                         return QString();
                       });
}

QFuture<QString> MailActions::refused(const QString& text) {
  setLastErrorMessage(text);
  return QtFuture::makeReadyFuture(text);
}

QFuture<QString> MailActions::deleteMessagesReporting(const std::vector<MessageID>& ids, bool playDeleteSound) {
  return remove(ids, playDeleteSound);
}

bool MailActions::deletesForGood(const std::vector<MailboxID>& lyingIn, const std::vector<Mailbox>& accountFolders) {
  const auto trash = trashOf(accountFolders);
  return !trash || std::find(lyingIn.begin(), lyingIn.end(), trash->id) != lyingIn.end();
}

QFuture<QString> MailActions::remove(const std::vector<MessageID>& ids, bool playDeleteSound,
                                     std::function<void()> noneFound, ForGood forGood) {
  if (ids.empty()) return QtFuture::makeReadyFuture(QString());
  // Folder lists are read here, on the GUI thread; the messages are read on the pool.
  std::unordered_map<AccountID, std::vector<Mailbox>> folders;
  for (const auto& id : ids)
    if (!folders.contains(id.accountId)) folders.emplace(id.accountId, lists_.mailboxes(id.accountId));
  // The window's copies, for messages it shows that the store has lost (another change removed
  // them meanwhile): the server still deletes them, and the lists drop them.
  std::unordered_map<MessageID, Message> held;
  if (hooks_.messageInMemory)
    for (const auto& id : ids)
      if (auto m = hooks_.messageInMemory(id)) held.emplace(id, std::move(*m));
  const auto stamp = now();
  auto job = [ids, folders, stamp, held = std::move(held), forGood = std::move(forGood)](MailStore& store) {
    MailChange change;
    Outcome out;
    auto found = loadFresh(store, ids);
    std::unordered_set<MessageID> stored;
    for (const auto& m : found) stored.insert(m.id);
    std::unordered_set<MessageID> seen;
    for (const auto& id : ids) {
      const auto it = held.find(id);
      if (!stored.contains(id) && it != held.end() && seen.insert(id).second) found.push_back(it->second);
    }
    for (const auto& m : found) {
      const auto& accountFolders = folders.at(m.accountId);
      const auto trash = trashOf(accountFolders);
      const bool permanent = deletesForGood(m.mailboxIds, accountFolders) && (!forGood || forGood->contains(m.id));
      if (!permanent && !trash) continue;  // decided as a trash move, and the account has no trash now
      if (!permanent && m.mailboxIds == std::vector<MailboxID>{trash->id}) {
        // Decided as a trash move, it lies in the trash alone already: nothing is deleted for good
        // without the question; it only leaves the lists that still showed it elsewhere.
        touchAll(out.touched, m);
        out.deleted.push_back(m.id);
        continue;
      }
      touchAll(out.touched, m);
      if (!stored.contains(m.id)) {
        // Nothing here to change: only the server's copy is left to delete.
      } else if (permanent) {
        change.deleteIds.push_back(m.id);
      } else {
        change.patches.push_back({m.id, std::vector<MailboxID>{trash->id}, {}, {}});
        touch(out.touched, trash->id);
      }
      change.ops.push_back(queuedMailOp(
          m.accountId, MailOpType::deleteMessage,
          toPayloadJson(queuedDelete(m, permanent, trash ? std::optional(trash->id) : std::nullopt, accountFolders)),
          m.id.providerMessageId, stamp));
      out.deleted.push_back(m.id);
    }
    if (!change.empty()) store.commitMailChange(change);
    return out;
  };
  const AccountID soundAccount = ids.front().accountId;
  return commit(std::move(job), QStringLiteral("Delete failed: "),
                [this, playDeleteSound, soundAccount, noneFound = std::move(noneFound)](const Outcome& out) {
    if (out.deleted.empty() && noneFound) return noneFound();
    for (const auto& id : out.deleted) optedOut_.erase(id);
    const std::unordered_set<MessageID> gone(out.deleted.begin(), out.deleted.end());
    selectPast(gone);
    // Trash moves leave their lists too: the trash shows them when it is next read.
    lists_.removeMessages(gone);
    if (playDeleteSound && !out.deleted.empty() && hooks_.playDeleteSound) hooks_.playDeleteSound(soundAccount);
  });
}

void MailActions::selectPast(const std::unordered_set<MessageID>& gone) {
  if (!list_) return;
  auto selection = list_->selection();
  // The message shown leaves: the next one down takes its place (the one above at the end),
  // whether it was deleted or moved, while the rows are still in their order.
  if (selection.selected && gone.contains(*selection.selected)) {
    list_->selectAfterDeleting(gone);
    return;
  }
  const auto ticked = selection.multi.size();
  std::erase_if(selection.multi, [&gone](const MessageID& id) { return gone.contains(id); });
  if (selection.multi.size() != ticked) list_->setSelection(std::move(selection));
}

QFuture<void> MailActions::deleteSelectedMessages() {
  if (!list_) return QtFuture::makeReadyFuture();
  const auto targets = list_->bulkTargets();
  return deleteMovingSelection(std::vector<MessageID>(targets.begin(), targets.end()));
}

QFuture<void> MailActions::deleteMovingSelection(std::vector<MessageID> ids, ForGood forGood) {
  if (!list_ || ids.empty()) return QtFuture::makeReadyFuture();
  // The order shown decides which row takes the selection, before the rows go.
  const ListSelection before = list_->selection();
  list_->selectAfterDeleting(std::unordered_set<MessageID>(ids.begin(), ids.end()));
  const ListSelection after = list_->selection();
  std::sort(ids.begin(), ids.end(), [](const MessageID& a, const MessageID& b) { return a.storageKey() < b.storageKey(); });
  return QFuture<void>(remove(
      ids, true,
      [this, before, after] {
        setLastErrorMessage(QStringLiteral("Could not load the selected message to delete."));
        // Nothing was deleted: the selection goes back, unless the user has moved it since.
        if (list_ && list_->selection() == after) list_->setSelection(before);
      },
      std::move(forGood)));
}

QFuture<QString> MailActions::moveSelectedMessages(const std::vector<MessageID>& ids, const MailboxID& target) {
  return move(ids, target, true,
              [this] { setLastErrorMessage(QStringLiteral("Could not load the selected message to move.")); });
}

QFuture<QString> MailActions::moveMessagesReporting(const std::vector<MessageID>& ids, const MailboxID& target) {
  return move(ids, target, true);
}

QFuture<QString> MailActions::move(const std::vector<MessageID>& ids, const MailboxID& target, bool queueForServer,
                                   std::function<void()> noneFound) {
  if (ids.empty()) return QtFuture::makeReadyFuture(QString());
  if (hooks_.hasMailProvider && !hooks_.hasMailProvider(ids.front().accountId))
    return refused(QStringLiteral("No mail provider for this account."));
  const auto stamp = now();
  auto job = [ids, target, stamp, queueForServer](MailStore& store) {
    MailChange change;
    Outcome out;
    for (const auto& m : loadFresh(store, ids)) {
      touchAll(out.touched, m);
      touch(out.touched, target);
      change.patches.push_back({m.id, std::vector<MailboxID>{target}, {}, {}});
      if (queueForServer)
        change.ops.push_back(queuedMailOp(
            m.accountId, MailOpType::moveMessage,
            toPayloadJson(queuedMove(m, m.mailboxIds.empty() ? std::nullopt : std::optional(m.mailboxIds.front()), target)),
            m.id.providerMessageId, stamp));
    }
    if (!change.empty()) store.commitMailChange(change);
    out.patches = std::move(change.patches);
    return out;
  };
  return commit(std::move(job), QStringLiteral("Move failed: "), [this, noneFound = std::move(noneFound)](const Outcome& out) {
    if (out.patches.empty() && noneFound) return noneFound();
    std::unordered_set<MessageID> gone;
    for (const auto& patch : out.patches) gone.insert(patch.messageId);
    selectPast(gone);
    lists_.applyPatches(out.patches);
  });
}

QFuture<QString> MailActions::setReadReporting(const std::vector<MessageID>& ids, bool read) {
  setLastErrorMessage({});
  for (const auto& id : ids) {
    if (read)
      optedOut_.erase(id);
    else
      optedOut_.insert(id);
  }
  return setFlagReporting(ids, MessageFlag::read, read);
}

QFuture<void> MailActions::markReadIfUnread(const MessageID& id) {
  setLastErrorMessage({});
  optedOut_.erase(id);
  return QFuture<void>(changeFlag({id}, MessageFlag::read, true, QStringLiteral("Mark read failed: ")));
}

QFuture<QString> MailActions::setFlagReporting(const std::vector<MessageID>& ids, MessageFlag flag, bool on) {
  return changeFlag(ids, flag, on,
                    flag == MessageFlag::read ? QStringLiteral("Mark read/unread failed: ") : QStringLiteral("Update flags failed: "));
}

QFuture<void> MailActions::applyRuleFlag(const std::vector<MessageID>& ids, MessageFlag flag) {
  if (ids.empty()) return futures::readyVoid();
  // A rule changes flags, whichever: an account that cannot keep them says so, and nothing changes.
  if (hooks_.hasMailProvider && !hooks_.hasMailProvider(ids.front().accountId))
    return QFuture<void>(refused(QStringLiteral("Update flags is not available for this account.")));
  if (flag == MessageFlag::read)
    for (const auto& id : ids) optedOut_.erase(id);
  // One message at a time: one the store refuses says so, and the others still change.
  auto promise = futures::startedPromise<void>();
  ruleFlagFrom(std::make_shared<const std::vector<MessageID>>(ids), 0, flag, promise);
  return promise->future();
}

void MailActions::ruleFlagFrom(std::shared_ptr<const std::vector<MessageID>> ids, std::size_t next, MessageFlag flag,
                               std::shared_ptr<QPromise<void>> promise) {
  if (next >= ids->size()) {
    promise->finish();
    return;
  }
  const QString prefix =
      flag == MessageFlag::read ? QStringLiteral("Rule mark-read failed: ") : QStringLiteral("Rule flag failed: ");
  futures::whenSettled(this, changeFlag({(*ids)[next]}, flag, true, prefix),
                       [this, ids, next, flag, promise](QFuture<QString>&) { ruleFlagFrom(ids, next + 1, flag, promise); });
}

QFuture<QString> MailActions::automationApplyRead(const MessageID& id, bool read) {
  setLastErrorMessage({});
  if (read)
    optedOut_.erase(id);
  else
    optedOut_.insert(id);
  return changeFlag({id}, MessageFlag::read, read, QStringLiteral("Mark read/unread failed: "), true);
}

QFuture<QString> MailActions::changeFlag(const std::vector<MessageID>& ids, MessageFlag flag, bool on, QString failurePrefix,
                                         bool evenWhenSo) {
  if (ids.empty()) return QtFuture::makeReadyFuture(QString());
  const bool isRead = flag == MessageFlag::read;
  if (hooks_.hasMailProvider && !hooks_.hasMailProvider(ids.front().accountId))
    return refused(isRead ? QStringLiteral("Mark read/unread is not available for this account.")
                          : QStringLiteral("Update flags is not available for this account."));
  const auto stamp = now();
  auto job = [ids, flag, on, stamp, evenWhenSo](MailStore& store) {
    MailChange change;
    Outcome out;
    for (const auto& m : loadFresh(store, ids)) {
      if (m.flags.contains(flag) == on && !evenWhenSo) continue;  // already so: nothing to store or send
      touchAll(out.touched, m);
      Message after = m;
      MessagePatch patch{m.id, std::nullopt, {}, {}};
      if (on) {
        after.flags.insert(flag);
        patch.setFlags.push_back(flag);
      } else {
        after.flags.erase(flag);
        patch.clearFlags.push_back(flag);
      }
      change.patches.push_back(std::move(patch));
      // A message waiting in the outbox exists only here; no server could find it.
      if (!m.isInLocalOutbox()) {
        // Keyed by the message and, beyond read, the flag: the server is told only the flag
        // changed, so a later change of another flag must not replace this one in the queue.
        std::string key = m.id.providerMessageId;
        if (flag != MessageFlag::read) key += "|" + std::string(rawValue(flag));
        change.ops.push_back(queuedMailOp(m.accountId, MailOpType::updateFlags,
                                          toPayloadJson(queuedUpdateFlags(after, {flag})), std::move(key), stamp));
      }
    }
    if (!change.empty()) store.commitMailChange(change);
    out.patches = std::move(change.patches);
    return out;
  };
  return commit(std::move(job), std::move(failurePrefix), [this](const Outcome& out) { lists_.applyPatches(out.patches); });
}

QFuture<void> MailActions::markAllRead(const MailboxID& mailboxId) {
  setLastErrorMessage({});
  if (hooks_.hasMailProvider && !hooks_.hasMailProvider(mailboxId.accountId))
    return QFuture<void>(refused(QStringLiteral("Mark all as read is not available for this account.")));
  const auto stamp = now();
  auto job = [mailboxId, stamp](MailStore& store) {
    // A page at a time: memory may hold only the newest pages of a large folder.
    constexpr std::int64_t kPage = 1000;
    MailChange change;
    std::optional<DisplayListCursor> after;
    const auto markUnread = [&change](const std::vector<Message>& rows) {
      for (const auto& m : rows)
        if (!m.flags.contains(MessageFlag::read)) change.patches.push_back({m.id, std::nullopt, {MessageFlag::read}, {}});
    };
    for (;;) {
      const auto page = store.listMessagesForDisplayPage(mailboxId, kPage, after);
      markUnread(page);
      if (static_cast<std::int64_t>(page.size()) < kPage) break;
      after = DisplayListCursor::after(page.back());
    }
    // Messages still waiting for their bodies are listed too: the pages hold every one.
    // The server marks the whole folder, even when nothing here was unread; a later request for
    // the same folder replaces one still waiting.
    change.ops.push_back(queuedMailOp(mailboxId.accountId, MailOpType::markAllRead,
                                      toPayloadJson(QueuedMarkAllRead{mailboxId}), mailboxId.providerMailboxId, stamp));
    store.commitMailChange(change);
    return Outcome{std::move(change.patches), {}, {mailboxId}};
  };
  return QFuture<void>(commit(std::move(job), QStringLiteral("Mark all as read failed: "), [this](const Outcome& out) {
    for (const auto& patch : out.patches) optedOut_.erase(patch.messageId);
    lists_.applyPatches(out.patches);
  }));
}

QFuture<void> MailActions::toggleImportant(const MessageID& id) {
  return QFuture<void>(changeUserMetadata(id, [](Message& m) { m.isImportant = !m.isImportant; }));
}

QFuture<void> MailActions::setCategory(const MessageID& id, std::optional<MessageColorCategory> category) {
  return QFuture<void>(changeUserMetadata(id, [category](Message& m) { m.category = category; }));
}

QFuture<bool> MailActions::changeFollowUp(const MessageID& id, std::optional<Instant> at) {
  // The store keeps whole seconds: the shown copy (and the reminder keyed on its date) must hold
  // the same date as the stored one, or a reload would look like a new follow-up.
  if (at) at = std::chrono::floor<std::chrono::seconds>(*at);
  return changeUserMetadata(id, [at](Message& m) { m.followUpAt = at; });
}

QFuture<bool> MailActions::changeUserMetadata(const MessageID& id, std::function<void(Message&)> change) {
  auto store = store_;
  // Read again just before the write, so what is written is the store's latest copy.
  return futures::then(
      this,
      runOnPool(pool_,
                [store, id, change = std::move(change)]() -> std::optional<Message> {
                  auto m = store->loadMessage(id);
                  if (!m) return std::nullopt;
                  const bool hadFollowUp = m->followUpAt.has_value(), hadCategory = m->category.has_value();
                  change(*m);
                  const bool dropsFollowUp = hadFollowUp && !m->followUpAt, dropsCategory = hadCategory && !m->category;
                  // A stored message keeps its date and category when a write leaves them
                  // out (sync never wipes them): removing one is its own store call.
                  auto core = std::dynamic_pointer_cast<CoreMailStore>(store);
                  if (core && (dropsFollowUp || dropsCategory))
                    core->clearMessageMetadata(id, dropsFollowUp, dropsCategory);
                  else
                    store->upsertMessage(*m);
                  return m;
                }),
      [this](QFuture<std::optional<Message>> done) {
        const auto failure = failureText(done);
        if (!failure.isEmpty()) {
          setLastErrorMessage(QStringLiteral("Could not update message: ") + failure);
          return false;
        }
        const auto m = done.result();
        if (!m) return false;
        lists_.applyUserMetadata(*m);
        if (!hooks_.pushUserMetadata) return true;
        // Once, not waited for: the change stays local when the server refuses it.
        futures::then(this, hooks_.pushUserMetadata(*m), [this](QFuture<bool> pushed) {
          const auto failure = failureText(pushed);
          if (failure.isEmpty()) return;
          // Once per change: a second refusal in the same words is shown again, not swallowed.
          const QString text = QStringLiteral("Could not update message on the server: ") + failure;
          if (lastError_ == text) setLastErrorMessage({});
          setLastErrorMessage(text);
        });
        return true;
      });
}

}  // namespace tovrin_app
