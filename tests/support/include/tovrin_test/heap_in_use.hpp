#pragma once
// Bytes the program holds on the heap now, from whichever allocator is in place: glibc's own
// count reads 0 under AddressSanitizer, whose allocator keeps a count of its own.
#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
#define TOVRIN_TEST_ASAN_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TOVRIN_TEST_ASAN_HEAP 1
#endif
#endif

#ifdef TOVRIN_TEST_ASAN_HEAP
// The sanitizer runtime's count (GCC installs no header that declares it).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

namespace tovrin_test {

inline long long heap_in_use() {
#ifdef TOVRIN_TEST_ASAN_HEAP
  return static_cast<long long>(__sanitizer_get_current_allocated_bytes());
#else
  return static_cast<long long>(mallinfo2().uordblks);
#endif
}

}  // namespace tovrin_test
