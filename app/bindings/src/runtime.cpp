// Buffers, the reader and writer, the value converters and the status check.
#include "tovrin_bindings/runtime.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace tovrin_bindings {

namespace {

// Lengths and counts travel as a signed 32-bit integer, so 2147483647 is the largest that can be
// written. The same limit is applied to whole buffers handed to the core.
constexpr std::size_t kMaxLength = static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max());

// The texts are string literals, so the returned pointer stays valid for the life of the process.
// corePanic gives an empty text because the constructor uses the panic's own message for that
// case.
const char* describe(InterfaceInternalError::Case c) noexcept {
  using C = InterfaceInternalError::Case;
  switch (c) {
    case C::corePanic:
      return "";
    case C::bufferOverflow:
      return "Reading the requested value would read past the end of the buffer";
    case C::incompleteData:
      return "The buffer still has data after lifting its containing value";
    case C::unexpectedOptionalTag:
      return "Unexpected optional tag; should be 0 or 1";
    case C::unexpectedEnumCase:
      return "Raw enum value doesn't match any cases";
    case C::unexpectedNullPointer:
      return "Raw pointer value was null";
    case C::unexpectedCoreCallStatusCode:
      return "Unexpected core call status code";
    case C::unexpectedCoreCallError:
      return "CALL_ERROR but no errorClass specified";
    case C::unexpectedStaleHandle:
      return "The object in the handle map has been dropped already";
  }
  // Reached when c holds a value outside the listed cases, which a cast can produce; the caller
  // still gets a valid, empty string. Having no default label lets compilers warn when a new case
  // is not handled.
  return "";
}

// Null means that no check is installed, and runCoreEntryCheck then does nothing.
std::atomic<CoreEntryCheck> entryCheck{nullptr};

[[noreturn]] void overflow() { throw InterfaceInternalError(InterfaceInternalError::Case::bufferOverflow); }

}  // namespace

// ---- InterfaceInternalError -----------------------------------------------------------------

InterfaceInternalError::InterfaceInternalError(Case c) : InterfaceInternalError(c, std::string()) {}

// description_ is built from message_ after the argument has been moved into it, and members are
// initialized in the order the class declares them, so message_ must stay declared before
// description_.
InterfaceInternalError::InterfaceInternalError(Case c, std::string message)
    : case_(c), message_(std::move(message)), description_(c == Case::corePanic ? message_ : describe(c)) {}

InterfaceInternalError InterfaceInternalError::corePanic(std::string message) {
  return InterfaceInternalError(Case::corePanic, std::move(message));
}

const char* InterfaceInternalError::caseName(Case c) noexcept {
  using C = Case;
  switch (c) {
    case C::corePanic:
      return "corePanic";
    case C::bufferOverflow:
      return "bufferOverflow";
    case C::incompleteData:
      return "incompleteData";
    case C::unexpectedOptionalTag:
      return "unexpectedOptionalTag";
    case C::unexpectedEnumCase:
      return "unexpectedEnumCase";
    case C::unexpectedNullPointer:
      return "unexpectedNullPointer";
    case C::unexpectedCoreCallStatusCode:
      return "unexpectedCoreCallStatusCode";
    case C::unexpectedCoreCallError:
      return "unexpectedCoreCallError";
    case C::unexpectedStaleHandle:
      return "unexpectedStaleHandle";
  }
  return "";
}

// For failures that cannot be reported by an exception, such as a failed free inside a noexcept
// function. The precision in the format is needed because a string_view need not end in a null
// character.
void stopProcess(std::string_view message) noexcept {
  std::fprintf(stderr, "Tovrin Mail: fatal error: %.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  std::abort();
}

// ---- Buffers --------------------------------------------------------------------------------

OwnedBuffer& OwnedBuffer::operator=(OwnedBuffer&& other) noexcept {
  // Without this test a self-move would free the buffer and then take over the emptied fields.
  if (this != &other) {
    reset();
    // The source is left empty and not owning, so exactly one of the two objects frees the memory
    // later.
    raw_ = std::exchange(other.raw_, TovrinCoreBuffer{0, 0, nullptr});
    owned_ = std::exchange(other.owned_, false);
  }
  return *this;
}

// Gives a borrowed view that dangles once reset() has freed the buffer. Length is tested before
// the pointer, so an empty buffer with null data is a valid empty value, while null data with a
// length above zero throws.
std::span<const std::uint8_t> OwnedBuffer::bytes() const {
  if (raw_.len == 0) return {};
  if (raw_.data == nullptr) throw InterfaceInternalError(InterfaceInternalError::Case::unexpectedNullPointer);
  // Checked before the cast below, so a length too large for size_t is refused and not cut short.
  if (raw_.len > std::numeric_limits<std::size_t>::max() / 2) overflow();
  return {raw_.data, static_cast<std::size_t>(raw_.len)};
}

// Ownership is cleared and raw_ emptied before the core is called, so a second reset() returns at
// the first line and the same memory is not freed twice.
void OwnedBuffer::reset() noexcept {
  if (!owned_) return;
  owned_ = false;
  const TovrinCoreBuffer raw = std::exchange(raw_, TovrinCoreBuffer{0, 0, nullptr});
  ensureCoreInterfaceInitialized();
  TovrinCoreCallStatus status{0, {0, 0, nullptr}};
  tovrin_core_buffer_free(raw, &status);
  if (status.code != 0) stopProcess("the core failed to free one of its buffers");
}

// Throws length_error for input the caller can make too long, but stops the process when the core
// reports a failure.
OwnedBuffer coreBufferFrom(std::span<const std::uint8_t> bytes) {
  ensureCoreInterfaceInitialized();
  if (bytes.size() > kMaxLength)
    throw std::length_error("a value longer than 2147483647 bytes cannot cross to the core");
  // An empty span may carry a null pointer; this byte gives the core a non-null address to go with
  // length zero.
  static const std::uint8_t empty = 0;
  TovrinForeignBytes lent{static_cast<std::int32_t>(bytes.size()), bytes.empty() ? &empty : bytes.data()};
  TovrinCoreCallStatus status{0, {0, 0, nullptr}};
  TovrinCoreBuffer raw = tovrin_core_buffer_from_bytes(lent, &status);
  if (status.code != 0) stopProcess("the core failed to copy host bytes into a buffer");
  return OwnedBuffer(raw);
}

OwnedBuffer coreBufferFrom(std::string_view bytes) {
  return coreBufferFrom(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// ---- Reader ---------------------------------------------------------------------------------

std::span<const std::uint8_t> Reader::take(std::size_t count) {
  // Compares with what is left and does not compute offset_ + count, which could wrap for a huge
  // count. The offset moves after the check, so a refused read leaves it unchanged.
  if (count > remaining()) overflow();
  auto out = bytes_.subspan(offset_, count);
  offset_ += count;
  return out;
}

std::uint8_t Reader::readU8() { return take(1)[0]; }
std::int8_t Reader::readI8() { return static_cast<std::int8_t>(readU8()); }

// Most significant byte first: 01 2C gives 1 * 256 + 44 = 300.
std::uint16_t Reader::readU16() {
  auto b = take(2);
  return static_cast<std::uint16_t>((b[0] << 8) | b[1]);
}

// Built up in an unsigned value, so the shifts cannot overflow a signed one, and converted at the
// end: FF FF FF FE becomes -2.
std::int32_t Reader::readI32() {
  auto b = take(4);
  std::uint32_t v = 0;
  for (auto byte : b) v = (v << 8) | byte;
  return static_cast<std::int32_t>(v);
}

std::uint64_t Reader::readU64() {
  auto b = take(8);
  std::uint64_t v = 0;
  for (auto byte : b) v = (v << 8) | byte;
  return v;
}

std::int64_t Reader::readI64() { return static_cast<std::int64_t>(readU64()); }

Bytes Reader::readBytes(std::size_t count) {
  auto b = take(count);
  return Bytes(b.begin(), b.end());
}

// Bounds the length by the bytes left, so callers may allocate that many. On refusal the four
// bytes of the length itself have already been consumed.
std::size_t Reader::readLength() {
  const std::int32_t n = readI32();
  if (n < 0 || static_cast<std::size_t>(n) > remaining()) overflow();
  return static_cast<std::size_t>(n);
}

// Bounds a count by the fewest bytes its elements could take. Dividing avoids the overflow that n
// * minElementSize could have. With 10 bytes left and a minimum of 10, a count of 1 passes and 2
// throws.
std::size_t Reader::readCount(std::size_t minElementSize) {
  const std::int32_t n = readI32();
  if (n < 0) overflow();
  // Avoids dividing by zero; elements are then taken to need one byte each.
  if (minElementSize == 0) minElementSize = 1;
  if (static_cast<std::size_t>(n) > remaining() / minElementSize) overflow();
  return static_cast<std::size_t>(n);
}

// ---- Writer ---------------------------------------------------------------------------------

void Writer::writeU16(std::uint16_t v) {
  bytes_.push_back(static_cast<std::uint8_t>(v >> 8));
  bytes_.push_back(static_cast<std::uint8_t>(v));
}

void Writer::writeI32(std::int32_t v) {
  const auto u = static_cast<std::uint32_t>(v);
  // shift is signed so that it can reach -8 and end the loop; an unsigned counter would wrap and
  // go on.
  for (int shift = 24; shift >= 0; shift -= 8) bytes_.push_back(static_cast<std::uint8_t>(u >> shift));
}

void Writer::writeU64(std::uint64_t v) {
  for (int shift = 56; shift >= 0; shift -= 8) bytes_.push_back(static_cast<std::uint8_t>(v >> shift));
}

void Writer::writeI64(std::int64_t v) { writeU64(static_cast<std::uint64_t>(v)); }

// Throws before appending anything, so the bytes written so far are unchanged.
void Writer::writeLength(std::size_t n) {
  if (n > kMaxLength) throw std::length_error("a length or count above 2147483647 cannot be written");
  writeI32(static_cast<std::int32_t>(n));
}

// ---- Nested forms ---------------------------------------------------------------------------

std::string readString(Reader& r) {
  const std::size_t n = r.readLength();
  Bytes b = r.readBytes(n);
  return std::string(b.begin(), b.end());
}

void writeString(Writer& w, std::string_view s) {
  w.writeLength(s.size());
  w.writeBytes(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
}

// The length is read while the argument is evaluated, before readBytes runs, so the offset already
// stands at the first data byte.
Bytes readData(Reader& r) { return r.readBytes(r.readLength()); }

void writeData(Writer& w, std::span<const std::uint8_t> b) {
  w.writeLength(b.size());
  w.writeBytes(b);
}

// Stricter than reading a flag: a byte other than 0 or 1 throws, which helps to catch a reader
// that has lost its place in the buffer.
bool readOptionTag(Reader& r) {
  switch (r.readU8()) {
    case 0:
      return false;
    case 1:
      return true;
    default:
      throw InterfaceInternalError(InterfaceInternalError::Case::unexpectedOptionalTag);
  }
}

std::optional<std::string> readOptionalString(Reader& r) {
  if (!readOptionTag(r)) return std::nullopt;
  return readString(r);
}

void writeOptionalString(Writer& w, const std::optional<std::string>& s) {
  w.writeBool(s.has_value());
  if (s) writeString(w, *s);
}

std::optional<std::int32_t> readOptionalInt32(Reader& r) {
  if (!readOptionTag(r)) return std::nullopt;
  return r.readI32();
}

void writeOptionalInt32(Writer& w, std::optional<std::int32_t> v) {
  w.writeBool(v.has_value());
  if (v) w.writeI32(*v);
}

std::optional<Bytes> readOptionalData(Reader& r) {
  if (!readOptionTag(r)) return std::nullopt;
  return readData(r);
}

void writeOptionalData(Writer& w, const std::optional<Bytes>& b) {
  w.writeBool(b.has_value());
  if (b) writeData(w, *b);
}

std::vector<std::string> readSequenceString(Reader& r) {
  // 4 is the smallest text, an empty one with just its length.
  const std::size_t n = r.readCount(4);
  std::vector<std::string> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) out.push_back(readString(r));
  return out;
}

void writeSequenceString(Writer& w, const std::vector<std::string>& v) {
  w.writeLength(v.size());
  for (const auto& s : v) writeString(w, s);
}

// ---- Whole forms ----------------------------------------------------------------------------

std::string liftString(OwnedBuffer buffer) {
  if (!buffer.hasData()) return std::string();
  auto b = buffer.bytes();
  // One block copy: a work answer is megabytes, and byte iterators copy one at a time.
  return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

// The whole buffer is the text, with no length in front, which is why liftString does not use a
// Reader. Texts nested in records do carry a length.
OwnedBuffer lowerString(std::string_view text) { return coreBufferFrom(text); }

// Moves the buffer into the result and copies no text, so the memory is kept for as long as the
// CoreText holds it.
CoreText liftText(OwnedBuffer buffer) {
  CoreText out;
  if (!buffer.hasData()) return out;  // freed here, as liftString does
  out.buffer_ = std::move(buffer);
  return out;
}

std::optional<std::string> liftOptionalString(OwnedBuffer buffer) {
  return liftWhole(std::move(buffer), [](Reader& r) { return readOptionalString(r); });
}

OwnedBuffer lowerOptionalString(const std::optional<std::string>& value) {
  return lowerWhole([&](Writer& w) { writeOptionalString(w, value); });
}

namespace {

// `head` and then `payload`, copied once, straight into a buffer of the core's: a large value
// (a message's source, a body's JSON) is not copied into a writer first.
OwnedBuffer lowerHeadAndPayload(const Writer& head, std::span<const std::uint8_t> payload) {
  const auto& prefix = head.bytes();
  // The limit covers prefix and payload together: with the 4-byte prefix of lowerData the payload
  // may have at most 2147483643 bytes.
  const std::uint64_t size = prefix.size() + payload.size();
  if (size > kMaxLength) throw std::length_error("a value longer than 2147483647 bytes cannot cross to the core");
  ensureCoreInterfaceInitialized();
  TovrinCoreCallStatus status{0, {0, 0, nullptr}};
  TovrinCoreBuffer raw = tovrin_core_buffer_alloc(size, &status);
  if (status.code != 0) stopProcess("the core failed to allocate a buffer");
  // Takes ownership before the copies. The length is not set here; the buffer goes out with the
  // one the allocation returned.
  OwnedBuffer out(raw);
  // memcpy must not be given a null pointer even for zero bytes, and an empty payload may have
  // one, hence both tests.
  if (!prefix.empty()) std::memcpy(raw.data, prefix.data(), prefix.size());
  if (!payload.empty()) std::memcpy(raw.data + prefix.size(), payload.data(), payload.size());
  return out;
}

}  // namespace

// Writes a present value, so "abc" becomes 01 00 00 00 03 61 62 63. An absent one has to go
// through lowerOptionalString.
OwnedBuffer lowerOptionalText(std::string_view value) {
  Writer head;
  head.writeBool(true);
  head.writeLength(value.size());
  return lowerHeadAndPayload(
      head, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(value.data()), value.size()));
}

// Unlike liftString, this expects a length in front of the bytes, matching lowerData.
Bytes liftData(OwnedBuffer buffer) {
  return liftWhole(std::move(buffer), [](Reader& r) { return readData(r); });
}

OwnedBuffer lowerData(std::span<const std::uint8_t> bytes) {
  Writer head;
  head.writeLength(bytes.size());
  return lowerHeadAndPayload(head, bytes);
}

// ---- Status ---------------------------------------------------------------------------------

void checkCallStatus(TovrinCoreCallStatus& status, ErrorThrower errorHandler) {
  const auto code = static_cast<std::uint8_t>(status.code);
  switch (code) {
    case 0:
      return;
    case 1: {
      // Emptying the status while taking the buffer leaves one owner, which releases it when an
      // exception unwinds this scope.
      OwnedBuffer error(std::exchange(status.error_buf, TovrinCoreBuffer{0, 0, nullptr}));
      if (errorHandler != nullptr) {
        errorHandler(std::move(error));
        // A handler always throws; reaching here is a fault of the handler.
        throw InterfaceInternalError(InterfaceInternalError::Case::unexpectedCoreCallError);
      }
      throw InterfaceInternalError(InterfaceInternalError::Case::unexpectedCoreCallError);
    }
    case 2: {
      OwnedBuffer error(std::exchange(status.error_buf, TovrinCoreBuffer{0, 0, nullptr}));
      // The panic text fills the buffer without a length prefix, so liftString fits. An empty
      // buffer gets the fixed message below.
      if (error.size() > 0) throw InterfaceInternalError::corePanic(liftString(std::move(error)));
      error.reset();
      throw InterfaceInternalError::corePanic("Core panicked");
    }
    case 3:
      stopProcess("Cancellation not supported yet");
    default:
      // Codes the core never writes: the error buffer is left alone.
      throw InterfaceInternalError(InterfaceInternalError::Case::unexpectedCoreCallStatusCode);
  }
}

// The release store pairs with the acquire load in runCoreEntryCheck, so a thread that sees the
// new pointer also sees what was set up before it was stored.
void setCoreEntryCheck(CoreEntryCheck check) noexcept { entryCheck.store(check, std::memory_order_release); }

void runCoreEntryCheck() {
  if (auto check = entryCheck.load(std::memory_order_acquire)) check();
}

}  // namespace tovrin_bindings
