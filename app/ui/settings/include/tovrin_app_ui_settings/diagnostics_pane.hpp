#pragma once
// The "Diagnostics" group and its log viewer. The group's controls go through the model's logging
// object (which stores and logs each change); the export writes the redacted report on the core
// pool and shows it in the file manager. The viewer lists the stored log, newest first, pages
// further back, copies, clears after asking, and sets the retention: a step of the stepper only
// changes what it shows, and the new value is stored (purging older entries) when committed.

#include <QtQml/qqmlregistration.h>

#include <QAbstractListModel>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

#include "tovrin_app_model/app_model.hpp"
#include "tovrin_app_platform/app_log.hpp"

namespace tovrin_app {

class DiagnosticsPaneSettings : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(tovrin_app::AppModel* model READ model WRITE setModel NOTIFY changed)
  // 0 "Errors only", 1 "Warnings + errors", 2 "Info + warnings + errors"; -1 for a level not offered.
  Q_PROPERTY(int levelIndex READ levelIndex NOTIFY changed)
  Q_PROPERTY(bool exporting READ exporting NOTIFY changed)

 public:
  explicit DiagnosticsPaneSettings(QObject* parent = nullptr);
  AppModel* model() const { return model_; }
  void setModel(AppModel* model);
  int levelIndex() const;
  Q_INVOKABLE void setLevelIndex(int index);
  bool exporting() const { return exporting_; }
  // Writes the report on the core pool; on success the file manager shows it, on failure the
  // error line says why. Finishes with the report's path (empty on failure).
  Q_INVOKABLE void exportDiagnostics();
  QFuture<QString> exportDiagnosticsReporting();

  // How the written report is shown (tests); unset: the file manager over D-Bus, else the folder.
  static void setRevealForTesting(std::function<void(const QString& path)> reveal);
  static void revealInFileManager(const QString& path);

 signals:
  void changed();

 private:
  QPointer<AppModel> model_;
  bool exporting_ = false;
};

class LogsViewModel : public QAbstractListModel {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(tovrin_app::AppModel* model READ model WRITE setModel NOTIFY stateChanged)
  Q_PROPERTY(int count READ count NOTIFY stateChanged)
  Q_PROPERTY(int displayLimit READ displayLimit NOTIFY stateChanged)
  Q_PROPERTY(bool loading READ loading NOTIFY stateChanged)
  Q_PROPERTY(QString copyStatus READ copyStatus NOTIFY stateChanged)
  Q_PROPERTY(bool canPageFurther READ canPageFurther NOTIFY stateChanged)
  Q_PROPERTY(int retentionDays READ retentionDays WRITE setRetentionDays NOTIFY stateChanged)
  Q_PROPERTY(QString retentionLabel READ retentionLabel NOTIFY stateChanged)

 public:
  enum class Role { header = Qt::UserRole + 1, message, contextJSON };
  static constexpr int kPageStep = 200;
  static constexpr int kCopyFetchLimit = 5000;

  explicit LogsViewModel(QObject* parent = nullptr);
  ~LogsViewModel() override;

  AppModel* model() const { return model_; }
  void setModel(AppModel* model);
  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

  int count() const { return static_cast<int>(entries_.size()); }
  int displayLimit() const { return displayLimit_; }
  bool loading() const { return loading_; }
  QString copyStatus() const { return copyStatus_.value_or(QString()); }
  bool canPageFurther() const { return count() >= displayLimit_; }

  // The stepper's value: shown at once, stored only by commitRetention().
  int retentionDays() const;
  void setRetentionDays(int days);
  QString retentionLabel() const;
  // Stores the shown retention when it differs from the stored one; the model then purges.
  Q_INVOKABLE void commitRetention();

  Q_INVOKABLE void reload(bool resetLimit);
  Q_INVOKABLE void copyAll();
  Q_INVOKABLE void pageFurther();
  // After the user confirmed: every entry deleted, then the list read again.
  Q_INVOKABLE void clearLogs();
  Q_INVOKABLE void clearErrorBannerAndHistory();

  // The copied text: one line per entry, in the order given, without context.
  static QString copyText(const std::vector<AppLogEntry>& entries);
  static QString copyStatusText(int copied);

 signals:
  void stateChanged();

 private:
  void replaceEntries(std::vector<AppLogEntry> entries);
  QFuture<std::vector<AppLogEntry>> fetch(int limit);

  QPointer<AppModel> model_;
  std::vector<AppLogEntry> entries_;
  int displayLimit_ = kPageStep;
  bool loading_ = false;
  std::optional<QString> copyStatus_;
  std::optional<int> pendingRetention_;
  quint64 loadGeneration_ = 0;
};

}  // namespace tovrin_app
