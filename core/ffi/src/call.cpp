#include "tovrin_ffi/call.hpp"

#include "tovrin_ffi/buffer.hpp"

namespace tovrin_ffi {

namespace {
void set_status(TovrinCoreCallStatus* status, std::int8_t code, const void* data, std::size_t size) noexcept {
  if (status == nullptr) return;
  status->code = code;
  try {
    status->error_buf = make_buffer(data, size);
  } catch (...) {
    // No memory for the message: the code alone still tells the caller.
    status->error_buf = TovrinCoreBuffer{0, 0, nullptr};
  }
}
}  // namespace

void set_declared_error(TovrinCoreCallStatus* status, const BridgeError& e) noexcept {
  try {
    auto bytes = e.wire_bytes();
    set_status(status, TOVRIN_CORE_CALL_ERROR, bytes.data(), bytes.size());
  } catch (const std::exception& failure) {
    set_internal_error(status, failure.what());
  }
}

void set_internal_error(TovrinCoreCallStatus* status, std::string_view message) noexcept {
  set_status(status, TOVRIN_CORE_CALL_INTERNAL_ERROR, message.data(), message.size());
}

}  // namespace tovrin_ffi
