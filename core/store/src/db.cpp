/*
 * Wraps a SQLite connection so that a statement is prepared once per SQL text, lent out as a Stmt
 * and handed back when that Stmt is destroyed. Db::prepare and Stmt share a busy flag in the cache
 * entry: the Stmt sets it, its destructor clears it, and a second request meanwhile gets a
 * statement of its own. Tx and ReadTx open a transaction only when none is open, so nested ones
 * leave the ending to the outermost. Failures of binds, steps and typed reads surface as
 * StoreError through throw_sqlite.
 */
#include "db.hpp"

#include <limits>

namespace tovrin_store::detail {

void throw_sqlite(sqlite3* db) { throw StoreError::sqlite(sqlite3_errmsg(db)); }
void throw_sqlite(const std::string& message) { throw StoreError::sqlite(message); }

namespace {

const char* type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    case SQLITE_BLOB: return "Blob";
    default: return "Null";
  }
}

}  // namespace

Stmt::Stmt(Db& db, sqlite3_stmt* stmt, bool* busy_flag, bool owned)
    : db_(&db), stmt_(stmt), busy_(busy_flag), owned_(owned) {
  // A null flag means the statement is not in the cache, as in prepare_once.
  if (busy_) *busy_ = true;
}

Stmt::Stmt(Stmt&& other) noexcept
    : db_(other.db_), stmt_(other.stmt_), busy_(other.busy_), owned_(other.owned_) {
  // With a null statement the moved-from destructor returns at once. Otherwise it would reset the
  // statement and clear the busy flag while the new Stmt still uses them.
  other.stmt_ = nullptr;
  other.busy_ = nullptr;
  other.owned_ = false;
}

Stmt::~Stmt() {
  if (!stmt_) return;
  if (owned_) {
    sqlite3_finalize(stmt_);
    return;
  }
  // Reset comes first because SQLite refuses to change bindings on a statement that is still
  // running. Clearing them also drops pointers bound with SQLITE_STATIC, whose memory may be gone
  // before the next borrower arrives.
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
  if (busy_) *busy_ = false;
}

Stmt& Stmt::bind(int index, std::string_view text) {
  // SQLite reads a null pointer as SQL NULL: empty text without storage (an empty buffer from the
  // C interface) must still bind as "".
  const char* data = text.data() ? text.data() : "";
  // SQLITE_TRANSIENT makes SQLite copy the text during the call, so the caller's buffer may go
  // away before step().
  if (sqlite3_bind_text64(stmt_, index, data, text.size(), SQLITE_TRANSIENT, SQLITE_UTF8) != SQLITE_OK)
    throw_sqlite(db_->conn());
  return *this;
}

Stmt& Stmt::bind_static(int index, std::string_view text) {
  const char* data = text.data() ? text.data() : "";
  if (sqlite3_bind_text64(stmt_, index, data, text.size(), SQLITE_STATIC, SQLITE_UTF8) != SQLITE_OK)
    throw_sqlite(db_->conn());
  return *this;
}

Stmt& Stmt::bind_static(int index, const std::optional<std::string>& text) {
  // An absent value becomes NULL, while a present but empty string stays "".
  return text ? bind_static(index, std::string_view(*text)) : bind_null(index);
}

Stmt& Stmt::bind(int index, std::int64_t value) {
  if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) throw_sqlite(db_->conn());
  return *this;
}

Stmt& Stmt::bind(int index, const std::optional<std::string>& text) {
  return text ? bind(index, std::string_view(*text)) : bind_null(index);
}

Stmt& Stmt::bind_null(int index) {
  if (sqlite3_bind_null(stmt_, index) != SQLITE_OK) throw_sqlite(db_->conn());
  return *this;
}

Stmt& Stmt::bind_zeroblob(int index, std::size_t size) {
  if (sqlite3_bind_zeroblob64(stmt_, index, size) != SQLITE_OK) throw_sqlite(db_->conn());
  return *this;
}

Stmt& Stmt::bind_blob(int index, const void* data, std::size_t size) {
  // SQLite binds a null blob pointer as NULL, so a blob of size 0 points at this byte instead and
  // is stored as an empty blob.
  static const char empty = 0;
  if (sqlite3_bind_blob64(stmt_, index, size ? data : &empty, size, SQLITE_STATIC) != SQLITE_OK)
    throw_sqlite(db_->conn());
  return *this;
}

bool Stmt::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  throw_sqlite(db_->conn());
}

void Stmt::run() {
  while (step()) {
  }
}

int Stmt::column_type(int col) const { return sqlite3_column_type(stmt_, col); }
bool Stmt::is_null(int col) const { return column_type(col) == SQLITE_NULL; }

void Stmt::column_error(int col, const char* wanted) const {
  (void)wanted;
  const char* name = sqlite3_column_name(stmt_, col);
  // Reads, for instance, "Invalid column type Null at index: 2, name: subject".
  throw_sqlite(std::string("Invalid column type ") + type_name(column_type(col)) + " at index: " +
               std::to_string(col) + ", name: " + (name ? name : ""));
}

std::string Stmt::text(int col) const {
  // The type is checked before the value is fetched because sqlite3_column_text would convert a
  // number to text instead of failing.
  if (column_type(col) != SQLITE_TEXT) column_error(col, "Text");
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
  // The length comes from SQLite, so text with embedded zero bytes is kept whole.
  return std::string(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col)));
}

std::string_view Stmt::text_view(int col) const {
  if (column_type(col) != SQLITE_TEXT) column_error(col, "Text");
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
  return std::string_view(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col)));
}

std::optional<std::string> Stmt::opt_text(int col) const {
  if (is_null(col)) return std::nullopt;
  return text(col);
}

std::int64_t Stmt::int64(int col) const {
  if (column_type(col) != SQLITE_INTEGER) column_error(col, "Integer");
  return sqlite3_column_int64(stmt_, col);
}

std::int32_t Stmt::int32(int col) const {
  // Read at 64 bits first, so 2147483648 is reported as out of range instead of wrapping to a
  // negative number.
  const auto v = int64(col);
  if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())
    throw_sqlite("Integer " + std::to_string(v) + " is out of range at index " + std::to_string(col));
  return static_cast<std::int32_t>(v);
}

std::optional<std::int32_t> Stmt::opt_int32(int col) const {
  if (is_null(col)) return std::nullopt;
  return int32(col);
}

std::optional<std::vector<std::uint8_t>> Stmt::opt_blob(int col) const {
  const int type = column_type(col);
  if (type == SQLITE_NULL) return std::nullopt;
  if (type != SQLITE_BLOB) column_error(col, "Blob");
  const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, col));
  const auto n = static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col));
  // SQLite gives a null pointer for a zero-length blob. The range is then empty, and the result is
  // an empty vector, distinct from the nullopt of a NULL column.
  return std::vector<std::uint8_t>(p, p + n);
}

Db::~Db() {
  // Cached statements are finalized before the connection closes. sqlite3_close_v2 puts off the
  // real close while any other statement is still open.
  for (auto& [sql, cached] : cache_) sqlite3_finalize(cached->stmt);
  sqlite3_close_v2(conn_);
}

Stmt Db::prepare(std::string_view sql) {
  auto it = cache_.find(sql);
  if (it != cache_.end() && !it->second->busy) return Stmt(*this, it->second->stmt, &it->second->busy, false);
  // Lending the same statement twice would let the inner user reset the outer one's rows and
  // bindings.
  if (it != cache_.end()) return prepare_once(sql);  // re-entered while in use
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v3(conn_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt,
                         nullptr) != SQLITE_OK)
    throw_sqlite(conn_);
  auto cached = std::make_unique<Cached>();
  cached->stmt = stmt;
  // The entry lives on the heap, so this pointer and the Stmt's pointer to the busy flag stay
  // valid when the map rehashes.
  auto* raw = cached.get();
  cache_.emplace(std::string(sql), std::move(cached));
  return Stmt(*this, raw->stmt, &raw->busy, false);
}

void Db::forget_statements() noexcept {
  std::erase_if(cache_, [](const auto& entry) {
    // A live Stmt still points into this entry, so it has to stay.
    if (entry.second->busy) return false;
    sqlite3_finalize(entry.second->stmt);
    return true;
  });
}

Stmt Db::prepare_once(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(conn_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK)
    throw_sqlite(conn_);
  return Stmt(*this, stmt, nullptr, true);
}

void Db::exec(const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(conn_, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    std::string message = err ? err : sqlite3_errmsg(conn_);
    // The message was copied above, since err must be released before throwing.
    sqlite3_free(err);
    throw_sqlite(message);
  }
}

void Db::begin_write_transaction() {
  // The hook runs before BEGIN IMMEDIATE takes the write lock, so waiting there does not hold up
  // other writers.
  if (before_write_) before_write_(before_write_arg_);
  exec("BEGIN IMMEDIATE");
}

Tx::Tx(Db& db) : db_(db) {
  if (!db_.in_transaction()) {
    db_.begin_write_transaction();
    owner_ = true;
  }
}

Tx::~Tx() {
  // SQLite may already have rolled back by itself after some errors, hence the check. The raw call
  // ignores failure, because a destructor must not throw.
  if (owner_ && !done_ && db_.in_transaction()) sqlite3_exec(db_.conn(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void Tx::commit() {
  // If COMMIT throws, done_ stays false and the destructor rolls back. In a joined Tx this writes
  // nothing to disk: the outer transaction decides.
  if (owner_ && !done_) db_.exec("COMMIT");
  done_ = true;
}

ReadTx::ReadTx(Db& db) : db_(db) {
  if (!db_.in_transaction()) {
    // A plain BEGIN takes no lock yet; the snapshot is fixed by the first read that follows.
    db_.exec("BEGIN");
    owner_ = true;
  }
}

ReadTx::~ReadTx() {
  // COMMIT leaves other statements' reads running; it cannot fail for a transaction that wrote
  // nothing, but the connection must not stay in one.
  if (owner_ && db_.in_transaction() && sqlite3_exec(db_.conn(), "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
    sqlite3_exec(db_.conn(), "ROLLBACK", nullptr, nullptr, nullptr);
}

}  // namespace tovrin_store::detail
