// Lists, counts and the body fetch read the readiness, received time, body and unread values
// that every write keeps on the folder-index rows. Those values must always be what the message
// rows say, so that every list and count answers exactly as when worked out from the message
// rows. Every index row is listed and counted; the readiness (body complete) decides only what
// still waits for a body.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "test_support.hpp"
#include "tovrin_store/pending_bodies.hpp"
#include "tovrin_store/store.hpp"
#include "tovrin_store/util.hpp"
#include "tovrin_wire/records.hpp"

using namespace fixtures;
using tovrin_domain::MailboxId;
using tovrin_domain::Message;
using tovrin_domain::MessageFlag;
using tovrin_domain::MessageId;
using tovrin_store::MailStore;

namespace {

// The ready condition and the body test over the rows: the reference.
const std::string kPayload =
    "((m.bodyHtml IS NOT NULL AND m.bodyHtml GLOB '*[^ ]*') OR (m.bodyPlain IS NOT NULL AND m.bodyPlain GLOB "
    "'*[^ ]*') OR (m.rawRFC822 IS NOT NULL AND length(m.rawRFC822) > 0))";
const std::string kReady =
    "(i.providerMailboxId = 'local-outbox' OR i.providerMailboxId LIKE 'local:%' OR (" + kPayload +
    " AND (m.attachmentMetadataConfirmed = 1 OR (m.attachmentsJSON IS NOT NULL AND length(trim(m.attachmentsJSON)) > "
    "2))))";
const std::string kJoin =
    " FROM mailboxMessageIndex i JOIN messages m ON m.accountId = i.accountId AND m.providerMessageId = "
    "i.providerMessageId";

void expect_kept_values_match_rows(RawDb& raw, const std::string& when) {
  EXPECT_EQ(raw.count("SELECT COUNT(*)" + kJoin + " WHERE i.listReady IS NOT (CASE WHEN " + kReady +
                      " THEN 1 ELSE 0 END) OR i.bodyPayload IS NOT (CASE WHEN " + kPayload +
                      " THEN 1 ELSE 0 END) OR i.unread IS NOT (CASE WHEN m.flagsJSON LIKE '%\"read\"%' THEN 0 ELSE 1 "
                      "END) OR i.receivedAt IS NOT m.receivedAt"),
            0)
      << when;
}

// The compact copy of the list columns holds exactly what the message rows hold.
void expect_list_copy_matches_rows(RawDb& raw, const std::string& when) {
  const std::string columns =
      "accountId, providerMessageId, threadId, mailboxIdsJSON, fromJSON, toJSON, ccJSON, bccJSON, replyToJSON, "
      "subject, receivedAt, sentAt, flagsJSON, labelsJSON, snippet, attachmentsJSON, internetMessageId, inReplyTo, "
      "referencesJSON, syncVersion, followUpAt, category, isImportant, attachmentMetadataConfirmed";
  EXPECT_EQ(raw.count("SELECT COUNT(*) FROM (SELECT " + columns + " FROM messages EXCEPT SELECT " + columns +
                      " FROM messageListColumns)"),
            0)
      << when;
  EXPECT_EQ(raw.count("SELECT COUNT(*) FROM messageListColumns"), raw.count("SELECT COUNT(*) FROM messages")) << when;
}

std::vector<std::string> column_texts(RawDb& raw, const std::string& sql) {
  std::vector<std::string> out;
  sqlite3_stmt* st = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(raw.get(), sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sql;
  while (sqlite3_step(st) == SQLITE_ROW) out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
  sqlite3_finalize(st);
  return out;
}

std::vector<std::string> ids(const std::vector<Message>& list) {
  std::vector<std::string> out;
  for (auto& m : list) out.push_back(m.provider_message_id);
  return out;
}

// Display list, pending list, list rows' body flag and counts against the same questions
// asked of the message rows.
void expect_answers_match_rows(MailStore& store, RawDb& raw, const MailboxId& box, const std::string& when) {
  const std::string folder = " WHERE i.providerMailboxId = '" + box.provider_mailbox_id + "'";
  const auto listed = column_texts(raw, "SELECT m.providerMessageId" + kJoin + folder +
                                            " ORDER BY m.receivedAt DESC, m.providerMessageId DESC");
  const auto pending = column_texts(raw, "SELECT m.providerMessageId" + kJoin + folder + " AND NOT " + kReady +
                                             " ORDER BY m.receivedAt DESC");
  EXPECT_EQ(ids(store.list_messages_for_display(box)), listed) << when;
  EXPECT_EQ(ids(store.list_messages_pending_list_display(box, -1)), pending) << when;
  // The body fetch's lighter listing: the same rows in the same order, each with its list row's readiness.
  for (const std::int32_t limit : {-1, 1, 2}) {
    const auto rows = store.list_messages_pending_list_display(box, limit);
    const auto bodies = tovrin_store::list_bodies_pending_list_display(store, box, limit);
    ASSERT_EQ(bodies.size(), rows.size()) << when;
    for (std::size_t k = 0; k < rows.size(); ++k) {
      EXPECT_EQ(bodies[k].provider_message_id, rows[k].provider_message_id) << when;
      EXPECT_EQ(bodies[k].id, rows[k].id) << when;
      EXPECT_EQ(bodies[k].ready_for_mail_list, rows[k].is_ready_for_mail_list()) << when << " " << rows[k].provider_message_id;
    }
  }
  const auto with_body = column_texts(raw, "SELECT m.providerMessageId" + kJoin + folder + " AND " + kPayload);
  for (const auto& m : store.list_messages(box)) {
    EXPECT_EQ(m.store_has_body_payload,
              std::find(with_body.begin(), with_body.end(), m.provider_message_id) != with_body.end())
        << when << " " << m.provider_message_id;
  }
  const auto counts = store.message_counts(box);
  EXPECT_EQ(counts.total, raw.count("SELECT COUNT(*)" + kJoin + folder)) << when;
  EXPECT_EQ(counts.unread,
            raw.count("SELECT COUNT(*)" + kJoin + folder + " AND m.flagsJSON NOT LIKE '%\"read\"%'"))
      << when;
  EXPECT_EQ(store.message_counts(box, at(1005)).total,
            raw.count("SELECT COUNT(*)" + kJoin + folder + " AND m.receivedAt >= '" +
                      tovrin_store::util::format_dt(at(1005)) + "'"))
      << when;
}

class StoreReadiness : public ::testing::Test {
 protected:
  void SetUp() override {
    store.upsert_account(account(id));
    for (auto f : {"INBOX", "Archive", "local-outbox", "LOCAL:kept", "Local-Outbox"}) store.upsert_mailbox(mailbox(id, f));
  }
  void check(const std::string& when) {
    expect_kept_values_match_rows(raw, when);
    expect_list_copy_matches_rows(raw, when);
    for (auto f : {"INBOX", "Archive", "local-outbox", "LOCAL:kept", "Local-Outbox"})
      expect_answers_match_rows(store, raw, MailboxId{id, f}, when + " in " + f);
  }
  TempDir dir;
  std::string path = dir.file("db.sqlite");
  MailStore store = MailStore::open(path);
  RawDb raw{path};
  tovrin_domain::AccountId id = account_id(1);
};

}  // namespace

TEST_F(StoreReadiness, EveryKindOfWriteKeepsTheValuesOfTheRows) {
  const tovrin_domain::MessageAttachment attachment{"a.txt", "text/plain", 3, std::nullopt, std::nullopt};
  struct Case {
    const char* id;
    std::vector<std::string> folders;
    std::function<void(Message&)> shape;
  };
  const std::vector<Case> cases = {
      {"plain", {"INBOX"}, [](Message&) {}},
      {"no-body", {"INBOX", "Archive"}, [](Message& m) { m.body_plain.reset(); }},
      {"spaces", {"INBOX"}, [](Message& m) { m.body_plain = "   "; }},
      {"newline", {"INBOX"}, [](Message& m) { m.body_plain = "\n"; }},
      {"nul-after-spaces", {"INBOX"}, [](Message& m) { m.body_plain = std::string("  \0x", 4); }},
      {"html-only", {"INBOX"}, [](Message& m) { m.body_plain.reset(); m.body_html = "<p>x</p>"; }},
      {"raw-only", {"Archive"}, [](Message& m) { m.body_plain.reset(); m.raw_rfc822 = tovrin_domain::Bytes{'x'}; }},
      {"empty-raw", {"Archive"}, [](Message& m) { m.body_plain.reset(); m.raw_rfc822 = tovrin_domain::Bytes{}; }},
      {"unconfirmed", {"INBOX"}, [](Message& m) { m.attachment_metadata_confirmed = false; }},
      {"unconfirmed-attachment", {"INBOX"}, [&](Message& m) {
         m.attachment_metadata_confirmed = false;
         m.attachments = {attachment};
       }},
      {"read", {"INBOX"}, [](Message& m) { m.flags = {MessageFlag::read, MessageFlag::starred}; }},
      {"starred-unread", {"INBOX"}, [](Message& m) { m.flags = {MessageFlag::starred}; }},
      {"outbox", {"local-outbox"}, [](Message& m) { m.body_plain.reset(); }},
      {"local-any-case", {"LOCAL:kept"}, [](Message& m) { m.body_plain.reset(); }},
      {"outbox-other-case", {"Local-Outbox"}, [](Message& m) { m.body_plain.reset(); }},
  };
  int t = 1000;
  for (const auto& c : cases) {
    auto m = message(id, c.id, c.folders, ++t);
    c.shape(m);
    store.upsert_message(m);
    check(std::string("first write of ") + c.id);
  }

  // Batches, and a copy without body over a stored body: the stored body stays, and so the readiness.
  auto again = message(id, "plain", {"INBOX"}, 1001);
  again.body_plain.reset();
  auto hydrated = message(id, "no-body", {"INBOX", "Archive"}, 1002);
  hydrated.flags = {MessageFlag::read};
  store.upsert_messages({again, hydrated});
  check("batch");
  EXPECT_EQ(store.message_counts(MailboxId{id, "Archive"}).total, 3);

  // A copy whose sync version changed, as the sync writes it: no body, attachments unconfirmed.
  auto stripped = message(id, "unconfirmed-attachment", {"INBOX"}, 1010);
  stripped.body_plain.reset();
  stripped.attachments.clear();
  stripped.attachment_metadata_confirmed = false;
  store.upsert_message(stripped);
  check("stripped");

  // A new received time, a move to another folder, and an empty folder list (the folders stay).
  auto moved = message(id, "read", {"Archive"}, 5000);
  moved.flags = {};
  store.upsert_message(moved);
  check("moved");
  auto nowhere = message(id, "newline", {}, 900);
  store.upsert_message(nowhere);
  check("empty folder list");

  store.delete_message(MessageId{id, "plain"});
  store.delete_messages({MessageId{id, "spaces"}, MessageId{id, "outbox"}});
  check("deletes");
  store.delete_messages_received_before(id, at(1004));
  check("aged out");
  store.purge_messages_in_mailbox(MailboxId{id, "Archive"});
  check("purged");
  ASSERT_TRUE(store.clear_message_metadata(MessageId{id, "starred-unread"}, true, true));
  check("metadata cleared");
  // A delete by any writer reaches the copy through the file's trigger (and the counts through
  // the folder rows its foreign keys take with it).
  raw.exec("PRAGMA foreign_keys = ON");
  raw.exec("DELETE FROM messages WHERE providerMessageId = 'unconfirmed'");
  check("deleted by another writer");
  // Keys rewritten by another writer move the counts with the rows.
  raw.exec("UPDATE mailboxMessageIndex SET providerMailboxId = 'local-outbox' WHERE providerMailboxId = 'INBOX' AND "
           "providerMessageId = 'starred-unread'");
  check("index row moved by another writer");
  store.delete_account(id);
  check("account deleted");
  EXPECT_EQ(raw.count("SELECT COUNT(*) FROM messageListColumns"), 0);
  EXPECT_EQ(raw.count("SELECT COUNT(*) FROM mailboxMessageCounts"), 0);
}

// Each write of a message writes to its folder-index rows only the values that changed: a body
// stored changes its readiness alone, and a copy written again unchanged writes none.
TEST_F(StoreReadiness, AWriteChangesOnlyTheIndexValuesThatDiffer) {
  sqlite3* conn = store.connection();
  const auto exec = [&](const std::string& sql) {
    char* error = nullptr;
    ASSERT_EQ(sqlite3_exec(conn, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
  };
  exec("CREATE TEMP TABLE written (what TEXT NOT NULL)");
  for (const char* column : {"receivedAt", "bodyPayload", "listReady", "unread"})
    exec(std::string("CREATE TEMP TRIGGER written_") + column + " AFTER UPDATE OF " + column +
         " ON main.mailboxMessageIndex BEGIN INSERT INTO written VALUES ('" + column + "'); END");
  exec("CREATE TEMP TRIGGER written_insert AFTER INSERT ON main.mailboxMessageIndex BEGIN INSERT INTO written VALUES "
       "('insert'); END");
  exec("CREATE TEMP TRIGGER written_delete AFTER DELETE ON main.mailboxMessageIndex BEGIN INSERT INTO written VALUES "
       "('delete'); END");
  const auto taken = [&] {
    std::vector<std::string> out;
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(conn, "SELECT what FROM written ORDER BY rowid", -1, &st, nullptr), SQLITE_OK);
    while (sqlite3_step(st) == SQLITE_ROW) out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    sqlite3_finalize(st);
    EXPECT_EQ(sqlite3_exec(conn, "DELETE FROM written", nullptr, nullptr, nullptr), SQLITE_OK);
    return out;
  };
  using Writes = std::vector<std::string>;

  auto m = message(id, "m", {"INBOX"}, 1001);
  m.body_plain.reset();
  m.attachment_metadata_confirmed = false;
  struct Step {
    const char* what;
    std::function<void(Message&)> change;
    Writes expected;
  };
  const std::vector<Step> steps = {
      {"listed without its body", [](Message&) {}, Writes{"insert"}},
      {"listed again", [](Message&) {}, Writes{}},
      {"its body stored",
       [](Message& x) {
         x.body_plain = "Body of m";
         x.attachment_metadata_confirmed = true;
       },
       Writes{"bodyPayload", "listReady"}},
      {"the same copy again", [](Message&) {}, Writes{}},
      {"read", [](Message& x) { x.flags = {MessageFlag::read}; }, Writes{"unread"}},
      {"a new received time", [](Message& x) { x.received_at = at(1500); }, Writes{"receivedAt"}},
      {"starred with a new time",
       [](Message& x) {
         x.flags = {MessageFlag::read, MessageFlag::starred};
         x.received_at = at(1600);
       },
       Writes{"receivedAt"}},
      {"an empty folder list", [](Message& x) { x.mailbox_ids.clear(); }, Writes{}},
      {"filed in a second folder", [&](Message& x) { x.mailbox_ids = {MailboxId{id, "INBOX"}, MailboxId{id, "Archive"}}; },
       Writes{"delete", "insert", "insert"}},
      {"both with a new time", [](Message& x) { x.received_at = at(1700); }, Writes{"receivedAt", "receivedAt"}},
      {"moved to the second alone", [&](Message& x) { x.mailbox_ids = {MailboxId{id, "Archive"}}; },
       Writes{"delete", "delete", "insert"}},
  };
  for (const auto& step : steps) {
    step.change(m);
    store.upsert_messages_in_order(std::vector<Message>{m});
    EXPECT_EQ(taken(), step.expected) << step.what;
    check(step.what);
  }
}

// Counts kept by the file's triggers are built again when the table or a trigger is missing
// (counts a writer left while a trigger was gone could be stale), and left alone otherwise.
TEST_F(StoreReadiness, KeptCountsAreRebuiltWhenTheirTableOrATriggerIsMissing) {
  auto unread = message(id, "unread", {"INBOX"}, 1001);
  auto read = message(id, "read", {"INBOX", "Archive"}, 1002);
  read.flags = {MessageFlag::read};
  auto bare = message(id, "bare", {"INBOX"}, 1003);
  bare.body_plain.reset();
  store.upsert_messages({unread, read, bare});
  const std::vector<std::string> damage = {
      "DROP TABLE mailboxMessageCounts",
      "DROP TRIGGER mailboxMessageIndex_counts_insert",
      "DROP TRIGGER mailboxMessageIndex_counts_delete",
      "DROP TRIGGER mailboxMessageIndex_counts_update",
      "DROP TRIGGER mailboxes_counts_delete",
      "",  // nothing missing: the counts stay as they are
  };
  for (const auto& sql : damage) {
    raw.exec("UPDATE mailboxMessageCounts SET total = 99 WHERE providerMailboxId = 'Archive'");
    if (!sql.empty()) raw.exec(sql);
    {
      auto reopened = MailStore::open(path);
      EXPECT_EQ(reopened.message_counts(MailboxId{id, "INBOX"}), (tovrin_store::MessageCounts{2, 3})) << sql;
      EXPECT_EQ(reopened.message_counts(MailboxId{id, "Archive"}).total, sql.empty() ? 99 : 1) << sql;
      EXPECT_EQ(raw.count("SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger' AND name LIKE '%counts%'"), 4);
    }
    raw.exec("UPDATE mailboxMessageCounts SET total = 1 WHERE providerMailboxId = 'Archive'");
    check(sql.empty() ? "nothing missing" : sql);
  }
}

// A file written before the values were kept gains them in place, once, from its rows.
TEST(StoreReadinessMigration, OlderFilesGainTheValuesInPlace) {
  TempDir dir;
  const auto path = dir.file("old.sqlite");
  const auto id = account_id(1);
  {
    auto store = MailStore::open(path);
    store.upsert_account(account(id));
    for (auto f : {"INBOX", "local-outbox"}) store.upsert_mailbox(mailbox(id, f));
    auto bare = message(id, "bare", {"INBOX"}, 1001);
    bare.body_plain.reset();
    auto read = message(id, "read", {"INBOX"}, 1002);
    read.flags = {MessageFlag::read};
    auto queued = message(id, "queued", {"local-outbox"}, 1003);
    queued.body_plain.reset();
    store.upsert_messages({bare, read, message(id, "plain", {"INBOX"}, 1004), queued});
  }
  {
    // The layout of such a file: the three key columns only, and no copy of the list columns.
    RawDb raw(path);
    raw.exec("DROP TABLE messageListColumns");
    raw.exec("DROP TRIGGER messages_after_delete_list_columns");
    raw.exec("DROP INDEX idx_mailboxMessageIndex_list");
    raw.exec("DROP INDEX idx_mailboxMessageIndex_time");
    raw.exec("DROP TABLE mailboxMessageCounts");
    for (auto t : {"mailboxMessageIndex_counts_insert", "mailboxMessageIndex_counts_delete",
                   "mailboxMessageIndex_counts_update", "mailboxes_counts_delete"})
      raw.exec(std::string("DROP TRIGGER ") + t);
    for (auto c : {"receivedAt", "bodyPayload", "listReady", "unread"})
      raw.exec(std::string("ALTER TABLE mailboxMessageIndex DROP COLUMN ") + c);
    EXPECT_EQ(raw.count("SELECT COUNT(*) FROM pragma_table_info('mailboxMessageIndex')"), 3);
  }
  for (int i = 0; i < 2; ++i) {
    auto store = MailStore::open(path);
    RawDb raw(path);
    expect_kept_values_match_rows(raw, "open " + std::to_string(i));
    expect_list_copy_matches_rows(raw, "open " + std::to_string(i));
    EXPECT_EQ(ids(store.list_messages_for_display(MailboxId{id, "INBOX"})),
              (std::vector<std::string>{"plain", "read", "bare"}));
    EXPECT_EQ(ids(store.list_messages_pending_list_display(MailboxId{id, "INBOX"}, 5)),
              (std::vector<std::string>{"bare"}));
    EXPECT_EQ(store.message_counts(MailboxId{id, "INBOX"}), (tovrin_store::MessageCounts{2, 3}));
    EXPECT_EQ(store.message_counts(MailboxId{id, "local-outbox"}).total, 1);
    EXPECT_EQ(raw.count("SELECT COUNT(*) FROM sqlite_master WHERE name = 'idx_mailboxMessageIndex_list'"), 1);
    EXPECT_EQ(raw.text("PRAGMA integrity_check"), "ok");
  }
}

// A message also kept in a local folder is complete by the domain's rule, so its server folder
// no longer waits for its body (the body fetch never asks for one); filed only in server folders
// again, by a whole write or by a change of its folders, it waits there once more.
TEST_F(StoreReadiness, AMessageAlsoKeptInALocalFolderWaitsInNoneOfItsFolders) {
  const MailboxId inbox{id, "INBOX"}, archive{id, "Archive"}, outbox{id, "local-outbox"}, kept{id, "local:filed"};
  store.upsert_mailbox(mailbox(id, "local:filed"));
  const auto pending = [&](const MailboxId& box) { return ids(store.list_messages_pending_list_display(box, -1)); };
  const std::vector<std::string> none, waiting{"m"};
  auto m = message(id, "m", {"INBOX", "local-outbox"}, 1001);
  m.body_plain.reset();
  m.attachment_metadata_confirmed = false;
  const MessageId mid = m.id;
  store.upsert_message(m);
  EXPECT_EQ(pending(inbox), none);
  EXPECT_TRUE(tovrin_store::list_bodies_pending_list_display(store, inbox, -1).empty());
  struct Step {
    const char* what;
    std::vector<MailboxId> folders;
    std::vector<std::string> waits_in_inbox;
  };
  const Step steps[] = {
      {"filed in its server folder only", {inbox}, waiting},
      {"filed in the outbox too", {inbox, outbox}, none},
      {"filed elsewhere, on the server", {archive}, none},
      {"back in the inbox alone", {inbox}, waiting},
      {"filed in a local folder too", {inbox, kept}, none},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    store.commit_mail_change({{mid, step.folders, {MessageFlag::read}, {}}}, {}, {});
    EXPECT_EQ(pending(inbox), step.waits_in_inbox);
    const bool in_archive = std::find(step.folders.begin(), step.folders.end(), archive) != step.folders.end();
    EXPECT_EQ(pending(archive), in_archive ? waiting : none);
  }
  // A whole write of it in its server folders alone: it waits there again, and none of it is lost.
  auto whole = *store.load_message(mid);
  whole.mailbox_ids = {inbox, outbox};
  store.upsert_message(whole);
  EXPECT_EQ(pending(inbox), none);
  whole.mailbox_ids = {inbox};
  store.upsert_message(whole);
  EXPECT_EQ(pending(inbox), waiting);
}

// A file whose lists and counts took a message only once its body was stored (its count
// triggers skipped the others): on open its stored stubs are listed and counted, what waits for
// a body still does, and the file is rewritten only once.
TEST(StoreReadinessMigration, StubsOfAFileThatListedOnlyBodiesBecomeListedOnce) {
  TempDir dir;
  const auto path = dir.file("bodies-only.sqlite");
  const auto id = account_id(1);
  const MailboxId inbox{id, "INBOX"}, archive{id, "Archive"};
  {
    auto store = MailStore::open(path);
    store.upsert_account(account(id));
    for (auto f : {"INBOX", "Archive", "local-outbox"}) store.upsert_mailbox(mailbox(id, f));
    auto stub = message(id, "stub", {"INBOX", "Archive"}, 1003);
    stub.body_plain.reset();
    stub.attachment_metadata_confirmed = false;
    auto read_stub = message(id, "read-stub", {"INBOX"}, 1001);
    read_stub.body_plain.reset();
    read_stub.flags = {MessageFlag::read};
    auto queued = message(id, "queued", {"local-outbox"}, 1005);
    queued.body_plain.reset();
    store.upsert_messages({stub, read_stub, message(id, "whole", {"INBOX"}, 1002), queued});
  }
  {
    // That file's triggers, counts and index.
    RawDb raw(path);
    for (auto t : {"mailboxMessageIndex_counts_insert", "mailboxMessageIndex_counts_delete",
                   "mailboxMessageIndex_counts_update"})
      raw.exec(std::string("DROP TRIGGER ") + t);
    raw.exec("DROP INDEX idx_mailboxMessageIndex_time");
    raw.exec(
        "CREATE TRIGGER mailboxMessageIndex_counts_insert AFTER INSERT ON mailboxMessageIndex WHEN NEW.listReady = 1 "
        "BEGIN INSERT INTO mailboxMessageCounts (accountId, providerMailboxId, total, unread) VALUES (NEW.accountId, "
        "NEW.providerMailboxId, 1, NEW.unread) ON CONFLICT (accountId, providerMailboxId) DO UPDATE SET total = "
        "total + 1, unread = unread + excluded.unread; END;"
        "CREATE TRIGGER mailboxMessageIndex_counts_delete AFTER DELETE ON mailboxMessageIndex WHEN OLD.listReady = 1 "
        "BEGIN UPDATE mailboxMessageCounts SET total = total - 1, unread = unread - OLD.unread WHERE accountId = "
        "OLD.accountId AND providerMailboxId = OLD.providerMailboxId; END;"
        "CREATE TRIGGER mailboxMessageIndex_counts_update AFTER UPDATE ON mailboxMessageIndex WHEN OLD.listReady IS "
        "NOT NEW.listReady OR OLD.unread IS NOT NEW.unread BEGIN SELECT 1; END;");
    raw.exec("DELETE FROM mailboxMessageCounts");
    raw.exec("INSERT INTO mailboxMessageCounts (accountId, providerMailboxId, total, unread) SELECT accountId, "
             "providerMailboxId, COUNT(*), SUM(unread) FROM mailboxMessageIndex WHERE listReady = 1 GROUP BY "
             "accountId, providerMailboxId");
    EXPECT_EQ(raw.count("SELECT COUNT(*) FROM mailboxMessageIndex WHERE listReady = 0"), 3);
  }
  {
    auto store = MailStore::open(path);
    RawDb raw(path);
    EXPECT_EQ(ids(store.list_messages_for_display(inbox)), (std::vector<std::string>{"stub", "whole", "read-stub"}));
    EXPECT_EQ(ids(store.list_messages_for_display(archive)), (std::vector<std::string>{"stub"}));
    EXPECT_EQ(ids(store.list_messages_pending_list_display(inbox, 5)), (std::vector<std::string>{"stub", "read-stub"}));
    EXPECT_EQ(store.message_counts(inbox), (tovrin_store::MessageCounts{2, 3}));
    EXPECT_EQ(store.message_counts(archive), (tovrin_store::MessageCounts{1, 1}));
    EXPECT_EQ(store.message_counts(MailboxId{id, "local-outbox"}).total, 1);
    EXPECT_EQ(raw.count("SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger' AND sql LIKE '%listReady%'"), 0);
    EXPECT_EQ(raw.count("SELECT COUNT(*) FROM sqlite_master WHERE name = 'idx_mailboxMessageIndex_time'"), 1);
    expect_kept_values_match_rows(raw, "migrated");
    EXPECT_EQ(raw.text("PRAGMA integrity_check"), "ok");
    // A body stored now moves no count and leaves the rows waiting for one.
    store.upsert_message(message(id, "stub", {"INBOX", "Archive"}, 1003));
    EXPECT_EQ(store.message_counts(inbox), (tovrin_store::MessageCounts{2, 3}));
    EXPECT_EQ(ids(store.list_messages_pending_list_display(inbox, 5)), (std::vector<std::string>{"read-stub"}));
    EXPECT_EQ(ids(store.list_messages_for_display(inbox)), (std::vector<std::string>{"stub", "whole", "read-stub"}));
    // Deletes take their counts with them.
    store.delete_message(MessageId{id, "read-stub"});
    EXPECT_EQ(store.message_counts(inbox), (tovrin_store::MessageCounts{2, 2}));
    raw.exec("UPDATE mailboxMessageCounts SET total = 99 WHERE providerMailboxId = 'Archive'");
  }
  {
    // Opened again: nothing is rebuilt.
    auto store = MailStore::open(path);
    EXPECT_EQ(store.message_counts(archive).total, 99);
  }
}

// A copy of the list columns from the earlier layout (without rowids, kept by insert and update
// triggers that made every upsert keep a statement journal) is rebuilt once on open.
TEST(StoreReadinessMigration, EarlierListCopyLayoutIsRebuiltOnce) {
  TempDir dir;
  const auto path = dir.file("earlier.sqlite");
  const auto id = account_id(1);
  {
    auto store = MailStore::open(path);
    store.upsert_account(account(id));
    store.upsert_mailbox(mailbox(id, "INBOX"));
    store.upsert_messages({message(id, "a", {"INBOX"}, 1001), message(id, "b", {"INBOX"}, 1002)});
  }
  {
    RawDb raw(path);
    const auto sql = raw.text("SELECT sql FROM sqlite_master WHERE name = 'messageListColumns'");
    raw.exec("DROP TABLE messageListColumns");
    raw.exec(sql + " WITHOUT ROWID");
    raw.exec("INSERT INTO messageListColumns SELECT accountId, providerMessageId, threadId, mailboxIdsJSON, fromJSON, "
             "toJSON, ccJSON, bccJSON, replyToJSON, subject, receivedAt, sentAt, flagsJSON, labelsJSON, snippet, "
             "attachmentsJSON, internetMessageId, inReplyTo, referencesJSON, syncVersion, followUpAt, category, "
             "isImportant, attachmentMetadataConfirmed FROM messages");
    for (auto t : {"insert", "update"})
      raw.exec(std::string("CREATE TRIGGER messages_after_") + t + "_list_columns AFTER " + t +
               " ON messages BEGIN SELECT 1; END");
  }
  for (int i = 0; i < 2; ++i) {
    auto store = MailStore::open(path);
    RawDb raw(path);
    const std::string when = "open " + std::to_string(i);
    EXPECT_EQ(raw.count("SELECT COUNT(*) FROM sqlite_master WHERE name = 'messageListColumns' AND sql LIKE "
                        "'%WITHOUT ROWID%'"),
              0)
        << when;
    EXPECT_EQ(raw.count("SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger' AND name LIKE '%list_columns'"), 1)
        << when;
    expect_list_copy_matches_rows(raw, when);
    auto changed = message(id, "a", {"INBOX"}, 1001);
    changed.subject = "changed " + std::to_string(i);
    changed.flags = {MessageFlag::read};
    store.upsert_message(changed);
    expect_list_copy_matches_rows(raw, when + ", then written");
    EXPECT_EQ(store.message_counts(MailboxId{id, "INBOX"}), (tovrin_store::MessageCounts{1, 2})) << when;
  }
}

// The display list written in one pass is byte for byte the JSON of the records that
// list_messages_for_display reads, also where stored values are unreadable and fall back.
TEST_F(StoreReadiness, DisplayListJsonIsTheRecordsJsonByteForByte) {
  store.set_clock([] { return at(1700000000); });
  const tovrin_domain::MessageAttachment attachment{"r\u00e9sum\u00e9 \"final\".pdf", "application/pdf", 12345, 2,
                                                    std::nullopt};
  std::vector<Message> batch;
  for (int i = 0; i < 40; ++i) {
    auto m = message(id, "m" + std::to_string(i), {"INBOX"}, 1000 + i * 37 % 400);
    m.from = tovrin_domain::MailAddress{i % 3 ? std::optional<std::string>("Sender \"" + std::to_string(i % 4) + "\"")
                                              : std::nullopt,
                                        "s" + std::to_string(i % 5) + "@example.org"};
    m.subject = i % 7 ? "Subject \u00fcber \t line\nbreak \\ " + std::to_string(i) : "";
    if (i % 2) m.cc = {tovrin_domain::MailAddress{std::nullopt, "cc@example.org"}};
    if (i % 5 == 0) m.attachments = {attachment};
    if (i % 4 == 0) m.flags = {MessageFlag::read, MessageFlag::starred};
    if (i % 6 == 0) m.labels = {"work", "\u2603"};
    if (i % 3 == 0) m.snippet = "snippet \u0001 " + std::to_string(i);
    if (i % 8 == 0) m.thread_id = "thread-" + std::to_string(i % 3);
    if (i % 9 == 0) m.sent_at = at(900 + i);
    if (i % 10 == 0) m.follow_up_at = at(5000);
    if (i % 11 == 0) m.category = tovrin_domain::MessageColorCategory::green;
    if (i % 12 == 0) m.internet_message_id = "<id" + std::to_string(i) + "@example.org>";
    if (i % 13 == 0) m.references = {"<a@b>", "<c@d>"};
    if (i % 14 == 0) m.sync_version = std::to_string(i);
    if (i % 15 == 0) m.raw_rfc822 = tovrin_domain::Bytes{'r', 'a', 'w'};
    m.is_important = i % 16 == 0;
    if (i % 17 == 0) m.mailbox_ids.push_back(MailboxId{id, "Archive"});
    batch.push_back(m);
  }
  // Ids that start or end outside printable ASCII, written as stored and trimmed in the id.
  for (const char* pid : {"\u00fcber-1", "end-\u00e9", "nbsp\u00a0"}) batch.push_back(message(id, pid, {"INBOX"}, 1500));
  store.upsert_messages(batch);
  for (auto table : {"messages", "messageListColumns", "mailboxMessageIndex"})
    raw.exec(std::string("UPDATE ") + table + " SET providerMessageId = ' spaced\t' WHERE providerMessageId = 'm1'");
  // Values only another writer could have left: every reader's fallback.
  for (auto table : {"messages", "messageListColumns"}) {
    raw.exec(std::string("UPDATE ") + table + " SET fromJSON = 'not json', toJSON = '{}', flagsJSON = '[\"read\", 7]', category = 'Green', "
           "receivedAt = 'yesterday', labelsJSON = 'x', attachmentsJSON = '[{}]', mailboxIdsJSON = '[1]' "
           "WHERE providerMessageId = 'm3'");
    raw.exec(std::string("UPDATE ") + table + " SET referencesJSON = '[\"a\"]  ', sentAt = 'never', followUpAt = '' "
             "WHERE providerMessageId = 'm5'");
  }
  for (auto f : {"INBOX", "Archive", "local-outbox"}) {
    const MailboxId box{id, f};
    const auto listed = store.list_messages_for_display_json(box);
    const auto records = store.list_messages_for_display(box);
    EXPECT_EQ(listed.json, tovrin_wire::to_json(records)) << f;
    EXPECT_EQ(listed.count, records.size()) << f;
    // The same text written in place inside a larger document.
    tovrin_wire::Writer w;
    auto o = w.object();
    o.key("messages");
    EXPECT_EQ(store.write_messages_for_display_json(box, w), records.size()) << f;
    o.end();
    EXPECT_EQ(w.str(), R"({"messages":)" + listed.json + "}") << f;
    // Every row of the folder, ready or not, by id alone and in the rows' order.
    std::vector<MessageId> ids;
    for (const auto& m : store.list_messages(box)) ids.push_back(m.id);
    EXPECT_EQ(store.list_message_ids(box), ids) << f;
  }
  const auto inbox = store.list_messages_for_display_json(MailboxId{id, "INBOX"});
  EXPECT_GT(inbox.count, 30u);
  EXPECT_NE(inbox.json.find(R"("providerMessageId":"spaced"},)"), std::string::npos);
}

// The rows of a run, asked for by id: exactly the folder's rows among the ids (with or without
// their bodies), each once, newest first (ties by id, last first), whatever the order and
// repeats of the ids; the others named once.
TEST_F(StoreReadiness, RowsAskedForByIdAreTheListsOwnRows) {
  std::vector<Message> batch;
  for (int i = 0; i < 60; ++i) batch.push_back(message(id, "m" + std::to_string(i), {"INBOX"}, 1000 + i % 7));
  auto elsewhere = message(id, "elsewhere", {"Archive"}, 1003);
  auto bare = message(id, "bare", {"INBOX"}, 1004);  // no body yet: listed all the same
  bare.body_plain.reset();
  bare.attachment_metadata_confirmed = false;
  batch.push_back(elsewhere);
  batch.push_back(bare);
  store.upsert_messages(batch);
  const MailboxId inbox{id, "INBOX"};
  const std::vector<std::string> asked{"m7", "m3", "elsewhere", "m7", "m42", "bare", "missing", "m0", "m59", "m3"};
  std::vector<Message> expected;
  for (const auto& m : store.list_messages_for_display(inbox))
    if (std::find(asked.begin(), asked.end(), m.provider_message_id) != asked.end()) expected.push_back(m);
  ASSERT_EQ(expected.size(), 6u);
  std::stable_sort(expected.begin(), expected.end(), [](const Message& a, const Message& b) {
    if (a.received_at != b.received_at) return a.received_at > b.received_at;
    return a.provider_message_id > b.provider_message_id;
  });
  tovrin_wire::Writer w;
  std::vector<std::string> unlisted;
  EXPECT_EQ(store.write_display_rows_json(inbox, asked, w, unlisted), 6u);
  EXPECT_EQ(w.take(), tovrin_wire::to_json(expected));
  EXPECT_EQ(unlisted, (std::vector<std::string>{"elsewhere", "missing"}));
}
