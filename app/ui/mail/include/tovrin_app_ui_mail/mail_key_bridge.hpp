#pragma once
// Gives the mail list the first look at every key press of its window, whichever control has
// the focus: an event filter on the window, installed while the bridge item is in a window.
// A key the list handles (Tab between panes, Up and Down, Delete) goes no further.

#include <QtQml/qqmlregistration.h>

#include <QPointer>
#include <QQuickItem>

#include "tovrin_app_mail/mail_list_controller.hpp"

namespace tovrin_app {

class MailKeyBridge : public QQuickItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(tovrin_app::MailListController* controller READ controller WRITE setController NOTIFY controllerChanged)
  // The mail section shows; elsewhere no key is taken.
  Q_PROPERTY(bool mailSection MEMBER mailSection_ NOTIFY mailSectionChanged)
  // An inline composer is open: its keys are its own (Tab to its next field, Delete in its text).
  Q_PROPERTY(bool inlineComposerOpen MEMBER inlineComposerOpen_ NOTIFY inlineComposerOpenChanged)

 public:
  explicit MailKeyBridge(QQuickItem* parent = nullptr);
  ~MailKeyBridge() override;

  MailListController* controller() const { return controller_; }
  void setController(MailListController* controller);

 signals:
  void controllerChanged();
  void mailSectionChanged();
  void inlineComposerOpenChanged();

 protected:
  void itemChange(ItemChange change, const ItemChangeData& data) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QPointer<MailListController> controller_;
  void unwatch();

  QPointer<QQuickWindow> filtered_;
  bool mailSection_ = true;
  bool inlineComposerOpen_ = false;
};

}  // namespace tovrin_app
