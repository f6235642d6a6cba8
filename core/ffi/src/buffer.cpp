/*
 * Moves byte buffers across the C boundary and reads typed arguments out of them. Outgoing data is
 * either copied into malloc memory or, for long strings, lent from a string held in a process-wide
 * table keyed by its data pointer. Releasing or growing a buffer asks that table first, because
 * memory owned by a std::string must not reach free or realloc. Incoming buffers pass one
 * consistency check before a reader touches their bytes, and its faults are rethrown under the
 * argument's name.
 */
#include "tovrin_ffi/buffer.hpp"

#include <fmt/format.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>

#include "tovrin_ffi/codec.hpp"

namespace tovrin_ffi {

namespace {

// Below this a copy is cheaper than the table's lock and node.
constexpr std::size_t kHandOverFrom = 64 * 1024;

// Long texts whose storage a buffer points into, kept until that buffer is freed or grown.
// Every buffer comes back through release_buffer or grow_buffer, so those two look here first;
// with nothing handed over that look is one atomic read.
class HandedOver {
 public:
  std::uint8_t* keep(std::string&& s) {
    // The string object lives on the heap and only its pointer sits in the map, so a rehash never
    // moves the characters. The address is read after the move, since it must belong to the kept
    // object.
    auto text = std::make_unique<std::string>(std::move(s));
    auto* data = reinterpret_cast<std::uint8_t*>(text->data());
    std::lock_guard lock(mutex_);
    texts_.emplace(data, std::move(text));
    count_.store(texts_.size(), std::memory_order_release);
    return data;
  }
  // The text a buffer's data belongs to, no longer kept; null for memory of malloc's.
  std::unique_ptr<std::string> take(const void* data) {
    // Taking a buffer that was never handed over usually ends here without the mutex. The count is
    // stored under the lock after each change to the map.
    if (data == nullptr || count_.load(std::memory_order_acquire) == 0) return nullptr;
    std::lock_guard lock(mutex_);
    auto it = texts_.find(data);
    if (it == texts_.end()) return nullptr;
    // Ownership leaves the map before the erase, so the characters stay valid until the caller
    // drops the returned pointer.
    auto text = std::move(it->second);
    texts_.erase(it);
    count_.store(texts_.size(), std::memory_order_release);
    return text;
  }
  std::size_t count() const noexcept { return count_.load(std::memory_order_acquire); }

 private:
  std::mutex mutex_;
  std::unordered_map<const void*, std::unique_ptr<std::string>> texts_;
  std::atomic<std::size_t> count_{0};
};

HandedOver& handed_over() {
  // Never destroyed: a buffer may come back while the process exits.
  static auto* texts = new HandedOver;
  return *texts;
}

}  // namespace

TovrinCoreBuffer make_buffer(const void* data, std::size_t size) {
  TovrinCoreBuffer b{0, 0, nullptr};
  // Empty data allocates nothing and yields a null pointer with zero sizes, a form check_buffer
  // accepts.
  if (size == 0) return b;
  auto* p = static_cast<std::uint8_t*>(std::malloc(size));
  if (p == nullptr) throw std::bad_alloc();
  std::memcpy(p, data, size);
  b.capacity = size;
  b.len = size;
  b.data = p;
  return b;
}

TovrinCoreBuffer hand_over_buffer(std::string&& s) {
  // A string of 65,535 bytes is copied; one of 65,536 is handed over.
  if (s.size() < kHandOverFrom) return make_buffer(s.data(), s.size());
  TovrinCoreBuffer b{0, 0, nullptr};
  // Both sizes are read before the string is moved away. Capacity is the text's length, not the
  // string's spare room.
  b.len = s.size();
  b.capacity = s.size();
  b.data = handed_over().keep(std::move(s));
  return b;
}

std::size_t handed_over_texts() noexcept { return handed_over().count(); }

void check_buffer(const TovrinCoreBuffer& b) {
  if (b.data == nullptr && (b.capacity != 0 || b.len != 0))
    throw std::invalid_argument(
        fmt::format("buffer data is null but capacity is {} and len is {}", b.capacity, b.len));
  // A non-null pointer with capacity 4 and len 5 fails here; capacity 4 and len 4 passes.
  if (b.len > b.capacity)
    throw std::invalid_argument(fmt::format("buffer len {} exceeds its capacity {}", b.len, b.capacity));
}

void release_buffer(TovrinCoreBuffer& b) noexcept {
  // The temporary returned by take destroys a kept string at once; otherwise the memory is
  // malloc's, and free accepts null.
  if (!handed_over().take(b.data)) std::free(b.data);
  b = TovrinCoreBuffer{0, 0, nullptr};
}

// Needs `needed` to be at least b.len, as the copy below moves len bytes into the new block. A
// kept text becomes malloc memory here, so later growth goes through realloc.
void grow_buffer(TovrinCoreBuffer& b, std::size_t needed) {
  if (auto text = handed_over().take(b.data)) {
    auto* p = static_cast<std::uint8_t*>(std::malloc(needed));
    if (p == nullptr) {
      b = TovrinCoreBuffer{0, 0, nullptr};  // the text goes with `text`
      throw std::bad_alloc();
    }
    std::memcpy(p, text->data(), static_cast<std::size_t>(b.len));
    b.data = p;
    b.capacity = needed;
    return;
  }
  // Realloc of null acts as malloc, so an empty buffer can grow. On failure the old block is still
  // allocated, which is why it is released before the throw.
  auto* p = static_cast<std::uint8_t*>(std::realloc(b.data, needed));
  if (p == nullptr) {
    release_buffer(b);
    throw std::bad_alloc();
  }
  b.data = p;
  b.capacity = needed;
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

std::optional<std::string_view> ArgBuffer::optional_text(std::string_view arg) const {
  std::string_view raw = bytes(arg);
  try {
    ByteReader r(reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size());
    if (!r.get_option_tag()) {
      r.finish();
      return std::nullopt;
    }
    const auto v = r.get_bytes_view();
    r.finish();
    const std::string_view text(reinterpret_cast<const char*>(v.data()), v.size());
    // Thrown inside the try so that the handler below adds the argument's name, as it does for
    // reader faults.
    if (auto fault = utf8_fault(text); !fault.empty()) throw LiftError(fault);
    return text;
  } catch (const LiftError& e) {
    throw ArgError(arg, e.what());
  }
}

std::vector<std::uint8_t> ArgBuffer::byte_array(std::string_view arg) const {
  const auto v = byte_view(arg);
  // Copies the bytes, so the result outlives the buffer that byte_view refers to.
  return std::vector<std::uint8_t>(v.begin(), v.end());
}

std::span<const std::uint8_t> ArgBuffer::byte_view(std::string_view arg) const {
  std::string_view raw = bytes(arg);
  try {
    ByteReader r(reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size());
    auto v = r.get_bytes_view();
    r.finish();
    return v;
  } catch (const LiftError& e) {
    throw ArgError(arg, e.what());
  }
}

bool lift_bool(std::int8_t value, std::string_view arg) {
  // Values such as 2 or -1 are refused instead of counting as true.
  if (value != 0 && value != 1) throw ArgError(arg, "unexpected byte for Boolean");
  return value == 1;
}

}  // namespace tovrin_ffi
