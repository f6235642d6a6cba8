/*
 * Keeps the unread and total counts of mailboxes current in the list cache and the store, and
 * holds the helpers that sort, title and describe folders. Counts come either from the store, read
 * one mailbox at a time on the pool, or from a map reported by the server. Both paths edit a copy
 * of the cached list, put it back only when a number differs, then write to the store in the
 * background and refresh the inbox badge where an inbox is concerned. The cache is therefore ahead
 * of the store for a moment, and a failed write is told by a signal.
 */
#include "tovrin_app_mail/mailbox_counts.hpp"

#include <QCollator>
#include <algorithm>

#include "tovrin_app_mail/mail_lists.hpp"
#include "tovrin_app_model/core_pool.hpp"
#include "tovrin_app_platform/future_support.hpp"

namespace tovrin_app {

namespace {

// Lower positions sort first. Custom folders, and a value outside the enum, fall through to 7 and
// so come after the named roles.
int rolePosition(MailboxRole role) {
  switch (role) {
    case MailboxRole::inbox:
      return 0;
    case MailboxRole::sent:
      return 1;
    case MailboxRole::drafts:
      return 2;
    case MailboxRole::outbox:
      return 3;
    case MailboxRole::archive:
      return 4;
    case MailboxRole::spam:
      return 5;
    case MailboxRole::trash:
      return 6;
    case MailboxRole::custom:
      break;
  }
  return 7;
}

}  // namespace

// Role decides first, and names are compared only within one role, by locale rules and without
// regard to case. Names that compare equal give false both ways round, as a sort predicate must.
bool mailboxSort(const Mailbox& a, const Mailbox& b) {
  const int pa = rolePosition(a.role);
  const int pb = rolePosition(b.role);
  if (pa != pb) return pa < pb;
  // Each thread builds its own collator once, so the sort neither sets one up for each comparison
  // nor shares one between threads.
  thread_local QCollator collator = [] {
    QCollator c;
    c.setCaseSensitivity(Qt::CaseInsensitive);
    return c;
  }();
  return collator.compare(QString::fromStdString(a.name), QString::fromStdString(b.name)) < 0;
}

QString folderTitle(const Mailbox& mailbox) {
  if (mailbox.role == MailboxRole::spam) return QStringLiteral("Spam");
  // Only the protocol spelling is replaced, in any letter case: an inbox named "inbox" shows as
  // "Inbox", while one named "Posteingang" keeps its name.
  if (mailbox.role == MailboxRole::inbox && QString::fromStdString(mailbox.name).compare(QLatin1String("INBOX"), Qt::CaseInsensitive) == 0)
    return QStringLiteral("Inbox");
  return QString::fromStdString(mailbox.name);
}

bool takesMovedMessages(const Mailbox& mailbox) { return mailbox.role != MailboxRole::outbox; }

// Works on its own copy of the list. A mailbox with the same id is overwritten, otherwise the new
// one is appended; the stable sort then leaves folders that compare equal in their previous order.
std::vector<Mailbox> withMailbox(std::vector<Mailbox> list, const Mailbox& mailbox) {
  auto it = std::find_if(list.begin(), list.end(), [&](const Mailbox& m) { return m.id == mailbox.id; });
  if (it != list.end()) *it = mailbox;
  else list.push_back(mailbox);
  std::stable_sort(list.begin(), list.end(), mailboxSort);
  return list;
}

bool usesServerLabelFolderCounts(ProviderType type) {
  return type == ProviderType::microsoftGraph || type == ProviderType::gmail;
}

// Takes the larger number so the warning does not understate what is known: 12 loaded with a
// stored total of 9 gives 12. Without a loaded count, a negative total becomes 0.
std::int64_t quickMessageCountForDeleteWarning(const Mailbox& mailbox, std::optional<std::size_t> loadedCount) {
  if (loadedCount) return std::max(static_cast<std::int64_t>(*loadedCount), mailbox.totalCount);
  return std::max<std::int64_t>(mailbox.totalCount, 0);
}

QString deleteFolderConfirmationMessage(const QString& name, std::int64_t count, bool deletesMessagesOnServer) {
  const QString quoted = QStringLiteral("\u201C") + name + QStringLiteral("\u201D");
  const QString messages =
      QString::number(count) + (count == 1 ? QStringLiteral(" message") : QStringLiteral(" messages"));
  // With nothing to count the number is left out of the question. A count of 1 below gives "1
  // message", and 2 gives "2 messages".
  if (count <= 0)
    return deletesMessagesOnServer
               ? QStringLiteral("Delete ") + quoted + QStringLiteral("? Messages in this folder will be moved to Deleted Items.")
               : QStringLiteral("Remove the label ") + quoted + QStringLiteral("? Messages will stay in your mailbox.");
  return deletesMessagesOnServer ? QStringLiteral("Delete ") + quoted + QStringLiteral(" and all ") + messages +
                                       QStringLiteral(" inside it? Messages will be moved to Deleted Items.")
                                 : QStringLiteral("Remove the label ") + quoted + QStringLiteral(" from ") + messages +
                                       QStringLiteral("? Messages will stay in your mailbox.");
}

MailboxCounts::MailboxCounts(std::shared_ptr<MailStore> store, QThreadPool& pool, MailListCache& lists,
                             Hooks hooks, QObject* parent)
    : QObject(parent), store_(std::move(store)), pool_(pool), lists_(lists), hooks_(std::move(hooks)) {}

// Returns true only if a cached count really changed; an unknown mailbox or equal numbers cause no
// write and no badge refresh.
bool MailboxCounts::applyMailboxCountsIfChanged(const AccountID& accountId, const MailboxID& mailboxId,
                                                std::int64_t unread, std::int64_t total) {
  auto list = lists_.mailboxes(accountId);
  auto it = std::find_if(list.begin(), list.end(), [&](const Mailbox& m) { return m.id == mailboxId; });
  if (it == list.end() || (it->unreadCount == unread && it->totalCount == total)) return false;
  it->unreadCount = unread;
  it->totalCount = total;
  const auto changed = *it;
  // The cache is replaced before the hook runs, so a badge computed from the lists sees the new
  // numbers.
  lists_.replaceMailboxes(accountId, std::move(list));
  writeMailboxes({changed});
  if (changed.role == MailboxRole::inbox && hooks_.refreshInboxBadge) hooks_.refreshInboxBadge();
  return true;
}

void MailboxCounts::applyServerMailboxCounts(const AccountID& accountId,
                                             const std::map<std::string, ServerCount>& counts) {
  auto list = lists_.mailboxes(accountId);
  bool changed = false;
  std::vector<Mailbox> reported;
  bool inboxReported = false;
  for (auto& m : list) {
    auto it = counts.find(m.providerMailboxId);
    if (it == counts.end()) continue;
    if (m.unreadCount != it->second.unread || m.totalCount != it->second.total) {
      m.unreadCount = it->second.unread;
      m.totalCount = it->second.total;
      changed = true;
    }
    inboxReported = inboxReported || m.role == MailboxRole::inbox;
    // Every mailbox the server reported is collected, changed or not. If only one of three
    // reported folders differs, all three are written, and the badge is refreshed when the inbox
    // is among them.
    reported.push_back(m);
  }
  if (!changed) return;
  lists_.replaceMailboxes(accountId, std::move(list));
  writeMailboxes(std::move(reported));
  if (inboxReported && hooks_.refreshInboxBadge) hooks_.refreshInboxBadge();
}

// Local folders are left out because their ids are not the server's. If an id occurs twice, the
// later mailbox's counts win.
std::map<std::string, ServerCount> MailboxCounts::serverCounts(const std::vector<Mailbox>& mailboxes) {
  std::map<std::string, ServerCount> counts;
  for (const auto& m : mailboxes) {
    if (m.providerMailboxId == kLocalOutboxMailboxId || m.providerMailboxId.starts_with("local:")) continue;
    counts.insert_or_assign(m.providerMailboxId, ServerCount{m.unreadCount, m.totalCount});
  }
  return counts;
}

// Takes the first id, counts it on the pool, then calls itself with the rest, so the mailboxes are
// handled strictly one after another. A failed count is passed over and the chain goes on; the
// empty list ends it. unwrap() flattens the nested futures, so the caller's future finishes with
// the last mailbox.
QFuture<void> MailboxCounts::refreshMailboxCountsFromStore(const AccountID& accountId,
                                                           std::vector<MailboxID> mailboxIds) {
  if (mailboxIds.empty()) return QtFuture::makeReadyFuture();
  const auto cutoff = hooks_.syncCutoff ? hooks_.syncCutoff(accountId) : std::nullopt;
  const auto next = mailboxIds.front();
  mailboxIds.erase(mailboxIds.begin());
  auto store = store_;
  return futures::then(this, runOnPool(pool_, [store, next, cutoff] { return store->messageCounts(next, cutoff); }),
                       [this, accountId, next, rest = std::move(mailboxIds)](QFuture<MessageCounts> done) mutable {
                         // Looked up again in the current list: a folder removed meanwhile is skipped.
                         if (failureText(done).isEmpty()) {
                           const auto c = done.result();
                           applyMailboxCountsIfChanged(accountId, next, c.unread, c.total);
                         }
                         return refreshMailboxCountsFromStore(accountId, std::move(rest));
                       })
      .unwrap();
}

QFuture<void> MailboxCounts::refreshAllMailboxCountsFromStore(const AccountID& accountId, ProviderType type) {
  std::vector<MailboxID> ids;
  for (const auto& m : lists_.mailboxes(accountId)) {
    // For these providers only the inbox is counted locally; its store count may differ from the
    // server's label count, and other folders are not touched here.
    if (usesServerLabelFolderCounts(type) && m.role != MailboxRole::inbox) continue;
    ids.push_back(m.id);
    if (usesServerLabelFolderCounts(type)) break;  // the first inbox only
  }
  return refreshMailboxCountsFromStore(accountId, std::move(ids));
}

// Callers do not wait for the write. The task holds its own reference to the store and its own
// copies of the mailboxes, so later changes to the cache do not reach it.
void MailboxCounts::writeMailboxes(std::vector<Mailbox> mailboxes) {
  auto store = store_;
  futures::then(this,
                runOnPool(pool_,
                          [store, mailboxes = std::move(mailboxes)] {
                            for (const auto& m : mailboxes) store->upsertMailbox(m);
                          }),
                [this](QFuture<void> done) {
                  if (!failureText(done).isEmpty()) emit mailboxWriteFailed();
                });
}

}  // namespace tovrin_app
