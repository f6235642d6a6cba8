#pragma once
// The Google Calendar operations object and the calendar URL builders.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tovrin_domain/calendar.hpp"
#include "tovrin_domain/ids.hpp"
#include "tovrin_domain/provider_results.hpp"
#include "tovrin_domain/time.hpp"
#include "tovrin_providers_gmail/gmail/ops.hpp"

namespace tovrin_providers_gmail::gmail::calendar {

// Events and calendars asked for per page.
inline constexpr int kPageSize = 250;
// The first sync reads from 90 days before now to 450 days after.
inline constexpr std::int64_t kWindowBackSecs = 7'776'000;
inline constexpr std::int64_t kWindowAheadSecs = 38'880'000;
// Calendars listed at most.
inline constexpr std::size_t kMaxCalendars = 50;

// An id encoded as one path segment; ProviderError::ParseFailed "invalid Google Calendar id" for
// "", "." and "..", which URL normalisation would turn into another resource.
std::string calendar_path_id(std::string_view id);

// URL builders (calendar root, encoded ids; query values percent-encoded).
std::string event_collection_url(std::string_view calendar_id);
std::string single_event_url(std::string_view calendar_id, std::string_view event_id);
std::string events_list_url(std::string_view calendar_id, std::string_view time_min, std::string_view time_max,
                            const std::optional<std::string>& page_token);
std::string events_sync_url(std::string_view calendar_id, std::string_view sync_token,
                            const std::optional<std::string>& page_token);
std::string calendar_list_url(const std::optional<std::string>& page_token);

// The comment of a decline with a proposed time: the proposal in words, then the user's comment.
std::string proposal_comment(tovrin_domain::Timestamp start, tovrin_domain::Timestamp end,
                             const std::optional<std::string>& comment);

class GmailCalendarOps : public GoogleOps {
public:
  explicit GmailCalendarOps(tovrin_providers_common::ProviderContext context,
                            tovrin_domain::Clock clock = tovrin_domain::system_clock());

  // The account's address from configuration key "email", unchanged; ParseFailed
  // "missing account email" when missing or empty.
  std::string account_email() const;

  std::vector<tovrin_domain::CalendarListEntry> list_calendars(const std::string& account_email) const;
  tovrin_domain::CalendarSyncResult sync_calendar(const tovrin_domain::AccountId& account_id,
                                                  const std::string& calendar_id,
                                                  const std::optional<tovrin_domain::SyncToken>& sync_token) const;
  tovrin_domain::CalendarEvent create_event(const tovrin_domain::CalendarEvent& event) const;
  tovrin_domain::CalendarEvent update_event(const tovrin_domain::CalendarEvent& event) const;
  void delete_event(const tovrin_domain::CalendarEvent& event) const;
  std::vector<tovrin_domain::FreeBusyResult> get_free_busy(const std::vector<std::string>& addresses,
                                                           tovrin_domain::Timestamp start,
                                                           tovrin_domain::Timestamp end) const;
  void subscribe_to_shared_calendar(const std::string& calendar_or_owner) const;
  void unsubscribe_from_calendar(const std::string& calendar_id) const;
  void respond_to_meeting_invitation(const tovrin_domain::CalendarEvent& event,
                                     tovrin_domain::MeetingInvitationReply reply,
                                     const std::optional<std::string>& comment) const;
  void decline_invitation_proposing_new_time(const tovrin_domain::CalendarEvent& event,
                                             tovrin_domain::Timestamp proposed_start,
                                             tovrin_domain::Timestamp proposed_end,
                                             const std::optional<std::string>& comment) const;

private:
  tovrin_domain::CalendarSyncResult incremental_pass(const std::string& token,
                                                     const tovrin_domain::AccountId& account_id,
                                                     const std::string& calendar_id,
                                                     const std::string& sync_token) const;
  tovrin_domain::CalendarSyncResult full_pass(const std::string& token, const tovrin_domain::AccountId& account_id,
                                              const std::string& calendar_id) const;
  void patch_attendance(const tovrin_domain::CalendarEvent& event, const std::string& response_status,
                        const std::optional<std::string>& comment) const;

  tovrin_domain::Clock clock_;
};

}  // namespace tovrin_providers_gmail::gmail::calendar
