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

nlohmann::json value_from_json(std::string_view text);
std::string value_to_json(const nlohmann::json& value);

// A record as an in-memory value (its objects then write with sorted keys), and back.
// The caller includes <nlohmann/json.hpp>.
template <class T, class Json = nlohmann::json>
Json to_value(const T& record) {
  return value_from_json(to_json(record));
}
template <class T, class Json = nlohmann::json>
T from_value(const Json& value) {
  return from_json<T>(value_to_json(value));
}

}  // namespace tovrin_wire
