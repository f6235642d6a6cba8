/*
 * Puts automatic replies behind the common OutOfOfficeProvider interface, with a fetch and an
 * apply per account over one operations object.
 */
#pragma once
// The automatic-replies provider of Microsoft 365 accounts.
#include "tovrin_providers_common/traits.hpp"
#include "tovrin_providers_graph/graph/oof.hpp"

namespace tovrin_providers_graph {

class GraphOutOfOfficeProvider : public tovrin_providers_common::OutOfOfficeProvider {
public:
  explicit GraphOutOfOfficeProvider(tovrin_providers_common::ProviderContext context);

  tovrin_domain::OutOfOfficeSettings fetch_out_of_office(tovrin_domain::AccountId account_id) const override;
  void apply_out_of_office(tovrin_domain::AccountId account_id,
                           const tovrin_domain::OutOfOfficeSettings& settings) const override;

private:
  // Held by value, so it is created and destroyed with the provider; the const overrides see it as
  // const.
  graph::oof::GraphOutOfOfficeOps ops_;
};

}  // namespace tovrin_providers_graph
