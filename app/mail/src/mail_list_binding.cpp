#include "tovrin_app_mail/mail_list_binding.hpp"

#include "tovrin_app_mail/mail_actions.hpp"
#include "tovrin_app_mail/mail_list_controller.hpp"
#include "tovrin_app_model/app_model.hpp"

namespace tovrin_app {

void bindMailList(AppModel& model, MailListController& list, MailActions* actions) {
  auto* selection = model.mailSelection();
  const auto show = [&model, &list, selection] {
    const auto& id = selection->selectedMailboxId();
    auto shown = id ? model.messagesInMailbox(*id) : nullptr;
    list.messages()->setSource(shown ? shown : std::make_shared<const std::vector<Message>>());
  };
  QObject::connect(selection, &MailSelection::selectionChanged, &list, show);
  QObject::connect(&model, &AppModel::mailboxMessagesCommitted, &list,
                   [selection, show](const MailboxID& id) {
                     if (selection->selectedMailboxId() == id) show();
                   });
  if (actions)
    QObject::connect(&list, &MailListController::deleteRequested, actions, &MailActions::deleteSelectedMessages);
  show();
}

}  // namespace tovrin_app
