#pragma once
// How an account is named in pickers and in the compose window's From list, and the canonical
// form of a stored account colour (used only to decide whether a colour changed).

#include <QString>
#include <optional>

#include "tovrin_app/account.hpp"

namespace tovrin_app {

QString accountPickerTitle(const Account& account);
QString composeFromPickerLabel(const Account& account);
std::optional<QString> normalizedColorHex(const std::optional<QString>& hex);

}  // namespace tovrin_app
