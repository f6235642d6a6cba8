#include "tovrin_providers_gmail/calendar_provider.hpp"

namespace tovrin_providers_gmail {

namespace dom = tovrin_domain;

GmailCalendarProvider::GmailCalendarProvider(tovrin_providers_common::ProviderContext context, dom::Clock clock)
    : ops_(std::move(context), std::move(clock)) {}

std::vector<dom::CalendarListEntry> GmailCalendarProvider::list_calendars(dom::AccountId,
                                                                          const std::string& account_email) const {
  return ops_.list_calendars(account_email);
}

dom::CalendarSyncResult GmailCalendarProvider::sync_calendar(dom::AccountId account_id, const std::string& calendar_id,
                                                             std::optional<dom::SyncToken> sync_token) const {
  return ops_.sync_calendar(account_id, calendar_id, sync_token);
}

dom::CalendarEvent GmailCalendarProvider::create_event(const dom::CalendarEvent& event) const {
  return ops_.create_event(event);
}

dom::CalendarEvent GmailCalendarProvider::update_event(const dom::CalendarEvent& event) const {
  return ops_.update_event(event);
}

void GmailCalendarProvider::delete_event(const dom::CalendarEvent& event) const { ops_.delete_event(event); }

std::vector<dom::FreeBusyResult> GmailCalendarProvider::get_free_busy(const std::vector<std::string>& attendees,
                                                                      dom::Timestamp start, dom::Timestamp end) const {
  return ops_.get_free_busy(attendees, start, end);
}

void GmailCalendarProvider::subscribe_to_shared_calendar(dom::AccountId, const std::string& calendar_or_owner,
                                                         const std::string&) const {
  ops_.subscribe_to_shared_calendar(calendar_or_owner);
}

void GmailCalendarProvider::unsubscribe_from_calendar(dom::AccountId, const std::string& calendar_id) const {
  ops_.unsubscribe_from_calendar(calendar_id);
}

void GmailCalendarProvider::respond_to_meeting_invitation(const dom::CalendarEvent& event,
                                                          const dom::MeetingInvitationReply& reply,
                                                          const std::optional<std::string>& comment) const {
  ops_.respond_to_meeting_invitation(event, reply, comment);
}

void GmailCalendarProvider::decline_invitation_proposing_new_time(const dom::CalendarEvent& event,
                                                                  dom::Timestamp proposed_start,
                                                                  dom::Timestamp proposed_end,
                                                                  const std::optional<std::string>& comment) const {
  ops_.decline_invitation_proposing_new_time(event, proposed_start, proposed_end, comment);
}

}  // namespace tovrin_providers_gmail
