/*
 * Builds SQLite files in the shape earlier stores left them, opens them through MailStore, and
 * checks what the opening did to the rows, the schema and the full-text index. The setup goes
 * through RawDb, which changes the file by plain SQL, or through a MailStore whose file is then
 * taken back to an older layout. Setup connections live in inner blocks or temporaries, so they
 * are gone before the opening under test. Results are read by raw SQL where the layout matters and
 * by the store's own calls where behaviour matters. The helpers at the top write single rows whose
 * visible fields show which of two colliding rows survived.
 */
#include <gtest/gtest.h>

#include "test_support.hpp"
#include "tovrin_mime/rfc822.hpp"
#include "tovrin_store/store.hpp"

using tovrin_store::MailStore;

namespace {

// Four spellings of one UUID that differ only in the case of their letters. SQLite compares TEXT
// byte by byte by default, so they can stand side by side as four primary keys.
const std::string kLower = "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee";
const std::string kUpper = "AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE";
// The two mixed spellings each have one upper-case group, the first here and the second in the
// next, so neither is the all-lower form that a merge prefers.
const std::string kMixed1 = "AAAAAAAA-bbbb-4ccc-8ddd-eeeeeeeeeeee";
const std::string kMixed2 = "aaaaaaaa-BBBB-4ccc-8ddd-eeeeeeeeeeee";

// For files that must not start from MailStore's own schema. The tests that build on it create
// this table by hand and leave the rest for the opening to add.
const std::string kAccountsTable =
    "CREATE TABLE accounts (id TEXT PRIMARY KEY NOT NULL, displayName TEXT NOT NULL, emailAddress TEXT "
    "NOT NULL, providerType TEXT NOT NULL, authType TEXT NOT NULL, createdAt TEXT NOT NULL, updatedAt TEXT "
    "NOT NULL, defaultColorHex TEXT, debugVerboseConnection INTEGER NOT NULL DEFAULT 0, "
    "delegatedMailboxOwnerEmail TEXT, sortOrder INTEGER NOT NULL DEFAULT 0, senderDisplayName TEXT);";

// The arguments are pasted between single quotes without escaping, so a value with a quote in it
// would end the literal early. Columns not listed take their defaults or NULL.
std::string account(const std::string& id, const std::string& name = "A") {
  return "INSERT INTO accounts (id, displayName, emailAddress, providerType, authType, createdAt, updatedAt) "
         "VALUES ('" + id + "', '" + name + "', 'a@example.com', 'imapSmtp', 'none', "
         "'2024-01-01T00:00:00+00:00', '2024-01-01T00:00:00+00:00');";
}
// The name ends in the first character of the account id, which tells colliding rows apart: INBOX
// under kLower is named "INBOX-a", under kUpper "INBOX-A".
std::string mailbox(const std::string& acc, const std::string& id) {
  return "INSERT INTO mailboxes (accountId, providerMailboxId, name, role) VALUES ('" + acc + "', '" + id + "', '" +
         id + "-" + acc.substr(0, 1) + "', 'inbox');";
}
// The list columns get empty JSON arrays and the sender a JSON object. The subject is built from
// the id, so "m1" gives "subject m1".
std::string message(const std::string& acc, const std::string& id) {
  return "INSERT INTO messages (accountId, providerMessageId, mailboxIdsJSON, fromJSON, toJSON, ccJSON, bccJSON, "
         "replyToJSON, subject, receivedAt, flagsJSON, labelsJSON, attachmentsJSON, referencesJSON) VALUES ('" + acc +
         "', '" + id + "', '[]', '{\"name\":null,\"email\":\"x@y\"}', '[]', '[]', '[]', '[]', 'subject " + id +
         "', '2024-01-01T00:00:00+00:00', '[]', '[]', '[]', '[]');";
}
// The row ties a message to a mailbox by their provider ids under the same account text, so a
// change of that text has to reach all three tables.
std::string indexed(const std::string& acc, const std::string& mb, const std::string& msg) {
  return "INSERT INTO mailboxMessageIndex (accountId, providerMailboxId, providerMessageId) VALUES ('" + acc + "', '" + mb + "', '" + msg + "');";
}
// The title is the mark of origin here: two events with the same account, calendar and provider id
// collide, and the title left over shows which one was kept.
std::string event(const std::string& acc, const std::string& cal, const std::string& id, const std::string& title) {
  return "INSERT INTO calendarEvents (accountId, calendarId, providerEventId, title, start, end) VALUES ('" + acc +
         "', '" + cal + "', '" + id + "', '" + title + "', '2024-01-01T00:00:00+00:00', '2024-01-01T01:00:00+00:00');";
}

// Works on a fresh connection, so it sees what is in the file. The integrity check answers "ok"
// when the file is consistent, and the foreign key check gives one row for each child without its
// parent, whether or not the connection enforces the keys.
void expect_sound(const std::string& path) {
  RawDb raw(path);
  EXPECT_EQ(raw.text("PRAGMA integrity_check"), "ok");
  EXPECT_EQ(raw.count("SELECT COUNT(*) FROM pragma_foreign_key_check"), 0);
}

// The first opening migrates, the second has to accept the migrated file, which catches a step
// that cannot run again. The store is a temporary, destroyed before the next round. A failed
// ASSERT leaves only this helper, not the test that called it, so the test goes on to its own
// checks.
void open_twice(const std::string& path) {
  for (int i = 0; i < 2; ++i) ASSERT_NO_THROW(MailStore::open(path)) << "open " << i;
}

}  // namespace

TEST(StoreMigration, OlderVersionKeepsItsNumberAndGainsTables) {
  // Declared first so that it is destroyed last: the stores and raw connections below go before
  // the directory that holds their file.
  TempDir dir;
  const auto path = dir.file("old.sqlite");
  {
    RawDb raw(path);
    // The file claims version 30 and has only one other table. The opening must therefore add
    // tables by what is absent, not by the number alone.
    raw.exec("CREATE TABLE schema_version (version INTEGER NOT NULL); INSERT INTO schema_version VALUES (30);");
    raw.exec(kAccountsTable);
  }
  open_twice(path);
  auto store = MailStore::open(path);
  // The number stays what the file said, although the tables were brought up to date.
  EXPECT_EQ(store.schema_version(), 30);
  RawDb raw(path);
  // Leaves out SQLite's internal tables and the ones FTS5 makes for itself. The pattern needs at
  // least one character after the underscore's place, so messagesFts itself is still counted.
  EXPECT_EQ(raw.count("SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%' "
                      "AND name NOT LIKE 'messagesFts_%'"),
            23);  // the schema's 21, the copy of the list columns and the folder counts
  // Three openings must not have added a second version row beside the one the file came with.
  EXPECT_EQ(raw.count("SELECT COUNT(*) FROM schema_version"), 1);
}

TEST(StoreMigration, OldCalendarLayoutIsRebuilt) {
  TempDir dir;
  const auto path = dir.file("cal.sqlite");
  {
    RawDb raw(path);
    raw.exec(kAccountsTable + account(kLower));
    // The key here is a separate id, so nothing stops two rows from sharing account, calendar and
    // provider id. The new layout has no such id, and the rebuild has to settle those duplicates.
    raw.exec("CREATE TABLE calendarEvents (id TEXT PRIMARY KEY, accountId TEXT NOT NULL, calendarId TEXT NOT NULL, "
             "providerEventId TEXT NOT NULL, title TEXT NOT NULL, description TEXT, location TEXT, start TEXT NOT "
             "NULL, end TEXT NOT NULL, allDay INTEGER NOT NULL DEFAULT 0, showAs TEXT NOT NULL DEFAULT 'busy', "
             "timeZone TEXT, recurrenceRule TEXT, recurrenceExceptionsJSON TEXT, calendarMethod TEXT, eventStatus "
             "TEXT, organizerJSON TEXT, attendeesJSON TEXT)");
    // Rows 1 and 2 are the same event by the later key, and row 3 belongs to an account that is
    // not in the file. Of the three, one is to remain: the duplicate read later wins, and the
    // orphan is left behind.
    raw.exec("INSERT INTO calendarEvents (id, accountId, calendarId, providerEventId, title, start, end) VALUES "
             "('1', '" + kLower + "', 'cal', 'e1', 'first', 's', 'e'), ('2', '" + kLower +
             "', 'cal', 'e1', 'second', 's', 'e'), ('3', 'deleted-account', 'cal', 'e9', 'orphan', 's', 'e')");
  }
  open_twice(path);
  RawDb raw(path);
  EXPECT_EQ(raw.count("SELECT COUNT(*) FROM calendarEvents"), 1);
  EXPECT_EQ(raw.text("SELECT title FROM calendarEvents"), "second");
  // The old layout has neither column, so the row carried over must show both as present and NULL.
  EXPECT_EQ(raw.count("SELECT COUNT(*) FROM calendarEvents WHERE icalUid IS NULL AND icalSequence IS NULL"), 1);
  EXPECT_EQ(raw.count("SELECT COUNT(*) FROM pragma_table_info('calendarEvents') WHERE name = 'id'"), 0);
  // Indexes go when their table is dropped, so a rebuilt table has them only if they are created
  // afterwards.
  EXPECT_EQ(raw.count("SELECT COUNT(*) FROM sqlite_master WHERE type='index' AND name IN "
                      "('calendarEventsAccountCalendar', 'calendarEventsAccountProvider')"),
            2);
  // The rebuild must not leave its intermediate table in the file.
  EXPECT_EQ(raw.count("SELECT COUNT(*) FROM sqlite_master WHERE name = 'calendarEvents_migrated'"), 0);
}

TEST(StoreMigration, CalendarGetsOnlyTheMissingColumn) {
  TempDir dir;
  const auto path = dir.file("cal2.sqlite");
  {
    RawDb raw(path);
    // Has icalUid and the composite key but no icalSequence. Adding a column that exists is an
    // error in SQLite, so the opening has to look at the two columns one by one.
    raw.exec("CREATE TABLE calendarEvents (accountId TEXT NOT NULL, calendarId TEXT NOT NULL, providerEventId TEXT "
             "NOT NULL, title TEXT NOT NULL, description TEXT, location TEXT, start TEXT NOT NULL, end TEXT NOT NULL, "
             "allDay INTEGER NOT NULL DEFAULT 0, showAs TEXT NOT NULL DEFAULT 'busy', timeZone TEXT, recurrenceRule "
             "TEXT, recurrenceExceptionsJSON TEXT, calendarMethod TEXT, eventStatus TEXT, organizerJSON TEXT, "
             "attendeesJSON TEXT, icalUid TEXT, PRIMARY KEY (accountId, calendarId, providerEventId))");
  }
  open_twice(path);
  RawDb raw(path);
  EXPECT_EQ(raw.count("SELECT COUNT(*) FROM pragma_table_info('calendarEvents') WHERE name IN ('icalUid', "
                      "'icalSequence')"),
            2);
  // The hand-made table has 18 columns and gains one. A rebuild or a second addition would show as
  // another number.
  EXPECT_EQ(raw.count("SELECT COUNT(*) FROM pragma_table_info('calendarEvents')"), 19);
}

// Upper- and lower-case rows of one account, with collisions in tables with and without
// a collision key (folder index, calendar events): the merge must open and keep the lower row.
TEST(StoreMigration, MergesCaseVariantAccountsWithCollisions) {
  TempDir dir;
  const auto path = dir.file("dupes.sqlite");
  // The first opening creates the present schema, so that the rows below can be put into real
  // tables.
  MailStore::open(path);
  {
    RawDb raw(path);
    // The upper-case account goes in first, so the lower one cannot win merely by having been
    // written earlier.
    raw.exec(account(kUpper, "upper") + account(kLower, "lower"));
    // Three rows give two mailboxes after the merge: INBOX exists under both spellings and
    // collapses into one, Archive exists only under kUpper and must move.
    raw.exec(mailbox(kLower, "INBOX") + mailbox(kUpper, "INBOX") + mailbox(kUpper, "Archive"));
    raw.exec(message(kLower, "m1") + message(kUpper, "m1") + message(kUpper, "m2"));
    // The same pattern as the mailboxes: (INBOX, m1) twice and (Archive, m2) once, so two rows
    // stay. Here the whole row is the key, and a collision carries no other data to choose
    // between.
    raw.exec(indexed(kLower, "INBOX", "m1") + indexed(kUpper, "INBOX", "m1") + indexed(kUpper, "Archive", "m2"));
    raw.exec(event(kLower, "cal", "e1", "lower") + event(kUpper, "cal", "e1", "upper") +
             event(kUpper, "cal", "e2", "upper2"));
    // No counterpart under kLower, so this row has to be rewritten and not dropped.
    raw.exec("INSERT INTO contacts VALUES ('k', '" + kUpper + "', 'c1', 'Carol', NULL, NULL, '[]', '[]')");
    // The token under kUpper is written first for the same reason as the account: "tok-l" must
    // survive because of its spelling and not its position.
    raw.exec("INSERT INTO syncTokens VALUES ('" + kUpper + "', 'INBOX', 'tok-u', 't'), ('" + kLower +
             "', 'INBOX', 'tok-l', 't')");
  }
  open_twice(path);
  RawDb raw(path);
  EXPECT_EQ(raw.count("SELECT COUNT(*) FROM accounts"), 1);
  EXPECT_EQ(raw.text("SELECT id FROM accounts"), kLower);
  EXPECT_EQ(raw.text("SELECT displayName FROM accounts"), "lower");
  EXPECT_EQ(raw.count("SELECT COUNT(*) FROM mailboxes"), 2);
  EXPECT_EQ(raw.text("SELECT name FROM mailboxes WHERE providerMailboxId = 'INBOX'"), "INBOX-a");
  EXPECT_EQ(raw.count("SELECT COUNT(*) FROM messages"), 2);
  EXPECT_EQ(raw.count("SELECT COUNT(*) FROM mailboxMessageIndex"), 2);
  EXPECT_EQ(raw.count("SELECT COUNT(*) FROM calendarEvents"), 2);
  EXPECT_EQ(raw.text("SELECT title FROM calendarEvents WHERE providerEventId = 'e1'"), "lower");
  EXPECT_EQ(raw.text("SELECT token FROM syncTokens"), "tok-l");
  EXPECT_EQ(raw.text("SELECT accountId FROM contacts"), kLower);
  // The comparison is by bytes, so a row still under the upper-case text would be counted even
  // though it names the same UUID.
  for (const char* t : {"mailboxes", "messages", "mailboxMessageIndex", "calendarEvents", "contacts", "syncTokens"})
    EXPECT_EQ(raw.count(std::string("SELECT COUNT(*) FROM ") + t + " WHERE accountId <> '" + kLower + "'"), 0) << t;
  expect_sound(path);
}

TEST(StoreMigration, MergeWithoutLowerCaseKeepsFirstRead) {
  TempDir dir;
  const auto path = dir.file("mixed.sqlite");
  MailStore::open(path);
  {
    RawDb raw(path);
    // Two pairs that differ only in case. The first pair is a UUID and becomes one account, the
    // second is not and stays as two, so four rows become three.
    raw.exec(account(kMixed1) + account(kMixed2) + account("not-a-uuid") + account("NOT-A-UUID"));
  }
  // Which row is read first is up to SQLite, so it is asked before the merge instead of being
  // written down here. LIKE ignores case for ASCII letters and so matches both mixed spellings.
  const std::string first = RawDb(path).text("SELECT id FROM accounts WHERE id LIKE 'aaaaaaaa%'");
  open_twice(path);
  RawDb raw(path);
  EXPECT_EQ(raw.count("SELECT COUNT(*) FROM accounts"), 3);
  EXPECT_EQ(raw.text("SELECT id FROM accounts WHERE id LIKE 'aaaaaaaa%'"), first);
  EXPECT_EQ(raw.count("SELECT COUNT(*) FROM accounts WHERE lower(id) = 'not-a-uuid'"), 2);
}

// Child rows under the upper-case text of an account stored in lower case, referencing each
// other and colliding with rows already under the lower-case text.
TEST(StoreMigration, CasingRepairRewritesChildRowsSafely) {
  TempDir dir;
  const auto path = dir.file("casing.sqlite");
  MailStore::open(path);
  {
    RawDb raw(path);
    // Only the lower-case account exists, so there is nothing to merge: the rows under kUpper
    // below have no account that matches their text exactly.
    raw.exec(account(kLower));
    // INBOX collides and Sent does not, so two mailboxes are expected afterwards.
    raw.exec(mailbox(kLower, "INBOX") + mailbox(kUpper, "INBOX") + mailbox(kUpper, "Sent"));
    raw.exec(message(kLower, "m0") + message(kUpper, "m1") + message(kUpper, "m2"));
    // The first row points at the upper-case INBOX, which gives way to the lower one. It has to
    // end up on the surviving mailbox: if it were lost along with the duplicate, the count below
    // would be 1 and not 2.
    raw.exec(indexed(kUpper, "INBOX", "m1") + indexed(kUpper, "Sent", "m2"));
    raw.exec("INSERT INTO mailOpQueue (id, accountId, type, payloadJSON, nextRunAt, createdAt) VALUES ('op', '" +
             kUpper + "', 'updateFlags', '{}', 't', 't')");
  }
  open_twice(path);
  RawDb raw(path);
  // m0 was already there, and m1 and m2 come over from kUpper, which makes three.
  EXPECT_EQ(raw.count("SELECT COUNT(*) FROM messages WHERE accountId = '" + kLower + "'"), 3);
  EXPECT_EQ(raw.count("SELECT COUNT(*) FROM mailboxes WHERE accountId = '" + kLower + "'"), 2);
  EXPECT_EQ(raw.count("SELECT COUNT(*) FROM mailboxMessageIndex WHERE accountId = '" + kLower + "'"), 2);
  EXPECT_EQ(raw.count("SELECT COUNT(*) FROM mailOpQueue WHERE accountId = '" + kLower + "'"), 1);
  expect_sound(path);
}

// Files whose index took HTML bodies with their markup: built again from the rows once, every
// message still found by its words, none by its markup.
TEST(StoreMigration, IndexOfHtmlWithMarkupIsBuiltAgainFromTheText) {
  using fixtures::account_id;
  const auto id = account_id(1);
  TempDir dir;
  const auto path = dir.file("markup.sqlite");
  std::vector<tovrin_domain::Message> written;
  {
    auto store = MailStore::open(path);
    store.upsert_account(fixtures::account(id));
    store.upsert_mailbox(fixtures::mailbox(id, "INBOX"));
    for (int i = 0; i < 20; ++i) {
      auto m = fixtures::message(id, "m" + std::to_string(i), {"INBOX"}, 1000 + i);
      // Even messages have only an HTML body, with their one searchable word between the tags, and
      // odd ones keep the fixture's bodies. Ten of the twenty can therefore have markup in the
      // index.
      if (i % 2 == 0) {
        m.body_plain.reset();
        m.body_html = "<div class=\"box\"><a href=\"https://example.org/\">word" + std::to_string(i) + "</a></div>";
      }
      written.push_back(m);
    }
    store.upsert_messages(written);
  }
  {
    // The earlier layout: no column for bodies read from the source, and the HTML body indexed
    // as it is.
    RawDb raw(path);
    // The expression as it stands in the view and the trigger, with "row" in place of the alias.
    // It is looked up letter by letter, so a change to that call in the schema has to be repeated
    // here.
    const std::string call =
        "body_text(row.snippet, row.bodyPlain, row.bodyHtml, row.rawRFC822, row.bodiesFromSource, 1)";
    // Joins the parts that are not empty with line breaks: snippet "s" and HTML "<p>" give a
    // break, "s", a break and "<p>", and substr from 2 drops the first break. A NULL part fails
    // its comparison and adds nothing.
    const std::string markup =
        "substr(CASE WHEN row.snippet <> '' THEN char(10) || row.snippet ELSE '' END || CASE WHEN row.bodyPlain <> "
        "'' THEN char(10) || row.bodyPlain ELSE '' END || CASE WHEN row.bodyHtml <> '' THEN char(10) || "
        "row.bodyHtml ELSE '' END, 2)";
    // Takes the definition of a view or trigger from the file and swaps the body_text call for the
    // plain joining, leaving the rest as the store wrote it.
    const auto earlier = [&](const std::string& name, const std::string& row) {
      std::string sql = raw.text("SELECT sql FROM sqlite_master WHERE name = '" + name + "'");
      auto with_row = [&](std::string text) {
        // Only the three letters are replaced and the dot stays, so "row.snippet" becomes
        // "m.snippet". The search goes on behind the inserted alias.
        for (auto at = text.find("row."); at != std::string::npos; at = text.find("row.", at + row.size()))
          text.replace(at, 3, row);
        return text;
      };
      const auto at = sql.find(with_row(call));
      EXPECT_NE(at, std::string::npos) << name;
      return sql.replace(at, with_row(call).size(), with_row(markup));
    };
    // Both definitions are read before the drops below remove them. The view calls its table m,
    // while a delete trigger sees the row as OLD.
    const std::string view = earlier("messagesFtsContent", "m"),
                      trigger = earlier("messages_after_delete_remove_fts", "OLD");
    // SQLite refuses to drop a column that a view or trigger still uses, so these two go first and
    // return once the column is gone.
    raw.exec("DROP TRIGGER messages_after_delete_remove_fts; DROP VIEW messagesFtsContent");
    raw.exec("ALTER TABLE messages DROP COLUMN bodiesFromSource");
    raw.exec(view);
    raw.exec(trigger);
    // Makes FTS5 throw away its index and read all text again from the view, which now gives HTML
    // with its markup.
    raw.exec("INSERT INTO messagesFts (messagesFts) VALUES ('rebuild')");
    // Proves that the setup worked: the ten HTML messages are found by a tag attribute. Without
    // this the empty results after the migration would show nothing.
    ASSERT_EQ(raw.count("SELECT COUNT(*) FROM messagesFts WHERE messagesFts MATCH 'href'"), 10);
  }
  open_twice(path);
  auto store = MailStore::open(path);
  for (const auto& expression : {"href", "div", "box", "https"})
    EXPECT_TRUE(store.search_messages_advanced(id, expression, std::nullopt, 100).empty()) << expression;
  // Even messages are looked up by the word from their HTML, odd ones by subject. Exactly one hit
  // for "subject:m1" also shows that whole words are matched, since m11 and others begin the same
  // way.
  for (int i = 0; i < 20; ++i) {
    const auto& m = written[static_cast<std::size_t>(i)];
    // Only the index loses the markup, the stored body keeps it.
    EXPECT_EQ(store.load_message(m.id)->body_html, m.body_html);
    const auto found = store.search_messages_advanced(
        id, (i % 2 == 0 ? "word" : "subject:m") + std::to_string(i), std::nullopt, 10);
    ASSERT_EQ(found.size(), 1u) << i;
    EXPECT_EQ(found[0].provider_message_id, m.provider_message_id);
  }
  EXPECT_EQ(store.search_messages_advanced(id, "alice", std::nullopt, 100).size(), 20u);
  RawDb raw(path);
  // An FTS5 command in the form of an insert: it stores nothing and fails if the index is
  // inconsistent.
  EXPECT_NO_THROW(raw.exec("INSERT INTO messagesFts (messagesFts) VALUES ('integrity-check')"));
  // The delete trigger works out the row's text again to take its words from the index. That works
  // only if the index was built from the same text, so this also tests the rebuild.
  store.delete_message(written[0].id);
  EXPECT_TRUE(store.search_messages_advanced(id, "word0", std::nullopt, 10).empty());
  EXPECT_NO_THROW(raw.exec("INSERT INTO messagesFts (messagesFts) VALUES ('integrity-check')"));
  // Written again as a body fetch gives it, an old message keeps its bodies in its source only.
  auto fetched = written[1];
  // A whole mail, with headers, the empty line and the body, so the parser can give back the text
  // from the source alone.
  const std::string source = "Subject: s\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nfetched words here\r\n";
  fetched.raw_rfc822 = tovrin_domain::Bytes(source.begin(), source.end());
  auto parsed = tovrin_mime::rfc822::parse_rfc822(source);
  ASSERT_TRUE(parsed.text_plain);
  // The bodies are set to exactly what the parser reads from the source, which lets the store
  // leave them out of their own columns.
  fetched.body_plain = parsed.text_plain;
  fetched.body_html = parsed.text_html;
  store.upsert_message(fetched);
  // Exactly one row is in the new form: the other old messages are not converted by the migration.
  EXPECT_EQ(raw.count("SELECT COUNT(*) FROM messages WHERE bodiesFromSource = 1 AND bodyPlain IS NULL AND bodyHtml "
                      "IS NULL"),
            1);
  // The column is NULL, yet loading gives the same body, so it has been read from the source
  // again.
  EXPECT_EQ(store.load_message(fetched.id)->body_plain, fetched.body_plain);
  EXPECT_EQ(store.search_messages_advanced(id, "fetched", std::nullopt, 10).size(), 1u);
  EXPECT_NO_THROW(raw.exec("INSERT INTO messagesFts (messagesFts) VALUES ('integrity-check')"));
  expect_sound(path);
}

// An index built from text of another version (another decoder, another HTML reading) is built
// again from the rows once: what it held is gone, every message is found by its text.
TEST(StoreMigration, IndexOfAnotherTextVersionIsBuiltAgain) {
  const auto id = fixtures::account_id(1);
  TempDir dir;
  const auto path = dir.file("version.sqlite");
  {
    auto store = MailStore::open(path);
    store.upsert_account(fixtures::account(id));
    store.upsert_mailbox(fixtures::mailbox(id, "INBOX"));
    store.upsert_messages({fixtures::message(id, "a", {"INBOX"}, 1000), fixtures::message(id, "b", {"INBOX"}, 1001)});
  }
  {
    RawDb raw(path);
    const auto other = [&](const std::string& name) {
      std::string sql = raw.text("SELECT sql FROM sqlite_master WHERE name = '" + name + "'");
      // The last argument of the call is the version of the text. Setting it from 1 to 0 makes the
      // file look like one indexed by another version. The 20 is the length of the text searched
      // for.
      const auto at = sql.find("bodiesFromSource, 1)");
      EXPECT_NE(at, std::string::npos) << name;
      return sql.replace(at, 20, "bodiesFromSource, 0)");
    };
    const std::string view = other("messagesFtsContent"), trigger = other("messages_after_delete_remove_fts");
    raw.exec("DROP TRIGGER messages_after_delete_remove_fts; DROP VIEW messagesFtsContent");
    raw.exec(view);
    raw.exec(trigger);
    // What the other version gave: words these rows no longer give.
    raw.exec("INSERT INTO messagesFts (rowid, accountId, providerMessageId, subject, fromText, toText, bodyText) "
             "VALUES (9999, 'x', 'gone', '', '', '', 'staleword')");
  }
  auto store = MailStore::open(path);
  // One opening is enough here, and the store searched is the one that did the rebuild.
  EXPECT_TRUE(store.search_messages_advanced(id, "staleword", std::nullopt, 10).empty());
  EXPECT_EQ(store.search_messages_advanced(id, "body", std::nullopt, 10).size(), 2u);
  RawDb raw(path);
  // Asks the index itself, because the leftover entry belongs to no message and a search through
  // the store need not reveal it.
  EXPECT_EQ(raw.count("SELECT COUNT(*) FROM messagesFts WHERE messagesFts MATCH 'staleword'"), 0);
  // The view has to name version 1 again, not just the index be refilled.
  EXPECT_NE(raw.text("SELECT sql FROM sqlite_master WHERE name = 'messagesFtsContent'").find("bodiesFromSource, 1)"),
            std::string::npos);
  EXPECT_NO_THROW(raw.exec("INSERT INTO messagesFts (messagesFts) VALUES ('integrity-check')"));
}

// Files written when the full-text table kept its own copy of each message's text, under the
// message's rowid or (older still) under ids of its own with a delete trigger by provider id.
TEST(StoreMigration, FullTextCopyIsDroppedAndOldMailStaysFound) {
  using fixtures::account_id;
  const auto id = account_id(1);
  // One old layout: its delete trigger, and whether its full-text rows had ids unrelated to the
  // rowids of the messages.
  struct Case {
    const char* name;
    const char* trigger;
    bool own_ids;
  };
  const std::vector<Case> cases{
      {"keyed by rowid",
       "CREATE TRIGGER messages_after_delete_remove_fts AFTER DELETE ON messages FOR EACH ROW BEGIN DELETE FROM "
       "messagesFts WHERE rowid = OLD.rowid; END",
       false},
      {"keyed by provider id",
       "CREATE TRIGGER messages_after_delete_remove_fts AFTER DELETE ON messages FOR EACH ROW BEGIN DELETE FROM "
       "messagesFts WHERE accountId = OLD.accountId AND providerMessageId = OLD.providerMessageId; END",
       true},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const auto path = dir.file("fts.sqlite");
    std::vector<tovrin_domain::Message> written;
    {
      auto store = MailStore::open(path);
      store.upsert_account(fixtures::account(id));
      store.upsert_mailbox(fixtures::mailbox(id, "INBOX"));
      for (int i = 0; i < 30; ++i) {
        auto m = fixtures::message(id, "m" + std::to_string(i), {"INBOX"}, 1000 + i);
        // Each body has a word of its own, and every third one, from 0 to 27, also has "third",
        // which makes ten of thirty.
        m.body_plain = "old body number" + std::to_string(i) + (i % 3 == 0 ? " third" : "");
        // The address is only in cc, so finding it under toText shows that the column covers cc as
        // well.
        m.cc = {tovrin_domain::MailAddress{std::nullopt, "carol" + std::to_string(i) + "@example.com"}};
        written.push_back(m);
      }
      store.upsert_messages(written);
    }
    {
      // The old layout, holding the text the old writer gave it, and a row of a message since gone.
      RawDb raw(path);
      // Saves the texts while the view still exists, since the next statement drops it.
      raw.exec("CREATE TABLE copied AS SELECT * FROM messagesFtsContent");
      raw.exec("DROP TRIGGER messages_after_delete_remove_fts; DROP TABLE messagesFts; DROP VIEW messagesFtsContent");
      // Without a content option FTS5 keeps the text itself, in messagesFts_content. The check at
      // the end of this block relies on that table being there.
      raw.exec("CREATE VIRTUAL TABLE messagesFts USING fts5(accountId UNINDEXED, providerMessageId UNINDEXED, "
               "subject, fromText, toText, bodyText)");
      // With ids of its own, the message at rowid 1 is stored under 501, so matching by rowid
      // would not find it.
      raw.exec(std::string("INSERT INTO messagesFts (rowid, accountId, providerMessageId, subject, fromText, toText, "
                           "bodyText) SELECT ") +
               (c.own_ids ? "messageRowid + 500" : "messageRowid") +
               ", accountId, providerMessageId, subject, fromText, toText, bodyText FROM copied");
      raw.exec("INSERT INTO messagesFts (rowid, accountId, providerMessageId, subject, fromText, toText, bodyText) "
               "VALUES (9999, 'x', 'gone', 'orphan', '', '', 'orphan')");
      raw.exec("DROP TABLE copied");
      raw.exec(c.trigger);
      ASSERT_EQ(raw.count("SELECT COUNT(*) FROM sqlite_master WHERE name = 'messagesFts_content'"), 1);
    }
    open_twice(path);
    auto store = MailStore::open(path);
    // Nothing lost, every message still found by each of its texts, the gone row not at all.
    for (const auto& m : written) {
      const auto loaded = store.load_message(m.id);
      ASSERT_TRUE(loaded) << c.name;
      EXPECT_EQ(loaded->body_plain, m.body_plain) << c.name;
      // Drops the leading "m": "m7" gives 7, which yields the searches number7, toText:carol7 and
      // subject:m7, one for each text column tested.
      const auto n = m.provider_message_id.substr(1);
      for (const auto& expression : {"number" + n, "toText:carol" + n, "subject:" + m.provider_message_id}) {
        const auto found = store.search_messages_advanced(id, expression, std::nullopt, 10);
        ASSERT_EQ(found.size(), 1u) << c.name << " " << expression;
        EXPECT_EQ(found[0].provider_message_id, m.provider_message_id) << c.name;
      }
    }
    EXPECT_EQ(store.search_messages_advanced(id, "third", std::nullopt, 100).size(), 10u) << c.name;
    EXPECT_EQ(store.search_messages_advanced(id, "alice", std::nullopt, 100).size(), 30u) << c.name;
    RawDb raw(path);
    EXPECT_EQ(raw.count("SELECT COUNT(*) FROM messagesFts WHERE messagesFts MATCH 'orphan'"), 0) << c.name;
    EXPECT_EQ(raw.count("SELECT COUNT(*) FROM sqlite_master WHERE name = 'messagesFts_content'"), 0) << c.name;
    // The new table reads its text from the view and so names it in its definition.
    EXPECT_NE(raw.text("SELECT sql FROM sqlite_master WHERE name = 'messagesFts'").find("messagesFtsContent"),
              std::string::npos);
    // FTS5 keeps one docsize row for each indexed entry. The join reaches 30 only if the entries
    // use the rowids of the messages; ids still shifted by 500 would match none of them.
    EXPECT_EQ(raw.count("SELECT COUNT(*) FROM messagesFts_docsize d JOIN messages m ON m.rowid = d.id"), 30);
    EXPECT_NO_THROW(raw.exec("INSERT INTO messagesFts (messagesFts) VALUES ('integrity-check')")) << c.name;
    // Deleting and rewriting keep it in step after the change.
    store.delete_message(written[0].id);
    auto changed = written[1];
    // Replaces "old body number1". The old word must go from the index and the new one come in,
    // while number10 to number19 are still there and must not answer a search for number1.
    changed.body_plain = "new words";
    store.upsert_message(changed);
    EXPECT_TRUE(store.search_messages_advanced(id, "number0", std::nullopt, 10).empty()) << c.name;
    EXPECT_TRUE(store.search_messages_advanced(id, "number1", std::nullopt, 10).empty()) << c.name;
    EXPECT_EQ(store.search_messages_advanced(id, "new", std::nullopt, 10).size(), 1u) << c.name;
    EXPECT_NO_THROW(raw.exec("INSERT INTO messagesFts (messagesFts) VALUES ('integrity-check')")) << c.name;
    expect_sound(path);
  }
}

// A file whose list-column copy had no rowids of its own, from a store with gaps in its message
// rowids: the copy is rebuilt with rowids of its own, and mail written after that is found by its
// own words, as itself, beside the old mail.
TEST(StoreMigration, MailWrittenAfterTheListCopyIsRebuiltIsFoundAsItself) {
  const auto id = fixtures::account_id(1);
  TempDir dir;
  const auto path = dir.file("gaps.sqlite");
  auto body_message = [&](const std::string& provider_id, const std::string& words, int64_t at) {
    auto m = fixtures::message(id, provider_id, {"INBOX"}, at);
    m.body_plain = words;
    return m;
  };
  {
    auto store = MailStore::open(path);
    store.upsert_account(fixtures::account(id));
    store.upsert_mailbox(fixtures::mailbox(id, "INBOX"));
    for (int i = 0; i < 20; ++i) store.upsert_message(body_message("m" + std::to_string(i), "old" + std::to_string(i), 1000 + i));
    // Removes the ten oldest messages, so the remaining ones, m10 to m19, have rowids 11 to 20 and
    // the numbering no longer starts at 1.
    for (int i = 0; i < 10; ++i) store.delete_message(tovrin_domain::MessageId{id, "m" + std::to_string(i)});
  }
  {
    RawDb raw(path);
    // The definition must be read before the table is dropped. SQLite stores it without a closing
    // semicolon, so the table option can simply be appended below.
    const std::string sql = raw.text("SELECT sql FROM sqlite_master WHERE name = 'messageListColumns'");
    raw.exec("CREATE TABLE copied AS SELECT * FROM messageListColumns");
    raw.exec("DROP TABLE messageListColumns");
    raw.exec(sql + " WITHOUT ROWID");
    raw.exec("INSERT INTO messageListColumns SELECT * FROM copied");
    raw.exec("DROP TABLE copied");
    // Confirms the gap. A copy numbered afresh would hold 1 to 10 and continue with 11, which
    // among the messages is m10. Mixing up the two numberings would put a new mail's words on an
    // old message.
    ASSERT_EQ(raw.count("SELECT MIN(rowid) FROM messages"), 11);
  }
  auto store = MailStore::open(path);
  // Writes five messages one at a time and the next two as a batch, so both ways of writing are
  // tried after the rebuild.
  for (int i = 0; i < 5; ++i) store.upsert_message(body_message("n" + std::to_string(i), "fresh" + std::to_string(i), 2000 + i));
  store.upsert_messages({body_message("n5", "fresh5", 2005), body_message("n6", "fresh6", 2006)});
  // Returns the ids of all hits, so comparing with a one-element list checks the number of hits
  // and their identity together.
  auto found = [&](const std::string& word) {
    std::vector<std::string> ids;
    for (const auto& m : store.search_messages_advanced(id, word, std::nullopt, 10)) ids.push_back(m.provider_message_id);
    return ids;
  };
  for (int i = 0; i < 7; ++i)
    EXPECT_EQ(found("fresh" + std::to_string(i)), std::vector<std::string>{"n" + std::to_string(i)}) << i;
  for (int i = 10; i < 20; ++i)
    EXPECT_EQ(found("old" + std::to_string(i)), std::vector<std::string>{"m" + std::to_string(i)}) << i;
  RawDb raw(path);
  EXPECT_NO_THROW(raw.exec("INSERT INTO messagesFts (messagesFts) VALUES ('integrity-check')"));
  expect_sound(path);
}

// A file from before a run's claim was kept apart from the run time: its queued operations stay
// as they were, and a claim on one holds it against a withdraw.
TEST(StoreMigration, QueuedOperationsOfAnOlderFileStayAndTakeClaims) {
  using tovrin_domain::MailOpRecord;
  const auto id = fixtures::account_id(1);
  TempDir dir;
  const auto path = dir.file("queue.sqlite");
  MailOpRecord op;
  {
    auto store = MailStore::open(path);
    store.upsert_account(fixtures::account(id));
    op = MailOpRecord::create(id, tovrin_domain::MailOpType::sendMessage, "{\"draft\":{}}",
                              tovrin_domain::fixed_clock(fixtures::at(100)));
    store.enqueue_mail_op(op);
    // Leaves an operation with a history: one attempt, an error text and a next run at 200. These
    // are the values that must come through the migration unchanged.
    store.mark_mail_op_failed(op.id, "HTTP 500", fixtures::at(200));
  }
  // Takes the file back to the layout without a separate claim. The connection is a temporary and
  // is gone before the openings that follow.
  RawDb(path).exec("ALTER TABLE mailOpQueue DROP COLUMN claimedUntil");
  open_twice(path);
  auto store = MailStore::open(path);
  // A fixed time of 300 lies after the next run at 200 and keeps the outcome independent of when
  // the test runs.
  store.set_clock(tovrin_domain::fixed_clock(fixtures::at(300)));
  {
    RawDb raw(path);
    // The column is back and empty, so the old operation does not count as claimed.
    EXPECT_EQ(raw.count("SELECT COUNT(*) FROM mailOpQueue WHERE claimedUntil IS NULL"), 1);
  }
  const auto rows = store.fetch_pending_mail_ops_for_account(id);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].id, op.id);
  EXPECT_EQ(rows[0].attempts, 1);
  EXPECT_EQ(rows[0].last_error, "HTTP 500");
  EXPECT_EQ(rows[0].next_run_at, fixtures::at(200));
  // A fatal check, because the withdraw below says something only if the claim was granted.
  ASSERT_TRUE(store.claim_mail_op(op.id, 1, fixtures::at(250), fixtures::at(550)));
  // The time passed here is later than both times given to the claim, and the answer is still that
  // the operation is held.
  EXPECT_EQ(store.withdraw_mail_op(op.id, 1, fixtures::at(551)), MailStore::WithdrawOutcome::held);
  expect_sound(path);
}
