#pragma once
// The declared error enums of the C interface. Each is one exception class carrying its
// case and message; what() is the display text. On the wire an error is its case index
// (big-endian i32, counted from 1) followed by its one string.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace tovrin_ffi {

// Base of every declared error: knows its wire form.
class BridgeError : public std::runtime_error {
 public:
  BridgeError(std::int32_t index, std::string payload, const std::string& display);
  std::int32_t case_index() const noexcept { return index_; }
  // The case's carried string (the message, or the provider name).
  const std::string& payload() const noexcept { return payload_; }
  std::vector<std::uint8_t> wire_bytes() const;

 private:
  std::int32_t index_;
  std::string payload_;
};

class MailBridgeError : public BridgeError {
 public:
  enum class Kind : std::int32_t { ParseFailed = 1, ProviderFailed = 2, UnsupportedProvider = 3 };
  MailBridgeError(Kind kind, const std::string& text);
  static MailBridgeError parse_failed(const std::string& m) { return {Kind::ParseFailed, m}; }
  static MailBridgeError provider_failed(const std::string& m) { return {Kind::ProviderFailed, m}; }
  static MailBridgeError unsupported_provider(const std::string& p) { return {Kind::UnsupportedProvider, p}; }
  Kind kind() const noexcept { return static_cast<Kind>(case_index()); }
};

class SyncBridgeError : public BridgeError {
 public:
  enum class Kind : std::int32_t { OpenFailed = 1, ParseFailed = 2, SyncFailed = 3 };
  SyncBridgeError(Kind kind, const std::string& text) : BridgeError(static_cast<std::int32_t>(kind), text, text) {}
  static SyncBridgeError open_failed(const std::string& m) { return {Kind::OpenFailed, m}; }
  static SyncBridgeError parse_failed(const std::string& m) { return {Kind::ParseFailed, m}; }
  static SyncBridgeError sync_failed(const std::string& m) { return {Kind::SyncFailed, m}; }
  Kind kind() const noexcept { return static_cast<Kind>(case_index()); }
};

class StoreBridgeError : public BridgeError {
 public:
  enum class Kind : std::int32_t { OpenFailed = 1, OperationFailed = 2 };
  StoreBridgeError(Kind kind, const std::string& text) : BridgeError(static_cast<std::int32_t>(kind), text, text) {}
  static StoreBridgeError open_failed(const std::string& m) { return {Kind::OpenFailed, m}; }
  static StoreBridgeError operation_failed(const std::string& m) { return {Kind::OperationFailed, m}; }
  Kind kind() const noexcept { return static_cast<Kind>(case_index()); }
};

class SecurityBridgeError : public BridgeError {
 public:
  enum class Kind : std::int32_t { ParseFailed = 1 };
  SecurityBridgeError(Kind kind, const std::string& text) : BridgeError(static_cast<std::int32_t>(kind), text, text) {}
  static SecurityBridgeError parse_failed(const std::string& m) { return {Kind::ParseFailed, m}; }
  Kind kind() const noexcept { return static_cast<Kind>(case_index()); }
};

// An unexpected failure that must end the export call as an internal error (code 2).
// Deliberately not a std::exception: lower layers that turn std::exception into their
// own errors cannot swallow it on the way out.
class InternalFailure {
 public:
  explicit InternalFailure(std::string message) : message_(std::move(message)) {}
  const std::string& message() const noexcept { return message_; }

 private:
  std::string message_;
};

}  // namespace tovrin_ffi
