#include "tovrin_app_services/provider_commands.hpp"

namespace tovrin_app {

std::shared_ptr<CoreCalendarProvider> CalendarCommandService::calendarProvider(const AccountID& accountId,
                                                                               ProviderType) const {
  const auto& calendars = registry_.content().calendar;
  auto it = calendars.find(accountId);
  return it == calendars.end() ? nullptr : it->second;
}

}  // namespace tovrin_app
