/*
 * Applies removals, patches and user metadata to per-mailbox message lists, in two forms. The
 * in-memory one owns its lists in maps and sends each changed list through publish, which signals
 * and refreshes the controller's model if that mailbox is selected. The other edits the lists of
 * the app model: editLists commits copies of the touched lists inside one bulk commit, and changes
 * to single messages go in as functions the model runs on its cached messages. In both, a patch
 * that moves a message takes it out of the lists of folders it left, but adds it to none.
 */
#include "tovrin_app_mail/mail_lists.hpp"

#include <algorithm>

#include "tovrin_app_mail/mail_list_controller.hpp"
#include "tovrin_app_model/app_model.hpp"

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
  // Recorded even without a controller. With no mailbox selected, or one without a stored list,
  // the model gets an empty list and so drops the rows of the previous mailbox.
  selected_ = mailboxId;
  if (!list_) return;
  const auto* shown = selected_ ? messages(*selected_) : nullptr;
  // The model gets its own copy because its worker thread reads the messages while the stored list
  // may be edited in place here.
  list_->messages()->setSource(std::make_shared<const std::vector<Message>>(shown ? *shown : std::vector<Message>{}));
}

// Null means no list was ever stored, which differs from a stored empty list. The pointer leads
// into the map, so later edits show through it.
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

namespace {

// Only the patched fields change; a message whose folders no longer hold the list's mailbox
// leaves the list. True when the list changed.
bool patchList(const MailboxID& mailboxId, std::vector<Message>& list,
               const std::unordered_map<MessageID, const MessagePatch*>& byId) {
  bool changed = false;
  for (auto& m : list) {
    auto it = byId.find(m.id);
    if (it == byId.end()) continue;
    const auto& p = *it->second;
    // The folders must be updated before the erase below, which tests the new ones.
    if (p.mailboxIds) m.mailboxIds = *p.mailboxIds;
    // Flags are set first and cleared second, so a flag named in both ends up cleared.
    for (auto f : p.setFlags) m.flags.insert(f);
    for (auto f : p.clearFlags) m.flags.erase(f);
    // Counts as a change even if the patch repeats the values already there, so the list is
    // published again.
    changed = true;
  }
  // For the list of mailbox A, a patch with folders {B} removes the message, while {A, B} keeps
  // it. Messages without a patch stay whatever their folders say.
  const auto left = std::erase_if(list, [&](const Message& m) {
    return byId.contains(m.id) && std::find(m.mailboxIds.begin(), m.mailboxIds.end(), mailboxId) == m.mailboxIds.end();
  });
  return changed || left;
}

bool copyUserMetadata(std::vector<Message>& list, const Message& changed) {
  bool found = false;
  for (auto& m : list) {
    // The loop goes on after a match, so each copy of the message in the list is updated.
    if (m.id != changed.id) continue;
    m.isImportant = changed.isImportant;
    m.category = changed.category;
    m.followUpAt = changed.followUpAt;
    found = true;
  }
  return found;
}

std::unordered_map<MessageID, const MessagePatch*> indexPatches(const std::vector<MessagePatch>& patches) {
  std::unordered_map<MessageID, const MessagePatch*> byId;
  // The map points into the given vector and must not outlive it. If two patches name the same
  // message, the later one replaces the earlier and is the only one applied.
  for (const auto& p : patches) byId[p.messageId] = &p;
  return byId;
}

}  // namespace

void InMemoryMailLists::applyPatches(const std::vector<MessagePatch>& patches) {
  const auto byId = indexPatches(patches);
  for (auto& [mailboxId, list] : messages_)
    if (patchList(mailboxId, list, byId)) publish(mailboxId);
}

void InMemoryMailLists::applyUserMetadata(const Message& changed) {
  for (auto& [mailboxId, list] : messages_)
    if (copyUserMetadata(list, changed)) publish(mailboxId);
}

std::vector<Mailbox> AppModelMailLists::mailboxes(const AccountID& accountId) const {
  const auto& all = model_.mailboxesByAccount();
  auto it = all.find(accountId);
  return it == all.end() ? std::vector<Mailbox>{} : it->second;
}

void AppModelMailLists::editLists(const std::function<bool(const Message&)>& touches,
                                  const std::function<bool(const MailboxID&, std::vector<Message>&)>& edit) {
  // The ids first: a commit's listeners may replace the folder lists.
  std::vector<MailboxID> ids;
  for (const auto& [accountId, folders] : model_.mailboxesByAccount())
    for (const auto& folder : folders) ids.push_back(folder.id);
  // Each begin needs its end, so the loop skips a mailbox with continue and does not return early.
  model_.beginBulkListCommit();
  for (const auto& id : ids) {
    // Looked up afresh for each id, since an earlier commit may have replaced this list or taken
    // it away.
    auto shown = model_.messagesInMailbox(id);
    // A large folder's list is copied only when it holds a message the change is about.
    if (!shown || std::none_of(shown->begin(), shown->end(), touches)) continue;
    auto list = *shown;
    // The edit works on the copy and reports whether it changed anything; if not, the copy is
    // dropped without a commit.
    if (edit(id, list)) model_.commitMailboxMessageList(id, std::move(list), nullptr);
  }
  model_.endBulkListCommit();
}

void AppModelMailLists::removeMessages(const std::unordered_set<MessageID>& ids) {
  editLists([&](const Message& m) { return ids.contains(m.id); },
            [&](const MailboxID&, std::vector<Message>& list) {
              return std::erase_if(list, [&](const Message& m) { return ids.contains(m.id); }) > 0;
            });
}

void AppModelMailLists::applyPatches(const std::vector<MessagePatch>& patches) {
  // A message leaves the lists of the folders it left at once, also while changes are gathered.
  std::unordered_map<MessageID, const MessagePatch*> moves;
  // Patches that only change flags are left out, so they cause no list edits and reach the
  // messages through the cached updates below.
  for (const auto& p : patches)
    if (p.mailboxIds) moves[p.messageId] = &p;
  if (!moves.empty())
    editLists([&](const Message& m) { return moves.contains(m.id); },
              [&](const MailboxID& id, std::vector<Message>& list) {
                return std::erase_if(list, [&](const Message& m) {
                         const auto it = moves.find(m.id);
                         if (it == moves.end()) return false;
                         const auto& folders = *it->second->mailboxIds;
                         // With new folders {B}, the message is erased from the list of A and
                         // stays in the list of B if it is already there.
                         return std::find(folders.begin(), folders.end(), id) == folders.end();
                       }) > 0;
              });
  std::vector<std::pair<MessageID, AppModel::CachedMessageEdit>> updates;
  updates.reserve(patches.size());
  // Each update holds its own copy of the patch, so it does not depend on the caller's vector.
  // Unlike the moves above, several patches for one message all go in, in their given order.
  for (const auto& p : patches)
    updates.emplace_back(p.messageId, [p](Message& m) {
      if (p.mailboxIds) m.mailboxIds = *p.mailboxIds;
      for (auto f : p.setFlags) m.flags.insert(f);
      for (auto f : p.clearFlags) m.flags.erase(f);
    });
  model_.applyCachedMessageUpdates(std::move(updates));
}

void AppModelMailLists::applyUserMetadata(const Message& changed) {
  // Captures just the three fields, which avoids copying a whole message and leaves the rest of
  // the cached one as it is.
  model_.applyCachedMessageUpdate(changed.id, [important = changed.isImportant, category = changed.category,
                                               followUpAt = changed.followUpAt](Message& m) {
    m.isImportant = important;
    m.category = category;
    m.followUpAt = followUpAt;
  });
}

void AppModelMailLists::replaceMailboxes(const AccountID& accountId, std::vector<Mailbox> folders) {
  model_.replaceMailboxesInPlace(accountId, std::move(folders));
}

void InMemoryMailLists::publish(const MailboxID& mailboxId) {
  emit mailboxListChanged(mailboxId);
  // The signal goes out for each changed mailbox, the model is refreshed just for the selected
  // one. An empty selection equals no id. Callers have stored the list beforehand, so the lookup
  // finds it.
  if (list_ && selected_ == mailboxId)
    list_->messages()->setSource(std::make_shared<const std::vector<Message>>(messages_[mailboxId]));
}

}  // namespace tovrin_app
