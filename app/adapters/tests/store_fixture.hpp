#pragma once
// A real store file in a temporary folder behind a CoreMailStore, a handle that records every
// operation it passes to the real core, and an in-memory secret store.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tovrin_app/account.hpp"
#include "tovrin_app/mailbox.hpp"
#include "tovrin_app/message.hpp"
#include "tovrin_app_adapters/account_secrets.hpp"
#include "tovrin_app_adapters/core_mail_store.hpp"
#include "tovrin_bindings/objects.hpp"
#include "tovrin_test/temp_dir.hpp"
#include "forwarding_store_handle.hpp"

namespace adapters_test {

using namespace tovrin_app;

struct Call {
  std::string operation;
  std::optional<std::string> payload;
  std::size_t answerBytes = 0;  // known once the call has returned
};

// Passes every call to the real handle and keeps what was sent.
class RecordingHandle final : public app_test::ForwardingStoreHandle {
 public:
  using ForwardingStoreHandle::ForwardingStoreHandle;
  std::string invokeJson(const std::string& operation, const std::optional<std::string>& payloadJson) const override;
  std::vector<Call> calls() const;
  Call last() const;
  void clear();

 private:
  mutable std::mutex lock_;
  mutable std::vector<Call> calls_;
  std::size_t clears_ = 0;
};

class MemorySecretStore final : public AccountSecretStore {
 public:
  std::optional<std::string> load(const AccountID& accountId, const std::string& key) override;
  void save(const AccountID& accountId, const std::string& key, const std::string& secret) override;
  void remove(const AccountID& accountId, const std::string& key) override;
  void removeAll(const AccountID& accountId) override;
  std::size_t size() const;

 private:
  mutable std::mutex lock_;
  std::map<std::pair<std::string, std::string>, std::string> items_;
};

struct StoreFixture {
  StoreFixture();
  tovrin_test::TempDir dir;
  std::string path;
  std::shared_ptr<RecordingHandle> handle;
  std::shared_ptr<MemorySecretStore> secrets;
  std::unique_ptr<CoreMailStore> store;
};

AccountID accountId(int n);
Account account(int n, ProviderType type = ProviderType::imapSmtp);
Mailbox mailbox(const AccountID& id, const std::string& providerId, MailboxRole role = MailboxRole::inbox);
Message message(const AccountID& id, const std::string& providerId, const std::string& folder, std::int64_t receivedAt);
Instant at(std::int64_t unixSeconds);

}  // namespace adapters_test
