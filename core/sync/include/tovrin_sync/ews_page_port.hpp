#pragma once
// What the EWS paged sync needs of an Exchange account: one page of changes at a time,
// the folder's full item list, and one message's full content. Each call throws ProviderError.
#include <optional>
#include <string>
#include <vector>

#include "tovrin_domain/message.hpp"
#include "tovrin_domain/provider_results.hpp"
#include "tovrin_sync/domain.hpp"

namespace tovrin_sync {

class EwsMailboxPagePort {
 public:
  virtual ~EwsMailboxPagePort() = default;
  virtual tovrin_domain::EwsSyncPage sync_mailbox_page(const MailboxId& mailbox,
                                                       const std::optional<std::string>& token) = 0;
  virtual std::vector<std::string> list_item_ids(const MailboxId& mailbox) = 0;
  virtual tovrin_domain::Message fetch_message(const tovrin_domain::MessageId& id) = 0;
};

}  // namespace tovrin_sync
