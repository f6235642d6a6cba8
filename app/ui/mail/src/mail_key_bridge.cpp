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
  focusInPopup_ = focusEditsText_ = false;
}

void MailKeyBridge::readFocus() {
  focusInPopup_ = focusEditsText_ = false;
  // Checked as a QObject first: an item on its way out is no item any more.
  QQuickItem* item = filtered_ ? qobject_cast<QQuickItem*>(filtered_->focusObject()) : nullptr;
  focusEditsText_ = item && (item->inherits("QQuickTextInput") || item->inherits("QQuickTextEdit"));
  for (; item; item = item->parentItem())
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
