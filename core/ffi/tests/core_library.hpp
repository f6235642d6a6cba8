#pragma once
// Loads the real libtovrin_core.so with dlopen, once per test program.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tovrin_core.h"
#include "test_paths.hpp"

namespace tovrin_ffi_test {

class CoreLibrary {
 public:
  static CoreLibrary& get() {
    static CoreLibrary lib;
    return lib;
  }
  void* handle() const { return handle_; }
  void* symbol(const char* name) const { return dlsym(handle_, name); }

 private:
  CoreLibrary() {
    handle_ = dlopen(TOVRIN_CORE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) throw std::runtime_error(std::string("dlopen failed: ") + dlerror());
  }
  void* handle_ = nullptr;
};

// The library's own export of the declared name, with the declared type.
#define CORE_FN(name) (::tovrin_ffi_test::resolve<decltype(&name)>(#name))

template <class F>
F resolve(const char* name) {
  void* p = CoreLibrary::get().symbol(name);
  if (p == nullptr) throw std::runtime_error(std::string("missing export ") + name);
  return reinterpret_cast<F>(p);
}

inline TovrinCoreCallStatus fresh_status() { return TovrinCoreCallStatus{0, {0, 0, nullptr}}; }

// Copies a result buffer's bytes and releases it through the library.
inline std::string take(TovrinCoreBuffer b) {
  std::string s(b.len ? reinterpret_cast<const char*>(b.data) : "", b.len);
  auto st = fresh_status();
  CORE_FN(tovrin_core_buffer_free)(b, &st);
  return s;
}

// An argument buffer made through the library from raw bytes.
inline TovrinCoreBuffer arg(const std::string& bytes) {
  auto st = fresh_status();
  TovrinForeignBytes fb{static_cast<int32_t>(bytes.size()), reinterpret_cast<const uint8_t*>(bytes.data())};
  return CORE_FN(tovrin_core_buffer_from_bytes)(fb, &st);
}

// Big-endian i32 + bytes.
inline std::string be_string(const std::string& s) {
  std::string out(4, '\0');
  auto n = static_cast<uint32_t>(s.size());
  for (int k = 0; k < 4; ++k) out[static_cast<size_t>(k)] = static_cast<char>((n >> (24 - 8 * k)) & 0xff);
  return out + s;
}

inline std::string some(const std::string& s) { return std::string(1, '\1') + be_string(s); }
inline std::string none() { return std::string(1, '\0'); }

// The declared error in a status: case index and message.
struct WireError {
  int32_t index = 0;
  std::string message;
};

inline WireError decode_error(TovrinCoreCallStatus& st) {
  std::string bytes = take(st.error_buf);
  st.error_buf = {0, 0, nullptr};
  WireError e;
  if (bytes.size() < 8) return e;
  auto u = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])); };
  e.index = static_cast<int32_t>((u(0) << 24) | (u(1) << 16) | (u(2) << 8) | u(3));
  e.message = bytes.substr(8);
  return e;
}

inline std::string internal_message(TovrinCoreCallStatus& st) {
  std::string m = take(st.error_buf);
  st.error_buf = {0, 0, nullptr};
  return m;
}

// The outcome of one call: code, declared error index, and the result or error text; the status
// is left fresh for the next call.
struct Outcome {
  int code = 0;
  int32_t index = 0;
  std::string text;
};

inline Outcome outcome_of(TovrinCoreCallStatus& st, TovrinCoreBuffer result = {0, 0, nullptr}) {
  Outcome o{st.code, 0, {}};
  if (st.code == 0) {
    o.text = take(result);
  } else if (st.code == 1) {
    auto e = decode_error(st);
    o.index = e.index;
    o.text = e.message;
  } else {
    o.text = internal_message(st);
  }
  st = fresh_status();
  return o;
}

}  // namespace tovrin_ffi_test
