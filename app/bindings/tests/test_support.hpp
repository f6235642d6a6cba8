/*
 * Turns readable test input into the byte vectors and core buffers that the bindings exchange, and
 * turns results back into bytes that can be compared. Expected bytes are built from hex or text
 * and joined, then set against what a Writer produced or what a core buffer holds. The macro at
 * the end checks that a statement fails with one particular interface error. Nothing here keeps
 * state between calls.
 */
#pragma once
// Helpers of the bindings tests: byte vectors written as hex, and core buffers made from them.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tovrin_bindings/runtime.hpp"

namespace bindings_test {

// "00 C8 6F" -> bytes.
inline tovrin_bindings::Bytes hex(std::string_view text) {
  tovrin_bindings::Bytes out;
  std::string digits;
  for (char c : text)
    if (c != ' ') digits += c;
  // Spaces are already gone, so digits pair up however they were grouped: "00C8 6F" gives three
  // bytes. A lone last digit is not turned into a byte.
  for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
    out.push_back(static_cast<std::uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
  return out;
}

inline tovrin_bindings::Bytes utf8(std::string_view text) { return {text.begin(), text.end()}; }

inline tovrin_bindings::Bytes concat(std::initializer_list<tovrin_bindings::Bytes> parts) {
  tovrin_bindings::Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A core-allocated buffer holding exactly these bytes.
inline tovrin_bindings::OwnedBuffer coreBuffer(const tovrin_bindings::Bytes& bytes) {
  return tovrin_bindings::coreBufferFrom(std::span<const std::uint8_t>(bytes));
}

// Copies the bytes out, so the result stays valid after the buffer is released.
inline tovrin_bindings::Bytes contents(const tovrin_bindings::OwnedBuffer& b) {
  auto span = b.bytes();
  return {span.begin(), span.end()};
}

template <class Write>
tovrin_bindings::Bytes written(Write&& write) {
  tovrin_bindings::Writer w;
  write(w);
  return w.bytes();
}

}  // namespace bindings_test

// Another exception type is not caught here and leaves the macro.
#define EXPECT_INTERFACE_ERROR(statement, expectedCase)                                     \
  do {                                                                                      \
    try {                                                                                   \
      statement;                                                                            \
      ADD_FAILURE() << "expected InterfaceInternalError::" #expectedCase;                   \
    } catch (const tovrin_bindings::InterfaceInternalError& e) {                            \
      EXPECT_EQ(e.errorCase(), tovrin_bindings::InterfaceInternalError::Case::expectedCase) \
          << tovrin_bindings::InterfaceInternalError::caseName(e.errorCase());              \
    }                                                                                       \
  } while (0)
