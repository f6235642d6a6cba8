/*
 * Lets code written against EwsMailboxPagePort, such as sync_ews_mailbox_paged, work on an
 * EwsMailProvider without naming that type.
 */
#pragma once
// The paged EWS sync's port, served by an Exchange account's mail provider.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tovrin_providers_ews/mail.hpp"
#include "tovrin_sync/ews_page_port.hpp"

namespace tovrin_sync {

class EwsPageAdapter : public EwsMailboxPagePort {
 public:
  explicit EwsPageAdapter(std::shared_ptr<const tovrin_providers_ews::ews::mail::EwsMailProvider> provider);

  tovrin_domain::EwsSyncPage sync_mailbox_page(const MailboxId& mailbox,
                                               const std::optional<std::string>& token) override;
  std::vector<std::string> list_item_ids(const MailboxId& mailbox) override;
  tovrin_domain::Message fetch_message(const tovrin_domain::MessageId& id) override;

 private:
  // Shared ownership keeps the provider alive as long as the adapter, even when the caller drops
  // its own pointer.
  std::shared_ptr<const tovrin_providers_ews::ews::mail::EwsMailProvider> provider_;
};

}  // namespace tovrin_sync
