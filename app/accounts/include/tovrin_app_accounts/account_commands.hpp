#pragma once
// Which of an account's providers serve automatic replies and contacts, read from the registry at
// every call (a rebuild takes effect at the next question, nothing is cached). The questions never
// fail: a provider that was not built answers like a feature the account does not have. Reading
// and writing automatic replies runs the provider on the core pool and refuses with fixed texts
// where there is none; AccountsService adds the display cache, the log and the error line.
//
// Made once by AccountsService (outOfOfficeCommands(), contactCommands()) over its registry; used
// on the GUI thread only.

#include <QFuture>
#include <QString>
#include <QThreadPool>

#include <memory>

#include "tovrin_app/account.hpp"
#include "tovrin_app/out_of_office.hpp"
#include "tovrin_app/providers.hpp"
#include "tovrin_app_accounts/provider_registry.hpp"

namespace tovrin_app {

class OutOfOfficeCommandService {
 public:
  static constexpr const char* kImapOnly = "Out of office is not available for IMAP-only accounts.";
  static constexpr const char* kNotAvailable = "Out of office is not available for this account.";

  // Both must outlive the service.
  OutOfOfficeCommandService(const AccountProviderRegistry& registry, QThreadPool& pool)
      : registry_(registry), pool_(pool) {}

  // Never for IMAP accounts; otherwise when the account's provider was built.
  bool supportsOutOfOffice(const Account& account) const;
  bool supportsDeclineMeetingsDuringOutOfOffice(const Account& account) const { return supportsOutOfOffice(account); }
  // Microsoft Graph accounts with a provider only.
  bool supportsSeparateInternalExternalMessages(const Account& account) const;
  QString declineMeetingsDuringOutOfOfficeHelpText(const Account& account) const;

  // The provider's answer or error unchanged; an IMAP account fails with kImapOnly before the
  // registry is asked, an account without a provider with kNotAvailable.
  QFuture<OutOfOfficeSettings> fetchOutOfOffice(const Account& account) const;
  QFuture<void> applyOutOfOffice(const Account& account, const OutOfOfficeSettings& settings) const;

 private:
  // Throws the refusal when the account has no provider.
  std::shared_ptr<OutOfOfficeProvider> coreProvider(const Account& account) const;

  const AccountProviderRegistry& registry_;
  QThreadPool& pool_;
};

class ContactCommandService {
 public:
  explicit ContactCommandService(const AccountProviderRegistry& registry) : registry_(registry) {}
  bool hasContactProvider(const AccountID& accountId) const { return registry_.hasContactProvider(accountId); }

 private:
  const AccountProviderRegistry& registry_;
};

}  // namespace tovrin_app
