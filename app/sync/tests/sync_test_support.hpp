/*
 * Builds the fixtures that sync tests share. The id, account, mailbox and message builders derive
 * their values from their arguments, so equal arguments give equal ids and a test can rebuild an
 * id instead of passing it around. A store fixture opens a migrated database file in its own
 * temporary folder and hands the store a mutex-guarded, in-memory secret map, which the test can
 * also reach directly.
 */
#pragma once
// Shared pieces of the sync tests: an in-memory secret store, accounts and folders, and a real
// store file in a temporary folder.

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "tovrin_app/account.hpp"
#include "tovrin_app/mailbox.hpp"
#include "tovrin_app/message.hpp"
#include "tovrin_app_adapters/account_secrets.hpp"
#include "tovrin_app_adapters/core_mail_store.hpp"
#include "tovrin_test/temp_dir.hpp"

namespace sync_test {

using namespace tovrin_app;

class MemorySecrets final : public AccountSecretStore {
 public:
  std::optional<std::string> load(const AccountID& id, const std::string& key) override {
    std::lock_guard guard(lock_);
    auto it = items_.find({id.uuidString(), key});
    if (it == items_.end()) return std::nullopt;
    return it->second;
  }
  void save(const AccountID& id, const std::string& key, const std::string& secret) override {
    std::lock_guard guard(lock_);
    items_[{id.uuidString(), key}] = secret;
  }
  void remove(const AccountID& id, const std::string& key) override {
    std::lock_guard guard(lock_);
    items_.erase({id.uuidString(), key});
  }
  void removeAll(const AccountID& id) override {
    std::lock_guard guard(lock_);
    // Erasing invalidates the iterator, so the loop continues from the one erase returns and steps
    // forward itself only over entries it keeps.
    for (auto it = items_.begin(); it != items_.end();)
      it = it->first.first == id.uuidString() ? items_.erase(it) : std::next(it);
  }

 private:
  std::mutex lock_;
  std::map<std::pair<std::string, std::string>, std::string> items_;
};

inline AccountID accountId(int n) {
  char text[37];
  // Fills the 36 characters of a UUID plus the terminator: n = 10 gives
  // 0000000A-0000-4000-8000-00000000000A. The parse result is dereferenced unchecked, so the text
  // has to stay a valid UUID.
  std::snprintf(text, sizeof text, "%08X-0000-4000-8000-%012X", n, n);
  return AccountID(*Uuid::parse(text));
}

inline Account account(int n, ProviderType type = ProviderType::imapSmtp) {
  Account a;
  a.id = accountId(n);
  a.displayName = "Account " + std::to_string(n);
  a.emailAddress = "user" + std::to_string(n) + "@example.test";
  a.providerType = type;
  a.authType = AuthType::usernamePassword;
  a.sortOrder = n;
  a.createdAt = instantFromUnixSeconds(1000 + n);
  a.updatedAt = a.createdAt;
  return a;
}

inline Mailbox mailbox(const AccountID& id, const std::string& providerId, MailboxRole role = MailboxRole::inbox) {
  return Mailbox(std::nullopt, id, providerId, providerId, role);
}

inline Message message(const AccountID& id, const std::string& providerId, const std::string& folder,
                       std::int64_t receivedAt) {
  Message m(id, providerId);
  m.mailboxIds = {MailboxID(id, folder)};
  m.from = MailAddress{std::string("Sender"), "sender@example.test"};
  m.subject = "Subject " + providerId;
  m.receivedAt = instantFromUnixSeconds(receivedAt);
  return m;
}

// A real store file behind the application's store adapter with in-memory secrets.
struct StoreFile {
  // Member order matters: the path is built from the folder, and destruction in reverse drops this
  // store reference before the folder object goes.
  tovrin_test::TempDir dir{"tvr-sync"};
  std::string path = (dir.path() / "mail.sqlite").string();
  std::shared_ptr<MemorySecrets> secrets = std::make_shared<MemorySecrets>();
  std::shared_ptr<CoreMailStore> store;
  StoreFile() {
    store = std::make_shared<CoreMailStore>(path, secrets);
    store->migrate();
  }
};

}  // namespace sync_test
