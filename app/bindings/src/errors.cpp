// The error enums: descriptions, buffer forms and the lift-and-throw handlers.
#include "tovrin_bindings/errors.hpp"

#include <cstdio>

#include "hash.hpp"

namespace tovrin_bindings {

namespace {

// The returned name becomes part of the error's description, so renaming one changes that text.
const char* mailCase(MailBridgeError::Case c) {
  switch (c) {
    case MailBridgeError::Case::ParseFailed:
      return "ParseFailed";
    case MailBridgeError::Case::ProviderFailed:
      return "ProviderFailed";
    case MailBridgeError::Case::UnsupportedProvider:
      return "UnsupportedProvider";
  }
  // Reached by a value outside the listed cases; the description then has an empty case name.
  // Errors read from a buffer do not get here, since readError checks the index first.
  return "";
}
const char* syncCase(SyncBridgeError::Case c) {
  switch (c) {
    case SyncBridgeError::Case::OpenFailed:
      return "OpenFailed";
    case SyncBridgeError::Case::ParseFailed:
      return "ParseFailed";
    case SyncBridgeError::Case::SyncFailed:
      return "SyncFailed";
  }
  return "";
}
const char* storeCase(StoreBridgeError::Case c) {
  switch (c) {
    case StoreBridgeError::Case::OpenFailed:
      return "OpenFailed";
    case StoreBridgeError::Case::OperationFailed:
      return "OperationFailed";
  }
  return "";
}

// Reads the case index, checked against the enum's last case, then the text.
template <class Error>
Error readError(Reader& r, std::int32_t lastCase) {
  // Indices count from 1: with lastCase 3, the values 1 to 3 pass while 0 and 4 throw. The check
  // comes before the cast and before the text is read, and it relies on the enumerators being
  // numbered without gaps.
  const std::int32_t index = r.readI32();
  if (index < 1 || index > lastCase) throw InterfaceInternalError(InterfaceInternalError::Case::unexpectedEnumCase);
  std::string message = readString(r);
  return Error(static_cast<typename Error::Case>(index), std::move(message));
}

template <class Error>
void writeError(Writer& w, const Error& e) {
  // The enumerator's own value goes out, followed by the text, in the order readError expects.
  // Renumbering an enum therefore changes the buffer format.
  w.writeI32(static_cast<std::int32_t>(e.errorCase()));
  writeString(w, e.message());
}

template <class Error>
std::size_t hashError(const Error& e) {
  // Hashes the case counted from 0 and the message, so errors equal in both get equal hashes. The
  // description is left out because it is derived from them.
  return detail::Hasher().add(static_cast<std::int32_t>(e.errorCase()) - 1).add(e.message()).value();
}

}  // namespace

// Returns the text in quotes with special characters escaped: the three characters a, quote, line
// feed become "a\"\n" including the outer quotes.
std::string quotedDescription(const std::string& text) {
  std::string out = "\"";
  // Unsigned on purpose: as a negative char, a byte from 0x80 up would pass the c < 0x20 test
  // below. This way the bytes of UTF-8 sequences are copied unchanged.
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      // A zero byte does not end the loop, which runs over the string's full length. Escaping it
      // keeps the description from being cut short when read as a C string.
      case '\0':
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

// The description is built from message_, because the parameter has been moved from by then. This
// needs message_ declared before description_ in the class. A sync error reads
// Tovrin_Mail.SyncBridgeError.OpenFailed(message: "disk full").
BridgeError::BridgeError(const char* enumName, const char* caseName, const char* label, std::string message)
    : message_(std::move(message)),
      description_(std::string("Tovrin_Mail.") + enumName + "." + caseName + "(" + label + ": " +
                   quotedDescription(message_) + ")") {}

MailBridgeError::MailBridgeError(Case c, std::string message)
    : BridgeError("MailBridgeError", mailCase(c), c == Case::UnsupportedProvider ? "provider" : "message",
                  std::move(message)),
      case_(c) {}

SyncBridgeError::SyncBridgeError(Case c, std::string message)
    : BridgeError("SyncBridgeError", syncCase(c), "message", std::move(message)), case_(c) {}

StoreBridgeError::StoreBridgeError(Case c, std::string message)
    : BridgeError("StoreBridgeError", storeCase(c), "message", std::move(message)), case_(c) {}

// The case name is fixed here whatever c is; a second case would need a lookup like syncCase.
SecurityBridgeError::SecurityBridgeError(Case c, std::string message)
    : BridgeError("SecurityBridgeError", "ParseFailed", "message", std::move(message)), case_(c) {}

EwsHttpBridgeError::EwsHttpBridgeError(Case c, std::string message)
    : BridgeError("EwsHttpBridgeError", "RequestFailed", "message", std::move(message)), case_(c) {}

// The number is the highest valid index, three for the three names in mailCase. A new case needs
// it raised too, or readError rejects that case with unexpectedEnumCase.
MailBridgeError readMailBridgeError(Reader& r) { return readError<MailBridgeError>(r, 3); }
SyncBridgeError readSyncBridgeError(Reader& r) { return readError<SyncBridgeError>(r, 3); }
StoreBridgeError readStoreBridgeError(Reader& r) { return readError<StoreBridgeError>(r, 2); }
SecurityBridgeError readSecurityBridgeError(Reader& r) { return readError<SecurityBridgeError>(r, 1); }
EwsHttpBridgeError readEwsHttpBridgeError(Reader& r) { return readError<EwsHttpBridgeError>(r, 1); }

void writeBridgeError(Writer& w, const MailBridgeError& e) { writeError(w, e); }
void writeBridgeError(Writer& w, const SyncBridgeError& e) { writeError(w, e); }
void writeBridgeError(Writer& w, const StoreBridgeError& e) { writeError(w, e); }
void writeBridgeError(Writer& w, const SecurityBridgeError& e) { writeError(w, e); }
void writeBridgeError(Writer& w, const EwsHttpBridgeError& e) { writeError(w, e); }

// The lift runs before the throw, so a malformed buffer leaves as InterfaceInternalError in place
// of the typed error.
void throwMailBridgeError(OwnedBuffer buffer) { throw liftWhole(std::move(buffer), readMailBridgeError); }
void throwSyncBridgeError(OwnedBuffer buffer) { throw liftWhole(std::move(buffer), readSyncBridgeError); }
void throwStoreBridgeError(OwnedBuffer buffer) { throw liftWhole(std::move(buffer), readStoreBridgeError); }
void throwSecurityBridgeError(OwnedBuffer buffer) { throw liftWhole(std::move(buffer), readSecurityBridgeError); }

}  // namespace tovrin_bindings

using namespace tovrin_bindings;

// hashError sits in an unnamed namespace of tovrin_bindings, which argument-dependent lookup does
// not search; the using directive above makes it visible here.
std::size_t std::hash<MailBridgeError>::operator()(const MailBridgeError& e) const noexcept { return hashError(e); }
std::size_t std::hash<SyncBridgeError>::operator()(const SyncBridgeError& e) const noexcept { return hashError(e); }
std::size_t std::hash<StoreBridgeError>::operator()(const StoreBridgeError& e) const noexcept { return hashError(e); }
std::size_t std::hash<SecurityBridgeError>::operator()(const SecurityBridgeError& e) const noexcept {
  return hashError(e);
}
std::size_t std::hash<EwsHttpBridgeError>::operator()(const EwsHttpBridgeError& e) const noexcept {
  return hashError(e);
}
