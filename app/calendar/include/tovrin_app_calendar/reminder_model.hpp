#pragma once
// The reminders side of the application model: every account's reminder tasks and task lists
// in memory, their sync with the accounts' task servers, the task operations (server first,
// then the store, then the account's tasks read back and committed) and the queue of task due
// alerts.
//
// Everything here runs on the GUI thread and returns at once: provider and store work runs on
// the model's core pool and comes back through futures::whenFinished. An account's cached tasks are only
// ever replaced whole by commitReminderTasks with a fresh read of the store, so the last write
// of an account wins; each commit (once the model is bootstrapped) rebuilds the alert schedule.

#include <QFuture>
#include <QObject>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tovrin_app_platform/future_support.hpp"
#include "tovrin_app/providers.hpp"
#include "tovrin_app/task_contact.hpp"
#include "tovrin_app_calendar/task_alert_scheduler.hpp"
#include "tovrin_app_model/app_model.hpp"

namespace tovrin_app {

struct ReminderModelHooks {
  // The account's task provider; nothing (or an empty answer): none.
  std::function<std::shared_ptr<TaskProvider>(const AccountID&)> taskProvider;
  // Whether the registry holds a task provider for any account.
  std::function<bool()> anyTaskProvider;
  std::function<bool(const AccountID&, Instant)> isMutingReminders;
  std::function<void(const AccountID&)> playReminderSound;
  std::function<void()> requestUserAttention;
  // The clock; nothing: the wall clock.
  std::function<Instant()> now;
  // Minutes before the due time an alert fires; nothing: the shared reminder setting.
  std::function<int()> leadMinutes;
  // Whether desktop notifications can be posted; nothing: the task notification scheduler's
  // answer (a notification service on the session bus).
  std::function<QFuture<bool>()> notificationsAvailable;
};

class ReminderModel : public QObject {
  Q_OBJECT

 public:
  static constexpr std::chrono::seconds kStaleAlertWindow{600};
  // A save's answer: the refusal text (the editor stays open with it), or nothing once saved.
  using Outcome = std::optional<QString>;

  ReminderModel(AppModel& model, ReminderModelHooks hooks = {}, QObject* parent = nullptr);
  ~ReminderModel() override;

  AppModel& appModel() { return model_; }
  Instant now() const;
  TaskAlertScheduler& coordinator() { return coordinator_; }

  // ---- state
  const std::map<AccountID, std::vector<ReminderTask>>& reminderTasksByAccount() const { return tasks_; }
  const std::map<AccountID, std::vector<std::string>>& taskListsByAccount() const { return lists_; }
  const std::optional<std::string>& remindersListFilter() const { return listFilter_; }
  void setRemindersListFilter(std::optional<std::string> listId);
  const std::set<AccountID>& remindersSelectedAccountIds() const { return selectedIds_; }
  void setRemindersSelectedAccountIds(std::set<AccountID> ids);
  const std::map<AccountID, QString>& accountIntegrationMessages() const { return integrationMessages_; }
  // True while a new reminder is being saved; a second save meanwhile is refused.
  bool isSavingReminder() const { return saving_; }

  // ---- lists and sync
  // Asks whether reminders may go to the desktop's notifications too; they show inside the
  // window either way. A missing notification service is said in the log once while it lasts,
  // and on the screen while it lasts.
  QFuture<void> requestReminderNotificationsIfNeeded();
  // Whether the last ask found no notification service.
  bool notificationServiceMissing() const { return notificationAbsenceSaid_; }
  static QString notificationServiceMissingText();
  QFuture<void> refreshReminders();
  QFuture<void> reloadReminderTasksFromStore();
  void commitReminderTasks(const AccountID& id, std::vector<ReminderTask> tasks);
  std::vector<ReminderTask> allCachedReminderTasks() const;
  std::shared_ptr<TaskProvider> taskProviderForAccount(const AccountID& id) const;
  std::optional<std::string> resolvedTaskListIdForWrites(const AccountID& id) const;
  QString remindersTaskProviderMissingUserMessage(const AccountID& id) const;
  void publishAccountRemindersSetupIssue(const QString& message, const AccountID& id);
  // Drops the lists and tasks of accounts that no longer exist.
  void pruneStaleAccountCaches();

  // ---- task operations (outcomes through the state, the last error and the log)
  QFuture<Outcome> createAndMergeReminder(const std::string& title, const std::optional<std::string>& notes,
                                          std::optional<Instant> dueDate);
  QFuture<Outcome> createReminder(const AccountID& id, const std::string& title,
                                  const std::optional<std::string>& notes, std::optional<Instant> dueDate);
  QFuture<Outcome> updateReminderTask(const ReminderTask& task, const std::string& title,
                                      const std::optional<std::string>& notes, std::optional<Instant> dueDate);
  // Why no reminder can be made now: no account keeps reminders, or none is connected. Empty
  // when one can; said before the editor opens.
  QString newReminderUnavailableReason() const;
  QFuture<void> completeReminderTask(const ReminderTask& task);
  QFuture<void> reopenReminderTask(const ReminderTask& task);
  QFuture<void> deleteReminderTask(const ReminderTask& task);
  // Asks the reminders screen for the editor of this task (views elsewhere, like the to-do bar).
  void presentEditReminderEditor(const ReminderTask& task) {
    emit editReminderEditorRequested(QString::fromStdString(task.id.storageKey()));
  }
  // The tasks the reminders screen shows: the chosen accounts' (all when none is chosen) in
  // account order, open ones due within 60 days or undated and every completed one, of the
  // filtered list only; dated before undated, by due date, undated by title ignoring case.
  std::vector<ReminderTask> reminderTasksDisplayed() const;
  QFuture<void> deleteCompletedTasksOnServerForRemindersSelection();

  // ---- due alerts
  void refreshTaskReminderSchedule(const std::vector<ReminderTask>& tasks);
  void deliverTaskReminderIfNeeded(const ReminderTaskID& id, const ReminderTask& fallback);
  void dismissTaskReminder(const ReminderTask& task);
  void snoozeTaskReminder(const ReminderTask& task, int minutes);
  void dismissTaskReminders(const std::vector<ReminderTaskID>& ids);
  void snoozeTaskReminders(const std::vector<ReminderTaskID>& ids, int minutes);
  const std::vector<ReminderTask>& pendingTaskReminders() const { return pending_; }
  const std::optional<ReminderTask>& taskReminderModal() const { return modal_; }
  void setTaskReminderModal(std::optional<ReminderTask> task);
  // Queued alerts of accounts muted now leave the queue.
  void clearPendingRemindersForMutedAccounts();

  // Log contexts, exactly as written to the log.
  static QString accountContext(const AccountID& id);
  static QString taskContext(const ReminderTaskID& id);

 signals:
  void reminderTasksChanged();
  void taskListsChanged();
  void remindersSelectionChanged();
  void accountIntegrationMessagesChanged();
  void savingReminderChanged();
  void taskRemindersChanged();
  void editReminderEditorRequested(const QString& taskKey);
  void notificationServiceChanged();

 private:
  struct AccountRefresh;
  template <class T, class F>
  void after(QFuture<T> future, F callback) {
    futures::whenFinished(this, std::move(future), std::move(callback));
  }
  std::optional<Account> account(const AccountID& id) const;
  bool isBootstrapped() const;
  void log(AppLogLevel level, const QString& source, const QString& message,
           const std::optional<QString>& context = std::nullopt);
  void setLastError(const std::optional<QString>& message);
  void refreshAccount(std::shared_ptr<QPromise<void>> promise, std::vector<Account> accounts, std::size_t index);
  QString missingProvider(const AccountID& id, const QString& source, const std::optional<QString>& context);
  void createInAccount(std::shared_ptr<QPromise<Outcome>> promise, AccountID id, std::string title,
                       std::optional<std::string> notes, std::optional<Instant> dueDate, bool refreshed);
  void deleteCompletedGroup(std::shared_ptr<QPromise<void>> promise,
                            std::vector<std::pair<AccountID, std::vector<ReminderTask>>> groups, std::size_t index,
                            std::size_t total, std::size_t deleted);
  QFuture<void> commitReadBack(QFuture<std::vector<ReminderTask>> work, const AccountID& id,
                               const QString& failurePrefix, const std::optional<QString>& source = std::nullopt,
                               const std::optional<ReminderTaskID>& taskId = std::nullopt,
                               const std::optional<QString>& doneMessage = std::nullopt);
  QFuture<Outcome> commitReadBackOutcome(QFuture<std::vector<ReminderTask>> work, const AccountID& id,
                                         const QString& failurePrefix, const std::optional<QString>& source,
                                         const std::optional<ReminderTaskID>& taskId,
                                         const std::optional<QString>& doneMessage);
  QString reportFailure(const QString& prefix, const QString& description, const std::optional<QString>& source,
                     const std::optional<QString>& context);

  AppModel& model_;
  ReminderModelHooks hooks_;
  bool notificationAbsenceSaid_ = false;
  TaskAlertScheduler coordinator_;
  std::map<AccountID, std::vector<ReminderTask>> tasks_;
  std::map<AccountID, std::vector<std::string>> lists_;
  std::optional<std::string> listFilter_;
  std::set<AccountID> selectedIds_;
  std::map<AccountID, QString> integrationMessages_;
  bool saving_ = false;
  std::vector<ReminderTask> pending_;
  std::optional<ReminderTask> modal_;
};

}  // namespace tovrin_app
