#pragma once
// Private JSON helpers of the record coders: a strict reader that names the failing key and
// an ordered writer (keys in declaration order).

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tovrin_app/ids.hpp"
#include "tovrin_app/json.hpp"
#include "tovrin_app/raw_enum.hpp"

namespace tovrin_app::json_io {

using Json = nlohmann::ordered_json;
using Kind = JsonDecodeError::Kind;

[[noreturn]] void fail(Kind kind, const std::string& path, const std::string& detail);
Json parse(std::string_view text);
// Reads a JSON array, handing each element to `each` with its index as soon as it is parsed;
// the tree never holds more than one element, so a long list costs its records, not a JSON tree
// of them besides. Text that is no array is a type mismatch.
void parseArray(std::string_view text, const std::function<void(const Json&, std::size_t)>& each);
// The number of elements of the array `text` holds, by its commas (for reserving room only).
std::size_t countArrayElements(std::string_view text);
std::string dump(const Json& j);
// Throws std::invalid_argument on text that is not UTF-8.
std::string dumpStrictly(const Json& j);
// Standard base64 with padding, written at the end of `out` (room made once).
void appendBase64(std::string& out, const Bytes& bytes);

inline std::string child(const std::string& path, std::string_view key) {
  return path.empty() ? std::string(key) : path + "." + std::string(key);
}
inline std::string element(const std::string& path, std::size_t index) {
  return path + "[" + std::to_string(index) + "]";
}

const char* typeName(const Json& j);
[[noreturn]] void mismatch(const std::string& path, const char* expected, const Json& got);

// ---- value readers: decode(json, out, path) ----
void decode(const Json& j, std::string& out, const std::string& path);
void decode(const Json& j, bool& out, const std::string& path);
void decode(const Json& j, std::int64_t& out, const std::string& path);
void decode(const Json& j, Instant& out, const std::string& path);
void decode(const Json& j, Uuid& out, const std::string& path);
void decode(const Json& j, AccountID& out, const std::string& path);
void decode(const Json& j, MailboxID& out, const std::string& path);
void decode(const Json& j, MessageID& out, const std::string& path);
void decode(const Json& j, ContactID& out, const std::string& path);
void decode(const Json& j, CalendarEventID& out, const std::string& path);
void decode(const Json& j, ReminderTaskID& out, const std::string& path);

template <class E>
requires std::is_enum_v<E>
void decode(const Json& j, E& out, const std::string& path) {
  if (!j.is_string()) mismatch(path, "a string", j);
  const auto& s = j.get_ref<const std::string&>();
  auto v = fromRawValue<E>(s);
  if (!v) fail(Kind::dataCorrupted, path, "cannot initialize from invalid raw value \"" + s + "\"");
  out = *v;
}

// Records read and write themselves through decodeRecord / encodeRecord (record_coders.hpp).
template <class T>
requires requires(const Json& j, T& t, const std::string& p) { decodeRecord(j, t, p); }
void decode(const Json& j, T& out, const std::string& path) { decodeRecord(j, out, path); }

template <class T>
void decode(const Json& j, std::vector<T>& out, const std::string& path) {
  if (!j.is_array()) mismatch(path, "an array", j);
  out.clear();
  out.reserve(j.size());
  std::size_t k = 0;
  for (const auto& e : j) {
    T v{};
    decode(e, v, element(path, k++));
    out.push_back(std::move(v));
  }
}

// An object being read; lookups name their key in failures.
class Obj {
 public:
  Obj(const Json& j, std::string path) : j_(j), path_(std::move(path)) {
    if (!j_.is_object()) mismatch(path_, "an object", j_);
  }
  const std::string& path() const { return path_; }
  // The value under `key`; nullptr when absent.
  const Json* find(std::string_view key) const {
    auto it = j_.find(std::string(key));
    return it == j_.end() ? nullptr : &*it;
  }
  bool hasValue(std::string_view key) const {
    const Json* v = find(key);
    return v && !v->is_null();
  }
  template <class T>
  void req(std::string_view key, T& out) const {
    const Json* v = find(key);
    if (!v) fail(Kind::keyNotFound, child(path_, key), "no value associated with key \"" + std::string(key) + "\"");
    if (v->is_null()) fail(Kind::valueNotFound, child(path_, key), "expected a value but found null");
    decode(*v, out, child(path_, key));
  }
  template <class T>
  void opt(std::string_view key, std::optional<T>& out) const {
    const Json* v = find(key);
    if (!v || v->is_null()) {
      out.reset();
      return;
    }
    T value{};
    decode(*v, value, child(path_, key));
    out = std::move(value);
  }
  // Absent or null gives `fallback`.
  template <class T>
  void orDefault(std::string_view key, T& out, T fallback) const {
    const Json* v = find(key);
    if (!v || v->is_null()) {
      out = std::move(fallback);
      return;
    }
    decode(*v, out, child(path_, key));
  }

 private:
  const Json& j_;
  std::string path_;
};

// ---- value writers ----
Json encode(const Instant& v);
Json encode(const AccountID& v);
Json encode(const MailboxID& v);
Json encode(const MessageID& v);
Json encode(const ContactID& v);
Json encode(const CalendarEventID& v);
Json encode(const ReminderTaskID& v);
inline Json encode(const std::string& v) { return v; }
inline Json encode(bool v) { return v; }
inline Json encode(std::int64_t v) { return v; }
template <class E>
requires std::is_enum_v<E> Json encode(E e) { return std::string(rawValue(e)); }
template <class T>
requires requires(Json& j, const T& t) { encodeRecord(j, t); }
Json encode(const T& v) {
  Json j;
  encodeRecord(j, v);
  return j;
}
template <class T>
Json encode(const std::vector<T>& v) {
  Json a = Json::array();
  for (const auto& e : v) a.push_back(encode(e));
  return a;
}

// Writes `key` only when the value is present.
template <class T>
void putOpt(Json& o, const char* key, const std::optional<T>& v) {
  if (v) o[key] = encode(*v);
}

}  // namespace tovrin_app::json_io

// Explicit instantiations of the public template coders for one record type, given its
// `void encodeRecord(Json&, const T&)` and `void decodeRecord(const Json&, T&, const std::string&)`.
#define TOVRIN_APP_JSON_CODERS(T)                                       \
  template <>                                                           \
  std::string toJson<T>(const T& v) {                                   \
    json_io::Json j;                                                    \
    encodeRecord(j, v);                                                 \
    return json_io::dump(j);                                            \
  }                                                                     \
  template <>                                                           \
  std::string toStrictJson<T>(const T& v) {                             \
    json_io::Json j;                                                    \
    encodeRecord(j, v);                                                 \
    return json_io::dumpStrictly(j);                                    \
  }                                                                     \
  template <>                                                           \
  T fromJson<T>(std::string_view text) {                                \
    T v{};                                                              \
    decodeRecord(json_io::parse(text), v, std::string());               \
    return v;                                                           \
  }                                                                     \
  template <>                                                           \
  std::string toJsonArray<T>(const std::vector<T>& vs) {                \
    json_io::Json a = json_io::Json::array();                           \
    for (const auto& v : vs) {                                          \
      json_io::Json j;                                                  \
      encodeRecord(j, v);                                               \
      a.push_back(std::move(j));                                        \
    }                                                                   \
    return json_io::dump(a);                                            \
  }                                                                     \
  template <>                                                           \
  std::vector<T> fromJsonArray<T>(std::string_view text) {              \
    std::vector<T> out;                                                 \
    out.reserve(json_io::countArrayElements(text));                     \
    json_io::parseArray(text, [&](const json_io::Json& e, std::size_t k) { \
      T v{};                                                            \
      decodeRecord(e, v, json_io::element(std::string(), k));           \
      out.push_back(std::move(v));                                      \
    });                                                                 \
    return out;                                                         \
  }
