// Reminder tasks: the cache and its sync, the task operations and the due-alert queue.
#include "tovrin_app_calendar/reminder_model.hpp"

#include <QCollator>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <algorithm>
#include <utility>

#include "async_support.hpp"
#include "tovrin_app/provider_error.hpp"
#include "tovrin_app_calendar/account_holdings.hpp"
#include "tovrin_app_platform/app_clock.hpp"
#include "tovrin_app_services/reminder_command_service.hpp"
#include "tovrin_app_services/task_notifications.hpp"
#include "tovrin_app/user_text.hpp"

namespace tovrin_app {

using namespace calendar_async;

namespace {

// Log sources, one for each kind of operation. In reportFailure and commitReadBack the presence of
// a source also decides whether a failure is logged at all.
const QString kRefresh = QStringLiteral("reminders.refresh");
const QString kLists = QStringLiteral("reminders.lists");
const QString kListSync = QStringLiteral("reminders.listSync");
const QString kSync = QStringLiteral("reminders.sync");
const QString kCreate = QStringLiteral("reminders.create");
const QString kUpdate = QStringLiteral("reminders.update");
const QString kDelete = QStringLiteral("reminders.delete");
const QString kDeleteCompleted = QStringLiteral("reminders.completed.delete");

const QString kNoListText =
    QStringLiteral("No reminder list is available yet. Open the Reminders section, tap Refresh, then try again.");

// Values from outside (list ids, error texts) are escaped, so a context is always valid JSON.
QString jsonString(const std::string& s) {
  // Qt does the escaping: the text is written as a one-element array and the two brackets are cut
  // off. For abc the array is ["abc"], 7 bytes, and the 5 bytes from index 1 are "abc" with its
  // quotes.
  const auto array = QJsonDocument(QJsonArray{QString::fromStdString(s)}).toJson(QJsonDocument::Compact);
  return QString::fromUtf8(array.mid(1, array.size() - 2));
}
QString jsonString(const QString& s) { return jsonString(s.toStdString()); }

// The key is inserted unescaped and the value must already be JSON, so pass plain literals as keys
// and send text through jsonString. For example, count and 3 give "count":3.
QString member(const char* key, const QString& jsonValue) {
  return QLatin1Char('"') + QLatin1String(key) + QStringLiteral("\":") + jsonValue;
}
QString object(std::initializer_list<QString> members) {
  return QLatin1Char('{') + QStringList(members).join(QLatin1Char(',')) + QLatin1Char('}');
}
QString accountMember(const AccountID& id) { return member("accountId", jsonString(id.uuidString())); }
QString taskMember(const ReminderTaskID& id) { return member("taskId", jsonString(id.storageKey())); }
QString boolText(bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); }

// A job whose future was cancelled (the pool shut down) ends quietly.
template <class T>
bool cancelledQuietly(QFuture<T>& done) {
  // Qt also reports a future that carries an exception as cancelled, so the failure has to be
  // ruled out before the end may be called quiet.
  return done.isCanceled() && !failureOf(done);
}

// Used inside pool jobs after a write, so that the cache receives what the store really holds and
// not a guess put together in memory.
std::vector<ReminderTask> readBack(MailStore& store, const AccountID& id) { return store.listTasks(id); }

}  // namespace

// What one account's refresh found on the core pool.
struct ReminderModel::AccountRefresh {
  std::vector<std::string> lists;
  // When this is set the job stopped at once, and the members below hold nothing.
  std::exception_ptr listsError;
  std::vector<std::pair<std::string, std::exception_ptr>> skipped;  // list id, failure
  // Read back from the store even if lists were skipped, so it may mix fresh tasks with ones from
  // an earlier sync.
  std::vector<ReminderTask> tasks;
  std::exception_ptr tasksError;
};

ReminderModel::ReminderModel(AppModel& model, ReminderModelHooks hooks, QObject* parent)
    : QObject(parent), model_(model), hooks_(std::move(hooks)), coordinator_(hooks_.now, hooks_.leadMinutes) {
  // The same mute test is asked again when the schedule is built and when an alert is delivered,
  // because muting can change in between.
  coordinator_.setIsMuted(hooks_.isMutingReminders);
  coordinator_.setDeliver(
      [this](const ReminderTaskID& id, const ReminderTask& fallback) { deliverTaskReminderIfNeeded(id, fallback); });
  // Tasks read from the store during start-up arrive before it counts as done: their alerts are
  // armed when it is, not only when the Reminders screen opens or a setting changes.
  connect(&model_, &AppModel::bootstrapFinished, this, [this] { refreshTaskReminderSchedule(allCachedReminderTasks()); });
}

// The delivery callback captures this object, so it is emptied first; otherwise an alert could
// reach the model while its members are being destroyed.
ReminderModel::~ReminderModel() { coordinator_.setDeliver({}); }

Instant ReminderModel::now() const {
  if (hooks_.now) return hooks_.now();
  return AppClock::now();
}

// Returns a copy, or nullopt for an account that is not in the list, which is how later steps
// notice a removal.
std::optional<Account> ReminderModel::account(const AccountID& id) const {
  for (const auto& a : model_.accounts()->accounts())
    if (a.id == id) return a;
  return std::nullopt;
}

bool ReminderModel::isBootstrapped() const { return model_.shell()->isBootstrapped(); }

void ReminderModel::log(AppLogLevel level, const QString& source, const QString& message,
                        const std::optional<QString>& context) {
  model_.logging()->log(level, source, message, context);
}

// Nullopt clears the message, and only the one of reminders origin. Operations clear it when they
// start, so an old failure does not outlast a new attempt.
void ReminderModel::setLastError(const std::optional<QString>& message) {
  if (message)
    model_.logging()->setLastErrorMessage(message, ErrorOrigin::reminders);
  else
    model_.logging()->clearLastErrorMessage(ErrorOrigin::reminders);
}

QString ReminderModel::accountContext(const AccountID& id) { return object({accountMember(id)}); }

QString ReminderModel::taskContext(const ReminderTaskID& id) {
  return object({accountMember(id.accountId), taskMember(id)});
}

void ReminderModel::setRemindersListFilter(std::optional<std::string> listId) {
  // An unchanged filter sends no signal, so views that write their state back do not cause a
  // needless reload. Nullopt means no filter by list.
  if (listFilter_ == listId) return;
  listFilter_ = std::move(listId);
  emit remindersSelectionChanged();
}

void ReminderModel::setRemindersSelectedAccountIds(std::set<AccountID> ids) {
  // An empty set means that all accounts are shown, not none.
  if (selectedIds_ == ids) return;
  selectedIds_ = std::move(ids);
  emit remindersSelectionChanged();
}

// ---------------------------------------------------------------- lists and sync

std::shared_ptr<TaskProvider> ReminderModel::taskProviderForAccount(const AccountID& id) const {
  // Null covers both an account that is gone and a missing hook. Callers must test the result and
  // treat null as an account that cannot sync.
  if (!account(id) || !hooks_.taskProvider) return nullptr;
  return hooks_.taskProvider(id);
}

std::optional<std::string> ReminderModel::resolvedTaskListIdForWrites(const AccountID& id) const {
  // The filter wins only if it names one of this account's cached lists; otherwise the first list
  // is taken. With lists A and B, filter B gives B, while filter C, which belongs to another
  // account, gives A. Nullopt means that no lists are cached, and createInAccount answers that
  // with one refresh.
  auto it = lists_.find(id);
  if (it == lists_.end() || it->second.empty()) return std::nullopt;
  if (listFilter_ && std::find(it->second.begin(), it->second.end(), *listFilter_) != it->second.end())
    return listFilter_;
  return it->second.front();
}

QString ReminderModel::remindersTaskProviderMissingUserMessage(const AccountID& id) const {
  // An unknown account and all other provider types fall through to the general text at the end.
  const auto acc = account(id);
  if (acc && acc->providerType == ProviderType::microsoftGraph)
    return QStringLiteral(
        "Microsoft To Do sync is not connected for this account. Sign in again under Settings \u2192 Accounts, or "
        "check Settings \u2192 Logs for Graph errors.");
  if (acc && acc->providerType == ProviderType::exchangeEws)
    return QStringLiteral("Reminders/tasks sync is not wired for this on\u2011prem Exchange account yet.");
  return QStringLiteral("This account cannot sync reminders yet. Use Microsoft 365 (Graph) for server-backed tasks.");
}

void ReminderModel::publishAccountRemindersSetupIssue(const QString& message, const AccountID& id) {
  // The message is kept for the account in any case; whether it also becomes the last error is
  // decided below.
  integrationMessages_[id] = message;
  emit accountIntegrationMessagesChanged();
  const bool anyProvider = hooks_.anyTaskProvider && hooks_.anyTaskProvider();
  // With all accounts in view and at least one able to sync, one unconnected account is no reason
  // for a general error. It becomes one when accounts are explicitly selected or when no account
  // has a provider.
  if (selectedIds_.empty() && anyProvider) return;
  setLastError(message);
}

void ReminderModel::pruneStaleAccountCaches() {
  const auto gone = [this](const auto& entry) { return !model_.accounts()->contains(entry.first); };
  // erase_if returns the number of removed entries, so each signal goes out only if that cache
  // really changed.
  if (std::erase_if(tasks_, gone)) emit reminderTasksChanged();
  if (std::erase_if(lists_, gone)) emit taskListsChanged();
}

// Ignores the selected accounts and the list filter on purpose of its use: alerts depend on what
// is cached, not on what the screen shows.
std::vector<ReminderTask> ReminderModel::allCachedReminderTasks() const {
  std::vector<ReminderTask> out;
  for (const auto& [_, list] : tasks_) out.insert(out.end(), list.begin(), list.end());
  return out;
}

void ReminderModel::commitReminderTasks(const AccountID& id, std::vector<ReminderTask> tasks) {
  tasks_[id] = std::move(tasks);
  emit reminderTasksChanged();
  // Before start-up is finished only the cache is filled; the handler set in the constructor arms
  // the alerts later. The schedule gets the tasks of every cached account, not only of the one
  // that changed.
  if (isBootstrapped()) refreshTaskReminderSchedule(allCachedReminderTasks());
}

QFuture<void> ReminderModel::reloadReminderTasksFromStore() {
  auto promise = startedPromise<void>();
  std::vector<AccountID> ids;
  // The ids are collected here so that the job does not read the account list from another thread.
  for (const auto& a : model_.accounts()->accounts()) ids.push_back(a.id);
  auto store = model_.store();
  using Loaded = std::map<AccountID, std::vector<ReminderTask>>;
  after(model_.runOnCore([store, ids] {
    Loaded loaded;
    // One account's failed read throws out of the whole loop, so a partly loaded map never
    // replaces the cache.
    for (const auto& id : ids) loaded[id] = readBack(*store, id);
    return loaded;
  }),
        [this, promise](QFuture<Loaded> done) {
          // A failed read keeps the cache (and the alert schedule) exactly as it was.
          if (failureOf(done) || done.resultCount() == 0) return finish(promise);
          tasks_ = done.result();
          // An account removed while the store was read gets no tasks back.
          std::erase_if(tasks_, [this](const auto& entry) { return !model_.accounts()->contains(entry.first); });
          emit reminderTasksChanged();
          if (isBootstrapped()) refreshTaskReminderSchedule(allCachedReminderTasks());
          finish(promise);
        });
  return promise->future();
}

QString ReminderModel::notificationServiceMissingText() {
  return QStringLiteral("No desktop notification service is running: reminders show inside Tovrin Mail only.");
}

QFuture<void> ReminderModel::requestReminderNotificationsIfNeeded() {
  auto promise = futures::startedPromise<void>();
  auto asked = hooks_.notificationsAvailable ? hooks_.notificationsAvailable()
                                             : TaskNotificationScheduler::requestAuthorizationIfNeeded();
  after(asked, [this, promise](QFuture<bool> done) {
    // A failed request, an empty future and a plain no all count as unavailable.
    const bool available = !futures::failureOf(done) && done.resultCount() > 0 && done.result();
    // The flag makes the absence known once and not at every call. For the answers no, no, yes,
    // yes the first logs and signals, the second does nothing, the third signals the return and
    // the fourth does nothing.
    if (!available && !notificationAbsenceSaid_) {
      notificationAbsenceSaid_ = true;
      log(AppLogLevel::info, QStringLiteral("reminders.notifications"), notificationServiceMissingText());
      emit notificationServiceChanged();
    }
    // exchange clears the flag and returns its old value, so the signal is sent only when the
    // service comes back after an announced absence.
    if (available && std::exchange(notificationAbsenceSaid_, false)) emit notificationServiceChanged();
    promise->finish();
  });
  return promise->future();
}

QFuture<void> ReminderModel::refreshReminders() {
  setLastError(std::nullopt);
  // Used for the log entry only: the refresh below goes through all accounts, whatever is
  // selected.
  std::optional<AccountID> named =
      selectedIds_.size() == 1 ? std::optional(*selectedIds_.begin()) : model_.accounts()->selectedAccountId();
  if (named)
    log(AppLogLevel::info, kRefresh, QStringLiteral("Refresh requested."),
        object({member("selectedAccountId", jsonString(named->uuidString()))}));
  else
    log(AppLogLevel::info, kRefresh, QStringLiteral("Refresh requested."));
  auto promise = startedPromise<void>();
  // Works on a copy of the account list taken now. Accounts added meanwhile wait for the next
  // refresh, and removed ones are passed over on the way.
  refreshAccount(promise, model_.accounts()->accounts(), 0);
  return promise->future();
}

void ReminderModel::refreshAccount(std::shared_ptr<QPromise<void>> promise, std::vector<Account> accounts,
                                   std::size_t index) {
  // Passes over accounts that cannot sync until one with a provider is found. Their cached lists
  // are emptied, so that a later write cannot pick a list that is no longer reachable.
  for (; index < accounts.size(); ++index) {
    const auto id = accounts[index].id;
    if (!model_.accounts()->contains(id)) continue;  // removed since the refresh began
    if (taskProviderForAccount(id)) break;
    lists_[id] = {};
    emit taskListsChanged();
  }
  if (index >= accounts.size()) return finish(promise);

  const auto id = accounts[index].id;
  auto provider = taskProviderForAccount(id);
  auto store = model_.store();
  // Network and store work for one account. The job only fills the result and leaves caches,
  // signals and log to the continuation, which belongs to the model.
  after(model_.runOnCore([provider, store, id] {
    AccountRefresh r;
    try {
      r.lists = ReminderCommandService::listTaskLists(*provider, id);
    } catch (...) {
      // Without the lists there is nothing to sync, so the job ends here and reports just this
      // error.
      r.listsError = std::current_exception();
      return r;
    }
    for (const auto& listId : r.lists) {
      try {
        std::optional<SyncToken> token;
        // A list without a stored token is synced with nullopt, as on its first sync.
        if (auto stored = store->loadTaskListSyncToken(id, listId)) token = SyncToken{*stored};
        auto result = ReminderCommandService::syncTasks(*provider, listId, token);
        // The list's changes land together or not at all; the token only after them.
        store->upsertTasks(result.tasks);
        // If storing the tasks throws, this line is not reached and the old token stays, so the
        // next sync asks for the same changes again instead of missing them.
        if (result.nextSyncToken) store->saveTaskListSyncToken(id, listId, result.nextSyncToken->rawValue);
      } catch (...) {
        // One failing list is noted and the loop goes on, so the other lists of the account still
        // sync.
        r.skipped.emplace_back(listId, std::current_exception());
      }
    }
    try {
      // Done even when lists were skipped, so that what the successful ones wrote reaches the
      // cache.
      r.tasks = readBack(*store, id);
    } catch (...) {
      r.tasksError = std::current_exception();
    }
    return r;
  }),
        [this, promise, accounts = std::move(accounts), index, id](QFuture<AccountRefresh> done) mutable {
          // A shut-down pool ends the whole refresh without an error message; going on would only
          // start more jobs that cannot run.
          if (cancelledQuietly(done)) return finish(promise);
          std::exception_ptr error = failureOf(done);
          if (error || done.resultCount() == 0) {
            if (error) setLastError(QStringLiteral("Reminders sync failed: ") + userText(error));
            return finish(promise);
          }
          AccountRefresh r = done.result();
          // Removed while its server was asked: nothing is held for it, and the others go on.
          if (!model_.accounts()->contains(id)) return refreshAccount(promise, std::move(accounts), index + 1);
          // The run ends here: the accounts after this one are not asked, and this account keeps
          // the lists and tasks it had in the cache.
          if (r.listsError) {
            setLastError(QStringLiteral("Reminders sync failed: ") + userText(r.listsError));
            return finish(promise);
          }
          lists_[id] = r.lists;
          emit taskListsChanged();
          log(AppLogLevel::info, kLists, QStringLiteral("Discovered reminder lists."),
              object({accountMember(id), member("count", QString::number(r.lists.size()))}));
          // Skipped lists appear in the log as warnings but do not set the last error, since the
          // rest of the account was still synced.
          for (const auto& [listId, failure] : r.skipped) {
            const QString description = describe(failure);
            log(AppLogLevel::warning, kListSync, QStringLiteral("Skipped reminder list sync: ") + description,
                object({accountMember(id), member("listId", jsonString(listId)),
                        member("error", jsonString(description))}));
          }
          // The new lists are already in place at this point, but the cached tasks stay as they
          // were and the run ends.
          if (r.tasksError) {
            setLastError(QStringLiteral("Reminders sync failed: ") + userText(r.tasksError));
            return finish(promise);
          }
          // Counted first, because the next line moves the tasks away.
          const auto count = r.tasks.size();
          commitReminderTasks(id, std::move(r.tasks));
          log(AppLogLevel::info, kSync, QStringLiteral("Reminders synced."),
              object({accountMember(id), member("taskCount", QString::number(count))}));
          // The next account starts only after this one is committed, so accounts sync one after
          // another and the promise finishes once, at the end of the chain.
          refreshAccount(promise, std::move(accounts), index + 1);
        });
}

// ---------------------------------------------------------------- task operations

QString ReminderModel::reportFailure(const QString& prefix, const QString& description,
                                     const std::optional<QString>& source, const std::optional<QString>& context) {
  // The full text is returned as well, so the caller can hand the user the same words that were
  // set as the last error. Without a source nothing is logged.
  const QString text = prefix + description;
  setLastError(text);
  if (source) log(AppLogLevel::error, *source, text, context);
  return text;
}

QString ReminderModel::missingProvider(const AccountID& id, const QString& source,
                                       const std::optional<QString>& context) {
  const QString text = remindersTaskProviderMissingUserMessage(id);
  publishAccountRemindersSetupIssue(text, id);
  // Publishing may leave the last error unset when all accounts are in view. The user asked for
  // this operation, so the message is set here in any case.
  setLastError(text);
  log(AppLogLevel::error, source, text, context);
  return text;
}

QString ReminderModel::newReminderUnavailableReason() const {
  const auto& accounts = model_.accounts()->accounts();
  // An empty text means that there is nothing to explain: either no account exists yet, or at
  // least one of them can take a reminder.
  if (accounts.empty()) return {};
  for (const auto& a : accounts)
    if (taskProviderForAccount(a.id)) return {};
  // An account that could keep reminders but is not connected says how to connect it.
  for (const auto& a : accounts)
    if (account_holdings::kindHolds(a.providerType, account_holdings::Item::reminders))
      return remindersTaskProviderMissingUserMessage(a.id);
  return account_holdings::missingReason(account_holdings::Item::reminders, accounts);
}

QFuture<ReminderModel::Outcome> ReminderModel::createAndMergeReminder(const std::string& title,
                                                                      const std::optional<std::string>& notes,
                                                                      std::optional<Instant> dueDate) {
  // One save at a time: a second press while the first is on its way would add a duplicate.
  if (saving_) return readyFuture<Outcome>(QStringLiteral("Another reminder is still being saved. Try again in a moment."));
  // Cleared only after the check for a running save, so a refused second press does not wipe the
  // message of the first.
  setLastError(std::nullopt);
  // A single selected account is the target. With none or several selected, the application's own
  // selected account is used, so two ticked accounts do not decide where the reminder goes.
  std::optional<AccountID> id =
      selectedIds_.size() == 1 ? std::optional(*selectedIds_.begin()) : model_.accounts()->selectedAccountId();
  if (!id) {
    const QString text = QStringLiteral("Select an account in Mail (or the account picker) before adding a reminder.");
    setLastError(text);
    log(AppLogLevel::warning, kCreate, text);
    return readyFuture<Outcome>(text);
  }
  log(AppLogLevel::info, kCreate, QStringLiteral("Create requested."),
      object({accountMember(*id), member("hasDue", boolText(dueDate.has_value()))}));
  if (!taskProviderForAccount(*id)) {
    return readyFuture<Outcome>(missingProvider(*id, kCreate, accountContext(*id)));
  }
  // Set only after the early returns above, which therefore have no flag to reset. From here on
  // the continuation below must run for another save to be allowed.
  saving_ = true;
  emit savingReminderChanged();
  // The inner promise is finished by whichever path createInAccount takes, and its continuation is
  // the one place that resets the flag. The outer promise is finished after that, so a caller who
  // reacts by saving again is not refused.
  auto inner = startedPromise<Outcome>();
  auto promise = startedPromise<Outcome>();
  after(inner->future(), [this, promise](QFuture<Outcome> done) {
    saving_ = false;
    emit savingReminderChanged();
    finishWith(promise, done.resultCount() > 0 ? done.result() : Outcome(QStringLiteral("Could not save the reminder.")));
  });
  createInAccount(inner, *id, title, notes, dueDate, false);
  return promise->future();
}

void ReminderModel::createInAccount(std::shared_ptr<QPromise<Outcome>> promise, AccountID id, std::string title,
                                    std::optional<std::string> notes, std::optional<Instant> dueDate, bool refreshed) {
  auto listId = resolvedTaskListIdForWrites(id);
  // The lists may simply not have been loaded yet. One refresh is tried and the method calls
  // itself with refreshed set to true, which keeps it from refreshing a second time.
  if (!listId && !refreshed) {
    after(refreshReminders(), [this, promise, id, title, notes, dueDate](QFuture<void>) {
      createInAccount(promise, id, title, notes, dueDate, true);
    });
    return;
  }
  // Still no list after the refresh, so the reminder is not created and the user is told how to
  // load the lists.
  if (!listId) {
    publishAccountRemindersSetupIssue(kNoListText, id);
    setLastError(kNoListText);
    log(AppLogLevel::error, kCreate, kNoListText, accountContext(id));
    return finishWith(promise, Outcome(kNoListText));
  }
  // Asked for again, because the refresh takes time and the account may have been removed or
  // disconnected meanwhile.
  auto provider = taskProviderForAccount(id);
  if (!provider) {
    return finishWith(promise, Outcome(missingProvider(id, kCreate, accountContext(id))));
  }
  ReminderTask task(std::nullopt, id, "", *listId, title);
  task.notes = notes;  // what the user typed is kept
  task.dueDate = dueDate;
  auto store = model_.store();
  using Result = std::pair<ReminderTask, std::vector<ReminderTask>>;
  after(model_.runOnCore([provider, store, task, id] {
    // The task returned by the service is stored, not the draft, so the cache and the log carry
    // the identity the created task really has.
    auto created = ReminderCommandService::createTask(*provider, task);
    store->upsertTask(created);
    return Result{created, readBack(*store, id)};
  }),
        [this, promise, id](QFuture<Result> done) {
          if (auto error = failureOf(done); error || done.resultCount() == 0) {
            // Covers a refusal by the service and a failed store write alike; the cache is left as
            // it was.
            return finishWith(promise, Outcome(reportFailure(QStringLiteral("Could not save the reminder: "),
                                                             error ? userText(error) : QString(), kCreate,
                                                             accountContext(id))));
          }
          auto [created, tasks] = done.result();
          commitReminderTasks(id, std::move(tasks));
          // A successful save shows that the account works, so an earlier setup message is
          // withdrawn. The signal is sent only if there was one.
          if (integrationMessages_.erase(id)) emit accountIntegrationMessagesChanged();
          log(AppLogLevel::info, kCreate, QStringLiteral("Created."), taskContext(created.id));
          // A default Outcome means success; the failure paths put the text for the user into it.
          finishWith(promise, Outcome());
        });
}

QFuture<ReminderModel::Outcome> ReminderModel::createReminder(const AccountID& id, const std::string& title,
                                                              const std::optional<std::string>& notes,
                                                              std::optional<Instant> dueDate) {
  // createAndMergeReminder takes its account from a selection of exactly one, so the selection is
  // set to this id for the length of the save and the earlier set is put back when the outcome is
  // known. Views see the selection change while the save runs.
  const auto kept = selectedIds_;
  setRemindersSelectedAccountIds({id});
  auto done = createAndMergeReminder(title, notes, dueDate);
  auto promise = startedPromise<Outcome>();
  after(done, [this, promise, kept](QFuture<Outcome> answer) {
    setRemindersSelectedAccountIds(kept);
    finishWith(promise, answer.resultCount() > 0 ? answer.result() : Outcome());
  });
  return promise->future();
}

QFuture<ReminderModel::Outcome> ReminderModel::updateReminderTask(const ReminderTask& task, const std::string& title,
                                                                  const std::optional<std::string>& notes,
                                                                  std::optional<Instant> dueDate) {
  setLastError(std::nullopt);
  const auto id = task.accountId;
  auto provider = taskProviderForAccount(id);
  if (!provider) return readyFuture<Outcome>(missingProvider(id, kUpdate, taskContext(task.id)));
  // Starts from the whole task, so its id, list and completion state are kept and only the three
  // edited values differ.
  ReminderTask copy = task;
  copy.title = title;
  copy.notes = notes;
  copy.dueDate = dueDate;
  log(AppLogLevel::info, kUpdate, QStringLiteral("Update requested."),
      object({accountMember(id), taskMember(task.id), member("hasDue", boolText(dueDate.has_value()))}));
  auto store = model_.store();
  return commitReadBackOutcome(model_.runOnCore([provider, store, copy, id] {
                                 // The edited copy is what is stored.
                                 ReminderCommandService::updateTask(*provider, copy);
                                 store->upsertTask(copy);
                                 return readBack(*store, id);
                               }),
                               id, QStringLiteral("Could not update the reminder: "), kUpdate, task.id,
                               QStringLiteral("Updated."));
}

QFuture<void> ReminderModel::completeReminderTask(const ReminderTask& task) {
  setLastError(std::nullopt);
  const auto id = task.accountId;
  auto provider = taskProviderForAccount(id);
  if (!provider) {
    // Only the setup message is published here, so with all accounts in view and another one able
    // to sync, the last error stays clear.
    publishAccountRemindersSetupIssue(remindersTaskProviderMissingUserMessage(id), id);
    return readyVoid();
  }
  auto store = model_.store();
  // The clock is copied so that the job does not reach into the hooks from the pool thread.
  auto clock = hooks_.now;
  // No log source is given, so a failure appears as the last error but is not written to the log.
  return commitReadBack(model_.runOnCore([provider, store, task, id, clock] {
                          ReminderCommandService::completeTask(*provider, task);
                          ReminderTask copy = task;
                          // The completion time is taken after the service has accepted, and goes
                          // only into the stored copy; the call above was given the task
                          // unchanged.
                          copy.completedAt = clock ? clock()
                                                   : AppClock::now();
                          store->upsertTask(copy);
                          return readBack(*store, id);
                        }),
                        id, QStringLiteral("Could not complete the reminder: "));
}

QFuture<void> ReminderModel::reopenReminderTask(const ReminderTask& task) {
  // A task that is already open needs no request, and leaving before the next line keeps an
  // existing error message in place.
  if (!task.completedAt) return readyVoid();
  setLastError(std::nullopt);
  const auto id = task.accountId;
  auto provider = taskProviderForAccount(id);
  if (!provider) {
    publishAccountRemindersSetupIssue(remindersTaskProviderMissingUserMessage(id), id);
    return readyVoid();
  }
  ReminderTask copy = task;
  // Reopening is an ordinary update with the completion time removed; there is no separate service
  // call for it.
  copy.completedAt.reset();
  auto store = model_.store();
  return commitReadBack(model_.runOnCore([provider, store, copy, id] {
                          ReminderCommandService::updateTask(*provider, copy);
                          store->upsertTask(copy);
                          return readBack(*store, id);
                        }),
                        id, QStringLiteral("Could not reopen the reminder: "));
}

QFuture<void> ReminderModel::deleteReminderTask(const ReminderTask& task) {
  setLastError(std::nullopt);
  const auto id = task.accountId;
  auto provider = taskProviderForAccount(id);
  if (!provider) {
    // The returned text is not needed, because the call has already published, set and logged it.
    missingProvider(id, kDelete, taskContext(task.id));
    return readyVoid();
  }
  log(AppLogLevel::info, kDelete, QStringLiteral("Delete requested."), taskContext(task.id));
  auto store = model_.store();
  return commitReadBack(model_.runOnCore([provider, store, task, id] {
                          // Deleted at the service first: if that fails, the exception keeps the
                          // local row, and the task does not vanish from the list while it still
                          // exists there.
                          ReminderCommandService::deleteTask(*provider, task);
                          store->deleteTask(task.id);
                          return readBack(*store, id);
                        }),
                        id, QStringLiteral("Could not delete the reminder: "), kDelete, task.id,
                        QStringLiteral("Deleted."));
}

// A task operation's read-back is committed; a failure goes to the last error (and, with a
// source, to the log with the task's context).
QFuture<void> ReminderModel::commitReadBack(QFuture<std::vector<ReminderTask>> work, const AccountID& id,
                                            const QString& failurePrefix, const std::optional<QString>& source,
                                            const std::optional<ReminderTaskID>& taskId,
                                            const std::optional<QString>& doneMessage) {
  // For callers that only wait for the end. The outcome is dropped here, after
  // commitReadBackOutcome has already set the last error.
  auto promise = startedPromise<void>();
  after(commitReadBackOutcome(std::move(work), id, failurePrefix, source, taskId, doneMessage),
        [promise](QFuture<Outcome>) { finish(promise); });
  return promise->future();
}

QFuture<ReminderModel::Outcome> ReminderModel::commitReadBackOutcome(QFuture<std::vector<ReminderTask>> work,
                                                                     const AccountID& id, const QString& failurePrefix,
                                                                     const std::optional<QString>& source,
                                                                     const std::optional<ReminderTaskID>& taskId,
                                                                     const std::optional<QString>& doneMessage) {
  auto promise = startedPromise<Outcome>();
  // Built before the job ends and only if a task id was given; otherwise the log entries carry no
  // context.
  const std::optional<QString> context = taskId ? std::optional(taskContext(*taskId)) : std::nullopt;
  after(work, [this, promise, id, failurePrefix, source, context, doneMessage](QFuture<std::vector<ReminderTask>> done) {
    if (auto error = failureOf(done); error || done.resultCount() == 0)
      return finishWith(promise, Outcome(reportFailure(failurePrefix, error ? userText(error) : QString(), source, context)));
    // The cache, its signal and the alert schedule are brought up to date before the promise
    // finishes, so a caller reacting to the outcome already sees the new tasks.
    commitReminderTasks(id, done.result());
    // Success is logged only when both a source and a message were given.
    if (source && doneMessage) log(AppLogLevel::info, *source, *doneMessage, context);
    finishWith(promise, Outcome());
  });
  return promise->future();
}

std::vector<ReminderTask> ReminderModel::reminderTasksDisplayed() const {
  // Open tasks due more than 60 calendar days ahead wait off the list.
  const Instant at = now();
  const QDateTime nowLocal = AppClock::toDateTime(at, AppClock::zone());
  // Days are added in local time and turned back into a real duration. Sixty days are usually 1440
  // hours, but 1439 or 1441 when a one-hour clock change lies between, so the limit keeps the same
  // time of day.
  const Instant horizon = at + std::chrono::milliseconds(nowLocal.msecsTo(nowLocal.addDays(60)));
  std::vector<ReminderTask> out;
  for (const auto& account : model_.accounts()->accounts()) {
    // An empty selection lets every account through.
    if (!selectedIds_.empty() && !selectedIds_.count(account.id)) continue;
    const auto it = tasks_.find(account.id);
    if (it == tasks_.end()) continue;
    for (const auto& t : it->second) {
      // Completed tasks and tasks without a due date are not held back, and a task due exactly at
      // the limit is still shown.
      if (!t.completedAt && t.dueDate && *t.dueDate > horizon) continue;
      if (listFilter_ && t.listId != *listFilter_) continue;
      out.push_back(t);
    }
  }
  QCollator collator;
  collator.setCaseSensitivity(Qt::CaseInsensitive);
  // Dated tasks come first by due time, then undated ones by title without regard to case. Due on
  // the 3rd, due on the 9th, "apples", "Bread" is such an order. Equal entries keep the order of
  // the accounts and their cached tasks.
  std::stable_sort(out.begin(), out.end(), [&collator](const ReminderTask& a, const ReminderTask& b) {
    if (a.dueDate && b.dueDate) return *a.dueDate < *b.dueDate;
    if (a.dueDate || b.dueDate) return a.dueDate.has_value();
    return collator.compare(QString::fromStdString(a.title), QString::fromStdString(b.title)) < 0;
  });
  return out;
}

QFuture<void> ReminderModel::deleteCompletedTasksOnServerForRemindersSelection() {
  setLastError(std::nullopt);
  std::vector<std::pair<AccountID, std::vector<ReminderTask>>> groups;
  std::size_t total = 0;
  // Starts from what is displayed, so completed tasks hidden by the account selection or the list
  // filter are not deleted.
  for (const auto& t : reminderTasksDisplayed()) {
    if (!t.completedAt) continue;
    ++total;
    // Grouped by account because each group needs its own provider and job. Groups stand in the
    // order in which their first task appears in the list.
    auto it = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == t.accountId; });
    if (it == groups.end()) {
      groups.emplace_back(t.accountId, std::vector<ReminderTask>{});
      it = std::prev(groups.end());
    }
    it->second.push_back(t);
  }
  // With nothing to delete, no provider is asked and no request is logged.
  if (total == 0) return readyVoid();
  log(AppLogLevel::info, kDeleteCompleted, QStringLiteral("Delete completed requested."),
      object({member("displayedCount", QString::number(total)), member("accounts", QString::number(groups.size()))}));
  auto promise = startedPromise<void>();
  deleteCompletedGroup(promise, std::move(groups), 0, total, 0);
  return promise->future();
}

void ReminderModel::deleteCompletedGroup(std::shared_ptr<QPromise<void>> promise,
                                         std::vector<std::pair<AccountID, std::vector<ReminderTask>>> groups,
                                         std::size_t index, std::size_t total, std::size_t deleted) {
  // Past the last group every chosen task has been deleted, so this is the only place that logs
  // success.
  if (index >= groups.size()) {
    log(AppLogLevel::info, kDeleteCompleted, QStringLiteral("Deleted completed tasks."),
        object({member("deleted", QString::number(deleted))}));
    return finish(promise);
  }
  const auto id = groups[index].first;
  // Stopping part-way says how many completed tasks are still there.
  auto fail = [this, promise, total](std::size_t deletedSoFar, const QString& description) {
    QString text = QStringLiteral("Could not delete completed tasks: ") + description;
    // With 5 tasks in all and 2 deleted before the stop, the text says that 3 of 5 were not
    // deleted. The number includes later accounts that were never asked.
    text += QStringLiteral(" %1 of %2 completed tasks were not deleted.").arg(total - deletedSoFar).arg(total);
    setLastError(text);
    log(AppLogLevel::error, kDeleteCompleted, text);
    finish(promise);
  };
  auto provider = taskProviderForAccount(id);
  if (!provider) {
    // One account without a provider ends the run. Deletions already made for earlier accounts
    // stay, and the message counts the rest.
    const QString text = remindersTaskProviderMissingUserMessage(id);
    publishAccountRemindersSetupIssue(text, id);
    return fail(deleted, userText(std::make_exception_ptr(ProviderError::capabilityMismatch(text.toStdString()))));
  }
  // Hides the class's own Outcome inside this method. A count and an error can both be set here,
  // because the job may stop half-way.
  struct Outcome {
    std::size_t deleted = 0;
    std::exception_ptr error;
    std::optional<std::vector<ReminderTask>> tasks;
  };
  auto store = model_.store();
  auto job = model_.runOnCore([provider, store, tasks = groups[index].second, id] {
    Outcome o;
    try {
      // A task is counted only after both deletions went through. If the third of four throws, the
      // count is 2 and the fourth is not tried.
      for (const auto& t : tasks) {
        ReminderCommandService::deleteTask(*provider, t);
        store->deleteTask(t.id);
        ++o.deleted;
      }
    } catch (...) {
      o.error = std::current_exception();
    }
    // Read back also after a failure, so the list shows what is really left.
    try {
      o.tasks = readBack(*store, id);
    } catch (...) {
      // The deletion's own error is the one worth reporting; a failed read-back is kept only when
      // there was none.
      if (!o.error) o.error = std::current_exception();
    }
    return o;
  });
  after(job,
        [this, promise, groups = std::move(groups), index, total, deleted, id, fail](QFuture<Outcome> done) mutable {
          if (auto error = failureOf(done); error || done.resultCount() == 0)
            return fail(deleted, error ? userText(error) : QString());
          Outcome o = done.result();
          // Committed before the error is looked at, so the tasks deleted ahead of a failure leave
          // the list at once.
          if (o.tasks) commitReminderTasks(id, std::move(*o.tasks));
          // Adds this account's successes to those of earlier accounts, so that the remaining
          // count in the message is right.
          if (o.error) return fail(deleted + o.deleted, userText(o.error));
          // The next account starts only after this one has finished, and the running total
          // travels along as an argument.
          deleteCompletedGroup(promise, std::move(groups), index + 1, total, deleted + o.deleted);
        });
}

// ---------------------------------------------------------------- due alerts

void ReminderModel::refreshTaskReminderSchedule(const std::vector<ReminderTask>& tasks) {
  // Alerts live inside the application only: there are no system notifications to clear here.
  std::vector<ReminderTask> kept;
  // One instant serves the whole pass, so all tasks of an account are judged by the same moment.
  // Tasks of muted accounts are not handed over, so their alerts need another call of this method
  // once the muting ends.
  const Instant t = now();
  for (const auto& task : tasks)
    if (!hooks_.isMutingReminders || !hooks_.isMutingReminders(task.accountId, t)) kept.push_back(task);
  coordinator_.rescheduleAllTasks(kept);
}

void ReminderModel::deliverTaskReminderIfNeeded(const ReminderTaskID& id, const ReminderTask& fallback) {
  // The fallback is the task as the coordinator passed it. The cached copy is preferred, since
  // title, due date or completion may have changed since then.
  ReminderTask task = fallback;
  for (const auto& [_, list] : tasks_) {
    auto it = std::find_if(list.begin(), list.end(), [&](const ReminderTask& t) { return t.id == id; });
    if (it != list.end()) {
      task = *it;
      break;
    }
  }
  const Instant t = now();
  // Muting may have begun after the alert was scheduled, so it is checked again here.
  if (hooks_.isMutingReminders && hooks_.isMutingReminders(task.accountId, t)) return;
  // A task completed or stripped of its due date in the meantime no longer needs an alert.
  if (task.completedAt || !task.dueDate) return;
  // An alert that comes too late is dropped, also when the window ends exactly now.
  if (*task.dueDate + kStaleAlertWindow <= t) return;

  // A task alerted a second time replaces its queued entry, so the queue holds each task once and
  // with its latest values.
  auto it = std::find_if(pending_.begin(), pending_.end(), [&](const ReminderTask& p) { return p.id == task.id; });
  if (it != pending_.end())
    *it = task;
  else
    pending_.push_back(task);
  // Earliest due first, because the front of the queue is what is shown after the current alert is
  // closed.
  std::stable_sort(pending_.begin(), pending_.end(), [](const ReminderTask& a, const ReminderTask& b) {
    if (!b.dueDate) return a.dueDate.has_value();
    return a.dueDate && *a.dueDate < *b.dueDate;
  });
  // The task just delivered is shown even if an earlier one is waiting; the one it displaces stays
  // in the queue.
  modal_ = task;
  emit taskRemindersChanged();
  if (hooks_.requestUserAttention) hooks_.requestUserAttention();
  if (hooks_.playReminderSound) hooks_.playReminderSound(task.accountId);
}

void ReminderModel::setTaskReminderModal(std::optional<ReminderTask> task) {
  // Changes only what is shown. Clearing it leaves the queue and the schedule alone, so the alert
  // is neither dismissed nor snoozed.
  modal_ = std::move(task);
  emit taskRemindersChanged();
}

void ReminderModel::dismissTaskReminder(const ReminderTask& task) {
  std::erase_if(pending_, [&](const ReminderTask& p) { return p.id == task.id; });
  // If the dismissed task was on show, the earliest waiting one takes its place, or nothing when
  // the queue is empty. Another task on show stays.
  if (modal_ && modal_->id == task.id) modal_ = pending_.empty() ? std::nullopt : std::optional(pending_.front());
  emit taskRemindersChanged();
  // Told last, when the queue and the shown task are already up to date.
  coordinator_.dismissPermanently(task);
}

void ReminderModel::snoozeTaskReminder(const ReminderTask& task, int minutes) {
  // The queue and the shown task change just as in a dismissal; only the call to the coordinator
  // differs.
  std::erase_if(pending_, [&](const ReminderTask& p) { return p.id == task.id; });
  if (modal_ && modal_->id == task.id) modal_ = pending_.empty() ? std::nullopt : std::optional(pending_.front());
  emit taskRemindersChanged();
  coordinator_.snooze(task.id, minutes, task);
}

void ReminderModel::dismissTaskReminders(const std::vector<ReminderTaskID>& ids) {
  for (const auto& id : ids) {
    // Searched anew for each id, because every dismissal changes the queue and makes earlier
    // iterators invalid. Ids that are not queued are passed over.
    auto it = std::find_if(pending_.begin(), pending_.end(), [&](const ReminderTask& p) { return p.id == id; });
    // The copy is needed: dismissTaskReminder erases the entry from the queue and goes on using
    // its argument, which would otherwise refer to the erased element.
    if (it != pending_.end()) dismissTaskReminder(ReminderTask(*it));
  }
}

void ReminderModel::snoozeTaskReminders(const std::vector<ReminderTaskID>& ids, int minutes) {
  if (ids.empty()) return;
  // Copied out first, since each snooze removes an entry from the queue that would otherwise be
  // walked at the same time.
  std::vector<ReminderTask> chosen;
  for (const auto& p : pending_)
    if (std::find(ids.begin(), ids.end(), p.id) != ids.end()) chosen.push_back(p);
  for (const auto& task : chosen) snoozeTaskReminder(task, minutes);
}

void ReminderModel::clearPendingRemindersForMutedAccounts() {
  if (!hooks_.isMutingReminders) return;
  const Instant t = now();
  const auto before = pending_.size();
  std::erase_if(pending_, [&](const ReminderTask& p) { return hooks_.isMutingReminders(p.accountId, t); });
  // Checked apart from the queue, because setTaskReminderModal can show a task that is not queued.
  const bool modalMuted = modal_ && hooks_.isMutingReminders(modal_->accountId, t);
  // The queue has already lost its muted entries, so the task that moves up belongs to an account
  // that is not muted.
  if (modalMuted) modal_ = pending_.empty() ? std::nullopt : std::optional(pending_.front());
  if (modalMuted || before != pending_.size()) emit taskRemindersChanged();
}

}  // namespace tovrin_app
