// Feeds arbitrary bytes to the readers of the Teams and Zoom meeting replies.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tovrin_providers_meetings/teams.hpp"
#include "tovrin_providers_meetings/zoom.hpp"
#include "tovrin_wire/reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  try {
    (void)tovrin_providers_meetings::TeamsMeetingWire::from_json(input);
  } catch (const tovrin_wire::JsonError&) {
  }
  try {
    (void)tovrin_providers_meetings::ZoomMeetingWire::from_json(input);
  } catch (const tovrin_wire::JsonError&) {
  }
  return 0;
}
