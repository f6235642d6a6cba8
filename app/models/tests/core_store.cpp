/*
 * Sends named operations with optional JSON text to the core through its C interface and returns
 * the answers as strings. Arguments are packed into core buffers, and take copies a returned
 * buffer out and frees it. Each call starts with a zeroed status; invoke looks at its code before
 * it uses a result, and raise turns a nonzero code into a CoreStoreError.
 */
#include "core_store.hpp"

#include <cstring>
#include <vector>

#include "tovrin_core.h"

namespace tovrin_app::testing {

namespace {

TovrinCoreBuffer bufferOf(const std::vector<std::uint8_t>& bytes) {
  TovrinCoreCallStatus status{};
  TovrinForeignBytes foreign{static_cast<int32_t>(bytes.size()), bytes.data()};
  TovrinCoreBuffer b = tovrin_core_buffer_from_bytes(foreign, &status);
  if (status.code != 0) throw std::runtime_error("buffer_from_bytes failed");
  return b;
}

TovrinCoreBuffer textBuffer(const std::string& s) { return bufferOf(std::vector<std::uint8_t>(s.begin(), s.end())); }

TovrinCoreBuffer optionalTextBuffer(const std::optional<std::string>& s) {
  std::vector<std::uint8_t> bytes;
  if (!s) {
    bytes.push_back(0);
  } else {
    bytes.push_back(1);
    const auto n = static_cast<std::uint32_t>(s->size());
    // Writes the length with the highest byte first: "abc" becomes 01 00 00 00 03 61 62 63, and an
    // absent value is the single byte 00.
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<std::uint8_t>(n >> shift));
    bytes.insert(bytes.end(), s->begin(), s->end());
  }
  return bufferOf(bytes);
}

std::string take(TovrinCoreBuffer b) {
  // Copies before the buffer is freed below; afterwards `b` must not be used again.
  std::string out(b.data ? reinterpret_cast<const char*>(b.data) : "", static_cast<std::size_t>(b.len));
  TovrinCoreCallStatus status{};
  tovrin_core_buffer_free(b, &status);
  return out;
}

// Code 1: i32 case, then the text as i32 length + bytes; code 2: the text itself.
[[noreturn]] void raise(TovrinCoreCallStatus& status) {
  const int code = status.code;
  // Frees the error buffer too, so raise may run only once for a status.
  std::string raw = take(status.error_buf);
  std::string text = raw;
  if (code == 1 && raw.size() >= 8) text = raw.substr(8);
  throw CoreStoreError(code, text);
}

}  // namespace

CoreStore::CoreStore(const std::string& path) {
  TovrinCoreCallStatus status{};
  handle_ = tovrin_core_fn_constructor_core_mail_store_handle_open(textBuffer(path), &status);
  if (status.code != 0) raise(status);
}

CoreStore::~CoreStore() {
  TovrinCoreCallStatus status{};
  // The status is ignored, since a destructor must not throw.
  if (handle_) tovrin_core_fn_free_core_mail_store_handle(handle_, &status);
}

std::string CoreStore::invoke(const std::string& operation, const std::optional<std::string>& payload) {
  TovrinCoreCallStatus status{};
  // The operation runs on a clone, and handle_ stays with this object until the destructor frees
  // it.
  void* h = tovrin_core_fn_clone_core_mail_store_handle(handle_, &status);
  if (status.code != 0) raise(status);
  TovrinCoreBuffer out = tovrin_core_fn_method_core_mail_store_handle_invoke_json(h, textBuffer(operation),
                                                                                  optionalTextBuffer(payload), &status);
  if (status.code != 0) raise(status);
  return take(out);
}

}  // namespace tovrin_app::testing
