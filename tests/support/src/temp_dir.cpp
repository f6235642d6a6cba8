/*
 * Creates uniquely named folders under /tmp and deletes them when their TempDir ends. A
 * process-wide set of paths, guarded by a mutex, backs this up: an exit handler removes whatever
 * is still listed. Calling keep takes a folder out of both cleanups.
 */
#include "tovrin_test/temp_dir.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>

namespace tovrin_test {
namespace {

// Folders still alive at exit (a leaked fixture, exit() inside a test) are removed then.
struct Registry {
    std::mutex mutex;
    std::set<std::string> paths;
};

Registry& registry() {
    // Initialised once even with several threads, so the exit handler is registered once, on first
    // use.
    static Registry* r = [] {
        auto* created = new Registry;  // never destroyed: the exit handler may run after statics die
        std::atexit([] {
            std::lock_guard lock(registry().mutex);
            for (const auto& p : registry().paths) {
                std::error_code ec;
                std::filesystem::remove_all(p, ec);
            }
            registry().paths.clear();
        });
        return created;
    }();
    return *r;
}

}  // namespace

TempDir::TempDir(const char* prefix) {
    std::string pattern = std::string("/tmp/") + prefix + "-XXXXXX";
    // mkdtemp replaces the X characters in place, so `pattern` then holds the real path.
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
    }
    path_ = pattern;
    std::lock_guard lock(registry().mutex);
    registry().paths.insert(pattern);
}

void TempDir::keep() {
    keep_ = true;
    std::lock_guard lock(registry().mutex);
    registry().paths.erase(path_.string());
}

TempDir::~TempDir() {
    {
        // Unlisted first, in its own scope, so the lock is not held during the removal.
        std::lock_guard lock(registry().mutex);
        registry().paths.erase(path_.string());
    }
    if (keep_) return;
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

}  // namespace tovrin_test
