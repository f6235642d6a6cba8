// The reminders screen's presentation state; every change of tasks goes through the model.
#include "tovrin_app_ui_reminders/reminders_screen.hpp"

#include <QGuiApplication>
#include <QLocale>
#include <QPalette>
#include <QTimer>
#include <QUuid>
#include <algorithm>
#include <utility>

#include "tovrin_app_platform/future_support.hpp"
#include "tovrin_app_shell/account_filter.hpp"
#include "tovrin_app_platform/app_clock.hpp"
#include "tovrin_app_shell/view_helpers.hpp"

namespace tovrin_app {

namespace {

// State shared by the whole process, since screens come and go with the view. gReminders is the
// model handed to each screen made by create(). gLiveScreens counts screens that exist now, and
// gNewEditorPending remembers a request for a new reminder that arrived while that count was 0.
ReminderModel* gReminders = nullptr;
int gLiveScreens = 0;
bool gNewEditorPending = false;
QMetaObject::Connection gNewEditorListener;

// The text form by which a task is named in the view. taskFor() compares against the same
// storageKey(), so a key given out here can be turned back into its task.
QString keyOf(const ReminderTask& task) { return QString::fromStdString(task.id.storageKey()); }

// Gives nothing when the text is not a UUID, the empty string included; callers skip the entry or
// report it.
std::optional<AccountID> accountIdOf(const QString& text) {
  if (auto uuid = Uuid::parse(text.toStdString())) return AccountID(*uuid);
  return std::nullopt;
}

QString trimmed(const QString& text) { return text.trimmed(); }

}  // namespace

// ---------------------------------------------------------------- rows

int ReminderTaskRows::rowCount(const QModelIndex& parent) const {
  // A flat list has no children, so any valid parent gets 0 rows.
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant ReminderTaskRows::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() < 0 || index.row() >= rowCount()) return {};
  const Row& row = rows_[static_cast<std::size_t>(index.row())];
  switch (role) {
    case KeyRole:
      return keyOf(row.task);
    case TitleRole:
      return QString::fromStdString(row.task.title);
    case DueTextRole:
      return row.dueText;
    case CompletedRole:
      return row.task.completedAt.has_value();
    case BorderColorRole:
      return row.border;
    case SelectedRole:
      // Selection is not part of a row. It is looked up by key in a set, so it stays right when
      // rows are replaced or change place.
      return selected_.count(row.task.id.storageKey()) != 0;
    default:
      return {};
  }
}

QHash<int, QByteArray> ReminderTaskRows::roleNames() const {
  static const QHash<int, QByteArray> names{{KeyRole, "taskKey"},         {TitleRole, "title"},
                                            {DueTextRole, "dueText"},     {CompletedRole, "completed"},
                                            {BorderColorRole, "borderColor"}, {SelectedRole, "selected"}};
  return names;
}

// Takes the new rows and selection together. If the same tasks stand in the same order, the rows
// are replaced in place and reported with dataChanged, so a view can keep its delegates and scroll
// position. Otherwise the model is reset: A, B becoming B, A is a reset, while a new title on A is
// not.
void ReminderTaskRows::setRows(std::vector<Row> rows, const std::set<std::string>& selected) {
  // The sizes are compared first because this form of std::equal reads as many elements of rows_
  // as rows has, and would run past the end of a shorter rows_.
  const bool sameKeys = rows.size() == rows_.size() &&
                        std::equal(rows.begin(), rows.end(), rows_.begin(), [](const Row& a, const Row& b) {
                          return a.task.id == b.task.id;
                        });
  if (!sameKeys) {
    beginResetModel();
    rows_ = std::move(rows);
    selected_ = selected;
    endResetModel();
    return;
  }
  rows_ = std::move(rows);
  selected_ = selected;
  // No roles are named, so views read every role again. With no rows there is no first or last
  // index to report.
  if (!rows_.empty()) emit dataChanged(index(0), index(rowCount() - 1));
}

// Reports just the rows whose selected state differs between the old and new sets. Going from {A,
// B} to {B, C} signals A and C, and leaves B alone.
void ReminderTaskRows::setSelected(const std::set<std::string>& selected) {
  if (selected == selected_) return;
  // The old set has to be copied before it is overwritten, as the loop compares each row against
  // both.
  const auto before = selected_;
  selected_ = selected;
  for (int i = 0; i < rowCount(); ++i) {
    const std::string key = rows_[static_cast<std::size_t>(i)].task.id.storageKey();
    if ((before.count(key) != 0) != (selected_.count(key) != 0)) emit dataChanged(index(i), index(i), {SelectedRole});
  }
}

// ---------------------------------------------------------------- screen

void RemindersScreen::setReminderModel(ReminderModel* reminders) {
  // Screens read this pointer once, when create() runs, so the model has to be set before the
  // first screen is made. A screen built while it is null keeps no model and its calls fall
  // through to empty results.
  gReminders = reminders;
  // The listener of an earlier model is dropped first; otherwise a second call would leave two
  // listeners setting the pending flag.
  QObject::disconnect(gNewEditorListener);
  if (!reminders) return;
  gNewEditorListener = QObject::connect(reminders->appModel().commands(), &CommandRequests::newReminderEditorRequested,
                                        reminders, [] {
                                          // A live screen has its own connection to this signal
                                          // and opens the editor itself. The flag is for the case
                                          // with no screen, and the next one built picks it up.
                                          if (gLiveScreens == 0) gNewEditorPending = true;
                                        });
}
ReminderModel* RemindersScreen::sharedReminderModel() { return gReminders; }

RemindersScreen* RemindersScreen::create(QQmlEngine*, QJSEngine*) { return new RemindersScreen(gReminders); }

RemindersScreen::~RemindersScreen() { --gLiveScreens; }

RemindersScreen::RemindersScreen(ReminderModel* reminders, QObject* parent) : QObject(parent), reminders_(reminders) {
  // Counted before the early return for a null model, because the destructor takes one off in
  // either case.
  ++gLiveScreens;
  if (!reminders) return;
  AppModel& model = reminders->appModel();
  connect(reminders, &ReminderModel::reminderTasksChanged, this, &RemindersScreen::rebuildRows);
  connect(reminders, &ReminderModel::taskListsChanged, this, &RemindersScreen::filtersChanged);
  connect(reminders, &ReminderModel::remindersSelectionChanged, this, [this] {
    emit filtersChanged();
    rebuildRows();
  });
  // Account changes rebuild the rows too, since each row carries a border colour worked out from
  // its account.
  connect(model.accounts(), &AccountState::accountsChanged, this, [this] {
    emit accountsChanged();
    emit filtersChanged();
    rebuildRows();
  });
  connect(model.logging(), &AppLogging::lastErrorMessageChanged, this, &RemindersScreen::errorChanged);
  connect(reminders, &ReminderModel::notificationServiceChanged, this, &RemindersScreen::notificationServiceChanged);
  // File > New and the reminders menu ask for a new reminder through the model's requests.
  connect(model.commands(), &CommandRequests::newReminderEditorRequested, this,
          &RemindersScreen::presentNewReminderEditor);
  connect(reminders, &ReminderModel::editReminderEditorRequested, this, &RemindersScreen::presentEditReminderEditor);
  rebuildRows();
  // The exchange clears the flag as it reads it, so one request opens one editor and a later
  // screen does not open it again. It comes after the connections and the first rebuild, when the
  // screen is ready to show a sheet.
  if (std::exchange(gNewEditorPending, false)) presentNewReminderEditor();
}

QString RemindersScreen::notificationServiceNote() const {
  return reminders_ && reminders_->notificationServiceMissing() ? ReminderModel::notificationServiceMissingText() : QString();
}

bool RemindersScreen::hasAccounts() const {
  return reminders_ && !reminders_->appModel().accounts()->accounts().empty();
}

// Has a value when exactly one account is selected. None selected and several selected both give
// nothing, and the list picker and its choices depend on this.
std::optional<AccountID> RemindersScreen::soleSelectedAccountId() const {
  if (!reminders_) return std::nullopt;
  const auto& ids = reminders_->remindersSelectedAccountIds();
  if (ids.size() != 1) return std::nullopt;
  return *ids.begin();
}

std::vector<std::string> RemindersScreen::taskListsForSelectedAccount() const {
  const auto sole = soleSelectedAccountId();
  if (!sole) return {};
  const auto& lists = reminders_->taskListsByAccount();
  const auto it = lists.find(*sole);
  // An account with no entry in the map counts as one with no lists, so callers see an empty
  // vector in both cases.
  return it == lists.end() ? std::vector<std::string>{} : it->second;
}

QStringList RemindersScreen::selectedAccountIds() const {
  QStringList out;
  if (!reminders_) return out;
  for (const auto& id : reminders_->remindersSelectedAccountIds()) out << QString::fromStdString(id.uuidString());
  return out;
}

// Text that does not parse as an account id is dropped, and repeated ids fall together in the set.
// An unchanged set returns early, so the model is not told to select what is already selected.
void RemindersScreen::setSelectedAccountIds(const QStringList& ids) {
  if (!reminders_) return;
  std::set<AccountID> set;
  for (const auto& text : ids)
    if (auto id = accountIdOf(text)) set.insert(*id);
  if (set == reminders_->remindersSelectedAccountIds()) return;
  reminders_->setRemindersSelectedAccountIds(set);
  // Lists are offered for a single account, so with none or several selected a list filter could
  // not be seen or changed in the picker. It is cleared here.
  if (set.size() != 1) reminders_->setRemindersListFilter(std::nullopt);
}

// An empty string stands for no filter. It is the value of the "All lists" entry in listChoices(),
// and setListFilter() turns it back into nullopt.
QString RemindersScreen::listFilter() const {
  if (!reminders_ || !reminders_->remindersListFilter()) return {};
  return QString::fromStdString(*reminders_->remindersListFilter());
}

void RemindersScreen::setListFilter(const QString& listId) {
  if (!reminders_) return;
  reminders_->setRemindersListFilter(listId.isEmpty() ? std::nullopt : std::optional(listId.toStdString()));
}

QVariantList RemindersScreen::listChoices() const {
  QVariantList out{QVariantMap{{QStringLiteral("value"), QString()}, {QStringLiteral("title"), QStringLiteral("All lists")}}};
  for (const auto& id : taskListsForSelectedAccount()) {
    const QString text = QString::fromStdString(id);
    out << QVariantMap{{QStringLiteral("value"), text}, {QStringLiteral("title"), shortListLabel(text)}};
  }
  return out;
}

bool RemindersScreen::listPickerEnabled() const { return soleSelectedAccountId().has_value(); }

bool RemindersScreen::showNoListsHint() const { return taskListsForSelectedAccount().empty(); }

bool RemindersScreen::hasCompletedDisplayed() const {
  return std::any_of(rows_.rows().begin(), rows_.rows().end(),
                     [](const ReminderTaskRows::Row& r) { return r.task.completedAt.has_value(); });
}

// Walks the shown keys rather than the set, so the result is in display order and a selected key
// that is no longer shown is left out.
QStringList RemindersScreen::selectedTaskKeys() const {
  QStringList out;
  for (const auto& key : shownKeys_)
    if (selected_.count(key)) out << QString::fromStdString(key);
  return out;
}

bool RemindersScreen::hasError() const { return !errorMessage().isEmpty(); }

QString RemindersScreen::errorMessage() const {
  return reminders_ ? reminders_->appModel().logging()->lastErrorMessageFor(ErrorOrigin::reminders) : QString();
}

QString RemindersScreen::deleteConfirmationMessage() const {
  if (!deleteConfirmation_) return {};
  return QStringLiteral("\u201C") + QString::fromStdString(deleteConfirmation_->title) +
         QStringLiteral("\u201D will be removed from this device and the server.");
}

// editor_ is an optional within an optional. The outer one says whether the editor is open; the
// inner one holds the task being edited and is empty for a new reminder. Both a closed editor and
// a new reminder give an empty key here.
QString RemindersScreen::editorTaskKey() const {
  if (!editor_ || !editor_->has_value()) return {};
  return keyOf(**editor_);
}

QString RemindersScreen::dueText(Instant due) {
  // In the zone the application shows times in, through its one clock.
  const QDateTime local = AppClock::toDateTime(due, AppClock::zone());
  // A default QLocale takes the application's locale. The date keeps its day, month, year order
  // with the month name in that language, while the time follows the locale's own short form.
  const QLocale locale;
  return locale.toString(local.date(), QStringLiteral("d MMM yyyy")) + QLatin1Char(' ') +
         locale.toString(local.time(), QLocale::ShortFormat);
}

// Builds the rows again from the model's displayed tasks and passes them to the row model. It runs
// on each signal that can alter a row, so it must cope with being called when nothing has changed.
void RemindersScreen::rebuildRows() {
  std::vector<ReminderTaskRows::Row> rows;
  if (reminders_) {
    const QColor accent = QGuiApplication::palette().color(QPalette::Highlight);
    const auto& accounts = reminders_->appModel().accounts()->accounts();
    for (auto& task : reminders_->reminderTasksDisplayed()) {
      // The accent colour remains when no account matches the task. The alpha is set after the
      // search, so both colours end up equally translucent.
      QColor border = accent;
      for (const auto& a : accounts)
        if (a.id == task.accountId) border = accountBorderColor(a, accent);
      border.setAlphaF(0.65f);
      // The text is made before the next line moves the task away; reading task.dueDate after that
      // would read a moved-from object.
      QString due = task.dueDate ? dueText(*task.dueDate) : QString();
      rows.push_back({std::move(task), std::move(due), border});
    }
  }
  // The keys are collected before rows is moved into the row model. They are compared in order, so
  // a mere change of order also counts as changed.
  std::vector<std::string> keys;
  for (const auto& r : rows) keys.push_back(r.task.id.storageKey());
  const bool changed = keys != shownKeys_;
  shownKeys_ = keys;
  rows_.setRows(std::move(rows), selected_);
  // Sent even when the keys are the same, because titles, due dates or completion may differ and
  // hasCompletedDisplayed() is worked out from the rows.
  emit tasksChanged();
  if (!changed) return;
  // A task that left the list is no longer selected; done after this update, with the
  // selection of now.
  const auto selectedNow = selected_;
  // With a delay of 0 the lambda runs when control returns to the event loop. Having this screen
  // as context means it does not run if the screen has been destroyed by then. It reads shownKeys_
  // at that moment, so it goes by the latest rebuild.
  QTimer::singleShot(0, this, [this, selectedNow] {
    std::set<std::string> kept;
    for (const auto& key : shownKeys_)
      if (selectedNow.count(key)) kept.insert(key);
    if (kept == selected_) return;
    selected_ = kept;
    rows_.setSelected(selected_);
    emit selectionChanged();
  });
}

// Searches the tasks of all accounts, not just the displayed rows, so a task hidden by a filter is
// still found. The result is a copy that stays valid when the model replaces its lists, and a null
// model gives nothing.
std::optional<ReminderTask> RemindersScreen::taskFor(const QString& key) const {
  if (!reminders_) return std::nullopt;
  const std::string wanted = key.toStdString();
  for (const auto& [account, list] : reminders_->reminderTasksByAccount())
    for (const auto& t : list)
      if (t.id.storageKey() == wanted) return t;
  return std::nullopt;
}

void RemindersScreen::appeared() {
  if (!reminders_) return;
  // The model may be gone by the time the reload finishes, so the continuation holds a QPointer
  // and tests it. The refresh waits for the stored tasks to be loaded first.
  QPointer<ReminderModel> model = reminders_;
  futures::then(this, reminders_->reloadReminderTasksFromStore(), [model](QFuture<void>) {
    if (model) model->refreshReminders();
  });
}

void RemindersScreen::refresh() {
  if (!reminders_) return;
  // Whether the desktop can show notifications is asked first; the refresh runs whatever it is.
  QPointer<ReminderModel> model = reminders_;
  futures::then(this, reminders_->requestReminderNotificationsIfNeeded(), [model](QFuture<void>) {
    if (model) model->refreshReminders();
  });
}

void RemindersScreen::refreshFromServer() {
  if (reminders_) reminders_->refreshReminders();
}

QString RemindersScreen::newReminderUnavailableReason() const {
  return reminders_ ? reminders_->newReminderUnavailableReason() : QString();
}

// Does nothing without an account, or while the model gives a reason against new reminders.
void RemindersScreen::presentNewReminderEditor() {
  if (!hasAccounts()) return;
  // The screen says why (its reason line) before a sheet opens, never after the user typed.
  if (!newReminderUnavailableReason().isEmpty()) return;
  // Opens the editor with an empty inner optional, which marks a new reminder. Assigning nullopt
  // to editor_ instead would close it.
  editor_.emplace(std::nullopt);
  emit editorChanged();
}

void RemindersScreen::presentEditReminderEditor(const QString& key) {
  auto task = taskFor(key);
  if (!task) return;
  // The task held here identifies what is edited. The editor looks it up again by key when loading
  // and saving, so it works on the model's current copy.
  editor_.emplace(std::move(task));
  emit editorChanged();
}

void RemindersScreen::dismissReminderEditor() {
  if (!editor_) return;
  editor_.reset();
  emit editorChanged();
}

void RemindersScreen::complete(const QString& key) {
  // taskFor() finds nothing without a model, so reminders_ is not null inside the branch. reopen()
  // and duplicate() rely on this as well.
  if (auto task = taskFor(key)) reminders_->completeReminderTask(*task);
}

void RemindersScreen::reopen(const QString& key) {
  if (auto task = taskFor(key)) reminders_->reopenReminderTask(*task);
}

// A copy has the title and due date only; the model decides where it goes.
void RemindersScreen::duplicate(const QString& key) {
  if (auto task = taskFor(key)) reminders_->createAndMergeReminder(task->title, std::nullopt, task->dueDate);
}

void RemindersScreen::askToDelete(const QString& key) {
  auto task = taskFor(key);
  if (!task) return;
  // The whole task is kept, not its key, so the question can show the title and the deletion can
  // go ahead even if the list is rebuilt while it is open.
  deleteConfirmation_ = std::move(task);
  emit deleteConfirmationChanged();
}

void RemindersScreen::confirmDelete() {
  if (!deleteConfirmation_) return;
  // Copied out before the reset destroys it. The question is closed before the model is called, so
  // a signal from the deletion finds no confirmation still open.
  const ReminderTask task = *deleteConfirmation_;
  deleteConfirmation_.reset();
  emit deleteConfirmationChanged();
  if (reminders_) reminders_->deleteReminderTask(task);
}

void RemindersScreen::cancelDelete() {
  if (!deleteConfirmation_) return;
  deleteConfirmation_.reset();
  emit deleteConfirmationChanged();
}

void RemindersScreen::deleteCompleted() {
  if (reminders_) reminders_->deleteCompletedTasksOnServerForRemindersSelection();
}

// A plain click selects one row, Control toggles a row, and Shift takes the range from the anchor.
// With A, B, C, D shown and the anchor on B, a Shift click on D selects B, C, D; adding Control
// keeps what was selected before. Keys not shown are ignored.
void RemindersScreen::selectRow(const QString& key, int modifiers) {
  const std::string k = key.toStdString();
  if (std::find(shownKeys_.begin(), shownKeys_.end(), k) == shownKeys_.end()) return;
  if (modifiers & Qt::ShiftModifier && anchorKey_) {
    auto a = std::find(shownKeys_.begin(), shownKeys_.end(), anchorKey_->toStdString());
    auto b = std::find(shownKeys_.begin(), shownKeys_.end(), k);
    if (a != shownKeys_.end()) {
      // The anchor may lie below the clicked row. The loop runs upward and includes both ends, so
      // the earlier position has to come first.
      if (a > b) std::swap(a, b);
      if (!(modifiers & Qt::ControlModifier)) selected_.clear();
      for (auto it = a; it <= b; ++it) selected_.insert(*it);
    }
  } else if (modifiers & Qt::ControlModifier) {
    // erase() returns the number removed, so 0 means the key was not selected and is added. Plain
    // and Control clicks move the anchor; a Shift click leaves it, so a further Shift click
    // measures from the same row.
    if (!selected_.erase(k)) selected_.insert(k);
    anchorKey_ = key;
  } else {
    selected_ = {k};
    anchorKey_ = key;
  }
  rows_.setSelected(selected_);
  emit selectionChanged();
}

// ---------------------------------------------------------------- editor

ReminderEditor::ReminderEditor(QObject* parent) : QObject(parent) {}

void ReminderEditor::setScreen(RemindersScreen* screen) {
  if (screen_ == screen) return;
  // Drops the old screen's connections to this editor, which would otherwise go on sending
  // changed() for a screen no longer in use.
  if (screen_) disconnect(screen_, nullptr, this, nullptr);
  screen_ = screen;
  if (screen_) {
    connect(screen_, &RemindersScreen::filtersChanged, this, &ReminderEditor::changed);
    connect(screen_, &RemindersScreen::accountsChanged, this, &ReminderEditor::changed);
  }
  emit changed();
}

QString ReminderEditor::navigationTitle() const {
  return screen_ && !screen_->editorIsNew() ? QStringLiteral("Edit Reminder") : QStringLiteral("New Reminder");
}

bool ReminderEditor::showAccountPicker() const {
  // With one account selected on the screen, commitSave() creates the reminder without using
  // accountId_, so there is nothing to pick. When editing, the account is not changed.
  return screen_ && screen_->editorIsNew() && screen_->selectedAccountIds().size() != 1;
}

QVariantList ReminderEditor::accountChoices() const {
  QVariantList out;
  if (!screen_ || !screen_->reminderModel()) return out;
  for (const auto& a : screen_->reminderModel()->appModel().accounts()->accounts())
    out << QVariantMap{{QStringLiteral("id"), QString::fromStdString(a.id.uuidString())},
                       {QStringLiteral("email"), QString::fromStdString(a.emailAddress)}};
  return out;
}

void ReminderEditor::setAccountId(const QString& id) {
  // The setters stay quiet for an equal value. As all fields share the one changed() signal, a
  // control that writes back what it has just read would otherwise set off another round.
  if (accountId_ == id) return;
  accountId_ = id;
  emit changed();
}
void ReminderEditor::setTitleText(const QString& text) {
  if (title_ == text) return;
  title_ = text;
  emit changed();
}
void ReminderEditor::setNotesText(const QString& text) {
  if (notes_ == text) return;
  notes_ = text;
  emit changed();
}
void ReminderEditor::setHasDue(bool on) {
  if (hasDue_ == on) return;
  hasDue_ = on;
  emit changed();
}
void ReminderEditor::setDueDate(const QDateTime& due) {
  if (due_ == due) return;
  due_ = due;
  emit changed();
}

// False while a save is under way, which stops a second click from creating the reminder twice. A
// title of spaces alone counts as empty.
bool ReminderEditor::canSave() const { return !trimmed(title_).isEmpty() && !saving_; }

void ReminderEditor::load() {
  if (!screen_ || !screen_->reminderModel()) return;
  AccountState& accounts = *screen_->reminderModel()->appModel().accounts();
  saveError_.clear();
  if (screen_->editorIsNew()) {
    title_.clear();
    notes_.clear();
    hasDue_ = false;
    due_ = AppClock::nowLocal();
    const QStringList chosen = screen_->selectedAccountIds();
    if (chosen.size() == 1) {
      // The starting account is the sole one selected on the screen, else the default account,
      // else the selected one, else the first in the list. With no accounts at all it stays empty.
      accountId_ = chosen.front();
    } else {
      accountId_ = accounts.defaultAccountIdText();
      if (accountId_.isEmpty()) accountId_ = accounts.selectedAccountIdText();
      if (accountId_.isEmpty() && !accounts.accounts().empty())
        accountId_ = QString::fromStdString(accounts.accounts().front().id.uuidString());
    }
  } else if (auto task = screen_->taskFor(screen_->editorTaskKey())) {
    title_ = QString::fromStdString(task->title);
    notes_ = task->notes ? QString::fromStdString(*task->notes) : QString();
    hasDue_ = task->dueDate.has_value();
    if (task->dueDate)
      due_ = QDateTime::fromMSecsSinceEpoch(
          std::chrono::duration_cast<std::chrono::milliseconds>(task->dueDate->time_since_epoch()).count());
  }
  emit changed();
}

// Starts a save. Without a due time it goes straight to commitSave(); with one it waits for the
// notification question first, holding saving_ so that canSave() is false meanwhile.
void ReminderEditor::save() {
  if (!screen_ || !screen_->reminderModel() || !canSave()) return;
  if (!hasDue_) return commitSave();
  // A reminder with a due time: first whether the desktop can show its notifications too; the
  // answer does not change what is saved.
  saving_ = true;
  emit changed();
  futures::then(this, screen_->reminderModel()->requestReminderNotificationsIfNeeded(), [this](QFuture<void>) {
    // Must be cleared before the call, since commitSave() begins by testing canSave() and would
    // return without saving.
    saving_ = false;
    commitSave();
  });
}

void ReminderEditor::commitSave() {
  // Tested again because the title or the screen may have changed while the notification question
  // was open.
  if (!screen_ || !screen_->reminderModel() || !canSave()) return;
  ReminderModel& reminders = *screen_->reminderModel();
  const std::string title = trimmed(title_).toStdString();
  const QString notesText = trimmed(notes_);
  const std::optional<std::string> notes =
      notesText.isEmpty() ? std::nullopt : std::optional(notesText.toStdString());
  std::optional<Instant> due;
  if (hasDue_) due = instantFromUnixMillis(due_.toMSecsSinceEpoch());

  QFuture<ReminderModel::Outcome> done;
  if (screen_->editorIsNew()) {
    const QStringList chosen = screen_->selectedAccountIds();
    if (chosen.size() == 1) {
      // No account is passed here; the model settles it.
      done = reminders.createAndMergeReminder(title, notes, due);
    } else {
      const auto id = accountIdOf(accountId_);
      if (!id) {
        saveError_ = QStringLiteral("Select an account for this reminder.");
        emit changed();
        return;
      }
      // The account picked in the editor is named outright, after the check that its text is a
      // real id. A failed check leaves the sheet open with the message shown.
      done = reminders.createReminder(*id, title, notes, due);
    }
  } else {
    const auto task = screen_->taskFor(screen_->editorTaskKey());
    // The task can vanish while its editor is open. There is then nothing to update, so the editor
    // closes.
    if (!task) {
      screen_->dismissReminderEditor();
      return;
    }
    done = reminders.updateReminderTask(*task, title, notes, due);
  }
  // Set after the early returns above, so a save that never started does not leave canSave()
  // false.
  saving_ = true;
  saveError_.clear();
  emit changed();
  QPointer<RemindersScreen> screen = screen_;
  futures::then(this, done, [this, screen](QFuture<ReminderModel::Outcome> answer) {
    saving_ = false;
    const ReminderModel::Outcome refused =
        answer.resultCount() > 0 ? answer.result() : ReminderModel::Outcome(QStringLiteral("The reminder was not saved."));
    if (refused) {
      saveError_ = *refused;
      emit changed();
      return;
    }
    emit changed();
    // The editor closes on success alone, so after a refusal the typed text is still there to try
    // again.
    if (screen) screen->dismissReminderEditor();
  });
}

}  // namespace tovrin_app
