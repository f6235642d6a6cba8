#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common.hpp"
#include "json_columns.hpp"
#include "messages_internal.hpp"
#include "tovrin_mime/rfc822.hpp"
#include "tovrin_domain/html_text.hpp"
#include "tovrin_domain/sync_rules.hpp"
#include "tovrin_domain/wire_names.hpp"
#include "tovrin_store/store.hpp"

namespace tovrin_store::messages {

namespace json = detail::json;

using tovrin_domain::MailAddress;
using tovrin_domain::Message;
using tovrin_domain::MessageId;

const char* const LIST_COPY_COLUMNS =
    "accountId, providerMessageId, threadId, mailboxIdsJSON, fromJSON, toJSON, ccJSON, bccJSON, replyToJSON, "
    "subject, receivedAt, sentAt, flagsJSON, labelsJSON, snippet, attachmentsJSON, internetMessageId, inReplyTo, "
    "referencesJSON, syncVersion, followUpAt, category, isImportant, attachmentMetadataConfirmed";
const char* const LIST_COPY_UPDATES =
    "threadId = excluded.threadId, mailboxIdsJSON = excluded.mailboxIdsJSON, fromJSON = excluded.fromJSON, "
    "toJSON = excluded.toJSON, ccJSON = excluded.ccJSON, bccJSON = excluded.bccJSON, replyToJSON = "
    "excluded.replyToJSON, subject = excluded.subject, receivedAt = excluded.receivedAt, sentAt = "
    "excluded.sentAt, flagsJSON = excluded.flagsJSON, labelsJSON = excluded.labelsJSON, snippet = "
    "excluded.snippet, attachmentsJSON = excluded.attachmentsJSON, internetMessageId = "
    "excluded.internetMessageId, inReplyTo = excluded.inReplyTo, referencesJSON = excluded.referencesJSON, "
    "syncVersion = excluded.syncVersion, followUpAt = excluded.followUpAt, category = excluded.category, "
    "isImportant = excluded.isImportant, attachmentMetadataConfirmed = excluded.attachmentMetadataConfirmed";

#define TOVRIN_MESSAGE_COLUMNS_BEFORE_SOURCE                                                                     \
  "m.accountId, m.providerMessageId, m.threadId, m.mailboxIdsJSON, m.fromJSON, m.toJSON, m.ccJSON, m.bccJSON, " \
  "m.replyToJSON, m.subject, m.receivedAt, m.sentAt, m.flagsJSON, m.labelsJSON, m.snippet, m.bodyPlain, "       \
  "m.bodyHtml, m.attachmentsJSON, m.internetMessageId, m.inReplyTo, m.referencesJSON, m.syncVersion, "
#define TOVRIN_MESSAGE_COLUMNS_AFTER_SOURCE \
  ", m.followUpAt, m.category, m.isImportant, m.attachmentMetadataConfirmed, m.bodiesFromSource"
constexpr std::size_t kLargeSource = std::size_t{1} << 20;

// A large source is left out of the row (an empty one in its place: its length alone reads no
// page of it) and read straight into its buffer after; it is written the same way. SQLite would
// otherwise make a whole copy of its own first (the 1048576 is kLargeSource).
const char* const MESSAGE_COLUMNS =
    TOVRIN_MESSAGE_COLUMNS_BEFORE_SOURCE "CASE WHEN length(m.rawRFC822) > 1048576 THEN x'' ELSE m.rawRFC822 END"
    TOVRIN_MESSAGE_COLUMNS_AFTER_SOURCE ", m.rowid, length(m.rawRFC822)";
const char* const TEXT_MESSAGE_COLUMNS = TOVRIN_MESSAGE_COLUMNS_BEFORE_SOURCE
    "CASE WHEN m.bodiesFromSource != 0 THEN m.rawRFC822 WHEN typeof(m.rawRFC822) = 'null' THEN NULL ELSE x'' END"
    TOVRIN_MESSAGE_COLUMNS_AFTER_SOURCE;

// Sources up to this size whose bodies are exactly what a body fetch finds in them keep no copy
// of those bodies: they are read from the source, which takes well under a millisecond at this
// size. Larger sources are mostly attachments, with short bodies kept as they are.
constexpr std::size_t kBodiesFromSourceLimit = std::size_t{256} << 10;
// Sources above this size are written into their row after it (write_large_source).
constexpr std::size_t kSourceWrittenAfter = std::size_t{16} << 10;

std::pair<std::optional<std::string>, std::optional<std::string>> bodies_of_source(std::string_view raw) {
  auto parsed = tovrin_mime::rfc822::parse_rfc822(raw);
  return {std::move(parsed.text_plain), std::move(parsed.text_html)};
}

std::string indexed_body_text(const std::optional<std::string>& snippet, const std::optional<std::string>& plain,
                              const std::optional<std::string>& html) {
  std::string out;
  bool first = true;
  const auto add = [&](std::string_view part) {
    if (!first) out += '\n';
    first = false;
    out += part;
  };
  if (snippet && !snippet->empty()) add(*snippet);
  if (plain && !plain->empty()) add(*plain);
  if (html && !html->empty()) add(tovrin_domain::html_text(*html, tovrin_domain::HtmlReading::index));
  return out;
}

// "Not blank" as SQLite's trim() sees it (a character other than a space), tested with GLOB so
// that a long body is not copied and trimmed only to learn that it has text.
#define TOVRIN_BODY_PAYLOAD                                                                     \
  "((m.bodyHtml IS NOT NULL AND m.bodyHtml GLOB '*[^ ]*') OR (m.bodyPlain IS NOT NULL AND "       \
  "m.bodyPlain GLOB '*[^ ]*') OR (m.rawRFC822 IS NOT NULL AND length(m.rawRFC822) > 0))"

#define TOVRIN_LIST_ROW_COLUMNS                                                                                   \
  "m.accountId, m.providerMessageId, m.threadId, m.mailboxIdsJSON, m.fromJSON, m.toJSON, m.ccJSON, m.bccJSON, "      \
  "m.replyToJSON, m.subject, m.receivedAt, m.sentAt, m.flagsJSON, m.labelsJSON, m.snippet, CAST(NULL AS TEXT), "     \
  "CAST(NULL AS TEXT), CAST(NULL AS BLOB), m.attachmentsJSON, m.attachmentMetadataConfirmed, "                       \
  "m.internetMessageId, m.inReplyTo, m.referencesJSON, m.syncVersion, m.followUpAt, m.category, m.isImportant"

// The too-large mark of messageSizes row s: its size, negated where it is the least it can be.
#define TOVRIN_TOO_LARGE_MARK "CASE s.tooLarge WHEN 2 THEN -s.sizeBytes ELSE s.sizeBytes END"
static_assert(kTooLargeAtLeast == 2);

// Last, the size of a message too large to download whole (else NULL).
const char* const LIST_MESSAGE_COLUMNS =
    TOVRIN_LIST_ROW_COLUMNS ", i.bodyPayload, (SELECT " TOVRIN_TOO_LARGE_MARK " FROM messageSizes s WHERE s.accountId = "
    "i.accountId AND s.providerMessageId = i.providerMessageId AND s.tooLarge != 0) AS tooLargeBytes";
// Each id of the JSON array ?3 is looked up by its folder-index key (CROSS JOIN keeps that order):
// walking the folder's rows and testing each against the ids would cost the whole folder.
const char* const NAMED_LIST_ROWS_FROM =
    " FROM (SELECT DISTINCT value AS providerMessageId FROM json_each(?3)) AS wanted CROSS JOIN "
    "mailboxMessageIndex i ON i.accountId = ?1 AND i.providerMailboxId = ?2 AND "
    "i.providerMessageId = wanted.providerMessageId JOIN messageListColumns m ON m.accountId = "
    "i.accountId AND m.providerMessageId = i.providerMessageId "
    "ORDER BY i.receivedAt DESC, i.providerMessageId DESC";

// Every index row of a message keeps the same body test: the first one found, looked up by its
// whole key folder by folder (the index is keyed by folder first). A message filed nowhere has
// none, and only then is its own row read. Then the too-large mark, as in the list rows.
const char* const SEARCH_ROW_COLUMNS =
    TOVRIN_LIST_ROW_COLUMNS
    ", COALESCE((SELECT i.bodyPayload FROM mailboxes b CROSS JOIN mailboxMessageIndex i ON i.accountId = "
    "b.accountId AND i.providerMailboxId = b.providerMailboxId AND i.providerMessageId = m.providerMessageId "
    "WHERE b.accountId = m.accountId LIMIT 1), (SELECT " TOVRIN_BODY_PAYLOAD " FROM messages m WHERE m.rowid = "
    "r.rowid)), (SELECT " TOVRIN_TOO_LARGE_MARK " FROM messageSizes s WHERE s.accountId = m.accountId AND "
    "s.providerMessageId = m.providerMessageId AND s.tooLarge != 0) AS tooLargeBytes";

const char* const MAIL_LIST_READY_CONDITION_FROM_ROWS =
    "(i.providerMailboxId = 'local-outbox' OR i.providerMailboxId LIKE 'local:%' OR (" TOVRIN_BODY_PAYLOAD
    " AND (m.attachmentMetadataConfirmed = 1 OR (m.attachmentsJSON IS NOT NULL AND "
    "length(trim(m.attachmentsJSON)) > 2))))";
const char* const BODY_PAYLOAD_FROM_ROWS = "(" TOVRIN_BODY_PAYLOAD ")";

namespace {

struct Positions {
  int body_plain, body_html, raw, attachments, confirmed, internet_id, in_reply_to, references, sync_version,
      follow_up, category, important, payload;
};
constexpr Positions kFull{15, 16, 22, 17, 26, 18, 19, 20, 21, 23, 24, 25, -1};
constexpr Positions kList{-1, -1, -1, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27};

Message map_row(const detail::Stmt& r, tovrin_domain::Timestamp now, const Positions& p) {
  Message m;
  m.account_id = detail::account_or_nil(r.text(0));
  m.provider_message_id = r.text(1);
  m.id = MessageId{m.account_id, tovrin_domain::normalize(m.provider_message_id)};
  m.thread_id = r.opt_text(2);
  m.mailbox_ids = util::decode_mailbox_ids_json(r.text(3));
  m.from = json::read_address(r.text(4)).value_or(MailAddress{});
  m.to = json::read_addresses(r.text(5)).value_or(std::vector<MailAddress>{});
  m.cc = json::read_addresses(r.text(6)).value_or(std::vector<MailAddress>{});
  m.bcc = json::read_addresses(r.text(7)).value_or(std::vector<MailAddress>{});
  m.reply_to = json::read_addresses(r.text(8)).value_or(std::vector<MailAddress>{});
  m.subject = r.text(9);
  m.received_at = detail::time_or(r.text(10), now);
  m.sent_at = detail::opt_time(r.opt_text(11));
  m.flags = json::read_flags(r.text(12)).value_or(std::vector<tovrin_domain::MessageFlag>{});
  m.labels = json::read_strings(r.text(13)).value_or(std::vector<std::string>{});
  m.snippet = r.opt_text(14);
  if (p.body_plain >= 0) {
    m.body_plain = r.opt_text(p.body_plain);
    m.body_html = r.opt_text(p.body_html);
    m.raw_rfc822 = r.opt_blob(p.raw);
  }
  m.attachments =
      json::read_attachments(r.text(p.attachments)).value_or(std::vector<tovrin_domain::MessageAttachment>{});
  m.internet_message_id = r.opt_text(p.internet_id);
  m.in_reply_to = r.opt_text(p.in_reply_to);
  m.references = json::read_strings(r.text(p.references)).value_or(std::vector<std::string>{});
  m.sync_version = r.opt_text(p.sync_version);
  m.follow_up_at = detail::opt_time(r.opt_text(p.follow_up));
  if (auto c = r.opt_text(p.category)) m.category = tovrin_domain::enum_from_wire_name<tovrin_domain::MessageColorCategory>(*c);
  m.is_important = r.int32(p.important) != 0;
  m.attachment_metadata_confirmed = r.int32(p.confirmed) != 0;
  m.store_has_body_payload =
      p.payload >= 0 ? r.int32(p.payload) != 0 : (m.body_plain || m.body_html || m.raw_rfc822.has_value());
  // The list and search rows carry the mark after the body test (LIST_MESSAGE_COLUMNS).
  if (const int at = p.payload + 1; p.payload >= 0 && sqlite3_column_count(r.raw()) > at) {
    const char* name = sqlite3_column_name(r.raw(), at);
    if (name && std::string_view(name) == "tooLargeBytes" && !r.is_null(at)) {
      const std::int64_t mark = r.int64(at);
      m.too_large_bytes = static_cast<std::uint64_t>(mark < 0 ? -mark : mark);
      m.too_large_at_least = mark < 0;
    }
  }
  return m;
}

// A text SQLite's GLOB '*[^ ]*' finds a character other than a space in (it reads up to a NUL).
bool has_non_space(const std::optional<std::string>& text) {
  if (!text) return false;
  const std::string_view t(text->data(), std::min(text->size(), text->find('\0')));
  return t.find_first_not_of(' ') != std::string_view::npos;
}

// Folders whose every message counts as complete: the server has nothing to give (the ready
// condition's folder test; LIKE ignores ASCII case).
bool folder_always_listed(std::string_view folder) {
  if (folder == "local-outbox") return true;
  constexpr std::string_view kLocal = "local:";
  if (folder.size() < kLocal.size()) return false;
  for (std::size_t i = 0; i < kLocal.size(); ++i) {
    char c = folder[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kLocal[i]) return false;
  }
  return true;
}

// What lists, counts and the body fetch need of a message, kept on each of its folder-index rows
// so that they never read the message rows and their bodies.
struct ListFacts {
  bool body_payload = false;
  bool body_ready = false;  // body complete in any folder (listReady): nothing left to fetch
  bool unread = true;
};

// flagsJSON NOT LIKE '%"read"%'
bool unread_in(std::string_view flags_json) {
  std::string lowered(flags_json);
  for (auto& c : lowered)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lowered.find("\"read\"") == std::string::npos;
}

// `source_kept`: the row keeps a stored source that `m` does not hold.
ListFacts list_facts(const Message& m, std::string_view flags_json, bool source_kept = false) {
  ListFacts f;
  f.body_payload = has_non_space(m.body_html) || has_non_space(m.body_plain) ||
                   (m.raw_rfc822 && !m.raw_rfc822->empty()) || source_kept;
  // The domain's rule, on the facts as the row holds them (the folder test is the index row's).
  Message probe;
  probe.store_has_body_payload = f.body_payload;
  probe.attachment_metadata_confirmed = m.attachment_metadata_confirmed;
  if (!m.attachments.empty()) probe.attachments.resize(1);
  // A message also kept in a local folder is complete in every folder of it, as the domain's
  // rule says: the body fetch never asks for it, and a mark left at waiting had every run take it.
  f.body_ready = m.uses_local_only_mailbox() || probe.is_ready_for_mail_list();
  f.unread = unread_in(flags_json);
  return f;
}

// The stored columns the searchable text is worked out from.
struct SearchColumns {
  std::optional<std::string> subject, from, to, cc, snippet, plain, html;
  bool operator==(const SearchColumns&) const = default;
};

bool fts_indexed(detail::Db& db, std::int64_t rowid) {
  auto stmt = db.prepare("SELECT 1 FROM messagesFts_docsize WHERE id = ?1");
  stmt.bind(1, rowid);
  return stmt.step();
}

// The sender and recipient texts the full-text view works out from the address JSON this store
// writes (json::write_address, json::write_addresses): the sender's name and address joined by
// one space (the address alone without a name); every To and then Cc address, each after one
// space, the leading spaces trimmed. None where one of those texts holds a NUL: SQLite's JSON
// functions end a string at an escaped NUL in some versions, so the view is asked instead.
struct AddressTexts {
  std::string from, to;
};
std::optional<AddressTexts> address_texts(const MailAddress& from, const std::vector<MailAddress>& to,
                                          const std::vector<MailAddress>& cc) {
  const auto has_nul = [](const std::string& s) { return s.find('\0') != std::string::npos; };
  if (has_nul(from.email) || (from.name && has_nul(*from.name))) return std::nullopt;
  AddressTexts out;
  if (from.name) {
    out.from.reserve(from.name->size() + 1 + from.email.size());
    out.from += *from.name;
    out.from += ' ';
  }
  out.from += from.email;
  for (const auto* list : {&to, &cc})
    for (const auto& a : *list) {
      if (has_nul(a.email)) return std::nullopt;
      out.to += ' ';
      out.to += a.email;
    }
  out.to.erase(0, out.to.find_first_not_of(' '));
  return out;
}

// The folder-index rows of a message: the account's folders probed one by one, so the
// lookup uses the index key instead of scanning every index row of the account (a join, where
// an IN list of the folders built a temporary index of them for every message written).
constexpr const char* kIndexOfMessage =
    "SELECT i.providerMailboxId, i.receivedAt, i.bodyPayload, i.listReady, i.unread FROM mailboxes b CROSS JOIN mailboxMessageIndex i ON i.accountId = b.accountId "
    "AND i.providerMailboxId = b.providerMailboxId AND i.providerMessageId = ?2 WHERE b.accountId = ?1";

std::optional<std::string> folder_account_text(detail::Db& db, const tovrin_domain::AccountId& account,
                                               std::string_view stored, std::string_view provider_mailbox_id) {
  auto exact = db.prepare("SELECT accountId FROM mailboxes WHERE accountId = ?1 AND providerMailboxId = ?2");
  exact.bind(1, stored).bind(2, provider_mailbox_id);
  if (exact.step()) return exact.text(0);
  return util::stored_mailbox_account_id(db, account, provider_mailbox_id);
}

// The folder-index rows of a message (`stored`: its row's account text) for the folders of
// `mailbox_ids`, each with the message's list facts; `stored_before`: the message had a row.
// Only what changed is written: a row updated with its own values still rewrote its entries in
// both list indexes, for every body stored.
void write_folder_index(detail::Db& db, const tovrin_domain::AccountId& account, const std::string& provider_message_id,
                        const std::vector<tovrin_domain::MailboxId>& mailbox_ids, std::string_view stored,
                        bool stored_before, const std::string& received_text, const ListFacts& facts) {
  struct Indexed {
    std::string folder, received_at;
    std::int64_t body_payload = 0, list_ready = 0, unread = 0;
  };
  std::vector<Indexed> previous;
  if (stored_before) {
    auto stmt = db.prepare(kIndexOfMessage);
    stmt.bind(1, stored).bind(2, provider_message_id);
    while (stmt.step())
      previous.push_back(Indexed{stmt.text(0), stmt.text(1), stmt.int64(2), stmt.int64(3), stmt.int64(4)});
  }
  const auto indexed_in = [&](std::string_view folder) -> const Indexed* {
    const auto it = std::find_if(previous.begin(), previous.end(), [&](const Indexed& i) { return i.folder == folder; });
    return it == previous.end() ? nullptr : &*it;
  };
  // Folders of the new list that exist, with the folder row's account text: one the message is
  // indexed in was found through its folder row under the row's own account text.
  std::vector<std::pair<std::string, std::string>> targets;
  for (const auto& mb : mailbox_ids) {
    if (mb.account_id != account) continue;
    if (indexed_in(mb.provider_mailbox_id)) {
      targets.emplace_back(std::string(stored), mb.provider_mailbox_id);
      continue;
    }
    auto folder_account = folder_account_text(db, account, stored, mb.provider_mailbox_id);
    if (folder_account) targets.emplace_back(*folder_account, mb.provider_mailbox_id);
  }
  // A message staying in the folders it is indexed in keeps its index rows, updated in place
  // below: taking them out to put the same keys in again cost a delete of every one.
  const bool same_folders = [&] {
    if (targets.empty()) return true;
    for (const auto& [folder_account, folder] : targets)
      if (folder_account != stored || !indexed_in(folder)) return false;
    for (const auto& i : previous)
      if (std::none_of(targets.begin(), targets.end(), [&](const auto& t) { return t.second == i.folder; }))
        return false;
    return true;
  }();
  if (!previous.empty() && !same_folders) {
    db.prepare(
          "DELETE FROM mailboxMessageIndex WHERE accountId = ?1 AND providerMailboxId IN (SELECT "
          "providerMailboxId FROM mailboxes WHERE accountId = ?1) AND providerMessageId = ?2")
        .bind(1, stored)
        .bind(2, provider_message_id)
        .run();
    previous.clear();
  }
  // A message never loses all its folders through an empty or unusable folder list.
  if (targets.empty()) {
    for (auto& i : previous) targets.emplace_back(stored, i.folder);
  }
  for (auto& [folder_account, folder] : targets) {
    const std::int64_t body_payload = facts.body_payload;
    const std::int64_t list_ready = facts.body_ready || folder_always_listed(folder);
    const std::int64_t unread = facts.unread;
    if (const Indexed* kept = folder_account == stored ? indexed_in(folder) : nullptr) {
      const bool received_changed = kept->received_at != received_text;
      std::vector<std::pair<const char*, std::int64_t>> numbers;
      if (kept->body_payload != body_payload) numbers.emplace_back("bodyPayload", body_payload);
      if (kept->list_ready != list_ready) numbers.emplace_back("listReady", list_ready);
      if (kept->unread != unread) numbers.emplace_back("unread", unread);
      if (!received_changed && numbers.empty()) continue;
      // The changed columns' values are ?4 on, in the order set.
      std::string sql = "UPDATE mailboxMessageIndex SET ";
      int at = 4;
      const auto set = [&](const char* column) {
        if (at > 4) sql += ", ";
        sql += column;
        sql += " = ?";
        sql += std::to_string(at);
        ++at;
      };
      if (received_changed) set("receivedAt");
      for (const auto& number : numbers) set(number.first);
      sql += " WHERE accountId = ?1 AND providerMailboxId = ?2 AND providerMessageId = ?3";
      auto update = db.prepare(sql);
      update.bind(1, folder_account).bind(2, folder).bind(3, provider_message_id);
      at = 4;
      if (received_changed) update.bind(at++, received_text);
      for (const auto& number : numbers) update.bind(at++, number.second);
      update.run();
      continue;
    }
    db.prepare(
          "INSERT INTO mailboxMessageIndex (accountId, providerMailboxId, providerMessageId, receivedAt, "
          "bodyPayload, listReady, unread) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) ON CONFLICT DO UPDATE SET "
          "receivedAt = excluded.receivedAt, bodyPayload = excluded.bodyPayload, listReady = excluded.listReady, "
          "unread = excluded.unread")
        .bind(1, folder_account)
        .bind(2, folder)
        .bind(3, provider_message_id)
        .bind(4, received_text)
        .bind(5, body_payload)
        .bind(6, list_ready)
        .bind(7, unread)
        .run();
  }
}

}  // namespace

namespace {

constexpr std::int64_t kSmallPageCacheFrom = std::int64_t{4} << 20;
constexpr const char* kSmallPageCache = "PRAGMA cache_size = -1024";
constexpr std::int64_t kFetchedBatchPageCacheKib = 4096;

}  // namespace

SmallPageCache::SmallPageCache(detail::Db& db, std::int64_t source_bytes) {
  if (source_bytes < kSmallPageCacheFrom) return;
  auto limit = db.prepare("PRAGMA cache_size");
  if (!limit.step()) return;
  limit_ = limit.int64(0);
  db.exec(kSmallPageCache);
  conn_ = db.conn();
}

SmallPageCache::SmallPageCache(detail::Db& db, AtMostKib at_most) {
  std::int64_t kib = 0;
  {
    auto limit = db.prepare("PRAGMA cache_size");
    if (!limit.step()) return;
    limit_ = limit.int64(0);
  }
  if (limit_ < 0) {
    kib = -limit_;
  } else {
    // A limit in pages.
    auto page = db.prepare("PRAGMA page_size");
    if (!page.step()) return;
    kib = limit_ * page.int64(0) / 1024;
  }
  if (kib <= at_most.kib) return;
  db.exec(("PRAGMA cache_size = -" + std::to_string(std::max<std::int64_t>(at_most.kib, 1))).c_str());
  conn_ = db.conn();
}

SmallPageCache::~SmallPageCache() {
  if (!conn_) return;
  // Setting a limit fails only on a closed connection.
  sqlite3_exec(conn_, ("PRAGMA cache_size = " + std::to_string(limit_)).c_str(), nullptr, nullptr, nullptr);
}

// The source of the row `rowid` (written as zeros of its size) written in place, a piece at a time.
void write_large_source(detail::Db& db, std::int64_t rowid, const tovrin_domain::Bytes& source) {
  sqlite3_blob* blob = nullptr;
  if (sqlite3_blob_open(db.conn(), "main", "messages", "rawRFC822", rowid, 1, &blob) != SQLITE_OK) {
    sqlite3_blob_close(blob);
    detail::throw_sqlite(db.conn());
  }
  constexpr std::size_t kPiece = std::size_t{1} << 20;
  int rc = SQLITE_OK;
  for (std::size_t at = 0; rc == SQLITE_OK && at < source.size(); at += kPiece) {
    const std::size_t n = std::min(kPiece, source.size() - at);
    rc = sqlite3_blob_write(blob, source.data() + at, static_cast<int>(n), static_cast<int>(at));
  }
  sqlite3_blob_close(blob);
  if (rc != SQLITE_OK) detail::throw_sqlite(db.conn());
}

// The stored source of the row `rowid`, `size` bytes long, read straight into its buffer.
tovrin_domain::Bytes read_stored_source(detail::Db& db, std::int64_t rowid, std::int64_t size) {
  const SmallPageCache small(db, size);
  sqlite3_blob* blob = nullptr;
  if (sqlite3_blob_open(db.conn(), "main", "messages", "rawRFC822", rowid, 0, &blob) != SQLITE_OK) {
    sqlite3_blob_close(blob);
    detail::throw_sqlite(db.conn());
  }
  tovrin_domain::Bytes bytes(static_cast<std::size_t>(size));
  const int read = sqlite3_blob_bytes(blob) == size ? sqlite3_blob_read(blob, bytes.data(), static_cast<int>(size), 0)
                                                    : SQLITE_CORRUPT;
  sqlite3_blob_close(blob);
  if (read != SQLITE_OK) detail::throw_sqlite(db.conn());
  return bytes;
}

void read_large_source(detail::Db& db, const detail::Stmt& row, Message& m) {
  if (row.is_null(29) || row.int64(29) <= static_cast<std::int64_t>(kLargeSource)) return;
  m.raw_rfc822 = read_stored_source(db, row.int64(28), row.int64(29));
}

namespace {

// The size of the row's stored source, told by the source's own record (a statement naming the
// column counts as reading it); 0 where it has none.
std::int64_t stored_source_size(detail::Db& db, std::int64_t rowid) {
  sqlite3_blob* blob = nullptr;
  // Fails where the row holds no source (a null).
  const bool open = sqlite3_blob_open(db.conn(), "main", "messages", "rawRFC822", rowid, 0, &blob) == SQLITE_OK;
  const std::int64_t size = open ? sqlite3_blob_bytes(blob) : 0;
  sqlite3_blob_close(blob);
  return size;
}

// A large stored source set aside while its row is written again (SQLite rebuilds a row whole
// for any change): copied a piece at a time into an unnamed file beside the store, then back into
// the row's space. Left to SQLite, the update read the source whole and built the row whole around
// it, two copies in memory of a message that may be tens of MB. A store without a file of its own
// holds the source in memory instead.
class SetAsideSource {
 public:
  SetAsideSource(detail::Db& db, std::int64_t rowid, std::int64_t size) : size_(size) {
    const char* file = sqlite3_db_filename(db.conn(), "main");
    const std::string path = file ? file : "";
    if (!path.empty()) {
      const auto slash = path.rfind('/');
      const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
      fd_ = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
      if (fd_ < 0) {
        // A file system without unnamed files: a named one, removed at once.
        std::string name = dir + "/.source-XXXXXX";
        fd_ = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd_ >= 0) ::unlink(name.c_str());
      }
    }
    if (fd_ < 0) {
      held_ = read_stored_source(db, rowid, size);
      return;
    }
    Blob blob(db, rowid, 0);
    std::vector<std::uint8_t> piece(std::min<std::size_t>(kPiece, static_cast<std::size_t>(size)));
    if (sqlite3_blob_bytes(blob.handle) != size) detail::throw_sqlite("a stored source is not of its recorded size");
    for (std::int64_t at = 0; at < size;) {
      const auto n = static_cast<int>(std::min<std::int64_t>(static_cast<std::int64_t>(piece.size()), size - at));
      if (sqlite3_blob_read(blob.handle, piece.data(), n, static_cast<int>(at)) != SQLITE_OK)
        detail::throw_sqlite(db.conn());
      put(piece.data(), static_cast<std::size_t>(n), at);
      at += n;
    }
  }
  SetAsideSource(const SetAsideSource&) = delete;
  SetAsideSource& operator=(const SetAsideSource&) = delete;
  ~SetAsideSource() {
    if (fd_ >= 0) ::close(fd_);
  }
  std::int64_t size() const { return size_; }
  // Into the row's space for it (written as zeros of its size).
  void write_back(detail::Db& db, std::int64_t rowid) const {
    if (held_) return write_large_source(db, rowid, *held_);
    Blob blob(db, rowid, 1);
    std::vector<std::uint8_t> piece(std::min<std::size_t>(kPiece, static_cast<std::size_t>(size_)));
    for (std::int64_t at = 0; at < size_;) {
      const auto n = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(piece.size()), size_ - at));
      get(piece.data(), n, at);
      if (sqlite3_blob_write(blob.handle, piece.data(), static_cast<int>(n), static_cast<int>(at)) != SQLITE_OK)
        detail::throw_sqlite(db.conn());
      at += static_cast<std::int64_t>(n);
    }
  }

 private:
  static constexpr std::size_t kPiece = std::size_t{1} << 20;
  struct Blob {
    Blob(detail::Db& db, std::int64_t rowid, int writable) {
      if (sqlite3_blob_open(db.conn(), "main", "messages", "rawRFC822", rowid, writable, &handle) != SQLITE_OK) {
        sqlite3_blob_close(handle);
        detail::throw_sqlite(db.conn());
      }
    }
    ~Blob() { sqlite3_blob_close(handle); }
    sqlite3_blob* handle = nullptr;
  };
  void put(const std::uint8_t* data, std::size_t n, std::int64_t at) const {
    for (std::size_t done = 0; done < n;) {
      const auto w = ::pwrite(fd_, data + done, n - done, static_cast<off_t>(at) + static_cast<off_t>(done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) detail::throw_sqlite(std::string("a stored source could not be set aside: ") + std::strerror(errno));
      done += static_cast<std::size_t>(w);
    }
  }
  void get(std::uint8_t* data, std::size_t n, std::int64_t at) const {
    for (std::size_t done = 0; done < n;) {
      const auto r = ::pread(fd_, data + done, n - done, static_cast<off_t>(at) + static_cast<off_t>(done));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) detail::throw_sqlite("a stored source set aside could not be read back");
      done += static_cast<std::size_t>(r);
    }
  }
  std::int64_t size_ = 0;
  int fd_ = -1;
  std::optional<tovrin_domain::Bytes> held_;
};

// A row whose bodies are kept only in its source (bodiesFromSource) has them read from it.
void read_bodies_kept_in_source(const detail::Stmt& row, Message& m) {
  if (row.int64(27) == 0 || !m.raw_rfc822 || m.raw_rfc822->empty()) return;
  auto [plain, html] = bodies_of_source(
      std::string_view(reinterpret_cast<const char*>(m.raw_rfc822->data()), m.raw_rfc822->size()));
  m.body_plain = std::move(plain);
  m.body_html = std::move(html);
}

}  // namespace

Message map_message_row(const detail::Stmt& row, tovrin_domain::Timestamp now) {
  Message m = map_row(row, now, kFull);
  read_bodies_kept_in_source(row, m);
  return m;
}
Message map_list_message_row(const detail::Stmt& row, tovrin_domain::Timestamp now) {
  return map_row(row, now, kList);
}

namespace {

// A MESSAGE_COLUMNS row as far as a write over it reads it: what the merge keeps of it (see
// with_preserved_local_metadata), its folders, and its bodies as map_message_row gives them. The
// other columns' texts and JSON were decoded for every message written and never read.
Message map_row_to_write_over(const detail::Stmt& r, tovrin_domain::Timestamp now) {
  Message m;
  m.mailbox_ids = util::decode_mailbox_ids_json(r.text(3));
  m.from = json::read_address(r.text(4)).value_or(MailAddress{});
  m.subject = r.text(9);
  m.received_at = detail::time_or(r.text(10), now);
  m.flags = json::read_flags(r.text(12)).value_or(std::vector<tovrin_domain::MessageFlag>{});
  m.snippet = r.opt_text(14);
  m.body_plain = r.opt_text(kFull.body_plain);
  m.body_html = r.opt_text(kFull.body_html);
  m.raw_rfc822 = r.opt_blob(kFull.raw);
  m.attachments =
      json::read_attachments(r.text(kFull.attachments)).value_or(std::vector<tovrin_domain::MessageAttachment>{});
  m.follow_up_at = detail::opt_time(r.opt_text(kFull.follow_up));
  if (auto c = r.opt_text(kFull.category))
    m.category = tovrin_domain::enum_from_wire_name<tovrin_domain::MessageColorCategory>(*c);
  m.store_has_body_payload = m.body_plain || m.body_html || m.raw_rfc822.has_value();
  read_bodies_kept_in_source(r, m);
  return m;
}

}  // namespace

void write_fts_rows(detail::Db& db, FtsBatch& batch) {
  std::sort(batch.rows.begin(), batch.rows.end(), [](const FtsRow& a, const FtsRow& b) { return a.rowid < b.rowid; });
  // The texts live in the batch until it is emptied below: bound without copies.
  for (const auto& row : batch.rows) {
    if (row.indexed) {
      const auto& t = *row.indexed;
      db.prepare(
            "INSERT INTO messagesFts (messagesFts, rowid, accountId, providerMessageId, subject, fromText, toText, "
            "bodyText) VALUES ('delete', ?1, ?2, ?3, ?4, ?5, ?6, ?7)")
          .bind(1, row.rowid)
          .bind_static(2, t.account_text)
          .bind_static(3, t.provider_message_id)
          .bind_static(4, t.subject)
          .bind_static(5, t.from)
          .bind_static(6, t.to)
          .bind_static(7, t.body)
          .run();
    }
    // The same text the view gives for the row (the record's bodies are the row's, or exactly
    // what its source gives), without decoding the source. Written as values: an INSERT ...
    // SELECT keeps a statement journal, whose savepoint made the index write its pending terms
    // out as a segment of their own for every message.
    auto insert = db.prepare(
        "INSERT INTO messagesFts (rowid, accountId, providerMessageId, subject, fromText, toText, bodyText) VALUES "
        "(?1, ?2, ?3, ?4, ?5, ?6, ?7)");
    insert.bind(1, row.rowid);
    const FtsPending& pending = batch.pending.at(row.rowid);
    const FtsText& t = pending.text;
    if (!pending.header_from_view) {
      insert.bind_static(2, t.account_text).bind_static(3, t.provider_message_id).bind_static(4, t.subject);
      insert.bind_static(5, t.from).bind_static(6, t.to).bind_static(7, t.body).run();
      continue;
    }
    auto view = db.prepare(
        "SELECT accountId, providerMessageId, subject, fromText, toText FROM messagesFtsContent WHERE messageRowid = ?1");
    view.bind(1, row.rowid);
    if (!view.step()) continue;
    // The view's values as they are (a text or NULL), as the SELECT handed them over.
    for (int column = 0; column < 5; ++column)
      if (sqlite3_bind_value(insert.raw(), column + 2, sqlite3_column_value(view.raw(), column)) != SQLITE_OK)
        detail::throw_sqlite(db.conn());
    insert.bind_static(7, t.body).run();
  }
  batch.rows.clear();
  batch.pending.clear();
}

bool write_message_in_database(MailStore& store, const Message& incoming, FtsBatch* deferred,
                               bool decoded_from_source, Message* lendable, bool fetched_body) {
  auto& db = store.db();
  const std::string stored = [&] {
    if (deferred && deferred->account && deferred->account->first == incoming.account_id)
      return deferred->account->second;
    auto text = util::resolve_stored_account_id(db, incoming.account_id);
    if (deferred) deferred->account.emplace(incoming.account_id, text);
    return text;
  }();
  detail::Tx tx(db);

  // The stored copy, whose local data survives the fresh one.
  std::optional<Message> existing;
  bool keeps_stored_source = false;
  std::int64_t stored_source_size = 0;
  std::int64_t rowid = 0;
  bool stored_from_source = false;
  SearchColumns stored_search;
  {
    static const std::string sql = std::string("SELECT ") + MESSAGE_COLUMNS +
                                   " FROM messages m WHERE m.accountId = ?1 AND m.providerMessageId = ?2";
    auto stmt = db.prepare(sql);
    stmt.bind(1, stored).bind(2, incoming.provider_message_id);
    if (stmt.step()) {
      existing = map_row_to_write_over(stmt, store.now());
      // A large stored source is never read here: a fresh one replaces it, and a message without
      // one keeps it in its row as it is (the bodies of a source that large are never read from
      // it). Read back, it was copied twice more for a write that changed none of it.
      keeps_stored_source = !stmt.is_null(29) && stmt.int64(29) > static_cast<std::int64_t>(kLargeSource) &&
                            (!incoming.raw_rfc822 || incoming.raw_rfc822->empty());
      if (keeps_stored_source) stored_source_size = stmt.int64(29);
      rowid = stmt.int64(28);
      stored_from_source = stmt.int64(27) != 0;
      stored_search = {stmt.opt_text(9),  stmt.opt_text(4),      stmt.opt_text(5),     stmt.opt_text(6),
                       stmt.opt_text(14), existing->body_plain, existing->body_html};
    }
  }
  // Deleted here while its body was on the way: not written back.
  if (fetched_body && !existing) return false;
  // The merge with the stored copy. A caller that owns the incoming message lends its source and
  // bodies (most of its bytes) to the merged one instead of having them copied; they go back
  // when the write leaves. The merge keeps each of them unless it is empty, then takes the
  // stored copy's: the same is done here with the lent ones.
  std::optional<Message> merged;
  struct Lent {
    Message* owner = nullptr;
    std::optional<Message>* merged = nullptr;
    std::optional<tovrin_domain::Bytes> raw;
    std::optional<std::string> plain, html;
    bool raw_taken = false, plain_taken = false, html_taken = false;
    ~Lent() {
      if (!owner) return;
      Message* m = merged->has_value() ? &**merged : nullptr;
      owner->raw_rfc822 = raw_taken && m ? std::move(m->raw_rfc822) : std::move(raw);
      owner->body_plain = plain_taken && m ? std::move(m->body_plain) : std::move(plain);
      owner->body_html = html_taken && m ? std::move(m->body_html) : std::move(html);
    }
  } lent;
  // Whether the merged source and bodies are the incoming ones (only asked about when the
  // caller decoded these bodies from that source).
  bool incoming_payload_kept = true;
  if (existing && lendable) {
    lent.owner = lendable;
    lent.merged = &merged;
    lent.raw = std::exchange(lendable->raw_rfc822, std::nullopt);
    lent.plain = std::exchange(lendable->body_plain, std::nullopt);
    lent.html = std::exchange(lendable->body_html, std::nullopt);
    merged = tovrin_domain::merge::with_preserved_local_metadata(*lendable, *existing);
    if (lent.raw && !lent.raw->empty()) {
      merged->raw_rfc822 = std::move(lent.raw);
      lent.raw_taken = true;
    }
    if (lent.plain && !lent.plain->empty()) {
      merged->body_plain = std::move(lent.plain);
      lent.plain_taken = true;
    }
    if (lent.html && !lent.html->empty()) {
      merged->body_html = std::move(lent.html);
      lent.html_taken = true;
    }
    if (decoded_from_source)
      incoming_payload_kept = (lent.raw_taken || merged->raw_rfc822 == lent.raw) &&
                              (lent.plain_taken || merged->body_plain == lent.plain) &&
                              (lent.html_taken || merged->body_html == lent.html);
  } else if (existing) {
    merged = tovrin_domain::merge::with_preserved_local_metadata(incoming, *existing);
    if (decoded_from_source)
      incoming_payload_kept = merged->body_plain == incoming.body_plain && merged->body_html == incoming.body_html &&
                              merged->raw_rfc822 == incoming.raw_rfc822;
  }
  if (fetched_body) {
    // A body fetch stores a body: where the message is filed stays as the row has it (the
    // person may have filed it meanwhile; the folder's listing tells the server's changes).
    if (!existing->mailbox_ids.empty()) merged->mailbox_ids = existing->mailbox_ids;
    if ((merged->raw_rfc822 && !merged->raw_rfc822->empty()) || !merged->attachments.empty())
      merged->attachment_metadata_confirmed = true;
    merged->mark_fetched_payload_complete();
    if (!merged->is_ready_for_mail_list()) return false;
  }
  const Message& message = merged ? *merged : incoming;

  const std::string received_text = util::format_dt(message.received_at);
  const std::string flags_json = json::write_flags(message.flags);
  const ListFacts facts = list_facts(message, flags_json, keeps_stored_source);
  const std::string mailbox_ids_json = util::encode_mailbox_ids_json(message.mailbox_ids);
  const std::string from_json = json::write_address(message.from);
  const std::string to_json = json::write_addresses(message.to);
  const std::string cc_json = json::write_addresses(message.cc);
  const std::string bcc_json = json::write_addresses(message.bcc);
  const std::string reply_to_json = json::write_addresses(message.reply_to);
  const std::string labels_json = json::write_strings(message.labels);
  const std::string attachments_json = json::write_attachments(message.attachments);
  const std::string references_json = json::write_strings(message.references);
  const auto sent_text = detail::opt_format(message.sent_at);
  const auto follow_up_text = detail::opt_format(message.follow_up_at);
  const std::optional<std::string> category_text =
      message.category ? std::optional<std::string>(tovrin_domain::to_wire_name(*message.category)) : std::nullopt;
  // The decoded bodies are a second copy of what the source holds: kept only when the source
  // does not give them back exactly.
  bool bodies_from_source = false;
  if (stored_from_source && message.raw_rfc822 == existing->raw_rfc822 && message.body_plain == existing->body_plain &&
      message.body_html == existing->body_html) {
    // The stored copy's bodies were read from this same source just now.
    bodies_from_source = true;
  } else if (message.raw_rfc822 && !message.raw_rfc822->empty() &&
             message.raw_rfc822->size() <= kBodiesFromSourceLimit && (message.body_plain || message.body_html)) {
    if (decoded_from_source && incoming_payload_kept) {
      // The caller decoded these bodies from this very source, and the merge with the stored
      // copy left them and the source as they were: decoding it once more would tell the same.
      bodies_from_source = true;
    } else {
      const auto [plain, html] = bodies_of_source(
          std::string_view(reinterpret_cast<const char*>(message.raw_rfc822->data()), message.raw_rfc822->size()));
      bodies_from_source = plain == message.body_plain && html == message.body_html;
    }
  }
  const std::optional<std::string> no_text;

  // A phishing verdict judged the text and sender the row had (none, before its body came): once
  // they change it is no verdict on the message, and the background scan judges it again.
  if (existing && (message.body_plain != existing->body_plain || message.body_html != existing->body_html ||
                   from_json != stored_search.from))
    db.prepare("DELETE FROM phishingScanResults WHERE accountId = ?1 AND providerMessageId = ?2")
        .bind(1, stored)
        .bind(2, incoming.provider_message_id)
        .run();

  // The full-text index reads a message's words from its row: what it holds must be taken out
  // before the row's text changes, and the row taken in again after.
  FtsBatch single;
  FtsBatch& fts = deferred ? *deferred : single;
  std::optional<FtsRow> fts_row;
  if (existing && !fts.pending.contains(rowid)) {
    const SearchColumns written{message.subject, from_json,         to_json,          cc_json,
                                message.snippet, message.body_plain, message.body_html};
    const bool indexed = fts_indexed(db, rowid);
    if (!indexed || written != stored_search) {
      fts_row = FtsRow{rowid, std::nullopt};
      if (indexed) {
        // What the index holds is what the view gives for the stored row: its ids, subject and
        // body text as the stored copy has them (its bodies read from its source where the row
        // keeps none, as the view reads them), its addresses' texts where the stored JSON is
        // exactly what this store writes for them (for most rewrites the new copy's JSON).
        const auto canonical = [](const std::optional<std::string>& stored_json, const std::string& written_json,
                                  const auto& fresh, const auto& kept, const auto& write) -> decltype(&fresh) {
          if (!stored_json) return nullptr;
          if (*stored_json == written_json) return &fresh;
          return write(kept) == *stored_json ? &kept : nullptr;
        };
        const auto* from = canonical(stored_search.from, from_json, message.from, existing->from,
                                     [](const MailAddress& a) { return json::write_address(a); });
        const auto write_list = [](const std::vector<MailAddress>& l) { return json::write_addresses(l); };
        // The stored recipients, decoded only where their JSON is not the one written now.
        std::vector<MailAddress> stored_to, stored_cc;
        if (stored_search.to && *stored_search.to != to_json)
          stored_to = json::read_addresses(*stored_search.to).value_or(std::vector<MailAddress>{});
        if (stored_search.cc && *stored_search.cc != cc_json)
          stored_cc = json::read_addresses(*stored_search.cc).value_or(std::vector<MailAddress>{});
        const auto* to = canonical(stored_search.to, to_json, message.to, stored_to, write_list);
        const auto* cc = canonical(stored_search.cc, cc_json, message.cc, stored_cc, write_list);
        std::optional<AddressTexts> addresses;
        if (from && to && cc && stored_search.subject) addresses = address_texts(*from, *to, *cc);
        if (addresses) {
          fts_row->indexed =
              FtsText{stored,
                      message.provider_message_id,
                      *stored_search.subject,
                      std::move(addresses->from),
                      std::move(addresses->to),
                      indexed_body_text(stored_search.snippet, existing->body_plain, existing->body_html)};
        } else {
          auto old = db.prepare(
              "SELECT accountId, providerMessageId, subject, fromText, toText, bodyText FROM messagesFtsContent WHERE "
              "messageRowid = ?1");
          old.bind(1, rowid);
          if (old.step())
            fts_row->indexed = FtsText{old.text(0), old.text(1), old.text(2), old.text(3), old.text(4), old.text(5)};
        }
      }
    }
  }
  // A source past a few pages is written into the row after it, in the space the row keeps for
  // it: bound as a value, SQLite first copied it whole into the row's record (and the update of
  // a stored row copied it once more), each copy in memory fresh from the system. A large stored
  // source the row keeps is read once and written back the same way: left to SQLite's update of
  // the row, it was read whole and the row built whole around it, two copies for a write that
  // changes none of it.
  const tovrin_domain::Bytes* source_after =
      message.raw_rfc822 && message.raw_rfc822->size() > kSourceWrittenAfter ? &*message.raw_rfc822 : nullptr;
  // Until the source is in place (its row's zeros, then its bytes).
  std::optional<SmallPageCache> small_cache;
  if (keeps_stored_source)
    small_cache.emplace(db, stored_source_size);
  else if (source_after)
    small_cache.emplace(db, static_cast<std::int64_t>(source_after->size()));
  std::optional<SetAsideSource> kept_source;
  if (keeps_stored_source) kept_source.emplace(db, rowid, stored_source_size);
  // The first fifteen columns, the same in the message row and its list columns' copy.
  const auto bind_shared_columns = [&](detail::Stmt& stmt) -> detail::Stmt& {
    return stmt.bind_static(1, stored)
        .bind_static(2, message.provider_message_id)
        .bind_static(3, message.thread_id)
        .bind_static(4, mailbox_ids_json)
        .bind_static(5, from_json)
        .bind_static(6, to_json)
        .bind_static(7, cc_json)
        .bind_static(8, bcc_json)
        .bind_static(9, reply_to_json)
        .bind_static(10, message.subject)
        .bind_static(11, received_text)
        .bind_static(12, sent_text)
        .bind_static(13, flags_json)
        .bind_static(14, labels_json)
        .bind_static(15, message.snippet);
  };
  {
    auto stmt = db.prepare(
        "INSERT INTO messages (accountId, providerMessageId, threadId, mailboxIdsJSON, fromJSON, toJSON, ccJSON, "
        "bccJSON, replyToJSON, subject, receivedAt, sentAt, flagsJSON, labelsJSON, snippet, bodyPlain, bodyHtml, "
        "attachmentsJSON, internetMessageId, inReplyTo, referencesJSON, syncVersion, rawRFC822, followUpAt, "
        "category, isImportant, attachmentMetadataConfirmed, bodiesFromSource) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, "
        "?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22, ?23, ?24, ?25, ?26, ?27, ?28) "
        "ON CONFLICT(accountId, providerMessageId) DO UPDATE SET threadId = excluded.threadId, mailboxIdsJSON = "
        "excluded.mailboxIdsJSON, fromJSON = excluded.fromJSON, toJSON = excluded.toJSON, ccJSON = "
        "excluded.ccJSON, bccJSON = excluded.bccJSON, replyToJSON = excluded.replyToJSON, subject = "
        "excluded.subject, receivedAt = excluded.receivedAt, sentAt = excluded.sentAt, flagsJSON = "
        "excluded.flagsJSON, labelsJSON = excluded.labelsJSON, snippet = excluded.snippet, bodyPlain = "
        "excluded.bodyPlain, bodyHtml = excluded.bodyHtml, attachmentsJSON = excluded.attachmentsJSON, "
        "internetMessageId = excluded.internetMessageId, inReplyTo = excluded.inReplyTo, referencesJSON = "
        "excluded.referencesJSON, syncVersion = excluded.syncVersion, rawRFC822 = excluded.rawRFC822, followUpAt "
        "= excluded.followUpAt, category = excluded.category, isImportant = excluded.isImportant, "
        "attachmentMetadataConfirmed = excluded.attachmentMetadataConfirmed, bodiesFromSource = "
        "excluded.bodiesFromSource");
    bind_shared_columns(stmt)
        .bind_static(16, bodies_from_source ? no_text : message.body_plain)
        .bind_static(17, bodies_from_source ? no_text : message.body_html)
        .bind_static(18, attachments_json)
        .bind_static(19, message.internet_message_id)
        .bind_static(20, message.in_reply_to)
        .bind_static(21, references_json)
        .bind_static(22, message.sync_version);
    if (kept_source)
      stmt.bind_zeroblob(23, static_cast<std::size_t>(kept_source->size()));
    else if (source_after)
      stmt.bind_zeroblob(23, source_after->size());
    else if (message.raw_rfc822)
      stmt.bind_blob(23, message.raw_rfc822->data(), message.raw_rfc822->size());
    else
      stmt.bind_null(23);
    stmt.bind_static(24, follow_up_text).bind_static(25, category_text);
    stmt.bind(26, message.is_important ? 1 : 0).bind(27, message.attachment_metadata_confirmed ? 1 : 0);
    stmt.bind(28, bodies_from_source ? 1 : 0);
    stmt.run();
  }
  // The full-text index is keyed by the message row: its rowid is read now, before another
  // insert moves the last rowid on. An upsert keeps the rowid of the row it updates.
  if (!existing) {
    rowid = db.last_rowid();
    fts_row = FtsRow{rowid, std::nullopt};
  }
  if (kept_source)
    kept_source->write_back(db, rowid);
  else if (source_after)
    write_large_source(db, rowid, *source_after);
  kept_source.reset();
  small_cache.reset();
  {
    // The list columns' copy is written here rather than by a trigger: a trigger on the message
    // rows makes every upsert keep a statement journal, which doubled the cost of a first write.
    static const std::string sql = std::string("INSERT INTO messageListColumns (") + LIST_COPY_COLUMNS +
                                   ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, "
                                   "?17, ?18, ?19, ?20, ?21, ?22, ?23, ?24) ON CONFLICT(accountId, providerMessageId) "
                                   "DO UPDATE SET " +
                                   LIST_COPY_UPDATES;
    auto stmt = db.prepare(sql);
    bind_shared_columns(stmt)
        .bind_static(16, attachments_json)
        .bind_static(17, message.internet_message_id)
        .bind_static(18, message.in_reply_to)
        .bind_static(19, references_json)
        .bind_static(20, message.sync_version)
        .bind_static(21, follow_up_text)
        .bind_static(22, category_text)
        .bind(23, message.is_important ? 1 : 0)
        .bind(24, message.attachment_metadata_confirmed ? 1 : 0);
    stmt.run();
  }

  write_folder_index(db, message.account_id, message.provider_message_id, message.mailbox_ids, stored,
                     existing.has_value(), received_text, facts);
  if (fts_row || fts.pending.contains(rowid)) {
    // A message written twice in the batch is taken in as it was written last.
    FtsPending& pending = fts.pending[rowid];
    auto addresses = address_texts(message.from, message.to, message.cc);
    pending.header_from_view = !addresses;
    pending.text = FtsText{stored,
                           message.provider_message_id,
                           message.subject,
                           addresses ? std::move(addresses->from) : std::string(),
                           addresses ? std::move(addresses->to) : std::string(),
                           indexed_body_text(message.snippet, message.body_plain, message.body_html)};
  }
  if (fts_row) fts.rows.push_back(std::move(*fts_row));
  if (!deferred) write_fts_rows(db, fts);
  tx.commit();
  return true;
}

std::optional<Message> load_stored_message(MailStore& store, const MessageId& id, bool large_source) {
  auto& db = store.db();
  static const std::string sql =
      std::string("SELECT ") + MESSAGE_COLUMNS + " FROM messages m WHERE m.accountId = ?1 AND m.providerMessageId = ?2";
  auto stmt = db.prepare(sql);
  stmt.bind(1, detail::account_text(db, id.account_id)).bind(2, id.provider_message_id);
  if (!stmt.step()) return std::nullopt;
  auto message = map_message_row(stmt, store.now());
  if (large_source) read_large_source(db, stmt, message);
  return message;
}

std::optional<Message> load_message_to_merge(MailStore& store, const MessageId& id, bool large_source) {
  auto& db = store.db();
  // The columns map_row reads for these fields, read the same way; whether the row holds a
  // source, whose bodies may be read from it: such a row is loaded whole.
  // The account's text as detail::account_text finds it, in the same statement: a statement of
  // its own cost a read transaction more for every message of a sync.
  auto stmt = db.prepare(
      "SELECT fromJSON, subject, receivedAt, flagsJSON, snippet, bodyPlain, bodyHtml, attachmentsJSON, followUpAt, "
      "category, rawRFC822 IS NULL FROM messages WHERE accountId = COALESCE((SELECT id FROM accounts WHERE id = ?1), "
      "(SELECT id FROM accounts WHERE lower(id) = lower(?1) LIMIT 1), ?1) AND providerMessageId = ?2");
  stmt.bind(1, id.account_id.to_string()).bind(2, id.provider_message_id);
  if (!stmt.step()) return std::nullopt;
  if (stmt.int32(10) == 0) return load_stored_message(store, id, large_source);
  Message m;
  m.id = id;
  m.account_id = id.account_id;
  m.from = json::read_address(stmt.text(0)).value_or(MailAddress{});
  m.subject = stmt.text(1);
  m.received_at = detail::time_or(stmt.text(2), store.now());
  m.flags = json::read_flags(stmt.text(3)).value_or(std::vector<tovrin_domain::MessageFlag>{});
  m.snippet = stmt.opt_text(4);
  m.body_plain = stmt.opt_text(5);
  m.body_html = stmt.opt_text(6);
  m.attachments =
      json::read_attachments(stmt.text(7)).value_or(std::vector<tovrin_domain::MessageAttachment>{});
  m.follow_up_at = detail::opt_time(stmt.opt_text(8));
  if (auto c = stmt.opt_text(9))
    m.category = tovrin_domain::enum_from_wire_name<tovrin_domain::MessageColorCategory>(*c);
  m.store_has_body_payload = m.body_plain || m.body_html;
  return m;
}

void patch_message_in_database(MailStore& store, const MailStore::MessagePatch& patch) {
  auto& db = store.db();
  std::string stored, provider_message_id, received_text, mailbox_ids_json;
  std::vector<tovrin_domain::MessageFlag> flags;
  std::int64_t rowid = 0;
  std::int64_t source_size = 0;
  {
    auto row = db.prepare(
        "SELECT accountId, providerMessageId, mailboxIdsJSON, flagsJSON, receivedAt, rowid FROM messages WHERE "
        "accountId = ?1 AND providerMessageId = ?2");
    row.bind(1, detail::account_text(db, patch.message_id.account_id)).bind(2, patch.message_id.provider_message_id);
    if (!row.step()) throw StoreError::message("message not stored: " + patch.message_id.provider_message_id);
    stored = row.text(0);
    provider_message_id = row.text(1);
    mailbox_ids_json = row.text(2);
    flags = json::read_flags(row.text(3)).value_or(std::vector<tovrin_domain::MessageFlag>{});
    received_text = util::format_dt(detail::time_or(row.text(4), store.now()));
    rowid = row.int64(5);
  }
  source_size = stored_source_size(db, rowid);
  const auto account = detail::account_or_nil(stored);
  const auto mailbox_ids = patch.mailbox_ids ? *patch.mailbox_ids : util::decode_mailbox_ids_json(mailbox_ids_json);
  const auto any_local = [](const std::vector<tovrin_domain::MailboxId>& folders) {
    return std::any_of(folders.begin(), folders.end(), [](const tovrin_domain::MailboxId& f) {
      return Message::is_local_only_mailbox(f.provider_mailbox_id);
    });
  };
  const bool kept_locally = any_local(patch.mailbox_ids ? util::decode_mailbox_ids_json(mailbox_ids_json) : mailbox_ids);
  if (patch.mailbox_ids) mailbox_ids_json = util::encode_mailbox_ids_json(mailbox_ids);
  const auto has = [](const auto& list, tovrin_domain::MessageFlag f) {
    return std::find(list.begin(), list.end(), f) != list.end();
  };
  for (auto f : patch.set_flags)
    if (!has(flags, f)) flags.push_back(f);
  std::erase_if(flags, [&](tovrin_domain::MessageFlag f) { return has(patch.clear_flags, f); });
  // In the order and without the repeats a whole write gives them.
  flags = tovrin_domain::merge::merge_sync_flags(flags, {}, has(flags, tovrin_domain::MessageFlag::read),
                                                 has(flags, tovrin_domain::MessageFlag::starred),
                                                 has(flags, tovrin_domain::MessageFlag::draft));
  const std::string flags_json = json::write_flags(flags);

  // The body facts every index row of the message keeps, from one of them; a message filed
  // nowhere, or only where every message counts as complete, has them worked out from its row,
  // and so has one kept in a local folder too (its rows' readiness tells nothing of its body).
  ListFacts facts;
  facts.unread = unread_in(flags_json);
  bool facts_known = false;
  if (!kept_locally) {
    auto rows = db.prepare(
        "SELECT i.providerMailboxId, i.bodyPayload, i.listReady FROM mailboxes b CROSS JOIN mailboxMessageIndex i ON "
        "i.accountId = b.accountId AND i.providerMailboxId = b.providerMailboxId AND i.providerMessageId = ?2 WHERE "
        "b.accountId = ?1");
    rows.bind(1, stored).bind(2, provider_message_id);
    while (!facts_known && rows.step()) {
      if (rows.is_null(1) || rows.is_null(2) || folder_always_listed(rows.text(0))) continue;
      facts.body_payload = rows.int64(1) != 0;
      facts.body_ready = rows.int64(2) != 0;
      facts_known = true;
    }
  }
  if (!facts_known) {
    auto row = db.prepare("SELECT " TOVRIN_BODY_PAYLOAD ", m.attachmentMetadataConfirmed, m.attachmentsJSON FROM "
                          "messages m WHERE m.rowid = ?1");
    row.bind(1, rowid);
    if (row.step()) {
      facts.body_payload = row.int64(0) != 0;
      const bool listed_attachments =
          !json::read_attachments(row.text(2)).value_or(std::vector<tovrin_domain::MessageAttachment>{}).empty();
      facts.body_ready = facts.body_payload && (row.int64(1) != 0 || listed_attachments);
    }
  }
  if (any_local(mailbox_ids)) facts.body_ready = true;

  // Only these columns change: a whole write read the source and bodies back and wrote them
  // again, several copies of a large message for one flag. SQLite still rebuilds the row whole:
  // a large source is set aside meanwhile.
  if (source_size > static_cast<std::int64_t>(kLargeSource)) {
    const SetAsideSource source(db, rowid, source_size);
    db.prepare("UPDATE messages SET flagsJSON = ?1, mailboxIdsJSON = ?2, rawRFC822 = zeroblob(?4) WHERE rowid = ?3")
        .bind(1, flags_json)
        .bind(2, mailbox_ids_json)
        .bind(3, rowid)
        .bind(4, source_size)
        .run();
    source.write_back(db, rowid);
  } else {
    db.prepare("UPDATE messages SET flagsJSON = ?1, mailboxIdsJSON = ?2 WHERE rowid = ?3")
        .bind(1, flags_json)
        .bind(2, mailbox_ids_json)
        .bind(3, rowid)
        .run();
  }
  db.prepare(
        "UPDATE messageListColumns SET flagsJSON = ?1, mailboxIdsJSON = ?2 WHERE accountId = ?3 AND "
        "providerMessageId = ?4")
      .bind(1, flags_json)
      .bind(2, mailbox_ids_json)
      .bind(3, stored)
      .bind(4, provider_message_id)
      .run();
  write_folder_index(db, account, provider_message_id, mailbox_ids, stored, true, received_text, facts);
}

void delete_messages_and_fts(detail::Db& db, std::string_view account_text, const std::vector<std::string>& ids) {
  constexpr std::size_t kChunk = 400;
  for (std::size_t start = 0; start < ids.size(); start += kChunk) {
    const std::size_t n = std::min(kChunk, ids.size() - start);
    std::string placeholders;
    for (std::size_t i = 0; i < n; ++i) placeholders += i ? ",?" : "?";
    // The delete trigger takes their words out of the full-text index.
    auto stmt = db.prepare("DELETE FROM messages WHERE accountId = ? AND providerMessageId IN (" + placeholders + ")");
    stmt.bind(1, account_text);
    for (std::size_t i = 0; i < n; ++i) stmt.bind(static_cast<int>(i + 2), ids[start + i]);
    stmt.run();
  }
}

void delete_messages_indexed_in_mailbox(detail::Db& db, std::string_view account_text,
                                        std::string_view provider_mailbox_id) {
  std::vector<std::string> ids;
  auto stmt = db.prepare(
      "SELECT providerMessageId FROM mailboxMessageIndex WHERE accountId = ?1 AND providerMailboxId = ?2");
  stmt.bind(1, account_text).bind(2, provider_mailbox_id);
  while (stmt.step()) ids.push_back(stmt.text(0));
  delete_messages_and_fts(db, account_text, ids);
}

void delete_messages_exclusive_to_mailbox(detail::Db& db, std::string_view account_text,
                                          std::string_view provider_mailbox_id) {
  std::vector<std::string> ids;
  auto stmt = db.prepare(
      "SELECT i.providerMessageId FROM mailboxMessageIndex i WHERE i.accountId = ?1 AND i.providerMailboxId = ?2 "
      "AND NOT EXISTS (SELECT 1 FROM mailboxMessageIndex o WHERE o.accountId = ?1 AND o.providerMailboxId IN "
      "(SELECT providerMailboxId FROM mailboxes WHERE accountId = ?1 AND providerMailboxId <> ?2) AND "
      "o.providerMessageId = i.providerMessageId)");
  stmt.bind(1, account_text).bind(2, provider_mailbox_id);
  while (stmt.step()) ids.push_back(stmt.text(0));
  delete_messages_and_fts(db, account_text, ids);
}

}  // namespace tovrin_store::messages

namespace tovrin_store {

using tovrin_domain::Message;
using tovrin_domain::MessageId;

void MailStore::upsert_message(const Message& message) { messages::write_message_in_database(*this, message); }

void MailStore::upsert_messages(const std::vector<Message>& list) {
  detail::Tx tx(*db_);
  messages::FtsBatch fts;
  for (const auto& m : list) messages::write_message_in_database(*this, m, &fts);
  messages::write_fts_rows(*db_, fts);
  tx.commit();
}

void MailStore::upsert_messages(std::vector<Message>&& list) {
  detail::Tx tx(*db_);
  messages::FtsBatch fts;
  for (auto& m : list) messages::write_message_in_database(*this, m, &fts, false, &m);
  messages::write_fts_rows(*db_, fts);
  tx.commit();
}

bool MailStore::clear_message_metadata(const MessageId& id, bool follow_up_date, bool color_category) {
  const auto text = detail::account_text(*db_, id.account_id);
  detail::Tx tx(*db_);
  auto stmt = db_->prepare(
      "UPDATE messages SET followUpAt = CASE WHEN ?3 THEN NULL ELSE followUpAt END, category = CASE WHEN ?4 "
      "THEN NULL ELSE category END WHERE accountId = ?1 AND providerMessageId = ?2");
  stmt.bind(1, text)
      .bind(2, id.provider_message_id)
      .bind(3, static_cast<std::int32_t>(follow_up_date ? 1 : 0))
      .bind(4, static_cast<std::int32_t>(color_category ? 1 : 0))
      .run();
  const bool changed = db_->changes() > 0;
  db_->prepare(
         "UPDATE messageListColumns SET followUpAt = CASE WHEN ?3 THEN NULL ELSE followUpAt END, category = CASE "
         "WHEN ?4 THEN NULL ELSE category END WHERE accountId = ?1 AND providerMessageId = ?2")
      .bind(1, text)
      .bind(2, id.provider_message_id)
      .bind(3, static_cast<std::int32_t>(follow_up_date ? 1 : 0))
      .bind(4, static_cast<std::int32_t>(color_category ? 1 : 0))
      .run();
  tx.commit();
  return changed;
}

void MailStore::upsert_messages_in_order(const std::vector<Message>& list, const std::vector<bool>& bodies_from_source) {
  write_messages_in_order(list, bodies_from_source, nullptr, nullptr);
}

void MailStore::upsert_messages_in_order(std::vector<Message>& list, const std::vector<bool>& bodies_from_source) {
  write_messages_in_order(list, bodies_from_source, &list, nullptr);
}

std::vector<bool> MailStore::upsert_fetched_messages_in_order(std::vector<Message>& list,
                                                              const std::vector<bool>& bodies_from_source,
                                                              const std::vector<FetchedWrite>& kinds) {
  // The pages of fetched bodies are written once, and a first sync's whole mail passes through
  // here: at the connection's 16 MB they filled it, pushed out nothing the writes use again, and
  // kept that much of the window's memory while the bodies came (a first sync of 20,000 messages
  // took longer with them). The batch's own pages and the indexes' fit in 4 MB.
  const messages::SmallPageCache small(*db_, messages::SmallPageCache::AtMostKib{messages::kFetchedBatchPageCacheKib});
  return write_messages_in_order(list, bodies_from_source, &list, &kinds);
}

std::vector<bool> MailStore::write_messages_in_order(const std::vector<Message>& list,
                                                     const std::vector<bool>& bodies_from_source,
                                                     std::vector<Message>* owned,
                                                     const std::vector<FetchedWrite>* kinds) {
  std::vector<bool> written(list.size(), false);
  if (list.empty()) return written;
  const auto lendable = [&](std::size_t i) { return owned ? &(*owned)[i] : nullptr; };
  const auto decoded = [&](std::size_t i) { return i < bodies_from_source.size() && bodies_from_source[i]; };
  const auto kind = [&](std::size_t i) { return kinds && i < kinds->size() ? (*kinds)[i] : FetchedWrite::whole; };
  const auto write = [&](std::size_t i, messages::FtsBatch* fts) {
    if (kind(i) == FetchedWrite::as_stored) {
      // Read inside the write's transaction, as it is now; a source past 1 MB stays in its row.
      auto row = messages::load_stored_message(*this, list[i].id, false);
      written[i] = row && messages::write_message_in_database(*this, *row, fts, false, &*row);
      return;
    }
    written[i] = messages::write_message_in_database(*this, list[i], fts, decoded(i), lendable(i),
                                                     kind(i) == FetchedWrite::body);
  };
  if (db_->in_transaction()) {
    // Inside the caller's transaction: only the failed message is undone, by its own savepoint.
    for (std::size_t i = 0; i < list.size(); ++i) {
      db_->exec("SAVEPOINT one_message");
      try {
        write(i, nullptr);
      } catch (...) {
        sqlite3_exec(db_->conn(), "ROLLBACK TO one_message; RELEASE one_message", nullptr, nullptr, nullptr);
        throw;
      }
      db_->exec("RELEASE one_message");
    }
    return written;
  }
  // One transaction without a savepoint per message (each savepoint flushed the full-text
  // index's pending terms into a segment of their own). A failure undoes the batch; the
  // messages before the failed one are then written again and kept.
  std::size_t failed_at = 0;
  try {
    detail::Tx tx(*db_);
    messages::FtsBatch fts;
    for (; failed_at < list.size(); ++failed_at) write(failed_at, &fts);
    failed_at = list.size();  // the full-text work and the commit: no single message failed
    messages::write_fts_rows(*db_, fts);
    tx.commit();
  } catch (...) {
    if (db_->in_transaction()) sqlite3_exec(db_->conn(), "ROLLBACK", nullptr, nullptr, nullptr);
    if (failed_at == 0 || failed_at >= list.size()) throw;
    const auto failure = std::current_exception();
    // Written again the same way (a lent source or body is back in its message by now).
    detail::Tx tx(*db_);
    messages::FtsBatch fts;
    for (std::size_t i = 0; i < failed_at; ++i) write(i, &fts);
    messages::write_fts_rows(*db_, fts);
    tx.commit();
    std::rethrow_exception(failure);
  }
  return written;
}

void MailStore::delete_message(const MessageId& id) {
  const auto text = detail::account_text(*db_, id.account_id);
  detail::Tx tx(*db_);
  db_->prepare(
         "DELETE FROM mailboxMessageIndex WHERE accountId = ?1 AND providerMailboxId IN (SELECT providerMailboxId "
         "FROM mailboxes WHERE accountId = ?1) AND providerMessageId = ?2")
      .bind(1, text)
      .bind(2, id.provider_message_id)
      .run();
  db_->prepare("DELETE FROM messages WHERE accountId = ?1 AND providerMessageId = ?2")
      .bind(1, text)
      .bind(2, id.provider_message_id)
      .run();
  tx.commit();
}

void MailStore::delete_messages(const std::vector<MessageId>& ids) {
  detail::Tx tx(*db_);
  for (const auto& id : ids) delete_message(id);
  tx.commit();
}

void MailStore::delete_messages_received_before(const tovrin_domain::AccountId& id, Timestamp before) {
  const auto text = detail::account_text(*db_, id);
  std::vector<std::string> ids;
  {
    // Unsent mail waiting in the local outbox is never aged out.
    auto stmt = db_->prepare(
        "SELECT m.providerMessageId FROM messages m WHERE m.accountId = ?1 AND m.receivedAt < ?2 AND NOT EXISTS "
        "(SELECT 1 FROM mailboxMessageIndex i WHERE i.accountId = m.accountId AND i.providerMailboxId = "
        "'local-outbox' AND i.providerMessageId = m.providerMessageId)");
    stmt.bind(1, text).bind(2, util::format_dt(before));
    while (stmt.step()) ids.push_back(stmt.text(0));
  }
  detail::Tx tx(*db_);
  messages::delete_messages_and_fts(*db_, text, ids);
  tx.commit();
}

}  // namespace tovrin_store
