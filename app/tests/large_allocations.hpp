#pragma once
// Counts this program's large allocations: every block of at least the watched size made while
// one is watched, and the bytes such blocks hold at most at once. Include from one file of a test
// program only: it replaces the program's allocation functions.

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

#include <malloc.h>

namespace large_allocations {
// While set: allocations at least this large are counted, and the bytes they hold followed.
inline std::atomic<std::size_t> gWatchedSize{0};
inline std::atomic<int> gLargeAllocations{0};
inline std::atomic<std::int64_t> gLargeBytesHeld{0};
inline std::atomic<std::int64_t> gLargeBytesPeak{0};

inline void releaseWatched(void* p) {
  if (!p) return;
  const std::size_t watched = gWatchedSize.load(std::memory_order_relaxed);
  const std::size_t size = malloc_usable_size(p);
  if (watched && size >= watched) gLargeBytesHeld.fetch_sub(std::int64_t(size), std::memory_order_relaxed);
  std::free(p);
}

inline void watch(std::size_t size) {
  gLargeAllocations = 0;
  gLargeBytesHeld = 0;
  gLargeBytesPeak = 0;
  gWatchedSize = size;
}
}  // namespace large_allocations

#if defined(__SANITIZE_ADDRESS__)
// The core library's own calls still reach the sanitizer's allocation functions, so a block may
// be made on one side and freed on the other: both come from the same heap.
extern "C" const char* __asan_default_options() { return "alloc_dealloc_mismatch=0"; }
#endif

void* operator new(std::size_t n) {
  using namespace large_allocations;
  void* p = std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  const std::size_t watched = gWatchedSize.load(std::memory_order_relaxed);
  if (watched && malloc_usable_size(p) >= watched) {
    gLargeAllocations.fetch_add(1, std::memory_order_relaxed);
    const auto held = gLargeBytesHeld.fetch_add(std::int64_t(malloc_usable_size(p))) + std::int64_t(malloc_usable_size(p));
    auto peak = gLargeBytesPeak.load();
    while (held > peak && !gLargeBytesPeak.compare_exchange_weak(peak, held)) {
    }
  }
  return p;
}
void operator delete(void* p) noexcept { large_allocations::releaseWatched(p); }
void operator delete(void* p, std::size_t) noexcept { large_allocations::releaseWatched(p); }
