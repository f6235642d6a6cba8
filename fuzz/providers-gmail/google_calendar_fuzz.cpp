// Feeds arbitrary bytes to the Google Calendar and vacation answer readers and maps what reads.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tovrin_domain/provider_error.hpp"
#include "tovrin_providers_gmail/calendar.hpp"
#include "tovrin_providers_gmail/calendar_records.hpp"
#include "tovrin_providers_gmail/gmail/oof.hpp"

using namespace tovrin_providers_gmail;

// Each answer type is tried on the same bytes in its own try, so one refusal does not hide the
// others. The two time parsers at the end stand outside and must not throw.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  try {
    // The loop binds straight to the items member, which keeps a page returned by value alive
    // until the loop ends.
    for (const auto& item : read_gcal_answer<GCalEventListPage>(input).items) {
      // An item may map to no event; one that does is turned back into a payload.
      if (auto event = map_event(item, {}, "primary")) (void)event_payload(*event);
    }
  } catch (const tovrin_domain::ProviderError&) {
  }
  try {
    for (const auto& item : read_gcal_answer<GCalCalendarListPage>(input).items) {
      (void)map_calendar_list_entry(item, "me@example.invalid");
    }
  } catch (const tovrin_domain::ProviderError&) {
  }
  try {
    (void)map_free_busy(read_gcal_answer<GCalFreeBusyResponse>(input));
  } catch (const tovrin_domain::ProviderError&) {
  }
  try {
    (void)read_gcal_answer<GCalOofListPage>(input);
  } catch (const tovrin_domain::ProviderError&) {
  }
  try {
    // Only settings that decoded are encoded again.
    auto settings = gmail::oof::decode_vacation(input);
    (void)gmail::oof::encode_vacation(settings);
  } catch (const tovrin_domain::ProviderError&) {
  }
  (void)gmail::oof::parse_epoch_millis(input);
  (void)parse_iso8601(input);
  return 0;
}
