#pragma once
// Collapses several stored copies of one Exchange item into one message under its stable id.
#include <string_view>
#include <vector>

#include "tovrin_domain/message.hpp"
#include "tovrin_sync/domain.hpp"

namespace tovrin_store {
class MailStore;
}

namespace tovrin_sync {

// The surviving message of a group of copies of one item (group in store order, at least one).
tovrin_domain::Message merge_duplicate_group(const std::vector<tovrin_domain::Message>& group,
                                             std::string_view item_id);

// For every folder of the account; throws the first StoreError.
void collapse_ews_duplicate_messages(tovrin_store::MailStore& store, const AccountId& account);

}  // namespace tovrin_sync
