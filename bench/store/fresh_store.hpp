// A new store file for a bench: any earlier file and its journal removed, one account and its Inbox.
#pragma once

#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tovrin_store/store.hpp"

namespace tovrin_bench {

inline tovrin_store::MailStore fresh_store(const std::string& path, const tovrin_domain::AccountId& account,
                                           const std::string& address = "reader@example.org") {
  for (auto suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path + suffix);
  // TOVRIN_BENCH_PAGE_SIZE: the file made with pages of that size (fixed by its first table).
  if (const char* size = std::getenv("TOVRIN_BENCH_PAGE_SIZE")) {
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) == SQLITE_OK)
      sqlite3_exec(db, ("PRAGMA page_size = " + std::string(size) + "; CREATE TABLE x (a); DROP TABLE x").c_str(),
                   nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  auto store = tovrin_store::MailStore::open(path);
  tovrin_domain::Account a;
  a.id = account;
  a.display_name = "Bench";
  a.email_address = address;
  store.upsert_account(a);
  tovrin_domain::Mailbox inbox;
  inbox.id = tovrin_domain::MailboxId{account, "INBOX"};
  inbox.account_id = account;
  inbox.provider_mailbox_id = "INBOX";
  inbox.name = "Inbox";
  store.upsert_mailbox(inbox);
  return store;
}

}  // namespace tovrin_bench
