#pragma once
// The seam between the sync engine and the core interface's provider builder: the interface
// layer implements it over the application's secrets callback; tests implement it with fakes.
#include <memory>

#include "tovrin_sync/domain.hpp"
#include "tovrin_sync/ews_page_port.hpp"

namespace tovrin_providers_common {
class MailProvider;
}

namespace tovrin_sync {

class MailProviderFactory {
 public:
  virtual ~MailProviderFactory() = default;
  // The account's mail provider; throws ProviderError when it cannot be built.
  virtual std::shared_ptr<tovrin_providers_common::MailProvider> build_provider(const AccountId& account,
                                                                                ProviderType type) = 0;
  // The SyncFolderItems/FindItem port over the account's Exchange provider; throws ProviderError.
  virtual std::unique_ptr<EwsMailboxPagePort> build_ews_page_port(const AccountId& account) = 0;
};

}  // namespace tovrin_sync
