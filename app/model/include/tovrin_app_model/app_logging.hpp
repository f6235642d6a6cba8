#pragma once
// The application's diagnostic log, the user-visible error text with its short history, and the
// four settings that govern them. Lines pass a level gate, are redacted, and go to the store's
// log table on the core pool; until the store is ready they wait in a buffer of the newest 200.
// Lives on the GUI thread; never calls the store on it.
//
// States: buffering (store not ready: admitted lines go to the buffer) -> storing (markStoreReady
// was called: the buffer is flushed once, lines go straight to the store). Never back.

#include <QAbstractListModel>
#include <QFuture>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QThreadPool>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "tovrin_app/mail_store.hpp"
#include "tovrin_app_platform/app_group.hpp"
#include "tovrin_app_platform/app_log.hpp"

namespace tovrin_app {

// The error history for the banner's history sheet, newest first.
class ErrorHistoryModel : public QAbstractListModel {
  Q_OBJECT
 public:
  enum class Role { entry = Qt::UserRole + 1 };
  using QAbstractListModel::QAbstractListModel;
  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;
  // Mirrors the history (oldest first) after an append or a clear.
  void appended(const QString& entry);
  void removedOldest(int count);
  void cleared();

 private:
  QStringList entries_;  // oldest first
};

// The screen a last error belongs to. A screen shows its own errors and untagged ones, never
// another screen's (a reminders failure is not the Contacts screen's business).
enum class ErrorOrigin { general, calendar, reminders, contacts };

class AppLogging : public QObject {
  Q_OBJECT
  Q_PROPERTY(int logsRetentionDays READ logsRetentionDays WRITE setLogsRetentionDays NOTIFY logsRetentionDaysChanged)
  Q_PROPERTY(
      QString logMinimumLevel READ logMinimumLevelText WRITE setLogMinimumLevelText NOTIFY logMinimumLevelChanged)
  Q_PROPERTY(bool showErrorBanners READ showErrorBanners WRITE setShowErrorBanners NOTIFY showErrorBannersChanged)
  Q_PROPERTY(
      bool logsShowContextJSON READ logsShowContextJSON WRITE setLogsShowContextJSON NOTIFY logsShowContextJSONChanged)
  Q_PROPERTY(QString lastErrorMessage READ lastErrorMessageText NOTIFY lastErrorMessageChanged)
  Q_PROPERTY(bool errorBannerVisible READ errorBannerVisible NOTIFY errorBannerVisibleChanged)
  Q_PROPERTY(QStringList recentErrors READ recentErrors NOTIFY recentErrorsChanged)
  Q_PROPERTY(QAbstractListModel* errorHistory READ errorHistory CONSTANT)

 public:
  static constexpr int kPendingLogLimit = 200;
  static constexpr int kRecentErrorLimit = 80;

  // Reads the four settings from `preferences` (which must outlive this object).
  AppLogging(Preferences& preferences, QThreadPool& corePool, QObject* parent = nullptr);

  // The store that ready lines go to; set once the store is open.
  void setStore(std::shared_ptr<MailStore> store);

  // Gate, redact, then store (on the core pool) or buffer. The future finishes when the line is
  // stored, buffered or dropped; a store error loses the line silently.
  QFuture<void> log(AppLogLevel level, const QString& source, const QString& message,
                    const std::optional<QString>& contextJSON = std::nullopt);
  // From then on lines go to the store; the buffered ones are written first, oldest first.
  QFuture<void> markStoreReady();
  bool logsStoreReady() const { return storeReady_; }
  const std::deque<AppLogEntry>& pendingLogs() const { return pending_; }
  QFuture<void> purgeOldLogs();
  // The newest rows within the retention, at most max(limit, 1); empty when the store fails.
  QFuture<std::vector<AppLogEntry>> fetchLogsForUI(int limit);
  Q_INVOKABLE void clearLogs();
  Q_INVOKABLE void clearErrorBannerAndHistory();

  int logsRetentionDays() const { return logsRetentionDays_; }
  void setLogsRetentionDays(int days);
  AppLogLevel logMinimumLevel() const { return logMinimumLevel_; }
  void setLogMinimumLevel(AppLogLevel level);
  QString logMinimumLevelText() const { return rawValue(logMinimumLevel_); }
  void setLogMinimumLevelText(const QString& raw);
  bool showErrorBanners() const { return showErrorBanners_; }
  void setShowErrorBanners(bool show);
  bool logsShowContextJSON() const { return logsShowContextJSON_; }
  void setLogsShowContextJSON(bool show);

  const std::optional<QString>& lastErrorMessage() const { return lastErrorMessage_; }
  QString lastErrorMessageText() const { return lastErrorMessage_.value_or(QString()); }
  // Every assignment runs the change hook: a new non-blank text is added to the history and
  // logged at error level, shortly after (on the next turn of the event loop).
  void setLastErrorMessage(const std::optional<QString>& message, ErrorOrigin origin = ErrorOrigin::general);
  // Clears the last error when it is `origin`'s or untagged, never another screen's.
  void clearLastErrorMessage(ErrorOrigin origin);
  ErrorOrigin lastErrorOrigin() const { return lastErrorOrigin_; }
  // The last error when it is `origin`'s or untagged; empty when it belongs to another screen.
  QString lastErrorMessageFor(ErrorOrigin origin) const;
  // The banner's dismiss action.
  Q_INVOKABLE void dismissError() { setLastErrorMessage(std::nullopt); }
  bool errorBannerVisible() const { return showErrorBanners_ && !lastErrorMessageText().isEmpty(); }
  QStringList recentErrors() const { return recentErrors_; }
  QAbstractListModel* errorHistory() { return &history_; }

  static AppLogLevel loadLogMinimumLevel(Preferences& preferences);
  static bool loadShowErrorBanners(Preferences& preferences);
  static bool loadLogsShowContextJSON(Preferences& preferences);
  static int loadLogsRetentionDays(Preferences& preferences);

 signals:
  void logsRetentionDaysChanged();
  void logMinimumLevelChanged();
  void showErrorBannersChanged();
  void logsShowContextJSONChanged();
  void lastErrorMessageChanged();
  void errorBannerVisibleChanged();
  void recentErrorsChanged();

 private:
  QFuture<void> writeToStore(std::vector<AppLogEntry> entries);
  void recordError(const QString& trimmed);
  void updateBannerVisible(bool before);

  Preferences& preferences_;
  QThreadPool& pool_;
  std::shared_ptr<MailStore> store_;
  bool storeReady_ = false;
  std::deque<AppLogEntry> pending_;
  int logsRetentionDays_ = 7;
  AppLogLevel logMinimumLevel_ = AppLogLevel::error;
  bool showErrorBanners_ = false;
  bool logsShowContextJSON_ = false;
  std::optional<QString> lastErrorMessage_;
  ErrorOrigin lastErrorOrigin_ = ErrorOrigin::general;
  QStringList recentErrors_;
  ErrorHistoryModel history_;
};

}  // namespace tovrin_app
