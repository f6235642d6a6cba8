#pragma once
// The mail actions: delete (to the account's trash, or for good when there is none or the
// message already lies in it), move, read state and flags. Each action reads the messages
// afresh from the store and commits the local change together with its queued server
// operations in one store transaction on the core pool; only after that commit do the
// in-memory lists, the selection and the list change, so a failure leaves nothing half done
// and reports "<action> failed: " with the error in lastErrorMessage.
//
// Per action: idle -> committing (pool) -> committed: lists patched, queue drain kicked
//                                       -> failed: lastErrorMessage set, nothing changed.

#include <QFuture>
#include <QObject>
#include <QPromise>
#include <QString>
#include <QThreadPool>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_set>
#include <vector>

#include "tovrin_app/mail_store.hpp"
#include "tovrin_app/mailbox.hpp"
#include "tovrin_app_mail/mail_lists.hpp"

namespace tovrin_app {

class MailListController;

class MailActions : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString lastErrorMessage READ lastErrorMessage NOTIFY lastErrorMessageChanged)

 public:
  struct Hooks {
    // Whether the account has a mail provider; nothing: every account has one.
    std::function<bool(const AccountID&)> hasMailProvider;
    // Starts one drain of the mail-operation queue (the sync driver's); nothing: no drain.
    std::function<void()> drainMailOpQueue;
    // The clock of queued operations; nothing: the system clock.
    std::function<Instant()> now;
    // The folders of one account whose messages a committed action changed, for their counts
    // to be recounted from the store; nothing: the counts wait for the next sync.
    std::function<void(const AccountID&, std::vector<MailboxID>)> mailboxesTouched;
    // Sends a message's importance, category and follow-up date to its server (false: the
    // account has no mail provider); nothing: they stay local.
    std::function<QFuture<bool>(const Message&)> pushUserMetadata;
    // Plays the account's delete sound (the player skips one that follows the last too soon);
    // nothing: silent.
    std::function<void(const AccountID&)> playDeleteSound;
    // The copy the window holds of a message (its pending change, the list shown, its search
    // hits); a delete takes it when the store no longer holds the message. Nothing: the store only.
    std::function<std::optional<Message>(const MessageID&)> messageInMemory;
  };

  MailActions(std::shared_ptr<MailStore> store, QThreadPool& pool, MailListCache& lists,
              MailListController* list = nullptr, Hooks hooks = {}, QObject* parent = nullptr);

  QString lastErrorMessage() const { return lastError_; }
  void setLastErrorMessage(const QString& text);

  // The ids a delete may take for good, decided once by the caller from the copies it asked
  // about (its question, if any, named those). Without one, the delete decides from the copies
  // it reads. Either way a message goes for good only where both agree: one found in the trash
  // although it was decided otherwise (another client moved it there) only leaves the lists.
  using ForGood = std::optional<std::unordered_set<MessageID>>;
  // Whether deleting a message lying in these folders deletes it for good: its account (these
  // folders) has no trash, or it lies in the trash already.
  static bool deletesForGood(const std::vector<MailboxID>& lyingIn, const std::vector<Mailbox>& accountFolders);

  // The user's deletes sound once the change is committed, for the first message's account;
  // deletes made by rules stay silent.
  QFuture<void> deleteMessages(const std::vector<MessageID>& ids, bool playDeleteSound = false, ForGood forGood = {}) {
    return QFuture<void>(remove(ids, playDeleteSound, {}, std::move(forGood)));
  }
  // The list's bulk targets, with the delete sound; the selection moves past them first, and
  // comes back when the store holds none of them.
  Q_INVOKABLE QFuture<void> deleteSelectedMessages();
  // Deletes these messages, the selection moved past them first (the multi-selection ends) and
  // back when none of them could be loaded ("Could not load the selected message to delete.").
  QFuture<void> deleteMovingSelection(std::vector<MessageID> ids, ForGood forGood = {});
  QFuture<void> moveMessages(const std::vector<MessageID>& ids, const MailboxID& target) {
    return QFuture<void>(moveMessagesReporting(ids, target));
  }
  QFuture<void> setRead(const std::vector<MessageID>& ids, bool read) { return QFuture<void>(setReadReporting(ids, read)); }
  QFuture<void> setFlag(const std::vector<MessageID>& ids, MessageFlag flag, bool on) {
    return QFuture<void>(setFlagReporting(ids, flag, on));
  }
  // The same actions answering with their own failure text ("" when done), for callers that
  // must not take another action's failure off the shared error line; it is still set too.
  QFuture<QString> deleteMessagesReporting(const std::vector<MessageID>& ids, bool playDeleteSound = false);
  QFuture<QString> moveMessagesReporting(const std::vector<MessageID>& ids, const MailboxID& target);
  // The list's bulk targets moved; when the store holds none of them that is said, and nothing
  // changes.
  QFuture<QString> moveSelectedMessages(const std::vector<MessageID>& ids, const MailboxID& target);
  // The move here only, nothing queued: for a server command that moves the message itself.
  QFuture<QString> moveMessagesHereOnly(const std::vector<MessageID>& ids, const MailboxID& target) {
    return move(ids, target, false);
  }
  QFuture<QString> setReadReporting(const std::vector<MessageID>& ids, bool read);
  // The automation's mark read: the stored message is written and its change queued even when it
  // already has that state (the client asked for it to be so on the server too).
  QFuture<QString> automationApplyRead(const MessageID& id, bool read);
  // The message the user leaves becomes read; a failure says "Mark read failed: ".
  QFuture<void> markReadIfUnread(const MessageID& id);
  QFuture<QString> setFlagReporting(const std::vector<MessageID>& ids, MessageFlag flag, bool on);
  // A local rule's mark read (flag `read`) or flag (`starred`): as the user's, but message by
  // message, a failure saying "Rule mark-read failed: " or "Rule flag failed: " for that message
  // only; an account without a mail provider says "Update flags is not available for this
  // account." and nothing changes.
  QFuture<void> applyRuleFlag(const std::vector<MessageID>& ids, MessageFlag flag);
  // Every unread message the store lists for the folder (not only those in memory) becomes
  // read, committed with one folder-wide operation for the server. An account without a mail
  // provider is refused before anything changes, so no local change is left that never reaches
  // the server.
  QFuture<void> markAllRead(const MailboxID& mailboxId);

  // Importance, colour category and follow-up date of one message: stored and shown at once,
  // then pushed to the server once, never queued; a failed push only reports "Could not update
  // message on the server: ". A message the store no longer holds changes nothing. A failed
  // store write reports "Could not update message: " and sends nothing, so the server never
  // holds what this side lost.
  QFuture<void> toggleImportant(const MessageID& id);
  QFuture<void> setCategory(const MessageID& id, std::optional<MessageColorCategory> category);
  QFuture<void> setFollowUp(const MessageID& id, std::optional<Instant> at) { return QFuture<void>(changeFollowUp(id, at)); }
  // The same, answering true once the date is stored (false: no such message, or the write failed).
  QFuture<bool> changeFollowUp(const MessageID& id, std::optional<Instant> at);

  // Messages the user made unread on purpose: selecting them again does not mark them read.
  // An id enters on every change to unread and leaves on every change to read and on delete.
  bool isOptedOutOfSelectionMarkRead(const MessageID& id) const { return optedOut_.contains(id); }

 signals:
  void lastErrorMessageChanged();

 private:
  struct Outcome {
    std::vector<MessagePatch> patches;
    std::vector<MessageID> deleted;
    // The folders the messages left or entered, in the order first met.
    std::vector<MailboxID> touched;
  };
  QFuture<QString> commit(std::function<Outcome(MailStore&)> job, QString failurePrefix,
                          std::function<void(const Outcome&)> after);
  QFuture<QString> refused(const QString& text);
  // `noneFound` runs instead of the usual ending when the store holds none of the messages.
  QFuture<QString> remove(const std::vector<MessageID>& ids, bool playDeleteSound, std::function<void()> noneFound = {},
                          ForGood forGood = {});
  QFuture<QString> move(const std::vector<MessageID>& ids, const MailboxID& target, bool queueForServer,
                        std::function<void()> noneFound = {});
  // `evenWhenSo`: a message already in that state is written and queued all the same.
  QFuture<QString> changeFlag(const std::vector<MessageID>& ids, MessageFlag flag, bool on, QString failurePrefix,
                              bool evenWhenSo = false);
  // The rule's flag change of ids[next] and, once it has settled, of the rest.
  void ruleFlagFrom(std::shared_ptr<const std::vector<MessageID>> ids, std::size_t next, MessageFlag flag,
                    std::shared_ptr<QPromise<void>> promise);
  Instant now() const;
  // Removed rows leave the selection; the primary one's place goes to the next row.
  void selectPast(const std::unordered_set<MessageID>& gone);
  QFuture<bool> changeUserMetadata(const MessageID& id, std::function<void(Message&)> change);

  std::shared_ptr<MailStore> store_;
  QThreadPool& pool_;
  MailListCache& lists_;
  MailListController* list_;
  Hooks hooks_;
  QString lastError_;
  std::unordered_set<MessageID> optedOut_;
};

}  // namespace tovrin_app
