/*
 * Forwards page, id-list and message requests to one Exchange provider, storing no token here: the
 * caller passes it in for each page.
 */
#include "tovrin_sync/ews_page_adapter.hpp"

namespace tovrin_sync {

// The provider must not be null: every method dereferences it without a check.
EwsPageAdapter::EwsPageAdapter(std::shared_ptr<const tovrin_providers_ews::ews::mail::EwsMailProvider> provider)
    : provider_(std::move(provider)) {}

tovrin_domain::EwsSyncPage EwsPageAdapter::sync_mailbox_page(const MailboxId& mailbox,
                                                            const std::optional<std::string>& token) {
  return provider_->ops().sync_mailbox_page(mailbox, token);
}

std::vector<std::string> EwsPageAdapter::list_item_ids(const MailboxId& mailbox) {
  return provider_->ops().list_item_ids(mailbox);
}

tovrin_domain::Message EwsPageAdapter::fetch_message(const tovrin_domain::MessageId& id) {
  // Asked of the provider itself, not of its ops() as the mailbox calls are.
  return provider_->fetch_message(id);
}

}  // namespace tovrin_sync
