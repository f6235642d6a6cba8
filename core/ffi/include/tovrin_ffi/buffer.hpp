#pragma once
// Core-owned interface buffers and the reading of export arguments.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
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
// A buffer over the text's own storage when the text is long (a work answer is megabytes, and
// a copy costs a fresh block and a pass over it); short texts are copied. Either way the caller
// frees or grows the buffer through the same calls as any other.
TovrinCoreBuffer hand_over_buffer(std::string&& s);
// A temporary std::string (and only that: literals and kept strings take the copying form).
template <class S>
  requires std::same_as<S, std::string>
TovrinCoreBuffer make_buffer(S&& s) {
  return hand_over_buffer(std::move(s));
}
// Throws std::invalid_argument naming the fault of a buffer whose fields disagree.
void check_buffer(const TovrinCoreBuffer& b);
// Frees a buffer's memory (null data is nothing to free).
void release_buffer(TovrinCoreBuffer& b) noexcept;
// Makes room for `needed` bytes in all (len and bytes kept); on failure the buffer is freed and
// std::bad_alloc thrown. A buffer over a handed-over text moves into a block of its own.
void grow_buffer(TovrinCoreBuffer& b, std::size_t needed);
// Texts handed over by hand_over_buffer whose buffers are not yet freed or grown.
std::size_t handed_over_texts() noexcept;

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
  // The same read in place, valid while this argument is: a payload may carry a large source.
  std::optional<std::string_view> optional_text(std::string_view arg) const;
  std::vector<std::uint8_t> byte_array(std::string_view arg) const;
  // The same read in place, valid while this argument is: a message's source is tens of MB.
  std::span<const std::uint8_t> byte_view(std::string_view arg) const;

 private:
  TovrinCoreBuffer b_;
};

bool lift_bool(std::int8_t value, std::string_view arg);

}  // namespace tovrin_ffi
