#pragma once
// JSON forms of the calendar and contact orchestrators' records. Readers throw tovrin_wire::JsonError.
#include <string>
#include <string_view>
#include <vector>

#include "tovrin_domain/calendar.hpp"
#include "tovrin_domain/contact.hpp"
#include "tovrin_sync/calendar_sync_orchestrator.hpp"
#include "tovrin_sync/contact_sync.hpp"

namespace tovrin_sync {

CalendarOrchestratorConfigureSnapshot read_calendar_configure_snapshot(std::string_view json);
CalendarAccountSnapshot read_calendar_account_snapshot(std::string_view json);
CalendarSyncWorkItem read_calendar_sync_work_item(std::string_view json);
ExecuteCalendarAccountRequest read_execute_calendar_account_request(std::string_view json);
std::vector<ContactAccountSnapshot> read_contact_account_snapshots(std::string_view json);
ContactAccountSnapshot read_contact_account_snapshot(std::string_view json);

std::string write_calendar_sync_work_item(const CalendarSyncWorkItem& item);
std::string write_calendar_sync_tick_result(const CalendarSyncTickResult& result);
std::string write_execute_calendar_account_result(const ExecuteCalendarAccountResult& result);
std::string write_calendar_events(const std::vector<tovrin_domain::CalendarEvent>& events);
std::string write_contacts(const std::vector<tovrin_domain::Contact>& contacts);
std::string write_account_ids(const std::vector<AccountId>& ids);

// The two calendar rules over JSON for the application: a "working"/"calendarId"/"result"/
// "recentMutations" request answers {"working","recentMutations"}; a "storeEvents"/"calendarId"/
// "serverProviderEventIds"/"recentMutations" request answers the events to keep.
// Throw SyncBridgeError ParseFailed with the reader's text.
std::string merge_calendar_collection_sync_json(std::string_view input_json, const Clock& clock = system_clock());
std::string protected_calendar_events_for_full_replace_json(std::string_view input_json,
                                                            const Clock& clock = system_clock());

}  // namespace tovrin_sync
