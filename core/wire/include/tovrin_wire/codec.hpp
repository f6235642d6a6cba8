#pragma once
// Field readers and writers for the value types that records are made of, so that a
// record codec is a RecordShape plus one `read(r, field)` / `write(w, field)` per field.
// Every record codec lives in namespace tovrin_wire and is found by overload.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "tovrin_domain/ids.hpp"
#include "tovrin_domain/time.hpp"
#include "tovrin_domain/uuid.hpp"
#include "tovrin_domain/wire_names.hpp"
#include "tovrin_wire/reader.hpp"
#include "tovrin_wire/writer.hpp"

namespace tovrin_wire {

inline void read(Reader& r, std::string& v) { r.read_string(v); }
inline void read(Reader& r, bool& v) { v = r.read_bool(); }
inline void read(Reader& r, std::int32_t& v) { v = r.read_i32(); }
inline void read(Reader& r, std::uint32_t& v) { v = r.read_u32(); }
inline void read(Reader& r, std::int64_t& v) { v = r.read_i64(); }
inline void read(Reader& r, std::uint64_t& v) { v = r.read_u64(); }
inline void read(Reader& r, std::uint8_t& v) { v = r.read_u8(); }
inline void read(Reader& r, double& v) { v = r.read_f64(); }
void read(Reader& r, tovrin_domain::Timestamp& v);
void read(Reader& r, tovrin_domain::Uuid& v);
void read(Reader& r, tovrin_domain::AccountId& v);

inline void write(Writer& w, const std::string& v) { w.string(v); }
inline void write(Writer& w, bool v) { w.boolean(v); }
inline void write(Writer& w, std::int32_t v) { w.integer(v); }
inline void write(Writer& w, std::uint32_t v) { w.uinteger(v); }
inline void write(Writer& w, std::int64_t v) { w.integer(v); }
inline void write(Writer& w, std::uint64_t v) { w.uinteger(v); }
inline void write(Writer& w, std::uint8_t v) { w.uinteger(v); }
inline void write(Writer& w, double v) { w.f64(v); }
void write(Writer& w, tovrin_domain::Timestamp v);
void write(Writer& w, const tovrin_domain::Uuid& v);
void write(Writer& w, const tovrin_domain::AccountId& v);

// Enumerations with wire names: the name as a string, or the one-key object form.
template <class E>
  requires std::is_enum_v<E>
void read(Reader& r, E& v) {
  static const EnumShape shape(tovrin_domain::wire_names<E>());
  v = static_cast<E>(r.read_enum(shape));
}
template <class E>
  requires std::is_enum_v<E>
void write(Writer& w, E v) {
  w.string(tovrin_domain::to_wire_name(v));
}

template <class T>
void read(Reader& r, std::optional<T>& v) {
  if (r.read_null()) {
    v.reset();
  } else {
    v.emplace();
    read(r, *v);
  }
}
template <class T>
void write(Writer& w, const std::optional<T>& v) {
  if (v) write(w, *v);
  else w.null();
}

template <class T>
void read(Reader& r, std::vector<T>& v) {
  v.clear();
  for (ListReader l(r); l.next();) {
    // Large records grow faster: relocating them dominates reading long lists.
    if constexpr (sizeof(T) > 256) {
      if (v.size() == v.capacity()) v.reserve(v.capacity() < 4 ? 4 : v.capacity() * 4);
    }
    v.emplace_back();
    read(r, v.back());
  }
}
template <class T>
void write(Writer& w, const std::vector<T>& v) {
  auto a = w.array();
  const std::size_t start = w.size();
  for (std::size_t i = 0; i < v.size(); ++i) {
    a.next();
    write(w, v[i]);
    if (i == 0 && v.size() > 16) w.expect_more((w.size() - start + 1) * (v.size() - 1) * 9 / 8);
  }
  a.end();
}

// Maps with free-form text keys: a JSON object; a repeated key keeps the later value.
template <class T>
void read(Reader& r, std::map<std::string, T>& v) {
  v.clear();
  for (MapReader m(r); m.next();) {
    T value{};
    std::string key(m.key());
    read(r, value);
    v.insert_or_assign(std::move(key), std::move(value));
  }
}
template <class T>
void write(Writer& w, const std::map<std::string, T>& v) {
  auto o = w.object();
  for (const auto& [key, value] : v) {
    o.escaped_key(key);
    write(w, value);
  }
  o.end();
}

// Pairs are only written, as two-element arrays.
template <class A, class B>
void write(Writer& w, const std::pair<A, B>& v) {
  auto a = w.array();
  a.next();
  write(w, v.first);
  a.next();
  write(w, v.second);
  a.end();
}

// Reads a record whose fields are read by their plain readers, in shape order:
//   read_fields(r, kShape, v.account_id, v.query, v.limit);
template <class... F>
void read_fields(Reader& r, const RecordShape& shape, F&... fields) {
  for (RecordReader rec(r, shape); rec.next();) {
    const int wanted = rec.field();
    int i = 0;
    ((i++ == wanted ? (read(r, fields), 0) : 0), ...);
  }
}

// Optional bytes under the byte-field rule: padded base64 text or null; "" reads as none.
void read_bytes_field(Reader& r, std::optional<std::vector<std::uint8_t>>& v);
void write_bytes_field(Writer& w, const std::optional<std::vector<std::uint8_t>>& v);

}  // namespace tovrin_wire
