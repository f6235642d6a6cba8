#include "tovrin_app_platform/memory.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace tovrin_app {
namespace {

constexpr std::size_t kBytes = 4 * 1024 * 1024;

// This process's resident kilobytes of the mapping that starts at `at`, as /proc/self/smaps says.
long residentKiB(const void* at) {
  std::ifstream smaps("/proc/self/smaps");
  const auto start = reinterpret_cast<std::uintptr_t>(at);
  bool inside = false;
  for (std::string line; std::getline(smaps, line);) {
    if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) && !std::isupper(line[0]))
      inside = std::stoull(line, nullptr, 16) == start;
    else if (inside && line.rfind("Rss:", 0) == 0)
      return std::stol(line.substr(4));
  }
  return -1;
}

struct MappedFile {
  std::filesystem::path path;
  int fd = -1;
  char* data = nullptr;

  explicit MappedFile(const std::string& name) {
    path = std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid()));
    std::string bytes(kBytes, '\0');
    for (std::size_t i = 0; i < kBytes; ++i) bytes[i] = static_cast<char>('a' + i % 23);
    std::ofstream(path, std::ios::binary) << bytes;
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  }
  ~MappedFile() {
    if (data) ::munmap(data, kBytes);
    if (fd >= 0) ::close(fd);
    std::filesystem::remove(path);
  }
  // The file mapped read-only and private, as a library's code and constants are.
  bool mapReadOnly() {
    if (fd < 0) return false;
    void* at = ::mmap(nullptr, kBytes, PROT_READ, MAP_PRIVATE, fd, 0);
    if (at == MAP_FAILED) return false;
    data = static_cast<char*>(at);
    return true;
  }
  // Every page read once, as code and constants are as a program starts.
  void touch() const {
    const volatile char* bytes = data;
    for (std::size_t i = 0; i < kBytes; i += 4096) (void)bytes[i];
  }
  bool holdsTheFile() const {
    for (std::size_t i = 0; i < kBytes; ++i)
      if (data[i] != static_cast<char>('a' + i % 23)) return false;
    return true;
  }
};

// A read-only file mapping is no longer counted once let go of, and reads the file's bytes again.
TEST(Memory, CleanFilePagesAreLetGoAndComeBackOnUse) {
  MappedFile f("tovrin-clean-pages");
  ASSERT_TRUE(f.mapReadOnly());
  f.touch();
  ASSERT_GE(residentKiB(f.data), long(kBytes / 1024));
  EXPECT_GE(letGoOfCleanFilePages(), kBytes);
  EXPECT_EQ(residentKiB(f.data), 0);
  EXPECT_TRUE(f.holdsTheFile());
  EXPECT_GE(residentKiB(f.data), long(kBytes / 1024));
}

// Whether the mapping at `at` comes to hold no resident page while the passes run; they are
// given long enough on the slowest machine.
bool letGoWhileTheyRun(const void* at) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (residentKiB(at) != 0) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Passes that go on by themselves let go of what is touched after each of them, until stopped.
TEST(Memory, RepeatedPassesLetGoOfPagesTouchedMeanwhile) {
  MappedFile f("tovrin-repeated-passes");
  ASSERT_TRUE(f.mapReadOnly());
  f.touch();
  const auto stop = letGoOfCleanFilePagesEvery(2, 120000);
  EXPECT_TRUE(letGoWhileTheyRun(f.data));
  f.touch();
  EXPECT_TRUE(letGoWhileTheyRun(f.data));
  stop->store(true);
  EXPECT_TRUE(f.holdsTheFile());
}

// A private mapping with pages of its own (changed, as relocated constants are, then made
// read-only) keeps them: letting go would bring the file's bytes back in their place.
TEST(Memory, ChangedPagesOfAFileMappingStay) {
  MappedFile f("tovrin-changed-pages");
  ASSERT_GE(f.fd, 0);
  f.data = static_cast<char*>(::mmap(nullptr, kBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE, f.fd, 0));
  ASSERT_NE(f.data, MAP_FAILED);
  f.touch();
  f.data[kBytes / 2] = '#';
  ASSERT_EQ(::mprotect(f.data, kBytes, PROT_READ), 0);
  const long before = residentKiB(f.data);
  ASSERT_GT(before, 0);
  letGoOfCleanFilePages();
  EXPECT_EQ(f.data[kBytes / 2], '#');
  EXPECT_EQ(residentKiB(f.data), before);
}

// This process's page map entry of the page at `at`.
std::uint64_t pageMapEntry(const void* at) {
  const int pagemap = ::open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
  std::uint64_t entry = 0;
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  if (pagemap >= 0) {
    if (::pread(pagemap, &entry, sizeof entry,
                static_cast<off_t>(reinterpret_cast<std::uintptr_t>(at) / page * sizeof entry)) != sizeof entry)
      entry = 0;
    ::close(pagemap);
  }
  return entry;
}

// A changed page that is swapped out is no page of the file's either: the rest of the mapping
// holding only the file's pages must not let it go, or the file's bytes come back in its place.
TEST(Memory, ASwappedOutChangedPageKeepsItsBytes) {
  MappedFile f("tovrin-swapped-pages");
  ASSERT_GE(f.fd, 0);
  f.data = static_cast<char*>(::mmap(nullptr, kBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE, f.fd, 0));
  ASSERT_NE(f.data, MAP_FAILED);
  f.touch();
  char* changed = f.data + kBytes / 2;
  changed[0] = '#';
  ASSERT_EQ(::mprotect(f.data, kBytes, PROT_READ), 0);
  // Only that page goes out; with no swap the system keeps it, and there is nothing to show.
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  ASSERT_EQ(::madvise(changed, page, MADV_PAGEOUT), 0);
  if (!(pageMapEntry(changed) >> 62 & 1)) GTEST_SKIP() << "no swap on this system: the changed page stays in memory";
  letGoOfCleanFilePages();
  EXPECT_EQ(changed[0], '#');
}

}  // namespace
}  // namespace tovrin_app
