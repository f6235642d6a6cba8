#pragma once
// The operations of the provider sessions by name. Each dispatcher reads the operation's
// payload, calls the provider once and writes the answer as compact JSON ("{}" for an
// operation without a value). Every fault, an unknown name and an unreadable payload
// included, is a tovrin_domain::ProviderError.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "tovrin_domain/ids.hpp"
#include "tovrin_providers_common/callbacks.hpp"
#include "tovrin_providers_common/traits.hpp"

namespace tovrin_ffi::session_invoke {

std::string invoke_calendar_json(const tovrin_providers_common::CalendarProvider& provider,
                                 const tovrin_domain::AccountId& account_id, std::string_view operation,
                                 std::string_view payload_json);
std::string invoke_contact_json(const tovrin_providers_common::ContactProvider& provider,
                                const tovrin_domain::AccountId& account_id, std::string_view operation,
                                std::string_view payload_json);
std::string invoke_directory_json(const tovrin_providers_common::DirectoryProvider& provider,
                                  const tovrin_domain::AccountId& account_id, std::string_view operation,
                                  std::string_view payload_json);
std::string invoke_task_json(const tovrin_providers_common::TaskProvider& provider,
                             const tovrin_domain::AccountId& account_id, std::string_view operation,
                             std::string_view payload_json);
std::string invoke_rules_json(const tovrin_providers_common::MailRulesProvider& provider,
                              const tovrin_domain::AccountId& account_id, std::string_view operation,
                              std::string_view payload_json);
std::string invoke_oof_json(const tovrin_providers_common::OutOfOfficeProvider& provider,
                            const tovrin_domain::AccountId& account_id, std::string_view operation,
                            std::string_view payload_json);

enum class MeetingService { teams, zoom };

// Builds the account's context and the meeting service, then runs the operation.
std::string invoke_meeting_json(const tovrin_domain::AccountId& account_id,
                                std::shared_ptr<tovrin_providers_common::AccountSecretsCallback> secrets,
                                MeetingService service, std::string_view operation, std::string_view payload_json);

}  // namespace tovrin_ffi::session_invoke
