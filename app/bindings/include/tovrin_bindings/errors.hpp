#pragma once
// The five error enums that cross the core interface. Each is one exception type carrying its
// case and its one text; what() is the description users see, e.g.
// Tovrin_Mail.MailBridgeError.ProviderFailed(message: "abc").

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <string>

#include "tovrin_bindings/runtime.hpp"

namespace tovrin_bindings {

// Common shape: a case index counted from 1 and one text.
class BridgeError : public std::exception {
 public:
  const std::string& message() const noexcept { return message_; }
  const char* what() const noexcept override { return description_.c_str(); }

 protected:
  BridgeError(const char* enumName, const char* caseName, const char* label, std::string message);

 private:
  std::string message_;
  std::string description_;
};

class MailBridgeError : public BridgeError {
 public:
  enum class Case : std::int32_t { ParseFailed = 1, ProviderFailed = 2, UnsupportedProvider = 3 };
  MailBridgeError(Case c, std::string message);
  Case errorCase() const noexcept { return case_; }
  // The payload of UnsupportedProvider is the provider type; message() returns it as well.
  const std::string& provider() const noexcept { return message(); }
  friend bool operator==(const MailBridgeError& a, const MailBridgeError& b) {
    return a.case_ == b.case_ && a.message() == b.message();
  }

 private:
  Case case_;
};

class SyncBridgeError : public BridgeError {
 public:
  enum class Case : std::int32_t { OpenFailed = 1, ParseFailed = 2, SyncFailed = 3 };
  SyncBridgeError(Case c, std::string message);
  Case errorCase() const noexcept { return case_; }
  friend bool operator==(const SyncBridgeError& a, const SyncBridgeError& b) {
    return a.case_ == b.case_ && a.message() == b.message();
  }

 private:
  Case case_;
};

class StoreBridgeError : public BridgeError {
 public:
  enum class Case : std::int32_t { OpenFailed = 1, OperationFailed = 2 };
  StoreBridgeError(Case c, std::string message);
  Case errorCase() const noexcept { return case_; }
  friend bool operator==(const StoreBridgeError& a, const StoreBridgeError& b) {
    return a.case_ == b.case_ && a.message() == b.message();
  }

 private:
  Case case_;
};

class SecurityBridgeError : public BridgeError {
 public:
  enum class Case : std::int32_t { ParseFailed = 1 };
  SecurityBridgeError(Case c, std::string message);
  Case errorCase() const noexcept { return case_; }
  friend bool operator==(const SecurityBridgeError& a, const SecurityBridgeError& b) {
    return a.case_ == b.case_ && a.message() == b.message();
  }

 private:
  Case case_;
};

// Raised by the application's HTTP callbacks; the core receives it as a typed error.
class EwsHttpBridgeError : public BridgeError {
 public:
  enum class Case : std::int32_t { RequestFailed = 1 };
  EwsHttpBridgeError(Case c, std::string message);
  Case errorCase() const noexcept { return case_; }
  friend bool operator==(const EwsHttpBridgeError& a, const EwsHttpBridgeError& b) {
    return a.case_ == b.case_ && a.message() == b.message();
  }

 private:
  Case case_;
};

// Nested forms: i32 case index, then the text. An index outside the enum is unexpectedEnumCase.
MailBridgeError readMailBridgeError(Reader& r);
SyncBridgeError readSyncBridgeError(Reader& r);
StoreBridgeError readStoreBridgeError(Reader& r);
SecurityBridgeError readSecurityBridgeError(Reader& r);
EwsHttpBridgeError readEwsHttpBridgeError(Reader& r);
void writeBridgeError(Writer& w, const MailBridgeError& e);
void writeBridgeError(Writer& w, const SyncBridgeError& e);
void writeBridgeError(Writer& w, const StoreBridgeError& e);
void writeBridgeError(Writer& w, const SecurityBridgeError& e);
void writeBridgeError(Writer& w, const EwsHttpBridgeError& e);

// The error handlers of the call routine: lift the whole error buffer and throw it.
[[noreturn]] void throwMailBridgeError(OwnedBuffer buffer);
[[noreturn]] void throwSyncBridgeError(OwnedBuffer buffer);
[[noreturn]] void throwStoreBridgeError(OwnedBuffer buffer);
[[noreturn]] void throwSecurityBridgeError(OwnedBuffer buffer);

// The debug rendering of a payload text: quoted, with quotes, backslashes and control
// characters escaped.
std::string quotedDescription(const std::string& text);

}  // namespace tovrin_bindings

template <>
struct std::hash<tovrin_bindings::MailBridgeError> {
  std::size_t operator()(const tovrin_bindings::MailBridgeError& e) const noexcept;
};
template <>
struct std::hash<tovrin_bindings::SyncBridgeError> {
  std::size_t operator()(const tovrin_bindings::SyncBridgeError& e) const noexcept;
};
template <>
struct std::hash<tovrin_bindings::StoreBridgeError> {
  std::size_t operator()(const tovrin_bindings::StoreBridgeError& e) const noexcept;
};
template <>
struct std::hash<tovrin_bindings::SecurityBridgeError> {
  std::size_t operator()(const tovrin_bindings::SecurityBridgeError& e) const noexcept;
};
template <>
struct std::hash<tovrin_bindings::EwsHttpBridgeError> {
  std::size_t operator()(const tovrin_bindings::EwsHttpBridgeError& e) const noexcept;
};
