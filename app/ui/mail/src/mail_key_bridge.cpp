#include "tovrin_app_ui_mail/mail_key_bridge.hpp"

#include <algorithm>

#include <QKeyEvent>
#include <QQuickWindow>

namespace tovrin_app {

namespace {

// Whether `item` is `root` or one of the items under it, found by address alone: the window can
// still name a focus item that went away (the web engine swaps the item it draws into), which
// is then never touched.
bool holds(const QQuickItem* root, const QQuickItem* item) {
  if (root == item) return true;
  const auto children = root->childItems();
  return std::any_of(children.begin(), children.end(), [item](const QQuickItem* child) { return holds(child, item); });
}

}  // namespace

MailKeyBridge::MailKeyBridge(QQuickItem* parent) : QQuickItem(parent) {}

MailKeyBridge::~MailKeyBridge() { unwatch(); }

void MailKeyBridge::unwatch() {
  if (filtered_) {
    filtered_->removeEventFilter(this);
  }
  disconnect(focusWatch_);
  filtered_ = nullptr;
  focusInPopup_ = focusEditsText_ = false;
}

void MailKeyBridge::readFocus() {
  focusInPopup_ = focusEditsText_ = false;
  QQuickItem* root = filtered_ ? filtered_->contentItem() : nullptr;
  const QQuickItem* focus = filtered_ ? filtered_->activeFocusItem() : nullptr;
  if (!root || !focus || !holds(root, focus)) return;
  focusEditsText_ = focus->inherits("QQuickTextInput") || focus->inherits("QQuickTextEdit");
  for (const QQuickItem* item = focus; item; item = item->parentItem())
    if (item->inherits("QQuickPopupItem")) {
      focusInPopup_ = true;
      return;
    }
}

void MailKeyBridge::setController(MailListController* controller) {
  if (controller == controller_) return;
  controller_ = controller;
  emit controllerChanged();
}

void MailKeyBridge::itemChange(ItemChange change, const ItemChangeData& data) {
  if (change == ItemSceneChange) {
    unwatch();
    filtered_ = data.window;
    if (filtered_) {
      // The focus item is read as it changes, never when a key arrives: the window's pointer
      // can name an item that is going away by then.
      readFocus();
      focusWatch_ = connect(filtered_, &QQuickWindow::activeFocusItemChanged, this, &MailKeyBridge::readFocus);
      filtered_->installEventFilter(this);
    }
  }
  QQuickItem::itemChange(change, data);
}

bool MailKeyBridge::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress || !controller_ || watched != filtered_) return false;
  auto* key = static_cast<QKeyEvent*>(event);
  // A popup or dialog keeps every key (Tab between its fields, arrows in its lists, Delete);
  // text fields keep their keys (and their Tab).
  if (focusInPopup_) return false;
  return controller_->routeKey(key->key(), static_cast<int>(key->modifiers()), focusEditsText_, true,
                               mailSection_ && isVisible(), inlineComposerOpen_);
}

}  // namespace tovrin_app
