#pragma once
// The few domain names and time helpers the sync engine uses everywhere.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tovrin_domain/account.hpp"
#include "tovrin_domain/ids.hpp"
#include "tovrin_domain/mailbox.hpp"
#include "tovrin_domain/time.hpp"

namespace tovrin_sync {

using tovrin_domain::AccountId;
using tovrin_domain::Clock;
using tovrin_domain::Mailbox;
using tovrin_domain::MailboxId;
using tovrin_domain::MailboxRole;
using tovrin_domain::ProviderType;
using tovrin_domain::system_clock;
using tovrin_domain::Timestamp;

// Lower-case hyphenated UUID text: the key of every per-account map.
inline std::string account_key(const AccountId& account) { return account.to_string(); }
// Any UUID text form the domain reader accepts; none when it is not a UUID.
inline std::optional<AccountId> account_from_text(std::string_view text) { return AccountId::try_parse(text); }
inline std::string storage_key(const MailboxId& mailbox) { return mailbox.storage_key(); }

// to - from in whole seconds, truncated toward zero.
std::int64_t whole_seconds_between(const Timestamp& from, const Timestamp& to);
Timestamp add_seconds(const Timestamp& t, std::int64_t seconds);
inline Timestamp unix_epoch() { return Timestamp{}; }

}  // namespace tovrin_sync
