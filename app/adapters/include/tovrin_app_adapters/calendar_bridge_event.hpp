#pragma once
// The calendar event in the JSON form the core's calendar operations read and write, between
// the core and the application's CalendarEvent. Attendees read in either of two shapes: a full
// attendee object (with "address") or a bare address (then unknown answer, not optional).

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tovrin_app/calendar.hpp"

namespace tovrin_app {

struct CoreBridgeCalendarAttendee {
  std::variant<CalendarAttendee, MailAddress> value;  // attendee, legacyAddress
  CalendarAttendee domain() const;
};

struct CoreBridgeCalendarEvent {
  CalendarEventID id;
  AccountID accountId{Uuid{}};
  std::string calendarId;
  std::string providerEventId;
  std::string title;
  std::optional<std::string> description;
  std::optional<std::string> location;
  Instant start{};
  Instant end{};
  bool allDay = false;
  std::string showAs;
  std::optional<std::string> timeZone;
  std::optional<std::string> recurrenceRule;
  std::vector<Instant> recurrenceExceptions;
  std::optional<std::string> calendarMethod;
  std::optional<std::string> eventStatus;
  std::optional<MailAddress> organizer;
  std::vector<CoreBridgeCalendarAttendee> attendees;
  std::optional<std::string> icalUid;
  std::optional<std::int64_t> icalSequence;

  // Throws JsonDecodeError at the first key that does not read.
  static CoreBridgeCalendarEvent fromJson(std::string_view json);
  static std::vector<CoreBridgeCalendarEvent> fromJsonArray(std::string_view json);
  // All twenty keys, absent values as null; attendees as full attendee objects.
  std::string toJson() const;

  CalendarEvent toDomain() const;
  static CoreBridgeCalendarEvent fromDomain(const CalendarEvent& event);
};

}  // namespace tovrin_app
