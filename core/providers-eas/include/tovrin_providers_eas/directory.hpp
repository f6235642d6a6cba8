#pragma once
// Global address list search with the ActiveSync ResolveRecipients command.
#include <string>
#include <vector>

#include "tovrin_providers_common/traits.hpp"
#include "tovrin_providers_eas/transport.hpp"

namespace tovrin_providers_eas {

class EasDirectoryOps {
public:
  // Refused (CapabilityMismatch) where ActiveSync is not the transport.
  explicit EasDirectoryOps(ProviderContext context);

  std::vector<dom::Contact> search_directory(const dom::AccountId& account_id, const std::string& query) const;

private:
  EasMailOps mail_;
};

class EasDirectoryProvider final : public tovrin_providers_common::DirectoryProvider {
public:
  explicit EasDirectoryProvider(ProviderContext context) : ops_(std::move(context)) {}

  std::vector<dom::Contact> search_directory(dom::AccountId account_id, const std::string& query) const override;

private:
  EasDirectoryOps ops_;
};

}  // namespace tovrin_providers_eas
