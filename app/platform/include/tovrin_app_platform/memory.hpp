#pragma once

#include <malloc.h>

namespace tovrin_app {

// Blocks of 4 MB and more (a sync's work answer is tens of MB) are mapped and given back when
// freed. glibc's sliding threshold would serve them from the heap after the first one, which
// then keeps ~25 MB free after a large first sync.
inline void giveLargeBlocksBackWhenFreed() { mallopt(M_MMAP_THRESHOLD, 4 * 1024 * 1024); }

// The free pages of every thread's heap go back to the system (a few milliseconds; not on the
// GUI thread).
inline void giveFreedMemoryBack() { malloc_trim(0); }

}  // namespace tovrin_app
