#include "tovrin_app_services/provider_commands.hpp"

namespace tovrin_app {

std::shared_ptr<CoreCalendarProvider> CalendarCommandService::calendarProvider(const AccountID& accountId,
                                                                               ProviderType) const {
  const auto& calendars = registry_.content().calendar;
  auto it = calendars.find(accountId);
  return it == calendars.end() ? nullptr : it->second;
}

bool OutOfOfficeCommandService::supportsOutOfOffice(const Account& account) const {
  if (account.providerType == ProviderType::imapSmtp) return false;
  return registry_.outOfOfficeProvider(account.id) != nullptr;
}

bool OutOfOfficeCommandService::supportsSeparateInternalExternalMessages(const Account& account) const {
  return supportsOutOfOffice(account) && account.providerType == ProviderType::microsoftGraph;
}

}  // namespace tovrin_app
