#pragma once

// Thin layer over the SQLite C API: cached prepared statements, strict column reads
// and write transactions.

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tovrin_store/error.hpp"

namespace tovrin_store::detail {

[[noreturn]] void throw_sqlite(sqlite3* db);
[[noreturn]] void throw_sqlite(const std::string& message);

class Db;

// A prepared statement borrowed from the cache (or owned when the cached one is busy).
// Bindings are 1-based, columns 0-based. Reset on destruction.
class Stmt {
 public:
  Stmt(Db& db, sqlite3_stmt* stmt, bool* busy_flag, bool owned);
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  Stmt(Stmt&& other) noexcept;
  ~Stmt();

  Stmt& bind(int index, std::string_view text);
  Stmt& bind(int index, const char* text) { return bind(index, std::string_view(text)); }
  Stmt& bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
  Stmt& bind(int index, std::int64_t value);
  Stmt& bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
  Stmt& bind(int index, const std::optional<std::string>& text);
  Stmt& bind_null(int index);
  // Without a copy: the text must stay as it is until the statement has run (a temporary
  // string is refused).
  Stmt& bind_static(int index, std::string_view text);
  Stmt& bind_static(int index, const std::string& text) { return bind_static(index, std::string_view(text)); }
  Stmt& bind_static(int index, const std::optional<std::string>& text);
  Stmt& bind_static(int index, std::string&&) = delete;
  Stmt& bind_static(int index, std::optional<std::string>&&) = delete;
  // The bytes are not copied: they must stay alive and unchanged until the statement has run
  // (a message's source runs to megabytes, and SQLite's own copy doubled the cost of writing it).
  Stmt& bind_blob(int index, const void* data, std::size_t size);
  // A blob of `size` zero bytes, written in place afterwards (write_blob): the row is built
  // without a copy of its data.
  Stmt& bind_zeroblob(int index, std::size_t size);

  // Advances one row: true when a row is ready, false when done. Throws on failure.
  bool step();
  // Runs to completion, ignoring rows.
  void run();

  int column_type(int col) const;
  bool is_null(int col) const;
  // Strict reads: NULL or another storage class is an error, like a typed binding.
  std::string text(int col) const;
  // The same without a copy; valid until the statement steps again.
  std::string_view text_view(int col) const;
  std::optional<std::string> opt_text(int col) const;
  std::int64_t int64(int col) const;
  std::int32_t int32(int col) const;
  std::optional<std::int32_t> opt_int32(int col) const;
  std::optional<std::vector<std::uint8_t>> opt_blob(int col) const;

  sqlite3_stmt* raw() const noexcept { return stmt_; }

 private:
  [[noreturn]] void column_error(int col, const char* wanted) const;
  Db* db_;
  sqlite3_stmt* stmt_;
  bool* busy_;
  bool owned_;
};

class Db {
 public:
  explicit Db(sqlite3* conn) : conn_(conn) {}
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;
  ~Db();

  sqlite3* conn() const noexcept { return conn_; }
  // A cached prepared statement for this SQL text.
  Stmt prepare(std::string_view sql);
  // A statement prepared for this one use (SQL whose text varies).
  Stmt prepare_once(std::string_view sql);
  // Finalizes the cached statements not in use: those that will not run again on this connection.
  void forget_statements() noexcept;
  // Runs a batch of statements without parameters.
  void exec(const char* sql);
  bool in_transaction() const { return sqlite3_get_autocommit(conn_) == 0; }
  // BEGIN IMMEDIATE, after `hook` (when set) has run: each write transaction this connection
  // begins waits there, not one it joins.
  void begin_write_transaction();
  void set_before_write_transaction(void (*hook)(void*), void* arg) noexcept {
    before_write_ = hook;
    before_write_arg_ = arg;
  }
  std::int64_t changes() const { return sqlite3_changes64(conn_); }
  std::int64_t last_rowid() const { return sqlite3_last_insert_rowid(conn_); }

 private:
  struct Cached {
    sqlite3_stmt* stmt = nullptr;
    bool busy = false;
  };
  // Looked up by the caller's text as it is: no copy of the SQL for each statement borrowed.
  // Hashed by its length and three short pieces, not whole: a write borrows a dozen statements
  // of up to a kilobyte each, and the lookup compares the whole text anyway.
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept {
      constexpr std::size_t kPiece = 24;
      const std::hash<std::string_view> hash;
      if (text.size() <= 3 * kPiece) return hash(text);
      std::size_t h = text.size();
      for (const std::size_t at : {std::size_t{0}, (text.size() - kPiece) / 2, text.size() - kPiece})
        h = (h ^ hash(text.substr(at, kPiece))) * 0x100000001b3ull;
      return h;
    }
  };
  sqlite3* conn_;
  void (*before_write_)(void*) = nullptr;
  void* before_write_arg_ = nullptr;
  std::unordered_map<std::string, std::unique_ptr<Cached>, TextHash, std::equal_to<>> cache_;
};

// One write transaction (BEGIN IMMEDIATE). Inside an open transaction it joins it,
// so a batch wraps many single operations in one commit. Rolls back unless committed.
class Tx {
 public:
  explicit Tx(Db& db);
  Tx(const Tx&) = delete;
  Tx& operator=(const Tx&) = delete;
  ~Tx();
  void commit();

 private:
  Db& db_;
  bool owner_ = false;
  bool done_ = false;
};

// One read transaction (BEGIN): the statements run inside it see one snapshot of the file, as a
// single statement does. Inside an open transaction it joins it. Ends when it goes out of scope.
class ReadTx {
 public:
  explicit ReadTx(Db& db);
  ReadTx(const ReadTx&) = delete;
  ReadTx& operator=(const ReadTx&) = delete;
  ~ReadTx();

 private:
  Db& db_;
  bool owner_ = false;
};

}  // namespace tovrin_store::detail
