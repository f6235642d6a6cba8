/*
 * Turns log entries and their levels into JSON and back. Besides the names toJson writes, fromJson
 * takes underscore spellings of the date and context keys, and it gives no entry at all when a
 * value it needs is missing or of the wrong kind.
 */
#include "tovrin_app_platform/app_log.hpp"

#include <QJsonValue>
#include <cmath>

namespace tovrin_app {

QString rawValue(AppLogLevel l) {
  switch (l) {
    case AppLogLevel::debug:
      return QStringLiteral("debug");
    case AppLogLevel::info:
      return QStringLiteral("info");
    case AppLogLevel::warning:
      return QStringLiteral("warning");
    case AppLogLevel::error:
      return QStringLiteral("error");
  }
  return {};
}

const std::vector<AppLogLevel>& allAppLogLevels() {
  // appLogLevelFromRaw searches this list, so a level left out here could be written but never
  // read back.
  static const std::vector<AppLogLevel> all{AppLogLevel::debug, AppLogLevel::info, AppLogLevel::warning,
                                            AppLogLevel::error};
  return all;
}

std::optional<AppLogLevel> appLogLevelFromRaw(const QString& raw) {
  for (AppLogLevel l : allAppLogLevels()) {
    if (rawValue(l) == raw) return l;
  }
  return std::nullopt;
}

// Rests on the order in which the enum declares its levels, so reordering them changes the
// numbers.
int severity(AppLogLevel l) { return static_cast<int>(l); }

QJsonObject AppLogEntry::toJson() const {
  // The date is written in UTC to the whole second: 10:00:05.700 at two hours east of UTC becomes
  // 08:00:05Z.
  QJsonObject o{{QStringLiteral("id"), id},
                {QStringLiteral("createdAt"), createdAt.toUTC().toString(Qt::ISODate)},
                {QStringLiteral("level"), rawValue(level)},
                {QStringLiteral("source"), source},
                {QStringLiteral("message"), message}};
  if (contextJSON) o.insert(QStringLiteral("contextJSON"), *contextJSON);
  return o;
}

std::optional<AppLogEntry> AppLogEntry::fromJson(const QJsonObject& o) {
  auto present = [&](const char* key) {
    const QJsonValue v = o.value(QLatin1String(key));
    return !v.isUndefined() && !v.isNull();
  };
  AppLogEntry e;
  if (present("id")) {
    const QJsonValue v = o.value(QStringLiteral("id"));
    // JSON has one kind of number, so wholeness is checked here: 7 and 7.0 pass, 7.5 fails the
    // entry.
    if (!v.isDouble() || std::trunc(v.toDouble()) != v.toDouble()) return std::nullopt;
    e.id = v.toInteger();
  }
  // A null createdAt counts as absent and hands over to created_at, but one of the wrong kind
  // fails the entry without trying the other key.
  const char* dateKey = present("createdAt") ? "createdAt" : "created_at";
  const QJsonValue date = o.value(QLatin1String(dateKey));
  if (!date.isString()) return std::nullopt;
  e.createdAt = QDateTime::fromString(date.toString(), Qt::ISODateWithMs);
  if (!e.createdAt.isValid()) return std::nullopt;
  const QJsonValue level = o.value(QStringLiteral("level"));
  const QJsonValue source = o.value(QStringLiteral("source"));
  const QJsonValue message = o.value(QStringLiteral("message"));
  if (!level.isString() || !source.isString() || !message.isString()) return std::nullopt;
  const auto l = appLogLevelFromRaw(level.toString());
  if (!l) return std::nullopt;
  e.level = *l;
  e.source = source.toString();
  e.message = message.toString();
  for (const char* key : {"contextJSON", "context_json"}) {
    if (!present(key)) continue;
    const QJsonValue v = o.value(QLatin1String(key));
    if (!v.isString()) return std::nullopt;
    e.contextJSON = v.toString();
    break;
  }
  return e;
}

}  // namespace tovrin_app
