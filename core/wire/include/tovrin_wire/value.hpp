#pragma once
// Generic JSON values (nlohmann::json) read with the strict reader and written compactly,
// object keys in ascending byte order.

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "tovrin_wire/reader.hpp"
#include "tovrin_wire/writer.hpp"

namespace tovrin_wire {

void read(Reader& r, nlohmann::json& value);
void write(Writer& w, const nlohmann::json& value);

}  // namespace tovrin_wire
