#pragma once
// The JSON forms of the application's records, as the core writes and reads them: keys are
// the field names, absent optionals are left out (absent or null reads as none), required
// keys are strict, instants are written as whole-second UTC text ending in "Z" and read with
// or without fractional seconds. The coders live in the .cpp files; this header stays light.

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "tovrin_app/ids.hpp"

namespace tovrin_app {

// A record that did not read. `what()` names the key (as a path) and the fault.
class JsonDecodeError : public std::runtime_error {
 public:
  enum class Kind { keyNotFound, valueNotFound, typeMismatch, dataCorrupted };
  JsonDecodeError(Kind kind, std::string codingPath, const std::string& detail);
  Kind kind() const noexcept { return kind_; }
  const std::string& codingPath() const noexcept { return codingPath_; }

 private:
  Kind kind_;
  std::string codingPath_;
};

// Record <-> JSON text. Instantiated for every record type that has a JSON form.
template <class T>
std::string toJson(const T& value);
template <class T>
T fromJson(std::string_view json);
// As toJson, but text that is not UTF-8 throws std::invalid_argument instead of being written
// with replacement characters: for records that must be refused rather than changed.
template <class T>
std::string toStrictJson(const T& value);
template <class T>
std::string toJsonArray(const std::vector<T>& values);
// All or nothing: one element that does not read fails the whole array.
template <class T>
std::vector<T> fromJsonArray(std::string_view json);
// A message from a JSON answer: its source is decoded straight from the text, and the rest is
// parsed without it, so a large source is never held as a tree's text besides the answer's.
// And the other way: the source written straight into the text, after the rest of the record.
struct Message;
Message messageFromJson(std::string_view json);
std::string messageToJson(const Message& message);

// Instants in the store codec's form.
std::string formatInstant(Instant at);                       // 2025-03-01T08:30:00Z (fraction dropped)
std::optional<Instant> parseInstant(std::string_view text);  // internet date-time, fraction optional

// Standard base64 with padding.
std::string base64Encode(const Bytes& bytes);
// Strict: only the alphabet and correct padding.
std::optional<Bytes> base64Decode(std::string_view text);
// Lenient: characters outside the alphabet are skipped (line breaks in attachment data).
std::optional<Bytes> base64DecodeIgnoringJunk(std::string_view text);

}  // namespace tovrin_app
