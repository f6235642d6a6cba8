// The body fetch's writer side, headless: realistic mail (bench/corpus, the personal mix) parsed
// as a body fetch parses it, its listing stubs stored first, then every message written in
// batches of 120 with upsert_fetched_messages_in_order (merged with its stored stub inside the
// write, as the sync does), bodies decoded from the source, the checkpoints made beside it.
// TOVRIN_BENCH_MERGE_FIRST=1: as the sync did before, each message read (load_message_to_merge)
// and merged as it comes, then written with upsert_messages_in_order (which reads and merges it
// again). 3,000 messages, cores 7-10, three alternating pairs [load 2.5-3]: merged first 0.025 s
// to hand over, writes 0.517-0.528 s, the process's 0.686-0.700 s; merged by the write 0.002 s,
// 0.521-0.529 s, 0.667-0.676 s; the same digests.
// Prints the writer's CPU and a digest of every stored row and of the full-text index, so that
// two builds can be told to store the same bytes.
// Usage: tovrin_hydrate_write_bench [messages] [store file]   (TOVRIN_BENCH_REPEAT=n runs n times;
// TOVRIN_BENCH_STATEMENTS=1 prints each statement's count and time; TOVRIN_BENCH_PRAGMA=SQL is run
// on the writer's connection first, to try a setting; TOVRIN_BENCH_BATCH=n writes n messages a
// transaction instead of 120; TOVRIN_BENCH_PENDING=1 prints the CPU of listing the stubs still
// pending 11 times, as a 20,000 backlog's runs of the body fetch list them, with whole list rows
// and with the fetch's lighter listing; TOVRIN_BENCH_PAGE_SIZE=n makes the store's file with pages
// of n bytes)
//
// 3,000 messages (191.5 MB), cores 7,8, writes' CPU, three alternating pairs of two runs
// [load 8-13]: before 1.34-1.74 s (median 1.43); after 1.19-1.28 s (median 1.25), the same
// digests. The changes: the full-text index's texts of a rewritten row whose header stays are
// the ones just read to take it out (the view's address walks, 64 us a row, are not run again);
// a message staying in its folders keeps its index rows (no delete of each); the sources and
// bodies of the messages the caller owns are lent to the writes instead of copied; the row's
// body text for the index built without copies. Tried and left: FTS5's automerge 0 or 16
// (within the noise at 3,000; at 20,000 see below), the log's file kept at its size (journal_size_limit -1: 3-5 % less CPU
// here, but bodies searchable 3-4 s later in four window-bench pairs: the commits then overwrite
// log pages the system may still be writing out).
//
// 20,000 messages (1,280 MB), cores 11-14, FTS5's automerge at its default 4 / at 16, alternating
// [load 4.6-8.2]: writes 8.66 / 8.22 s, 9.41 / 8.32 s CPU (the process's 11.90 / 11.15, 12.70 /
// 11.48 s); store 1,364.0 / 1,364.7 MB; the rows' digests the same. Kept: the index merges 16
// segments of a level at once. Searches on the written store (TOVRIN_BENCH_SEARCH, the first 50
// matches, 31 times each), 4 / 16 [load 6-10]: the same matches for every word; CPU medians
// project 4.28 / 4.02 ms, meeting 4.18 / 4.10, thanks 4.02 / 4.08, invoice 2.52 / 4.10 (p90 4.18 /
// 4.30), the 2.22 / 2.27, update 2.24 / 2.35, and "re" (a two-letter prefix of many words, each
// looked up in every segment) 40.6 / 60.1 ms. The window bench, present, project 20,000, mbsync
// in the same run, cores 11-14, CPU of the process, 4 / 16 [load during the sync]: 29.4
// [18.7-19.7] and 31.4 [14.0-14.3] / 27.2 [4.3-5.0] and 30.7 [13.9-17.7] s: within its spread.
// Messages a transaction, 8,000 messages (487 MB), cores 11-14, two rounds [load 2-6]: writes'
// CPU / the process's with the checkpoints: 30: 1.53 / 1.99, 1.54 / 2.02 s; 60 (about the sync's
// 4 MB requests): 1.44 / 1.87, 1.53 / 1.98; 120: 1.44 / 1.84, 1.44 / 1.84; 240: 1.50 / 1.82,
// 1.52 / 1.85. The process's CPU falls about 9 % from 30 to 240, 2-7 % from 60 to 120 (fewer
// commits, each of which flushes the full-text index's pending words and logs every page it
// changed); the writer's own stays within its spread.
// The commits (TOVRIN_BENCH_STATEMENTS=1 splits each COMMIT where SQLite calls the commit hook),
// 6,000 messages (362 MB), 60 a transaction as the sync's requests, cores 7-10 [load 1-7]: 100
// commits 0.34-0.39 s, of it the full-text index's flush 0.07-0.08 s and the pages written to the
// log 0.27-0.29 s; of those about 60 % is SQLite's checksum of each frame (perf: its loop over
// the page), which no setting changes. Pages of 8 KB: commits 0.37-0.41 s, store 0.8 % larger;
// 16 KB: 0.41-0.42 s, 1.1 % larger. FTS5's pgsz 4000 instead of 1000: within the noise.
// The pending listing, 20,000 stubs, 11 listings of 2,020, cores 7-10 [load 16-18]: whole list
// rows 0.123, 0.125 s; the fetch's lighter listing 0.054, 0.054 s, the same rows.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <string_view>
#include <cstdio>
#include <map>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "fresh_store.hpp"
#include "tovrin_bench/realistic_corpus.hpp"
#include "tovrin_domain/sync_rules.hpp"
#include "tovrin_providers_imap/provider.hpp"
#include "tovrin_store/checkpoints.hpp"
#include "tovrin_store/pending_bodies.hpp"
#include "tovrin_store/store.hpp"
#include "../process_usage.hpp"

namespace {

namespace fs = std::filesystem;

const tovrin_domain::AccountId kAccount = tovrin_domain::AccountId::parse("0badcafe-0000-4000-8000-000000000005");

std::uint64_t fnv(std::uint64_t h, const void* data, std::size_t n) {
  const auto* p = static_cast<const unsigned char*>(data);
  for (std::size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

// Every value of every row the query gives, in its order.
std::uint64_t digest(sqlite3* db, const char* sql) {
  std::uint64_t h = 1469598103934665603ull;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) return 0;
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
      const int type = sqlite3_column_type(stmt, c);
      h = fnv(h, &type, sizeof type);
      const void* p = type == SQLITE_BLOB ? sqlite3_column_blob(stmt, c) : sqlite3_column_text(stmt, c);
      h = fnv(h, p, static_cast<std::size_t>(sqlite3_column_bytes(stmt, c)));
    }
  }
  sqlite3_finalize(stmt);
  return h;
}

// Per statement text: how often it ran and its time (SQLite's profile), for TOVRIN_BENCH_STATEMENTS.
std::map<std::string, std::pair<long, double>> g_statements;

// A COMMIT's time split where SQLite calls the commit hook: before it, the full-text index's
// pending words are flushed (its xSync); after it, the changed pages are written to the log.
std::chrono::steady_clock::time_point g_commit_began, g_commit_hooked;
double g_commit_flush = 0, g_commit_pages = 0;

int on_commit_hook(void*) {
  g_commit_hooked = std::chrono::steady_clock::now();
  return 0;
}

int on_profile(unsigned type, void*, void* stmt, void* ns) {
  const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(stmt));
  const bool commit = sql && std::string_view(sql) == "COMMIT";
  if (type == SQLITE_TRACE_STMT) {
    if (commit) g_commit_began = g_commit_hooked = std::chrono::steady_clock::now();
    return 0;
  }
  if (type != SQLITE_TRACE_PROFILE) return 0;
  if (commit) {
    const auto now = std::chrono::steady_clock::now();
    g_commit_flush += std::chrono::duration<double>(g_commit_hooked - g_commit_began).count();
    g_commit_pages += std::chrono::duration<double>(now - g_commit_hooked).count();
  }
  auto& e = g_statements[sql ? std::string(sql).substr(0, 110) : "?"];
  ++e.first;
  e.second += double(*static_cast<sqlite3_int64*>(ns)) / 1e9;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 2000;
  const std::string path = argc > 2 ? argv[2] : (fs::temp_directory_path() / "tovrin_hydrate_write.sqlite").string();
  const std::size_t batch_size =
      std::max<std::size_t>(1, std::getenv("TOVRIN_BENCH_BATCH") ? std::strtoul(std::getenv("TOVRIN_BENCH_BATCH"), nullptr, 10) : 120);
  const int repeat = std::getenv("TOVRIN_BENCH_REPEAT") ? std::atoi(std::getenv("TOVRIN_BENCH_REPEAT")) : 1;
  const bool merge_first = std::getenv("TOVRIN_BENCH_MERGE_FIRST") != nullptr;
  const tovrin_domain::MailboxId inbox{kAccount, "INBOX"};

  tovrin_providers_imap::ImapMailProvider parser(tovrin_providers_imap::ImapConfig{}, "");
  std::vector<tovrin_domain::Message> fetched;
  fetched.reserve(static_cast<std::size_t>(count));
  double mail_bytes = 0;
  for (int i = 1; i <= count; ++i) {
    tovrin_providers_imap::connection::FetchedBody body;
    const std::string text = tovrin_bench::realistic_message_text(i, tovrin_bench::CorpusMix::personal);
    mail_bytes += double(text.size());
    body.raw.assign(text.begin(), text.end());
    fetched.push_back(parser.message_from_body(tovrin_domain::MessageId{kAccount, "INBOX:" + std::to_string(i)},
                                               "INBOX", static_cast<std::uint32_t>(i), std::move(body)));
  }

  for (int run = 0; run < repeat; ++run) {
    double stub_cpu = 0, merge_cpu = 0, write_cpu = 0, process_cpu = 0, writes_wall = 0;
    {
      auto store = tovrin_bench::fresh_store(path, kAccount);
      // The listing's stubs: the header, no body, source or attachments.
      std::vector<tovrin_domain::Message> stubs;
      for (const auto& m : fetched) {
        tovrin_domain::Message s = m;
        s.body_plain.reset();
        s.body_html.reset();
        s.raw_rfc822.reset();
        s.snippet.reset();
        s.attachments.clear();
        s.attachment_metadata_confirmed = false;
        s.store_has_body_payload = false;
        stubs.push_back(std::move(s));
        if (stubs.size() == 200) {
          const double t = tovrin_bench::thread_cpu_seconds();
          store.upsert_messages(stubs);
          stub_cpu += tovrin_bench::thread_cpu_seconds() - t;
          stubs.clear();
        }
      }
      if (!stubs.empty()) store.upsert_messages(stubs);

      if (std::getenv("TOVRIN_BENCH_PENDING")) {
        double whole = 0, light = 0;
        std::size_t a = 0, b = 0;
        for (int k = 0; k < 11; ++k) {
          const double t0 = tovrin_bench::thread_cpu_seconds();
          a += store.list_messages_pending_list_display(inbox, 2020).size();
          const double t1 = tovrin_bench::thread_cpu_seconds();
          b += tovrin_store::list_bodies_pending_list_display(store, inbox, 2020).size();
          const double t2 = tovrin_bench::thread_cpu_seconds();
          whole += t1 - t0;
          light += t2 - t1;
        }
        std::printf("pending listing x11: whole rows %.3f s (%zu), light %.3f s (%zu)\n", whole, a, light, b);
      }
      // As the sync's body fetch: the commits' checkpoints made beside the writer.
      tovrin_store::BackgroundCheckpoints checkpoints(store);
      const bool statements = std::getenv("TOVRIN_BENCH_STATEMENTS") != nullptr;
      // TOVRIN_BENCH_PRAGMA: statements run on the writer's connection first (to try settings).
      if (const char* pragma = std::getenv("TOVRIN_BENCH_PRAGMA"))
        sqlite3_exec(store.connection(), pragma, nullptr, nullptr, nullptr);
      if (statements) {
        sqlite3_trace_v2(store.connection(), SQLITE_TRACE_PROFILE | SQLITE_TRACE_STMT, on_profile, nullptr);
        sqlite3_commit_hook(store.connection(), on_commit_hook, nullptr);
      }
      std::vector<tovrin_domain::Message> ready;
      std::vector<bool> decoded;
      // The process's CPU from here until the checkpoints' thread has ended (the handed-over
      // copies are made on this thread and taken off).
      process_cpu = tovrin_bench::process_cpu_seconds();
      const auto writes_began = std::chrono::steady_clock::now();
      double copies_cpu = 0;
      for (std::size_t i = 0; i < fetched.size(); ++i) {
        const double tc = tovrin_bench::thread_cpu_seconds();
        tovrin_domain::Message copy = fetched[i];  // the fetcher's message, handed over (not timed)
        const double t0 = tovrin_bench::thread_cpu_seconds();
        copies_cpu += t0 - tc;
        if (!merge_first) {
          decoded.push_back(copy.raw_rfc822 && !copy.raw_rfc822->empty());
          ready.push_back(std::move(copy));
        } else {
          const auto stored = store.load_message_to_merge(copy.id, !copy.raw_rfc822 || copy.raw_rfc822->empty());
          const std::uint8_t* source = copy.raw_rfc822 ? copy.raw_rfc822->data() : nullptr;
          const std::string* plain = copy.body_plain ? &*copy.body_plain : nullptr;
          const std::string* html = copy.body_html ? &*copy.body_html : nullptr;
          const std::size_t plain_size = plain ? plain->size() : 0, html_size = html ? html->size() : 0;
          const char* plain_data = plain ? plain->data() : nullptr;
          const char* html_data = html ? html->data() : nullptr;
          tovrin_domain::Message merged =
              tovrin_domain::with_preserved_local_metadata(std::move(copy), stored ? *stored : fetched[i]);
          if (merged.mailbox_ids.empty()) merged.mailbox_ids = {inbox};
          if ((merged.raw_rfc822 && !merged.raw_rfc822->empty()) || !merged.attachments.empty())
            merged.attachment_metadata_confirmed = true;
          merged.mark_fetched_payload_complete();
          // The sync told a kept body by its buffer (these are long enough not to be inline).
          const auto kept = [](const std::optional<std::string>& now, const char* data, std::size_t size) {
            return data ? now && now->data() == data && now->size() == size : !now;
          };
          decoded.push_back(source && merged.raw_rfc822 && merged.raw_rfc822->data() == source &&
                            kept(merged.body_plain, plain_data, plain_size) &&
                            kept(merged.body_html, html_data, html_size));
          ready.push_back(std::move(merged));
        }
        const double t1 = tovrin_bench::thread_cpu_seconds();
        merge_cpu += t1 - t0;
        if (ready.size() == batch_size || i + 1 == fetched.size()) {
          auto batch = std::exchange(ready, {});
          const auto flags = std::exchange(decoded, {});
          if (merge_first)
            store.upsert_messages_in_order(batch, flags);
          else
            store.upsert_fetched_messages_in_order(
                batch, flags,
                std::vector<tovrin_store::MailStore::FetchedWrite>(batch.size(), tovrin_store::MailStore::FetchedWrite::body));
          write_cpu += tovrin_bench::thread_cpu_seconds() - t1;
        }
      }
      process_cpu = -process_cpu - copies_cpu;
      writes_wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - writes_began).count();
    }
    process_cpu += tovrin_bench::process_cpu_seconds();
    // TOVRIN_BENCH_SEARCH=word,word: each searched 31 times in the written store, as the window's
    // search field asks; its matches' ids and its CPU printed.
    if (const char* words = std::getenv("TOVRIN_BENCH_SEARCH")) {
      auto store = tovrin_store::MailStore::open(path);
      const std::string list = words;
      for (std::size_t at = 0; at < list.size();) {
        const std::size_t end = std::min(list.find(',', at), list.size());
        const std::string word = list.substr(at, end - at);
        at = end + 1;
        std::vector<double> times;
        std::uint64_t ids = 1469598103934665603ull;
        std::size_t found = 0;
        for (int i = 0; i < 31; ++i) {
          const double t = tovrin_bench::thread_cpu_seconds();
          const auto result = store.search_messages(kAccount, word, 50);
          times.push_back(tovrin_bench::thread_cpu_seconds() - t);
          if (i > 0) continue;
          found = result.size();
          for (const auto& m : result)
            for (const char c : m.provider_message_id + ",") ids = (ids ^ static_cast<unsigned char>(c)) * 1099511628211ull;
        }
        std::sort(times.begin(), times.end());
        std::printf("  search %s: %zu found (ids %016llx), CPU median %.2f ms, p90 %.2f ms\n", word.c_str(), found,
                    static_cast<unsigned long long>(ids), times[15] * 1e3, times[27] * 1e3);
      }
    }
    std::vector<std::pair<double, std::string>> order;
    for (auto& [sql, e] : g_statements) order.emplace_back(e.second, sql);
    std::sort(order.rbegin(), order.rend());
    for (auto& [t, sql] : order)
      std::printf("  %7.3f s %7ld  %s\n", t, g_statements[sql].first, sql.c_str());
    g_statements.clear();
    if (g_commit_flush + g_commit_pages > 0)
      std::printf("  COMMIT: %.3f s the full-text index's flush, %.3f s the pages to the log (wall)\n", g_commit_flush,
                  g_commit_pages);
    g_commit_flush = g_commit_pages = 0;
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return 1;
    sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
    std::printf("run %d: %d messages, %.1f MB of mail; stubs %.3f s, hand-over (load+merge) %.3f s, writes %.3f s CPU "
                "(the process's %.3f s with the checkpoints; %.3f s of wall time, the copies included); store %.1f MB\n",
                run + 1, count, mail_bytes / 1048576.0, stub_cpu, merge_cpu, write_cpu, process_cpu, writes_wall,
                double(fs::file_size(path)) / 1048576.0);
    std::printf("  digest messages %016llx list %016llx index %016llx fts %016llx/%016llx/%016llx\n",
                static_cast<unsigned long long>(digest(db, "SELECT *, rowid FROM messages ORDER BY rowid")),
                static_cast<unsigned long long>(digest(db, "SELECT *, rowid FROM messageListColumns ORDER BY rowid")),
                static_cast<unsigned long long>(digest(db, "SELECT * FROM mailboxMessageIndex ORDER BY 1, 2, 3")),
                static_cast<unsigned long long>(digest(db, "SELECT * FROM messagesFts_data ORDER BY id")),
                static_cast<unsigned long long>(digest(db, "SELECT * FROM messagesFts_idx ORDER BY 1, 2")),
                static_cast<unsigned long long>(digest(db, "SELECT * FROM messagesFts_docsize ORDER BY id")));
    sqlite3_close(db);
  }
  for (auto suffix : {"", "-wal", "-shm"}) fs::remove(path + suffix);
  return 0;
}
