/*
 * Picks an account's label: the trimmed display name, or the address when that name is blank or
 * merely repeats it.
 */
#include "tovrin_app/account_title.hpp"

namespace tovrin_app {

QString accountPickerTitle(const Account& account) {
  const QString name = QString::fromStdString(account.displayName).trimmed();
  const QString address = QString::fromStdString(account.emailAddress).trimmed();
  if (name.isEmpty() || name.compare(address, Qt::CaseInsensitive) == 0) return address;
  return name;
}

}  // namespace tovrin_app
