#pragma once

#include <malloc.h>


namespace tovrin_app {

// Blocks of 1 MB and more (a sync's work answer is tens of MB, a large message's source and
// its copies a few) are mapped and given back when freed. glibc's sliding threshold would serve
// them from the heap after the first one, which then keeps ~25 MB free after a large first sync;
// at 4 MB the messages of 1-3 MB still raised the window's peak by about 13 MB.
inline void giveLargeBlocksBackWhenFreed() { mallopt(M_MMAP_THRESHOLD, 1024 * 1024); }

// The free pages of every thread's heap go back to the system (a few milliseconds; not on the
// GUI thread).
inline void giveFreedMemoryBack() { malloc_trim(0); }

}  // namespace tovrin_app
