#pragma once
// The ActiveSync calendar provider: calendar folders, paged collection sync, single-event
// changes and invitation answers, all posted through the account's mail operations.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tovrin_providers_common/traits.hpp"
#include "tovrin_providers_eas/commands.hpp"
#include "tovrin_providers_eas/transport.hpp"

namespace tovrin_providers_eas {

inline constexpr std::string_view kDefaultCalendarId = "eas-cal:default";

// The ServerId inside a provider event id: "eas-cal:" dropped, everything from "#" cut.
std::string eas_server_id(std::string_view provider_event_id);

class EasCalendarOps {
public:
  explicit EasCalendarOps(EasMailOps mail);

  const EasMailOps& mail() const { return mail_; }
  const std::string& owner_email() const { return owner_email_; }

  std::string resolve_collection_id(const std::string& calendar_id) const;
  std::string refresh_collection_sync_key(const std::string& collection) const;

  std::vector<dom::CalendarListEntry> list_calendars(const dom::AccountId& account_id) const;
  dom::CalendarSyncResult sync_calendar(const dom::AccountId& account_id, const std::string& calendar_id,
                                        const std::optional<dom::SyncToken>& token) const;
  dom::CalendarEvent create_event(const dom::CalendarEvent& event) const;
  dom::CalendarEvent update_event(const dom::CalendarEvent& event) const;
  void delete_event(const dom::CalendarEvent& event) const;
  void respond_to_meeting_invitation(const dom::CalendarEvent& event, dom::MeetingInvitationReply reply) const;

private:
  struct State {
    std::mutex folder_key_mutex;
    std::string folder_sync_key = "0";
    std::mutex keys_mutex;
    std::map<std::string, std::string, std::less<>> collection_sync_keys;
    std::mutex folders_mutex;
    std::vector<wbxml::EasCalendarFolder> calendar_folders;
  };
  std::optional<std::string> stored_key(const std::string& collection) const;
  void store_key(const std::string& collection, std::string key) const;
  void refresh_calendar_folders() const;

  EasMailOps mail_;
  std::string owner_email_;
  std::shared_ptr<State> state_;
};

dom::CalendarEvent stub_to_event(const wbxml::CalendarEventStub& stub, const dom::AccountId& account_id,
                                 const std::string& collection_id);

class EasCalendarProvider final : public tovrin_providers_common::CalendarProvider {
public:
  // Refused (CapabilityMismatch) where ActiveSync is not the transport.
  explicit EasCalendarProvider(ProviderContext context);
  explicit EasCalendarProvider(EasCalendarOps ops) : ops_(std::move(ops)) {}

  const EasCalendarOps& ops() const { return ops_; }

  std::vector<dom::CalendarListEntry> list_calendars(dom::AccountId account_id,
                                                     const std::string& account_email) const override;
  dom::CalendarSyncResult sync_calendar(dom::AccountId account_id, const std::string& calendar_id,
                                        std::optional<dom::SyncToken> sync_token) const override;
  dom::CalendarEvent create_event(const dom::CalendarEvent& event) const override;
  dom::CalendarEvent update_event(const dom::CalendarEvent& event) const override;
  void delete_event(const dom::CalendarEvent& event) const override;
  void respond_to_meeting_invitation(const dom::CalendarEvent& event, const dom::MeetingInvitationReply& reply,
                                     const std::optional<std::string>& comment) const override;

private:
  EasCalendarOps ops_;
};

}  // namespace tovrin_providers_eas
