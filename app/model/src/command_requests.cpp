// The command request flags: setters announce a change only when the value changed.
#include "tovrin_app_model/command_requests.hpp"

namespace tovrin_app {

void CommandRequests::setFocusSearchFieldRequested(bool value) {
  // Setting true while it is already true emits nothing, so a further request is noticed only
  // after the flag has gone back to false.
  if (value == focusSearchFieldRequested_) return;
  focusSearchFieldRequested_ = value;
  emit focusSearchFieldRequestedChanged();
}

void CommandRequests::setCalendarQuickNewEventRequested(bool value) {
  if (value == calendarQuickNewEventRequested_) return;
  calendarQuickNewEventRequested_ = value;
  emit calendarQuickNewEventRequestedChanged();
}

void CommandRequests::setCalendarNavScope(const QString& scope) {
  // A text that names no scope is ignored and the current scope stays.
  if (const auto value = fromRawValue<CalendarNavScope>(scope.toStdString())) setCalendarNavScope(*value);
}

void CommandRequests::setCalendarNavScope(CalendarNavScope scope) {
  if (scope == calendarNavScope_) return;
  calendarNavScope_ = scope;
  emit calendarNavScopeChanged();
}

void CommandRequests::setMailSelectionState(bool canCompose, bool hasSelection) {
  // Both values are stored before the one shared signal, so a listener never sees one new and one
  // old.
  if (canCompose == canCompose_ && hasSelection == hasSelection_) return;
  canCompose_ = canCompose;
  hasSelection_ = hasSelection;
  emit mailSelectionStateChanged();
}

void CommandRequests::setSettingsPresentManageAccountId(const QString& accountId) {
  if (accountId == settingsPresentManageAccountId_) return;
  settingsPresentManageAccountId_ = accountId;
  emit settingsPresentManageAccountIdChanged();
}

void CommandRequests::presentAccountSettings(const QString& accountId) {
  // Emptying the id first lets the same account be asked for again: with "A" stored, a second "A"
  // announces an empty id, then "A".
  setSettingsPresentManageAccountId(QString());
  setSettingsPresentManageAccountId(accountId);
}

}  // namespace tovrin_app
