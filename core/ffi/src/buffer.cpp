#include "tovrin_ffi/buffer.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "tovrin_ffi/codec.hpp"

namespace tovrin_ffi {

TovrinCoreBuffer make_buffer(const void* data, std::size_t size) {
  TovrinCoreBuffer b{0, 0, nullptr};
  if (size == 0) return b;
  auto* p = static_cast<std::uint8_t*>(std::malloc(size));
  if (p == nullptr) throw std::bad_alloc();
  std::memcpy(p, data, size);
  b.capacity = size;
  b.len = size;
  b.data = p;
  return b;
}

void check_buffer(const TovrinCoreBuffer& b) {
  if (b.data == nullptr && (b.capacity != 0 || b.len != 0))
    throw std::invalid_argument(
        fmt::format("buffer data is null but capacity is {} and len is {}", b.capacity, b.len));
  if (b.len > b.capacity)
    throw std::invalid_argument(fmt::format("buffer len {} exceeds its capacity {}", b.len, b.capacity));
}

void release_buffer(TovrinCoreBuffer& b) noexcept {
  std::free(b.data);
  b = TovrinCoreBuffer{0, 0, nullptr};
}

ArgError::ArgError(std::string_view arg, std::string_view reason)
    : std::runtime_error(fmt::format("Failed to convert arg '{}': {}", arg, reason)) {}

std::string_view ArgBuffer::bytes(std::string_view arg) const {
  try {
    check_buffer(b_);
  } catch (const std::invalid_argument& e) {
    throw ArgError(arg, e.what());
  }
  if (b_.len == 0) return {};
  return {reinterpret_cast<const char*>(b_.data), static_cast<std::size_t>(b_.len)};
}

std::string_view ArgBuffer::text(std::string_view arg) const {
  std::string_view raw = bytes(arg);
  if (auto fault = utf8_fault(raw); !fault.empty()) throw ArgError(arg, fault);
  return raw;
}

std::optional<std::string> ArgBuffer::optional_string(std::string_view arg) const {
  std::string_view raw = bytes(arg);
  try {
    ByteReader r(reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size());
    auto v = r.get_optional_string();
    r.finish();
    return v;
  } catch (const LiftError& e) {
    throw ArgError(arg, e.what());
  }
}

std::vector<std::uint8_t> ArgBuffer::byte_array(std::string_view arg) const {
  std::string_view raw = bytes(arg);
  try {
    ByteReader r(reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size());
    auto v = r.get_bytes();
    r.finish();
    return v;
  } catch (const LiftError& e) {
    throw ArgError(arg, e.what());
  }
}

bool lift_bool(std::int8_t value, std::string_view arg) {
  if (value != 0 && value != 1) throw ArgError(arg, "unexpected byte for Boolean");
  return value == 1;
}

}  // namespace tovrin_ffi
