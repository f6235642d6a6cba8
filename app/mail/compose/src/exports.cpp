/*
 * Passes a reduced account list and the last error to the diagnostics exporter, and returns an
 * empty string on success or a displayable message on failure.
 */
#include "tovrin_app_compose/exports.hpp"

#include <QUuid>

#include "tovrin_app/raw_enum.hpp"
#include "tovrin_app_platform/diagnostics.hpp"

namespace tovrin_app::ComposeExports {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

QString exportDiagnostics(const std::vector<Account>& accounts, const std::optional<QString>& lastError,
                          const std::function<void(const QString& path)>& reveal) {
  QList<DiagnosticsAccount> list;
  // Just the id and provider type are copied from an account; id text that does not parse becomes
  // a null QUuid, not an error.
  for (const auto& a : accounts)
    list.append({QUuid::fromString(q(a.id.uuidString())), q(std::string(rawValue(a.providerType)))});
  try {
    const QString path = DiagnosticsExporter::exportText(list, lastError, QStringLiteral("CoreMailStore"));
    // Inside the try, so a std::exception thrown by the callback is also reported as a failed
    // export.
    if (reveal) reveal(path);
    return {};
  } catch (const std::exception& e) {
    return QStringLiteral("Diagnostics export failed: ") + QString::fromUtf8(e.what());
  }
}

}  // namespace tovrin_app::ComposeExports
