/*
 * Looks up an account's calendar provider in the registry and forwards replies to meeting
 * invitations to a provider, turning a missing provider into a ProviderError.
 */
#include "tovrin_app_services/provider_commands.hpp"

#include "tovrin_app/provider_error.hpp"

namespace tovrin_app {

// The account id alone decides, and the provider type is ignored. An unknown account gives
// nullptr.
std::shared_ptr<CoreCalendarProvider> CalendarCommandService::calendarProvider(const AccountID& accountId,
                                                                               ProviderType) const {
  const auto& calendars = registry_.content().calendar;
  auto it = calendars.find(accountId);
  return it == calendars.end() ? nullptr : it->second;
}

void CalendarCommandService::respondToMeetingInvitation(CalendarProvider* provider, const std::string& attendeeEmail,
                                                        const CalendarEvent& event,
                                                        MeetingInvitationReplyKind response,
                                                        const std::optional<std::string>& comment) {
  // A null provider is reported as a capability mismatch, so callers handle one kind of error
  // whether the provider is absent or cannot reply. Whatever the provider itself throws passes
  // through unchanged.
  if (!provider) throw ProviderError::capabilityMismatch(CalendarProvider::kNoMeetingResponses);
  provider->respondToMeetingInvitation(attendeeEmail, event, response, comment);
}

void CalendarCommandService::declineInvitationProposingNewTime(CalendarProvider* provider,
                                                               const std::string& attendeeEmail,
                                                               const CalendarEvent& event, Instant proposedStart,
                                                               Instant proposedEnd,
                                                               const std::optional<std::string>& comment) {
  // The same null rule as for a plain reply, with the message for proposed times.
  if (!provider) throw ProviderError::capabilityMismatch(CalendarProvider::kNoProposedNewTime);
  provider->declineInvitationProposingNewTime(attendeeEmail, event, proposedStart, proposedEnd, comment);
}

}  // namespace tovrin_app
