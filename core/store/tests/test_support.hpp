#pragma once

#include <sqlite3.h>

#include <filesystem>
#include <string>

// A temporary folder removed at the end of the test.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// A plain connection for fixtures and checks, independent of the store.
class RawDb {
 public:
  explicit RawDb(const std::string& path, bool foreign_keys = false);
  ~RawDb();
  void exec(const std::string& sql);
  long long count(const std::string& sql);  // first column of the first row as integer
  std::string text(const std::string& sql);  // first column of the first row as text
  sqlite3* get() const { return db_; }

 private:
  sqlite3* db_ = nullptr;
};
