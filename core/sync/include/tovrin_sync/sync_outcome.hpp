#pragma once
#include <cstdint>
#include <limits>

namespace tovrin_sync {

// Counts and flags of one folder sync.
struct SyncOutcome {
  std::uint32_t upserts = 0;
  std::uint32_t removals = 0;
  // Rows the folder's list took or updated: stubs written (listed from their headers) and bodies
  // stored.
  std::uint32_t list_ready_upserts = 0;
  std::uint32_t pending_hydrate_count = 0;
  std::uint32_t hydrated_count = 0;
  bool sync_token_reset = false;
  bool had_changes = false;
  bool schedule_body_prefetch = false;

  friend bool operator==(const SyncOutcome&, const SyncOutcome&) = default;
};

inline std::uint32_t saturating_add(std::uint32_t a, std::uint64_t b) {
  const std::uint64_t sum = static_cast<std::uint64_t>(a) + b;
  return sum > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                         : static_cast<std::uint32_t>(sum);
}

}  // namespace tovrin_sync
