#pragma once
// The folder record, folder roles and the rules deciding which folders the user may rename,
// delete or empty. Plain values; never touch storage.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tovrin_app/ids.hpp"
#include "tovrin_app/raw_enum.hpp"

namespace tovrin_app {

enum class MailboxRole { inbox, sent, drafts, trash, archive, spam, outbox, custom };
template <>
struct RawValues<MailboxRole> {
  static constexpr std::array<std::string_view, 8> names{"inbox",   "sent", "drafts", "trash",
                                                         "archive", "spam", "outbox", "custom"};
};
inline constexpr std::array<MailboxRole, 7> unifiedSidebarRoles{
    MailboxRole::inbox,   MailboxRole::sent,  MailboxRole::drafts, MailboxRole::outbox,
    MailboxRole::archive, MailboxRole::trash, MailboxRole::spam};
constexpr bool isProtectedSystemRole(MailboxRole r) { return r != MailboxRole::custom; }
constexpr bool isUnifiedSidebarRole(MailboxRole r) { return r != MailboxRole::custom; }
// The list title of a unified folder of the role.
constexpr std::string_view mailListDisplayName(MailboxRole r) {
  switch (r) {
    case MailboxRole::inbox: return "Inbox";
    case MailboxRole::sent: return "Sent";
    case MailboxRole::drafts: return "Drafts";
    case MailboxRole::trash: return "Trash";
    case MailboxRole::archive: return "Archive";
    case MailboxRole::spam: return "Spam";
    case MailboxRole::outbox: return "Outbox";
    case MailboxRole::custom: return "Folder";
  }
  return "Folder";
}

inline constexpr std::string_view kLocalOutboxMailboxId = "local-outbox";

// The core's answers for one folder. Filled in off the GUI thread wherever folders are read from
// the core; until then the folder may not be renamed, deleted or emptied on the server.
struct CoreFolderRules {
  bool supportsServerEmpty = false;
  bool isUserMutableFolder = false;
  bool isGmailSystemLabelId = false;
  friend bool operator==(const CoreFolderRules&, const CoreFolderRules&) = default;
};

struct Mailbox {
  MailboxID id;
  AccountID accountId{Uuid{}};
  std::string providerMailboxId;
  std::string name;
  MailboxRole role = MailboxRole::custom;
  std::optional<MailboxID> parentMailboxId;
  std::int64_t unreadCount = 0;
  std::int64_t totalCount = 0;
  // Derived from the role and the provider id; not written to JSON.
  CoreFolderRules coreRules;

  Mailbox() = default;
  // Trims the provider id; without an id, the identity of the account and that id.
  Mailbox(std::optional<MailboxID> id, AccountID accountId, std::string_view providerMailboxId, std::string name,
          MailboxRole role, std::optional<MailboxID> parentMailboxId = std::nullopt, std::int64_t unreadCount = 0,
          std::int64_t totalCount = 0);

  // The core's rules, with the application's own check of protected folder names.
  bool isUserMutableFolder() const;
  bool supportsServerEmpty() const;

  static bool isLocalOnlyProviderMailboxId(std::string_view providerMailboxId) {
    return providerMailboxId == kLocalOutboxMailboxId;
  }
  static bool looksLikeProtectedSystemFolderName(std::string_view name);
  // Points each parent at the listed folder with the same provider id (the folders of one
  // account; with repeated provider ids the last listed one is taken).
  static std::vector<Mailbox> wireParentLinks(const std::vector<Mailbox>& mailboxes);

  friend bool operator==(const Mailbox&, const Mailbox&) = default;
};
std::size_t hashValue(const Mailbox& m) noexcept;

}  // namespace tovrin_app

TOVRIN_APP_STD_HASH(Mailbox)
