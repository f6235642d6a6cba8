#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tovrin_domain/ids.hpp"
#include "tovrin_domain/wire_names.hpp"

namespace tovrin_domain {

enum class MailboxRole : std::int32_t {
  inbox = 0,
  sent = 1,
  drafts = 2,
  trash = 3,
  archive = 4,
  spam = 5,
  outbox = 6,
  custom = 7,
};
template <>
struct WireNames<MailboxRole> {
  static constexpr std::array<std::string_view, 8> names{"inbox", "sent",  "drafts", "trash",
                                                         "archive", "spam", "outbox", "custom"};
};

// Fields in JSON key order.
struct Mailbox {
  MailboxId id;
  AccountId account_id;
  std::string provider_mailbox_id;
  std::string name;
  MailboxRole role = MailboxRole::custom;
  std::optional<std::string> parent_provider_mailbox_id;
  std::int32_t unread_count = 0;
  std::int32_t total_count = 0;

  // Whether the folder may be emptied on the server.
  bool supports_server_empty() const;
  // Whether the user may rename or delete the folder.
  bool is_user_mutable_folder() const;
  // Whether a provider folder id is one of Gmail's system labels (ASCII case-insensitive).
  static bool is_gmail_system_label_id(std::string_view provider_mailbox_id);

  friend bool operator==(const Mailbox&, const Mailbox&) = default;
};

}  // namespace tovrin_domain
