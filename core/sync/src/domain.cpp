#include "tovrin_sync/domain.hpp"

#include <chrono>

namespace tovrin_sync {

Clock system_clock() {
  return [] { return Timestamp{std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now())}; };
}

std::string account_key(const AccountId& account) { return account.to_string(); }

std::optional<AccountId> account_from_text(std::string_view text) { return AccountId{std::string(text)}; }

std::string storage_key(const MailboxId& mailbox) { return mailbox.storage_key(); }

std::int64_t whole_seconds_between(const Timestamp& from, const Timestamp& to) {
  return std::chrono::duration_cast<std::chrono::seconds>(to.value - from.value).count();
}

Timestamp add_seconds(const Timestamp& t, std::int64_t seconds) {
  return Timestamp{t.value + std::chrono::seconds(seconds)};
}

Timestamp unix_epoch() { return Timestamp{}; }

}  // namespace tovrin_sync
