#pragma once
// Due reminders as the main window shows them: a strip with the shown alert, a menu of the queued
// ones and its snooze and dismiss buttons, and a centre window with one card or, for two or more,
// a list to tick with batch snooze and dismiss. The queue and the shown alert are the models';
// the ticked rows are the overlay's. Which of the two shows follows the
// "meetingReminders.presentationMode" setting. One overlay per kind: due tasks and meetings.

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tovrin_app/calendar.hpp"
#include "tovrin_app/task_contact.hpp"

namespace tovrin_app {

class ReminderModel;
class CalendarModel;

// What the views share; a kind supplies its queue and its operations.
class ReminderQueueOverlay : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool showsBanner READ showsBanner NOTIFY changed)
  Q_PROPERTY(bool showsCenter READ showsCenter NOTIFY changed)
  Q_PROPERTY(bool hasShownTask READ hasShownTask NOTIFY changed)
  Q_PROPERTY(QString shownKey READ shownKey NOTIFY changed)
  Q_PROPERTY(QString shownTitle READ shownTitle NOTIFY changed)
  Q_PROPERTY(QString shownSubtitle READ shownSubtitle NOTIFY changed)
  Q_PROPERTY(QString shownNotes READ shownNotes NOTIFY changed)
  // A kind's extra line (a follow-up's date, short and in full); "" when it has none.
  Q_PROPERTY(QString shownDetail READ shownDetail NOTIFY changed)
  Q_PROPERTY(QString shownLongDetail READ shownLongDetail NOTIFY changed)
  Q_PROPERTY(int othersCount READ othersCount NOTIFY changed)
  // {key, title} per queued alert, in the model's order, titles as stored (the strip's menu).
  Q_PROPERTY(QVariantList menuEntries READ menuEntries NOTIFY changed)
  // {key, title, subtitle, detail, longDetail, location, organizer, selected} per queued alert,
  // in display order.
  Q_PROPERTY(QVariantList queue READ queue NOTIFY changed)
  Q_PROPERTY(int queueCount READ queueCount NOTIFY changed)
  Q_PROPERTY(int selectionCount READ selectionCount NOTIFY changed)

 public:
  struct Entry {
    std::string key;
    QString title;     // as shown
    QString rawTitle;  // as stored (the strip's menu)
    QString subtitle;
    QString notes;
    QString detail;
    QString longDetail;
    // A meeting's place and "Organizer: …" for the centre window's card ("" : none).
    QString location;
    QString organizer;
  };

  // Follows the presentation setting as it is written; hidden, the centre window's ticks go.
  explicit ReminderQueueOverlay(QObject* parent = nullptr);

  bool showsBanner() const;
  bool showsCenter() const;
  bool hasShownTask() const { return shown().has_value(); }
  QString shownKey() const;
  QString shownTitle() const;
  QString shownSubtitle() const;
  QString shownNotes() const;
  QString shownDetail() const;
  QString shownLongDetail() const;
  int othersCount() const { return static_cast<int>(modelOrder().size()) - 1; }
  QVariantList menuEntries() const;
  QVariantList queue() const;
  int queueCount() const { return static_cast<int>(displayOrder().size()); }
  int selectionCount() const { return static_cast<int>(selection_.size()); }

  Q_INVOKABLE void showTask(const QString& key) { show(key.toStdString()); }
  Q_INVOKABLE void snooze(const QString& key, int minutes) { snoozeOne(key.toStdString(), minutes); }
  Q_INVOKABLE void dismiss(const QString& key) { dismissOne(key.toStdString()); }
  Q_INVOKABLE void toggle(const QString& key);
  Q_INVOKABLE void selectAll();
  Q_INVOKABLE void deselectAll();
  Q_INVOKABLE void snoozeSelected(int minutes);
  Q_INVOKABLE void dismissSelected();
  Q_INVOKABLE void dismissAll();

  // "in 5 minutes", "2 hours ago": the largest whole unit.
  static QString relativeText(Instant when, Instant now);

 signals:
  void changed();

 protected:
  virtual std::vector<Entry> modelOrder() const = 0;
  virtual std::vector<Entry> displayOrder() const = 0;
  virtual std::optional<Entry> shown() const = 0;
  virtual void show(const std::string& key) = 0;
  virtual void snoozeOne(const std::string& key, int minutes) = 0;
  virtual void dismissOne(const std::string& key) = 0;
  // Only keys still queued; never empty.
  virtual void snoozeMany(const std::vector<std::string>& keys, int minutes) = 0;
  virtual void dismissMany(const std::vector<std::string>& keys) = 0;
  // Called by a kind whenever its queue changed.
  void queueChanged();

 private:
  std::vector<std::string> selectedKeys() const;
  std::set<std::string> selection_;
  std::string signature_;
};

class TaskReminderOverlay : public ReminderQueueOverlay {
  Q_OBJECT
  QML_ELEMENT

 public:
  explicit TaskReminderOverlay(QObject* parent = nullptr);
  explicit TaskReminderOverlay(ReminderModel* reminders, QObject* parent = nullptr);

  // "Task" for a blank title.
  static QString displayTitle(const ReminderTask& task);
  // "No due date", or "Due <date> · <relative> · alerts <n> min before".
  static QString subtitle(const ReminderTask& task, Instant now, int leadMinutes);

 protected:
  std::vector<Entry> modelOrder() const override;
  std::vector<Entry> displayOrder() const override;
  std::optional<Entry> shown() const override;
  void show(const std::string& key) override;
  void snoozeOne(const std::string& key, int minutes) override;
  void dismissOne(const std::string& key) override;
  void snoozeMany(const std::vector<std::string>& keys, int minutes) override;
  void dismissMany(const std::vector<std::string>& keys) override;

 private:
  Entry entry(const ReminderTask& task) const;
  std::optional<ReminderTask> queued(const std::string& key) const;
  std::vector<ReminderTaskID> idsOf(const std::vector<std::string>& keys) const;
  QPointer<ReminderModel> reminders_;
};

class MeetingReminderOverlay : public ReminderQueueOverlay {
  Q_OBJECT
  QML_ELEMENT
  // The calendar model (a plain object, as the shell hands it out).
  Q_PROPERTY(QObject* calendar READ calendarObject WRITE setCalendarObject NOTIFY changed)

 public:
  explicit MeetingReminderOverlay(QObject* parent = nullptr);
  QObject* calendarObject() const;
  void setCalendarObject(QObject* calendar);

  // "<date and time> · <relative>", or "All day · <date> · <relative>".
  static QString timeSubtitle(const CalendarEvent& event, Instant now);

 protected:
  std::vector<Entry> modelOrder() const override;
  std::vector<Entry> displayOrder() const override;
  std::optional<Entry> shown() const override;
  void show(const std::string& key) override;
  void snoozeOne(const std::string& key, int minutes) override;
  void dismissOne(const std::string& key) override;
  void snoozeMany(const std::vector<std::string>& keys, int minutes) override;
  void dismissMany(const std::vector<std::string>& keys) override;

 private:
  QPointer<CalendarModel> calendar_;
};

}  // namespace tovrin_app
