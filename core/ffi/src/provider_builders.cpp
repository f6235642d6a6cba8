/*
 * Picks the provider class that serves an account's calendar, contacts, directory, tasks, rules or
 * out-of-office settings. Each builder wraps the secrets callback in a context, chooses by
 * provider kind and moves the context into the new provider. A kind without the feature leaves the
 * switch and ends in a capability_mismatch error. The builders share no state, so two calls for
 * one account give two separate providers.
 */
#include "tovrin_ffi/provider_builders.hpp"

#include "tovrin_ffi/provider_context.hpp"
#include "tovrin_providers_ews/calendar.hpp"
#include "tovrin_providers_ews/directory.hpp"
#include "tovrin_providers_ews/oof.hpp"
#include "tovrin_providers_ews/rules.hpp"
#include "tovrin_providers_gmail/calendar_provider.hpp"
#include "tovrin_providers_gmail/contact_provider.hpp"
#include "tovrin_providers_gmail/directory_provider.hpp"
#include "tovrin_providers_gmail/oof_provider.hpp"
#include "tovrin_providers_gmail/rules_provider.hpp"
#include "tovrin_providers_graph/calendar_provider.hpp"
#include "tovrin_providers_graph/contact_provider.hpp"
#include "tovrin_providers_graph/directory_provider.hpp"
#include "tovrin_providers_graph/oof_provider.hpp"
#include "tovrin_providers_graph/rules_provider.hpp"
#include "tovrin_providers_graph/task_provider.hpp"

namespace tovrin_ffi::provider_builders {

namespace d = tovrin_domain;
namespace pc = tovrin_providers_common;
using d::ProviderError;
using d::ProviderType;

namespace {

// The refusal texts, one for each feature. They name the feature but not the provider kind that
// was asked for, unlike the text of the mail side.
constexpr const char* kCalendarUnsupported = "Calendar not supported for this provider type";
constexpr const char* kContactsUnsupported = "Contacts not supported for this provider type";
constexpr const char* kDirectoryUnsupported = "Directory search not supported for this provider type";
constexpr const char* kTasksUnsupported = "Tasks not supported for this provider type";
constexpr const char* kRulesUnsupported = "Mail rules not supported for this provider type";
constexpr const char* kOofUnsupported = "Out of office not supported for this provider type";

// The callback's ownership passes into the context, whose loaders share it. A provider can thus
// outlive the caller's own pointer to the callback.
pc::ProviderContext context_for(d::AccountId account_id, Secrets secrets) {
  return provider_context::build_provider_context(account_id, std::move(secrets));
}

}  // namespace

// Served by Graph, Gmail and EWS. The result points to a const provider, so callers can use its
// const methods alone.
std::shared_ptr<const pc::CalendarProvider> build_calendar_provider(d::AccountId account_id,
                                                                    ProviderType provider_type, Secrets secrets) {
  // Built before the kind is looked at, so the callback is already asked about its connection log
  // even when the kind is then refused.
  auto context = context_for(account_id, std::move(secrets));
  switch (provider_type) {
    case ProviderType::microsoftGraph:
      return std::make_shared<tovrin_providers_graph::GraphCalendarProvider>(std::move(context));
    case ProviderType::gmail:
      return std::make_shared<tovrin_providers_gmail::GmailCalendarProvider>(std::move(context));
    case ProviderType::exchangeEws:
      return std::make_shared<tovrin_providers_ews::EwsCalendarProvider>(std::move(context));
    // Named instead of left to a default label, so that a compiler that checks switches over enums
    // can point here when a kind is added. A value outside the enum matches no case and reaches
    // the same throw.
    case ProviderType::imapSmtp:
      break;
  }
  throw ProviderError::capability_mismatch(kCalendarUnsupported);
}

// Served by Graph and Gmail. Support differs by feature for one and the same account: exchangeEws
// gets a calendar provider above but is refused here.
std::shared_ptr<const pc::ContactProvider> build_contact_provider(d::AccountId account_id, ProviderType provider_type,
                                                                  Secrets secrets) {
  auto context = context_for(account_id, std::move(secrets));
  switch (provider_type) {
    case ProviderType::microsoftGraph:
      return std::make_shared<tovrin_providers_graph::GraphContactProvider>(std::move(context));
    case ProviderType::gmail:
      return std::make_shared<tovrin_providers_gmail::GmailContactProvider>(std::move(context));
    // Both kinds share one exit to the refusal below.
    case ProviderType::imapSmtp:
    case ProviderType::exchangeEws:
      break;
  }
  throw ProviderError::capability_mismatch(kContactsUnsupported);
}

// Served by Graph, EWS and Gmail, with IMAP refused. The order of the cases has no effect, as each
// one returns or leaves the switch.
std::shared_ptr<const pc::DirectoryProvider> build_directory_provider(d::AccountId account_id,
                                                                      ProviderType provider_type, Secrets secrets) {
  auto context = context_for(account_id, std::move(secrets));
  switch (provider_type) {
    case ProviderType::microsoftGraph:
      return std::make_shared<tovrin_providers_graph::GraphDirectoryProvider>(std::move(context));
    case ProviderType::exchangeEws:
      return std::make_shared<tovrin_providers_ews::EwsDirectoryProvider>(std::move(context));
    case ProviderType::gmail:
      return std::make_shared<tovrin_providers_gmail::GmailDirectoryProvider>(std::move(context));
    case ProviderType::imapSmtp:
      break;
  }
  throw ProviderError::capability_mismatch(kDirectoryUnsupported);
}

// Graph is the one kind with tasks, so a plain test replaces the switch. A kind added to the enum
// is refused here without any hint from the compiler, and has to be added by hand if it gains
// tasks.
std::shared_ptr<const pc::TaskProvider> build_task_provider(d::AccountId account_id, ProviderType provider_type,
                                                            Secrets secrets) {
  auto context = context_for(account_id, std::move(secrets));
  if (provider_type == ProviderType::microsoftGraph)
    return std::make_shared<tovrin_providers_graph::GraphTaskProvider>(std::move(context));
  throw ProviderError::capability_mismatch(kTasksUnsupported);
}

// Served by Graph, Gmail and EWS. An imapSmtp account passes through the break to the throw, so
// the caller gets an error and never a null pointer.
std::shared_ptr<const pc::MailRulesProvider> build_rules_provider(d::AccountId account_id, ProviderType provider_type,
                                                                  Secrets secrets) {
  auto context = context_for(account_id, std::move(secrets));
  switch (provider_type) {
    case ProviderType::microsoftGraph:
      return std::make_shared<tovrin_providers_graph::GraphRulesProvider>(std::move(context));
    case ProviderType::gmail:
      return std::make_shared<tovrin_providers_gmail::GmailRulesProvider>(std::move(context));
    case ProviderType::exchangeEws:
      return std::make_shared<tovrin_providers_ews::EwsRulesProvider>(std::move(context));
    case ProviderType::imapSmtp:
      break;
  }
  throw ProviderError::capability_mismatch(kRulesUnsupported);
}

// Served by Graph, EWS and Gmail. As in the other builders, the context is moved in just one
// branch, the one that returns, so no later line sees it emptied.
std::shared_ptr<const pc::OutOfOfficeProvider> build_oof_provider(d::AccountId account_id, ProviderType provider_type,
                                                                  Secrets secrets) {
  auto context = context_for(account_id, std::move(secrets));
  switch (provider_type) {
    case ProviderType::microsoftGraph:
      return std::make_shared<tovrin_providers_graph::GraphOutOfOfficeProvider>(std::move(context));
    case ProviderType::exchangeEws:
      return std::make_shared<tovrin_providers_ews::EwsOutOfOfficeProvider>(std::move(context));
    case ProviderType::gmail:
      return std::make_shared<tovrin_providers_gmail::GmailOutOfOfficeProvider>(std::move(context));
    case ProviderType::imapSmtp:
      break;
  }
  // The common end for imapSmtp and for values outside the enum.
  throw ProviderError::capability_mismatch(kOofUnsupported);
}

}  // namespace tovrin_ffi::provider_builders
