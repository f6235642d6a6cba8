/*
 * Implements the common directory interface over a Google operations object that it owns and
 * builds from the account's context.
 */
#pragma once
// The directory search provider of Google accounts.
#include "tovrin_providers_common/traits.hpp"
#include "tovrin_providers_gmail/gmail/directory.hpp"

namespace tovrin_providers_gmail {

class GmailDirectoryProvider : public tovrin_providers_common::DirectoryProvider {
public:
  explicit GmailDirectoryProvider(tovrin_providers_common::ProviderContext context);

  std::vector<tovrin_domain::Contact> search_directory(tovrin_domain::AccountId account_id,
                                                       const std::string& query) const override;

  // The reference points into this provider, so it must not be kept after the provider is
  // destroyed.
  const gmail::directory::GmailDirectoryOps& ops() const noexcept { return ops_; }

private:
  gmail::directory::GmailDirectoryOps ops_;
};

}  // namespace tovrin_providers_gmail
