#include "tovrin_sync/ews_dedupe.hpp"

#include <map>
#include <set>
#include <string_view>

#include "tovrin_providers_common/ews_item_identity.hpp"
#include "tovrin_store/store.hpp"

namespace tovrin_sync {

namespace identity = tovrin_providers_common::ews_item_identity;

namespace {

// Where the ids of an item other than its stable one sort in the folder's index key (byte order,
// from up to before): the legacy forms ("ewsid:", base64 JSON after the stable prefix), and ids
// with white space before them. Two copies of one item in a folder have two ids, at most one of
// them the stable id, so a group of copies has one here; a folder without such ids has no group
// and is not read. Copies differing from the stable id only by white space after it count only
// beside such a copy: alone they read back and delete under the stable id, so a group of them
// never lost a copy.
struct IdRange {
  std::string_view from, before;
};
constexpr IdRange kLegacyForms[] = {{"ewsid:", "ewsid;"}, {"ewsitem:eyJ", "ewsitem:eyK"}};
// The lead bytes of every white-space character the id reader trims.
constexpr IdRange kSpaceLeads[] = {{"\x09", "\x0E"}, {" ", "!"}, {"\xC2", "\xC3"}, {"\xE1", "\xE4"}};

std::vector<std::string> ids_between(tovrin_store::MailStore& store, const MailboxId& folder, std::string_view prefix,
                                     const IdRange& range) {
  std::string from(prefix);
  std::string before(prefix);
  return store.list_provider_message_ids_between(folder, from.append(range.from), before.append(range.before));
}

// The folder's copies of every item that has a copy under another id than its stable one.
std::vector<tovrin_domain::Message> copies_of_items_stored_twice(tovrin_store::MailStore& store,
                                                                 const MailboxId& folder) {
  std::set<std::string> items;
  std::set<std::string> named;
  const auto take = [&](std::vector<std::string> ids) {
    for (auto& id : ids) {
      if (auto item = identity::item_id_from_provider_message_id(id)) {
        items.insert(std::move(*item));
        named.insert(std::move(id));
      }
    }
  };
  for (const auto& range : kLegacyForms) take(ids_between(store, folder, "", range));
  for (const auto& range : kSpaceLeads) take(ids_between(store, folder, "", range));
  if (items.empty()) return {};
  for (const auto& item : items) {
    const auto stable = identity::stable_provider_message_id(item);
    named.insert(stable);  // the folder may not hold it: then it is not read
    for (const auto& range : kSpaceLeads) {
      for (auto& id : ids_between(store, folder, stable, range)) {
        if (identity::item_id_from_provider_message_id(id) == item) named.insert(std::move(id));
      }
    }
  }
  return store.list_messages_named(folder, std::vector<std::string>(named.begin(), named.end()));
}

}  // namespace

void collapse_ews_duplicate_messages(tovrin_store::MailStore& store, const AccountId& account) {
  for (const auto& folder : store.list_mailboxes(account)) {
    auto messages = copies_of_items_stored_twice(store, folder.id);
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
