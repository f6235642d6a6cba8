/*
 * Passes out-of-office reads and writes straight to an ops object built from the context; the
 * account id argument is ignored, so the context alone decides whose settings are used.
 */
#include "tovrin_providers_gmail/oof_provider.hpp"

namespace tovrin_providers_gmail {

namespace dom = tovrin_domain;

GmailOutOfOfficeProvider::GmailOutOfOfficeProvider(tovrin_providers_common::ProviderContext context)
    : ops_(std::move(context)) {}

dom::OutOfOfficeSettings GmailOutOfOfficeProvider::fetch_out_of_office(dom::AccountId) const {
  return ops_.fetch_out_of_office();
}

void GmailOutOfOfficeProvider::apply_out_of_office(dom::AccountId, const dom::OutOfOfficeSettings& settings) const {
  ops_.apply_out_of_office(settings);
}

}  // namespace tovrin_providers_gmail
