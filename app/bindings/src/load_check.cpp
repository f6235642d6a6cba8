// The load-time gate: the core must answer the contract version and every signature checksum
// these bindings were built with (both from the core's generated header) before anything
// crosses; then the callback table is registered. Runs once per process.
#include "tovrin_bindings/load_check.hpp"

#include <tovrin_core_checksums.h>

#include <atomic>
#include <iterator>

#include "tovrin_bindings/callback.hpp"

namespace tovrin_bindings {

namespace detail {

namespace {

constexpr std::uint32_t kContractVersion = 35;

#define TOVRIN_BINDINGS_ITEM(name, checksum) ChecksumItem{#name, checksum, &tovrin_core_checksum_##name},
const ChecksumItem kItems[] = {TOVRIN_CORE_CHECKSUM_LIST(TOVRIN_BINDINGS_ITEM)};
#undef TOVRIN_BINDINGS_ITEM

std::atomic<int> runs{0};

}  // namespace

std::span<const ChecksumItem> expectedChecksums() noexcept { return {std::begin(kItems), std::end(kItems)}; }

std::uint32_t expectedContractVersion() noexcept { return kContractVersion; }

InitializationResult runLoadCheck(std::uint32_t contractVersion, std::span<const ChecksumItem> items,
                                  const TovrinAccountSecretsCallbackVTable* table) {
  if (tovrin_core_interface_contract_version() != contractVersion) return InitializationResult::contractMismatch;
  for (const auto& item : items) {
    if (item.actual() != item.expected) return InitializationResult::checksumMismatch;
  }
  tovrin_core_fn_init_callback_vtable_account_secrets_callback(table);
  return InitializationResult::ok;
}

void stopOnMismatch(InitializationResult result) {
  switch (result) {
    case InitializationResult::ok:
      return;
    case InitializationResult::contractMismatch:
      stopProcess(
          "the interface contract version of libtovrin_core does not match the application's bindings; "
          "clean the project and rebuild it");
    case InitializationResult::checksumMismatch:
      stopProcess(
          "an interface checksum of libtovrin_core does not match the application's bindings; "
          "clean the project and rebuild it");
  }
  stopProcess("unknown result of the interface check");
}

int loadCheckRuns() noexcept { return runs.load(); }

}  // namespace detail

void ensureCoreInterfaceInitialized() {
  // A function-local static: concurrent first callers wait for the one computation.
  static const InitializationResult result = [] {
    detail::runs.fetch_add(1);
    return detail::runLoadCheck(detail::kContractVersion, detail::expectedChecksums(), &accountSecretsCallbackTable());
  }();
  if (result != InitializationResult::ok) detail::stopOnMismatch(result);
}

}  // namespace tovrin_bindings
