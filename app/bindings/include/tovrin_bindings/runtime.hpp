#pragma once
// The host side of the core's call protocol: owned core buffers, the checked reader and the
// writer of the buffer format, the interface's own error, the load-time gate and the one call
// routine that turns a call status into a value or an exception.
//
// Plain C++ on purpose (no Qt): every layer above may include it. Any thread may call; a call
// blocks its thread until the core returns, so the application keeps core calls off the GUI
// thread (see setCoreEntryCheck).

#include <tovrin_core.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace tovrin_bindings {

using Bytes = std::vector<std::uint8_t>;

// A fault of the interface itself (a malformed buffer, an unknown status, a core panic).
class InterfaceInternalError : public std::exception {
 public:
  enum class Case {
    corePanic,
    bufferOverflow,
    incompleteData,
    unexpectedOptionalTag,
    unexpectedEnumCase,
    unexpectedNullPointer,
    unexpectedCoreCallStatusCode,
    unexpectedCoreCallError,
    unexpectedStaleHandle,
  };

  explicit InterfaceInternalError(Case c);
  static InterfaceInternalError corePanic(std::string message);

  Case errorCase() const noexcept { return case_; }
  // The panic text for corePanic, otherwise empty.
  const std::string& message() const noexcept { return message_; }
  // The description shown to users (fixed per case; the panic text for corePanic).
  const char* what() const noexcept override { return description_.c_str(); }
  // The case name, e.g. "unexpectedStaleHandle".
  static const char* caseName(Case c) noexcept;

  friend bool operator==(const InterfaceInternalError& a, const InterfaceInternalError& b) {
    return a.case_ == b.case_ && a.message_ == b.message_;
  }

 private:
  InterfaceInternalError(Case c, std::string message);
  Case case_;
  std::string message_;
  std::string description_;
};

// Writes one fatal line to standard error and aborts: a broken contract between host and core.
[[noreturn]] void stopProcess(std::string_view message) noexcept;

// ---- Load-time gate ------------------------------------------------------------------------

enum class InitializationResult : std::uint8_t { ok = 0, contractMismatch = 1, checksumMismatch = 2 };

// Runs the contract check once per process (concurrent first callers wait for the one run);
// stops the process with its message unless the core matches these bindings.
void ensureCoreInterfaceInitialized();

// ---- Owned buffers -------------------------------------------------------------------------

// A buffer the core allocated. Move-only; given back to the core exactly once: either freed
// here (destructor) or handed to an export with release().
class OwnedBuffer {
 public:
  OwnedBuffer() noexcept = default;
  explicit OwnedBuffer(TovrinCoreBuffer raw) noexcept : raw_(raw), owned_(true) {}
  OwnedBuffer(OwnedBuffer&& other) noexcept
      : raw_(std::exchange(other.raw_, TovrinCoreBuffer{0, 0, nullptr})), owned_(std::exchange(other.owned_, false)) {}
  OwnedBuffer& operator=(OwnedBuffer&& other) noexcept;
  OwnedBuffer(const OwnedBuffer&) = delete;
  OwnedBuffer& operator=(const OwnedBuffer&) = delete;
  ~OwnedBuffer() { reset(); }

  // The bytes, read in place. A null data pointer with a non-zero length is refused.
  std::span<const std::uint8_t> bytes() const;
  std::uint64_t size() const noexcept { return raw_.len; }
  bool hasData() const noexcept { return raw_.data != nullptr; }
  const TovrinCoreBuffer& raw() const noexcept { return raw_; }

  // Gives up ownership (the buffer goes to an export, which frees it).
  TovrinCoreBuffer release() noexcept {
    owned_ = false;
    return std::exchange(raw_, TovrinCoreBuffer{0, 0, nullptr});
  }
  // Frees the buffer now (CoreBuffer.free); a failure of the free stops the process.
  void reset() noexcept;

 private:
  TovrinCoreBuffer raw_{0, 0, nullptr};
  bool owned_ = false;
};

// A new core buffer holding a copy of the bytes (CoreBuffer.from_bytes). More than
// 2,147,483,647 bytes cannot be lent and throw std::length_error.
OwnedBuffer coreBufferFrom(std::span<const std::uint8_t> bytes);
OwnedBuffer coreBufferFrom(std::string_view bytes);

// ---- Reader and writer of the buffer format -----------------------------------------------

// Big-endian fixed-width integers; every length and count is checked against the bytes that
// remain before anything is read or reserved.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> bytes) noexcept : bytes_(bytes) {}
  // The reader views its bytes in place: a temporary would be gone before the first read.
  explicit Reader(Bytes&&) = delete;

  std::int8_t readI8();
  std::uint8_t readU8();
  std::uint16_t readU16();
  std::int32_t readI32();
  std::int64_t readI64();
  std::uint64_t readU64();
  bool readBool() { return readU8() != 0; }
  Bytes readBytes(std::size_t count);
  // An i32 length of that many bytes; negative or beyond the rest is bufferOverflow.
  std::size_t readLength();
  // An i32 element count; each element takes at least minElementSize bytes.
  std::size_t readCount(std::size_t minElementSize);

  bool hasRemaining() const noexcept { return offset_ < bytes_.size(); }
  std::size_t remaining() const noexcept { return bytes_.size() - offset_; }
  std::size_t offset() const noexcept { return offset_; }

 private:
  std::span<const std::uint8_t> take(std::size_t count);
  std::span<const std::uint8_t> bytes_;
  std::size_t offset_ = 0;
};

class Writer {
 public:
  void writeI8(std::int8_t v) { bytes_.push_back(static_cast<std::uint8_t>(v)); }
  void writeU8(std::uint8_t v) { bytes_.push_back(v); }
  void writeU16(std::uint16_t v);
  void writeI32(std::int32_t v);
  void writeI64(std::int64_t v);
  void writeU64(std::uint64_t v);
  void writeBool(bool v) { bytes_.push_back(v ? 1 : 0); }
  void writeBytes(std::span<const std::uint8_t> bytes) { bytes_.insert(bytes_.end(), bytes.begin(), bytes.end()); }
  // An i32 length or count; more than 2,147,483,647 throws std::length_error.
  void writeLength(std::size_t n);

  const Bytes& bytes() const noexcept { return bytes_; }

 private:
  Bytes bytes_;
};

// ---- Nested forms of the value kinds ------------------------------------------------------

std::string readString(Reader& r);
void writeString(Writer& w, std::string_view s);
Bytes readData(Reader& r);
void writeData(Writer& w, std::span<const std::uint8_t> b);
std::optional<std::string> readOptionalString(Reader& r);
void writeOptionalString(Writer& w, const std::optional<std::string>& s);
std::optional<std::int32_t> readOptionalInt32(Reader& r);
void writeOptionalInt32(Writer& w, std::optional<std::int32_t> v);
std::optional<Bytes> readOptionalData(Reader& r);
void writeOptionalData(Writer& w, const std::optional<Bytes>& b);
std::vector<std::string> readSequenceString(Reader& r);
void writeSequenceString(Writer& w, const std::vector<std::string>& v);

// An option tag: 0 absent, 1 present, anything else unexpectedOptionalTag.
bool readOptionTag(Reader& r);

// ---- Whole (top-level) forms --------------------------------------------------------------

// A top-level text: the buffer's bytes alone. A null data pointer is the empty text. The
// buffer is freed in every case.
std::string liftString(OwnedBuffer buffer);
OwnedBuffer lowerString(std::string_view text);

// A top-level text read in place from the core's buffer, which it owns and frees (a work
// answer is megabytes; copying it cost a fresh block and a pass over it). Move-only; also made
// from a text of this side.
class CoreText {
 public:
  CoreText() noexcept = default;
  CoreText(std::string text) noexcept : text_(std::move(text)) {}  // NOLINT: implicit on purpose
  CoreText(CoreText&&) noexcept = default;
  CoreText& operator=(CoreText&&) noexcept = default;
  CoreText(const CoreText&) = delete;
  CoreText& operator=(const CoreText&) = delete;

  // The core's buffer when it holds one, else the text of this side: derived on each call, so
  // a move (which may relocate a short text) never leaves it pointing at the old place.
  std::string_view view() const noexcept {
    if (!buffer_.hasData()) return text_;
    const TovrinCoreBuffer& raw = buffer_.raw();
    return {reinterpret_cast<const char*>(raw.data), static_cast<std::size_t>(raw.len)};
  }
  operator std::string_view() const noexcept { return view(); }  // NOLINT: reads like a text

 private:
  friend CoreText liftText(OwnedBuffer buffer);
  OwnedBuffer buffer_;
  std::string text_;
};
// As liftString, without the copy: the buffer lives on inside the text.
CoreText liftText(OwnedBuffer buffer);

// A buffer-carried value: read it whole; leftover bytes are incompleteData. The buffer is
// freed whether or not the reading succeeded.
template <class Read>
auto liftWhole(OwnedBuffer buffer, Read&& read) {
  Reader reader(buffer.bytes());
  auto value = read(reader);
  if (reader.hasRemaining()) throw InterfaceInternalError(InterfaceInternalError::Case::incompleteData);
  return value;
}
template <class Write>
OwnedBuffer lowerWhole(Write&& write) {
  Writer writer;
  write(writer);
  return coreBufferFrom(std::span<const std::uint8_t>(writer.bytes()));
}

std::optional<std::string> liftOptionalString(OwnedBuffer buffer);
OwnedBuffer lowerOptionalString(const std::optional<std::string>& value);
// A present optional text, written straight into a buffer of the core's (one copy of it).
OwnedBuffer lowerOptionalText(std::string_view value);
Bytes liftData(OwnedBuffer buffer);
OwnedBuffer lowerData(std::span<const std::uint8_t> bytes);

// ---- The call routine ---------------------------------------------------------------------

// Lifts a declared error from the error buffer of a status-1 call and throws it (or the
// InterfaceInternalError of a malformed buffer). Never returns.
using ErrorThrower = void (*)(OwnedBuffer);

// Turns a status into success or a thrown error: 0 returns; 1 throws the typed error (or
// unexpectedCoreCallError without a thrower); 2 throws corePanic; 3 stops the process; any
// other code throws unexpectedCoreCallStatusCode. Error buffers are freed in every case.
void checkCallStatus(TovrinCoreCallStatus& status, ErrorThrower errorHandler);

// Optional guard run at every core entry (the application asserts that the GUI thread never
// calls the core). nullptr removes it.
using CoreEntryCheck = void (*)();
void setCoreEntryCheck(CoreEntryCheck check) noexcept;
void runCoreEntryCheck();

// One core call: the gate, a fresh status, the call (which receives the status pointer), the
// status check. A buffer result comes back owned, so it is freed even when the call failed.
template <class Call>
auto makeCoreCall(Call&& call, ErrorThrower errorHandler) {
  ensureCoreInterfaceInitialized();
  runCoreEntryCheck();
  TovrinCoreCallStatus status{0, {0, 0, nullptr}};
  using Raw = std::invoke_result_t<Call&, TovrinCoreCallStatus*>;
  if constexpr (std::is_void_v<Raw>) {
    call(&status);
    checkCallStatus(status, errorHandler);
  } else if constexpr (std::is_same_v<Raw, TovrinCoreBuffer>) {
    OwnedBuffer result(call(&status));
    checkCallStatus(status, errorHandler);
    return result;
  } else {
    Raw result = call(&status);
    checkCallStatus(status, errorHandler);
    return result;
  }
}

// The same for an item that declares no error.
template <class Call>
auto coreCall(Call&& call) {
  return makeCoreCall(std::forward<Call>(call), nullptr);
}

}  // namespace tovrin_bindings
