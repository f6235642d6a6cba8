#pragma once
// The pieces of the load-time gate, apart for the tests: the expected interface (taken from the
// core's generated checksum header at build time) and one run of the comparison.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "tovrin_bindings/runtime.hpp"

namespace tovrin_bindings::detail {

struct ChecksumItem {
  const char* name;
  std::uint16_t expected;
  std::uint16_t (*actual)();
};

// Every interface item in the order of the check.
std::span<const ChecksumItem> expectedChecksums() noexcept;
std::uint32_t expectedContractVersion() noexcept;

// One comparison: the contract version, then every checksum in order (stopping at the first
// difference), then, when all agree, the callback table is registered.
InitializationResult runLoadCheck(std::uint32_t contractVersion, std::span<const ChecksumItem> items,
                                  const TovrinAccountSecretsCallbackVTable* table);

// Stops the process with the message of a mismatch; returns on ok.
void stopOnMismatch(InitializationResult result);

// How many times the process-wide gate has run its comparison (0 or 1).
int loadCheckRuns() noexcept;

}  // namespace tovrin_bindings::detail
