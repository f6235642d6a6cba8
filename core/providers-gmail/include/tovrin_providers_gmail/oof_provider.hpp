#pragma once
// The automatic-reply provider of Google accounts: the Gmail vacation responder and the
// out-of-office event the program manages on the primary calendar.
#include "tovrin_providers_common/traits.hpp"
#include "tovrin_providers_gmail/gmail/oof.hpp"

namespace tovrin_providers_gmail {

class GmailOutOfOfficeProvider : public tovrin_providers_common::OutOfOfficeProvider {
public:
  explicit GmailOutOfOfficeProvider(tovrin_providers_common::ProviderContext context);

  // The account is the one whose token the context holds; the id is not used.
  tovrin_domain::OutOfOfficeSettings fetch_out_of_office(tovrin_domain::AccountId account_id) const override;
  void apply_out_of_office(tovrin_domain::AccountId account_id,
                           const tovrin_domain::OutOfOfficeSettings& settings) const override;

  const gmail::oof::GmailOutOfOfficeOps& ops() const noexcept { return ops_; }

private:
  gmail::oof::GmailOutOfOfficeOps ops_;
};

}  // namespace tovrin_providers_gmail
