/*
 * Plain value types for times, accounts and mailboxes, where a mailbox's identity pairs its
 * account with the provider's own id.
 */
#pragma once
// TEMPORARY stand-in until core/domain lands. Not to be landed.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tovrin_domain {
// A default-made value is the Unix epoch.
struct Timestamp {
  std::chrono::sys_time<std::chrono::nanoseconds> value{};
  friend bool operator==(const Timestamp&, const Timestamp&) = default;
  friend auto operator<=>(const Timestamp&, const Timestamp&) = default;
};
struct Uuid {
  std::string text;  // lower-case hyphenated
  std::string to_string() const { return text; }
  // Compares the text byte by byte, so an upper-case spelling of the same UUID is unequal.
  friend bool operator==(const Uuid&, const Uuid&) = default;
};
namespace ids {
using AccountId = Uuid;
struct MailboxId {
  AccountId account_id;
  std::string provider_mailbox_id;
  // The 0x1E byte marks where the account ends: without it, "a" + "b1" and "ab" + "1" would give
  // the same key.
  std::string storage_key() const { return account_id.text + '\x1e' + provider_mailbox_id; }
  friend bool operator==(const MailboxId&, const MailboxId&) = default;
};
}  // namespace ids
namespace mailbox {
enum class MailboxRole { inbox, sent, drafts, trash, archive, spam, outbox, custom };
struct Mailbox {
  ids::MailboxId id;
  // Repeats the account inside `id`; nothing here keeps the two equal.
  ids::AccountId account_id;
  std::string provider_mailbox_id;
  std::string name;
  MailboxRole role = MailboxRole::custom;
  std::optional<std::string> parent_provider_mailbox_id;
  std::uint32_t unread_count = 0;
  std::uint32_t total_count = 0;
};
}  // namespace mailbox
namespace account {
enum class ProviderType { microsoftGraph, gmail, imapSmtp, exchangeEws };
}
}  // namespace tovrin_domain
