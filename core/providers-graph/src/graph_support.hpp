#pragma once
// Helpers private to the Graph calendar, task, rules, contacts, people and reply code.
#include <optional>
#include <string>
#include <string_view>

#include "tovrin_domain/provider_error.hpp"
#include "tovrin_domain/time.hpp"
#include "tovrin_providers_common/text.hpp"
#include "tovrin_providers_graph/graph/reading.hpp"

namespace tovrin_providers_graph::graph::support {

using tovrin_providers_common::text::percent_encode;

// RFC 3339 date-time with a "Z" or numeric offset, converted to UTC.
std::optional<tovrin_domain::Timestamp> parse_rfc3339(std::string_view text);
// "YYYY-MM-DDTHH:MM:SS" with an optional fraction (first nine digits count) and nothing
// after it, taken as UTC.
std::optional<tovrin_domain::Timestamp> parse_local_datetime(std::string_view text);
// "YYYY-MM-DD" at 00:00:00 UTC.
std::optional<tovrin_domain::Timestamp> parse_date(std::string_view text);

// 2024-06-01T08:30:00.000Z (milliseconds cut, not rounded).
std::string format_utc_millis(tovrin_domain::Timestamp t);
// 2024-06-01T08:30:00Z (fraction dropped).
std::string format_utc_seconds(tovrin_domain::Timestamp t);
// 2024-06-01 (the UTC date).
std::string format_utc_date(tovrin_domain::Timestamp t);

// "204 No Content": the number, a blank and the standard reason phrase.
std::string status_with_reason(int status);

// Replies are read by the one reader of the component.
using graph::read_reply;
template <class T>
T read_body(std::string_view body) {
  return read_reply<T>(body);
}

}  // namespace tovrin_providers_graph::graph::support
