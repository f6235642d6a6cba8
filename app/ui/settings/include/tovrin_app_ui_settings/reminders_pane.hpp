#pragma once
// The Settings "Reminders and sounds" group: new-mail notifications, the reminder lead and the
// all-day reminder time, how reminders show in the main window, and the global sound of each
// event with a preview. Every change is stored at once; a change of the reminder timing also
// re-plans the pending reminders through the hook main() sets.

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QStringList>
#include <QVariantList>
#include <functional>

namespace tovrin_app {

class RemindersPaneSettings : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(bool newMailNotifications READ newMailNotifications WRITE setNewMailNotifications NOTIFY changed)
  Q_PROPERTY(int minutesBefore READ minutesBefore WRITE setMinutesBefore NOTIFY changed)
  // {minutes, label}: the fixed choices, with the stored lead added when it is none of them.
  Q_PROPERTY(QVariantList minuteChoices READ minuteChoices NOTIFY changed)
  Q_PROPERTY(int allDayHour READ allDayHour NOTIFY changed)
  Q_PROPERTY(int allDayMinute READ allDayMinute NOTIFY changed)
  Q_PROPERTY(int presentationIndex READ presentationIndex WRITE setPresentationIndex NOTIFY changed)
  Q_PROPERTY(QStringList presentationTitles READ presentationTitles CONSTANT)
  Q_PROPERTY(QStringList slotLabels READ slotLabels CONSTANT)
  Q_PROPERTY(QStringList soundChoiceIds READ soundChoiceIds CONSTANT)
  Q_PROPERTY(QStringList soundChoiceLabels READ soundChoiceLabels CONSTANT)

 public:
  using QObject::QObject;
  // Re-plans meeting, task and follow-up reminders after a timing change; nothing: no re-plan.
  static void setScheduleRefresh(std::function<void()> refresh);

  static QString minutesLabel(int minutes);

  bool newMailNotifications() const;
  void setNewMailNotifications(bool on);
  int minutesBefore() const;
  void setMinutesBefore(int minutes);
  QVariantList minuteChoices() const;
  int allDayHour() const;
  int allDayMinute() const;
  Q_INVOKABLE void setAllDayTime(int hour, int minute);
  Q_INVOKABLE QString timeLabel(int hour, int minute) const;
  int presentationIndex() const;
  void setPresentationIndex(int index);
  QStringList presentationTitles() const;
  QStringList slotLabels() const;
  QStringList soundChoiceIds() const;
  QStringList soundChoiceLabels() const;
  Q_INVOKABLE QString soundId(int slot) const;
  Q_INVOKABLE void setSoundId(int slot, const QString& id);
  Q_INVOKABLE void preview(int slot) const;

 signals:
  void changed();
};

}  // namespace tovrin_app
