// The log gate, the start-up buffer, the error text's change hook and the log settings.
#include "tovrin_app_model/app_logging.hpp"

#include <QDateTime>
#include <QMetaObject>
#include <QTimeZone>
#include <algorithm>
#include <chrono>

#include "tovrin_app/ids.hpp"
#include "tovrin_app_platform/app_clock.hpp"
#include "tovrin_app_model/core_pool.hpp"
#include "tovrin_app_platform/future_support.hpp"
#include "tovrin_app_platform/log_redactor.hpp"

namespace tovrin_app {

namespace {

// The loaders and the setters share these keys. A renamed key would leave the user's stored value
// unread, and the setting would fall back to its default.
const QString kRetentionKey = QStringLiteral("TovrinMail.logsRetentionDays");
const QString kMinimumLevelKey = QStringLiteral("TovrinMail.logMinimumLevel");
const QString kShowBannersKey = QStringLiteral("TovrinMail.showErrorBanners");
const QString kShowContextKey = QStringLiteral("TovrinMail.logsShowContextJSON");

bool storedBoolean(const QVariant& value) {
  // Only a value stored as a Boolean counts; anything else reads as off.
  return value.typeId() == QMetaType::Bool && value.toBool();
}

Instant toInstant(const QDateTime& when) {
  const qint64 ms = when.toMSecsSinceEpoch();
  return instantFromUnixMillis(ms);
}

// Calendar-day arithmetic in local time, so a daylight-saving change does not shift the cut.
Instant retentionCutoff(int days) { return toInstant(AppClock::nowLocal().addDays(-days)); }

}  // namespace

// ---- error history model

int ErrorHistoryModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(entries_.size());
}

QVariant ErrorHistoryModel::data(const QModelIndex& index, int role) const {
  // Row 0 is the newest entry: with 5 entries, row 0 reads position 4 and row 4 reads position 0.
  // A row past the end or another role gives an empty value.
  if (!index.isValid() || index.row() >= entries_.size() || role != static_cast<int>(Role::entry)) return {};
  return entries_.at(entries_.size() - 1 - index.row());  // newest first
}

QHash<int, QByteArray> ErrorHistoryModel::roleNames() const { return {{static_cast<int>(Role::entry), "entry"}}; }

void ErrorHistoryModel::appended(const QString& entry) {
  // The entry is stored at the end, yet views are told of a new row 0, because data() reverses the
  // order.
  beginInsertRows({}, 0, 0);
  entries_.append(entry);
  endInsertRows();
}

void ErrorHistoryModel::removedOldest(int count) {
  if (count <= 0) return;
  const int rows = static_cast<int>(entries_.size());
  // With 52 entries and a count of 2, rows 50 to 51 are announced while positions 0 to 1 are
  // removed. A count of 0 has to return earlier, as it would announce a range that ends before it
  // starts.
  beginRemoveRows({}, rows - count, rows - 1);  // the oldest are the last rows
  entries_.remove(0, count);
  endRemoveRows();
}

void ErrorHistoryModel::cleared() {
  beginResetModel();
  entries_.clear();
  endResetModel();
}

// ---- logging

AppLogging::AppLogging(Preferences& preferences, QThreadPool& corePool, QObject* parent)
    : QObject(parent), preferences_(preferences), pool_(corePool), history_(this) {
  // The fields are filled directly, not through the setters, so loading neither writes the
  // preferences back nor emits a signal nor logs a line.
  logsRetentionDays_ = loadLogsRetentionDays(preferences);
  logMinimumLevel_ = loadLogMinimumLevel(preferences);
  showErrorBanners_ = loadShowErrorBanners(preferences);
  logsShowContextJSON_ = loadLogsShowContextJSON(preferences);
}

void AppLogging::setStore(std::shared_ptr<MailStore> store) { store_ = std::move(store); }

int AppLogging::loadLogsRetentionDays(Preferences& preferences) {
  bool ok = false;
  const int days = preferences.value(kRetentionKey).toInt(&ok);
  // Text that is not a number, a missing value, 0 and negative values all give 7 days.
  return ok && days >= 1 ? days : 7;
}

AppLogLevel AppLogging::loadLogMinimumLevel(Preferences& preferences) {
  const QVariant value = preferences.value(kMinimumLevelKey);
  // The level is kept as text. A value of another type, or a text that names no level, falls back
  // to error.
  if (value.typeId() != QMetaType::QString) return AppLogLevel::error;
  return appLogLevelFromRaw(value.toString()).value_or(AppLogLevel::error);
}

bool AppLogging::loadShowErrorBanners(Preferences& preferences) {
  return storedBoolean(preferences.value(kShowBannersKey));
}

bool AppLogging::loadLogsShowContextJSON(Preferences& preferences) {
  return storedBoolean(preferences.value(kShowContextKey));
}

QFuture<void> AppLogging::writeToStore(std::vector<AppLogEntry> entries) {
  // The task works on its own shared pointer, so a later setStore() neither closes the store under
  // it nor redirects its lines.
  auto store = store_;
  if (!store) return QtFuture::makeReadyFuture();
  return runOnPool(pool_, [store, entries = std::move(entries)] {
    // The try block sits inside the loop, so one refused entry does not stop the ones after it.
    for (const auto& entry : entries) {
      try {
        store->appendLog(entry);
      } catch (...) {
        // A line the store refuses is lost; logging must never fail its caller.
      }
    }
  });
}

QFuture<void> AppLogging::log(AppLogLevel level, const QString& source, const QString& message,
                              const std::optional<QString>& contextJSON) {
  // A line whose severity equals the minimum passes. A dropped line still returns a finished
  // future, so callers can chain on it either way.
  if (severity(level) < severity(logMinimumLevel_)) return QtFuture::makeReadyFuture();
  AppLogEntry entry;
  entry.createdAt = AppClock::nowUtc();
  entry.level = level;
  entry.source = source;
  // Redaction comes before the choice between buffer and store, so the message and context waiting
  // in pending_ are already redacted.
  entry.message = LogRedactor::redact(message);
  if (contextJSON) entry.contextJSON = LogRedactor::redact(*contextJSON);
  if (storeReady_) return writeToStore({std::move(entry)});
  // Until markStoreReady() runs, lines wait here in call order, and the oldest go first once the
  // limit is passed. Each keeps the time of its log() call, not that of the later write.
  pending_.push_back(std::move(entry));
  while (pending_.size() > static_cast<std::size_t>(kPendingLogLimit)) pending_.pop_front();
  return QtFuture::makeReadyFuture();
}

QFuture<void> AppLogging::markStoreReady() {
  // Set before the buffer is emptied, so from here on log() writes straight to the store. A
  // repeated call finds nothing pending and returns a finished future.
  storeReady_ = true;
  if (pending_.empty()) return QtFuture::makeReadyFuture();
  // Moving the elements out leaves emptied entries behind in pending_, hence the clear() that
  // follows. The oldest line is still written first.
  std::vector<AppLogEntry> taken(std::make_move_iterator(pending_.begin()), std::make_move_iterator(pending_.end()));
  pending_.clear();
  return writeToStore(std::move(taken));
}

QFuture<void> AppLogging::purgeOldLogs() {
  auto store = store_;
  if (!store) return QtFuture::makeReadyFuture();
  // The cutoff is worked out before the task is queued, so the pool thread reads no member that a
  // setter could be changing.
  const Instant cutoff = retentionCutoff(logsRetentionDays_);
  return runOnPool(pool_, [store, cutoff] {
    try {
      store->purgeLogs(cutoff);
    } catch (...) {
      // A failed purge is retried at the next start or retention change.
    }
  });
}

QFuture<std::vector<AppLogEntry>> AppLogging::fetchLogsForUI(int limit) {
  auto store = store_;
  if (!store) return QtFuture::makeReadyFuture(std::vector<AppLogEntry>{});
  const Instant cutoff = retentionCutoff(logsRetentionDays_);
  // A limit of 0 or less asks the store for one row.
  const std::int64_t rows = std::max(limit, 1);
  return runOnPool(pool_, [store, cutoff, rows] {
    try {
      return store->listLogs(cutoff, rows);
    } catch (...) {
      return std::vector<AppLogEntry>{};
    }
  });
}

void AppLogging::clearLogs() {
  auto store = store_;
  if (!store) return;
  // The task does not catch a store exception: it travels in the future, and failureText() turns
  // it into text for the user. The success line is logged only after the deletion, so it is not
  // deleted with the rest.
  futures::then(this, runOnPool(pool_, [store] { store->deleteAllLogs(); }), [this](QFuture<void> done) {
    const QString failure = failureText(done);
    if (failure.isEmpty())
      log(AppLogLevel::info, QStringLiteral("logs.clear"), QStringLiteral("Logs cleared."));
    else
      setLastErrorMessage(QStringLiteral("Could not clear logs: ") + failure);
  });
}

void AppLogging::clearErrorBannerAndHistory() {
  setLastErrorMessage(std::nullopt);
  if (!recentErrors_.isEmpty()) {
    // The string list and the model hold the same entries and must be emptied together, or the
    // rows would no longer match.
    recentErrors_.clear();
    history_.cleared();
    emit recentErrorsChanged();
  }
  log(AppLogLevel::info, QStringLiteral("ui.errors.clear"), QStringLiteral("Cleared banner + error history."));
}

void AppLogging::setLogsRetentionDays(int days) {
  // 0 becomes 1 and 90 becomes 60. The clamped value is what gets stored, compared and announced.
  days = std::clamp(days, 1, 60);
  preferences_.setValue(kRetentionKey, days);
  preferences_.sync();
  if (days != logsRetentionDays_) {
    logsRetentionDays_ = days;
    emit logsRetentionDaysChanged();
  }
  // Before the store is ready no purge is started here; the start-up sequence runs one itself
  // right after markStoreReady().
  if (storeReady_) purgeOldLogs();
}

void AppLogging::setLogMinimumLevel(AppLogLevel level) {
  if (level != logMinimumLevel_) {
    logMinimumLevel_ = level;
    emit logMinimumLevelChanged();
  }
  preferences_.setValue(kMinimumLevelKey, rawValue(level));
  preferences_.sync();
  // The new level already applies to this line, so the line is dropped when the new minimum ranks
  // above info.
  log(AppLogLevel::info, QStringLiteral("logs.level"),
      QStringLiteral("Log minimum level set to ") + rawValue(level) + QStringLiteral("."));
}

void AppLogging::setLogMinimumLevelText(const QString& raw) {
  if (const auto level = appLogLevelFromRaw(raw)) setLogMinimumLevel(*level);
}

void AppLogging::setShowErrorBanners(bool show) {
  // Taken before the flag changes, so that updateBannerVisible() can compare old and new and
  // signal only a real flip.
  const bool before = errorBannerVisible();
  if (show != showErrorBanners_) {
    showErrorBanners_ = show;
    emit showErrorBannersChanged();
  }
  updateBannerVisible(before);
  preferences_.setValue(kShowBannersKey, show);
  preferences_.sync();
  log(AppLogLevel::info, QStringLiteral("ui.banner"),
      show ? QStringLiteral("Error banners enabled.") : QStringLiteral("Error banners disabled."));
}

void AppLogging::setLogsShowContextJSON(bool show) {
  if (show != logsShowContextJSON_) {
    logsShowContextJSON_ = show;
    emit logsShowContextJSONChanged();
  }
  preferences_.setValue(kShowContextKey, show);
  preferences_.sync();
}

void AppLogging::updateBannerVisible(bool before) {
  if (before != errorBannerVisible()) emit errorBannerVisibleChanged();
}

void AppLogging::clearLastErrorMessage(ErrorOrigin origin) {
  // A general message can be cleared by any origin, while one from another specific origin stays.
  if (lastErrorMessage_ && (lastErrorOrigin_ == origin || lastErrorOrigin_ == ErrorOrigin::general))
    setLastErrorMessage(std::nullopt);
}

QString AppLogging::lastErrorMessageFor(ErrorOrigin origin) const {
  if (lastErrorOrigin_ != origin && lastErrorOrigin_ != ErrorOrigin::general) return {};
  return lastErrorMessageText();
}

void AppLogging::setLastErrorMessage(const std::optional<QString>& message, ErrorOrigin origin) {
  const std::optional<QString> old = lastErrorMessage_;
  const ErrorOrigin oldOrigin = lastErrorOrigin_;
  const bool before = errorBannerVisible();
  lastErrorMessage_ = message;
  // Clearing resets the origin to general, so clearing twice in a row emits nothing the second
  // time.
  lastErrorOrigin_ = message ? origin : ErrorOrigin::general;
  // The same text from a different origin is announced too, because lastErrorMessageFor() answers
  // by origin.
  if (old != message || oldOrigin != lastErrorOrigin_) emit lastErrorMessageChanged();
  updateBannerVisible(before);

  // Change hook: a repeated or merely re-spaced text is not recorded twice in a row.
  if (!message) return;
  const QString trimmed = message->trimmed();
  if (trimmed.isEmpty()) return;
  // "Offline" followed by " Offline " updates the message but adds no history entry. After a clear
  // in between, old is empty and the same text is recorded again.
  if (old && old->trimmed() == trimmed) return;
  // Both calls are queued, so they run from the event loop after this setter has returned, history
  // first and log line second. With this as their context, they are dropped if the object is
  // destroyed before then.
  QMetaObject::invokeMethod(
      this, [this, trimmed] { recordError(trimmed); }, Qt::QueuedConnection);
  QMetaObject::invokeMethod(
      this, [this, trimmed] { log(AppLogLevel::error, QStringLiteral("ui.banner"), trimmed); }, Qt::QueuedConnection);
}

void AppLogging::recordError(const QString& trimmed) {
  const QString stamp = AppClock::nowLocal().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
  const QString entry = QLatin1Char('[') + stamp + QStringLiteral("] ") + trimmed;
  recentErrors_.append(entry);
  history_.appended(entry);
  // Entries arrive one at a time, so the excess is normally 1. The same number is cut from the
  // list and the model to keep them equal.
  const int excess = static_cast<int>(recentErrors_.size()) - kRecentErrorLimit;
  if (excess > 0) {
    recentErrors_.remove(0, excess);
    history_.removedOldest(excess);
  }
  emit recentErrorsChanged();
}

}  // namespace tovrin_app
