#include "tovrin_app_ui_mail/mail_key_bridge.hpp"

#include <QKeyEvent>
#include <QQuickWindow>

namespace tovrin_app {

MailKeyBridge::MailKeyBridge(QQuickItem* parent) : QQuickItem(parent) {}

MailKeyBridge::~MailKeyBridge() { unwatch(); }

void MailKeyBridge::unwatch() {
  if (filtered_) {
    filtered_->removeEventFilter(this);
  }
  disconnect(focusWatch_);
  filtered_ = nullptr;
  focus_ = nullptr;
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
      // The focus item is followed as it changes and held guarded: the window's own pointer can
      // still name an item that is going away when a key arrives.
      focus_ = filtered_->activeFocusItem();
      focusWatch_ = connect(filtered_, &QQuickWindow::activeFocusItemChanged, this,
              [this] { focus_ = filtered_ ? filtered_->activeFocusItem() : nullptr; });
      filtered_->installEventFilter(this);
    }
  }
  QQuickItem::itemChange(change, data);
}

bool MailKeyBridge::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress || !controller_ || watched != filtered_) return false;
  auto* key = static_cast<QKeyEvent*>(event);
  // Text fields keep their keys (and their Tab).
  const QQuickItem* focus = focus_.data();
  // A popup or dialog keeps every key (Tab between its fields, arrows in its lists, Delete).
  for (const QQuickItem* item = focus; item; item = item->parentItem())
    if (item->inherits("QQuickPopupItem")) return false;
  const bool editingText = focus && (focus->inherits("QQuickTextInput") || focus->inherits("QQuickTextEdit"));
  return controller_->routeKey(key->key(), static_cast<int>(key->modifiers()), editingText, true,
                               mailSection_ && isVisible(), inlineComposerOpen_);
}

}  // namespace tovrin_app
