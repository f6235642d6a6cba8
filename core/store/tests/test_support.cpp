#include "test_support.hpp"

#include <stdexcept>

#include <unistd.h>

#include "tovrin_store/search_tokenizer.hpp"
#include "tovrin_store/store.hpp"

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "tovrin-store-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

RawDb::RawDb(const std::string& path, bool foreign_keys) {
  if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
    throw std::runtime_error("open failed");
  sqlite3_busy_timeout(db_, 30000);
  tovrin_store::register_text_functions(db_);
  tovrin_store::register_search_tokenizer(db_);
  exec(foreign_keys ? "PRAGMA foreign_keys = ON" : "PRAGMA foreign_keys = OFF");
}

RawDb::~RawDb() { sqlite3_close_v2(db_); }

void RawDb::exec(const std::string& sql) {
  char* err = nullptr;
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    std::string m = err ? err : "?";
    sqlite3_free(err);
    throw std::runtime_error("exec failed: " + m + " in " + sql);
  }
}

long long RawDb::count(const std::string& sql) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
    throw std::runtime_error(std::string("prepare failed: ") + sqlite3_errmsg(db_));
  long long v = -1;
  if (sqlite3_step(st) == SQLITE_ROW) v = sqlite3_column_int64(st, 0);
  sqlite3_finalize(st);
  return v;
}

std::string RawDb::text(const std::string& sql) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
    throw std::runtime_error(std::string("prepare failed: ") + sqlite3_errmsg(db_));
  std::string v = "<no row>";
  if (sqlite3_step(st) == SQLITE_ROW) {
    auto* p = sqlite3_column_text(st, 0);
    v = p ? reinterpret_cast<const char*>(p) : "<null>";
  }
  sqlite3_finalize(st);
  return v;
}

namespace fixtures {

tovrin_domain::AccountId account_id(int n) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%08x-0000-4000-8000-000000000000", n);
  return tovrin_domain::AccountId::parse(buf);
}

tovrin_domain::Timestamp at(int64_t seconds) { return tovrin_domain::timestamp_from_unix(seconds); }

tovrin_domain::Account account(const tovrin_domain::AccountId& id, const std::string& name) {
  tovrin_domain::Account a;
  a.id = id;
  a.display_name = name;
  a.email_address = name + "@example.com";
  a.provider_type = tovrin_domain::ProviderType::imapSmtp;
  a.auth_type = tovrin_domain::AuthType::appPassword;
  a.created_at = at(1700000000);
  a.updated_at = at(1700000000);
  return a;
}

tovrin_domain::Mailbox mailbox(const tovrin_domain::AccountId& id, const std::string& provider_id,
                               tovrin_domain::MailboxRole role) {
  tovrin_domain::Mailbox m;
  m.id = tovrin_domain::MailboxId{id, provider_id};
  m.account_id = id;
  m.provider_mailbox_id = provider_id;
  m.name = provider_id;
  m.role = role;
  return m;
}

tovrin_domain::Message message(const tovrin_domain::AccountId& id, const std::string& provider_id,
                               const std::vector<std::string>& folders, int64_t received_seconds) {
  tovrin_domain::Message m;
  m.id = tovrin_domain::MessageId{id, provider_id};
  m.account_id = id;
  m.provider_message_id = provider_id;
  for (auto& f : folders) m.mailbox_ids.push_back(tovrin_domain::MailboxId{id, f});
  m.from = tovrin_domain::MailAddress{std::string("Alice"), "alice@example.com"};
  m.to = {tovrin_domain::MailAddress{std::nullopt, "bob@example.com"}};
  m.subject = "Subject " + provider_id;
  m.received_at = at(received_seconds);
  m.body_plain = "Body of " + provider_id;
  m.attachment_metadata_confirmed = true;
  return m;
}

}  // namespace fixtures
