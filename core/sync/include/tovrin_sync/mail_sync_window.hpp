#pragma once
// How far back the local store keeps an account's mail.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "tovrin_domain/message.hpp"
#include "tovrin_sync/domain.hpp"

namespace tovrin_store {
class MailStore;
}

namespace tovrin_sync {

using tovrin_domain::Message;

// The window code of an "ews" configuration text, when it holds a usable integer
// "mailSyncFilterType" (out of range: 0); none means the caller falls back to "mail_sync_window".
std::optional<std::uint32_t> window_code_from_ews_config(std::string_view ews_json);
// The window code of a "mail_sync_window" text: a signed decimal in 0..7, anything else 0.
std::uint32_t window_code_from_setting(std::string_view text);
// Cut-off of a window code relative to now; none for code 0.
std::optional<Timestamp> cutoff_for_window_code(std::uint32_t code, Timestamp now);

// The account's provider type; imapSmtp when the account is unknown or the list cannot be read.
ProviderType account_provider_type(tovrin_store::MailStore& store, const AccountId& account);
// Throws StoreError.
std::uint32_t load_effective_mail_sync_filter(tovrin_store::MailStore& store, const AccountId& account,
                                              ProviderType provider_type);
std::optional<Timestamp> effective_mail_sync_cutoff(tovrin_store::MailStore& store, const AccountId& account,
                                                    ProviderType provider_type, const Clock& clock = system_clock());
// Drops messages received before the cut-off; one received exactly at it stays.
std::vector<Message> filter_messages_for_sync_window(std::vector<Message> messages,
                                                     const std::optional<Timestamp>& cutoff);
void prune_messages_outside_sync_window(tovrin_store::MailStore& store, const AccountId& account,
                                        ProviderType provider_type, const Clock& clock = system_clock());

}  // namespace tovrin_sync
