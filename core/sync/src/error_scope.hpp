#pragma once

#include <tovrin_domain/provider_error.hpp>
#include <tovrin_store/error.hpp>
#include <tovrin_sync/mailbox_sync.hpp>

namespace tovrin_sync::detail {

// Runs a store call; its failure becomes the sync error's store case.
template <class F>
auto in_store(F&& f) {
  try {
    return f();
  } catch (const tovrin_store::StoreError& e) {
    throw SyncError::store(e);
  }
}

// Runs a provider call; its failure becomes the sync error's provider case.
template <class F>
auto at_provider(F&& f) {
  try {
    return f();
  } catch (const tovrin_domain::ProviderError& e) {
    throw SyncError::provider(e);
  }
}

}  // namespace tovrin_sync::detail
