#pragma once
// The due task reminders as the main window shows them: a strip with the shown task, a menu of
// the queued ones and its snooze and dismiss buttons, and a centre window with one card or, for
// two or more, a list to tick with batch snooze and dismiss. The queue and the shown task are
// the reminder model's; the ticked rows are this object's. Which of the two shows follows the
// "meetingReminders.presentationMode" setting.

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <set>
#include <string>
#include <vector>

#include "tovrin_app/task_contact.hpp"

namespace tovrin_app {

class ReminderModel;

class TaskReminderOverlay : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(bool showsBanner READ showsBanner NOTIFY changed)
  Q_PROPERTY(bool showsCenter READ showsCenter NOTIFY changed)
  Q_PROPERTY(bool hasShownTask READ hasShownTask NOTIFY changed)
  Q_PROPERTY(QString shownKey READ shownKey NOTIFY changed)
  Q_PROPERTY(QString shownTitle READ shownTitle NOTIFY changed)
  Q_PROPERTY(QString shownSubtitle READ shownSubtitle NOTIFY changed)
  Q_PROPERTY(QString shownNotes READ shownNotes NOTIFY changed)
  Q_PROPERTY(int othersCount READ othersCount NOTIFY changed)
  // {key, title} per queued task, in the model's order, titles as stored (the strip's menu).
  Q_PROPERTY(QVariantList menuEntries READ menuEntries NOTIFY changed)
  // {key, title, subtitle, selected} per queued task, earliest due first.
  Q_PROPERTY(QVariantList queue READ queue NOTIFY changed)
  Q_PROPERTY(int queueCount READ queueCount NOTIFY changed)
  Q_PROPERTY(int selectionCount READ selectionCount NOTIFY changed)

 public:
  explicit TaskReminderOverlay(QObject* parent = nullptr);
  explicit TaskReminderOverlay(ReminderModel* reminders, QObject* parent = nullptr);

  bool showsBanner() const;
  bool showsCenter() const;
  bool hasShownTask() const { return shownTask().has_value(); }
  QString shownKey() const;
  QString shownTitle() const;
  QString shownSubtitle() const;
  QString shownNotes() const;
  int othersCount() const;
  QVariantList menuEntries() const;
  QVariantList queue() const;
  int queueCount() const { return static_cast<int>(sortedQueue().size()); }
  int selectionCount() const { return static_cast<int>(selection_.size()); }

  Q_INVOKABLE void showTask(const QString& key);
  Q_INVOKABLE void snooze(const QString& key, int minutes);
  Q_INVOKABLE void dismiss(const QString& key);
  Q_INVOKABLE void toggle(const QString& key);
  Q_INVOKABLE void selectAll();
  Q_INVOKABLE void deselectAll();
  Q_INVOKABLE void snoozeSelected(int minutes);
  Q_INVOKABLE void dismissSelected();
  Q_INVOKABLE void dismissAll();

  // "Task" for a blank title.
  static QString displayTitle(const ReminderTask& task);
  // "No due date", or "Due <date> · <relative> · alerts <n> min before".
  static QString subtitle(const ReminderTask& task, Instant now, int leadMinutes);

 signals:
  void changed();

 private:
  std::optional<ReminderTask> shownTask() const;
  std::vector<ReminderTask> sortedQueue() const;
  std::optional<ReminderTask> queued(const QString& key) const;
  void queueChanged();
  std::vector<ReminderTaskID> selectedIds() const;

  QPointer<ReminderModel> reminders_;
  std::set<std::string> selection_;
  std::string signature_;
};

}  // namespace tovrin_app
