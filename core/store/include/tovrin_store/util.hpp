#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace tovrin_store::util {

using Time = std::chrono::sys_time<std::chrono::nanoseconds>;

// RFC 3339 in UTC with the offset "+00:00" and a fraction of 0, 3, 6 or 9 digits,
// so that stored times compare and sort as text.
std::string format_dt(Time t);

// Any RFC 3339 date-time (offset "Z" or +hh:mm, any fraction), converted to UTC.
// Throws StoreError::Message with the fault's description.
Time parse_dt(std::string_view text);

}  // namespace tovrin_store::util
