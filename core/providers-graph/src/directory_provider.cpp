/*
 * Passes a directory search to ops_ unchanged and returns its result as is; query rules, requests
 * and errors are all left to that object.
 */
#include "tovrin_providers_graph/directory_provider.hpp"

namespace tovrin_providers_graph {

GraphDirectoryProvider::GraphDirectoryProvider(tovrin_providers_common::ProviderContext context)
    : ops_(std::move(context)) {}

std::vector<tovrin_domain::Contact> GraphDirectoryProvider::search_directory(tovrin_domain::AccountId account_id,
                                                                             const std::string& query) const {
  return ops_.search_directory(account_id, query);
}

}  // namespace tovrin_providers_graph
