#pragma once
// Connects the calendar and reminder models to the rest of the application: the task providers
// through the reminder command service, and the sync coordinator whose calendar results the
// calendar model publishes (and which starts each account's next sync from the model's own
// changes).

#include "tovrin_app_accounts/provider_registry.hpp"
#include "tovrin_app_calendar/calendar_model.hpp"
#include "tovrin_app_calendar/reminder_model.hpp"
#include "tovrin_app_services/reminder_command_service.hpp"
#include "tovrin_app_sync/sync_coordinator.hpp"

namespace tovrin_app {

// Task providers through the reminder command service, for the accounts the model lists. Both
// must outlive the model.
void useReminderCommands(ReminderModelHooks& hooks, AppModel& model, const ReminderCommandService& commands);
// One account's sync through the coordinator (which must outlive the model), and the calendar
// visibility handed to its orchestrator at once; syncing all accounts is the caller's (the
// application's calendar sync service).
void useSyncCoordinator(CalendarModelHooks& hooks, SyncCoordinator& coordinator);
// The reminder coordinator delivers to the calendar model's queue, logs through the model and
// re-checks its deadlines on wake; pass the same muting rule as the model's hooks.
void attachMeetingReminders(MeetingReminderCoordinator& reminders, CalendarModel& calendar,
                            std::function<bool(const AccountID&, Instant)> isMuted);
// Publishes every successful account sync and each account's calendar setup problem (or its end),
// and hands local changes back to the coordinator.
void connectCalendarToSync(CalendarModel& calendar, SyncCoordinator& coordinator);

}  // namespace tovrin_app
