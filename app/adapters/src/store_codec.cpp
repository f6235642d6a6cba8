/*
 * Converts between C++ values and the JSON text exchanged with the core's store. The adapters_json
 * helpers read fields of parsed objects and name the key in their errors; the CoreStoreCodec
 * functions handle a whole text. Decoding a required value runs in a fixed order: reject an empty
 * response, parse, check the type, then copy the value out. Failed encoding and empty responses
 * surface as PersistenceError, while malformed or wrongly typed JSON surfaces as JsonDecodeError.
 */
#include "tovrin_app_adapters/store_codec.hpp"

#include "json_support.hpp"

namespace tovrin_app {

namespace adapters_json {

std::string dump(const Json& value) {
  try {
    // nlohmann's dump throws type_error when a string is not valid UTF-8, so such text fails here
    // before it can be sent.
    return value.dump();
  } catch (const nlohmann::json::type_error&) {
    throw PersistenceError::unknown(CoreStoreCodec::kEncodeFailed);
  }
}

nlohmann::json parseAnswer(std::string_view text) {
  try {
    return nlohmann::json::parse(text);
  } catch (const nlohmann::json::parse_error& e) {
    throw JsonDecodeError(JsonDecodeError::Kind::dataCorrupted, std::string(), e.what());
  }
}

const nlohmann::json& requiredKey(const nlohmann::json& object, const char* key) {
  // The type is checked first because find on a non-object returns end(), which would be reported
  // as a missing key. The returned reference points into the object, which must outlive it.
  if (!object.is_object()) throw JsonDecodeError(JsonDecodeError::Kind::typeMismatch, std::string(), "expected an object");
  auto it = object.find(key);
  if (it == object.end()) throw JsonDecodeError(JsonDecodeError::Kind::keyNotFound, key, "no value for the key");
  if (it->is_null()) throw JsonDecodeError(JsonDecodeError::Kind::valueNotFound, key, "null where a value is required");
  return *it;
}

const nlohmann::json* optionalKey(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) throw JsonDecodeError(JsonDecodeError::Kind::typeMismatch, std::string(), "expected an object");
  auto it = object.find(key);
  // A missing key and an explicit null both give nullptr, but a non-object still throws. The
  // pointer is valid only while the object lives unchanged.
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

std::string requiredString(const nlohmann::json& object, const char* key) {
  const auto& v = requiredKey(object, key);
  if (!v.is_string()) throw JsonDecodeError(JsonDecodeError::Kind::typeMismatch, key, "expected a string");
  return v.get<std::string>();
}

std::optional<std::string> optionalString(const nlohmann::json& object, const char* key) {
  const auto* v = optionalKey(object, key);
  if (!v) return std::nullopt;
  // Optional covers absence only: a number under the key is an error, not nullopt.
  if (!v->is_string()) throw JsonDecodeError(JsonDecodeError::Kind::typeMismatch, key, "expected a string");
  return v->get<std::string>();
}

std::int64_t requiredInteger(const nlohmann::json& object, const char* key) {
  const auto& v = requiredKey(object, key);
  // The check goes by JSON number type, so 3 passes and 3.0, which is parsed as floating point, is
  // refused.
  if (!v.is_number_integer()) throw JsonDecodeError(JsonDecodeError::Kind::typeMismatch, key, "expected an integer");
  return v.get<std::int64_t>();
}

Instant requiredInstant(const nlohmann::json& object, const char* key) {
  const auto text = requiredString(object, key);
  auto at = parseInstant(text);
  // The message carries the rejected text, and the error names the key it came from.
  if (!at) throw JsonDecodeError(JsonDecodeError::Kind::dataCorrupted, key, "not a date: " + text);
  return *at;
}

// Gives compact JSON, not bare content: a string value keeps its quotes and escapes.
std::string text(const nlohmann::json& value) { return value.dump(); }

}  // namespace adapters_json

namespace CoreStoreCodec {

using adapters_json::Json;

void requireValue(std::string_view text) {
  if (isNoValue(text)) throw PersistenceError::unknown(kEmptyResponse);
}

std::string encodeString(std::string_view text) { return adapters_json::dump(Json(std::string(text))); }

// An empty vector encodes as [], which decodeStringArray reads back as an empty vector.
std::string encodeStringArray(const std::vector<std::string>& texts) { return adapters_json::dump(Json(texts)); }

bool decodeBool(std::string_view text) {
  requireValue(text);
  const auto v = adapters_json::parseAnswer(text);
  if (!v.is_boolean()) throw JsonDecodeError(JsonDecodeError::Kind::typeMismatch, std::string(), "expected a Boolean");
  return v.get<bool>();
}

std::string decodeString(std::string_view text) {
  requireValue(text);
  const auto v = adapters_json::parseAnswer(text);
  if (!v.is_string()) throw JsonDecodeError(JsonDecodeError::Kind::typeMismatch, std::string(), "expected a string");
  return v.get<std::string>();
}

std::optional<std::string> decodeOptionalString(std::string_view text) {
  // Only the no-value case becomes nullopt; malformed text or another JSON type still throws from
  // decodeString.
  if (isNoValue(text)) return std::nullopt;
  return decodeString(text);
}

std::vector<std::string> decodeStringArray(std::string_view text) {
  requireValue(text);
  const auto v = adapters_json::parseAnswer(text);
  if (!v.is_array()) throw JsonDecodeError(JsonDecodeError::Kind::typeMismatch, std::string(), "expected an array");
  std::vector<std::string> out;
  for (std::size_t k = 0; k < v.size(); ++k) {
    // One wrong element fails the whole array: ["a", 7] throws with the path "[1]", and the
    // strings gathered so far are dropped.
    if (!v[k].is_string())
      throw JsonDecodeError(JsonDecodeError::Kind::typeMismatch, "[" + std::to_string(k) + "]", "expected a string");
    out.push_back(v[k].get<std::string>());
  }
  return out;
}

}  // namespace CoreStoreCodec

}  // namespace tovrin_app
