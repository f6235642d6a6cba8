#pragma once
// Which of an account's providers serve calendars, read from the registry at every call (a
// rebuild takes effect at the next question). A provider that was not built answers none. The
// automatic-reply and contact questions are account management's (account_commands.hpp).

#include <memory>

#include "tovrin_app/account.hpp"
#include "tovrin_app_accounts/account_commands.hpp"
#include "tovrin_app_accounts/provider_registry.hpp"

namespace tovrin_app {

class CalendarCommandService {
 public:
  explicit CalendarCommandService(const AccountProviderRegistry& registry) : registry_(registry) {}
  // The registered provider; the kind of account is not consulted.
  std::shared_ptr<CoreCalendarProvider> calendarProvider(const AccountID& accountId, ProviderType providerType) const;

 private:
  const AccountProviderRegistry& registry_;
};

}  // namespace tovrin_app
