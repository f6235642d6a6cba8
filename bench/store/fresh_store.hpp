// A new store file for a bench: any earlier file and its journal removed, one account and its Inbox.
#pragma once

#include <filesystem>
#include <string>

#include "tovrin_store/store.hpp"

namespace tovrin_bench {

inline tovrin_store::MailStore fresh_store(const std::string& path, const tovrin_domain::AccountId& account,
                                           const std::string& address = "reader@example.org") {
  for (auto suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path + suffix);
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
