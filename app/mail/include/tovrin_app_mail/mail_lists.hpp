#pragma once
// The in-memory mail lists the mail actions change once the store has committed: each loaded
// mailbox's messages and each account's folders, and the shown mailbox's snapshot handed to
// the list controller. GUI thread only; never touches the store.
//
// MailListCache is the seam the actions use; the application model's mailbox source can take
// its place without the actions changing.

#include <QObject>
#include <functional>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "tovrin_app/mail_store.hpp"
#include "tovrin_app/mailbox.hpp"
#include "tovrin_app/message.hpp"

namespace tovrin_app {

class MailListController;
class AppModel;

class MailListCache {
 public:
  virtual ~MailListCache() = default;
  // The folders of an account, in folder order (empty when not loaded).
  virtual std::vector<Mailbox> mailboxes(const AccountID& accountId) const = 0;
  // The messages leave every in-memory list.
  virtual void removeMessages(const std::unordered_set<MessageID>& ids) = 0;
  // Applies only the patched fields to every in-memory copy of each message.
  virtual void applyPatches(const std::vector<MessagePatch>& patches) = 0;
  // Publishes an account's folders (changed counts).
  virtual void replaceMailboxes(const AccountID& accountId, std::vector<Mailbox> folders) = 0;
  // Copies the importance, colour category and follow-up date to every in-memory copy of the
  // message; a cache that holds no messages has nothing to do.
  virtual void applyUserMetadata(const Message& changed) { (void)changed; }
};

// The seam over the application model's lists: its folders and its published mailbox lists.
class AppModelMailLists final : public MailListCache {
 public:
  explicit AppModelMailLists(AppModel& model) : model_(model) {}
  std::vector<Mailbox> mailboxes(const AccountID& accountId) const override;
  void removeMessages(const std::unordered_set<MessageID>& ids) override;
  void applyPatches(const std::vector<MessagePatch>& patches) override;
  void replaceMailboxes(const AccountID& accountId, std::vector<Mailbox> folders) override;
  void applyUserMetadata(const Message& changed) override;

 private:
  // Publishes again every loaded list that `edit` changed; the unified list refreshes once. Only
  // lists holding a message `touches` picks are copied and edited.
  void editLists(const std::function<bool(const Message&)>& touches,
                 const std::function<bool(const MailboxID&, std::vector<Message>&)>& edit);
  AppModel& model_;
};

class InMemoryMailLists : public QObject, public MailListCache {
  Q_OBJECT

 public:
  explicit InMemoryMailLists(MailListController* list = nullptr, QObject* parent = nullptr);

  void setMailboxes(const AccountID& accountId, std::vector<Mailbox> folders);
  void setMessages(const MailboxID& mailboxId, std::vector<Message> messages);
  // The mailbox the list shows; its snapshot goes to the list controller.
  void selectMailbox(const std::optional<MailboxID>& mailboxId);
  const std::vector<Message>* messages(const MailboxID& mailboxId) const;

  std::vector<Mailbox> mailboxes(const AccountID& accountId) const override;
  void removeMessages(const std::unordered_set<MessageID>& ids) override;
  void applyPatches(const std::vector<MessagePatch>& patches) override;
  void replaceMailboxes(const AccountID& accountId, std::vector<Mailbox> folders) override {
    setMailboxes(accountId, std::move(folders));
  }
  void applyUserMetadata(const Message& changed) override;

 signals:
  void mailboxListChanged(const tovrin_app::MailboxID& mailboxId);
  void foldersChanged(const tovrin_app::AccountID& accountId);

 private:
  void publish(const MailboxID& mailboxId);

  MailListController* list_;
  std::unordered_map<AccountID, std::vector<Mailbox>> folders_;
  std::unordered_map<MailboxID, std::vector<Message>> messages_;
  std::optional<MailboxID> selected_;
};

}  // namespace tovrin_app
