#pragma once
// The rules that fold a server's answer for one calendar into the application's working copy
// and into the store, keeping what the user changed in the last few minutes.
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tovrin_domain/calendar.hpp"
#include "tovrin_domain/provider_results.hpp"
#include "tovrin_sync/domain.hpp"

namespace tovrin_store {
class MailStore;
}

namespace tovrin_sync::calendar_sync {

using tovrin_domain::CalendarEvent;
using tovrin_domain::CalendarSyncResult;

// Provider event id -> time of the user's last local change of that event.
using RecentMutations = std::map<std::string, Timestamp>;

// A local change younger than this survives a full listing that lacks the event.
inline constexpr std::int64_t kProtectionWindowSecs = 300;

struct CalendarMergeResult {
  std::vector<CalendarEvent> events;
  RecentMutations recent_mutations;
};

// A result is a delta exactly when it names removed ids (even none); otherwise it is a full listing.
inline bool is_delta(const CalendarSyncResult& result) { return result.removed_provider_event_ids.has_value(); }

// Equal ids, or an occurrence id: the removed id followed by "#" and a suffix.
bool event_matches_eas_calendar_removal(std::string_view event_provider_id, std::string_view removed_id);

std::set<std::string> server_id_set(const CalendarSyncResult& result);

// The events of `calendar_id` absent from the server set whose mark is inside the window, in order.
std::vector<CalendarEvent> protected_events_for_full_replace(const std::vector<CalendarEvent>& events,
                                                             std::string_view calendar_id,
                                                             const std::set<std::string>& server_ids,
                                                             const RecentMutations& marks, const Clock& clock);

CalendarMergeResult merge_calendar_collection_sync(std::vector<CalendarEvent> working, std::string_view calendar_id,
                                                   const CalendarSyncResult& result, RecentMutations marks,
                                                   const Clock& clock);

// Merges the working copy and the marks in place, then writes the store: a full listing
// replaces the calendar's stored events in one transaction (keeping protected ones), a delta
// upserts and then deletes; the token is saved last. A store failure throws ProviderError
// Unknown with the store's text; earlier writes stay, the token is not saved.
void apply_calendar_sync_result(tovrin_store::MailStore& store, const AccountId& account, std::string_view calendar_id,
                                const std::vector<CalendarEvent>& stored_events, std::vector<CalendarEvent>& working,
                                RecentMutations& marks, const CalendarSyncResult& result, const Clock& clock);

}  // namespace tovrin_sync::calendar_sync
