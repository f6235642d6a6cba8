/*
 * Offers Google calendars through the provider interface shared with other account types. The
 * class covers listing and syncing calendars, changing events, free/busy queries, subscriptions
 * and replies to invitations, and holds a single GmailCalendarOps object as its only data member.
 * The operations are const, so they can be called through a const reference to the provider.
 */
#pragma once
// The calendar provider of Google accounts.
#include "tovrin_providers_common/traits.hpp"
#include "tovrin_providers_gmail/gmail/calendar.hpp"

namespace tovrin_providers_gmail {

class GmailCalendarProvider : public tovrin_providers_common::CalendarProvider {
public:
  // The clock can be replaced, for example by a fixed one for repeatable times; callers that leave
  // it out get the system clock.
  explicit GmailCalendarProvider(tovrin_providers_common::ProviderContext context,
                                 tovrin_domain::Clock clock = tovrin_domain::system_clock());

  std::vector<tovrin_domain::CalendarListEntry> list_calendars(tovrin_domain::AccountId account_id,
                                                               const std::string& account_email) const override;
  // An empty sync_token means that the caller has no earlier sync to continue from.
  tovrin_domain::CalendarSyncResult sync_calendar(tovrin_domain::AccountId account_id, const std::string& calendar_id,
                                                  std::optional<tovrin_domain::SyncToken> sync_token) const override;
  tovrin_domain::CalendarEvent create_event(const tovrin_domain::CalendarEvent& event) const override;
  tovrin_domain::CalendarEvent update_event(const tovrin_domain::CalendarEvent& event) const override;
  void delete_event(const tovrin_domain::CalendarEvent& event) const override;
  std::vector<tovrin_domain::FreeBusyResult> get_free_busy(const std::vector<std::string>& attendees,
                                                           tovrin_domain::Timestamp start,
                                                           tovrin_domain::Timestamp end) const override;
  void subscribe_to_shared_calendar(tovrin_domain::AccountId account_id, const std::string& calendar_or_owner,
                                    const std::string& account_email) const override;
  void unsubscribe_from_calendar(tovrin_domain::AccountId account_id, const std::string& calendar_id) const override;
  void respond_to_meeting_invitation(const tovrin_domain::CalendarEvent& event,
                                     const tovrin_domain::MeetingInvitationReply& reply,
                                     const std::optional<std::string>& comment) const override;
  void decline_invitation_proposing_new_time(const tovrin_domain::CalendarEvent& event,
                                             tovrin_domain::Timestamp proposed_start,
                                             tovrin_domain::Timestamp proposed_end,
                                             const std::optional<std::string>& comment) const override;

  // Gives read access to the object held inside, so the reference must not outlive this provider.
  const gmail::calendar::GmailCalendarOps& ops() const noexcept { return ops_; }

private:
  // Held by value: it is created and destroyed together with the provider.
  gmail::calendar::GmailCalendarOps ops_;
};

}  // namespace tovrin_providers_gmail
