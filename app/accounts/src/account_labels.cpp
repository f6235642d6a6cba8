#include "tovrin_app_accounts/account_labels.hpp"

namespace tovrin_app {

QString composeFromPickerLabel(const Account& account) {
  const QString address = QString::fromStdString(account.emailAddress).trimmed();
  const QString sender = QString::fromStdString(account.senderDisplayName.value_or(std::string())).trimmed();
  if (sender.isEmpty()) return address;
  return sender + QStringLiteral(" <") + address + QLatin1Char('>');
}

std::optional<QString> normalizedColorHex(const std::optional<QString>& hex) {
  if (!hex) return std::nullopt;
  QString t = hex->trimmed();
  if (t.isEmpty()) return std::nullopt;
  if (t.startsWith(QLatin1Char('#'))) t.remove(0, 1);
  return t.toUpper();
}

}  // namespace tovrin_app
