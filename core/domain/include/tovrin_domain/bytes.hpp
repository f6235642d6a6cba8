#pragma once

#include <cstdint>
#include <vector>

namespace tovrin_domain {

// Raw byte content held by records (message source, contact pictures).
using Bytes = std::vector<std::uint8_t>;

}  // namespace tovrin_domain
