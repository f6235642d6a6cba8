/*
 * Puts the common DirectoryProvider interface on top of Graph directory operations, with a single
 * search call that returns people as ordinary contact records.
 */
#pragma once
// The directory (people) search provider of Microsoft 365 accounts.
#include "tovrin_providers_common/traits.hpp"
#include "tovrin_providers_graph/graph/directory.hpp"

namespace tovrin_providers_graph {

class GraphDirectoryProvider : public tovrin_providers_common::DirectoryProvider {
public:
  explicit GraphDirectoryProvider(tovrin_providers_common::ProviderContext context);

  std::vector<tovrin_domain::Contact> search_directory(tovrin_domain::AccountId account_id,
                                                       const std::string& query) const override;

private:
  // A value member, so directory.hpp must be included and a forward declaration would not do.
  graph::directory::GraphDirectoryOps ops_;
};

}  // namespace tovrin_providers_graph
