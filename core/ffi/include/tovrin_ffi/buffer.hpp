#pragma once
// Core-owned interface buffers and the reading of export arguments.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "tovrin_core.h"

namespace tovrin_ffi {

// A new buffer holding a copy of the bytes (all fields 0 for no bytes).
TovrinCoreBuffer make_buffer(const void* data, std::size_t size);
inline TovrinCoreBuffer make_buffer(std::string_view s) { return make_buffer(s.data(), s.size()); }
inline TovrinCoreBuffer make_buffer(const std::vector<std::uint8_t>& b) { return make_buffer(b.data(), b.size()); }
// Throws std::invalid_argument naming the fault of a buffer whose fields disagree.
void check_buffer(const TovrinCoreBuffer& b);
// Frees a buffer's memory (null data is nothing to free).
void release_buffer(TovrinCoreBuffer& b) noexcept;

// An argument that cannot be read: "Failed to convert arg '{}': {}".
class ArgError : public std::runtime_error {
 public:
  ArgError(std::string_view arg, std::string_view reason);
};

// Owns one argument buffer from the moment the export starts and frees it at the end,
// whatever happens in between.
class ArgBuffer {
 public:
  explicit ArgBuffer(TovrinCoreBuffer b) noexcept : b_(b) {}
  ArgBuffer(const ArgBuffer&) = delete;
  ArgBuffer& operator=(const ArgBuffer&) = delete;
  ~ArgBuffer() { release_buffer(b_); }

  // The bytes in use, after checking the buffer; a fault is reported for `arg`.
  std::string_view bytes(std::string_view arg) const;
  // A text argument: the bytes, which must be valid UTF-8 like every string inside a record.
  std::string_view text(std::string_view arg) const;

  std::string string(std::string_view arg) const { return std::string(text(arg)); }
  std::optional<std::string> optional_string(std::string_view arg) const;
  std::vector<std::uint8_t> byte_array(std::string_view arg) const;

 private:
  TovrinCoreBuffer b_;
};

bool lift_bool(std::int8_t value, std::string_view arg);

}  // namespace tovrin_ffi
