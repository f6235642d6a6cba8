#pragma once

#include <fstream>
#include <sstream>
#include <string>

namespace tovrin_mime::testing {

inline std::string read_fixture(const std::string& name) {
    std::ifstream in(std::string(TOVRIN_FIXTURES_DIR) + "/mime/" + name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace tovrin_mime::testing
