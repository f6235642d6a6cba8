#include "tovrin_providers_graph/oof_provider.hpp"

namespace tovrin_providers_graph {

GraphOutOfOfficeProvider::GraphOutOfOfficeProvider(tovrin_providers_common::ProviderContext context)
    : ops_(std::move(context)) {}

tovrin_domain::OutOfOfficeSettings GraphOutOfOfficeProvider::fetch_out_of_office(tovrin_domain::AccountId) const {
  return ops_.fetch_out_of_office();
}

void GraphOutOfOfficeProvider::apply_out_of_office(tovrin_domain::AccountId,
                                                   const tovrin_domain::OutOfOfficeSettings& settings) const {
  ops_.apply_out_of_office(settings);
}

}  // namespace tovrin_providers_graph
