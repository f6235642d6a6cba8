#pragma once
// The two exports of this part of the application: an account's synced contacts as a vCard
// file the user chose (there is no system address book to write into), and the redacted
// diagnostics report shown in the file manager. Each answers the banner text: empty on
// success. File work is bounded (a few hundred kilobytes at most) but still belongs on a
// worker thread, not the GUI thread.

#include <QString>
#include <functional>
#include <optional>
#include <unordered_map>
#include <vector>

#include "tovrin_app/account.hpp"
#include "tovrin_app/task_contact.hpp"

namespace tovrin_app::ComposeExports {

// vCard 3.0 text: one card per contact, values escaped, lines folded at 75 octets, CRLF.
QString vCardText(const std::vector<Contact>& contacts, const QString& accountLabel);

// Writes the selected account's loaded contacts to `path` atomically (QSaveFile).
QString exportContacts(const std::optional<AccountID>& selectedAccountId,
                       const std::unordered_map<AccountID, std::vector<Contact>>& contactsByAccount,
                       const std::vector<Account>& accounts, const QString& path);

// Writes the report and asks the file manager to show it (nothing: the desktop's own way).
QString exportDiagnostics(const std::vector<Account>& accounts, const std::optional<QString>& lastError,
                          const std::function<void(const QString& path)>& reveal = {});

}  // namespace tovrin_app::ComposeExports
