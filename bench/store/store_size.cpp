// The store's size on disk against the mail it holds: realistic mail (bench/corpus) parsed as a
// body fetch parses it and written in the sync's batches of 24, then every table and index's
// pages (SQLite's dbstat) and the columns of the message rows.
// Usage: tovrin_store_size_bench [messages] [store file]   (the file is kept for a closer look)
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tovrin_bench/realistic_corpus.hpp"
#include "tovrin_providers_imap/provider.hpp"
#include "tovrin_store/store.hpp"

namespace {

namespace fs = std::filesystem;

const tovrin_domain::AccountId kAccount = tovrin_domain::AccountId::parse("0badcafe-0000-4000-8000-000000000003");

void print_query(sqlite3* db, const char* title, const char* sql, double mail_bytes) {
  std::printf("%s\n", title);
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) {
    std::printf("  (%s)\n", sqlite3_errmsg(db));
    return;
  }
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    const double bytes = sqlite3_column_double(stmt, 1);
    std::printf("  %-40s %9.1f MB %6.1f %%\n", reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)),
                bytes / 1048576.0, 100.0 * bytes / mail_bytes);
  }
  sqlite3_finalize(stmt);
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 2000;
  const std::string path = argc > 2 ? argv[2] : (fs::temp_directory_path() / "tovrin_store_size.sqlite").string();
  for (auto suffix : {"", "-wal", "-shm"}) fs::remove(path + suffix);
  double mail_bytes = 0;
  {
    auto store = tovrin_store::MailStore::open(path);
    tovrin_domain::Account a;
    a.id = kAccount;
    a.display_name = "Bench";
    a.email_address = "reader@example.org";
    store.upsert_account(a);
    tovrin_domain::Mailbox inbox;
    inbox.id = tovrin_domain::MailboxId{kAccount, "INBOX"};
    inbox.account_id = kAccount;
    inbox.provider_mailbox_id = "INBOX";
    inbox.name = "Inbox";
    store.upsert_mailbox(inbox);
    tovrin_providers_imap::ImapMailProvider parser(tovrin_providers_imap::ImapConfig{}, "");
    std::vector<tovrin_domain::Message> pending;
    for (int i = 1; i <= count; ++i) {
      tovrin_providers_imap::connection::FetchedBody body;
      const std::string text = tovrin_bench::realistic_message_text(i);
      mail_bytes += double(text.size());
      body.raw.assign(text.begin(), text.end());
      const std::string id = "INBOX:" + std::to_string(i);
      pending.push_back(parser.message_from_body(tovrin_domain::MessageId{kAccount, id}, "INBOX",
                                                 static_cast<std::uint32_t>(i), body));
      if (pending.size() == 24 || i == count) {
        store.upsert_messages(pending);
        pending.clear();
      }
    }
  }
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return 1;
  sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
  const double file_bytes = double(fs::file_size(path));
  std::printf("messages: %d\nmail: %.1f MB\nstore file: %.1f MB (%.3fx)\n", count, mail_bytes / 1048576.0,
              file_bytes / 1048576.0, file_bytes / mail_bytes);
  print_query(db, "pages by table and index:",
              "SELECT name, sum(pgsize) FROM dbstat GROUP BY name ORDER BY 2 DESC LIMIT 14", mail_bytes);
  print_query(db, "message columns (bytes held):",
              "SELECT 'rawRFC822', sum(length(rawRFC822)) FROM messages UNION ALL SELECT 'bodyPlain', "
              "sum(length(CAST(bodyPlain AS BLOB))) FROM messages UNION ALL SELECT 'bodyHtml', "
              "sum(length(CAST(bodyHtml AS BLOB))) FROM messages UNION ALL SELECT 'snippet', "
              "sum(length(CAST(snippet AS BLOB))) FROM messages UNION ALL SELECT 'attachmentsJSON', "
              "sum(length(attachmentsJSON)) FROM messages",
              mail_bytes);
  sqlite3_close(db);
  return 0;
}
