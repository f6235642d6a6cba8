#pragma once
// The Gmail vacation responder settings as the settings service answers them.
#include <optional>
#include <string>

#include "tovrin_wire/reader.hpp"

namespace tovrin_providers_gmail {

// Every field optional; the times stay text (decimal milliseconds since 1970, UTC).
struct VacationDto {
  std::optional<bool> enable_auto_reply;
  std::optional<std::string> response_body_plain_text;
  std::optional<std::string> response_body_html;
  std::optional<bool> restrict_to_contacts;
  std::optional<bool> restrict_to_domain;
  std::optional<std::string> start_time;
  std::optional<std::string> end_time;
  friend bool operator==(const VacationDto&, const VacationDto&) = default;
};

void read(tovrin_wire::Reader& r, VacationDto& v);

}  // namespace tovrin_providers_gmail
