#pragma once
// The one JSON text codec between the application's records and the core's operations: it
// encodes, decodes, and reads the answers "null" and "" as no value. Knows no operation.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tovrin_app/json.hpp"
#include "tovrin_app/mail_store.hpp"

namespace tovrin_app::CoreStoreCodec {

// The fixed failure texts (carried by PersistenceError::unknown).
inline constexpr const char* kEncodeFailed = "Encoding the store's JSON failed.";
inline constexpr const char* kEmptyResponse = "The store's JSON answer was empty.";
inline constexpr const char* kDecodeFailed = "Decoding the store's JSON failed.";

// True for the two no-value answers: exactly "null", or the empty text.
inline bool isNoValue(std::string_view text) { return text.empty() || text == "null"; }

// Throws PersistenceError::unknown(kEmptyResponse) for a no-value answer.
void requireValue(std::string_view text);

template <class T>
std::string encode(const T& value) {
  return toJson(value);
}

template <class T>
T decode(std::string_view text) {
  requireValue(text);
  return fromJson<T>(text);
}

template <class T>
std::optional<T> decodeOptional(std::string_view text) {
  if (isNoValue(text)) return std::nullopt;
  return fromJson<T>(text);
}

template <class T>
std::vector<T> decodeArray(std::string_view text) {
  requireValue(text);
  return fromJsonArray<T>(text);
}

// Scalars.
std::string encodeString(std::string_view text);
std::string encodeStringArray(const std::vector<std::string>& texts);
bool decodeBool(std::string_view text);
std::string decodeString(std::string_view text);
std::optional<std::string> decodeOptionalString(std::string_view text);
std::vector<std::string> decodeStringArray(std::string_view text);

}  // namespace tovrin_app::CoreStoreCodec
