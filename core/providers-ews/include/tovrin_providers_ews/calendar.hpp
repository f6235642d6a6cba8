#pragma once
// The calendar side of an Exchange account: calendar folders, the events of a window,
// event writes and meeting responses.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tovrin_domain/calendar.hpp"
#include "tovrin_domain/provider_results.hpp"
#include "tovrin_domain/time.hpp"
#include "tovrin_providers_common/context.hpp"
#include "tovrin_providers_common/traits.hpp"
#include "tovrin_providers_ews/auth.hpp"

namespace tovrin_providers_ews::ews::calendar {

namespace dom = tovrin_domain;

inline constexpr std::string_view kDefaultCalendarId = "calendar";
inline constexpr std::string_view kFolderIdPrefix = "ewsfid:";
inline constexpr std::string_view kNoSubject = "(No subject)";
inline constexpr std::size_t kMaxCalendars = 50;
// Occurrences per CalendarView request, and the requests one sync makes at most.
inline constexpr std::size_t kCalendarViewPageSize = 500;
inline constexpr std::size_t kMaxCalendarViewPages = 40;
inline constexpr std::int64_t kWindowBeforeSeconds = 7'776'000;   // 90 days
inline constexpr std::int64_t kWindowAfterSeconds = 38'880'000;   // 450 days

inline constexpr std::string_view kUnknownCalendarId = "EWS: unknown calendar id";
inline constexpr std::string_view kMissingEventId = "EWS: event has no item id";
inline constexpr std::string_view kMissingItemIdPair = "EWS GetItem: missing ItemId/ChangeKey";
inline constexpr std::string_view kAllDayProposal = "EWS decline with proposed time does not apply to all-day events";
inline constexpr std::string_view kProposalOrder = "Proposed end must be after proposed start";

// Calendar item fields, comments and folder ids: & < > and the double quote.
std::string xml_escape(std::string_view text);

// The folder element of a calendar id: "calendar" or "ewsfid:" + a folder id. Any other id
// is ProviderError::ParseFailed, so nothing lands in the default calendar by mistake.
std::string parent_folder_id_xml(std::string_view calendar_id);
std::string format_ews_datetime(dom::Timestamp time);

// The t:Folder elements, then the t:CalendarFolder elements of a FindFolder reply.
std::vector<std::string> all_ews_folder_chunks(std::string_view response);
dom::CalendarListKind classify_ews_calendar_kind(std::string_view display_name, std::string_view account_email);
// One t:CalendarItem element as an event; none without a readable start or an item id.
std::optional<dom::CalendarEvent> parse_calendar_item(std::string_view item, const dom::AccountId& account_id,
                                                      const std::string& calendar_id);
// The text of `tag` inside the item's first t:Organizer element.
std::optional<std::string> extract_tag_text_after(std::string_view item, std::string_view tag);

// Request pieces of the writes.
std::string calendar_item_xml(const dom::CalendarEvent& event);
std::string comment_body_xml(const std::optional<std::string>& comment);
// English whatever the process locale.
std::string decline_proposed_time_body(dom::Timestamp proposed_start, dom::Timestamp proposed_end,
                                       const std::optional<std::string>& comment);
std::optional<std::pair<std::string, std::string>> parse_item_id_pair_from_get_item(std::string_view response,
                                                                                    std::string_view item_id);

class EwsCalendarOps {
public:
  // ProviderError when the "ews" configuration gives no usable endpoint. `clock` places the
  // sync window.
  explicit EwsCalendarOps(tovrin_providers_common::ProviderContext context, dom::Clock clock = dom::system_clock());

  auth::EwsAuthentication auth() const { return transport_.auth(); }
  std::string soap_send(std::string_view operation, std::string_view body) const {
    return transport_.soap_send(operation, body);
  }

  std::vector<dom::CalendarListEntry> list_calendars(const dom::AccountId& account_id,
                                                     std::string_view account_email) const;
  dom::CalendarSyncResult sync_calendar(const dom::AccountId& account_id, const std::string& calendar_id) const;

  dom::CalendarEvent create_event(const dom::CalendarEvent& event) const;
  dom::CalendarEvent update_event(const dom::CalendarEvent& event) const;
  void delete_event(const dom::CalendarEvent& event) const;
  std::pair<std::string, std::string> get_item_id_and_change_key(const std::string& item_id) const;
  void respond_to_meeting_invitation(const dom::CalendarEvent& event, dom::MeetingInvitationReply reply,
                                     const std::optional<std::string>& comment) const;
  void decline_invitation_proposing_new_time(const dom::CalendarEvent& event, dom::Timestamp proposed_start,
                                             dom::Timestamp proposed_end,
                                             const std::optional<std::string>& comment) const;

private:
  EwsTransport transport_;
  dom::Clock clock_;
};

}  // namespace tovrin_providers_ews::ews::calendar

namespace tovrin_providers_ews {

class EwsCalendarProvider : public tovrin_providers_common::CalendarProvider {
public:
  explicit EwsCalendarProvider(tovrin_providers_common::ProviderContext context,
                               tovrin_domain::Clock clock = tovrin_domain::system_clock());

  const ews::calendar::EwsCalendarOps& ops() const { return ops_; }

  std::vector<tovrin_domain::CalendarListEntry> list_calendars(tovrin_domain::AccountId account_id,
                                                               const std::string& account_email) const override;
  tovrin_domain::CalendarSyncResult sync_calendar(tovrin_domain::AccountId account_id, const std::string& calendar_id,
                                                  std::optional<tovrin_domain::SyncToken> sync_token) const override;
  tovrin_domain::CalendarEvent create_event(const tovrin_domain::CalendarEvent& event) const override;
  tovrin_domain::CalendarEvent update_event(const tovrin_domain::CalendarEvent& event) const override;
  void delete_event(const tovrin_domain::CalendarEvent& event) const override;
  void respond_to_meeting_invitation(const tovrin_domain::CalendarEvent& event,
                                     const tovrin_domain::MeetingInvitationReply& reply,
                                     const std::optional<std::string>& comment) const override;
  void decline_invitation_proposing_new_time(const tovrin_domain::CalendarEvent& event,
                                             tovrin_domain::Timestamp proposed_start,
                                             tovrin_domain::Timestamp proposed_end,
                                             const std::optional<std::string>& comment) const override;

private:
  ews::calendar::EwsCalendarOps ops_;
};

}  // namespace tovrin_providers_ews
