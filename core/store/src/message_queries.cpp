#include <algorithm>

#include <limits>
#include <map>
#include <set>

#include "common.hpp"
#include "json_columns.hpp"
#include "match_set.hpp"
#include "messages_internal.hpp"
#include "tovrin_domain/text.hpp"
#include "tovrin_mime/attachments.hpp"
#include "tovrin_store/pending_bodies.hpp"
#include "tovrin_store/store.hpp"

namespace tovrin_store {

using tovrin_domain::AccountId;
using tovrin_domain::Message;
using tovrin_domain::MailboxId;
using tovrin_domain::MessageId;
using messages::LIST_MESSAGE_COLUMNS;
using messages::MESSAGE_COLUMNS;
using messages::SEARCH_ROW_COLUMNS;

namespace {

std::string folder_join(const char* extra, const char* columns = LIST_MESSAGE_COLUMNS) {
  return std::string("SELECT ") + columns +
         " FROM mailboxMessageIndex i JOIN messageListColumns m ON m.accountId = i.accountId AND m.providerMessageId "
         "= i.providerMessageId WHERE i.accountId = ?1 AND i.providerMailboxId = ?2" + extra;
}

std::vector<Message> list_rows(detail::Stmt& stmt, Timestamp now) {
  std::vector<Message> out;
  while (stmt.step()) out.push_back(messages::map_list_message_row(stmt, now));
  return out;
}

// Unicode White_Space split, as the simple search does.
std::vector<std::string> split_words(std::string_view text) {
  std::vector<std::string> words;
  while (true) {
    // Skip leading white space by trimming piecewise.
    auto trimmed = tovrin_domain::trim_unicode_whitespace(text);
    if (trimmed.empty()) break;
    text = trimmed;
    std::size_t end = 0;
    while (end < text.size()) {
      // Find the next white-space character: try each prefix end by trimming a one-character view.
      std::size_t len = 1;
      const auto c = static_cast<unsigned char>(text[end]);
      if (c >= 0xF0) len = 4;
      else if (c >= 0xE0) len = 3;
      else if (c >= 0xC0) len = 2;
      len = std::min(len, text.size() - end);
      if (tovrin_domain::trim_unicode_whitespace(text.substr(end, len)).empty()) break;
      end += len;
    }
    words.emplace_back(text.substr(0, end));
    text = text.substr(end);
  }
  return words;
}

// Above this many matches a search is served newest first from the time index.
constexpr std::size_t kPageWindow = 2000;
// How many time index entries a walk tests in the time it reads one match's row.
constexpr double kWalkEntriesPerRow = 8;
// The column after the list row's in a walk that reads the message's own received time.
constexpr int kSearchRowTime = 29;

// Whether a page of `limit` from a match of `matches` messages is found sooner by walking the
// time index (about limit x messages / matches entries, each a test of the match) than by
// reading the row of every match to sort them (a page of the file each, about ten entries'
// worth). The rowid range stands in for the number of messages.
bool walk_reaches_page_sooner(detail::Db& db, std::size_t matches, std::int32_t limit) {
  auto stmt = db.prepare("SELECT (SELECT max(rowid) FROM messages) - (SELECT min(rowid) FROM messages)");
  if (!stmt.step() || stmt.is_null(0)) return false;
  const auto span = static_cast<double>(stmt.int64(0)) + 1;
  const auto m = static_cast<double>(matches);
  return static_cast<double>(limit) * span < kWalkEntriesPerRow * m * m;
}

}  // namespace

namespace {

// The mark of a message too large to download whole (its size, and whether that is the least it
// can be); nothing for any other.
void read_too_large_mark(detail::Db& db, Message& message) {
  auto stmt = db.prepare(
      "SELECT sizeBytes, tooLarge FROM messageSizes WHERE accountId = ?1 AND providerMessageId = ?2 AND tooLarge != 0");
  stmt.bind(1, detail::account_text(db, message.id.account_id)).bind(2, message.id.provider_message_id);
  message.too_large_bytes.reset();
  message.too_large_at_least = false;
  if (!stmt.step()) return;
  message.too_large_bytes = static_cast<std::uint64_t>(stmt.int64(0));
  message.too_large_at_least = stmt.int64(1) == messages::kTooLargeAtLeast;
}

}  // namespace

std::optional<Message> MailStore::load_message(const MessageId& id) {
  auto message = messages::load_stored_message(*this, id, true);
  if (message) read_too_large_mark(*db_, *message);
  return message;
}

void MailStore::save_message_sizes(const std::vector<Message>& messages) {
  detail::Tx tx(*db_);
  for (const auto& m : messages) {
    if (!m.size_bytes || m.provider_message_id.empty()) continue;
    auto stmt = db_->prepare(
        "INSERT INTO messageSizes (accountId, providerMessageId, sizeBytes) SELECT accountId, providerMessageId, ?3 "
        "FROM messages WHERE accountId = ?1 AND providerMessageId = ?2 ON CONFLICT DO UPDATE SET sizeBytes = "
        "excluded.sizeBytes WHERE sizeBytes != excluded.sizeBytes");
    stmt.bind(1, detail::account_text(*db_, m.id.account_id))
        .bind(2, m.provider_message_id)
        .bind(3, static_cast<std::int64_t>(std::min<std::uint64_t>(*m.size_bytes, std::numeric_limits<std::int64_t>::max())));
    stmt.run();
  }
  tx.commit();
}

void MailStore::mark_messages_too_large(const std::vector<TooLargeMark>& messages) {
  detail::Tx tx(*db_);
  for (const auto& mark : messages) {
    auto stmt = db_->prepare(
        "INSERT INTO messageSizes (accountId, providerMessageId, sizeBytes, tooLarge) SELECT accountId, "
        "providerMessageId, ?3, ?4 FROM messages WHERE accountId = ?1 AND providerMessageId = ?2 ON CONFLICT DO "
        "UPDATE SET sizeBytes = excluded.sizeBytes, tooLarge = excluded.tooLarge");
    stmt.bind(1, detail::account_text(*db_, mark.id.account_id))
        .bind(2, mark.id.provider_message_id)
        .bind(3, static_cast<std::int64_t>(std::min<std::uint64_t>(mark.bytes, std::numeric_limits<std::int64_t>::max())))
        .bind(4, mark.at_least ? messages::kTooLargeAtLeast : messages::kTooLargeSized);
    stmt.run();
  }
  tx.commit();
}

std::optional<Message> MailStore::load_message_to_rewrite(const MessageId& id) {
  return messages::load_stored_message(*this, id, false);
}

void MailStore::read_source_in_pieces(const MessageId& id, std::size_t piece,
                                      const std::function<void(std::string_view)>& each) {
  std::int64_t rowid = 0;
  {
    auto row = db_->prepare(
        "SELECT rowid, typeof(rawRFC822) FROM messages WHERE accountId = ?1 AND providerMessageId = ?2");
    row.bind(1, detail::account_text(*db_, id.account_id)).bind(2, id.provider_message_id);
    // typeof reads none of a source's pages.
    if (!row.step() || row.text(1) == "null") return;
    rowid = row.int64(0);
  }
  sqlite3_blob* blob = nullptr;
  if (sqlite3_blob_open(db_->conn(), "main", "messages", "rawRFC822", rowid, 0, &blob) != SQLITE_OK) {
    sqlite3_blob_close(blob);
    detail::throw_sqlite(db_->conn());
  }
  struct Closing {
    sqlite3_blob* blob;
    ~Closing() { sqlite3_blob_close(blob); }
  } closing{blob};
  const int size = sqlite3_blob_bytes(blob);
  const messages::SmallPageCache small(*db_, size);
  std::string buffer(std::min<std::size_t>(std::max<std::size_t>(piece, 1), static_cast<std::size_t>(size)), '\0');
  for (int at = 0; at < size;) {
    const int n = std::min(static_cast<int>(buffer.size()), size - at);
    if (sqlite3_blob_read(blob, buffer.data(), n, at) != SQLITE_OK) detail::throw_sqlite(db_->conn());
    each(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    at += n;
  }
}

std::optional<std::uint64_t> MailStore::write_source_part(const MessageId& id, std::int32_t part_index, int fd) {
  std::int64_t rowid = 0;
  {
    auto row = db_->prepare(
        "SELECT rowid, typeof(rawRFC822) FROM messages WHERE accountId = ?1 AND providerMessageId = ?2");
    row.bind(1, detail::account_text(*db_, id.account_id)).bind(2, id.provider_message_id);
    if (!row.step() || row.text(1) == "null") return std::nullopt;
    rowid = row.int64(0);
  }
  sqlite3_blob* blob = nullptr;
  const bool open = sqlite3_blob_open(db_->conn(), "main", "messages", "rawRFC822", rowid, 0, &blob) == SQLITE_OK;
  const std::int64_t size = open ? sqlite3_blob_bytes(blob) : 0;
  sqlite3_blob_close(blob);
  if (size <= 0) return std::nullopt;
  const auto source = messages::read_stored_source(*db_, rowid, size);
  return tovrin_mime::attachments::write_part(
      std::string_view(reinterpret_cast<const char*>(source.data()), source.size()), part_index, fd);
}

std::optional<Message> MailStore::load_message_to_merge(const MessageId& id, bool large_source) {
  return messages::load_message_to_merge(*this, id, large_source);
}

std::optional<Message> MailStore::load_message_text(const MessageId& id) {
  auto stmt = db_->prepare(std::string("SELECT ") + messages::TEXT_MESSAGE_COLUMNS +
                           " FROM messages m WHERE m.accountId = ?1 AND m.providerMessageId = ?2");
  stmt.bind(1, detail::account_text(*db_, id.account_id)).bind(2, id.provider_message_id);
  if (!stmt.step()) return std::nullopt;
  auto message = messages::map_message_row(stmt, now());
  // An empty source where one is stored: the reader can tell that its attachments are at hand.
  if (message.raw_rfc822) message.raw_rfc822->clear();
  for (auto& a : message.attachments) a.data_base64.reset();
  read_too_large_mark(*db_, message);
  return message;
}

std::map<MessageId, Message> MailStore::load_messages(const std::vector<MessageId>& ids) {
  std::map<MessageId, Message> out;
  for (const auto& id : ids) {
    if (auto m = load_message(id)) {
      auto key = m->id;
      out.insert_or_assign(std::move(key), std::move(*m));
    }
  }
  return out;
}

std::vector<bool> MailStore::holds_messages(const AccountId& id, const std::vector<std::string>& provider_message_ids) {
  std::vector<bool> out(provider_message_ids.size(), false);
  if (provider_message_ids.empty()) return out;
  // The ids travel as one JSON array, so no page is too long for the engine's parameter limit.
  auto stmt = db_->prepare(
      "SELECT m.providerMessageId FROM (SELECT DISTINCT value AS providerMessageId FROM json_each(?2)) AS wanted "
      "CROSS JOIN messages m ON m.accountId = ?1 AND m.providerMessageId = wanted.providerMessageId");
  stmt.bind(1, detail::account_text(*db_, id)).bind(2, detail::json::write_strings(provider_message_ids));
  std::set<std::string> held;
  while (stmt.step()) held.insert(stmt.text(0));
  for (std::size_t i = 0; i < provider_message_ids.size(); ++i) out[i] = held.count(provider_message_ids[i]) != 0;
  return out;
}

std::vector<MailboxId> MailStore::folders_listing_messages(const AccountId& id,
                                                         const std::vector<std::string>& provider_message_ids) {
  if (provider_message_ids.empty()) return {};
  // A message's folders are written with its row, and its folder-index rows from them.
  auto stmt = db_->prepare(
      "SELECT DISTINCT m.mailboxIdsJSON FROM (SELECT DISTINCT value AS providerMessageId FROM json_each(?2)) AS wanted "
      "CROSS JOIN messages m ON m.accountId = ?1 AND m.providerMessageId = wanted.providerMessageId");
  stmt.bind(1, detail::account_text(*db_, id)).bind(2, detail::json::write_strings(provider_message_ids));
  std::set<std::string> folders;
  while (stmt.step())
    for (const auto& folder : util::decode_mailbox_ids_json(stmt.text(0)))
      if (folder.account_id == id) folders.insert(folder.provider_mailbox_id);
  std::vector<MailboxId> out;
  out.reserve(folders.size());
  for (const auto& folder : folders) out.push_back(MailboxId{id, folder});
  return out;
}

std::vector<Message> MailStore::list_messages(const MailboxId& id) {
  // The order the time index walks anyway, spelled out so that list_messages_named can keep it.
  auto stmt = db_->prepare(folder_join(" ORDER BY i.receivedAt DESC, i.providerMessageId DESC"));
  stmt.bind(1, detail::account_text(*db_, id.account_id)).bind(2, id.provider_mailbox_id);
  return list_rows(stmt, now());
}

std::vector<Message> MailStore::list_messages_named(const MailboxId& id,
                                                    const std::vector<std::string>& provider_message_ids) {
  if (provider_message_ids.empty()) return {};
  // The ids travel as one JSON array, so no batch is too long for the engine's parameter limit.
  auto stmt = db_->prepare(std::string("SELECT ") + LIST_MESSAGE_COLUMNS + messages::NAMED_LIST_ROWS_FROM);
  stmt.bind(1, detail::account_text(*db_, id.account_id))
      .bind(2, id.provider_mailbox_id)
      .bind(3, detail::json::write_strings(provider_message_ids));
  return list_rows(stmt, now());
}

std::vector<std::string> MailStore::list_provider_message_ids_between(const MailboxId& id,
                                                                      const std::optional<std::string>& from,
                                                                      const std::optional<std::string>& before) {
  std::string sql = "SELECT providerMessageId FROM mailboxMessageIndex WHERE accountId = ?1 AND providerMailboxId = ?2";
  if (from) sql += " AND providerMessageId >= ?3";
  if (before) sql += " AND providerMessageId < ?4";
  sql += " ORDER BY providerMessageId";
  auto stmt = db_->prepare(sql);
  stmt.bind(1, detail::account_text(*db_, id.account_id)).bind(2, id.provider_mailbox_id);
  if (from) stmt.bind(3, *from);
  if (before) stmt.bind(4, *before);
  std::vector<std::string> out;
  while (stmt.step()) out.push_back(stmt.text(0));
  return out;
}

std::vector<std::string> MailStore::list_unread_provider_message_ids(const MailboxId& id) {
  auto stmt = db_->prepare(
      "SELECT providerMessageId FROM mailboxMessageIndex WHERE accountId = ?1 AND providerMailboxId = ?2 AND "
      "unread = 1 ORDER BY providerMessageId");
  stmt.bind(1, detail::account_text(*db_, id.account_id)).bind(2, id.provider_mailbox_id);
  std::vector<std::string> out;
  while (stmt.step()) out.push_back(stmt.text(0));
  return out;
}

std::vector<std::string> MailStore::list_starred_provider_message_ids(const MailboxId& id) {
  // From the list's copy of the rows, which holds no bodies.
  auto stmt = db_->prepare(
      "SELECT i.providerMessageId FROM mailboxMessageIndex i JOIN messageListColumns m ON m.accountId = i.accountId "
      "AND m.providerMessageId = i.providerMessageId WHERE i.accountId = ?1 AND i.providerMailboxId = ?2 AND "
      "m.flagsJSON LIKE '%\"starred\"%' ORDER BY i.providerMessageId");
  stmt.bind(1, detail::account_text(*db_, id.account_id)).bind(2, id.provider_mailbox_id);
  std::vector<std::string> out;
  while (stmt.step()) out.push_back(stmt.text(0));
  return out;
}

std::vector<MessageId> MailStore::list_message_ids(const MailboxId& id) {
  auto stmt = db_->prepare(
      "SELECT m.accountId, m.providerMessageId FROM mailboxMessageIndex i JOIN messageListColumns m ON m.accountId = "
      "i.accountId AND m.providerMessageId = i.providerMessageId WHERE i.accountId = ?1 AND i.providerMailboxId = ?2 "
      "ORDER BY i.receivedAt DESC");
  stmt.bind(1, detail::account_text(*db_, id.account_id)).bind(2, id.provider_mailbox_id);
  std::vector<MessageId> out;
  while (stmt.step())
    out.push_back(MessageId{detail::account_or_nil(stmt.text(0)), tovrin_domain::normalize(stmt.text(1))});
  return out;
}

std::vector<Message> MailStore::list_messages_for_display(const MailboxId& id) {
  return list_messages_for_display(id, -1);
}

std::vector<Message> MailStore::list_messages_for_display(const MailboxId& id, std::int32_t limit) {
  if (limit == 0) return {};
  // Every index row is listed, its body stored or not: the folder is walked newest first in the
  // time index.
  auto stmt = db_->prepare(folder_join(" ORDER BY i.receivedAt DESC LIMIT ?3"));
  stmt.bind(1, detail::account_text(*db_, id.account_id)).bind(2, id.provider_mailbox_id).bind(3, limit);
  return list_rows(stmt, now());
}

std::vector<Message> MailStore::list_messages_for_display_page(const MailboxId& id, std::int32_t limit,
                                                               const std::optional<DisplayListCursor>& after) {
  if (limit < 1) throw StoreError::message("a display list page needs a limit of at least one row");
  // Ties in received time are ordered by message id, so that a page ends at one exact row.
  std::string tail;
  if (after) tail += " AND i.receivedAt <= ?4 AND (i.receivedAt < ?4 OR i.providerMessageId < ?5)";
  tail += " ORDER BY i.receivedAt DESC, i.providerMessageId DESC LIMIT ?3";
  auto stmt = db_->prepare(folder_join(tail.c_str()));
  stmt.bind(1, detail::account_text(*db_, id.account_id)).bind(2, id.provider_mailbox_id).bind(3, limit);
  if (after) stmt.bind(4, util::format_dt(after->received_at)).bind(5, after->provider_message_id);
  return list_rows(stmt, now());
}

// listReady: the body is complete (the domain's rule on the row's facts); these wait for it.
// A message too large to download whole waits for nothing.
constexpr const char* kPendingRows =
    " AND i.listReady = 0 AND NOT EXISTS (SELECT 1 FROM messageSizes s WHERE s.accountId = i.accountId AND "
    "s.providerMessageId = i.providerMessageId AND s.tooLarge != 0) ORDER BY i.receivedAt DESC LIMIT ?3";

std::vector<Message> MailStore::list_messages_pending_list_display(const MailboxId& id, std::int32_t limit) {
  auto stmt = db_->prepare(folder_join(kPendingRows));
  stmt.bind(1, detail::account_text(*db_, id.account_id)).bind(2, id.provider_mailbox_id).bind(3, limit);
  return list_rows(stmt, now());
}

std::vector<PendingBody> list_bodies_pending_list_display(MailStore& store, const MailboxId& id, std::int32_t limit) {
  // The rows, order and plan of list_messages_pending_list_display; of each only the facts the
  // domain's rule reads, the attachments parsed only where the rule gets to them.
  auto& db = store.db();
  auto stmt = db.prepare(folder_join(kPendingRows,
                                     "m.accountId, m.providerMessageId, m.mailboxIdsJSON, i.bodyPayload, "
                                     "m.attachmentMetadataConfirmed, m.attachmentsJSON, (SELECT s.sizeBytes FROM "
                                     "messageSizes s WHERE s.accountId = i.accountId AND s.providerMessageId = "
                                     "i.providerMessageId)"));
  stmt.bind(1, detail::account_text(db, id.account_id)).bind(2, id.provider_mailbox_id).bind(3, limit);
  std::vector<PendingBody> out;
  while (stmt.step()) {
    PendingBody row;
    row.provider_message_id = stmt.text(1);
    row.id = MessageId{detail::account_or_nil(stmt.text(0)), tovrin_domain::normalize(row.provider_message_id)};
    Message probe;
    probe.mailbox_ids = util::decode_mailbox_ids_json(stmt.text(2));
    probe.store_has_body_payload = stmt.int32(3) != 0;
    probe.attachment_metadata_confirmed = stmt.int32(4) != 0;
    if (!probe.uses_local_only_mailbox() && probe.store_has_body_payload && !probe.attachment_metadata_confirmed)
      probe.attachments =
          detail::json::read_attachments(stmt.text(5)).value_or(std::vector<tovrin_domain::MessageAttachment>{});
    row.ready_for_mail_list = probe.is_ready_for_mail_list();
    if (!stmt.is_null(6)) row.size_bytes = static_cast<std::uint64_t>(stmt.int64(6));
    out.push_back(std::move(row));
  }
  return out;
}

MessageCounts MailStore::message_counts(const MailboxId& id, std::optional<Timestamp> since) {
  const auto text = detail::account_text(*db_, id.account_id);
  if (!since) {
    // The whole folder: the counts the index rows' triggers keep.
    auto stmt = db_->prepare(
        "SELECT unread, total FROM mailboxMessageCounts WHERE accountId = ?1 AND providerMailboxId = ?2");
    stmt.bind(1, text).bind(2, id.provider_mailbox_id);
    if (!stmt.step()) return MessageCounts{0, 0};
    return MessageCounts{stmt.int32(0), stmt.int32(1)};
  }
  // From a time on: both counts in one pass over that part of the folder's index rows.
  auto stmt = db_->prepare(
      "SELECT COUNT(*), COALESCE(SUM(i.unread), 0) FROM mailboxMessageIndex i WHERE i.accountId = ?1 AND "
      "i.providerMailboxId = ?2 AND i.receivedAt >= ?3");
  stmt.bind(1, text).bind(2, id.provider_mailbox_id).bind(3, util::format_dt(*since));
  stmt.step();
  return MessageCounts{stmt.int32(1), stmt.int32(0)};
}

MessageCounts MailStore::message_counts_together(const std::vector<MailboxId>& ids, std::optional<Timestamp> since) {
  std::map<tovrin_domain::AccountId, std::vector<std::string>> folders;
  for (const auto& id : ids) {
    auto& in_account = folders[id.account_id];
    if (std::find(in_account.begin(), in_account.end(), id.provider_mailbox_id) == in_account.end())
      in_account.push_back(id.provider_mailbox_id);
  }
  MessageCounts out;
  const detail::ReadTx snapshot(*db_);
  for (const auto& [account_id, boxes] : folders) {
    // Each folder's own counts, less the copies of messages a folder counted before holds: only
    // the smaller folders are walked, and each of their rows is one lookup in the others' keys.
    std::vector<std::pair<std::int32_t, std::string>> by_size;
    for (const auto& box : boxes) {
      const MailboxId folder{account_id, box};
      const auto counts = message_counts(folder, since);
      out.unread += counts.unread;
      out.total += counts.total;
      by_size.emplace_back(since ? message_counts(folder).total : counts.total, box);  // the kept count: no walk
    }
    if (by_size.size() < 2) continue;
    std::stable_sort(by_size.begin(), by_size.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::string sql =
        "SELECT COUNT(*), COALESCE(SUM(i.unread), 0) FROM mailboxMessageIndex i WHERE i.accountId = ?1 AND "
        "i.providerMailboxId = ?2 AND EXISTS (SELECT 1 FROM mailboxMessageIndex o WHERE o.accountId = ?1 AND "
        "o.providerMailboxId IN (SELECT value FROM json_each(?3)) AND o.providerMessageId = i.providerMessageId)";
    if (since) sql += " AND i.receivedAt >= ?4";
    const auto account = detail::account_text(*db_, account_id);
    std::vector<std::string> before{by_size.front().second};
    for (std::size_t k = 1; k < by_size.size(); ++k) {
      auto stmt = db_->prepare(sql.c_str());
      stmt.bind(1, account).bind(2, by_size[k].second).bind(3, detail::json::write_strings(before));
      if (since) stmt.bind(4, util::format_dt(*since));
      stmt.step();
      out.total -= stmt.int32(0);
      out.unread -= stmt.int32(1);
      before.push_back(by_size[k].second);
    }
  }
  return out;
}

std::vector<Message> MailStore::search_messages(const tovrin_domain::AccountId& id, std::string_view query,
                                                std::int32_t limit) {
  if (tovrin_domain::trim_unicode_whitespace(query).empty()) return {};
  std::string expr;
  for (auto& word : split_words(query)) {
    if (!expr.empty()) expr += " AND ";
    expr += '"';
    for (char c : word)
      if (c != '"') expr += c;
    expr += "\"*";
  }
  return search_messages_advanced(id, expr, std::nullopt, limit);
}

std::vector<Message> MailStore::search_messages_advanced(const tovrin_domain::AccountId& id,
                                                         std::string_view match_expression,
                                                         const std::optional<std::string>& provider_mailbox_id,
                                                         std::int32_t limit) {
  if (tovrin_domain::trim_unicode_whitespace(match_expression).empty()) return {};
  const auto text = detail::account_text(*db_, id);
  if (limit == 0) return {};
  const std::string in_folder =
      provider_mailbox_id ? " AND EXISTS (SELECT 1 FROM mailboxMessageIndex i WHERE i.accountId = r.accountId AND "
                            "i.providerMailboxId = ?4 AND i.providerMessageId = r.providerMessageId)"
                          : "";
  // Answers are list rows, as the folder list shows them: the bodies are loaded when one opens.
  const std::string select = std::string("SELECT ") + SEARCH_ROW_COLUMNS + " FROM messages r";
  const std::string list_row = select +
                               " JOIN messageListColumns m ON m.accountId = r.accountId AND "
                               "m.providerMessageId = r.providerMessageId WHERE ";
  // The match is read once; its size picks the plan, and the plans below test it as a set. Both
  // statements read one snapshot, so a write between them cannot pair the match with other rows.
  const detail::ReadTx snapshot(*db_);
  auto match = detail::match_rowids(*db_, match_expression);
  if (match.empty()) return {};
  const Timestamp when = now();
  if (match.size() > kPageWindow && limit < 0) {
    // All of many matches: the message keys come from the key index, never from the messages'
    // own rows, which hold the bodies and would cost a page each. Ties as the walk below has them.
    auto all = db_->prepare(select +
                            " INDEXED BY sqlite_autoindex_messages_1 CROSS JOIN messageListColumns m ON m.accountId = "
                            "r.accountId AND m.providerMessageId = r.providerMessageId WHERE r.accountId = ?1 AND "
                            "in_rowid_set(?2, r.rowid)" + in_folder + " ORDER BY m.receivedAt DESC, r.rowid DESC");
    all.bind(1, text);
    detail::bind_rowid_set(all, 2, match);
    if (provider_mailbox_id) all.bind(4, *provider_mailbox_id);
    std::vector<Message> out;
    out.reserve(match.size());
    while (all.step()) out.push_back(messages::map_list_message_row(all, when));
    return out;
  }
  if (match.size() > kPageWindow) {
    // A page of many matches: every message newest first in the time index, tested against the
    // match on the index entry alone (before its row is read), so the walk stops at the page's
    // end and nothing is sorted.
    auto walk = db_->prepare(select +
                             " INDEXED BY idx_messages_received CROSS JOIN messageListColumns m ON m.accountId = "
                             "r.accountId AND m.providerMessageId = r.providerMessageId WHERE in_rowid_set(?2, "
                             "r.rowid) AND r.accountId = ?1" + in_folder + " ORDER BY r.receivedAt DESC LIMIT ?3");
    walk.bind(1, text).bind(3, limit);
    detail::bind_rowid_set(walk, 2, match);
    if (provider_mailbox_id) walk.bind(4, *provider_mailbox_id);
    std::vector<Message> out;
    out.reserve(std::min(match.size(), static_cast<std::size_t>(limit)));
    while (walk.step()) out.push_back(messages::map_list_message_row(walk, when));
    return out;
  }
  if (limit > 0 && walk_reaches_page_sooner(*db_, match.size(), limit)) {
    // A page of a dense match: the same walk, with the earlier-stored message first among equal
    // times as the plan below orders them. The walk gives equal times later-stored first, so it
    // reads on to the end of the last time it keeps and turns each run of equal times round.
    // Its tests are capped at about what the plan below costs (matches of other accounts or
    // folders, or a match that lies far back, make it walk on), and that plan then serves it.
    match.cap_tests(static_cast<std::int64_t>(kWalkEntriesPerRow * static_cast<double>(match.size() + limit)),
                    static_cast<std::int64_t>(kWalkEntriesPerRow));
    try {
      auto walk = db_->prepare(std::string("SELECT ") + SEARCH_ROW_COLUMNS +
                               ", r.receivedAt FROM messages r INDEXED BY idx_messages_received CROSS JOIN "
                               "messageListColumns m ON m.accountId = r.accountId AND m.providerMessageId = "
                               "r.providerMessageId WHERE in_rowid_set(?2, r.rowid) AND r.accountId = ?1" + in_folder +
                               " ORDER BY r.receivedAt DESC, r.rowid DESC");
      walk.bind(1, text);
      detail::bind_rowid_set(walk, 2, match);
      if (provider_mailbox_id) walk.bind(4, *provider_mailbox_id);
      const auto page = static_cast<std::size_t>(limit);
      std::vector<Message> out;
      std::vector<std::string> times;
      out.reserve(std::min(match.size(), page));
      while (walk.step()) {
        auto time = walk.text(kSearchRowTime);
        if (out.size() >= page && time != times.back()) break;
        out.push_back(messages::map_list_message_row(walk, when));
        times.push_back(std::move(time));
      }
      for (std::size_t run = 0; run < out.size();) {
        std::size_t end = run + 1;
        while (end < out.size() && times[end] == times[run]) ++end;
        std::reverse(out.begin() + static_cast<std::ptrdiff_t>(run), out.begin() + static_cast<std::ptrdiff_t>(end));
        run = end;
      }
      if (out.size() > page) out.resize(page);
      return out;
    } catch (const StoreError&) {
      if (!match.exhausted()) throw;
    }
  }
  // Few matches: order them by time, then read only the rows kept.
  const std::string sql = list_row +
                          "r.rowid IN (SELECT r.rowid FROM messagesFts JOIN messages r ON r.rowid = messagesFts.rowid "
                          "WHERE messagesFts MATCH ?2 AND r.accountId = ?1" + in_folder +
                          " ORDER BY r.receivedAt DESC LIMIT ?3) ORDER BY r.receivedAt DESC";
  auto stmt = db_->prepare(sql);
  stmt.bind(1, text).bind(2, match_expression).bind(3, limit);
  if (provider_mailbox_id) stmt.bind(4, *provider_mailbox_id);
  return list_rows(stmt, when);
}

}  // namespace tovrin_store
