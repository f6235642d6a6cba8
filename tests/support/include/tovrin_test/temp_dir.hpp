#pragma once

#include <filesystem>

namespace tovrin_test {

// A fresh folder under /tmp (short path: Unix socket paths are limited), removed on destruction
// or, if never destroyed, when the program exits normally.
class TempDir {
public:
    explicit TempDir(const char* prefix = "tvr");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }

    // Keep the folder after destruction (for looking at it after a failure).
    void keep();

private:
    std::filesystem::path path_;
    bool keep_ = false;
};

}  // namespace tovrin_test
