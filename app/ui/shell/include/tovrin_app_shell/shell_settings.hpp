#pragma once
// The shell's own settings in the shared preferences, published for the views: whether the mail
// sidebar is collapsed and how in-app reminders are presented. GUI thread only.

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
  // "banner", "modal" or "both"; any other stored text reads as "both".
  Q_PROPERTY(QString reminderPresentationMode READ reminderPresentationMode NOTIFY reminderPresentationModeChanged)
  Q_PROPERTY(bool showsReminderBanners READ showsReminderBanners NOTIFY reminderPresentationModeChanged)
  Q_PROPERTY(bool showsReminderCenterModals READ showsReminderCenterModals NOTIFY reminderPresentationModeChanged)

 public:
  static constexpr const char* mailSidebarCollapsedKey = "mailSidebarCollapsed";
  static constexpr const char* reminderPresentationKey = "meetingReminders.presentationMode";

  explicit ShellSettings(Preferences& preferences, QObject* parent = nullptr);

  Preferences& preferences() { return preferences_; }
  bool mailSidebarCollapsed() const;
  void setMailSidebarCollapsed(bool collapsed);
  Q_INVOKABLE void toggleMailSidebar() { setMailSidebarCollapsed(!mailSidebarCollapsed()); }

  QString reminderPresentationMode() const;
  bool showsReminderBanners() const { return reminderPresentationMode() != QLatin1String("modal"); }
  bool showsReminderCenterModals() const { return reminderPresentationMode() != QLatin1String("banner"); }

 signals:
  void mailSidebarCollapsedChanged();
  void reminderPresentationModeChanged();

 private:
  Preferences& preferences_;
};

}  // namespace tovrin_app
