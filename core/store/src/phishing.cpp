/*
 * Stores phishing scan results and "not phishing" rules in two SQLite tables, phishingScanResults
 * and phishingNotPhishing. A scan run asks for message ids without a result for its engine
 * version, then writes its results back, which takes those messages off the next list. A rule
 * names either one message or one sender, and each kind has its own check. Methods given an
 * account first resolve its id to the stored text, since the queries compare ids exactly.
 */
#include "common.hpp"
#include "text.hpp"
#include "tovrin_store/store.hpp"

namespace tovrin_store {

using tovrin_domain::AccountId;
using tovrin_domain::MessageId;
using tovrin_domain::PhishingNotPhishingRule;
using tovrin_domain::PhishingScanPersistedRecord;

// The primary key allows one row per account and message, so a single step is enough; no row gives
// nullopt. Engine version and body hash come back unchecked, so a caller that needs a current
// result has to compare them itself.
std::optional<PhishingScanPersistedRecord> MailStore::load_phishing_scan_result(const AccountId& id,
                                                                                std::string_view provider_message_id) {
  const auto text = util::resolve_stored_account_id(*db_, id);
  auto stmt = db_->prepare(
      "SELECT accountId, providerMessageId, bodyHash, findingsJSON, scannedAt, scanEngineVersion FROM "
      "phishingScanResults WHERE accountId = ?1 AND providerMessageId = ?2");
  stmt.bind(1, text).bind(2, provider_message_id);
  if (!stmt.step()) return std::nullopt;
  PhishingScanPersistedRecord r;
  r.account_id = detail::account_or_nil(stmt.text(0));
  r.message_id = MessageId{r.account_id, tovrin_domain::normalize(stmt.text(1))};
  r.body_hash = stmt.text(2);
  r.findings_json = stmt.text(3);
  r.scanned_at = detail::time_or(stmt.text(4), now());
  r.scan_engine_version = stmt.int32(5);
  return r;
}

// A later result for the same message replaces the earlier one in place, even with a lower engine
// version. The account is taken from record.account_id; the one inside record.message_id is not
// read.
void MailStore::upsert_phishing_scan_result(const PhishingScanPersistedRecord& record) {
  const auto text = util::resolve_stored_account_id(*db_, record.account_id);
  // Only for a stored message of a stored account; otherwise nothing is written.
  db_->prepare(
         "INSERT INTO phishingScanResults (accountId, providerMessageId, bodyHash, findingsJSON, scannedAt, "
         "scanEngineVersion) SELECT ?1, ?2, ?3, ?4, ?5, ?6 WHERE EXISTS (SELECT 1 FROM messages WHERE accountId = "
         "?1 AND providerMessageId = ?2) AND EXISTS (SELECT 1 FROM accounts WHERE id = ?1) ON "
         "CONFLICT(accountId, providerMessageId) DO UPDATE SET bodyHash = excluded.bodyHash, findingsJSON = "
         "excluded.findingsJSON, scannedAt = excluded.scannedAt, scanEngineVersion = excluded.scanEngineVersion")
      .bind(1, text)
      .bind(2, record.message_id.provider_message_id)
      .bind(3, record.body_hash)
      .bind(4, record.findings_json)
      .bind(5, util::format_dt(record.scanned_at))
      .bind(6, record.scan_engine_version)
      .run();
}

void MailStore::upsert_phishing_scan_results(const std::vector<PhishingScanPersistedRecord>& records) {
  // One commit for a scan's batch: a commit a verdict wrote the log's pages again for each.
  detail::Tx tx(*db_);
  // A record whose message is gone writes nothing and does not stop the batch; of two records for
  // one message the later stands.
  for (const auto& record : records) upsert_phishing_scan_result(record);
  tx.commit();
}

// Callers page by passing the last id returned as `after`. With scannable messages a, b, c and d,
// a result for b at this version and a limit of 2, the first call gives a and c, and the next,
// after c, gives d. A result of another engine version, older or newer, leaves its message on the
// list.
std::vector<std::string> MailStore::list_messages_without_phishing_scan(const AccountId& id,
                                                                       const std::optional<std::string>& after,
                                                                       std::int32_t engine_version, std::int32_t limit) {
  const auto text = util::resolve_stored_account_id(*db_, id);
  // In the primary key's order from `after`; a message judged already costs a look-up of its
  // result, not a read of its row.
  auto stmt = db_->prepare(
      "SELECT m.providerMessageId FROM messages m WHERE m.accountId = ?1 AND m.providerMessageId > ?2 AND NOT "
      "EXISTS (SELECT 1 FROM phishingScanResults r WHERE r.accountId = m.accountId AND r.providerMessageId = "
      "m.providerMessageId AND r.scanEngineVersion = ?3) AND (m.bodyPlain IS NOT NULL OR m.bodyHtml IS NOT NULL OR "
      "m.rawRFC822 IS NOT NULL) ORDER BY m.providerMessageId LIMIT ?4");
  stmt.bind(1, text).bind(2, after.value_or(std::string())).bind(3, engine_version).bind(4, limit);
  std::vector<std::string> out;
  while (stmt.step()) out.push_back(stmt.text(0));
  return out;
}

// The comparison is exact, and works because insert_phishing_not_phishing_sender stores the
// address through the same canonical_address.
bool MailStore::is_sender_marked_not_phishing(const AccountId& id, std::string_view sender) {
  const auto address = detail::canonical_address(sender);
  if (address.empty()) return false;
  const auto text = util::resolve_stored_account_id(*db_, id);
  auto stmt = db_->prepare("SELECT COUNT(*) FROM phishingNotPhishing WHERE accountId = ?1 AND senderEmailLower = ?2");
  stmt.bind(1, text).bind(2, address).step();
  return stmt.int64(0) > 0;
}

bool MailStore::is_message_marked_not_phishing(const AccountId& id, std::string_view provider_message_id) {
  const auto text = util::resolve_stored_account_id(*db_, id);
  auto stmt =
      db_->prepare("SELECT COUNT(*) FROM phishingNotPhishing WHERE accountId = ?1 AND providerMessageId = ?2");
  stmt.bind(1, text).bind(2, provider_message_id).step();
  return stmt.int64(0) > 0;
}

std::vector<PhishingNotPhishingRule> MailStore::list_phishing_not_phishing_rules(const AccountId& id) {
  const auto text = util::resolve_stored_account_id(*db_, id);
  auto stmt = db_->prepare(
      "SELECT id, accountId, providerMessageId, senderEmailLower, createdAt FROM phishingNotPhishing WHERE "
      "accountId = ?1 ORDER BY createdAt DESC");
  stmt.bind(1, text);
  std::vector<PhishingNotPhishingRule> out;
  const auto now = this->now();
  while (stmt.step()) {
    PhishingNotPhishingRule r;
    // A row whose id cannot be parsed is still listed, under a random id made anew on each call.
    r.id = tovrin_domain::Uuid::try_parse(stmt.text(0)).value_or(tovrin_domain::Uuid::create_v4());
    r.account_id = detail::account_or_nil(stmt.text(1));
    // NULL for a sender rule; the insert methods below set either the message or the sender, not
    // both.
    if (auto msg = stmt.opt_text(2)) r.message_id = MessageId{r.account_id, tovrin_domain::normalize(*msg)};
    r.sender_email_lower = stmt.opt_text(3);
    r.created_at = detail::time_or(stmt.text(4), now);
    out.push_back(std::move(r));
  }
  return out;
}

// SQLite compares these text ids by letter case, so both spellings are bound to match a row stored
// in either.
void MailStore::delete_phishing_not_phishing_rule(const tovrin_domain::Uuid& id) {
  db_->prepare("DELETE FROM phishingNotPhishing WHERE id IN (?1, ?2)")
      .bind(1, id.to_string())
      .bind(2, id.to_upper_string())
      .run();
}

// The table has no unique index on account and message, so the delete before the insert is what
// keeps one rule per message. Marking a message again therefore gives its rule a new id and time.
void MailStore::insert_phishing_not_phishing_rule(const AccountId& id, std::string_view provider_message_id) {
  const auto text = util::resolve_stored_account_id(*db_, id);
  detail::Tx tx(*db_);
  db_->prepare("DELETE FROM phishingNotPhishing WHERE accountId = ?1 AND providerMessageId = ?2")
      .bind(1, text)
      .bind(2, provider_message_id)
      .run();
  db_->prepare(
         "INSERT INTO phishingNotPhishing (id, accountId, providerMessageId, senderEmailLower, createdAt) VALUES "
         "(?1, ?2, ?3, NULL, ?4)")
      .bind(1, tovrin_domain::Uuid::create_v4().to_string())
      .bind(2, text)
      .bind(3, provider_message_id)
      .bind(4, util::format_dt(now()))
      .run();
  tx.commit();
}

void MailStore::insert_phishing_not_phishing_sender(const AccountId& id, std::string_view sender) {
  const auto address = detail::canonical_address(sender);
  if (address.empty()) return;
  const auto text = util::resolve_stored_account_id(*db_, id);
  detail::Tx tx(*db_);
  db_->prepare("DELETE FROM phishingNotPhishing WHERE accountId = ?1 AND senderEmailLower = ?2")
      .bind(1, text)
      .bind(2, address)
      .run();
  // SQLite does not check a foreign key that has a NULL column, so a sender rule needs no stored
  // message and is not removed along with one.
  db_->prepare(
         "INSERT INTO phishingNotPhishing (id, accountId, providerMessageId, senderEmailLower, createdAt) VALUES "
         "(?1, ?2, NULL, ?3, ?4)")
      .bind(1, tovrin_domain::Uuid::create_v4().to_string())
      .bind(2, text)
      .bind(3, address)
      .bind(4, util::format_dt(now()))
      .run();
  tx.commit();
}

}  // namespace tovrin_store
