#include "tovrin_app_mail/mail_list_binding.hpp"

#include <memory>

#include "tovrin_app_mail/mail_actions.hpp"
#include "tovrin_app_mail/mail_list_controller.hpp"
#include "tovrin_app_model/app_model.hpp"
#include "tovrin_app_platform/future_support.hpp"

namespace tovrin_app {

namespace {

struct Feed {
  quint64 generation = 0;
};

// The mailboxes the list shows: the selected one, else the selected unified role's folder of
// every account taking part in the unified folders.
std::vector<MailboxID> shownMailboxes(AppModel& model) {
  const auto* selection = model.mailSelection();
  if (const auto& id = selection->selectedMailboxId()) return {*id};
  std::vector<MailboxID> out;
  const auto role = selection->selectedUnifiedMailboxRole();
  if (!role) return out;
  for (const auto& account : model.accounts()->accounts()) {
    if (!model.isAccountIncludedInUnifiedFolders(account.id)) continue;
    const auto it = model.mailboxesByAccount().find(account.id);
    if (it == model.mailboxesByAccount().end()) continue;
    for (const auto& m : it->second)
      if (m.role == *role) out.push_back(m.id);
  }
  return out;
}

}  // namespace

std::function<void()> bindMailList(AppModel& model, MailListController& list, MailActions* actions, FolderRead read,
                                   SearchHits search) {
  auto feed = std::make_shared<Feed>();
  // A mailbox not yet in memory: its newest page is read from the store and published; older
  // pages follow when the view reaches the end of the rows (never the whole folder at once).
  FolderRead load = read ? std::move(read) : FolderRead([&model](const MailboxID& id) { model.loadOlderMessages(id); });
  list.messages()->setMoreRows({[&model] {
                                  for (const auto& id : shownMailboxes(model))
                                    if (model.mailboxHasMoreInStore(id)) return true;
                                  return false;
                                },
                                [&model] {
                                  for (const auto& id : shownMailboxes(model))
                                    if (model.mailboxHasMoreInStore(id)) model.loadOlderMessages(id);
                                }});
  const auto show = [&model, &list, feed, load, search] {
    const quint64 generation = ++feed->generation;
    // While a search has an answer for this list, the answer is shown instead.
    if (search)
      if (auto hits = search()) {
        list.messages()->setSource(std::make_shared<const std::vector<Message>>(std::move(*hits)));
        return;
      }
    std::vector<MessageList> lists;
    std::vector<MailboxID> missing;
    for (const auto& id : shownMailboxes(model)) {
      if (auto held = model.messagesInMailbox(id))
        lists.push_back(std::move(held));
      else
        missing.push_back(id);
    }
    if (lists.size() <= 1) {
      list.messages()->setSource(lists.empty() ? std::make_shared<const std::vector<Message>>() : lists.front());
    } else {
      // Several accounts: joined on the core pool; only the newest join is shown.
      futures::then(&list, model.runOnCore([lists] {
        return std::make_shared<const std::vector<Message>>(mergedNewestFirst(lists));
      }),
                    [&list, feed, generation](MessageList joined) {
                      if (generation == feed->generation) list.messages()->setSource(std::move(joined));
                    });
    }
    // Asked for only once this list is shown: a read whose answer is already there commits inside
    // the call, and the newer list shown for it must stay.
    for (const auto& id : missing) {
      if (generation != feed->generation) return;  // a newer showing asked for what it lacks
      load(id);
    }
  };
  auto* selection = model.mailSelection();
  QObject::connect(selection, &MailSelection::selectionChanged, &list, show);
  QObject::connect(&model, &AppModel::unifiedFoldersChanged, &list, show);
  // New folders can add to the unified folder shown.
  QObject::connect(&model, &AppModel::mailboxesChanged, &list, [&model, show] {
    if (model.mailSelection()->selectedUnifiedMailboxRole()) show();
  });
  QObject::connect(&model, &AppModel::mailboxMessagesCommitted, &list, [&model, show](const MailboxID& id) {
    const auto shown = shownMailboxes(model);
    if (std::find(shown.begin(), shown.end(), id) != shown.end()) show();
  });
  if (actions)
    QObject::connect(&list, &MailListController::deleteRequested, actions, &MailActions::deleteSelectedMessages);
  show();
  return show;
}

}  // namespace tovrin_app
