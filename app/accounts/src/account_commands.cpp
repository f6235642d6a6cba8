#include "tovrin_app_accounts/account_commands.hpp"

#include "tovrin_app/provider_error.hpp"
#include "tovrin_app_model/core_pool.hpp"
#include "tovrin_app_platform/future_support.hpp"

namespace tovrin_app {

bool OutOfOfficeCommandService::supportsOutOfOffice(const Account& account) const {
  if (account.providerType == ProviderType::imapSmtp) return false;
  return registry_.outOfOfficeProvider(account.id) != nullptr;
}

bool OutOfOfficeCommandService::supportsSeparateInternalExternalMessages(const Account& account) const {
  return supportsOutOfOffice(account) && account.providerType == ProviderType::microsoftGraph;
}

QString OutOfOfficeCommandService::declineMeetingsDuringOutOfOfficeHelpText(const Account& account) const {
  if (account.providerType == ProviderType::gmail)
    return QStringLiteral(
        "Uses a Google Calendar out-of-office block to decline new invitations. Gmail automatic replies are "
        "configured separately above. Meetings you organize stay on the calendar.");
  return QStringLiteral(
      "Incoming meeting requests are declined automatically. Meetings you organize stay on the calendar so others "
      "can still attend.");
}

std::shared_ptr<OutOfOfficeProvider> OutOfOfficeCommandService::coreProvider(const Account& account) const {
  if (account.providerType == ProviderType::imapSmtp) throw ProviderError::capabilityMismatch(kImapOnly);
  auto provider = registry_.outOfOfficeProvider(account.id);
  if (!provider) throw ProviderError::capabilityMismatch(kNotAvailable);
  return provider;
}

QFuture<OutOfOfficeSettings> OutOfOfficeCommandService::fetchOutOfOffice(const Account& account) const {
  std::shared_ptr<OutOfOfficeProvider> provider;
  try {
    provider = coreProvider(account);
  } catch (...) {
    return futures::failedFuture<OutOfOfficeSettings>(std::current_exception());
  }
  return runOnPool(pool_, [provider] { return provider->fetchOutOfOffice(); });
}

QFuture<void> OutOfOfficeCommandService::applyOutOfOffice(const Account& account,
                                                          const OutOfOfficeSettings& settings) const {
  std::shared_ptr<OutOfOfficeProvider> provider;
  try {
    provider = coreProvider(account);
  } catch (...) {
    return futures::failedFuture<void>(std::current_exception());
  }
  return runOnPool(pool_, [provider, settings] { provider->applyOutOfOffice(settings); });
}

}  // namespace tovrin_app
