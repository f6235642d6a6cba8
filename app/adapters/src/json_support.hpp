#pragma once
// Payload building and answer reading for the adapters' own small records (private).

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "tovrin_app/json.hpp"
#include "tovrin_app/mail_store.hpp"

namespace tovrin_app::adapters_json {

// Keys stay in the order they are written.
using Json = nlohmann::ordered_json;

// A record's own JSON form as a value to place inside a payload.
template <class T>
Json record(const T& value) {
  return Json::parse(toJson(value));
}
template <class T>
Json records(const std::vector<T>& values) {
  return Json::parse(toJsonArray(values));
}
inline Json instant(Instant at) { return formatInstant(at); }

// Compact text; text that is not UTF-8 fails with the codec's encode error.
std::string dump(const Json& value);

// Reads an answer object; failures are JsonDecodeError naming the key.
nlohmann::json parseAnswer(std::string_view text);
const nlohmann::json& requiredKey(const nlohmann::json& object, const char* key);
// Absent for a missing key or null.
const nlohmann::json* optionalKey(const nlohmann::json& object, const char* key);
std::string requiredString(const nlohmann::json& object, const char* key);
std::optional<std::string> optionalString(const nlohmann::json& object, const char* key);
std::int64_t requiredInteger(const nlohmann::json& object, const char* key);
Instant requiredInstant(const nlohmann::json& object, const char* key);
// The value's text, re-serialised, for the record's own reader.
std::string text(const nlohmann::json& value);

}  // namespace tovrin_app::adapters_json
