#include "tovrin_wire/value.hpp"

#include <nlohmann/json.hpp>

namespace tovrin_wire {

void read(Reader& r, nlohmann::json& value) {
  int c = r.peek_after_ws();
  switch (c) {
    case '{': {
      value = nlohmann::json::object();
      // A repeated key keeps the last value, as generic readers do.
      for (MapReader m(r); m.next();) read(r, value[std::string(m.key())]);
      return;
    }
    case '[': {
      value = nlohmann::json::array();
      for (ListReader l(r); l.next();) {
        value.push_back(nullptr);
        read(r, value.back());
      }
      return;
    }
    case '"': value = std::string(r.read_str()); return;
    case 't':
    case 'f': value = r.read_bool(); return;
    case 'n': r.read_null(); value = nullptr; return;
    default:
      if (c == '-' || (c >= '0' && c <= '9')) {
        Number n = r.parse_number();
        switch (n.kind) {
          case Number::Kind::unsigned_int: value = n.u; return;
          case Number::Kind::signed_int: value = n.i; return;
          case Number::Kind::floating: value = n.f; return;
        }
      }
      r.fail_peek(c < 0 ? "EOF while parsing a value" : "expected value");
  }
}

void write(Writer& w, const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::object: {
      auto o = w.object();
      for (const auto& [key, member] : value.items()) {
        o.escaped_key(key);
        write(w, member);
      }
      o.end();
      return;
    }
    case nlohmann::json::value_t::array: {
      auto a = w.array();
      for (const auto& element : value) {
        a.next();
        write(w, element);
      }
      a.end();
      return;
    }
    case nlohmann::json::value_t::string: w.string(value.get_ref<const std::string&>()); return;
    case nlohmann::json::value_t::boolean: w.boolean(value.get<bool>()); return;
    case nlohmann::json::value_t::number_integer: w.integer(value.get<std::int64_t>()); return;
    case nlohmann::json::value_t::number_unsigned: w.uinteger(value.get<std::uint64_t>()); return;
    case nlohmann::json::value_t::number_float: w.f64(value.get<double>()); return;
    default: w.null(); return;
  }
}

nlohmann::json value_from_json(std::string_view text) {
  Reader r(text);
  nlohmann::json value;
  read(r, value);
  r.finish();
  return value;
}

std::string value_to_json(const nlohmann::json& value) { return to_json(value); }

}  // namespace tovrin_wire
