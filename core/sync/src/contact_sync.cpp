#include "tovrin_sync/contact_sync.hpp"

#include <map>
#include <optional>
#include <utility>

#include "poisoned_lock.hpp"
#include "tovrin_domain/provider_error.hpp"
#include "tovrin_providers_common/traits.hpp"
#include "tovrin_store/store.hpp"
#include "tovrin_sync/calendar_contact_json.hpp"
#include "tovrin_sync/sync_orchestrator_bridge.hpp"
#include "tovrin_wire/reader.hpp"

namespace tovrin_sync {

using tovrin_domain::ProviderError;
using tovrin_store::MailStore;
using tovrin_store::StoreError;

std::vector<AccountId> ContactSyncOrchestrator::plan_sync_all() const {
  std::vector<AccountId> ids;
  for (const auto& a : accounts_)
    if (a.provider_type == ProviderType::microsoftGraph || a.provider_type == ProviderType::gmail)
      ids.push_back(a.account_id);
  return ids;
}

namespace contact_sync {

std::vector<tovrin_domain::Contact> sync_contacts_for_account(MailStore& store,
                                                              const tovrin_providers_common::ContactProvider& provider,
                                                              const AccountId& account) {
  // A failed or partial listing throws before the store is touched; the replace itself is one transaction.
  auto [contacts, next_token] = provider.sync_contacts(account, std::nullopt);
  (void)next_token;
  try {
    store.replace_contacts(account, contacts);
  } catch (const StoreError& e) {
    throw ProviderError::unknown(e.what());
  }
  return std::move(contacts);
}

}  // namespace contact_sync

struct CoreContactSyncOrchestrator::Inner {
  struct State {
    ContactSyncOrchestrator planner;
    std::map<std::string, ProviderType> provider_types;
  };
  detail::PoisonedLock<State> lock;
};

CoreContactSyncOrchestrator::CoreContactSyncOrchestrator(std::string store_path,
                                                         std::shared_ptr<ContactProviderFactory> providers)
    : store_path_(std::move(store_path)), providers_(std::move(providers)), inner_(std::make_unique<Inner>()) {}

CoreContactSyncOrchestrator::~CoreContactSyncOrchestrator() = default;

void CoreContactSyncOrchestrator::poison_for_test() { inner_->lock.poison(); }

void CoreContactSyncOrchestrator::configure_json(std::string_view accounts_json) {
  std::vector<ContactAccountSnapshot> accounts;
  try {
    accounts = read_contact_account_snapshots(accounts_json);
  } catch (const tovrin_wire::JsonError& e) {
    throw SyncBridgeError::parse_failed(e.what());
  }
  std::map<std::string, ProviderType> types;
  for (const auto& a : accounts) types.insert_or_assign(account_key(a.account_id), a.provider_type);
  inner_->lock.with([&](Inner::State& state) {
    state.provider_types = std::move(types);
    state.planner.configure(std::move(accounts));
  });
}

std::string CoreContactSyncOrchestrator::plan_sync_all_json() {
  return inner_->lock.with([](Inner::State& state) { return write_account_ids(state.planner.plan_sync_all()); });
}

std::string CoreContactSyncOrchestrator::execute_account_sync_json(std::string_view account_id) {
  const AccountId account = parse_account_id(account_id);
  const std::string store_path = store_path_;
  auto providers = providers_;
  const ProviderType type = inner_->lock.with([&](Inner::State& state) {
    auto it = state.provider_types.find(account_key(account));
    if (it == state.provider_types.end())
      throw SyncBridgeError::parse_failed("account not in contact orchestrator configure snapshot");
    return it->second;
  });

  // An empty name would open a private temporary database whose writes vanish.
  if (store_path.empty()) throw SyncBridgeError::parse_failed("store path is empty");
  std::optional<MailStore> store;
  try {
    store.emplace(MailStore::open(store_path));
  } catch (const StoreError& e) {
    throw SyncBridgeError::parse_failed(e.what());
  }
  try {
    auto provider = providers->build_contact_provider(account, type);
    if (!provider) throw ProviderError::unknown("no contact provider for account");
    return write_contacts(contact_sync::sync_contacts_for_account(*store, *provider, account));
  } catch (const ProviderError& e) {
    throw SyncBridgeError::sync_failed(e.user_facing_description());
  }
}

}  // namespace tovrin_sync
