/*
 * Splits the work into free functions that build request text or read reply text, an operations
 * class that owns the mailbox address and the transport, and a provider that fits those operations
 * to the OutOfOfficeProvider interface. The free functions take and return plain values, so they
 * need no connection. An operations object is bound to the one mailbox of the context it was built
 * from.
 */
#pragma once
// Automatic replies of an Exchange mailbox (GetUserOofSettings / SetUserOofSettings).
#include <optional>
#include <string>
#include <string_view>

#include "tovrin_domain/out_of_office.hpp"
#include "tovrin_providers_common/context.hpp"
#include "tovrin_providers_common/traits.hpp"
#include "tovrin_providers_ews/auth.hpp"

namespace tovrin_providers_ews::ews::oof {

// Out-of-office text and the mailbox address: & < >.
std::string xml_escape(std::string_view text);

std::string mailbox_body(std::string_view address);
std::string encode_duration(const std::optional<tovrin_domain::Timestamp>& start,
                            const std::optional<tovrin_domain::Timestamp>& end);
std::string encode_decline_meetings(const tovrin_domain::OutOfOfficeSettings& settings);
std::string format_ews_datetime(tovrin_domain::Timestamp time);
// An empty result means no time was obtained, so test it before use.
std::optional<tovrin_domain::Timestamp> parse_ews_datetime(std::string_view text);
tovrin_domain::OutOfOfficeSettings parse_oof_settings(std::string_view response);
std::optional<std::string> extract_nested_message(std::string_view response, std::string_view reply_element);
std::string set_oof_body(std::string_view address, const tovrin_domain::OutOfOfficeSettings& settings);

class EwsOutOfOfficeOps {
public:
  // ProviderError (ParseFailed) when the configuration has no endpoint or no mailbox address.
  explicit EwsOutOfOfficeOps(tovrin_providers_common::ProviderContext context);

  const std::string& mailbox() const { return mailbox_; }
  tovrin_domain::OutOfOfficeSettings fetch_out_of_office() const;
  void apply_out_of_office(const tovrin_domain::OutOfOfficeSettings& settings) const;

private:
  // Members are initialised in declaration order, so the address is set before transport_, whose
  // constructor takes the context by value.
  std::string mailbox_;
  EwsTransport transport_;
};

}  // namespace tovrin_providers_ews::ews::oof

namespace tovrin_providers_ews {

class EwsOutOfOfficeProvider : public tovrin_providers_common::OutOfOfficeProvider {
public:
  explicit EwsOutOfOfficeProvider(tovrin_providers_common::ProviderContext context);
  // account_id has no counterpart in EwsOutOfOfficeOps: the mailbox is already settled when ops_
  // is built.
  tovrin_domain::OutOfOfficeSettings fetch_out_of_office(tovrin_domain::AccountId account_id) const override;
  void apply_out_of_office(tovrin_domain::AccountId account_id,
                           const tovrin_domain::OutOfOfficeSettings& settings) const override;

private:
  ews::oof::EwsOutOfOfficeOps ops_;
};

}  // namespace tovrin_providers_ews
