/*
 * Builds the SQL text that sets up the store: the base tables, the full-text search objects and
 * the rebuild of an old calendar table. Nothing here runs it. Each CREATE in the base script has
 * IF NOT EXISTS, so it can run again on a filled database but leaves existing tables as they are;
 * a new column needs a migration too. The script also switches the journal to WAL, which SQLite
 * refuses inside a transaction. fts_texts writes the search expressions for both the view that
 * feeds the index and the trigger that clears deleted messages from it, because the two must give
 * identical text.
 */
#include "schema.hpp"

#include <array>
#include <string>
#include <string_view>

#include "messages_internal.hpp"
#include "tovrin_store/search_tokenizer.hpp"

namespace tovrin_store::detail {

// The full-text rows share the rowid of their message row, so the delete trigger and every
// full-text update reach their row directly instead of scanning the table.
const char* const kSchemaScript = R"SQL(
PRAGMA journal_mode=WAL;
CREATE TABLE IF NOT EXISTS schema_version (
  version INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS accounts (
  id TEXT PRIMARY KEY NOT NULL,
  displayName TEXT NOT NULL,
  emailAddress TEXT NOT NULL,
  providerType TEXT NOT NULL,
  authType TEXT NOT NULL,
  createdAt TEXT NOT NULL,
  updatedAt TEXT NOT NULL,
  defaultColorHex TEXT,
  debugVerboseConnection INTEGER NOT NULL DEFAULT 0,
  delegatedMailboxOwnerEmail TEXT,
  sortOrder INTEGER NOT NULL DEFAULT 0,
  senderDisplayName TEXT
);
CREATE TABLE IF NOT EXISTS mailboxes (
  accountId TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  providerMailboxId TEXT NOT NULL,
  name TEXT NOT NULL,
  role TEXT NOT NULL,
  parentProviderMailboxId TEXT,
  unreadCount INTEGER NOT NULL DEFAULT 0,
  totalCount INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (accountId, providerMailboxId)
);
CREATE TABLE IF NOT EXISTS messages (
  accountId TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  providerMessageId TEXT NOT NULL,
  threadId TEXT,
  mailboxIdsJSON TEXT NOT NULL,
  fromJSON TEXT NOT NULL,
  toJSON TEXT NOT NULL,
  ccJSON TEXT NOT NULL,
  bccJSON TEXT NOT NULL,
  replyToJSON TEXT NOT NULL,
  subject TEXT NOT NULL,
  receivedAt TEXT NOT NULL,
  sentAt TEXT,
  flagsJSON TEXT NOT NULL,
  labelsJSON TEXT NOT NULL,
  snippet TEXT,
  bodyPlain TEXT,
  bodyHtml TEXT,
  attachmentsJSON TEXT NOT NULL,
  internetMessageId TEXT,
  inReplyTo TEXT,
  referencesJSON TEXT NOT NULL,
  syncVersion TEXT,
  rawRFC822 BLOB,
  followUpAt TEXT,
  category TEXT,
  isImportant INTEGER NOT NULL DEFAULT 0,
  attachmentMetadataConfirmed INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (accountId, providerMessageId)
);
CREATE INDEX IF NOT EXISTS idx_messages_received ON messages(receivedAt);
-- The primary key's own index serves these lookups: a second index on the same columns only
-- doubled the writes and the space.
DROP INDEX IF EXISTS idx_messages_account_provider;
-- A message's size as its server listed it, and whether it is too large to download whole:
-- the body runs leave such a message to its headers.
CREATE TABLE IF NOT EXISTS messageSizes (
  accountId TEXT NOT NULL,
  providerMessageId TEXT NOT NULL,
  sizeBytes INTEGER NOT NULL,
  tooLarge INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (accountId, providerMessageId),
  FOREIGN KEY (accountId, providerMessageId) REFERENCES messages(accountId, providerMessageId) ON DELETE CASCADE
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS mailboxMessageIndex (
  accountId TEXT NOT NULL,
  providerMailboxId TEXT NOT NULL,
  providerMessageId TEXT NOT NULL,
  PRIMARY KEY (accountId, providerMailboxId, providerMessageId),
  FOREIGN KEY (accountId, providerMailboxId) REFERENCES mailboxes(accountId, providerMailboxId) ON DELETE CASCADE,
  FOREIGN KEY (accountId, providerMessageId) REFERENCES messages(accountId, providerMessageId) ON DELETE CASCADE
);
CREATE TABLE IF NOT EXISTS syncTokens (
  accountId TEXT NOT NULL,
  providerMailboxId TEXT NOT NULL,
  token TEXT NOT NULL,
  updatedAt TEXT NOT NULL,
  PRIMARY KEY (accountId, providerMailboxId),
  FOREIGN KEY (accountId, providerMailboxId) REFERENCES mailboxes(accountId, providerMailboxId) ON DELETE CASCADE
);
CREATE TABLE IF NOT EXISTS accountConfigs (
  accountId TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  configKey TEXT NOT NULL,
  providerType TEXT NOT NULL,
  configJSON TEXT NOT NULL,
  updatedAt TEXT NOT NULL,
  PRIMARY KEY (accountId, configKey)
);
CREATE TABLE IF NOT EXISTS mailOpQueue (
  id TEXT PRIMARY KEY NOT NULL,
  accountId TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  type TEXT NOT NULL,
  payloadJSON TEXT NOT NULL,
  attempts INTEGER NOT NULL DEFAULT 0,
  nextRunAt TEXT NOT NULL,
  lastError TEXT,
  createdAt TEXT NOT NULL,
  dedupKey TEXT,
  claimedUntil TEXT
);
CREATE INDEX IF NOT EXISTS idx_mailOpQueue_nextRun ON mailOpQueue(nextRunAt);
CREATE INDEX IF NOT EXISTS idx_mailOpQueue_account ON mailOpQueue(accountId);
CREATE INDEX IF NOT EXISTS idx_mailOpQueue_dedup ON mailOpQueue(accountId, type, dedupKey);
CREATE TABLE IF NOT EXISTS ownDeletionMarks (
  accountId TEXT NOT NULL,
  mailbox TEXT NOT NULL,
  uidValidity INTEGER NOT NULL,
  uid INTEGER NOT NULL,
  providerMessageId TEXT NOT NULL,
  copyMailbox TEXT,
  copyUidValidity INTEGER,
  copyUid INTEGER,
  PRIMARY KEY (accountId, mailbox, uidValidity, uid)
);
CREATE INDEX IF NOT EXISTS idx_ownDeletionMarks_message ON ownDeletionMarks(accountId, providerMessageId);
CREATE TABLE IF NOT EXISTS tasks (
  id TEXT PRIMARY KEY NOT NULL,
  accountId TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  providerTaskId TEXT NOT NULL,
  listId TEXT NOT NULL,
  title TEXT NOT NULL,
  notes TEXT,
  dueDate TEXT,
  startDate TEXT,
  completedAt TEXT,
  priority INTEGER,
  recurrenceRule TEXT
);
CREATE UNIQUE INDEX IF NOT EXISTS tasksAccountProvider ON tasks(accountId, providerTaskId);
CREATE TABLE IF NOT EXISTS taskListSyncTokens (
  accountId TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  listId TEXT NOT NULL,
  token TEXT NOT NULL,
  updatedAt TEXT NOT NULL,
  PRIMARY KEY (accountId, listId)
);
CREATE TABLE IF NOT EXISTS contacts (
  id TEXT PRIMARY KEY NOT NULL,
  accountId TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  providerContactId TEXT NOT NULL,
  displayName TEXT NOT NULL,
  givenName TEXT,
  familyName TEXT,
  emailsJSON TEXT NOT NULL,
  phonesJSON TEXT NOT NULL
);
CREATE UNIQUE INDEX IF NOT EXISTS contactsAccountProvider ON contacts(accountId, providerContactId);
CREATE TABLE IF NOT EXISTS calendarEvents (
  accountId TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  calendarId TEXT NOT NULL,
  providerEventId TEXT NOT NULL,
  title TEXT NOT NULL,
  description TEXT,
  location TEXT,
  start TEXT NOT NULL,
  end TEXT NOT NULL,
  allDay INTEGER NOT NULL DEFAULT 0,
  showAs TEXT NOT NULL DEFAULT 'busy',
  timeZone TEXT,
  recurrenceRule TEXT,
  recurrenceExceptionsJSON TEXT,
  calendarMethod TEXT,
  eventStatus TEXT,
  organizerJSON TEXT,
  attendeesJSON TEXT,
  icalUid TEXT,
  icalSequence INTEGER,
  PRIMARY KEY (accountId, calendarId, providerEventId)
);
CREATE INDEX IF NOT EXISTS calendarEventsAccountCalendar ON calendarEvents(accountId, calendarId);
CREATE INDEX IF NOT EXISTS calendarEventsAccountProvider ON calendarEvents(accountId, providerEventId);
CREATE TABLE IF NOT EXISTS calendarSyncTokens (
  accountId TEXT NOT NULL,
  calendarId TEXT NOT NULL,
  token TEXT NOT NULL,
  updatedAt TEXT NOT NULL,
  PRIMARY KEY (accountId, calendarId)
);
CREATE TABLE IF NOT EXISTS recentRecipients (
  email TEXT NOT NULL,
  displayName TEXT NOT NULL DEFAULT '',
  accountId TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  lastUsedAt TEXT NOT NULL,
  useCount INTEGER NOT NULL DEFAULT 1,
  PRIMARY KEY (email, accountId)
);
CREATE INDEX IF NOT EXISTS idx_recentRecipients_lastUsed ON recentRecipients(lastUsedAt);
CREATE TABLE IF NOT EXISTS phishingScanResults (
  accountId TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  providerMessageId TEXT NOT NULL,
  bodyHash TEXT NOT NULL,
  findingsJSON TEXT NOT NULL,
  scannedAt TEXT NOT NULL,
  scanEngineVersion INTEGER NOT NULL,
  PRIMARY KEY (accountId, providerMessageId),
  FOREIGN KEY (accountId, providerMessageId) REFERENCES messages(accountId, providerMessageId) ON DELETE CASCADE
);
CREATE TABLE IF NOT EXISTS phishingNotPhishing (
  id TEXT PRIMARY KEY NOT NULL,
  accountId TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  providerMessageId TEXT,
  senderEmailLower TEXT,
  createdAt TEXT NOT NULL,
  FOREIGN KEY (accountId, providerMessageId) REFERENCES messages(accountId, providerMessageId) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS idx_phishing_np_message ON phishingNotPhishing(accountId, providerMessageId);
CREATE INDEX IF NOT EXISTS idx_phishing_np_sender ON phishingNotPhishing(accountId, senderEmailLower);
CREATE TABLE IF NOT EXISTS appLogs (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  createdAt TEXT NOT NULL,
  level TEXT NOT NULL,
  source TEXT NOT NULL,
  message TEXT NOT NULL,
  contextJSON TEXT
);
CREATE INDEX IF NOT EXISTS idx_appLogs_created ON appLogs(createdAt);
CREATE INDEX IF NOT EXISTS idx_appLogs_level ON appLogs(level);
CREATE INDEX IF NOT EXISTS idx_appLogs_source ON appLogs(source);
CREATE TABLE IF NOT EXISTS syncReconcileMarks (
  mailboxStorageKey TEXT NOT NULL,
  kind TEXT NOT NULL,
  completedAt TEXT NOT NULL,
  PRIMARY KEY (mailboxStorageKey, kind)
);
)SQL";

namespace {

// The searchable texts of a message row (alias `row`), worked out from its stored columns so
// that the full-text index needs no copy of them. The full-text table reads them through a view
// and the delete trigger from the deleted row. Malformed JSON gives empty text instead of an
// error, which would fail the write. Table-valued functions are not allowed in what the
// full-text table reads, so the address lists are walked with a recursive query.
std::string with_row(std::string sql, std::string_view row) {
  // "row.subject" with the alias OLD becomes "OLD.subject". The search goes on behind the inserted
  // alias, so the loop ends whatever the alias holds. It matches plain text, not whole names, so a
  // template must not contain "row." as the tail of another name or inside a literal.
  for (std::size_t at = sql.find("row."); at != std::string::npos; at = sql.find("row.", at + row.size()))
    sql.replace(at, 3, row);
  return sql;
}

// Gives an SQL expression, not a value: the column itself when it holds valid JSON of the wanted
// type, else the fallback as a text literal. A NULL column takes the fallback too, since
// json_valid(NULL) is NULL and the CASE goes to ELSE. The arguments are pasted in as they are, so
// pass only fixed text, and a fallback without a single quote.
std::string json_of_type(std::string_view column, std::string_view type, std::string_view fallback) {
  const std::string c(column);
  // json_valid stands first because json_type raises an error on malformed text. Valid JSON of the
  // wrong type, such as an object where an array is wanted, also gives the fallback.
  return "(CASE WHEN json_valid(" + c + ") AND json_type(" + c + ") = '" + std::string(type) + "' THEN " + c +
         " ELSE '" + std::string(fallback) + "' END)";
}

// " email" for each entry of a JSON array of addresses that has a text email, in order.
std::string emails_of(std::string_view column) {
  // With the fallback [] the length is 0, so an unreadable column ends the walk at its first row
  // and gives empty text.
  const std::string a = json_of_type(column, "array", "[]");
  // Row n of the walk holds the emails of the first n entries. For three entries with the emails
  // A, none and C, the rows are 0 with '', 1 with ' A', 2 with ' A' and 3 with ' A C'. Only the
  // highest n has the whole list, so the ORDER BY and LIMIT are what pick the result.
  return "(WITH RECURSIVE walk(n, out) AS (SELECT 0, '' UNION ALL SELECT n + 1, out || CASE WHEN json_type(" + a +
         ", '$[' || n || '].email') = 'text' THEN ' ' || json_extract(" + a +
         ", '$[' || n || '].email') ELSE '' END FROM walk WHERE n < json_array_length(" + a +
         ")) SELECT out FROM walk ORDER BY n DESC LIMIT 1)";
}

// Subject, fromText, toText and bodyText of the row.
std::array<std::string, 4> fts_texts(std::string_view row) {
  // The fallback {} has neither name nor email, so an unreadable sender gives empty text.
  const std::string from = json_of_type("row.fromJSON", "object", "{}");
  // Both callers use these by position, so the order must stay. The leading space of each email is
  // what ltrim takes off: To with A and Cc with C give ' A C', then 'A C'. The messages table in
  // kSchemaScript has no bodiesFromSource column, and body_text is not built into SQLite, so the
  // column must be added and the function registered on the connection before the view is read or
  // the trigger fires.
  return {
      with_row("row.subject", row),
      // The sender's name and address joined by one space; the address alone without a name.
      with_row("(CASE WHEN json_type(" + from + ", '$.name') = 'text' THEN json_extract(" + from +
                   ", '$.name') || ' ' ELSE '' END || CASE WHEN json_type(" + from +
                   ", '$.email') = 'text' THEN json_extract(" + from + ", '$.email') ELSE '' END)",
               row),
      // The To and then the Cc addresses, without names.
      with_row("ltrim(" + emails_of("row.toJSON") + " || " + emails_of("row.ccJSON") + ", ' ')", row),
      // Snippet, plain body and the HTML body's text (its markup is no part of what the message
      // says), with the bodies read from the source where the row keeps none.
      with_row("body_text(row.snippet, row.bodyPlain, row.bodyHtml, row.rawRFC822, row.bodiesFromSource, " +
                   std::to_string(messages::kIndexedTextVersion) + ")",
               row)};
}

}  // namespace

// Returns two statements, so the caller has to run them as a script. Objects already there are
// left alone: a changed expression, text version or tokenizer takes effect only once the old view
// and table are dropped and the index is made again.
std::string fts_objects_sql() {
  // Made each time: the tokenizer names the ICU version, which a test may set.
  static const auto t = fts_texts("m");
  // With external content FTS5 stores the index alone and fetches texts from the view by column
  // name and messageRowid, so the view's column names must match the table's. An entry belongs to
  // its message only while that message keeps its rowid. The tokenizer spec lands between single
  // quotes, so a quote inside it must already be doubled.
  return "CREATE VIEW IF NOT EXISTS messagesFtsContent AS SELECT m.rowid AS messageRowid, m.accountId AS "
           "accountId, m.providerMessageId AS providerMessageId, " + t[0] + " AS subject, " + t[1] +
           " AS fromText, " + t[2] + " AS toText, " + t[3] + " AS bodyText FROM messages m;\n"
           "CREATE VIRTUAL TABLE IF NOT EXISTS messagesFts USING fts5(accountId UNINDEXED, providerMessageId "
           "UNINDEXED, subject, fromText, toText, bodyText, content = 'messagesFtsContent', content_rowid = "
           "'messageRowid', tokenize = '" + search_tokenizer_spec() + "');";
}

// Once the message row is gone the view can no longer supply its texts, so the trigger hands them
// over with FTS5's 'delete' command. They must equal the texts that were indexed, or the index is
// left with wrong entries; changing fts_texts therefore means replacing view, trigger and index
// together. The text names no tokenizer, so it is built once, and the returned reference stays
// valid until the program ends.
const std::string& fts_trigger_sql() {
  // Only a message the index holds is taken out of it: taking out words it never held would
  // leave the index inconsistent.
  static const std::string sql =
      "CREATE TRIGGER IF NOT EXISTS messages_after_delete_remove_fts AFTER DELETE ON messages FOR EACH ROW WHEN EXISTS "
      "(SELECT 1 FROM messagesFts_docsize WHERE id = OLD.rowid) BEGIN\n"
      "INSERT INTO messagesFts (messagesFts, rowid, accountId, providerMessageId, subject, fromText, toText, "
      "bodyText) VALUES ('delete', OLD.rowid, OLD.accountId, OLD.providerMessageId, " + [] {
        // The alias OLD makes the expressions read the deleted row, as in body_text(OLD.snippet,
        // OLD.bodyPlain and so on. Their order has to follow the column list in front of VALUES.
        const auto t = fts_texts("OLD");
        return t[0] + ", " + t[1] + ", " + t[2] + ", " + t[3];
      }() + ");\nEND";
  return sql;
}

// Copies the events into a table keyed by account, calendar and event, then gives it the old name.
// Where several old rows share that key, OR REPLACE keeps the one read last. The iCalendar uid and
// sequence start as NULL; the other columns named in the SELECT must exist in the old table. The
// indexes come last because DROP TABLE removes the old ones and frees their names. The script has
// no BEGIN or COMMIT, and between DROP and RENAME the events exist only under the temporary name,
// so the caller has to supply the transaction. Keep the columns equal to calendarEvents in
// kSchemaScript.
const char* const kCalendarRebuildScript = R"SQL(
CREATE TABLE IF NOT EXISTS calendarEvents_migrated (
  accountId TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  calendarId TEXT NOT NULL,
  providerEventId TEXT NOT NULL,
  title TEXT NOT NULL,
  description TEXT,
  location TEXT,
  start TEXT NOT NULL,
  end TEXT NOT NULL,
  allDay INTEGER NOT NULL DEFAULT 0,
  showAs TEXT NOT NULL DEFAULT 'busy',
  timeZone TEXT,
  recurrenceRule TEXT,
  recurrenceExceptionsJSON TEXT,
  calendarMethod TEXT,
  eventStatus TEXT,
  organizerJSON TEXT,
  attendeesJSON TEXT,
  icalUid TEXT,
  icalSequence INTEGER,
  PRIMARY KEY (accountId, calendarId, providerEventId)
);
INSERT OR REPLACE INTO calendarEvents_migrated (accountId, calendarId, providerEventId, title, description,
  location, start, end, allDay, showAs, timeZone, recurrenceRule, recurrenceExceptionsJSON, calendarMethod,
  eventStatus, organizerJSON, attendeesJSON, icalUid, icalSequence)
SELECT accountId, calendarId, providerEventId, title, description, location, start, end, allDay, showAs,
  timeZone, recurrenceRule, recurrenceExceptionsJSON, calendarMethod, eventStatus, organizerJSON,
  attendeesJSON, NULL, NULL FROM calendarEvents;
DROP TABLE calendarEvents;
ALTER TABLE calendarEvents_migrated RENAME TO calendarEvents;
CREATE INDEX IF NOT EXISTS calendarEventsAccountCalendar ON calendarEvents(accountId, calendarId);
CREATE INDEX IF NOT EXISTS calendarEventsAccountProvider ON calendarEvents(accountId, providerEventId);
)SQL";

}  // namespace tovrin_store::detail
