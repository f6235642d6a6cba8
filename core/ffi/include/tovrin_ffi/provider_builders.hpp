#pragma once
// The one place where an account's calendar, contacts, directory, task, rules and
// out-of-office providers are built from the account kind. The provider sessions and the
// calendar and contact sync orchestrators all build theirs here, anew for every call, each
// over a fresh provider context of the application's callback.

#include <memory>

#include "tovrin_domain/account.hpp"
#include "tovrin_domain/ids.hpp"
#include "tovrin_domain/provider_error.hpp"
#include "tovrin_providers_common/callbacks.hpp"
#include "tovrin_providers_common/traits.hpp"

namespace tovrin_ffi::provider_builders {

using Secrets = std::shared_ptr<tovrin_providers_common::AccountSecretsCallback>;

// Each throws CapabilityMismatch for an account kind the capability does not serve, or the
// constructor's ProviderError (Exchange settings missing or unreadable) unchanged.
std::shared_ptr<const tovrin_providers_common::CalendarProvider> build_calendar_provider(
    tovrin_domain::AccountId account_id, tovrin_domain::ProviderType provider_type, Secrets secrets);
std::shared_ptr<const tovrin_providers_common::ContactProvider> build_contact_provider(
    tovrin_domain::AccountId account_id, tovrin_domain::ProviderType provider_type, Secrets secrets);
std::shared_ptr<const tovrin_providers_common::DirectoryProvider> build_directory_provider(
    tovrin_domain::AccountId account_id, tovrin_domain::ProviderType provider_type, Secrets secrets);
std::shared_ptr<const tovrin_providers_common::TaskProvider> build_task_provider(
    tovrin_domain::AccountId account_id, tovrin_domain::ProviderType provider_type, Secrets secrets);
std::shared_ptr<const tovrin_providers_common::MailRulesProvider> build_rules_provider(
    tovrin_domain::AccountId account_id, tovrin_domain::ProviderType provider_type, Secrets secrets);
std::shared_ptr<const tovrin_providers_common::OutOfOfficeProvider> build_oof_provider(
    tovrin_domain::AccountId account_id, tovrin_domain::ProviderType provider_type, Secrets secrets);

}  // namespace tovrin_ffi::provider_builders
