#pragma once
// One application log event and its severity, with their JSON forms.

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <optional>
#include <vector>

namespace tovrin_app {

enum class AppLogLevel { debug, info, warning, error };

QString rawValue(AppLogLevel l);
std::optional<AppLogLevel> appLogLevelFromRaw(const QString& raw);  // exact text only
const std::vector<AppLogLevel>& allAppLogLevels();
int severity(AppLogLevel l);  // 0 for debug ... 3 for error

struct AppLogEntry {
  qint64 id = 0;  // 0 until stored
  QDateTime createdAt;
  AppLogLevel level = AppLogLevel::info;
  QString source;
  QString message;
  std::optional<QString> contextJSON;

  bool operator==(const AppLogEntry&) const = default;

  // "createdAt" as ISO 8601 UTC text; "contextJSON" only when present.
  QJsonObject toJson() const;
  // Also reads "created_at" and "context_json"; nothing on a missing or mistyped field.
  static std::optional<AppLogEntry> fromJson(const QJsonObject& o);
};

}  // namespace tovrin_app
