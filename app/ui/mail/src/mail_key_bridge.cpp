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
  filtered_ = nullptr;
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
      filtered_->installEventFilter(this);
    }
  }
  QQuickItem::itemChange(change, data);
}

bool MailKeyBridge::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress || !controller_ || watched != filtered_) return false;
  auto* key = static_cast<QKeyEvent*>(event);
  const bool listMayTake = mailSection_ && isVisible() && !inlineComposerOpen_;
  // The focus item is looked at only where the list may take the key (elsewhere, and with the
  // composer's web editor shown, it is none of the list's business) and only where the window's
  // items hold it.
  QQuickItem* root = filtered_->contentItem();
  const QQuickItem* focus = listMayTake ? filtered_->activeFocusItem() : nullptr;
  if (focus && (!root || !holds(root, focus))) focus = nullptr;
  // A popup or dialog keeps every key (Tab between its fields, arrows in its lists, Delete).
  for (const QQuickItem* item = focus; item; item = item->parentItem())
    if (item->inherits("QQuickPopupItem")) return false;
  // Text fields keep their keys (and their Tab).
  const bool editingText = focus && (focus->inherits("QQuickTextInput") || focus->inherits("QQuickTextEdit"));
  return controller_->routeKey(key->key(), static_cast<int>(key->modifiers()), editingText, true, listMayTake,
                               inlineComposerOpen_);
}

}  // namespace tovrin_app
