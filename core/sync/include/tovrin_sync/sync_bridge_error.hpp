#pragma once
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "tovrin_domain/provider_error.hpp"

namespace tovrin_sync {

// The error the sync interface objects answer; what() is its one text.
class SyncBridgeError : public std::runtime_error {
 public:
  enum class Kind { OpenFailed, ParseFailed, SyncFailed };

  SyncBridgeError(Kind kind, const std::string& text,
                  std::optional<tovrin_domain::ProviderError> not_reached = std::nullopt)
      : std::runtime_error(text), kind_(kind), not_reached_(std::move(not_reached)) {}
  static SyncBridgeError open_failed(const std::string& text) { return {Kind::OpenFailed, text}; }
  static SyncBridgeError parse_failed(const std::string& text) { return {Kind::ParseFailed, text}; }
  // `not_reached`: the failure that says the server was not reached or did not answer in time.
  static SyncBridgeError sync_failed(const std::string& text,
                                     std::optional<tovrin_domain::ProviderError> not_reached = std::nullopt) {
    return {Kind::SyncFailed, text, std::move(not_reached)};
  }

  Kind kind() const noexcept { return kind_; }
  const std::optional<tovrin_domain::ProviderError>& server_not_reached() const noexcept { return not_reached_; }

 private:
  Kind kind_;
  std::optional<tovrin_domain::ProviderError> not_reached_;
};

}  // namespace tovrin_sync
