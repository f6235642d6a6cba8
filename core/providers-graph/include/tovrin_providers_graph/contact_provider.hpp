/*
 * Puts the common ContactProvider interface on top of Graph contact operations: the context is
 * given once at construction, and the const overrides take the account with each call.
 */
#pragma once
// The contacts provider of Microsoft 365 accounts.
#include "tovrin_providers_common/traits.hpp"
#include "tovrin_providers_graph/graph/contacts.hpp"

namespace tovrin_providers_graph {

class GraphContactProvider : public tovrin_providers_common::ContactProvider {
public:
  explicit GraphContactProvider(tovrin_providers_common::ProviderContext context);

  // The token is optional in both directions: a caller may have none yet, and a result may carry
  // none.
  std::pair<std::vector<tovrin_domain::Contact>, std::optional<tovrin_domain::SyncToken>> sync_contacts(
      tovrin_domain::AccountId account_id, std::optional<tovrin_domain::SyncToken> sync_token) const override;
  std::vector<tovrin_domain::Contact> search_contacts(tovrin_domain::AccountId account_id,
                                                      const std::string& query) const override;
  tovrin_domain::Contact create_contact(tovrin_domain::AccountId account_id,
                                        const tovrin_domain::Contact& draft) const override;

private:
  // Held by value, so this header needs the full type from contacts.hpp.
  graph::contacts::GraphContactOps ops_;
};

}  // namespace tovrin_providers_graph
