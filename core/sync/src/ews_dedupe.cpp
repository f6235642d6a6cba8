#include <map>

#include "tovrin_providers_common/ews_item_identity.hpp"
#include "tovrin_store/store.hpp"
#include "tovrin_sync/ews_dedupe.hpp"

namespace tovrin_sync {

namespace identity = tovrin_providers_common::ews_item_identity;

void collapse_ews_duplicate_messages(tovrin_store::MailStore& store, const AccountId& account) {
  for (const auto& folder : store.list_mailboxes(account)) {
    auto messages = store.list_messages(folder.id);
    if (messages.size() < 2) continue;
    std::map<std::string, std::vector<tovrin_domain::Message>> groups;
    for (auto& m : messages) {
      if (auto key = identity::dedupe_key_for_message(m)) groups[*key].push_back(std::move(m));
    }
    for (auto& [key, group] : groups) {
      if (group.size() < 2) continue;
      // The listing carries no body texts: merge the stored copies whole, or the body held
      // only by a copy about to be deleted would be lost.
      for (auto& m : group) {
        if (auto stored = store.load_message(m.id)) m = std::move(*stored);
      }
      auto item_id = identity::item_id_from_provider_message_id(group.front().provider_message_id);
      if (!item_id) throw tovrin_store::StoreError::message("EWS dedupe: missing item id");
      auto merged = merge_duplicate_group(group, *item_id);
      store.upsert_message(merged);
      for (const auto& m : group) {
        if (m.id != merged.id) store.delete_message(m.id);
      }
    }
  }
}

}  // namespace tovrin_sync
