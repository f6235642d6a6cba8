#pragma once

#include <compare>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tovrin_domain/uuid.hpp"

namespace tovrin_domain {

// The identity of an account: a UUID.
struct AccountId {
  Uuid uuid;

  // A fresh random (version 4) account identity.
  static AccountId create();
  // Any of the four UUID spellings; throws UuidError.
  static AccountId parse(std::string_view text);
  static std::optional<AccountId> try_parse(std::string_view text) noexcept;

  std::string to_string() const { return uuid.to_string(); }

  friend bool operator==(const AccountId&, const AccountId&) = default;
  friend auto operator<=>(const AccountId&, const AccountId&) = default;
};

// Removes leading and trailing Unicode White_Space; nothing else is touched.
std::string normalize(std::string_view text);
// The same function under the name the providers use for message ids.
std::string normalize_provider_message_id(std::string_view text);

// The account's lower-case UUID, then for each part U+001E and the part, unchanged.
std::string encode_storage_key(const AccountId& account, std::span<const std::string_view> parts);
std::string encode_storage_key(const AccountId& account, std::initializer_list<std::string_view> parts);
std::string encode_storage_key(const AccountId& account, const std::vector<std::string>& parts);

struct DecodedStorageKey {
  AccountId account_id;
  std::vector<std::string> parts;

  friend bool operator==(const DecodedStorageKey&, const DecodedStorageKey&) = default;
};

// Gives nothing unless the key has exactly expected_parts parts after a UUID in any spelling.
std::optional<DecodedStorageKey> decode_storage_key(std::size_t expected_parts, std::string_view key);

struct MailboxId {
  AccountId account_id;
  std::string provider_mailbox_id;

  // Normalises the provider id; reading from JSON does not.
  static MailboxId create(const AccountId& account, std::string_view provider_mailbox_id);
  std::string storage_key() const;

  friend bool operator==(const MailboxId&, const MailboxId&) = default;
  friend auto operator<=>(const MailboxId&, const MailboxId&) = default;
};

struct MessageId {
  AccountId account_id;
  std::string provider_message_id;

  static MessageId create(const AccountId& account, std::string_view provider_message_id);
  std::string storage_key() const;

  friend bool operator==(const MessageId&, const MessageId&) = default;
  friend auto operator<=>(const MessageId&, const MessageId&) = default;
};

struct ContactId {
  AccountId account_id;
  std::string provider_contact_id;

  friend bool operator==(const ContactId&, const ContactId&) = default;
  friend auto operator<=>(const ContactId&, const ContactId&) = default;
};

struct CalendarEventId {
  AccountId account_id;
  std::string calendar_id;
  std::string provider_event_id;

  friend bool operator==(const CalendarEventId&, const CalendarEventId&) = default;
  friend auto operator<=>(const CalendarEventId&, const CalendarEventId&) = default;
};

// JSON keys are snake case here: "account_id", "list_id", "provider_task_id". Read only.
struct ReminderTaskId {
  AccountId account_id;
  std::string list_id;
  std::string provider_task_id;

  friend bool operator==(const ReminderTaskId&, const ReminderTaskId&) = default;
  friend auto operator<=>(const ReminderTaskId&, const ReminderTaskId&) = default;
};

}  // namespace tovrin_domain

template <>
struct std::hash<tovrin_domain::AccountId> {
  std::size_t operator()(const tovrin_domain::AccountId& a) const noexcept {
    return std::hash<tovrin_domain::Uuid>{}(a.uuid);
  }
};
template <>
struct std::hash<tovrin_domain::MailboxId> {
  std::size_t operator()(const tovrin_domain::MailboxId& m) const noexcept {
    return std::hash<tovrin_domain::AccountId>{}(m.account_id) ^
           (std::hash<std::string>{}(m.provider_mailbox_id) * 31u);
  }
};
template <>
struct std::hash<tovrin_domain::MessageId> {
  std::size_t operator()(const tovrin_domain::MessageId& m) const noexcept {
    return std::hash<tovrin_domain::AccountId>{}(m.account_id) ^
           (std::hash<std::string>{}(m.provider_message_id) * 31u);
  }
};
