#pragma once

#include <string>
#include <string_view>

#include "tovrin_wire/reader.hpp"

namespace tovrin_wire_test {

// The error text reading `text` as a T gives, or "(no error)".
template <class T>
std::string error_of(std::string_view text) {
  try {
    tovrin_wire::from_json<T>(text);
  } catch (const tovrin_wire::JsonError& e) {
    return e.what();
  }
  return "(no error)";
}

}  // namespace tovrin_wire_test
