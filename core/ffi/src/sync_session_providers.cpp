// The providers the sync session builds for each call.
#include "tovrin_domain/provider_error.hpp"
#include "tovrin_ffi/mail_provider.hpp"
#include "tovrin_ffi/sync_session.hpp"

namespace tovrin_ffi::sync_bridge {

namespace {

class BuildProviders final : public SessionProviders {
 public:
  std::shared_ptr<const tovrin_providers_common::MailProvider> mail_provider(
      const tovrin_domain::AccountId& account, tovrin_domain::ProviderType type,
      const std::shared_ptr<AccountSecretsCallback>& secrets) const override {
    return mail_invoke::build_provider(account, type, secrets);
  }
  // Exchange paging needs the Exchange provider, which this core build does not have yet.
  std::unique_ptr<EwsSessionPort> ews_port(const tovrin_domain::AccountId&,
                                           const std::shared_ptr<AccountSecretsCallback>&) const override {
    throw mail_invoke::UnsupportedProviderError(tovrin_domain::ProviderType::exchangeEws);
  }
};

}  // namespace

std::shared_ptr<const SessionProviders> default_session_providers() {
  static const auto providers = std::make_shared<const BuildProviders>();
  return providers;
}

}  // namespace tovrin_ffi::sync_bridge
