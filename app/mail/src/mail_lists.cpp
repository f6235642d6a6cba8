#include "tovrin_app_mail/mail_lists.hpp"

#include <algorithm>

#include "tovrin_app_mail/mail_list_controller.hpp"

namespace tovrin_app {

InMemoryMailLists::InMemoryMailLists(MailListController* list, QObject* parent) : QObject(parent), list_(list) {}

void InMemoryMailLists::setMailboxes(const AccountID& accountId, std::vector<Mailbox> folders) {
  folders_[accountId] = std::move(folders);
  emit foldersChanged(accountId);
}

void InMemoryMailLists::setMessages(const MailboxID& mailboxId, std::vector<Message> messages) {
  messages_[mailboxId] = std::move(messages);
  publish(mailboxId);
}

void InMemoryMailLists::selectMailbox(const std::optional<MailboxID>& mailboxId) {
  selected_ = mailboxId;
  if (!list_) return;
  const auto* shown = selected_ ? messages(*selected_) : nullptr;
  list_->messages()->setSource(std::make_shared<const std::vector<Message>>(shown ? *shown : std::vector<Message>{}));
}

const std::vector<Message>* InMemoryMailLists::messages(const MailboxID& mailboxId) const {
  auto it = messages_.find(mailboxId);
  return it == messages_.end() ? nullptr : &it->second;
}

std::vector<Mailbox> InMemoryMailLists::mailboxes(const AccountID& accountId) const {
  auto it = folders_.find(accountId);
  return it == folders_.end() ? std::vector<Mailbox>{} : it->second;
}

void InMemoryMailLists::removeMessages(const std::unordered_set<MessageID>& ids) {
  for (auto& [mailboxId, list] : messages_) {
    const auto removed = std::erase_if(list, [&](const Message& m) { return ids.contains(m.id); });
    if (removed) publish(mailboxId);
  }
}

void InMemoryMailLists::applyPatches(const std::vector<MessagePatch>& patches) {
  std::unordered_map<MessageID, const MessagePatch*> byId;
  for (const auto& p : patches) byId[p.messageId] = &p;
  for (auto& [mailboxId, list] : messages_) {
    bool changed = false;
    for (auto& m : list) {
      auto it = byId.find(m.id);
      if (it == byId.end()) continue;
      const auto& p = *it->second;
      if (p.mailboxIds) m.mailboxIds = *p.mailboxIds;
      for (auto f : p.setFlags) m.flags.insert(f);
      for (auto f : p.clearFlags) m.flags.erase(f);
      changed = true;
    }
    // A message whose folders no longer hold this mailbox leaves its list.
    const auto left = std::erase_if(list, [&](const Message& m) {
      return byId.contains(m.id) && std::find(m.mailboxIds.begin(), m.mailboxIds.end(), mailboxId) == m.mailboxIds.end();
    });
    if (changed || left) publish(mailboxId);
  }
}

void InMemoryMailLists::publish(const MailboxID& mailboxId) {
  emit mailboxListChanged(mailboxId);
  if (list_ && selected_ == mailboxId)
    list_->messages()->setSource(std::make_shared<const std::vector<Message>>(messages_[mailboxId]));
}

}  // namespace tovrin_app
