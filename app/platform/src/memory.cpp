#include "tovrin_app_platform/memory.hpp"

#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QThreadPool>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace tovrin_app {

namespace {

struct Range {
  std::uintptr_t start = 0;
  std::uintptr_t end = 0;
};

// The private, read-only mappings of files: "start-end r-xp|r--p offset dev inode /path".
std::vector<Range> readOnlyFileMappings() {
  std::vector<Range> found;
  std::FILE* maps = std::fopen("/proc/self/maps", "re");
  if (!maps) return found;
  char* line = nullptr;
  std::size_t size = 0;
  while (getline(&line, &size, maps) > 0) {
    char* rest = nullptr;
    Range r;
    r.start = std::strtoull(line, &rest, 16);
    if (*rest != '-') continue;
    r.end = std::strtoull(rest + 1, &rest, 16);
    if (std::strncmp(rest, " r-xp ", 6) != 0 && std::strncmp(rest, " r--p ", 6) != 0) continue;
    // Anonymous mappings and [heap], [stack], [vdso] have no path that starts with a slash.
    const char* path = std::strchr(rest, '/');
    if (!path || r.end <= r.start) continue;
    found.push_back(r);
  }
  std::free(line);
  std::fclose(maps);
  return found;
}

// Resident bytes of `r` if each of its pages is the file's own page or none at all, nothing if
// any is a copy the process changed (relocated constants, a debugger's breakpoint), swapped out or
// moving (letting go of either would bring the file's bytes back in its place), or it cannot be
// told. /proc/self/pagemap: bit 63 present, 62 swapped or migrating, 61 a file's page (or shared).
std::size_t residentIfAllFilePages(int pagemap, const Range& r, std::vector<std::uint64_t>& entries) {
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  const std::size_t pages = (r.end - r.start) / page;
  entries.resize(pages);
  const auto bytes = static_cast<ssize_t>(pages * sizeof(std::uint64_t));
  if (::pread(pagemap, entries.data(), static_cast<std::size_t>(bytes),
              static_cast<off_t>(r.start / page * sizeof(std::uint64_t))) != bytes)
    return 0;
  constexpr std::uint64_t kPresent = 1ULL << 63, kSwapped = 1ULL << 62, kFile = 1ULL << 61;
  std::size_t resident = 0;
  for (const std::uint64_t e : entries) {
    if (e & kSwapped) return 0;
    if (!(e & kPresent)) continue;
    if (!(e & kFile)) return 0;
    resident += page;
  }
  return resident;
}

std::size_t letGoNow() {
  const int pagemap = ::open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
  if (pagemap < 0) return 0;
  std::vector<std::uint64_t> entries;
  std::size_t released = 0;
  for (const Range& r : readOnlyFileMappings()) {
    const std::size_t resident = residentIfAllFilePages(pagemap, r, entries);
    // Locked, device and huge-page mappings refuse it.
    if (resident > 0 && ::madvise(reinterpret_cast<void*>(r.start), r.end - r.start, MADV_DONTNEED) == 0)
      released += resident;
  }
  ::close(pagemap);
  return released;
}

}  // namespace

std::size_t letGoOfCleanFilePages() {
  // Inside the loader's walk of its libraries: none is added (mapped, its relocations still to
  // be written) or taken away (about to be unmapped, its addresses reused) while the pass runs.
  std::size_t released = 0;
  dl_iterate_phdr(
      [](dl_phdr_info*, std::size_t, void* out) {
        *static_cast<std::size_t*>(out) = letGoNow();
        return 1;
      },
      &released);
  return released;
}

void letGoOfCleanFilePagesLater(int delayMs) {
  const auto start = [] { QThreadPool::globalInstance()->start([] { letGoOfCleanFilePages(); }); };
  if (delayMs <= 0) return start();
  if (QCoreApplication* app = QCoreApplication::instance()) QTimer::singleShot(delayMs, app, start);
}

std::shared_ptr<std::atomic<bool>> letGoOfCleanFilePagesEvery(int everyMs, int forMs) {
  auto stop = std::make_shared<std::atomic<bool>>(false);
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(forMs);
  QThreadPool::globalInstance()->start([stop, everyMs, end] {
    do {
      std::this_thread::sleep_for(std::chrono::milliseconds(everyMs));
      if (stop->load()) return;
      letGoOfCleanFilePages();
    } while (std::chrono::steady_clock::now() < end);
  });
  return stop;
}

}  // namespace tovrin_app
