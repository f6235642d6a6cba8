#include "tovrin_app_compose/exports.hpp"

#include <QByteArray>
#include <QSaveFile>
#include <QStringList>
#include <QUuid>

#include "tovrin_app/raw_enum.hpp"
#include "tovrin_app_platform/diagnostics.hpp"

namespace tovrin_app::ComposeExports {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

// Text values: backslash, comma, semicolon and line breaks escaped so no value can start a
// property or a card of its own.
QString escapedValue(const QString& value) {
  QString out;
  out.reserve(value.size());
  for (qsizetype i = 0; i < value.size(); ++i) {
    const QChar c = value.at(i);
    if (c == QLatin1Char('\\')) out += QLatin1String("\\\\");
    else if (c == QLatin1Char(',')) out += QLatin1String("\\,");
    else if (c == QLatin1Char(';')) out += QLatin1String("\\;");
    else if (c == QLatin1Char('\r')) {
      if (i + 1 < value.size() && value.at(i + 1) == QLatin1Char('\n')) ++i;
      out += QLatin1String("\\n");
    } else if (c == QLatin1Char('\n')) out += QLatin1String("\\n");
    else if (c.unicode() < 0x20) continue;
    else out += c;
  }
  return out;
}

// Folds a content line at 75 octets without splitting a UTF-8 sequence.
QByteArray folded(const QString& line) {
  const QByteArray utf8 = line.toUtf8();
  QByteArray out;
  int width = 0;
  for (qsizetype i = 0; i < utf8.size();) {
    int len = 1;
    const auto b = static_cast<unsigned char>(utf8.at(i));
    if (b >= 0xf0) len = 4;
    else if (b >= 0xe0) len = 3;
    else if (b >= 0xc0) len = 2;
    if (width + len > 75) {
      out += "\r\n ";
      width = 1;
    }
    out += utf8.mid(i, len);
    width += len;
    i += len;
  }
  out += "\r\n";
  return out;
}

}  // namespace

QString vCardText(const std::vector<Contact>& contacts, const QString& accountLabel) {
  QByteArray out;
  for (const auto& c : contacts) {
    out += folded(QStringLiteral("BEGIN:VCARD"));
    out += folded(QStringLiteral("VERSION:3.0"));
    QString fn = q(c.displayName).trimmed();
    if (fn.isEmpty()) fn = (q(c.givenName.value_or("")) + QLatin1Char(' ') + q(c.familyName.value_or(""))).trimmed();
    if (fn.isEmpty() && !c.emails.empty()) fn = q(c.emails.front());
    out += folded(QStringLiteral("FN:") + escapedValue(fn));
    out += folded(QStringLiteral("N:") + escapedValue(q(c.familyName.value_or(""))) + QLatin1Char(';') +
                  escapedValue(q(c.givenName.value_or(""))) + QStringLiteral(";;;"));
    if (c.organization && !c.organization->empty())
      out += folded(QStringLiteral("ORG:") + escapedValue(q(*c.organization)));
    for (const auto& e : c.emails) out += folded(QStringLiteral("EMAIL;TYPE=INTERNET:") + escapedValue(q(e)));
    for (const auto& p : c.phones) out += folded(QStringLiteral("TEL:") + escapedValue(q(p)));
    if (!accountLabel.isEmpty()) out += folded(QStringLiteral("CATEGORIES:") + escapedValue(accountLabel));
    out += folded(QStringLiteral("END:VCARD"));
  }
  return QString::fromUtf8(out);
}

QString exportContacts(const std::optional<AccountID>& selectedAccountId,
                       const std::unordered_map<AccountID, std::vector<Contact>>& contactsByAccount,
                       const std::vector<Account>& accounts, const QString& path) {
  if (!selectedAccountId) return QStringLiteral("Select an account first.");
  const auto it = contactsByAccount.find(*selectedAccountId);
  if (it == contactsByAccount.end() || it->second.empty())
    return QStringLiteral("No contacts to export. Refresh contacts first.");
  QString label = QStringLiteral("Account");
  for (const auto& a : accounts)
    if (a.id == *selectedAccountId) label = q(a.displayName);
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return QStringLiteral("Contacts export failed: ") + file.errorString();
  const QByteArray bytes = vCardText(it->second, label).toUtf8();
  if (file.write(bytes) != bytes.size() || !file.commit())
    return QStringLiteral("Contacts export failed: ") + file.errorString();
  return {};
}

QString exportDiagnostics(const std::vector<Account>& accounts, const std::optional<QString>& lastError,
                          const std::function<void(const QString& path)>& reveal) {
  QList<DiagnosticsAccount> list;
  for (const auto& a : accounts)
    list.append({QUuid::fromString(q(a.id.uuidString())), q(std::string(rawValue(a.providerType)))});
  try {
    const QString path = DiagnosticsExporter::exportText(list, lastError, QStringLiteral("CoreMailStore"));
    if (reveal) reveal(path);
    return {};
  } catch (const std::exception& e) {
    return QStringLiteral("Diagnostics export failed: ") + QString::fromUtf8(e.what());
  }
}

}  // namespace tovrin_app::ComposeExports
