#pragma once
// CoreSyncSession: keeps one account's mail in the local store. Immutable after construction;
// every call opens its own store connection and builds its own provider, drops both at its end.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tovrin_domain/account.hpp"
#include "tovrin_domain/ids.hpp"
#include "tovrin_domain/provider_results.hpp"
#include "tovrin_ffi/callback.hpp"

namespace tovrin_providers_common {
class MailProvider;
}
namespace tovrin_store {
class MailStore;
}

namespace tovrin_ffi::sync_bridge {

// What the Exchange paging operations need of an Exchange account. Each call throws
// tovrin_domain::ProviderError.
class EwsSessionPort {
 public:
  virtual ~EwsSessionPort() = default;
  // Fails when the folder reference cannot be resolved.
  virtual void resolve_folder(const tovrin_domain::MailboxId& mailbox) = 0;
  virtual std::vector<std::string> list_item_ids(const tovrin_domain::MailboxId& mailbox) = 0;
  virtual tovrin_domain::EwsSyncPage sync_mailbox_page(const tovrin_domain::MailboxId& mailbox,
                                                       const std::optional<std::string>& token) = 0;
  virtual tovrin_domain::EwsFolderHierarchySyncResult sync_folder_hierarchy(const std::optional<std::string>& token) = 0;
};

// Where the session gets its providers. Both throw tovrin_domain::ProviderError.
class SessionProviders {
 public:
  virtual ~SessionProviders() = default;
  virtual std::shared_ptr<const tovrin_providers_common::MailProvider> mail_provider(
      const tovrin_domain::AccountId& account, tovrin_domain::ProviderType type,
      const std::shared_ptr<AccountSecretsCallback>& secrets) const = 0;
  virtual std::unique_ptr<EwsSessionPort> ews_port(const tovrin_domain::AccountId& account,
                                                   const std::shared_ptr<AccountSecretsCallback>& secrets) const = 0;
};

// The providers of this core build.
std::shared_ptr<const SessionProviders> default_session_providers();

class CoreSyncSession {
 public:
  // Throws SyncBridgeError: OpenFailed (store), then ParseFailed (account id, provider type).
  CoreSyncSession(std::string store_path, std::string_view account_id, std::string_view provider_type,
                  std::shared_ptr<AccountSecretsCallback> secrets,
                  std::shared_ptr<const SessionProviders> providers = default_session_providers());

  const tovrin_domain::AccountId& account_id() const noexcept { return account_id_; }
  tovrin_domain::ProviderType provider_type() const noexcept { return provider_type_; }

  // Every operation throws SyncBridgeError.
  std::string hydrate_message_json(std::string_view message_id_json) const;
  std::string refresh_mailbox_json(std::string_view mailbox_id_json) const;
  std::string refresh_mailboxes_json() const;
  // Both answer {"more", "movedMessages"} (see the C header).
  std::string drain_mail_op_queue() const;
  std::string process_mail_op_queue_once() const;

  std::string list_ews_item_ids_json(std::string_view mailbox_id_json) const;
  std::string sync_ews_mailbox_page_json(std::string_view mailbox_id_json,
                                         const std::optional<std::string>& sync_token) const;
  std::string sync_ews_folder_hierarchy_json(const std::optional<std::string>& sync_token) const;

 private:
  tovrin_store::MailStore open_store() const;
  // The account's provider, or none when it cannot be built (the error is dropped).
  std::shared_ptr<const tovrin_providers_common::MailProvider> provider_or_none() const;
  void require_ews() const;
  std::unique_ptr<EwsSessionPort> ews_provider() const;

  std::string store_path_;
  tovrin_domain::AccountId account_id_;
  tovrin_domain::ProviderType provider_type_;
  std::shared_ptr<AccountSecretsCallback> secrets_;
  std::shared_ptr<const SessionProviders> providers_;
};

}  // namespace tovrin_ffi::sync_bridge
