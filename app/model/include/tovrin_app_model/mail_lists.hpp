#pragma once
// The rules that put a message list together before it is shown: a list re-read from the store
// keeps the bodies already fetched into memory, duplicate copies of one message are removed, and
// Exchange ids find their canonical stored form. Pure functions over values: they run on worker
// threads as well as on the GUI thread.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tovrin_app/message.hpp"

namespace tovrin_app {

// One published list: shared and never changed, so a worker can read it while the GUI thread
// publishes the next one.
using MessageList = std::shared_ptr<const std::vector<Message>>;

namespace EwsItemIdentity {
// The Exchange item id of "ewsitem:<id>" or of its encoded form ("ewsitem:eyJ..."); none otherwise.
std::optional<std::string> itemId(std::string_view providerMessageId);
std::string stableProviderMessageId(std::string_view itemId);
// "<ACCOUNT UUID>|ews:<item id>", none without an item id.
std::optional<std::string> dedupeKey(const Message& message);
bool hasHydratedBody(const Message& message);
// Of two copies of one item (the kept one first): the one with a body when only one has it,
// else the later received, the kept one at equal times.
const Message& preferRicherDuplicate(const Message& kept, const Message& other);
}  // namespace EwsItemIdentity

// The stored message with the bodies, raw source, snippet and attachments that only the copy in
// memory has.
Message mergeHeavyMessagePayload(const Message& inMemory, Message stored);
// The store's list in its order, each message merged with its copy in memory; messages only in
// memory are not carried over.
std::vector<Message> mergeStoreListWithInMemoryHydration(const std::vector<Message>* existing,
                                                         std::vector<Message> storeList);
// One copy per message id, per provider id (trimmed) and per Exchange item, first occurrence's
// place kept.
std::vector<Message> dedupeMessagesForList(std::vector<Message> list);
// The canonical "ewsitem:<id>" form of an Exchange message id; none when the id is no Exchange id
// or is already canonical.
std::optional<MessageID> canonicalMessageIdForStoreHydration(const MessageID& id);
// The ids a message may be stored under, in the order to look: its own, then for Exchange its
// canonical id.
std::vector<MessageID> storeLookupIds(const MessageID& id);

// Several lists newest first (stable for equal times), duplicates removed.
std::vector<Message> mergedNewestFirst(const std::vector<MessageList>& lists);

}  // namespace tovrin_app
