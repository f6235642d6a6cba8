/*
 * Reads and sets an account's automatic replies through Settings requests, with an operations
 * object that keeps its own endpoint and context instead of building on EasMailOps.
 */
#pragma once
// Automatic replies over the ActiveSync Settings command (Oof Get and Set).
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "tovrin_providers_common/traits.hpp"
#include "tovrin_providers_eas/transport.hpp"

namespace tovrin_providers_eas {

class EasOutOfOfficeOps {
public:
  explicit EasOutOfOfficeOps(ProviderContext context);

  const std::string& active_sync_url() const { return active_sync_url_; }
  std::pair<std::string, std::string> credentials() const;
  std::string settings_post(std::string body) const;

  dom::OutOfOfficeSettings fetch_out_of_office() const;
  void apply_out_of_office(const dom::OutOfOfficeSettings& settings) const;

private:
  std::string active_sync_url_;
  // No sync key is kept beside it, because Settings, unlike Sync and FolderSync, does not work
  // with one.
  ProviderContext context_;
};

// Takes the decoded reply text. The result is optional, so a caller must handle a reply that
// yields no settings before using it.
std::optional<dom::OutOfOfficeSettings> parse_settings_oof(std::string_view xml);

class EasOutOfOfficeProvider final : public tovrin_providers_common::OutOfOfficeProvider {
public:
  explicit EasOutOfOfficeProvider(ProviderContext context) : ops_(std::move(context)) {}

  dom::OutOfOfficeSettings fetch_out_of_office(dom::AccountId account_id) const override;
  void apply_out_of_office(dom::AccountId account_id, const dom::OutOfOfficeSettings& settings) const override;

private:
  EasOutOfOfficeOps ops_;
};

}  // namespace tovrin_providers_eas
