/*
 * Joins the calendar, reminder and task code to the app model and the sync coordinator, by filling
 * hook structs with lambdas and by connecting Qt signals. Sync results travel from the coordinator
 * into the calendar model, and the model's own changes travel back so that both hold the same
 * lists and events. The hooks capture plain references, so the objects passed in must outlive the
 * hooks that use them. Each function here only sets up connections; the work happens when a hook
 * is called or a signal fires.
 */
#include "tovrin_app_calendar/calendar_wiring.hpp"

namespace tovrin_app {

namespace {

// Returns nothing for an id that is not among the listed accounts, which the task hook below turns
// into a null provider.
std::optional<ProviderType> listedProviderType(AppModel& model, const AccountID& id) {
  for (const auto& a : model.accounts()->accounts())
    if (a.id == id) return a.providerType;
  return std::nullopt;
}

}  // namespace

void useReminderCommands(ReminderModelHooks& hooks, AppModel& model, const ReminderCommandService& commands) {
  // The account list is read on each call, so an account added after the wiring is found as well.
  hooks.taskProvider = [&model, &commands](const AccountID& id) -> std::shared_ptr<TaskProvider> {
    const auto type = listedProviderType(model, id);
    return type ? commands.taskProvider(id, *type) : nullptr;
  };
  // Stops at the first account that has a task provider.
  hooks.anyTaskProvider = [&model, &commands] {
    for (const auto& a : model.accounts()->accounts())
      if (commands.taskProvider(a.id, a.providerType)) return true;
    return false;
  };
}

void useSyncCoordinator(CalendarModelHooks& hooks, SyncCoordinator& coordinator) {
  hooks.syncAccount = [&coordinator](const AccountID& id) { return coordinator.runCalendarAccountSync(id); };
  // A calendar hidden, shown or removed reaches the core's sync at once, not at the next sync.
  hooks.reconfigureOrchestrator = [&coordinator] { return coordinator.reconfigureCalendarOrchestrator(); };
}

// Fills the hooks before attach, which takes the struct by move; a hook set after that call would
// not reach the coordinator. The calendar is captured by reference in nearly all of them.
void attachMeetingReminders(MeetingReminderCoordinator& reminders, CalendarModel& calendar,
                            std::function<bool(const AccountID&, Instant)> isMuted) {
  MeetingReminderHooks hooks;
  hooks.present = [&calendar](const std::vector<std::pair<CalendarEvent, std::string>>& due) {
    calendar.presentMeetingReminders(due);
  };
  hooks.isActiveInQueue = [&calendar](const std::string& key) { return calendar.meetingReminderIsActiveInQueue(key); };
  hooks.refreshSchedule = [&calendar] { calendar.refreshMeetingReminderSchedule(); };
  hooks.isMuted = std::move(isMuted);
  hooks.log = [&calendar](const QString& message, const QString& context) {
    calendar.appModel().logging()->log(AppLogLevel::info, QStringLiteral("meeting.reminder"), message, context);
  };
  // Asked for on each call rather than stored, so a changed zone is picked up.
  hooks.timeZone = [&calendar] { return calendar.zone(); };
  reminders.attach(std::move(hooks));
  QObject::connect(&calendar.appModel(), &AppModel::systemDidWake, &reminders, &MeetingReminderCoordinator::systemDidWake);
  QObject::connect(&calendar.appModel(), &AppModel::systemTimeZoneChanged, &reminders,
                   &MeetingReminderCoordinator::clockOrTimeZoneChanged);
}

void connectCalendarToSync(CalendarModel& calendar, SyncCoordinator& coordinator) {
  // The signal carries only the account id. The lists, events and recent mutations are read from
  // the coordinator when the handler runs.
  QObject::connect(&coordinator, &SyncCoordinator::calendarSynced, &calendar, [&calendar, &coordinator](const AccountID& id) {
    calendar.applyAccountSync(id, coordinator.calendarLists(id), coordinator.calendarEvents(id),
                              coordinator.recentCalendarMutations());
  });
  QObject::connect(&coordinator, &SyncCoordinator::calendarSetupIssueFound, &calendar,
                   [&calendar](const AccountID& id, const QString& message) {
                     calendar.publishAccountCalendarSetupIssue(message, id);
                   });
  QObject::connect(&coordinator, &SyncCoordinator::calendarSetupIssueCleared, &calendar,
                   [&calendar](const AccountID& id) { calendar.clearAccountIntegrationMessage(id); });
  // A calendar removed in the model leaves the lists the coordinator hands to the orchestrator.
  QObject::connect(&calendar, &CalendarModel::calendarListsChanged, &coordinator, [&calendar, &coordinator] {
    // This handler takes no account id, so the lists of every account are handed over again.
    for (const auto& [id, lists] : calendar.calendarListsByAccount()) coordinator.adoptCalendarList(id, lists);
  });
  QObject::connect(&calendar, &CalendarModel::calendarEventsChanged, &coordinator,
                   [&calendar, &coordinator](const AccountID& id) {
                     const auto& all = calendar.calendarEventsByAccount();
                     auto it = all.find(id);
                     // An account with no entry is passed on as an empty list and not skipped, so
                     // the coordinator does not keep events that the model no longer has.
                     coordinator.adoptCalendarState(id, it == all.end() ? std::vector<CalendarEvent>{} : it->second,
                                                    calendar.recentCalendarMutations());
                   });
}

}  // namespace tovrin_app
