#pragma once
// Contact synchronisation: the planner (which accounts to sync) and the object the application
// drives with JSON, which replaces one account's stored contacts with its provider's list.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tovrin_domain/contact.hpp"
#include "tovrin_sync/domain.hpp"
#include "tovrin_sync/sync_bridge_error.hpp"

namespace tovrin_providers_common {
class ContactProvider;
}
namespace tovrin_store {
class MailStore;
}

namespace tovrin_sync {

struct ContactAccountSnapshot {
  AccountId account_id;
  ProviderType provider_type = ProviderType::microsoftGraph;
};

class ContactSyncOrchestrator {
 public:
  void configure(std::vector<ContactAccountSnapshot> accounts) { accounts_ = std::move(accounts); }
  // Accounts whose provider syncs contacts (Microsoft Graph, Google), in configured order.
  std::vector<AccountId> plan_sync_all() const;

 private:
  std::vector<ContactAccountSnapshot> accounts_;
};

// The seam to the interface layer's contact provider builder; tests plug fakes in.
class ContactProviderFactory {
 public:
  virtual ~ContactProviderFactory() = default;
  // Throws ProviderError when the account's provider cannot be built.
  virtual std::shared_ptr<const tovrin_providers_common::ContactProvider> build_contact_provider(
      const AccountId& account, ProviderType type) = 0;
};

namespace contact_sync {
// Fetches the whole list (no token) and replaces the account's stored contacts with it; the
// store is written only after the provider answered. Throws ProviderError (a store failure
// as Unknown with the store's text).
std::vector<tovrin_domain::Contact> sync_contacts_for_account(tovrin_store::MailStore& store,
                                                              const tovrin_providers_common::ContactProvider& provider,
                                                              const AccountId& account);
}  // namespace contact_sync

class CoreContactSyncOrchestrator {
 public:
  // Keeps the path; the store is first opened by an execute.
  CoreContactSyncOrchestrator(std::string store_path, std::shared_ptr<ContactProviderFactory> providers);
  ~CoreContactSyncOrchestrator();
  CoreContactSyncOrchestrator(const CoreContactSyncOrchestrator&) = delete;
  CoreContactSyncOrchestrator& operator=(const CoreContactSyncOrchestrator&) = delete;

  void configure_json(std::string_view accounts_json);
  std::string plan_sync_all_json();
  std::string execute_account_sync_json(std::string_view account_id);

  // For tests of the poisoned state: marks the lock as left by a failed holder.
  void poison_for_test();

 private:
  struct Inner;
  std::string store_path_;
  std::shared_ptr<ContactProviderFactory> providers_;
  std::unique_ptr<Inner> inner_;
};

}  // namespace tovrin_sync
