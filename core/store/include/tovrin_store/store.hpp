#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "tovrin_store/error.hpp"

struct sqlite3;

namespace tovrin_store {

namespace detail {
class Db;
}

// The core's store: one SQLite connection, used by one thread at a time (the owner
// serialises calls). Exists only fully opened and migrated.
class MailStore {
 public:
  // Opens (creating when missing) the database file and migrates it. The folder must exist.
  static MailStore open(const std::string& path);
  // A private in-memory database with the full schema.
  static MailStore open_in_memory();

  MailStore(MailStore&&) noexcept;
  MailStore& operator=(MailStore&&) noexcept;
  ~MailStore();

  // The schema script, layout repairs, schema version and account-id repairs. Runs on open.
  void migrate();
  // The version recorded in schema_version (36 for a database created by this layout).
  std::int32_t schema_version();

  // The underlying connection (for the store's own modules and tests).
  sqlite3* connection() const noexcept;
  detail::Db& db() const noexcept { return *db_; }
  // Wraps an opened connection and migrates it (used by open).
  static MailStore from_db(std::unique_ptr<detail::Db> db);

 private:
  explicit MailStore(std::unique_ptr<detail::Db> db);
  std::unique_ptr<detail::Db> db_;
};

// Sets the 30-second busy time-out on a connection.
void configure_connection(sqlite3* conn);

}  // namespace tovrin_store
