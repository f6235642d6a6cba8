#pragma once
// Which of an account's providers serve calendars, automatic replies and contacts, read from the
// registry at every call (a rebuild takes effect at the next question). The questions never fail:
// a provider that was not built answers like a feature the account does not have. Reading and
// writing automatic replies goes through AccountsService, which adds the logging and error line.

#include <memory>

#include "tovrin_app/account.hpp"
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

class OutOfOfficeCommandService {
 public:
  explicit OutOfOfficeCommandService(const AccountProviderRegistry& registry) : registry_(registry) {}
  // Never for IMAP accounts; otherwise when the account's provider was built.
  bool supportsOutOfOffice(const Account& account) const;
  bool supportsDeclineMeetingsDuringOutOfOffice(const Account& account) const { return supportsOutOfOffice(account); }
  // Microsoft Graph accounts with a provider only.
  bool supportsSeparateInternalExternalMessages(const Account& account) const;

 private:
  const AccountProviderRegistry& registry_;
};

class ContactCommandService {
 public:
  explicit ContactCommandService(const AccountProviderRegistry& registry) : registry_(registry) {}
  bool hasContactProvider(const AccountID& accountId) const { return registry_.hasContactProvider(accountId); }

 private:
  const AccountProviderRegistry& registry_;
};

}  // namespace tovrin_app
