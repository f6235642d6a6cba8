#pragma once
// The menu bar's commands: one table of every item (menu, title, shortcut, when it is enabled)
// and the action of each. Holds no state of its own: an action sets a published value of the
// model, asks the model's command requests, writes the sidebar setting or opens the guide.
// Every shortcut is unique and none is one the desktop keeps for itself.

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QUrl>
#include <QString>
#include <QStringList>
#include <vector>

#include "tovrin_app_model/app_model.hpp"

namespace tovrin_app {

class ShellSettings;

struct ShellCommand {
  enum class Enabled { always, singleMessage, selection, never };
  const char* id;         // "mail.reply"; "" for a separator
  const char* menu;       // "File", "Mail", ...
  const char* title;      // as shown
  const char* shortcut;   // portable key sequence text, "" for none
  Enabled enabled = Enabled::always;
  const char* anchor = nullptr;  // guide topics: the section opened
};

// Every item in menu order, separators included (id "").
const std::vector<ShellCommand>& shellCommandTable();
// The menus in bar order.
QStringList shellMenuTitles();
// Key sequences the desktop takes before the application sees them.
QStringList desktopReservedShortcuts();

class ShellCommands : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the application context")
  // Changes whenever an enabled state may have changed.
  Q_PROPERTY(int revision READ revision NOTIFY enabledStatesChanged)

 public:
  ShellCommands(AppModel& model, ShellSettings& settings, QObject* parent = nullptr);

  int revision() const { return revision_; }
  // Item ids of one menu, in order; "" stands for a separator.
  Q_INVOKABLE QStringList items(const QString& menu) const;
  // Item ids that have a key and may ever be enabled (a never-available item keeps no key).
  Q_INVOKABLE QStringList keyedItems() const;
  // The menu an item is in; "" for an unknown id.
  Q_INVOKABLE QString menuOf(const QString& id) const;
  Q_INVOKABLE QString title(const QString& id) const;
  Q_INVOKABLE QString shortcut(const QString& id) const;
  // A shortcut as this desktop writes it in menus ("Ctrl+Shift+V").
  Q_INVOKABLE QString nativeShortcut(const QString& portable) const;
  Q_INVOKABLE bool isEnabled(const QString& id) const;
  // Why an item that is never enabled is greyed out; "" for every other item.
  Q_INVOKABLE QString disabledReason(const QString& id) const;
  // Runs the item's action; a disabled or unknown item does nothing.
  Q_INVOKABLE void trigger(const QString& id);
  // Opens the guide at an anchor (blank: its top); says so when no program takes it.
  Q_INVOKABLE void openGuide(const QString& anchor);
  // Instead of a hand-off no program took: the guide ("guide") or the feedback note
  // ("feedback") written to a file the user chose; false when it could not be written.
  Q_INVOKABLE bool saveHandOffAs(const QString& what, const QUrl& target);

 signals:
  void enabledStatesChanged();
  // The user chose Quit.
  void quitRequested();
  // No program took the guide ("guide") or the feedback mail ("feedback").
  void handOffFailed(const QString& what);

 private:
  const ShellCommand* find(const QString& id) const;
  void setSection(AppSection section);

  AppModel& model_;
  ShellSettings& settings_;
  int revision_ = 0;
};

}  // namespace tovrin_app
