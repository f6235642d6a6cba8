#pragma once
// The reminders screen's state over the reminder model: the rows the screen shows (the model's
// displayed tasks with their due text and account colour), the account and list filters, the
// row selection, the two delete confirmations and the editor sheet (new or edit). The filters
// and the tasks are the model's; this object keeps only what the screen presents. It lives as
// long as the QML engine, so the selection and an open sheet survive leaving the section.
// Every operation goes through the reminder model; its failures reach the model's last error.

#include <QtQml/qqmlregistration.h>

#include <QAbstractListModel>
#include <QColor>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariantList>
#include <optional>
#include <set>
#include <vector>

#include "tovrin_app/task_contact.hpp"
#include "tovrin_app_calendar/reminder_model.hpp"
#include "tovrin_app_platform/app_clock.hpp"

class QQmlEngine;
class QJSEngine;

namespace tovrin_app {

// One row per displayed task, in the model's order.
class ReminderTaskRows : public QAbstractListModel {
  Q_OBJECT
  QML_ANONYMOUS

 public:
  enum Role { KeyRole = Qt::UserRole + 1, TitleRole, DueTextRole, CompletedRole, BorderColorRole, SelectedRole };
  using QAbstractListModel::QAbstractListModel;

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

  struct Row {
    ReminderTask task;
    QString dueText;
    QColor border;
  };
  // Rows of the same keys in the same order change in place; otherwise the list is reset.
  void setRows(std::vector<Row> rows, const std::set<std::string>& selected);
  void setSelected(const std::set<std::string>& selected);
  const std::vector<Row>& rows() const { return rows_; }

 private:
  std::vector<Row> rows_;
  std::set<std::string> selected_;
};

class RemindersScreen : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON
  Q_PROPERTY(tovrin_app::ReminderTaskRows* tasks READ tasks CONSTANT)
  Q_PROPERTY(bool available READ available CONSTANT)
  Q_PROPERTY(bool hasAccounts READ hasAccounts NOTIFY accountsChanged)
  // Why New Reminder is off (no account keeps reminders, and which to add); empty when it is on.
  Q_PROPERTY(QString newReminderUnavailableReason READ newReminderUnavailableReason NOTIFY accountsChanged)
  Q_PROPERTY(bool canCreateReminders READ canCreateReminders NOTIFY accountsChanged)
  Q_PROPERTY(QStringList selectedAccountIds READ selectedAccountIds NOTIFY filtersChanged)
  // "" stands for "All lists".
  Q_PROPERTY(QString listFilter READ listFilter WRITE setListFilter NOTIFY filtersChanged)
  // {value, title} per choice: "All lists", then the sole chosen account's lists.
  Q_PROPERTY(QVariantList listChoices READ listChoices NOTIFY filtersChanged)
  Q_PROPERTY(bool listPickerEnabled READ listPickerEnabled NOTIFY filtersChanged)
  Q_PROPERTY(bool showNoListsHint READ showNoListsHint NOTIFY filtersChanged)
  Q_PROPERTY(bool hasCompletedDisplayed READ hasCompletedDisplayed NOTIFY tasksChanged)
  Q_PROPERTY(QStringList selectedTaskKeys READ selectedTaskKeys NOTIFY selectionChanged)
  Q_PROPERTY(bool hasError READ hasError NOTIFY errorChanged)
  Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY errorChanged)
  // Empty while the desktop's notification service answers (or was not asked yet).
  Q_PROPERTY(QString notificationServiceNote READ notificationServiceNote NOTIFY notificationServiceChanged)
  // The "Delete reminder?" confirmation: open while a task waits for it.
  Q_PROPERTY(bool deleteConfirmationOpen READ deleteConfirmationOpen NOTIFY deleteConfirmationChanged)
  Q_PROPERTY(QString deleteConfirmationMessage READ deleteConfirmationMessage NOTIFY deleteConfirmationChanged)
  // The editor sheet: open for a new task or for the task of editorTaskKey.
  Q_PROPERTY(bool editorOpen READ editorOpen NOTIFY editorChanged)
  Q_PROPERTY(bool editorIsNew READ editorIsNew NOTIFY editorChanged)
  Q_PROPERTY(QString editorTaskKey READ editorTaskKey NOTIFY editorChanged)

 public:
  static constexpr const char* kNoListsHint =
      "No reminder lists yet. Use Microsoft 365 (Graph To Do) or CalDAV tasks, then Refresh.";

  // Must be called before the engine first creates the singleton; the model outlives the engine.
  // From then on a "New Reminder…" asked for while no screen exists opens the editor of the next
  // screen made (the menu asks before the section's view has made it).
  static void setReminderModel(ReminderModel* reminders);
  // The model handed in at start-up (the due-reminder overlays use it too).
  static ReminderModel* sharedReminderModel();
  static RemindersScreen* create(QQmlEngine* qmlEngine, QJSEngine* jsEngine);

  explicit RemindersScreen(ReminderModel* reminders, QObject* parent = nullptr);
  ~RemindersScreen() override;

  ReminderTaskRows* tasks() { return &rows_; }
  bool available() const { return reminders_ != nullptr; }
  bool hasAccounts() const;
  QString newReminderUnavailableReason() const;
  bool canCreateReminders() const { return hasAccounts() && newReminderUnavailableReason().isEmpty(); }
  QStringList selectedAccountIds() const;
  QString listFilter() const;
  void setListFilter(const QString& listId);
  QVariantList listChoices() const;
  bool listPickerEnabled() const;
  bool showNoListsHint() const;
  bool hasCompletedDisplayed() const;
  QStringList selectedTaskKeys() const;
  bool hasError() const;
  QString errorMessage() const;
  QString notificationServiceNote() const;
  bool deleteConfirmationOpen() const { return deleteConfirmation_.has_value(); }
  QString deleteConfirmationMessage() const;
  bool editorOpen() const { return editor_.has_value(); }
  bool editorIsNew() const { return editor_ && !editor_->has_value(); }
  QString editorTaskKey() const;

  // The account filter's new selection: leaving exactly one account resets the list filter.
  Q_INVOKABLE void setSelectedAccountIds(const QStringList& ids);
  // The sole chosen account's lists (empty unless exactly one account is chosen).
  std::vector<std::string> taskListsForSelectedAccount() const;

  // Each showing of the screen: the stored tasks, then a sync.
  Q_INVOKABLE void appeared();
  Q_INVOKABLE void refresh();
  Q_INVOKABLE void presentNewReminderEditor();
  Q_INVOKABLE void presentEditReminderEditor(const QString& key);
  Q_INVOKABLE void dismissReminderEditor();
  Q_INVOKABLE void complete(const QString& key);
  Q_INVOKABLE void reopen(const QString& key);
  Q_INVOKABLE void duplicate(const QString& key);
  Q_INVOKABLE void refreshFromServer();
  Q_INVOKABLE void askToDelete(const QString& key);
  Q_INVOKABLE void confirmDelete();
  Q_INVOKABLE void cancelDelete();
  Q_INVOKABLE void deleteCompleted();
  // A click on a row: alone, or added/removed with Ctrl, or a range with Shift.
  Q_INVOKABLE void selectRow(const QString& key, int modifiers);

  // The task of a key among those the model holds.
  std::optional<ReminderTask> taskFor(const QString& key) const;
  ReminderModel* reminderModel() const { return reminders_; }
  // Medium date, short time, in the user's locale and zone.
  static QString dueText(Instant due);

 signals:
  void accountsChanged();
  void filtersChanged();
  void tasksChanged();
  void selectionChanged();
  void errorChanged();
  void notificationServiceChanged();
  void deleteConfirmationChanged();
  void editorChanged();

 private:
  void rebuildRows();
  std::optional<AccountID> soleSelectedAccountId() const;

  QPointer<ReminderModel> reminders_;
  ReminderTaskRows rows_;
  std::set<std::string> selected_;
  std::vector<std::string> shownKeys_;
  std::optional<QString> anchorKey_;
  std::optional<ReminderTask> deleteConfirmation_;
  // Outer: the sheet is open; inner: the task it edits (none: a new task).
  std::optional<std::optional<ReminderTask>> editor_;
};

// The editor sheet's fields and Save, filled from the screen's open sheet when loaded.
class ReminderEditor : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(tovrin_app::RemindersScreen* screen READ screen WRITE setScreen NOTIFY changed)
  Q_PROPERTY(QString navigationTitle READ navigationTitle NOTIFY changed)
  Q_PROPERTY(bool showAccountPicker READ showAccountPicker NOTIFY changed)
  // {id, email} per account, in account order.
  Q_PROPERTY(QVariantList accountChoices READ accountChoices NOTIFY changed)
  Q_PROPERTY(QString accountId READ accountId WRITE setAccountId NOTIFY changed)
  Q_PROPERTY(QString titleText READ titleText WRITE setTitleText NOTIFY changed)
  Q_PROPERTY(QString notesText READ notesText WRITE setNotesText NOTIFY changed)
  Q_PROPERTY(bool hasDue READ hasDue WRITE setHasDue NOTIFY changed)
  Q_PROPERTY(QDateTime dueDate READ dueDate WRITE setDueDate NOTIFY changed)
  Q_PROPERTY(bool canSave READ canSave NOTIFY changed)
  Q_PROPERTY(bool saving READ saving NOTIFY changed)
  // The last save's refusal; the sheet stays open with what was typed.
  Q_PROPERTY(QString saveError READ saveError NOTIFY changed)

 public:
  explicit ReminderEditor(QObject* parent = nullptr);

  RemindersScreen* screen() const { return screen_; }
  void setScreen(RemindersScreen* screen);
  QString navigationTitle() const;
  bool showAccountPicker() const;
  QVariantList accountChoices() const;
  QString accountId() const { return accountId_; }
  void setAccountId(const QString& id);
  QString titleText() const { return title_; }
  void setTitleText(const QString& text);
  QString notesText() const { return notes_; }
  void setNotesText(const QString& text);
  bool hasDue() const { return hasDue_; }
  void setHasDue(bool on);
  QDateTime dueDate() const { return due_; }
  void setDueDate(const QDateTime& due);
  bool canSave() const;
  bool saving() const { return saving_; }
  QString saveError() const { return saveError_; }

  // Fills the fields from the open sheet (each time it is shown).
  Q_INVOKABLE void load();
  // Trims, picks the operation and the account, and closes the sheet once the model saved; a
  // refusal keeps it open with its text. A second press while one runs does nothing.
  Q_INVOKABLE void save();

 signals:
  void changed();

 private:
  void commitSave();

  QPointer<RemindersScreen> screen_;
  QString accountId_;
  QString title_;
  QString notes_;
  bool hasDue_ = false;
  QDateTime due_ = AppClock::nowLocal();
  bool saving_ = false;
  QString saveError_;
};

}  // namespace tovrin_app
