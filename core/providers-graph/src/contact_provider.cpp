/*
 * Passes contact calls straight to ops_, which does the requests and the mapping. The one decision
 * made here is that a sync is a full listing.
 */
#include "tovrin_providers_graph/contact_provider.hpp"

namespace tovrin_providers_graph {

namespace dom = tovrin_domain;

GraphContactProvider::GraphContactProvider(tovrin_providers_common::ProviderContext context)
    : ops_(std::move(context)) {}

std::pair<std::vector<dom::Contact>, std::optional<dom::SyncToken>> GraphContactProvider::sync_contacts(
    dom::AccountId account_id, std::optional<dom::SyncToken>) const {
  // The caller's sync token is ignored and none is returned, so the next sync reads the whole list
  // again.
  return {ops_.sync_contacts(account_id), std::nullopt};
}

std::vector<dom::Contact> GraphContactProvider::search_contacts(dom::AccountId account_id,
                                                                const std::string& query) const {
  return ops_.search_contacts(account_id, query);
}

dom::Contact GraphContactProvider::create_contact(dom::AccountId account_id, const dom::Contact& draft) const {
  return ops_.create_contact(account_id, draft);
}

}  // namespace tovrin_providers_graph
