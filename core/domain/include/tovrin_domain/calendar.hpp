/*
 * Plain value types for a calendar event and its attendees, with the table that ties each response
 * status to its JSON name by position.
 */
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tovrin_domain/ids.hpp"
#include "tovrin_domain/message.hpp"
#include "tovrin_domain/time.hpp"
#include "tovrin_domain/wire_names.hpp"

namespace tovrin_domain {

enum class MeetingResponseStatus : std::int32_t { unknown = 0, needsAction = 1, tentative = 2, accepted = 3, declined = 4 };
template <>
struct WireNames<MeetingResponseStatus> {
  // Position must equal the enumerator's value: names[3] is "accepted" for accepted = 3. With too
  // few entries the array still compiles and leaves the last names empty.
  static constexpr std::array<std::string_view, 5> names{"unknown", "needsAction", "tentative", "accepted", "declined"};
};

// JSON keys "address", "responseStatus", "isOptional".
struct CalendarAttendee {
  MailAddress address;
  MeetingResponseStatus response_status = MeetingResponseStatus::unknown;
  bool is_optional = false;

  // An attendee that has not answered and is required.
  static CalendarAttendee from_address(MailAddress address);

  friend bool operator==(const CalendarAttendee&, const CalendarAttendee&) = default;
};

// Fields in JSON key order (20).
struct CalendarEvent {
  CalendarEventId id;
  AccountId account_id;
  std::string calendar_id;
  // The account, calendar and provider ids are also held inside id; nothing in this struct ties
  // the copies, so code that changes one must change the other.
  std::string provider_event_id;
  std::string title;
  std::optional<std::string> description;
  std::optional<std::string> location;
  Timestamp start{};
  Timestamp end{};
  bool all_day = false;
  std::string show_as;  // free text; providers reduce it to "busy"/"free"
  std::optional<std::string> time_zone;
  std::optional<std::string> recurrence_rule;
  std::vector<Timestamp> recurrence_exceptions;
  std::optional<std::string> calendar_method;
  std::optional<std::string> event_status;
  std::optional<MailAddress> organizer;
  std::vector<CalendarAttendee> attendees;
  std::optional<std::string> ical_uid;
  std::optional<std::int32_t> ical_sequence;

  // Compares each field in turn, vectors element by element, so the same attendees in another
  // order make unequal events.
  friend bool operator==(const CalendarEvent&, const CalendarEvent&) = default;
};

}  // namespace tovrin_domain
