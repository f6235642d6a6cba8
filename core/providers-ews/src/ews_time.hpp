#pragma once
// Instants as the EWS requests write them and the replies carry them.
#include <optional>
#include <string>
#include <string_view>

#include "tovrin_domain/time.hpp"

namespace tovrin_providers_ews::ews::detail {

// UTC, whole seconds, "Z": 2024-05-01T07:30:00Z.
std::string format_utc_seconds(tovrin_domain::Timestamp time);

// RFC 3339 (optional fraction, "Z" or a numeric offset) after trimming. When
// `bare_is_utc`, a time without fraction and offset is taken as UTC too.
std::optional<tovrin_domain::Timestamp> parse_rfc3339(std::string_view text, bool bare_is_utc);

}  // namespace tovrin_providers_ews::ews::detail
