/*
 * Wraps a mail address, moved in, as an attendee whose response is unknown.
 */
#include "tovrin_domain/calendar.hpp"

namespace tovrin_domain {

CalendarAttendee CalendarAttendee::from_address(MailAddress address) {
  return CalendarAttendee{std::move(address), MeetingResponseStatus::unknown, false};
}

}  // namespace tovrin_domain
