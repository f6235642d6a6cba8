#pragma once
// The contacts provider of Google accounts.
#include "tovrin_providers_common/traits.hpp"
#include "tovrin_providers_gmail/gmail/contacts.hpp"

namespace tovrin_providers_gmail {

class GmailContactProvider : public tovrin_providers_common::ContactProvider {
public:
  explicit GmailContactProvider(tovrin_providers_common::ProviderContext context);

  // Always a complete listing: the token is neither sent nor returned.
  std::pair<std::vector<tovrin_domain::Contact>, std::optional<tovrin_domain::SyncToken>> sync_contacts(
      tovrin_domain::AccountId account_id, std::optional<tovrin_domain::SyncToken> sync_token) const override;
  // The stored contacts have their own search: no request, no hits.
  std::vector<tovrin_domain::Contact> search_contacts(tovrin_domain::AccountId account_id,
                                                      const std::string& query) const override;
  tovrin_domain::Contact create_contact(tovrin_domain::AccountId account_id,
                                        const tovrin_domain::Contact& draft) const override;

  const gmail::contacts::GmailContactOps& ops() const noexcept { return ops_; }

private:
  gmail::contacts::GmailContactOps ops_;
};

}  // namespace tovrin_providers_gmail
