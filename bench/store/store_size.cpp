// The store's size on disk against the mail it holds: realistic mail (bench/corpus) parsed as a
// body fetch parses it and written in the sync's batches of 24, then every table and index's
// pages (SQLite's dbstat) and the columns of the message rows; then every message read back
// whole (bodies and source), its time by kind of message.
// Usage: tovrin_store_size_bench [messages] [store file]   (the file is kept for a closer look)
//
// 2,000 realistic messages (147.4 MB of mail), RelWithDebInfo, cores 2-7 shared with builds:
//   Before [load 7-10]: 178.0 MB (1.208x). Message rows 170.5 MB: the sources 147.4 MB and beside
//     them their decoded bodies 20.2 MB (plain 8.1, HTML 12.1: 13.7 % of the mail, the one thing
//     kept twice); full-text index 5.2 MB (3.5 %, HTML markup included); list copy 1.2 MB.
//   Bodies read from sources up to 256 KB, the index taking the HTML's text [load 17-20]: 156.7 MB
//     (1.063x). Message rows 150.4 MB (bodies kept 0.2 MB: the large messages'), index 3.8 MB.
//     CPU of the writes 1.66 / 1.69 s against 1.81 / 1.52 s with the bodies kept (same build,
//     same load: within the noise). Reading a whole message, median / 95th percentile, ms:
//     plain 0.061-0.064 / 0.10 (kept: 0.032 / 0.057-0.067), newsletter 0.136-0.142 / 0.29-0.30
//     (0.075-0.082 / 0.20-0.22), attachments 0.31-0.32 / 0.69-0.86 (0.19-0.20 / 0.74-0.85),
//     large (bodies kept) 1.8-2.0 / 7-10 (2.2-2.4 / 17-22).
//   The index's words our own (runs of Chinese, Japanese and Korean in pairs of characters, each
//     run's last character also alone; Thai by ICU's word breaks), cores 11-14 [load 12-16]: store
//     156.8 MB (1.064x), the index 3.9 MB (2.6 %); the same rows indexed by FTS5's unicode61 3.9 MB,
//     made in 0.747 s CPU against ours 0.760 s (this mail is nearly all Latin script).
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tovrin_bench/realistic_corpus.hpp"
#include "tovrin_providers_imap/provider.hpp"
#include "fresh_store.hpp"
#include "tovrin_store/search_tokenizer.hpp"
#include "tovrin_store/store.hpp"
#include "../process_usage.hpp"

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
  double mail_bytes = 0;
  double write_cpu = 0;
  {
    auto store = tovrin_bench::fresh_store(path, kAccount);
    tovrin_providers_imap::ImapMailProvider parser(tovrin_providers_imap::ImapConfig{}, "");
    std::vector<tovrin_domain::Message> pending;
    for (int i = 1; i <= count; ++i) {
      tovrin_providers_imap::connection::FetchedBody body;
      const std::string text = tovrin_bench::realistic_message_text(i);
      mail_bytes += double(text.size());
      body.raw.assign(text.begin(), text.end());
      const std::string id = "INBOX:" + std::to_string(i);
      pending.push_back(parser.message_from_body(tovrin_domain::MessageId{kAccount, id}, "INBOX",
                                                 static_cast<std::uint32_t>(i), std::move(body)));
      if (pending.size() == 24 || i == count) {
        const double before = tovrin_bench::thread_cpu_seconds();
        store.upsert_messages(pending);
        write_cpu += tovrin_bench::thread_cpu_seconds() - before;
        pending.clear();
      }
    }
  }
  {
    // Read back twice, the second pass timed: the file in the page cache, as for a message opened.
    auto store = tovrin_store::MailStore::open(path);
    std::map<tovrin_bench::CorpusKind, std::vector<double>> times;
    for (int pass = 0; pass < 2; ++pass) {
      for (int i = 1; i <= count; ++i) {
        const auto t = std::chrono::steady_clock::now();
        const auto m = store.load_message(tovrin_domain::MessageId{kAccount, "INBOX:" + std::to_string(i)});
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
        if (!m || !(m->body_plain || m->body_html)) std::printf("message %d read without a body\n", i);
        if (pass == 1) times[tovrin_bench::realistic_message(i).kind].push_back(ms);
      }
    }
    std::printf("reading a whole message (ms, median / 95th percentile / max):\n");
    for (auto& [kind, v] : times) {
      std::sort(v.begin(), v.end());
      std::printf("  %-12s %5zu  %.3f / %.3f / %.3f\n", tovrin_bench::corpus_kind_name(kind), v.size(), v[v.size() / 2],
                  v[v.size() * 95 / 100], v.back());
    }
  }
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return 1;
  sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
  const double file_bytes = double(fs::file_size(path));
  std::printf("messages: %d\nmail: %.1f MB\nstore file: %.1f MB (%.3fx)\nCPU of the writes: %.2f s\n", count,
              mail_bytes / 1048576.0, file_bytes / 1048576.0, file_bytes / mail_bytes, write_cpu);
  print_query(db, "pages by table and index:",
              "SELECT name, sum(pgsize) FROM dbstat GROUP BY name ORDER BY 2 DESC LIMIT 14", mail_bytes);
  print_query(db, "message columns (bytes held):",
              "SELECT 'rawRFC822', sum(length(rawRFC822)) FROM messages UNION ALL SELECT 'bodyPlain', "
              "sum(length(CAST(bodyPlain AS BLOB))) FROM messages UNION ALL SELECT 'bodyHtml', "
              "sum(length(CAST(bodyHtml AS BLOB))) FROM messages UNION ALL SELECT 'snippet', "
              "sum(length(CAST(snippet AS BLOB))) FROM messages UNION ALL SELECT 'attachmentsJSON', "
              "sum(length(attachmentsJSON)) FROM messages",
              mail_bytes);
  print_query(db, "full-text index, all its tables:",
              "SELECT 'messagesFts*', sum(pgsize) FROM dbstat WHERE name LIKE 'messagesFts%'", mail_bytes);
  sqlite3_close(db);
  {
    // The same rows indexed again by FTS5's unicode61 (the index before its words were ours) and
    // by ours, each made from the rows in one rebuild: sizes, and the CPU of making each (both
    // read the same texts, so the difference is the tokenizers').
    auto store = tovrin_store::MailStore::open(path);
    sqlite3* conn = store.connection();
    const char* columns =
        "(accountId UNINDEXED, providerMessageId UNINDEXED, subject, fromText, toText, bodyText, content = "
        "'messagesFtsContent', content_rowid = 'messageRowid'";
    for (const char* table : {"unicode61Fts", "oursFts"}) {
      const std::string create = std::string("CREATE VIRTUAL TABLE ") + table + " USING fts5" + columns +
                                 (std::string(table) == "oursFts"
                                      ? ", tokenize = '" + tovrin_store::search_tokenizer_spec() + "')"
                                      : std::string(")"));
      sqlite3_exec(conn, create.c_str(), nullptr, nullptr, nullptr);
      const std::string rebuild = std::string("INSERT INTO ") + table + " (" + table + ") VALUES ('rebuild')";
      const double before = tovrin_bench::thread_cpu_seconds();
      if (sqlite3_exec(conn, rebuild.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
        std::printf("  (%s)\n", sqlite3_errmsg(conn));
      const double cpu = tovrin_bench::thread_cpu_seconds() - before;
      const std::string size = std::string("SELECT '") + table + " (made in " + std::to_string(cpu).substr(0, 5) +
                               " s CPU)', sum(pgsize) FROM dbstat WHERE name LIKE '" + table + "%'";
      print_query(conn, "", size.c_str(), mail_bytes);
      sqlite3_exec(conn, (std::string("DROP TABLE ") + table).c_str(), nullptr, nullptr, nullptr);
    }
  }
  return 0;
}
