#pragma once
// The one place where an account's mail provider is built from the account kind: the mail
// session, the sync session and the mail sync orchestrator all build theirs here, anew for
// every call, each with a fresh provider context over the application's callback.

#include <memory>
#include <string>

#include "tovrin_domain/account.hpp"
#include "tovrin_domain/ids.hpp"
#include "tovrin_domain/provider_error.hpp"
#include "tovrin_providers_common/callbacks.hpp"
#include "tovrin_providers_common/traits.hpp"

namespace tovrin_providers_ews::ews::mail {
class EwsMailProvider;
}

namespace tovrin_ffi::mail_invoke {

// An account kind whose provider is not part of this core build. It is a ProviderError
// (CapabilityMismatch "unsupported provider: <kind>") for callers that only know provider
// errors; the sessions report it as their UnsupportedProvider case.
class UnsupportedProviderError : public tovrin_domain::ProviderError {
 public:
  explicit UnsupportedProviderError(tovrin_domain::ProviderType type);
  // The account kind's wire name, e.g. "gmail".
  const std::string& provider() const noexcept { return provider_; }

 private:
  std::string provider_;
};

// Throws the ProviderError of the provider's constructor (missing or unreadable settings,
// missing password). Graph and Gmail providers are built without any request or lookup.
std::shared_ptr<tovrin_providers_common::MailProvider> build_provider(
    tovrin_domain::AccountId account_id, tovrin_domain::ProviderType provider_type,
    std::shared_ptr<tovrin_providers_common::AccountSecretsCallback> callback);

// The Exchange provider itself, for the paging and folder-hierarchy operations that go
// beyond the mail provider interface. Throws ProviderError (no "ews" settings, no EWS URL).
std::shared_ptr<tovrin_providers_ews::ews::mail::EwsMailProvider> build_ews_provider(
    tovrin_domain::AccountId account_id, std::shared_ptr<tovrin_providers_common::AccountSecretsCallback> callback);

}  // namespace tovrin_ffi::mail_invoke
