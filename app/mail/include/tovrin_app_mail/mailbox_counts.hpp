#pragma once
// Folder order and folder counts: the sidebar order of an account's folders, inserting and
// removing one folder in that order, and the unread and total counts recounted from the store
// within the account's sync window or taken from the server. A changed count is published
// first and written back to the store after; an unchanged one publishes and writes nothing.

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
#include "tovrin_app/mailbox.hpp"

namespace tovrin_app {

class MailListCache;

// Inbox, Sent, Drafts, Outbox, Archive, Spam, Trash, then custom folders by name, ignoring
// letter case in the user's locale.
bool mailboxSort(const Mailbox& a, const Mailbox& b);
// A folder's name as shown (the sidebar, the list's title, the Move menus): the inbox is "Inbox"
// and the spam folder "Spam" whatever the server calls them ("INBOX", "Junk", "Junk Email"), as
// the unified folders are; others as named.
QString folderTitle(const Mailbox& mailbox);
// Whether the Move menus offer the folder: every folder but the outbox, which holds only the
// sends queued here (the server has no such folder: a message moved in left the Inbox here only,
// its move failing on the server again and again).
bool takesMovedMessages(const Mailbox& mailbox);
// Replaces the folder with the same id (or appends it) and sorts stably.
std::vector<Mailbox> withMailbox(std::vector<Mailbox> list, const Mailbox& mailbox);
// Microsoft Graph and Gmail folders carry the server's counts; only their inbox is recounted.
bool usesServerLabelFolderCounts(ProviderType type);
// The larger of the loaded list's length and the stored total; never below 0.
std::int64_t quickMessageCountForDeleteWarning(const Mailbox& mailbox, std::optional<std::size_t> loadedCount);
// What deleting a folder does to its messages, said before it is deleted: moved to Deleted
// Items, or (for a Gmail label) left in the mailbox.
QString deleteFolderConfirmationMessage(const QString& name, std::int64_t count, bool deletesMessagesOnServer);

struct ServerCount {
  std::int64_t unread = 0;
  std::int64_t total = 0;
};

class MailboxCounts : public QObject {
  Q_OBJECT

 public:
  struct Hooks {
    // The start of the account's mail sync window; none for the whole mailbox.
    std::function<std::optional<Instant>(const AccountID&)> syncCutoff;
    // An inbox count changed: the unread badge is recounted.
    std::function<void()> refreshInboxBadge;
  };
  MailboxCounts(std::shared_ptr<MailStore> store, QThreadPool& pool, MailListCache& lists, Hooks hooks = {},
                QObject* parent = nullptr);

  // Sets one folder's counts when they differ: published, then written to the store.
  bool applyMailboxCountsIfChanged(const AccountID& accountId, const MailboxID& mailboxId, std::int64_t unread,
                                   std::int64_t total);
  // Counts reported by the server, by provider folder id; every folder with an entry is
  // written when any changed.
  void applyServerMailboxCounts(const AccountID& accountId, const std::map<std::string, ServerCount>& counts);
  // The counts a folder list from the server carries, by provider folder id (a later folder of
  // the same id wins); the local outbox and local-only folders have none.
  static std::map<std::string, ServerCount> serverCounts(const std::vector<Mailbox>& mailboxes);
  // Recounts folders from the store one after the other; a failed count leaves that folder.
  QFuture<void> refreshMailboxCountsFromStore(const AccountID& accountId, std::vector<MailboxID> mailboxIds);
  QFuture<void> refreshAllMailboxCountsFromStore(const AccountID& accountId, ProviderType type);

 signals:
  // A store write of a folder failed (it is ignored; the next recount repairs it).
  void mailboxWriteFailed();

 private:
  void writeMailboxes(std::vector<Mailbox> mailboxes);

  std::shared_ptr<MailStore> store_;
  QThreadPool& pool_;
  MailListCache& lists_;
  Hooks hooks_;
};

}  // namespace tovrin_app
