#pragma once
// The message list's pure transforms: the category and unread
// filters, the four sort orders, conversation threading and the rows the list shows. They
// read a snapshot and answer indices into it; nothing here touches the store or Qt objects,
// so the list model runs them on a worker.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "tovrin_app/message.hpp"
#include "tovrin_app/search.hpp"

namespace tovrin_app {

enum class MessageSortMode { newestFirst, categoryThenNewest, importantThenNewest, followUpThenNewest };
template <>
struct RawValues<MessageSortMode> {
  static constexpr std::array<std::string_view, 4> names{"newestFirst", "categoryThenNewest", "importantThenNewest",
                                                         "followUpThenNewest"};
};

struct ListTransformSettings {
  std::optional<MessageColorCategory> category = std::nullopt;
  bool unreadOnly = false;
  MessageSortMode sortMode = MessageSortMode::newestFirst;
  friend bool operator==(const ListTransformSettings&, const ListTransformSettings&) = default;
};

// Category filter, unread filter, then a stable sort: positions into `messages`.
std::vector<std::uint32_t> applyMessageListTransforms(const std::vector<Message>& messages,
                                                      const ListTransformSettings& settings);

// A message's own conversation key: "thread:" + the provider thread id; else "imid:" + the
// oldest Message-ID it refers to (References, then In-Reply-To) or its own Message-ID; else
// "msg:" + the storage key of its id.
std::string conversationKey(const Message& message);

struct ConversationThread {
  std::string threadId;                 // the key of the conversation's oldest shown message
  std::vector<std::uint32_t> messages;  // positions into the snapshot, newest first
  bool isExpanded = false;
};

// Groups the shown positions into conversations. Messages without a provider thread id join
// when any of their Message-ID, In-Reply-To or References meet, also through a parent that is
// not shown. Conversations come newest first; equal times keep their first appearance.
std::vector<ConversationThread> buildConversations(const std::vector<Message>& messages,
                                                   const std::vector<std::uint32_t>& shown,
                                                   const std::unordered_set<std::string>& expanded);

// One row of the list: a message, and in conversation mode its conversation.
struct ListRow {
  std::uint32_t message = 0;
  std::int32_t thread = -1;     // index into ListLayout::threads; -1 without conversations
  std::uint32_t threadSize = 1;
  bool isThreadHead = true;
};

struct ListLayout {
  std::vector<ListRow> rows;  // the list order: what the keyboard and the delete commands walk
  std::vector<ConversationThread> threads;
};

// Whether two copies of a message take the same place in any layout: nothing a filter, a sort or
// the conversations read differs. A snapshot whose messages all keep their places in the same
// order keeps its layout.
bool keepsItsListPlace(const Message& before, const Message& after);

// Collapsed conversations show their newest message; expanded ones all of theirs.
ListLayout computeListLayout(const std::vector<Message>& messages, const ListTransformSettings& settings,
                             bool groupByConversation, const std::unordered_set<std::string>& expanded);

}  // namespace tovrin_app
