/*
 * Builds mailboxes, decides which folders may be changed or emptied, repairs parent links and
 * converts the records to and from JSON. The name check feeds the mutability rule, which in turn
 * feeds the rule for emptying custom folders. Provider id text ties a mailbox to its parent, both
 * in the JSON and in wireParentLinks, which replaces parent ids with those of the listed
 * mailboxes.
 */
#include "tovrin_app/mailbox.hpp"

#include <array>
#include <unordered_map>

#include "record_coders.hpp"
#include "tovrin_app/text.hpp"

namespace tovrin_app {

using namespace json_io;

Mailbox::Mailbox(std::optional<MailboxID> id_, AccountID accountId_, std::string_view providerMailboxId_,
                 std::string name_, MailboxRole role_, std::optional<MailboxID> parent, std::int64_t unread,
                 std::int64_t total)
    : accountId(accountId_),
      providerMailboxId(text::trimmed(providerMailboxId_)),
      name(std::move(name_)),
      role(role_),
      parentMailboxId(std::move(parent)),
      unreadCount(unread),
      totalCount(total) {
  // The fallback id uses the members, so it is built from the trimmed provider id and not from the
  // raw argument. An id passed in is kept as given.
  id = id_ ? *id_ : MailboxID(accountId, providerMailboxId);
}

bool Mailbox::looksLikeProtectedSystemFolderName(std::string_view name) {
  static constexpr std::array<std::string_view, 21> kNames{
      "inbox",          "sent",        "sent items",    "sent mail",        "sent messages", "drafts", "draft",
      "draft messages", "trash",       "deleted items", "deleted messages", "bin",           "spam",   "junk",
      "junk email",     "junk e-mail", "bulk mail",     "archive",          "archived",      "outbox", "all mail"};
  // Case and outer spaces do not matter, but the whole name must match: " Sent Items " is
  // protected, "Inbox 2" is not.
  const std::string lowered = text::lowercased(text::trimmed(name));
  // A blank name counts as protected, so such a folder is never user-mutable.
  if (lowered.empty()) return true;
  for (auto n : kNames)
    if (lowered == n) return true;
  return false;
}

bool Mailbox::isUserMutableFolder() const {
  return coreRules.isUserMutableFolder && !looksLikeProtectedSystemFolderName(name);
}

bool Mailbox::supportsServerEmpty() const {
  // A custom folder must also pass the mutability test, so one named "Archive" is refused; for
  // other roles coreRules decides alone.
  return coreRules.supportsServerEmpty && (role != MailboxRole::custom || isUserMutableFolder());
}

std::vector<Mailbox> Mailbox::wireParentLinks(const std::vector<Mailbox>& mailboxes) {
  std::unordered_map<std::string, MailboxID> byProviderId;
  // The key is the provider id text alone, without the account, and a later mailbox with the same
  // text replaces an earlier one.
  for (const auto& m : mailboxes) byProviderId.insert_or_assign(m.providerMailboxId, m.id);
  std::vector<Mailbox> out = mailboxes;
  for (auto& m : out) {
    if (!m.parentMailboxId) continue;
    auto it = byProviderId.find(m.parentMailboxId->providerMailboxId);
    // A parent that is not in the list keeps its link as it was, and the output keeps the input's
    // order and length.
    if (it == byProviderId.end() || it->second == *m.parentMailboxId) continue;
    m.parentMailboxId = it->second;
  }
  return out;
}

std::size_t hashValue(const Mailbox& m) noexcept {
  std::size_t s = hashValue(m.id);
  hashCombine(s, hashValue(m.accountId));
  hashCombine(s, std::hash<std::string>{}(m.providerMailboxId));
  hashCombine(s, std::hash<std::string>{}(m.name));
  hashCombine(s, static_cast<std::size_t>(m.role));
  // A missing parent contributes 0, so the number of mixed values stays the same.
  hashCombine(s, m.parentMailboxId ? hashValue(*m.parentMailboxId) : 0);
  hashCombine(s, static_cast<std::size_t>(m.unreadCount));
  hashCombine(s, static_cast<std::size_t>(m.totalCount));
  return s;
}

// ---- JSON ----

void encodeRecord(Json& o, const Mailbox& m) {
  o["id"] = encode(m.id);
  o["accountId"] = encode(m.accountId);
  o["providerMailboxId"] = m.providerMailboxId;
  o["name"] = m.name;
  o["role"] = encode(m.role);
  // Only the parent's provider id is written; the reader rebuilds the full id with the mailbox's
  // own account.
  if (m.parentMailboxId) o["parentProviderMailboxId"] = m.parentMailboxId->providerMailboxId;
  o["unreadCount"] = m.unreadCount;
  o["totalCount"] = m.totalCount;
}

void decodeRecord(const Json& j, Mailbox& m, const std::string& path) {
  Obj o(j, path);
  // These two come first because the fallback id and the parent id below are built from them.
  o.req("accountId", m.accountId);
  o.req("providerMailboxId", m.providerMailboxId);
  std::optional<MailboxID> id;
  o.opt("id", id);
  m.id = id ? *id : MailboxID(m.accountId, m.providerMailboxId);
  o.req("name", m.name);
  o.req("role", m.role);
  // The explicit template argument is needed: deduction would get int from the literal 0 and
  // std::int64_t from the field, and fail.
  o.orDefault<std::int64_t>("unreadCount", m.unreadCount, 0);
  o.orDefault<std::int64_t>("totalCount", m.totalCount, 0);
  std::optional<std::string> parentText;
  o.opt("parentProviderMailboxId", parentText);
  // Missing, null or empty text falls through to the full object under parentMailboxId, and if
  // that is missing or null as well, opt clears the parent.
  if (parentText && !parentText->empty()) {
    m.parentMailboxId = MailboxID(m.accountId, *parentText);
  } else {
    o.opt("parentMailboxId", m.parentMailboxId);
  }
}

TOVRIN_APP_JSON_CODERS(Mailbox)

}  // namespace tovrin_app
