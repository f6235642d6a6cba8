#include "tovrin_store/store.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "db.hpp"
#include "match_set.hpp"
#include "migrations.hpp"
#include "schema.hpp"
#include "tovrin_store/search_tokenizer.hpp"
#include "tovrin_store/wal_vfs.hpp"
#include "messages_internal.hpp"

namespace tovrin_store {

StoreError::StoreError(Kind kind, const std::string& detail)
    : std::runtime_error(kind == Kind::Sqlite ? "sqlite: " + detail
                         : kind == Kind::Json ? "json: " + detail
                                              : detail),
      kind_(kind),
      detail_(detail) {}

namespace {
constexpr int kBusyTimeoutMs = 30000;
}

void configure_connection(sqlite3* conn) {
  if (sqlite3_busy_timeout(conn, kBusyTimeoutMs) != SQLITE_OK) detail::throw_sqlite(conn);
}

namespace {

// No page cache starts with a bulk allocation of its own. Every temporary table a statement
// makes (the full-text view's address walks make four per message written) took about 80 KB
// at once, wrote to each of its pages and gave the block back to the system when done: page
// faults and cross-CPU flushes, most of a first sync's CPU. Pages are then taken one at a time
// as needed. Only possible before SQLite is first used in the process.
// No memory limit for the process as a whole: under SQLite's soft heap limit a fresh connection
// beside another's pages reused its own few pages and wrote a transaction's changed pages to the
// log before its commit. Each connection has a bounded cache of its own instead (below; the
// application's is smaller), and a sync's connection lets its pages go when its work ends.
void configure_sqlite_once() {
  static std::once_flag once;
  std::call_once(once, [] { sqlite3_config(SQLITE_CONFIG_PAGECACHE, nullptr, 0, 0); });
}

constexpr const char* kLogSizeLimit = "PRAGMA journal_size_limit = 4194304";

MailStore open_with(const std::string& name, int flags) {
  if (name.find('\0') != std::string::npos) detail::throw_sqlite("nul byte found in provided data");
  configure_sqlite_once();
  sqlite3* conn = nullptr;
  // The log's frames gathered into fewer, larger writes: a first sync's commits spent a quarter
  // of the writer's CPU in the kernel's file writes, two for each page of the log.
  const int rc = sqlite3_open_v2(name.c_str(), &conn, flags, buffered_wal_vfs());
  if (rc != SQLITE_OK) {
    std::string message = conn ? sqlite3_errmsg(conn) : sqlite3_errstr(rc);
    sqlite3_close_v2(conn);
    detail::throw_sqlite(message);
  }
  auto db = std::make_unique<detail::Db>(conn);  // closes the connection on any failure below
  configure_connection(conn);
  // Debian's SQLite leaves foreign keys off by default; the cascades rely on them.
  db->exec("PRAGMA foreign_keys = ON");
  // 16 MB of pages a connection; none of the file mapped. Mapped, its first 16 MB counted as this
  // process's memory for good (about 15 MB of the window's, idle after a first sync) for no
  // measurable gain in CPU; 64 MB mapped once cost ~35 MB of peak for ~10 % less CPU.
  db->exec("PRAGMA cache_size = -16384; PRAGMA mmap_size = 0");
  // Statement journals (kept by every write that fires a trigger, such as a folder index row and
  // its counts) stay in memory. Once one outgrew 64 KB, every later one of its transaction went
  // to a temporary file, page by page: most rows of a large batch once the store was large (a
  // first listing of 100,000 spent ~7 % of its sync worker's CPU in those writes, 2 % at 20,000,
  // and more around them). A sort past 64 MB (all of a search's matches in a very large mailbox)
  // stays in memory too, beside the rows it returns; the store makes no temporary tables.
  db->exec("PRAGMA temp_store = MEMORY");
  // With WAL, NORMAL syncs at checkpoints instead of at every commit; a crash still cannot
  // corrupt the file or tear a transaction.
  db->exec("PRAGMA synchronous = NORMAL");
  // A checkpoint cuts the write-ahead log back to 4 MB: a batch of large messages grows it to
  // tens of megabytes, which it otherwise kept on disk beside the store for good.
  db->exec(kLogSizeLimit);
  return MailStore::from_db(std::move(db));
}

}  // namespace

MailStore MailStore::from_db(std::unique_ptr<detail::Db> db) {
  MailStore store(std::move(db));
  store.migrate();
  return store;
}

MailStore MailStore::open(const std::string& path) {
  // Mail is private: a new file is made 0600 before SQLite opens it (SQLite would make it
  // 0644), and SQLite gives its -wal and -shm files the mode of the database file.
  const bool special = path.empty() || path.front() == ':' || path.rfind("file:", 0) == 0;
  if (!special && path.find('\0') == std::string::npos) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
  }
  return open_with(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
}

void MailStore::set_full_sync(bool on) { db_->exec(on ? "PRAGMA synchronous = FULL" : "PRAGMA synchronous = NORMAL"); }

void MailStore::set_page_cache_limit_kib(std::int64_t kib) {
  // SQLite lets go of the pages above a lowered limit itself.
  db_->exec(("PRAGMA cache_size = -" + std::to_string(std::max<std::int64_t>(kib, 1))).c_str());
}

void MailStore::release_page_cache() noexcept {
  sqlite3_db_release_memory(db_->conn());
  let_go_of_gathering_buffers(db_->conn());
}

void MailStore::set_log_size_limit(std::int64_t bytes) {
  db_->exec(("PRAGMA journal_size_limit = " + std::to_string(std::max<std::int64_t>(bytes, 0))).c_str());
}

void MailStore::reset_log_size_limit() { db_->exec(kLogSizeLimit); }

namespace {

// A checkpoint of `mode` that waits at most `readers_wait_ms` for other connections' readers.
void checkpoint_waiting_at_most(sqlite3* conn, int mode, int readers_wait_ms) noexcept {
  sqlite3_busy_timeout(conn, readers_wait_ms);
  sqlite3_wal_checkpoint_v2(conn, "main", mode, nullptr, nullptr);
  sqlite3_busy_timeout(conn, kBusyTimeoutMs);
}

}  // namespace

void MailStore::cut_log_back() noexcept {
  // Readers of the log make the cut wait for them: it is left to a later commit instead.
  checkpoint_waiting_at_most(db_->conn(), SQLITE_CHECKPOINT_TRUNCATE, 0);
}

void MailStore::copy_log_for_its_start(std::chrono::milliseconds readers_wait) noexcept {
  checkpoint_waiting_at_most(db_->conn(), SQLITE_CHECKPOINT_RESTART, static_cast<int>(readers_wait.count()));
}

// SQLite's own threshold (1,000 pages of log) when on.
void MailStore::set_checkpoints_at_commit(bool on) noexcept { sqlite3_wal_autocheckpoint(db_->conn(), on ? 1000 : 0); }

bool MailStore::begin_write_transaction() {
  if (db_->in_transaction()) return false;
  db_->begin_write_transaction();
  return true;
}

void MailStore::commit_write_transaction() { db_->exec("COMMIT"); }

void MailStore::rollback_write_transaction() noexcept {
  if (db_->in_transaction()) sqlite3_exec(db_->conn(), "ROLLBACK", nullptr, nullptr, nullptr);
}

MailStore MailStore::open_in_memory() {
  return open_with(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX);
}

namespace {

std::optional<std::string> text_arg(sqlite3_value* v) {
  if (sqlite3_value_type(v) == SQLITE_NULL) return std::nullopt;
  const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(v));
  return std::string(text ? text : "", static_cast<std::size_t>(sqlite3_value_bytes(v)));
}

// body_text(snippet, bodyPlain, bodyHtml, rawRFC822, bodiesFromSource, version): a message row's
// body text for the full-text index, with the bodies read from the source where the row keeps
// none. The version only marks the file's view and trigger.
void body_text_function(sqlite3_context* ctx, int, sqlite3_value** argv) {
  try {
    auto plain = text_arg(argv[1]);
    auto html = text_arg(argv[2]);
    if (sqlite3_value_int64(argv[4]) != 0 && sqlite3_value_type(argv[3]) != SQLITE_NULL) {
      const auto* raw = static_cast<const char*>(sqlite3_value_blob(argv[3]));
      const auto size = static_cast<std::size_t>(sqlite3_value_bytes(argv[3]));
      if (raw && size > 0) std::tie(plain, html) = messages::bodies_of_source(std::string_view(raw, size));
    }
    const std::string out = messages::indexed_body_text(text_arg(argv[0]), plain, html);
    sqlite3_result_text64(ctx, out.data(), out.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  } catch (const std::bad_alloc&) {
    sqlite3_result_error_nomem(ctx);
  } catch (const std::exception& e) {
    sqlite3_result_error(ctx, e.what(), -1);
  }
}

}  // namespace

void register_text_functions(sqlite3* conn) {
  // Deterministic and harmless, so the view and the trigger in the file may call it.
  const int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
  if (sqlite3_create_function_v2(conn, "body_text", 6, flags, nullptr, body_text_function, nullptr, nullptr,
                                 nullptr) != SQLITE_OK)
    detail::throw_sqlite(conn);
}

MailStore::MailStore(std::unique_ptr<detail::Db> db) : db_(std::move(db)), clock_(tovrin_domain::system_clock()) {
  detail::register_match_functions(db_->conn());
  register_text_functions(db_->conn());
  register_search_tokenizer(db_->conn());
}

void MailStore::set_clock(tovrin_domain::Clock clock) { clock_ = std::move(clock); }
Timestamp MailStore::now() const { return clock_ ? clock_() : tovrin_domain::now_utc(); }
MailStore::MailStore(MailStore&&) noexcept = default;
MailStore& MailStore::operator=(MailStore&&) noexcept = default;
MailStore::~MailStore() = default;

sqlite3* MailStore::connection() const noexcept { return db_->conn(); }

void MailStore::migrate() {
  auto& db = *db_;
  db.exec(detail::kSchemaScript);
  detail::migrate_bodies_from_source(db);
  detail::migrate_mail_op_claims(db);
  detail::migrate_fts_external_content(db);
  detail::migrate_list_readiness(db);
  detail::migrate_list_columns(db);
  detail::migrate_list_counts(db);
  calendar_schema::migrate_calendar_events_schema(db);
  db.prepare("INSERT INTO schema_version (version) SELECT ?1 WHERE NOT EXISTS (SELECT 1 FROM schema_version)")
      .bind(1, detail::kSchemaVersion)
      .run();
  account_dedupe::dedupe_accounts_case_variants(db);
  account_dedupe::normalize_account_id_casing(db);
  // Every store opens its own connections (the application's, each sync call's): what the checks
  // above compiled, a quarter of a megabyte, would otherwise stay with each for good.
  db.forget_statements();
}

SearchIndexRebuild MailStore::rebuild_search_index(std::int32_t max_messages) {
  return detail::rebuild_search_index_step(*db_, max_messages);
}

SearchIndexRebuild MailStore::search_index_rebuild_state() { return detail::search_index_rebuild_state(*db_); }

std::int32_t MailStore::schema_version() {
  auto stmt = db_->prepare("SELECT version FROM schema_version LIMIT 1");
  if (!stmt.step()) detail::throw_sqlite("Query returned no rows");
  return stmt.int32(0);
}

}  // namespace tovrin_store
