#pragma once
// The redacted diagnostics report, shown in the file manager; it answers the banner text:
// empty on success. File work is bounded (a few hundred kilobytes at most) but still belongs
// on a worker thread, not the GUI thread. (Contacts go to a vCard file through the Contacts
// screen's export.)

#include <QString>
#include <functional>
#include <optional>
#include <vector>

#include "tovrin_app/account.hpp"

namespace tovrin_app::ComposeExports {

// Writes the report and asks the file manager to show it (nothing: the desktop's own way).
QString exportDiagnostics(const std::vector<Account>& accounts, const std::optional<QString>& lastError,
                          const std::function<void(const QString& path)>& reveal = {});

}  // namespace tovrin_app::ComposeExports
