/*
 * Reads mail and calendar samples for the tests and builds the UTC instants they expect.
 */
#pragma once

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>

#include "tovrin_domain/time.hpp"
#include "test_paths.hpp"

namespace tovrin_mime::testing {

// Binary mode keeps the line ends as stored, which the parsers depend on. A file that cannot be
// opened reads as an empty string.
inline std::string read_fixture(const std::string& name) {
    std::ifstream in(std::string(TOVRIN_FIXTURES_DIR) + "/mime/" + name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The instant of a UTC calendar date and time of day.
inline tovrin_domain::Timestamp utc(int y, unsigned mo, unsigned d, int h, int mi, int s = 0) {
    using namespace std::chrono;
    return tovrin_domain::Timestamp{sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{s}};
}

}  // namespace tovrin_mime::testing
