// The picker title on its own: the shell carries the same rule, and a program that links both
// libraries takes one of the two objects, never both.
#include "tovrin_app_accounts/account_labels.hpp"

namespace tovrin_app {

QString accountPickerTitle(const Account& account) {
  const QString name = QString::fromStdString(account.displayName).trimmed();
  const QString address = QString::fromStdString(account.emailAddress).trimmed();
  if (name.isEmpty() || name.compare(address, Qt::CaseInsensitive) == 0) return address;
  return name;
}

}  // namespace tovrin_app
