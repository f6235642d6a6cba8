#include "tovrin_ffi/codec.hpp"

#include <fmt/format.h>

#include <limits>

namespace tovrin_ffi {

std::string utf8_fault(std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    unsigned char c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return fmt::format("invalid utf-8 sequence of 1 bytes from index {}", i);
    }
    // Count the valid continuation bytes of this sequence.
    std::size_t good = 1;
    for (; good < len; ++good) {
      if (i + good >= n) return fmt::format("incomplete utf-8 byte sequence from index {}", i);
      unsigned char cc = s[i + good];
      unsigned char l = good == 1 ? lo : 0x80, h = good == 1 ? hi : 0xBF;
      if (cc < l || cc > h) return fmt::format("invalid utf-8 sequence of {} bytes from index {}", good, i);
    }
    i += len;
  }
  return {};
}

void ByteReader::need(std::size_t n) const {
  if (remaining() < n) throw LiftError(fmt::format("not enough bytes remaining in buffer ({} < {})", remaining(), n));
}

std::uint8_t ByteReader::get_u8() {
  need(1);
  return data_[pos_++];
}

bool ByteReader::get_bool() {
  std::uint8_t b = get_u8();
  if (b > 1) throw LiftError("unexpected byte for Boolean");
  return b == 1;
}

std::uint16_t ByteReader::get_u16() {
  need(2);
  std::uint16_t v = static_cast<std::uint16_t>((data_[pos_] << 8) | data_[pos_ + 1]);
  pos_ += 2;
  return v;
}

std::uint32_t ByteReader::get_u32() {
  need(4);
  std::uint32_t v = 0;
  for (int k = 0; k < 4; ++k) v = (v << 8) | data_[pos_++];
  return v;
}

std::uint64_t ByteReader::get_u64() {
  need(8);
  std::uint64_t v = 0;
  for (int k = 0; k < 8; ++k) v = (v << 8) | data_[pos_++];
  return v;
}

std::size_t ByteReader::get_length(std::size_t min_item_size) {
  std::int32_t n = get_i32();
  if (n < 0) throw LiftError("out of range integral type conversion attempted");
  auto count = static_cast<std::size_t>(n);
  if (min_item_size > 0 && count > remaining() / min_item_size)
    throw LiftError(fmt::format("not enough bytes remaining in buffer ({} < {})", remaining(), count * min_item_size));
  return count;
}

std::string ByteReader::get_string() {
  std::size_t n = get_length();
  std::string s(reinterpret_cast<const char*>(data_ + pos_), n);
  pos_ += n;
  if (auto fault = utf8_fault(s); !fault.empty()) throw LiftError(fault);
  return s;
}

std::vector<std::uint8_t> ByteReader::get_bytes() {
  const auto b = get_bytes_view();
  return std::vector<std::uint8_t>(b.begin(), b.end());
}

std::span<const std::uint8_t> ByteReader::get_bytes_view() {
  std::size_t n = get_length();
  std::span<const std::uint8_t> b(data_ + pos_, n);
  pos_ += n;
  return b;
}

bool ByteReader::get_option_tag() {
  std::uint8_t t = get_u8();
  if (t > 1) throw LiftError("unexpected tag byte for Option");
  return t == 1;
}

std::optional<std::string> ByteReader::get_optional_string() {
  if (!get_option_tag()) return std::nullopt;
  return get_string();
}

std::optional<std::vector<std::uint8_t>> ByteReader::get_optional_bytes() {
  if (!get_option_tag()) return std::nullopt;
  return get_bytes();
}

void ByteReader::finish() const {
  if (remaining() != 0) throw LiftError(fmt::format("junk data left in buffer after lifting (count: {})", remaining()));
}

void ByteWriter::put_u16(std::uint16_t v) {
  out_.push_back(static_cast<std::uint8_t>(v >> 8));
  out_.push_back(static_cast<std::uint8_t>(v));
}

void ByteWriter::put_u32(std::uint32_t v) {
  for (int k = 3; k >= 0; --k) out_.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
}

void ByteWriter::put_u64(std::uint64_t v) {
  for (int k = 7; k >= 0; --k) out_.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
}

void ByteWriter::put_length(std::size_t n) {
  if (n > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
    throw std::length_error("value too large to be written into an interface buffer");
  put_i32(static_cast<std::int32_t>(n));
}

void ByteWriter::put_string(std::string_view s) {
  put_length(s.size());
  out_.insert(out_.end(), s.begin(), s.end());
}

void ByteWriter::put_bytes(const std::vector<std::uint8_t>& b) {
  put_length(b.size());
  out_.insert(out_.end(), b.begin(), b.end());
}

void ByteWriter::put_optional_string(const std::optional<std::string>& s) {
  put_u8(s ? 1 : 0);
  if (s) put_string(*s);
}

void ByteWriter::put_optional_bytes(const std::optional<std::vector<std::uint8_t>>& b) {
  put_u8(b ? 1 : 0);
  if (b) put_bytes(*b);
}

}  // namespace tovrin_ffi
