#pragma once
// How an account is named in the compose window's From list (picker titles are in
// tovrin_app/account_title.hpp), and the canonical form of a stored account colour (used only
// to decide whether a colour changed).

#include <QString>
#include <optional>

#include "tovrin_app/account.hpp"
#include "tovrin_app/account_title.hpp"

namespace tovrin_app {

QString composeFromPickerLabel(const Account& account);
std::optional<QString> normalizedColorHex(const std::optional<QString>& hex);

}  // namespace tovrin_app
