/*
 * Two objects over the app's logging: the diagnostics group, which sets the minimum log level and
 * exports a diagnostics file, and the list model of the log viewer. Slow work runs through
 * futures, whose continuations check a QPointer before touching the object. In the viewer,
 * reload() and copyAll() each take a new number from loadGeneration_, and only the holder of the
 * latest number may replace the rows. A retention the user steps to stays pending until
 * commitRetention() stores it.
 */
#include "tovrin_app_ui_settings/diagnostics_pane.hpp"

#include <QClipboard>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLocale>
#include <QTimeZone>
#include <QUrl>

#include "tovrin_app_compose/exports.hpp"
#include "tovrin_app_model/core_pool.hpp"
#include "tovrin_app_platform/future_support.hpp"
#include "tovrin_app/user_text.hpp"

namespace tovrin_app {

namespace {

// The position here is the index the pane uses; the literal bounds in levelIndex() and
// setLevelIndex() must follow the length of this table.
constexpr AppLogLevel kLevels[] = {AppLogLevel::error, AppLogLevel::warning, AppLogLevel::info};

std::function<void(const QString&)>& revealHook() {
  static std::function<void(const QString&)> hook;
  return hook;
}

// Opens the folder holding the path: "/a/b/log.txt" opens "/a/b".
void openFolder(const QString& path) {
  QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
}

}  // namespace

// ---- the group ----

DiagnosticsPaneSettings::DiagnosticsPaneSettings(QObject* parent) : QObject(parent) {}

void DiagnosticsPaneSettings::setModel(AppModel* model) {
  if (model == model_) return;
  // The old model's logging must be let go first, or its level changes would still raise changed()
  // here.
  if (model_) disconnect(model_->logging(), nullptr, this, nullptr);
  model_ = model;
  if (model_) connect(model_->logging(), &AppLogging::logMinimumLevelChanged, this, &DiagnosticsPaneSettings::changed);
  emit changed();
}

int DiagnosticsPaneSettings::levelIndex() const {
  if (!model_) return 0;
  const AppLogLevel level = model_->logging()->logMinimumLevel();
  for (int i = 0; i < 3; ++i)
    if (kLevels[i] == level) return i;
  // A level outside the table selects no entry.
  return -1;
}

void DiagnosticsPaneSettings::setLevelIndex(int index) {
  if (!model_ || index < 0 || index > 2) return;
  // No signal is emitted here: changed() follows from the logging's own signal, connected in
  // setModel().
  model_->logging()->setLogMinimumLevel(kLevels[index]);
}

void DiagnosticsPaneSettings::setRevealForTesting(std::function<void(const QString&)> reveal) {
  revealHook() = std::move(reveal);
}

// Tries the hook, then the desktop's file manager over the session bus, which can select the file
// itself, and last the plain opening of its folder.
void DiagnosticsPaneSettings::revealInFileManager(const QString& path) {
  if (revealHook()) return revealHook()(path);
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return openFolder(path);
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
  call << QStringList{QUrl::fromLocalFile(path).toString()} << QString();
  // The call is asynchronous, so a slow file manager does not hold up the GUI. The watcher belongs
  // to the application because this function is static and no pane has to outlive the answer.
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), qApp);
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, qApp, [watcher, path] {
    // No file manager answering: the folder opens the desktop's own way.
    if (watcher->isError()) openFolder(path);
    watcher->deleteLater();
  });
}

void DiagnosticsPaneSettings::exportDiagnostics() { exportDiagnosticsReporting(); }

QFuture<QString> DiagnosticsPaneSettings::exportDiagnosticsReporting() {
  // One export at a time: a second request gets a finished future with an empty path, the same
  // answer a failed export gives.
  if (!model_ || exporting_) return QtFuture::makeReadyFuture(QString());
  exporting_ = true;
  emit changed();
  // Accounts and last error are copied before the work moves to the core pool, so the worker does
  // not touch the model.
  const std::vector<Account> accounts = model_->accounts()->accounts();
  const std::optional<QString> lastError = model_->logging()->lastErrorMessage();
  QPointer<DiagnosticsPaneSettings> self(this);
  auto exported = model_->runOnCore([accounts, lastError] {
    QString written;
    const QString error =
        ComposeExports::exportDiagnostics(accounts, lastError, [&written](const QString& path) { written = path; });
    return std::make_pair(error, written);
  });
  return futures::then(this, exported, [self](std::pair<QString, QString> result) {
    if (!self) return QString();
    // Cleared before the outcome is looked at, so a failed export can be tried again.
    self->exporting_ = false;
    emit self->changed();
    // An empty error text means success; only then is the file revealed and its path returned.
    if (!result.first.isEmpty()) {
      if (self->model_) self->model_->logging()->setLastErrorMessage(result.first);
      return QString();
    }
    revealInFileManager(result.second);
    return result.second;
  });
}

// ---- the viewer ----

LogsViewModel::LogsViewModel(QObject* parent) : QAbstractListModel(parent) {}

LogsViewModel::~LogsViewModel() {
  // Leaving the viewer commits a retention the user stepped to.
  commitRetention();
}

// Connects the logging's signals but loads nothing: rows already listed stay until the next
// reload() or copyAll().
void LogsViewModel::setModel(AppModel* model) {
  if (model == model_) return;
  if (model_) disconnect(model_->logging(), nullptr, this, nullptr);
  model_ = model;
  if (model_) {
    connect(model_->logging(), &AppLogging::logsRetentionDaysChanged, this, &LogsViewModel::stateChanged);
    connect(model_->logging(), &AppLogging::logsShowContextJSONChanged, this, [this] {
      // Only the context text depends on this setting, so the rows are redrawn in place and the
      // scroll position is kept. The check for rows is needed because an empty list has no valid
      // first and last index.
      if (!entries_.empty()) emit dataChanged(index(0), index(count() - 1), {int(Role::contextJSON)});
    });
  }
  emit stateChanged();
}

// A flat list: a valid parent is a row, and rows have no children.
int LogsViewModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : count(); }

QVariant LogsViewModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= count()) return {};
  const AppLogEntry& e = entries_[static_cast<std::size_t>(index.row())];
  switch (static_cast<Role>(role)) {
    case Role::header: {
      const QLocale locale;
      // Shown in local time and the user's short format, whereas copyText() writes UTC.
      return locale.toString(e.createdAt.toLocalTime().date(), QLocale::ShortFormat) + QLatin1Char(' ') +
             locale.toString(e.createdAt.toLocalTime().time(), QLocale::ShortFormat) + QStringLiteral(" [") +
             rawValue(e.level) + QStringLiteral("] ") + e.source;
    }
    case Role::message:
      return e.message;
    case Role::contextJSON:
      // Shown only while the setting is on and there is text.
      return model_ && model_->logging()->logsShowContextJSON() ? e.contextJSON.value_or(QString()) : QString();
  }
  return {};
}

QHash<int, QByteArray> LogsViewModel::roleNames() const {
  return {{int(Role::header), "header"}, {int(Role::message), "message"}, {int(Role::contextJSON), "contextJSON"}};
}

// The pending value wins over the stored one, so the label follows each step before anything is
// stored.
int LogsViewModel::retentionDays() const {
  if (pendingRetention_) return *pendingRetention_;
  return model_ ? model_->logging()->logsRetentionDays() : 7;
}

void LogsViewModel::setRetentionDays(int days) {
  // Kept within 1 to 60 days: 0 becomes 1 and 90 becomes 60.
  days = std::clamp(days, 1, 60);
  if (days == retentionDays()) return;
  pendingRetention_ = days;
  emit stateChanged();
}

QString LogsViewModel::retentionLabel() const { return QStringLiteral("Keep logs for %1 days").arg(retentionDays()); }

void LogsViewModel::commitRetention() {
  if (!pendingRetention_) return;
  const int days = *pendingRetention_;
  // Taken out before the store is written, so that readers woken by the logging's signal get the
  // stored value. With 7 stored, stepping to 8 and back leaves 7 pending, which equals the stored
  // value and writes nothing.
  pendingRetention_.reset();
  if (model_ && days != model_->logging()->logsRetentionDays()) model_->logging()->setLogsRetentionDays(days);
  emit stateChanged();
}

QFuture<std::vector<AppLogEntry>> LogsViewModel::fetch(int limit) {
  // Already finished and empty, so callers run the same continuation with or without a model.
  if (!model_) return QtFuture::makeReadyFuture(std::vector<AppLogEntry>{});
  return model_->logging()->fetchLogsForUI(limit);
}

void LogsViewModel::replaceEntries(std::vector<AppLogEntry> entries) {
  beginResetModel();
  entries_ = std::move(entries);
  endResetModel();
}

// Reads the whole list again up to the limit and replaces it; resetLimit goes back to one page.
void LogsViewModel::reload(bool resetLimit) {
  if (resetLimit) displayLimit_ = kPageStep;
  loading_ = true;
  emit stateChanged();
  // If load 4 answers after load 5 was started, 4 no longer matches and is dropped, and loading_
  // stays on until 5 answers.
  const quint64 generation = ++loadGeneration_;
  QPointer<LogsViewModel> self(this);
  futures::then(this, fetch(displayLimit_), [self, generation](std::vector<AppLogEntry> entries) {
    // A newer load or copy decides the list.
    if (!self || generation != self->loadGeneration_) return;
    self->replaceEntries(std::move(entries));
    self->loading_ = false;
    emit self->stateChanged();
  });
}

QString LogsViewModel::copyText(const std::vector<AppLogEntry>& entries) {
  QStringList lines;
  lines.reserve(static_cast<qsizetype>(entries.size()));
  for (const auto& e : entries)
    lines.append(e.createdAt.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QStringLiteral(" +0000 [") +
                 rawValue(e.level) + QStringLiteral("] ") + e.source + QStringLiteral(": ") + e.message);
  return lines.join(QLatin1Char('\n'));
}

QString LogsViewModel::copyStatusText(int copied) {
  return QStringLiteral("Copied %1 log line%2 to the clipboard.").arg(copied).arg(copied == 1 ? "" : "s");
}

// Fetches up to kCopyFetchLimit entries of its own, so the copy may hold more than the rows on
// screen.
void LogsViewModel::copyAll() {
  loading_ = true;
  copyStatus_.reset();
  emit stateChanged();
  const quint64 generation = ++loadGeneration_;
  QPointer<LogsViewModel> self(this);
  futures::then(this, fetch(kCopyFetchLimit), [self, generation](std::vector<AppLogEntry> entries) {
    if (!self) return;
    // The clipboard and the status text are filled even when a newer load has taken over the list;
    // only the rows, the limit and loading_ are left to that load.
    if (auto* clipboard = QGuiApplication::clipboard()) clipboard->setText(copyText(entries));
    // Counted before the entries are moved into the list, as the status text needs the number
    // afterwards.
    const int fetched = static_cast<int>(entries.size());
    if (generation == self->loadGeneration_) {
      self->replaceEntries(std::move(entries));
      // The limit grows to cover the rows now shown but does not shrink: from 100, 350 fetched
      // lines under the cap make it 350, and 40 leave it at 100.
      self->displayLimit_ = std::max(self->displayLimit_, std::min(fetched, kCopyFetchLimit));
      self->loading_ = false;
    }
    self->copyStatus_ = copyStatusText(fetched);
    emit self->stateChanged();
  });
}

void LogsViewModel::pageFurther() {
  // Raises the limit by one page and fetches everything again from the start, not just the added
  // page.
  displayLimit_ += kPageStep;
  reload(false);
}

void LogsViewModel::clearLogs() {
  if (!model_) return;
  loading_ = true;
  emit stateChanged();
  // The model's own clear gives nothing to wait on; the list must be read after the delete and
  // its log line, so the same steps run here in order.
  auto store = model_->store();
  QPointer<LogsViewModel> self(this);
  QPointer<AppLogging> logging(model_->logging());
  auto cleared = model_->runOnCore([store] { store->deleteAllLogs(); });
  futures::then(this, cleared, [self, logging](QFuture<void> done) {
    if (!self || !logging) return;
    if (const auto failure = futures::failureOf(done)) {
      logging->setLastErrorMessage(QStringLiteral("Could not clear logs: ") + userText(failure));
      // The list is read again after a failure too, which also ends the loading state set above.
      return self->reload(true);
    }
    // Logged after the delete, or the line would be deleted with the rest; the reload waits for it
    // so that the fresh list can show it.
    auto logged = logging->log(AppLogLevel::info, QStringLiteral("logs.clear"), QStringLiteral("Logs cleared."));
    futures::then(self.data(), logged, [self] {
      if (self) self->reload(true);
    });
  });
}

void LogsViewModel::clearErrorBannerAndHistory() {
  if (model_) model_->logging()->clearErrorBannerAndHistory();
}

}  // namespace tovrin_app
