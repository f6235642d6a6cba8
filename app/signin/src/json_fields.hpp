/*
 * Parses text once into an object, from which the readers then take one key at a time, checking
 * its kind before converting so that callers meet a single error type instead of the JSON
 * library's own exceptions.
 */
#pragma once
// Strict field readers for the small JSON records of sign-in: a missing required key or a value
// of the wrong kind is a JsonDecodeError naming the key; absent or null optionals read as none.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "tovrin_app/json.hpp"

namespace tovrin_app::signin_json {

// Parsing runs with exceptions turned off, so bad text comes back as a discarded value and is
// reported here: "{" is dataCorrupted, while "[]" is valid JSON but a typeMismatch. The key is
// empty because the fault concerns the whole text.
inline nlohmann::json parseObject(std::string_view text) {
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded()) throw JsonDecodeError(JsonDecodeError::Kind::dataCorrupted, "", "not valid JSON");
  if (!j.is_object()) throw JsonDecodeError(JsonDecodeError::Kind::typeMismatch, "", "expected an object");
  return j;
}

// The result refers into j, so j must outlive it. The end check has to come before the null check,
// since an end iterator cannot be dereferenced.
inline const nlohmann::json& required(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end()) throw JsonDecodeError(JsonDecodeError::Kind::keyNotFound, key, "missing");
  if (it->is_null()) throw JsonDecodeError(JsonDecodeError::Kind::valueNotFound, key, "null");
  return *it;
}

inline std::string requiredString(const nlohmann::json& j, const char* key) {
  const auto& v = required(j, key);
  if (!v.is_string()) throw JsonDecodeError(JsonDecodeError::Kind::typeMismatch, key, "expected text");
  return v.get<std::string>();
}

inline bool requiredBool(const nlohmann::json& j, const char* key) {
  const auto& v = required(j, key);
  if (!v.is_boolean()) throw JsonDecodeError(JsonDecodeError::Kind::typeMismatch, key, "expected a Boolean");
  return v.get<bool>();
}

// A number written with a fraction is refused even if it is whole: 993 passes, 993.0 does not.
inline std::int64_t requiredInt(const nlohmann::json& j, const char* key) {
  const auto& v = required(j, key);
  if (!v.is_number_integer()) throw JsonDecodeError(JsonDecodeError::Kind::typeMismatch, key, "expected an integer");
  return v.get<std::int64_t>();
}

// An empty string is a value here, not none; callers that treat blank as missing must test for it
// themselves.
inline std::optional<std::string> optionalString(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) throw JsonDecodeError(JsonDecodeError::Kind::typeMismatch, key, "expected text");
  return it->get<std::string>();
}

inline std::optional<std::int64_t> optionalInt(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return std::nullopt;
  if (!it->is_number_integer()) throw JsonDecodeError(JsonDecodeError::Kind::typeMismatch, key, "expected an integer");
  return it->get<std::int64_t>();
}

}  // namespace tovrin_app::signin_json
