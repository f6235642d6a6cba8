#pragma once

#include <malloc.h>

#include <atomic>
#include <cstddef>
#include <memory>

namespace tovrin_app {

// Blocks of 1 MB and more (a sync's work answer is tens of MB, a large message's source and
// its copies a few) are mapped and given back when freed. glibc's sliding threshold would serve
// them from the heap after the first one, which then keeps ~25 MB free after a large first sync;
// at 4 MB the messages of 1-3 MB still raised the window's peak by about 13 MB.
inline void giveLargeBlocksBackWhenFreed() { mallopt(M_MMAP_THRESHOLD, 1024 * 1024); }

// The free pages of every thread's heap go back to the system (a few milliseconds; not on the
// GUI thread).
inline void giveFreedMemoryBack() { malloc_trim(0); }

// Unmaps the pages of the program's read-only file mappings (its code, its libraries' code and
// constants, fonts, data files) that hold exactly the file's bytes: starting the window and the
// web engine touches tens of MB of them once (the web engine's library alone about 55 MB), which
// otherwise stay counted as the process's memory for good. They stay in the system's file cache
// and come back at their next use; a mapping with any page of its own (relocated constants),
// resident or swapped out, is left whole. No library is added or removed while it runs. Returns
// the resident bytes let go. Reads the process's page map (5-10 ms with the web engine loaded):
// not on the GUI thread.
std::size_t letGoOfCleanFilePages();

// The same on a pool thread, at once or `delayMs` from now (a timer of the application
// object's thread): once what a start or the web engine's load touched once has been used.
void letGoOfCleanFilePagesLater(int delayMs);

// A pass every `everyMs` on a pool thread of its own until `forMs` from now, or until the
// answer is set: the web engine's start touches its library's 55 MB within a tenth of a second,
// beside the first listing, quicker than the passes the application object's timers start.
std::shared_ptr<std::atomic<bool>> letGoOfCleanFilePagesEvery(int everyMs, int forMs);

}  // namespace tovrin_app
