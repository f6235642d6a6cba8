#pragma once
// The shell's own settings in the shared preferences, published for the views: whether the mail
// sidebar is collapsed. GUI thread only.

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QString>

#include "tovrin_app_platform/app_group.hpp"

namespace tovrin_app {

class ShellSettings : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the application context")
  Q_PROPERTY(bool mailSidebarCollapsed READ mailSidebarCollapsed WRITE setMailSidebarCollapsed NOTIFY
                 mailSidebarCollapsedChanged)

 public:
  static constexpr const char* mailSidebarCollapsedKey = "mailSidebarCollapsed";

  explicit ShellSettings(Preferences& preferences, QObject* parent = nullptr);

  Preferences& preferences() { return preferences_; }
  bool mailSidebarCollapsed() const;
  void setMailSidebarCollapsed(bool collapsed);
  Q_INVOKABLE void toggleMailSidebar() { setMailSidebarCollapsed(!mailSidebarCollapsed()); }

 signals:
  void mailSidebarCollapsedChanged();

 private:
  Preferences& preferences_;
};

}  // namespace tovrin_app
