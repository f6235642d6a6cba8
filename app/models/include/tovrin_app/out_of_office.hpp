#pragma once
// One account's automatic-reply settings and the rule that says when they are in force.

#include <optional>
#include <string>

#include "tovrin_app/ids.hpp"
#include "tovrin_app/raw_enum.hpp"

namespace tovrin_app {

enum class OutOfOfficeAudience { all, internalOnly, externalOnly };
template <>
struct RawValues<OutOfOfficeAudience> {
  static constexpr std::array<std::string_view, 3> names{"all", "internalOnly", "externalOnly"};
};

struct OutOfOfficeSettings {
  bool isEnabled = false;
  std::string internalMessage;
  std::string externalMessage;
  OutOfOfficeAudience audience = OutOfOfficeAudience::all;
  std::optional<Instant> startsAt;
  std::optional<Instant> endsAt;
  bool declineMeetingInvitations = false;
  std::string declineMeetingInvitationMessage;

  // Start inclusive, end exclusive; an absent bound leaves that side open.
  bool isActive(Instant at) const {
    if (!isEnabled) return false;
    if (startsAt && at < *startsAt) return false;
    if (endsAt && at >= *endsAt) return false;
    return true;
  }
  friend bool operator==(const OutOfOfficeSettings&, const OutOfOfficeSettings&) = default;
};

}  // namespace tovrin_app
