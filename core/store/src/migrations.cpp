#include "migrations.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "messages_internal.hpp"
#include "schema.hpp"
#include "tovrin_store/error.hpp"
#include "tovrin_store/search_tokenizer.hpp"
#include "uuid_text.hpp"

namespace tovrin_store::calendar_schema {

void migrate_calendar_events_schema(detail::Db& db) {
  {
    auto count = db.prepare("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = 'calendarEvents'");
    count.step();
    if (count.int64(0) == 0) return;
  }
  std::vector<std::string> columns;
  {
    auto info = db.prepare("PRAGMA table_info(calendarEvents)");
    while (info.step()) columns.push_back(info.text(1));
  }
  const auto has = [&](std::string_view name) {
    return std::find(columns.begin(), columns.end(), name) != columns.end();
  };
  detail::Tx tx(db);  // never leave the table between DROP and RENAME
  if (has("id")) {
    // The old layout had no reference to accounts: check references at commit, bring rows
    // to their account's stored id text and drop rows of accounts that no longer exist.
    db.exec("PRAGMA defer_foreign_keys = ON");
    db.exec(detail::kCalendarRebuildScript);
    db.exec(
        "UPDATE OR REPLACE calendarEvents SET accountId = (SELECT id FROM accounts WHERE lower(id) = "
        "lower(calendarEvents.accountId) LIMIT 1) WHERE accountId NOT IN (SELECT id FROM accounts) AND "
        "lower(accountId) IN (SELECT lower(id) FROM accounts);"
        "DELETE FROM calendarEvents WHERE accountId NOT IN (SELECT id FROM accounts);");
  } else {
    if (!has("icalUid")) db.exec("ALTER TABLE calendarEvents ADD COLUMN icalUid TEXT");
    if (!has("icalSequence")) db.exec("ALTER TABLE calendarEvents ADD COLUMN icalSequence INTEGER");
  }
  tx.commit();
}

}  // namespace tovrin_store::calendar_schema

namespace tovrin_store::account_dedupe {

namespace {

struct ChildTable {
  const char* name;
  // Columns besides accountId that make a row's key: rows of the duplicate whose key the
  // kept account already holds are removed before the move, so the move cannot collide.
  std::vector<const char*> key;
  // Whether accountId leads an index, so the distinct values can be found by seeks.
  bool indexed;
};

const std::vector<ChildTable>& child_tables() {
  static const std::vector<ChildTable> tables = {
      {"mailboxes", {"providerMailboxId"}, true},
      {"messages", {"providerMessageId"}, true},
      {"messageListColumns", {"providerMessageId"}, true},
      {"messageSizes", {"providerMessageId"}, true},
      {"mailboxMessageIndex", {"providerMailboxId", "providerMessageId"}, true},
      {"syncTokens", {"providerMailboxId"}, true},
      {"accountConfigs", {"configKey"}, true},
      {"mailOpQueue", {}, true},
      {"tasks", {"providerTaskId"}, true},
      {"taskListSyncTokens", {"listId"}, true},
      {"contacts", {"providerContactId"}, true},
      {"calendarEvents", {"calendarId", "providerEventId"}, true},
      {"calendarSyncTokens", {"calendarId"}, true},
      {"recentRecipients", {"email"}, false},
      {"phishingScanResults", {"providerMessageId"}, true},
      {"phishingNotPhishing", {}, true},
  };
  return tables;
}

void delete_conflicts(detail::Db& db, const ChildTable& t, std::string_view from, std::string_view to) {
  if (t.key.empty()) return;
  if (t.key.size() == 1) {
    delete_child_conflicts(db, t.name, t.key[0], from, to);
    return;
  }
  // Two-column keys (folder index, calendar events).
  const std::string sql = std::string("DELETE FROM ") + t.name + " WHERE accountId = ?1 AND EXISTS (SELECT 1 FROM " +
                          t.name + " AS k WHERE k.accountId = ?2 AND k." + t.key[0] + " = " + t.name + "." +
                          t.key[0] + " AND k." + t.key[1] + " = " + t.name + "." + t.key[1] + ")";
  db.prepare_once(sql).bind(1, from).bind(2, to).run();
}

void move_rows(detail::Db& db, const ChildTable& t, std::string_view from, std::string_view to) {
  delete_conflicts(db, t, from, to);
  const std::string sql = std::string("UPDATE ") + t.name + " SET accountId = ?2 WHERE accountId = ?1";
  db.prepare_once(sql).bind(1, from).bind(2, to).run();
}

std::vector<std::string> account_ids(detail::Db& db) {
  std::vector<std::string> ids;
  auto stmt = db.prepare("SELECT id FROM accounts");
  while (stmt.step()) ids.push_back(stmt.text(0));
  return ids;
}

// The distinct accountId texts of a table: index seeks where accountId leads an index.
std::vector<std::string> distinct_account_texts(detail::Db& db, const ChildTable& t) {
  std::string sql;
  if (t.indexed) {
    sql = std::string("WITH RECURSIVE d(v) AS (SELECT (SELECT min(accountId) FROM ") + t.name +
          ") UNION ALL SELECT (SELECT min(accountId) FROM " + t.name +
          " WHERE accountId > d.v) FROM d WHERE d.v IS NOT NULL) SELECT v FROM d WHERE v IS NOT NULL";
  } else {
    sql = std::string("SELECT DISTINCT accountId FROM ") + t.name + " WHERE accountId IS NOT NULL";
  }
  std::vector<std::string> out;
  auto stmt = db.prepare(sql);
  while (stmt.step()) {
    if (stmt.column_type(0) == SQLITE_TEXT) out.push_back(stmt.text(0));
  }
  return out;
}

// Runs fn in one transaction with foreign keys off, so that removing a colliding parent row
// does not cascade to the child rows that are about to move; switches them back on after.
template <typename Fn>
void with_foreign_keys_off(detail::Db& db, Fn&& fn) {
  db.exec("PRAGMA foreign_keys = OFF");
  try {
    detail::Tx tx(db);
    fn();
    tx.commit();
  } catch (...) {
    try {
      db.exec("PRAGMA foreign_keys = ON");
    } catch (...) {
    }
    throw;
  }
  db.exec("PRAGMA foreign_keys = ON");
}

}  // namespace

void delete_child_conflicts(detail::Db& db, std::string_view table, std::string_view key_column,
                            std::string_view duplicate_id, std::string_view kept_id) {
  const std::string t(table), k(key_column);
  const std::string sql = "DELETE FROM " + t + " WHERE accountId = ?1 AND " + k + " IN (SELECT " + k + " FROM " + t +
                          " WHERE accountId = ?2)";
  db.prepare_once(sql).bind(1, duplicate_id).bind(2, kept_id).run();
}

void dedupe_accounts_case_variants(detail::Db& db) {
  // Group ids by UUID, keeping the engine's order inside a group.
  std::vector<std::pair<std::string, std::vector<std::string>>> groups;
  for (auto& id : account_ids(db)) {
    auto canonical = detail::canonical_uuid_text(id);
    if (!canonical) continue;
    auto it = std::find_if(groups.begin(), groups.end(), [&](auto& g) { return g.first == *canonical; });
    if (it == groups.end()) {
      groups.push_back({*canonical, {id}});
    } else {
      it->second.push_back(id);
    }
  }
  if (std::none_of(groups.begin(), groups.end(), [](auto& g) { return g.second.size() > 1; })) return;

  with_foreign_keys_off(db, [&] {
    for (auto& [canonical, ids] : groups) {
      if (ids.size() < 2) continue;
      auto kept_it = std::find_if(ids.begin(), ids.end(), [](auto& id) { return id == detail::ascii_lower(id); });
      const std::string kept = kept_it != ids.end() ? *kept_it : ids.front();
      for (auto& dup : ids) {
        if (dup == kept) continue;
        for (auto& t : child_tables()) move_rows(db, t, dup, kept);
        db.prepare("DELETE FROM accounts WHERE id = ?1").bind(1, dup).run();
      }
    }
  });
}

void normalize_account_id_casing(detail::Db& db) {
  const auto accounts = account_ids(db);
  if (accounts.empty()) return;
  std::map<std::string, std::string> by_lower;  // lower-case text -> stored id (first wins)
  for (auto& a : accounts) by_lower.emplace(detail::ascii_lower(a), a);

  struct Move {
    const ChildTable* table;
    std::string from, to;
  };
  std::vector<Move> moves;
  for (auto& t : child_tables()) {
    for (auto& text : distinct_account_texts(db, t)) {
      if (std::find(accounts.begin(), accounts.end(), text) != accounts.end()) continue;
      auto it = by_lower.find(detail::ascii_lower(text));
      if (it == by_lower.end()) continue;
      moves.push_back({&t, text, it->second});
    }
  }
  if (moves.empty()) return;  // nothing to repair: no table is rewritten

  // Parent and child rows move together in one transaction.
  with_foreign_keys_off(db, [&] {
    for (auto& m : moves) move_rows(db, *m.table, m.from, m.to);
  });
}

}  // namespace tovrin_store::account_dedupe

namespace tovrin_store::detail {

void migrate_bodies_from_source(Db& db) {
  auto info = db.prepare("SELECT 1 FROM pragma_table_info('messages') WHERE name = 'bodiesFromSource'");
  if (info.step()) return;
  // Rows written before keep their bodies; the column costs nothing until a row is written.
  db.exec("ALTER TABLE messages ADD COLUMN bodiesFromSource INTEGER NOT NULL DEFAULT 0");
}

void migrate_mail_op_claims(Db& db) {
  auto info = db.prepare("SELECT 1 FROM pragma_table_info('mailOpQueue') WHERE name = 'claimedUntil'");
  if (info.step()) return;
  // Rows queued before hold no claim; their run times stay as they were.
  db.exec("ALTER TABLE mailOpQueue ADD COLUMN claimedUntil TEXT");
}

namespace {

// A rebuild this small is done while the store opens.
constexpr std::int64_t kRebuildAtOpen = 500;
constexpr std::int32_t kRebuildAtOpenStep = 100;

// How many segments of one level FTS5 lets gather before it merges them into one (its own
// default is 4). Each merge rewrites the terms of the segments it takes in, so the narrower the
// merges, the more often a term is rewritten: a first sync's 20,000 bodies cost the writer about
// 0.8 s of CPU more at 4 than at 16. A search reads a few more segments; what it finds is the same.
constexpr int kIndexMergeWidth = 16;

// The rebuild's place: newest mail first, so that this week's mail is found again first. The
// rows still to index are those before (nextReceivedAt, nextRowid) in that order; all of them
// while nextReceivedAt is null.
constexpr const char* kRebuildTable =
    "CREATE TABLE IF NOT EXISTS messagesFtsRebuild (nextRowid INTEGER NOT NULL, done INTEGER NOT NULL, total "
    "INTEGER NOT NULL, nextReceivedAt TEXT)";

// The number after `key` in `sql` (" 2" of "tovrin 2", "3" of "bodiesFromSource, 3)"); none
// when no digits follow it.
std::optional<long long> number_after(const std::string& sql, const std::string& key) {
  const auto at = sql.find(key);
  if (at == std::string::npos) return std::nullopt;
  std::size_t i = at + key.size();
  long long n = 0;
  std::size_t digits = 0;
  for (; i < sql.size() && sql[i] >= '0' && sql[i] <= '9' && digits < 9; ++i, ++digits) n = n * 10 + (sql[i] - '0');
  if (digits == 0) return std::nullopt;
  return n;
}

}  // namespace

void migrate_fts_external_content(Db& db) {
  std::string table_sql, view_sql, trigger_sql;
  {
    auto stmt = db.prepare(
        "SELECT type, sql FROM sqlite_master WHERE (type = 'table' AND name = 'messagesFts') OR (type = 'view' AND "
        "name = 'messagesFtsContent') OR (type = 'trigger' AND name = 'messages_after_delete_remove_fts')");
    while (stmt.step()) {
      const std::string type = stmt.text(0);
      (type == "table" ? table_sql : type == "view" ? view_sql : trigger_sql) = stmt.is_null(1) ? "" : stmt.text(1);
    }
  }
  const bool external = table_sql.find("messagesFtsContent") != std::string::npos;
  // An index a later version of the program made: its words are not ours to make, and its
  // rebuild here would be undone there.
  const auto words = number_after(table_sql, "tokenize = '" + std::string(kSearchTokenizerName) + " ");
  const auto text_version = number_after(view_sql, "bodiesFromSource, ");
  if ((words && *words > kSearchWordsVersion) || (text_version && *text_version > messages::kIndexedTextVersion))
    throw StoreError::message(
        "This mail store was last opened by a newer version of Tovrin Mail, whose search index this version cannot "
        "keep; open it with that version or a newer one");
  // Files whose index was made by FTS5's own tokenizer, which takes a run of Han or Kana
  // characters as one word, by an earlier version of ours, or under another ICU version, whose
  // word breaks cut Thai text otherwise.
  const bool own_tokenizer = table_sql.find("tokenize = '" + search_tokenizer_spec() + "'") != std::string::npos;
  // Files whose index took HTML bodies with their markup, rows without bodies of their own, or
  // text of another version.
  const std::string text_call = "bodiesFromSource, " + std::to_string(messages::kIndexedTextVersion) + ")";
  const bool current_text = view_sql.find(text_call) != std::string::npos;
  const bool current_trigger =
      trigger_sql.find("'delete'") != std::string::npos && trigger_sql.find(text_call) != std::string::npos;
  if (!(external && own_tokenizer && current_text && current_trigger)) {
    Tx tx(db);
    db.exec("DROP TRIGGER IF EXISTS messages_after_delete_remove_fts");
    if (!external || !own_tokenizer || !current_text) {
      // The index is made again from the message rows, each under its message's rowid: what the
      // old one held (a copy of the text, words of rows since gone) goes with the old table.
      db.exec("DROP TABLE IF EXISTS messagesFts");
      db.exec("DROP VIEW IF EXISTS messagesFtsContent");
      db.exec(fts_objects_sql().c_str());
      db.exec("DROP TABLE IF EXISTS messagesFtsRebuild");
      // The rebuild's place, kept while it runs (a file without mail has nothing to rebuild).
      if (db.prepare("SELECT 1 FROM messages LIMIT 1").step()) {
        db.exec(kRebuildTable);
        db.exec("INSERT INTO messagesFtsRebuild (nextRowid, done, total) SELECT 0, 0, count(*) FROM messages");
      }
    }
    db.exec(fts_trigger_sql().c_str());
    tx.commit();
  }
  // Kept in the index's own settings (read by any version); set once for files made before.
  const bool merge_width_set = [&] {
    auto current = db.prepare("SELECT v FROM messagesFts_config WHERE k = 'automerge'");
    return current.step() && current.column_type(0) == SQLITE_INTEGER && current.int64(0) == kIndexMergeWidth;
  }();
  if (!merge_width_set)
    db.prepare("INSERT INTO messagesFts (messagesFts, rank) VALUES ('automerge', ?1)")
        .bind(1, std::int64_t{kIndexMergeWidth})
        .run();
  // A small rebuild (or the small rest of one that stopped) is not worth a wait in the window.
  const auto state = search_index_rebuild_state(db);
  if (!state.finished && state.total - state.done <= kRebuildAtOpen)
    while (!rebuild_search_index_step(db, kRebuildAtOpenStep).finished) {
    }
}

SearchIndexRebuild search_index_rebuild_state(Db& db) {
  if (!db.prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'messagesFtsRebuild'").step()) return {};
  auto stmt = db.prepare("SELECT done, total FROM messagesFtsRebuild LIMIT 1");
  if (!stmt.step()) return {};
  SearchIndexRebuild out;
  out.total = stmt.int64(1);
  out.done = std::min(stmt.int64(0), out.total);
  out.finished = false;
  return out;
}

SearchIndexRebuild rebuild_search_index_step(Db& db, std::int32_t max_messages) {
  Tx tx(db);
  if (!db.prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'messagesFtsRebuild'").step()) return {};
  // A rebuild an earlier version began went oldest first by rowid: it goes on newest first from
  // the top, the rows it did already passed over below.
  if (!db.prepare("SELECT 1 FROM pragma_table_info('messagesFtsRebuild') WHERE name = 'nextReceivedAt'").step())
    db.exec("ALTER TABLE messagesFtsRebuild ADD COLUMN nextReceivedAt TEXT");
  std::int64_t next = 0;
  std::optional<std::string> next_received;
  SearchIndexRebuild out;
  {
    auto state = db.prepare("SELECT nextRowid, done, total, nextReceivedAt FROM messagesFtsRebuild LIMIT 1");
    if (!state.step()) return {};
    next = state.int64(0);
    if (!state.is_null(3)) next_received = state.text(3);
    out = SearchIndexRebuild{state.int64(1), state.int64(2), false};
  }
  const std::int64_t batch = std::max<std::int32_t>(max_messages, 1);
  std::vector<std::int64_t> rowids;
  std::string last_received;
  {
    auto rows = next_received
                    ? db.prepare("SELECT rowid, receivedAt FROM messages WHERE (receivedAt, rowid) < (?1, ?2) ORDER BY "
                                 "receivedAt DESC, rowid DESC LIMIT ?3")
                    : db.prepare("SELECT rowid, receivedAt FROM messages ORDER BY receivedAt DESC, rowid DESC LIMIT ?3");
    if (next_received) rows.bind(1, *next_received).bind(2, next);
    rows.bind(3, batch);
    while (rows.step()) {
      rowids.push_back(rows.int64(0));
      last_received = rows.text(1);
    }
  }
  for (const std::int64_t rowid : rowids) {
    // Written since the rebuild began: the write indexed it.
    if (db.prepare("SELECT 1 FROM messagesFts_docsize WHERE id = ?1").bind(1, rowid).step()) continue;
    auto text = db.prepare(
        "SELECT accountId, providerMessageId, subject, fromText, toText, bodyText FROM messagesFtsContent WHERE "
        "messageRowid = ?1");
    text.bind(1, rowid);
    if (!text.step()) continue;
    // Written as values: an INSERT ... SELECT keeps a statement journal, whose savepoint made the
    // index write its pending terms out as a segment of their own for every message.
    auto insert = db.prepare(
        "INSERT INTO messagesFts (rowid, accountId, providerMessageId, subject, fromText, toText, bodyText) VALUES "
        "(?1, ?2, ?3, ?4, ?5, ?6, ?7)");
    insert.bind(1, rowid);
    for (int column = 0; column < 6; ++column)
      if (sqlite3_bind_value(insert.raw(), column + 2, sqlite3_column_value(text.raw(), column)) != SQLITE_OK)
        throw_sqlite(db.conn());
    insert.run();
  }
  out.done = std::min(out.done + static_cast<std::int64_t>(rowids.size()), out.total);
  if (static_cast<std::int64_t>(rowids.size()) < batch) {
    db.exec("DROP TABLE messagesFtsRebuild");
    out = SearchIndexRebuild{out.total, out.total, true};
  } else {
    db.prepare("UPDATE messagesFtsRebuild SET nextRowid = ?1, done = ?2, nextReceivedAt = ?3")
        .bind(1, rowids.back())
        .bind(2, out.done)
        .bind(3, last_received)
        .run();
  }
  tx.commit();
  return out;
}

}  // namespace tovrin_store::detail

namespace tovrin_store::detail {

namespace {

// Lists and counts from a time on walk a folder newest first by the time index (ties by id, as
// pages end); the fetch of bodies walks the rows still without one (listReady 0) newest first.
constexpr const char* kListIndexes =
    "CREATE INDEX IF NOT EXISTS idx_mailboxMessageIndex_list ON mailboxMessageIndex(accountId, providerMailboxId, "
    "listReady, receivedAt, unread);"
    "CREATE INDEX IF NOT EXISTS idx_mailboxMessageIndex_time ON mailboxMessageIndex(accountId, providerMailboxId, "
    "receivedAt, providerMessageId, unread)";

}  // namespace

void migrate_list_readiness(Db& db) {
  std::vector<std::string> columns;
  {
    auto info = db.prepare("PRAGMA table_info(mailboxMessageIndex)");
    while (info.step()) columns.push_back(info.text(1));
  }
  const auto missing = [&](std::string_view name) {
    return std::find(columns.begin(), columns.end(), name) == columns.end();
  };
  const bool fill = missing("receivedAt") || missing("bodyPayload") || missing("listReady") || missing("unread");
  if (!fill) {
    db.exec(kListIndexes);
    return;
  }
  Tx tx(db);
  if (missing("receivedAt")) db.exec("ALTER TABLE mailboxMessageIndex ADD COLUMN receivedAt TEXT NOT NULL DEFAULT ''");
  if (missing("bodyPayload")) db.exec("ALTER TABLE mailboxMessageIndex ADD COLUMN bodyPayload INTEGER NOT NULL DEFAULT 0");
  if (missing("listReady")) db.exec("ALTER TABLE mailboxMessageIndex ADD COLUMN listReady INTEGER NOT NULL DEFAULT 0");
  if (missing("unread")) db.exec("ALTER TABLE mailboxMessageIndex ADD COLUMN unread INTEGER NOT NULL DEFAULT 1");
  {
    // Rows written before these values were kept: work them out once from the message rows.
    const std::string fill_sql = std::string("UPDATE mailboxMessageIndex AS i SET (receivedAt, bodyPayload, listReady, unread) = "
                        "(SELECT m.receivedAt, CASE WHEN ") +
            messages::BODY_PAYLOAD_FROM_ROWS + " THEN 1 ELSE 0 END, CASE WHEN " +
            messages::MAIL_LIST_READY_CONDITION_FROM_ROWS +
            " THEN 1 ELSE 0 END, CASE WHEN m.flagsJSON LIKE '%\"read\"%' THEN 0 ELSE 1 END FROM messages m WHERE "
            "m.accountId = i.accountId AND m.providerMessageId = i.providerMessageId) WHERE EXISTS (SELECT 1 FROM "
            "messages m WHERE m.accountId = i.accountId AND m.providerMessageId = i.providerMessageId)";
    db.exec(fill_sql.c_str());
  }
  db.exec(kListIndexes);
  tx.commit();
}

}  // namespace tovrin_store::detail

namespace tovrin_store::detail {

void migrate_list_columns(Db& db) {
  // Files written before the copy was kept by the writes themselves: their insert and update
  // triggers made every upsert keep a statement journal (twice the cost of a first write).
  db.exec(
      "DROP TRIGGER IF EXISTS messages_after_insert_list_columns;"
      "DROP TRIGGER IF EXISTS messages_after_update_list_columns");
  bool rebuild = false;
  {
    auto found = db.prepare("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = 'messageListColumns'");
    if (found.step()) {
      // A copy without rowids keeps rows of about a kilobyte off their pages: rebuilt once.
      if (found.is_null(0) || found.text(0).find("WITHOUT ROWID") == std::string::npos) return;
      rebuild = true;
    }
  }
  Tx tx(db);
  if (rebuild) db.exec("DROP TABLE messageListColumns");
  db.exec(
      "CREATE TABLE messageListColumns (accountId TEXT NOT NULL, providerMessageId TEXT NOT NULL, threadId TEXT, "
      "mailboxIdsJSON TEXT NOT NULL, fromJSON TEXT NOT NULL, toJSON TEXT NOT NULL, ccJSON TEXT NOT NULL, bccJSON "
      "TEXT NOT NULL, replyToJSON TEXT NOT NULL, subject TEXT NOT NULL, receivedAt TEXT NOT NULL, sentAt TEXT, "
      "flagsJSON TEXT NOT NULL, labelsJSON TEXT NOT NULL, snippet TEXT, attachmentsJSON TEXT NOT NULL, "
      "internetMessageId TEXT, inReplyTo TEXT, referencesJSON TEXT NOT NULL, syncVersion TEXT, followUpAt TEXT, "
      "category TEXT, isImportant INTEGER NOT NULL DEFAULT 0, attachmentMetadataConfirmed INTEGER NOT NULL "
      "DEFAULT 0, PRIMARY KEY (accountId, providerMessageId))");
  // Deletes go through a trigger, so that cascades from accounts and folders reach the copy too
  // (a delete trigger costs inserts nothing).
  db.exec(
      "CREATE TRIGGER IF NOT EXISTS messages_after_delete_list_columns AFTER DELETE ON messages FOR EACH ROW BEGIN\n"
      "DELETE FROM messageListColumns WHERE accountId = OLD.accountId AND providerMessageId = OLD.providerMessageId;\n"
      "END");
  db.exec((std::string("INSERT INTO messageListColumns (") + messages::LIST_COPY_COLUMNS + ") SELECT " +
           messages::LIST_COPY_COLUMNS + " FROM messages")
              .c_str());
  tx.commit();
}

}  // namespace tovrin_store::detail

namespace tovrin_store::detail {

namespace {

constexpr const char* kCountTriggers[] = {"mailboxMessageIndex_counts_insert", "mailboxMessageIndex_counts_delete",
                                          "mailboxMessageIndex_counts_update", "mailboxes_counts_delete"};

// Kept in the file, so that every writer (older builds, cascades, other connections) keeps
// the counts right. Every index row is listed (a stored header is enough), so every one counts.
constexpr const char* kCountTriggerSql =
    "CREATE TRIGGER IF NOT EXISTS mailboxMessageIndex_counts_insert AFTER INSERT ON mailboxMessageIndex BEGIN\n"
    "INSERT INTO mailboxMessageCounts (accountId, providerMailboxId, total, unread) VALUES (NEW.accountId, "
    "NEW.providerMailboxId, 1, NEW.unread) ON CONFLICT (accountId, providerMailboxId) DO UPDATE SET total = total + "
    "1, unread = unread + excluded.unread;\n"
    "END;\n"
    "CREATE TRIGGER IF NOT EXISTS mailboxMessageIndex_counts_delete AFTER DELETE ON mailboxMessageIndex BEGIN\n"
    "UPDATE mailboxMessageCounts SET total = total - 1, unread = unread - OLD.unread WHERE accountId = "
    "OLD.accountId AND providerMailboxId = OLD.providerMailboxId;\n"
    "END;\n"
    "CREATE TRIGGER IF NOT EXISTS mailboxMessageIndex_counts_update AFTER UPDATE ON mailboxMessageIndex "
    "WHEN OLD.unread IS NOT NEW.unread OR OLD.accountId IS NOT NEW.accountId OR OLD.providerMailboxId IS NOT "
    "NEW.providerMailboxId BEGIN\n"
    "UPDATE mailboxMessageCounts SET total = total - 1, unread = unread - OLD.unread WHERE accountId = "
    "OLD.accountId AND providerMailboxId = OLD.providerMailboxId;\n"
    "INSERT INTO mailboxMessageCounts (accountId, providerMailboxId, total, unread) VALUES (NEW.accountId, "
    "NEW.providerMailboxId, 1, NEW.unread) ON CONFLICT (accountId, providerMailboxId) DO UPDATE SET total = total + "
    "1, unread = unread + excluded.unread;\n"
    "END;\n"
    "CREATE TRIGGER IF NOT EXISTS mailboxes_counts_delete AFTER DELETE ON mailboxes BEGIN\n"
    "DELETE FROM mailboxMessageCounts WHERE accountId = OLD.accountId AND providerMailboxId = "
    "OLD.providerMailboxId;\n"
    "END";

}  // namespace

void migrate_list_counts(Db& db) {
  {
    auto found = db.prepare(
        "SELECT COUNT(*) FROM sqlite_master WHERE (type = 'table' AND name = 'mailboxMessageCounts') OR (type = "
        "'trigger' AND name IN (?1, ?2, ?3, ?4))");
    for (int i = 0; i < 4; ++i) found.bind(i + 1, kCountTriggers[i]);
    found.step();
    // Triggers of files that listed a message only once its body was stored count only those.
    auto body_gated = db.prepare(
        "SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger' AND name IN (?1, ?2, ?3) AND sql LIKE "
        "'%listReady%'");
    for (int i = 0; i < 3; ++i) body_gated.bind(i + 1, kCountTriggers[i]);
    body_gated.step();
    if (found.int64(0) == 5 && body_gated.int64(0) == 0) return;
  }
  // Missing, incomplete (a trigger dropped, so the counts may be stale) or of the earlier rule:
  // built again from the index rows.
  Tx tx(db);
  for (const char* name : kCountTriggers) db.exec((std::string("DROP TRIGGER IF EXISTS ") + name).c_str());
  db.exec(
      "DROP TABLE IF EXISTS mailboxMessageCounts;"
      "CREATE TABLE mailboxMessageCounts (accountId TEXT NOT NULL, providerMailboxId TEXT NOT NULL, total INTEGER "
      "NOT NULL DEFAULT 0, unread INTEGER NOT NULL DEFAULT 0, PRIMARY KEY (accountId, providerMailboxId)) WITHOUT "
      "ROWID;"
      "INSERT INTO mailboxMessageCounts (accountId, providerMailboxId, total, unread) SELECT accountId, "
      "providerMailboxId, COUNT(*), SUM(unread) FROM mailboxMessageIndex GROUP BY accountId, providerMailboxId");
  db.exec(kCountTriggerSql);
  tx.commit();
}

}  // namespace tovrin_store::detail
