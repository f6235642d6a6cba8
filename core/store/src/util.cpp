/*
 * Finds account and mailbox rows by ids whose letter case may differ from the stored one, and
 * converts provider types and mailbox id lists to and from their stored text. The lookups try the
 * exact id first and return the id as the row spells it, not as the caller did.
 */
#include "tovrin_store/util.hpp"

#include "common.hpp"
#include "db.hpp"
#include "json_columns.hpp"
#include "tovrin_domain/wire_names.hpp"

namespace tovrin_store::util {

// A StoreError from either query counts as no match, so the second query still runs after the
// first fails, and the caller sees only "account not found".
std::string resolve_stored_account_id(detail::Db& db, const tovrin_domain::AccountId& id) {
  const std::string canonical = id.to_string();
  try {
    auto exact = db.prepare("SELECT id FROM accounts WHERE id = ?1");
    exact.bind(1, canonical);
    if (exact.step()) return exact.text(0);
  } catch (const StoreError&) {
  }
  try {
    auto folded = db.prepare("SELECT id FROM accounts WHERE lower(id) = lower(?1) LIMIT 1");
    folded.bind(1, canonical);
    if (folded.step()) return folded.text(0);
  } catch (const StoreError&) {
  }
  throw StoreError::message("account not found");
}

bool mailbox_exists(detail::Db& db, const tovrin_domain::AccountId& id, std::string_view provider_mailbox_id) {
  return stored_mailbox_account_id(db, id, provider_mailbox_id).has_value();
}

std::optional<std::string> stored_mailbox_account_id(detail::Db& db, const tovrin_domain::AccountId& id,
                                                     std::string_view provider_mailbox_id) {
  // Exact text first (an index seek); the case-blind test only for rows of other writers.
  {
    auto exact = db.prepare("SELECT accountId FROM mailboxes WHERE accountId = ?1 AND providerMailboxId = ?2");
    exact.bind(1, id.to_string()).bind(2, provider_mailbox_id);
    if (exact.step()) return exact.text(0);
  }
  // Only the column is folded here; the bound id is compared as it stands, so a match relies on
  // to_string() giving lower case.
  auto stmt = db.prepare(
      "SELECT accountId FROM mailboxes WHERE lower(accountId) = ?1 AND providerMailboxId = ?2 LIMIT 1");
  stmt.bind(1, id.to_string()).bind(2, provider_mailbox_id);
  if (stmt.step()) return stmt.text(0);
  return std::nullopt;
}

std::string provider_type_str(tovrin_domain::ProviderType type) {
  return std::string(tovrin_domain::to_wire_name(type));
}

// An unknown name reads as imapSmtp instead of failing.
tovrin_domain::ProviderType parse_provider_type(std::string_view text) {
  return tovrin_domain::enum_from_wire_name<tovrin_domain::ProviderType>(text).value_or(
      tovrin_domain::ProviderType::imapSmtp);
}

std::string entity_storage_key(const tovrin_domain::AccountId& id, const std::vector<std::string>& parts) {
  return tovrin_domain::encode_storage_key(id, parts);
}

// Writes an array of storage keys as JSON strings, in the order given; no ids give "[]".
std::string encode_mailbox_ids_json(const std::vector<tovrin_domain::MailboxId>& ids) {
  std::string out = "[";
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i) out += ',';
    detail::json::append_string(out, ids[i].storage_key());
  }
  out += ']';
  return out;
}

// Reads the array of strings that encode_mailbox_ids_json writes, or failing that an array of
// objects. Text that is neither gives an empty list, not an error.
std::vector<tovrin_domain::MailboxId> decode_mailbox_ids_json(std::string_view text) {
  if (auto keys = detail::json::read_strings(text)) {
    std::vector<tovrin_domain::MailboxId> out;
    for (auto& key : *keys) {
      auto decoded = tovrin_domain::decode_storage_key(1, key);
      // A key that does not decode is dropped and the others are kept, so the list can be shorter
      // than the stored array.
      if (!decoded) continue;
      out.push_back(tovrin_domain::MailboxId{decoded->account_id, tovrin_domain::normalize(decoded->parts[0])});
    }
    return out;
  }
  if (auto objects = detail::json::read_mailbox_id_objects(text)) return *objects;
  return {};
}

}  // namespace tovrin_store::util
