/*
 * Holds out-of-office settings as a plain value compared field by field, with the audience enum
 * tied to its wire names by position.
 */
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tovrin_domain/time.hpp"
#include "tovrin_domain/wire_names.hpp"

namespace tovrin_domain {

enum class OutOfOfficeAudience : std::int32_t { all = 0, internalOnly = 1, externalOnly = 2 };
template <>
struct WireNames<OutOfOfficeAudience> {
  // Indexed by the enum's value, so internalOnly (1) gives names[1]; an audience added without a
  // name here makes to_wire_name return an empty view.
  static constexpr std::array<std::string_view, 3> names{"all", "internalOnly", "externalOnly"};
};

// Fields in JSON key order (8); the initialisers are the defaults of missing keys.
struct OutOfOfficeSettings {
  bool is_enabled = false;
  std::string internal_message;
  std::string external_message;
  OutOfOfficeAudience audience = OutOfOfficeAudience::all;
  std::optional<Timestamp> starts_at;
  std::optional<Timestamp> ends_at;
  bool decline_meeting_invitations = false;
  std::string decline_meeting_invitation_message;

  friend bool operator==(const OutOfOfficeSettings&, const OutOfOfficeSettings&) = default;
};

}  // namespace tovrin_domain
