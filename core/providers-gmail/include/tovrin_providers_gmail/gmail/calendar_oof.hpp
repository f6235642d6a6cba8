#pragma once
// The out-of-office event the program keeps on the primary Google calendar: found again by
// its private marker property, inserted, patched or deleted to follow the settings.
#include <optional>
#include <string>

#include "tovrin_domain/out_of_office.hpp"
#include "tovrin_domain/time.hpp"
#include "tovrin_providers_gmail/gmail/ops.hpp"

namespace tovrin_providers_gmail::gmail::calendar_oof {

inline constexpr const char* kMarkerKey = "tovrinMailOOF";
inline constexpr const char* kMarkerValue = "1";
inline constexpr const char* kDeclineNone = "declineNone";
inline constexpr const char* kEndNotAfterStart = "Out of office end must be after start for Google Calendar.";

// What the calendar holds of the managed event.
struct CalendarOutOfOfficeState {
  std::optional<std::string> event_id;  // absent: none found
  bool decline_meetings = false;
  std::string decline_message;
  friend bool operator==(const CalendarOutOfOfficeState&, const CalendarOutOfOfficeState&) = default;
};

// The managed event's body for the window [start, end]; ProviderError::ParseFailed when it
// cannot be written.
std::string encode_event(const tovrin_domain::OutOfOfficeSettings& settings, tovrin_domain::Timestamp start,
                         tovrin_domain::Timestamp end);

// The first page (at most five) of the primary calendar's out-of-office events carrying the marker.
std::string list_managed_events_url();

class GmailCalendarOutOfOfficeOps : public GoogleOps {
public:
  explicit GmailCalendarOutOfOfficeOps(tovrin_providers_common::ProviderContext context);

  CalendarOutOfOfficeState load_calendar_state() const;
  // Inserts, patches or deletes the managed event so it follows `settings`.
  void sync_calendar_out_of_office(const tovrin_domain::OutOfOfficeSettings& settings) const;
  void insert_event(std::string body) const;
  void patch_event(const std::string& event_id, std::string body) const;
  void delete_event(const std::string& event_id) const;
};

}  // namespace tovrin_providers_gmail::gmail::calendar_oof
