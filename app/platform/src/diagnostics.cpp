/*
 * Builds a short plain-text report on the accounts, the store and the last error, and saves it
 * under the cache location. exportText prepares the folder, takes the text from reportText and
 * returns the path of the finished file; each step it checks throws DiagnosticsExportError on
 * failure.
 */
#include "tovrin_app_platform/diagnostics.hpp"

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>
#include <QStringList>

#include "tovrin_app_platform/app_group.hpp"
#include "tovrin_app_platform/log_redactor.hpp"

namespace tovrin_app::DiagnosticsExporter {

QString reportText(const QList<DiagnosticsAccount>& accounts, const std::optional<QString>& lastError,
                   const QString& storeDescription) {
  QStringList lines;
  lines << QStringLiteral("Tovrin Mail diagnostics (redacted)");
  lines << QStringLiteral("Store: ") + storeDescription;
  lines << QStringLiteral("Accounts: ") + QString::number(accounts.size());
  for (const DiagnosticsAccount& a : accounts) {
    lines << QStringLiteral("- id=%1 provider=%2 email=[redacted]").arg(uuidKeyText(a.id), a.providerRawValue);
  }
  // Only this text goes through the redactor; storeDescription is written as given.
  if (lastError) lines << QStringLiteral("Last error: ") + LogRedactor::redact(*lastError);
  return lines.join(QLatin1Char('\n'));
}

QString exportText(const QList<DiagnosticsAccount>& accounts, const std::optional<QString>& lastError,
                   const QString& storeDescription, const QDateTime& now) {
  const QString cache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
  if (cache.isEmpty()) throw DiagnosticsExportError("No cache folder is available");
  const QString folder = cache + QStringLiteral("/TovrinMailDiagnostics");
  // mkpath also succeeds on a folder that already exists, so chmod sets owner-only access on every
  // export.
  if (!QDir().mkpath(folder) || ::chmod(QFile::encodeName(folder).constData(), 0700) != 0)
    throw DiagnosticsExportError(QStringLiteral("The folder %1 could not be created").arg(folder).toStdString());
  // Whole seconds name the file: 90 seconds after the epoch gives diagnostics-90.txt, and a second
  // export within that second replaces the first.
  const QString path =
      folder + QStringLiteral("/diagnostics-") + QString::number(now.toSecsSinceEpoch()) + QStringLiteral(".txt");
  QSaveFile file(path);
  // Access is narrowed before any content is written.
  if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
    throw DiagnosticsExportError(
        QStringLiteral("%1 could not be written: %2").arg(path, file.errorString()).toStdString());
  const QByteArray bytes = reportText(accounts, lastError, storeDescription).toUtf8();
  // The text reaches path only on commit, so a failed write leaves no partial report there.
  if (file.write(bytes) != bytes.size() || !file.commit())
    throw DiagnosticsExportError(
        QStringLiteral("%1 could not be written: %2").arg(path, file.errorString()).toStdString());
  return path;
}

}  // namespace tovrin_app::DiagnosticsExporter
