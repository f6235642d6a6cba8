// Buffer, contract, version and callback-registration exports.
#include <fmt/format.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

#include "tovrin_core.h"
#include "tovrin_ffi/buffer.hpp"
#include "tovrin_ffi/call.hpp"
#include "tovrin_ffi/callback.hpp"
#include "tovrin_ffi/version.hpp"

using namespace tovrin_ffi;

namespace {
constexpr std::uint64_t kMaxBufferSize = static_cast<std::uint64_t>(PTRDIFF_MAX);
}

TovrinCoreBuffer tovrin_core_buffer_alloc(uint64_t size, TovrinCoreCallStatus* status) {
  return guarded_call<NoDeclaredError>(status, [&] {
    TovrinCoreBuffer b{0, 0, nullptr};
    if (size == 0) return b;
    if (size > kMaxBufferSize) throw std::length_error(fmt::format("buffer size {} is too large", size));
    auto* p = static_cast<std::uint8_t*>(std::calloc(static_cast<std::size_t>(size), 1));
    if (p == nullptr) throw std::bad_alloc();
    b.capacity = size;
    b.len = size;
    b.data = p;
    return b;
  });
}

TovrinCoreBuffer tovrin_core_buffer_from_bytes(TovrinForeignBytes bytes, TovrinCoreCallStatus* status) {
  return guarded_call<NoDeclaredError>(status, [&] {
    if (bytes.len < 0) throw std::invalid_argument("bytes length negative or overflowed");
    if (bytes.data == nullptr && bytes.len != 0) throw std::invalid_argument("null ForeignBytes had non-zero length");
    return make_buffer(bytes.data, static_cast<std::size_t>(bytes.len));
  });
}

void tovrin_core_buffer_free(TovrinCoreBuffer buffer, TovrinCoreCallStatus* status) {
  guarded_call<NoDeclaredError>(status, [&] {
    ArgBuffer owned(buffer);  // freed whatever the check says
    check_buffer(buffer);
  });
}

TovrinCoreBuffer tovrin_core_buffer_reserve(TovrinCoreBuffer buffer, uint64_t additional,
                                            TovrinCoreCallStatus* status) {
  return guarded_call<NoDeclaredError>(status, [&] {
    try {
      check_buffer(buffer);
    } catch (...) {
      release_buffer(buffer);
      throw;
    }
    if (additional > kMaxBufferSize - buffer.len) {
      release_buffer(buffer);
      throw std::length_error(fmt::format("buffer size {} + {} is too large", buffer.len, additional));
    }
    const std::uint64_t needed = buffer.len + additional;
    if (needed <= buffer.capacity) return buffer;
    grow_buffer(buffer, static_cast<std::size_t>(needed));
    return buffer;
  });
}

uint32_t tovrin_core_interface_contract_version(void) { return TOVRIN_CORE_CONTRACT_VERSION; }

char* tovrin_core_version(void) {
  const std::size_t n = std::strlen(kCoreVersion);
  auto* text = static_cast<char*>(std::malloc(n + 1));
  if (text == nullptr) std::abort();  // no status to report through
  std::memcpy(text, kCoreVersion, n + 1);
  return text;
}

void tovrin_core_string_free(char* text) { std::free(text); }

void tovrin_core_fn_init_callback_vtable_account_secrets_callback(const TovrinAccountSecretsCallbackVTable* vtable) {
  register_callback_vtable(vtable);
}

TovrinString tovrin_core_fn_func_core_version(TovrinCoreCallStatus* status) {
  return guarded_call<NoDeclaredError>(status, [] { return make_buffer(std::string_view(kCoreVersion)); });
}
