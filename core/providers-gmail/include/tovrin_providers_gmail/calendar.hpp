#pragma once
// Pure mapping between the Google Calendar wire records and the core's calendar records.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tovrin_domain/calendar.hpp"
#include "tovrin_domain/ids.hpp"
#include "tovrin_domain/provider_results.hpp"
#include "tovrin_domain/time.hpp"
#include "tovrin_providers_gmail/calendar_records.hpp"

namespace tovrin_providers_gmail {

// "&", "<", ">" and the double quote as entities; the apostrophe stays.
std::string esc_html(std::string_view text);

// Unreserved ASCII kept, every other byte as %XX (upper-case hex).
std::string gcal_path_encode(std::string_view id);

// The UTC date as "%Y-%m-%d".
std::string format_date(tovrin_domain::Timestamp t);
// RFC 3339 in UTC with milliseconds and "Z" (2024-05-01T09:30:00.000Z).
std::string format_utc_millis(tovrin_domain::Timestamp t);
// RFC 3339 in UTC in whole seconds with "Z" (2024-05-01T09:30:00Z); the fraction is dropped.
std::string format_utc_seconds(tovrin_domain::Timestamp t);

// RFC 3339 (offset or Z), or a numeric offset without colon; the UTC instant, or nothing.
std::optional<tovrin_domain::Timestamp> parse_iso8601(std::string_view text);

// The first record when present, else the second: its date (midnight UTC) or its dateTime.
std::optional<tovrin_domain::Timestamp> parse_when(const std::optional<GCalDateTimeDto>& first,
                                                   const std::optional<GCalDateTimeDto>& second);

// Nothing when the event's start or end cannot be read.
std::optional<tovrin_domain::CalendarEvent> map_event(const GCalEventDto& dto,
                                                      const tovrin_domain::AccountId& account_id,
                                                      const std::string& calendar_id);

// The body for creating an event, or for changing `current` (the event as the server has it),
// whose generated description part is then left out; ProviderError parseFailed when it cannot be
// written.
std::string event_payload(const tovrin_domain::CalendarEvent& event, const GCalEventDto* current = nullptr);

// `account_email` is already trimmed and ASCII-lower-cased.
tovrin_domain::CalendarListEntry map_calendar_list_entry(const GCalCalendarListItem& item,
                                                         std::string_view account_email);

// One result per calendar of the answer; unreadable slots are skipped.
std::vector<tovrin_domain::FreeBusyResult> map_free_busy(const GCalFreeBusyResponse& response);

}  // namespace tovrin_providers_gmail
