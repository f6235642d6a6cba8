#pragma once

#include <string>
#include <string_view>

namespace tovrin_security {

// Masks bearer tokens and Authorization header values in one log line.
std::string redact_log_line(std::string_view line);

}  // namespace tovrin_security
