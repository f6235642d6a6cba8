/*
 * Holds what the user has chosen for a mail list (search, filters, sort order, selection, keyboard
 * pane) and turns each real change into a signal. Filter and sort choices are gathered by
 * pushSettings and handed to the proxy model, which lays out its rows on a worker thread. Once
 * those rows are applied, afterLayout may adjust the selection. Selection changes all pass through
 * setSelection, and key presses enter through routeKey, which acts on the routed action.
 */
#include "tovrin_app_mail/mail_list_controller.hpp"

#include <QVariantMap>

namespace tovrin_app {

MailListController::MailListController(QObject* parent) : QObject(parent) {
  // A new layout arrives through a queued call, so right after a setter the model still has its
  // old rows. Work that needs the new order has to wait for this signal.
  connect(&model_, &MailListProxyModel::layoutApplied, this, &MailListController::afterLayout);
}

void MailListController::setSearchText(const QString& text) {
  if (text == searchText_) return;
  searchText_ = text;
  // Must come before pushSettings, which reads the category found in the query.
  query_ = parseMailSearchQuery(text.toStdString(), scope_);
  pushSettings();
  emit viewOptionsChanged();
}

void MailListController::setSearchScope(const QString& raw) {
  const auto scope = fromRawValue<MailSearchFieldScope>(raw.toStdString());
  // Text that names no scope leaves the current one in place.
  if (!scope || *scope == scope_) return;
  scope_ = *scope;
  query_ = parseMailSearchQuery(searchText_.toStdString(), scope_);
  emit viewOptionsChanged();
}

QVariantList MailListController::searchScopes() const {
  QVariantList out;
  // fromUtf8 gets only a pointer here and reads up to a zero byte, so the raw values and labels
  // must be null-terminated.
  for (auto scope : {MailSearchFieldScope::all, MailSearchFieldScope::from, MailSearchFieldScope::to,
                     MailSearchFieldScope::subject, MailSearchFieldScope::body})
    out << QVariantMap{{QStringLiteral("value"), QString::fromUtf8(rawValue(scope).data())},
                       {QStringLiteral("label"), QString::fromUtf8(label(scope).data())}};
  return out;
}

QString MailListController::categoryFilter() const {
  return categoryFilter_ ? QString::fromUtf8(rawValue(*categoryFilter_).data()) : QString();
}

void MailListController::setCategoryFilter(const QString& raw) {
  std::optional<MessageColorCategory> next;
  // Empty text clears the filter, while text that names no category is ignored and keeps the
  // filter as it was.
  if (!raw.isEmpty()) {
    next = fromRawValue<MessageColorCategory>(raw.toStdString());
    if (!next) return;
  }
  if (next == categoryFilter_) return;
  categoryFilter_ = next;
  pushSettings();
  emit viewOptionsChanged();
}

void MailListController::setShowUnreadOnly(bool on) {
  if (on == unreadOnly_) return;
  unreadOnly_ = on;
  pushSettings();
  emit viewOptionsChanged();
}

void MailListController::setSortMode(const QString& raw) {
  auto mode = fromRawValue<MessageSortMode>(raw.toStdString());
  if (!mode || *mode == sortMode_) return;
  sortMode_ = *mode;
  pushSettings();
  emit viewOptionsChanged();
}

void MailListController::setGroupByConversation(bool on) {
  // Grouping is stored in the model and is not part of ListTransformSettings, so there is no copy
  // here to compare with and nothing to push.
  if (on == model_.groupByConversation()) return;
  model_.setGroupByConversation(on);
  emit viewOptionsChanged();
}

void MailListController::toggleConversationExpanded(const QString& threadId) {
  model_.toggleConversationExpanded(threadId.toStdString());
}

void MailListController::pushSettings() {
  // Built whole from the current fields on each call. The model returns early on equal settings,
  // so typing search text that yields the same category starts no new layout.
  ListTransformSettings s;
  // A category chosen in the view options wins over one typed in the search field.
  s.category = categoryFilter_ ? categoryFilter_ : query_.category;
  s.unreadOnly = unreadOnly_;
  s.sortMode = sortMode_;
  model_.setSettings(s);
}

void MailListController::setSelection(ListSelection selection) {
  // Callers edit a copy and pass it in, so this comparison sees the old and new state and an edit
  // without effect emits nothing.
  if (selection == selection_) return;
  selection_ = std::move(selection);
  emit selectionChanged();
}

void MailListController::deselect(const MessageID& id) {
  ListSelection next = selection_;
  if (next.selected == id) next.selected.reset();
  next.multi.erase(id);
  setSelection(std::move(next));
}

QString MailListController::selectedMessageIdText() const {
  return selection_.selected ? QString::fromStdString(selection_.selected->storageKey()) : QString();
}

void MailListController::selectMessage(const QString& storageKey) {
  // A key that does not parse keeps the selection. A valid one replaces it whole, which also
  // empties the multi-selection.
  auto id = MessageID::fromStorageKey(storageKey.toStdString());
  if (!id) return;
  setSelection(ListSelection{*id, {}});
}

void MailListController::stepSelection(int rowDelta) {
  auto next = selection_;
  // The namespace is spelled out because the member of the same name would otherwise hide the free
  // function.
  if (tovrin_app::stepSelection(model_.messageIdsInListOrder(), next, rowDelta)) setSelection(std::move(next));
}

void MailListController::selectAfterDeleting(const std::unordered_set<MessageID>& deleted) {
  setSelection(ListSelection{nextMessageIdAfterDeletes(deleted, model_.messageIdsInListOrder()), {}});
}

void MailListController::followMessageIdentity(const MessageID& previousId, const MessageID& currentId) {
  auto next = selection_;
  if (next.selected == previousId) next.selected = currentId;
  // The new id joins the multi-selection only if the old one was in it. If the old id was not
  // selected at all, the copy stays equal and no signal follows.
  if (next.multi.erase(previousId) > 0) next.multi.insert(currentId);
  setSelection(std::move(next));
}

void MailListController::afterLayout() {
  auto next = selection_;
  if (selectFirstIfNeeded(model_.messageIdsInListOrder(), next)) setSelection(std::move(next));
}

QString MailListController::keyboardPaneText() const {
  switch (pane_) {
    case MailKeyboardPane::sidebar:
      return QStringLiteral("sidebar");
    case MailKeyboardPane::messageList:
      return QStringLiteral("messageList");
    // Shares the return after the switch, which also gives the function a result for a value
    // outside the enumerators.
    case MailKeyboardPane::messagePreview:
      break;
  }
  return QStringLiteral("messagePreview");
}

void MailListController::setKeyboardPane(MailKeyboardPane pane) {
  if (pane == pane_) return;
  pane_ = pane;
  emit keyboardPaneChanged();
}

bool MailListController::routeKey(int key, int modifiers, bool editingText, bool eventInKeyWindow, bool mailSection,
                                  bool inlineComposerOpen) {
  MailKeyContext c;
  c.eventInKeyWindow = eventInKeyWindow;
  c.mailSection = mailSection;
  c.inlineComposerOpen = inlineComposerOpen;
  c.pane = pane_;
  c.editingText = editingText;
  c.hasToolbarSelection = hasToolbarSelection();
  switch (routeMailKey(key, Qt::KeyboardModifiers(modifiers), c)) {
    case MailKeyAction::notHandled:
      // False is kept for keys that were not handled. A step reports true even when the selection
      // could not move, for example at the end of the list.
      return false;
    case MailKeyAction::cyclePaneForward:
      // The argument means backward, so false cycles forward.
      cycleKeyboardPane(false);
      return true;
    case MailKeyAction::cyclePaneBackward:
      cycleKeyboardPane(true);
      return true;
    case MailKeyAction::deleteSelection:
      // Reported handled at once; the delete runs on its own.
      QMetaObject::invokeMethod(this, &MailListController::deleteRequested, Qt::QueuedConnection);
      return true;
    case MailKeyAction::stepDown:
      stepSelection(1);
      return true;
    case MailKeyAction::stepUp:
      stepSelection(-1);
      return true;
  }
  return false;
}

}  // namespace tovrin_app
