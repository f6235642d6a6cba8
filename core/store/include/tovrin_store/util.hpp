#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tovrin_domain/account.hpp"
#include "tovrin_domain/ids.hpp"
#include "tovrin_domain/time.hpp"

namespace tovrin_store::detail {
class Db;
}

namespace tovrin_store::util {

using Time = tovrin_domain::Timestamp;

// RFC 3339 in UTC with the offset "+00:00" and a fraction of 0, 3, 6 or 9 digits,
// so that stored times compare and sort as text.
std::string format_dt(Time t);

// Any RFC 3339 date-time (offset "Z" or +hh:mm, any fraction), converted to UTC.
// Throws StoreError::Message with the fault's description.
Time parse_dt(std::string_view text);

// The account's id text exactly as the accounts table holds it (exact match first, then
// ignoring case); StoreError::Message "account not found" otherwise.
std::string resolve_stored_account_id(detail::Db& db, const tovrin_domain::AccountId& id);
// A folder row with that provider id under the account (account text compared ignoring case).
bool mailbox_exists(detail::Db& db, const tovrin_domain::AccountId& id, std::string_view provider_mailbox_id);
// The accountId text of that folder row, when there is one.
std::optional<std::string> stored_mailbox_account_id(detail::Db& db, const tovrin_domain::AccountId& id,
                                                     std::string_view provider_mailbox_id);

std::string provider_type_str(tovrin_domain::ProviderType type);
// Exact wire name; any other text is imapSmtp.
tovrin_domain::ProviderType parse_provider_type(std::string_view text);

std::string entity_storage_key(const tovrin_domain::AccountId& id, const std::vector<std::string>& parts);

// A JSON array of storage-key strings (the separator written as \u001e).
std::string encode_mailbox_ids_json(const std::vector<tovrin_domain::MailboxId>& ids);
// Storage-key strings, else an array of MailboxId objects, else the empty list.
std::vector<tovrin_domain::MailboxId> decode_mailbox_ids_json(std::string_view text);

}  // namespace tovrin_store::util
