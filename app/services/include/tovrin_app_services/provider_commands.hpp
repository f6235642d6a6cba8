#pragma once
// Which of an account's providers serve calendars, read from the registry at every call (a
// rebuild takes effect at the next question), and the calendar commands passed to it. A provider
// that was not built answers none. The automatic-reply and contact questions are account
// management's (account_commands.hpp).

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tovrin_app/account.hpp"
#include "tovrin_app/providers.hpp"
#include "tovrin_app_accounts/account_commands.hpp"
#include "tovrin_app_accounts/provider_registry.hpp"

namespace tovrin_app {

class CalendarCommandService {
 public:
  explicit CalendarCommandService(const AccountProviderRegistry& registry) : registry_(registry) {}
  // The registered provider; the kind of account is not consulted.
  std::shared_ptr<CoreCalendarProvider> calendarProvider(const AccountID& accountId, ProviderType providerType) const;

  // The calendar commands, passed to the provider unchanged with its answer and errors. They
  // block while the provider works, so they run inside the caller's job on the core pool.
  static CalendarEvent createEvent(CalendarProvider& provider, const CalendarEvent& event) {
    return provider.createEvent(event);
  }
  static CalendarEvent updateEvent(CalendarProvider& provider, const CalendarEvent& event) {
    return provider.updateEvent(event);
  }
  static void deleteEvent(CalendarProvider& provider, const CalendarEvent& event) { provider.deleteEvent(event); }
  static void subscribeToSharedCalendar(CalendarProvider& provider, const std::string& calendarIdOrOwnerEmail,
                                        const std::string& accountEmail) {
    provider.subscribeToSharedCalendar(calendarIdOrOwnerEmail, accountEmail);
  }
  static void unsubscribeFromCalendar(CalendarProvider& provider, const std::string& calendarId) {
    provider.unsubscribeFromCalendar(calendarId);
  }
  static std::vector<FreeBusyResult> fetchFreeBusy(CalendarProvider& provider, const std::vector<std::string>& attendees,
                                                   Instant start, Instant end) {
    return provider.getFreeBusy(attendees, start, end);
  }
  // Without a provider (none: the account has no calendar) these refuse as a provider without
  // meeting replies does (CalendarProvider's texts).
  static void respondToMeetingInvitation(CalendarProvider* provider, const std::string& attendeeEmail,
                                         const CalendarEvent& event, MeetingInvitationReplyKind response,
                                         const std::optional<std::string>& comment);
  static void declineInvitationProposingNewTime(CalendarProvider* provider, const std::string& attendeeEmail,
                                                const CalendarEvent& event, Instant proposedStart,
                                                Instant proposedEnd, const std::optional<std::string>& comment);

 private:
  const AccountProviderRegistry& registry_;
};

}  // namespace tovrin_app
