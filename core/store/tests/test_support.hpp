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

#include "tovrin_domain/account.hpp"
#include "tovrin_domain/mailbox.hpp"
#include "tovrin_domain/message.hpp"

namespace fixtures {

tovrin_domain::AccountId account_id(int n);
tovrin_domain::Timestamp at(int64_t seconds);
tovrin_domain::Account account(const tovrin_domain::AccountId& id, const std::string& name = "Account");
tovrin_domain::Mailbox mailbox(const tovrin_domain::AccountId& id, const std::string& provider_id,
                               tovrin_domain::MailboxRole role = tovrin_domain::MailboxRole::inbox);
// A message with a plain body, confirmed attachment metadata, filed in the given folders.
tovrin_domain::Message message(const tovrin_domain::AccountId& id, const std::string& provider_id,
                               const std::vector<std::string>& folders, int64_t received_seconds = 1700000000);

}  // namespace fixtures
