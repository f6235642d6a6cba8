#pragma once
// The byte encoding inside interface buffers: big-endian fixed-width integers, strings and
// byte arrays as an i32 length and the bytes, optionals as a tag byte, sequences as an i32
// count and the elements. Every length and count read is checked against what is left.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tovrin_ffi {

// A buffer that cannot be read as the expected value; what() is the reason.
class LiftError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// "" when `text` is valid UTF-8, else the fault ("invalid utf-8 sequence of 1 bytes from index 3").
std::string utf8_fault(std::string_view text);

class ByteReader {
 public:
  ByteReader(const std::uint8_t* data, std::size_t size) noexcept : data_(data), size_(size) {}

  std::size_t remaining() const noexcept { return size_ - pos_; }
  std::uint8_t get_u8();
  std::int8_t get_i8() { return static_cast<std::int8_t>(get_u8()); }
  bool get_bool();
  std::uint16_t get_u16();
  std::int16_t get_i16() { return static_cast<std::int16_t>(get_u16()); }
  std::uint32_t get_u32();
  std::int32_t get_i32() { return static_cast<std::int32_t>(get_u32()); }
  std::uint64_t get_u64();
  std::int64_t get_i64() { return static_cast<std::int64_t>(get_u64()); }
  // A length or count: negative is an error, and a value that cannot fit in what is left
  // (each element taking at least `min_item_size` bytes) is refused before any allocation.
  std::size_t get_length(std::size_t min_item_size = 1);
  std::string get_string();  // i32 length, then UTF-8 bytes (checked)
  std::vector<std::uint8_t> get_bytes();
  // The same read in place: valid while the buffer is.
  std::span<const std::uint8_t> get_bytes_view();
  // Tag byte of an optional: false for 0, true for 1, an error otherwise.
  bool get_option_tag();
  std::optional<std::string> get_optional_string();
  std::optional<std::vector<std::uint8_t>> get_optional_bytes();
  // The whole buffer must have been used.
  void finish() const;

 private:
  void need(std::size_t n) const;
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

class ByteWriter {
 public:
  void put_u8(std::uint8_t v) { out_.push_back(v); }
  void put_bool(bool v) { out_.push_back(v ? 1 : 0); }
  void put_u16(std::uint16_t v);
  void put_u32(std::uint32_t v);
  void put_i32(std::int32_t v) { put_u32(static_cast<std::uint32_t>(v)); }
  void put_u64(std::uint64_t v);
  void put_i64(std::int64_t v) { put_u64(static_cast<std::uint64_t>(v)); }
  // A length or count; more than 2^31 - 1 is an error.
  void put_length(std::size_t n);
  void put_string(std::string_view s);
  void put_bytes(const std::vector<std::uint8_t>& b);
  void put_optional_string(const std::optional<std::string>& s);
  void put_optional_bytes(const std::optional<std::vector<std::uint8_t>>& b);

  const std::vector<std::uint8_t>& bytes() const noexcept { return out_; }
  std::vector<std::uint8_t> take() noexcept { return std::move(out_); }

 private:
  std::vector<std::uint8_t> out_;
};

}  // namespace tovrin_ffi
