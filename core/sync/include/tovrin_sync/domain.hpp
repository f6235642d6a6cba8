#pragma once
// The few domain names and time helpers the sync engine uses everywhere.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "tovrin_sync/detail/domain_standin.hpp"

namespace tovrin_sync {

using tovrin_domain::Timestamp;
using tovrin_domain::account::ProviderType;
using tovrin_domain::ids::AccountId;
using tovrin_domain::ids::MailboxId;
using tovrin_domain::mailbox::Mailbox;
using tovrin_domain::mailbox::MailboxRole;

// Source of "now"; injected so planners and policies can be tested on a fixed clock.
using Clock = std::function<Timestamp()>;
Clock system_clock();

// Lower-case hyphenated UUID text: the key of every per-account map.
std::string account_key(const AccountId& account);
// Any UUID text form the domain reader accepts; none when it is not a UUID.
std::optional<AccountId> account_from_text(std::string_view text);
std::string storage_key(const MailboxId& mailbox);

// to - from in whole seconds, truncated toward zero.
std::int64_t whole_seconds_between(const Timestamp& from, const Timestamp& to);
Timestamp add_seconds(const Timestamp& t, std::int64_t seconds);
Timestamp unix_epoch();

}  // namespace tovrin_sync
