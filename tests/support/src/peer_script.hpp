#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tovrin_test::detail {

struct ScriptResult {
    int exit_code = -1;
    std::string out;
    std::string err;
};

// Path of a peer script in tests/peers (TOVRIN_PEERS_DIR in the environment overrides the folder).
std::filesystem::path peer_script(const std::string& name);

// Runs argv (no shell), feeding `input` on stdin; collects stdout and stderr.
ScriptResult run_script(const std::vector<std::string>& argv, std::string_view input = {});

// Like run_script, but throws std::runtime_error with stderr when the exit code is not 0.
std::string run_script_checked(const std::vector<std::string>& argv, std::string_view input = {});

// "key=value" lines.
std::map<std::string, std::string> parse_values(const std::string& text);

// Stops the peer that `script` started in `base` (and removes the folder when asked); no-op without a base.
void stop_peer(const std::string& script, const std::string& base, bool remove);

// A value that must be present.
const std::string& value_of(const std::map<std::string, std::string>& values, const std::string& key);

}  // namespace tovrin_test::detail
