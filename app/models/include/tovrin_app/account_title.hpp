#pragma once
// How an account is named in pickers and menus, in one place for every screen.

#include <QString>

#include "tovrin_app/account.hpp"

namespace tovrin_app {

// The trimmed display name, or the trimmed address when the name is blank or is the address.
QString accountPickerTitle(const Account& account);

}  // namespace tovrin_app
