#include "tovrin_ffi/errors.hpp"

#include "tovrin_ffi/codec.hpp"

namespace tovrin_ffi {

BridgeError::BridgeError(std::int32_t index, std::string payload, const std::string& display)
    : std::runtime_error(display), index_(index), payload_(std::move(payload)) {}

std::vector<std::uint8_t> BridgeError::wire_bytes() const {
  ByteWriter w;
  w.put_i32(index_);
  w.put_string(payload_);
  return w.take();
}

MailBridgeError::MailBridgeError(Kind kind, const std::string& text)
    : BridgeError(static_cast<std::int32_t>(kind), text,
                  kind == Kind::UnsupportedProvider ? "unsupported provider: " + text : text) {}

}  // namespace tovrin_ffi
