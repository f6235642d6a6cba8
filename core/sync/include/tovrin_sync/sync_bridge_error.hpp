#pragma once
#include <stdexcept>
#include <string>

namespace tovrin_sync {

// The error the sync interface objects answer; what() is its one text.
class SyncBridgeError : public std::runtime_error {
 public:
  enum class Kind { OpenFailed, ParseFailed, SyncFailed };

  SyncBridgeError(Kind kind, const std::string& text) : std::runtime_error(text), kind_(kind) {}
  static SyncBridgeError open_failed(const std::string& text) { return {Kind::OpenFailed, text}; }
  static SyncBridgeError parse_failed(const std::string& text) { return {Kind::ParseFailed, text}; }
  static SyncBridgeError sync_failed(const std::string& text) { return {Kind::SyncFailed, text}; }

  Kind kind() const noexcept { return kind_; }

 private:
  Kind kind_;
};

}  // namespace tovrin_sync
