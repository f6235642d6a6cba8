#pragma once
// A short support report: the store, the accounts by id and provider kind, and the last error
// after redaction. Written to the user's cache folder, readable by the user only.

#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>
#include <optional>
#include <stdexcept>

#include "tovrin_app_platform/app_clock.hpp"

namespace tovrin_app {

struct DiagnosticsAccount {
  QUuid id;
  QString providerRawValue;  // "microsoftGraph", "gmail", "imapSmtp" or "exchangeEws"
};

class DiagnosticsExportError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

namespace DiagnosticsExporter {

// The report's text, lines joined by line feeds.
QString reportText(const QList<DiagnosticsAccount>& accounts, const std::optional<QString>& lastError,
                   const QString& storeDescription);
// Writes the report to <cache>/TovrinMailDiagnostics/diagnostics-<seconds>.txt (folder 0700,
// file 0600, replacing a file of that name) and returns its path; throws DiagnosticsExportError.
QString exportText(const QList<DiagnosticsAccount>& accounts, const std::optional<QString>& lastError,
                   const QString& storeDescription, const QDateTime& now = AppClock::nowUtc());

}  // namespace DiagnosticsExporter

}  // namespace tovrin_app
