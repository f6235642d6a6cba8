/*
 * Turns a vector of messages into the rows of a list. Filtering and sorting yield positions in
 * that vector, grouping joins the positions into conversations, and the layout step emits one row
 * for each visible message. Since positions are passed on instead of copies, a result is valid
 * only for the same, unchanged vector. keepsItsListPlace compares the fields these steps read, so
 * it must be kept in line with them.
 */
#include "tovrin_app_mail/list_transforms.hpp"

#include "tovrin_app/text.hpp"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <string_view>
#include <unordered_map>

namespace tovrin_app {

namespace {

// Messages without a follow-up date sort after every dated one (the first instant of 4001, which
// an instant holds as its latest).
Instant followUpOrDistant(const Message& m) {
  static const Instant distant = instantFromUnixSeconds(64092211200);
  return m.followUpAt.value_or(distant);
}

// A message without a category sorts as "zz", behind any category text that compares lower.
std::string_view categoryText(const Message& m) { return m.category ? rawValue(*m.category) : "zz"; }

bool isRead(const Message& m) { return m.flags.contains(MessageFlag::read); }

// An empty id counts as missing; otherwise unrelated messages with blank ids would end up in one
// conversation.
bool present(const std::optional<std::string>& s) { return s && !s->empty(); }

// Eight bytes at a time, unkeyed like the standard library's string hash it replaces.
std::uint64_t hashOf(std::string_view s) {
  // The length is part of the seed because the tail is padded with zero bytes: "a" and "a"
  // followed by a zero byte would otherwise hash alike.
  std::uint64_t h = 0x9E3779B97F4A7C15ull ^ s.size();
  std::size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    h = (h ^ w) * 0xFF51AFD7ED558CCDull;
    h ^= h >> 32;
  }
  std::uint64_t tail = 0;
  // Copies the up to seven bytes left over. A text of 19 bytes takes two rounds of the loop and
  // leaves three for here.
  if (s.size() > i) std::memcpy(&tail, s.data() + i, s.size() - i);
  h = (h ^ tail) * 0xC4CEB9FE1A85EC53ull;
  return h ^ (h >> 29);
}

// Disjoint sets over message-id texts, with path halving. The texts are found through an open
// addressing table of small slots (the node and part of the hash), so a lookup touches one
// cache line in the common case; the list is rebuilt on every change of a large folder.
class IdUnion {
 public:
  // Returns the node of a text and creates it on first sight. Only a view is stored, so the string
  // behind it must outlive this object.
  int node(std::string_view id) {
    // The table stays at most half full, so the probe below is certain to reach a free slot and
    // end. With 16 slots the ninth text makes (8 + 1) * 2 = 18 and doubles the table; an empty
    // table grows to 16.
    if ((used_ + 1) * 2 > slots_.size()) grow();
    const std::uint64_t h = hashOf(id);
    // The low bits of the hash choose the slot and the high half is the tag, so most mismatches
    // are settled without reading the text.
    const auto tag = static_cast<std::uint32_t>(h >> 32);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = h & mask;; i = (i + 1) & mask) {
      Slot& slot = slots_[i];
      if (slot.node < 0) {
        slot = Slot{tag, fresh()};
        // fresh() has just appended an empty key for this node, and it is filled in here.
        keys_.back() = id;
        ++used_;
        return slot.node;
      }
      if (slot.tag == tag && keys_[static_cast<std::size_t>(slot.node)] == id) return slot.node;
    }
  }
  // Adds a node in a set of its own that no text lookup can find. Both vectors grow together, so a
  // node number indexes either one.
  int fresh() {
    parent_.push_back(static_cast<int>(parent_.size()));
    keys_.emplace_back();
    return parent_.back();
  }
  int find(int x) {
    while (parent_[x] != x) {
      // On a chain 3, 2, 1, 0 a search from 3 links 3 to 1 and continues at 1, so the next search
      // is shorter.
      parent_[x] = parent_[parent_[x]];
      x = parent_[x];
    }
    return x;
  }
  void join(int a, int b) {
    a = find(a);
    b = find(b);
    // The smaller root becomes the parent, so links lead to lower numbers and cannot form a cycle.
    if (a != b) parent_[std::max(a, b)] = std::min(a, b);
  }
  std::size_t size() const { return parent_.size(); }
  void reserve(std::size_t texts) {
    // The capacity has to be a power of two for the mask to work: 10 texts need 20 slots and get
    // 32. Call this before adding texts, because assign wipes the table.
    std::size_t capacity = 16;
    while (capacity < texts * 2) capacity <<= 1;
    slots_.assign(capacity, Slot{});
    parent_.reserve(texts);
    keys_.reserve(texts);
  }

 private:
  struct Slot {
    std::uint32_t tag = 0;
    int node = -1;
  };
  void grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(std::max<std::size_t>(16, old.size() * 2), Slot{});
    const std::size_t mask = slots_.size() - 1;
    for (const auto& slot : old) {
      if (slot.node < 0) continue;
      // The hash is computed again from the text, as the tag lacks the low bits that choose the
      // slot.
      std::size_t i = hashOf(keys_[static_cast<std::size_t>(slot.node)]) & mask;
      while (slots_[i].node >= 0) i = (i + 1) & mask;
      slots_[i] = slot;
    }
  }

  std::vector<Slot> slots_;
  std::size_t used_ = 0;
  std::vector<int> parent_;
  std::vector<std::string_view> keys_;  // empty for nodes without a text
};

}  // namespace

std::vector<std::uint32_t> applyMessageListTransforms(const std::vector<Message>& messages,
                                                      const ListTransformSettings& settings) {
  std::vector<std::uint32_t> out;
  out.reserve(messages.size());
  for (std::uint32_t i = 0; i < messages.size(); ++i) {
    const auto& m = messages[i];
    if (settings.category && m.category != settings.category) continue;
    if (settings.unreadOnly && isRead(m)) continue;
    out.push_back(i);
  }
  const auto newer = [&](std::uint32_t a, std::uint32_t b) { return messages[a].receivedAt > messages[b].receivedAt; };
  switch (settings.sortMode) {
    case MessageSortMode::newestFirst: {
      if (std::is_sorted(out.begin(), out.end(), newer)) break;  // a folder read from the store
      // Sorted as (time, position) pairs side by side: the same order as a stable sort, without
      // reaching into every message at each comparison.
      std::vector<std::pair<std::int64_t, std::uint32_t>> keyed;
      keyed.reserve(out.size());
      // Negating the time puts the newest first in an ascending sort. Positions 0 and 1 with times
      // 5 and 9 give (-5, 0) and (-9, 1), so the order becomes 1, 0. Equal times fall back to the
      // position and keep their order.
      for (auto i : out) keyed.emplace_back(-messages[i].receivedAt.time_since_epoch().count(), i);
      std::sort(keyed.begin(), keyed.end());
      for (std::size_t k = 0; k < keyed.size(); ++k) out[k] = keyed[k].second;
      break;
    }
    case MessageSortMode::categoryThenNewest:
      std::stable_sort(out.begin(), out.end(), [&](std::uint32_t a, std::uint32_t b) {
        const auto ca = categoryText(messages[a]);
        const auto cb = categoryText(messages[b]);
        return ca != cb ? ca < cb : newer(a, b);
      });
      break;
    case MessageSortMode::importantThenNewest:
      std::stable_sort(out.begin(), out.end(), [&](std::uint32_t a, std::uint32_t b) {
        const bool ia = messages[a].isImportant;
        const bool ib = messages[b].isImportant;
        return ia != ib ? ia : newer(a, b);
      });
      break;
    case MessageSortMode::followUpThenNewest:
      std::stable_sort(out.begin(), out.end(), [&](std::uint32_t a, std::uint32_t b) {
        const auto fa = followUpOrDistant(messages[a]);
        const auto fb = followUpOrDistant(messages[b]);
        return fa != fb ? fa < fb : newer(a, b);
      });
      break;
  }
  return out;
}

// The first usable id wins: the thread id, the first non-empty reference, the message replied to,
// the message's own id and finally the storage key. The prefixes keep equal texts of different
// kinds apart.
std::string conversationKey(const Message& m) {
  if (present(m.threadId)) return "thread:" + *m.threadId;
  for (const auto& r : m.references)
    if (!r.empty()) return "imid:" + r;
  if (present(m.inReplyTo)) return "imid:" + *m.inReplyTo;
  if (present(m.internetMessageId)) return "imid:" + *m.internetMessageId;
  return "msg:" + m.id.storageKey();
}

std::vector<ConversationThread> buildConversations(const std::vector<Message>& messages,
                                                   const std::vector<std::uint32_t>& shown,
                                                   const std::unordered_set<std::string>& expanded) {
  // Provider thread ids and Message-ID chains live in separate name spaces.
  IdUnion sets;
  sets.reserve(shown.size() * 2);
  std::unordered_map<std::string_view, int> byThread;
  std::vector<int> nodeOf(shown.size());
  for (std::size_t k = 0; k < shown.size(); ++k) {
    const auto& m = messages[shown[k]];
    if (present(m.threadId)) {
      // A message with a thread id is grouped by that id alone; its references are not looked at.
      auto [it, inserted] = byThread.try_emplace(*m.threadId, 0);
      if (inserted) it->second = sets.fresh();
      nodeOf[k] = it->second;
      continue;
    }
    int own = present(m.internetMessageId) ? sets.node(*m.internetMessageId) : sets.fresh();
    // The message replied to need not be in the list. Two replies to an absent message still meet
    // at the node of its id and form one conversation.
    if (present(m.inReplyTo)) sets.join(own, sets.node(*m.inReplyTo));
    for (const auto& r : m.references)
      if (!r.empty()) sets.join(own, sets.node(r));
    nodeOf[k] = own;
  }

  // Groups in order of first appearance; members keep the list order.
  std::vector<int> groupOf(sets.size(), -1);
  std::vector<std::vector<std::uint32_t>> groups;
  for (std::size_t k = 0; k < shown.size(); ++k) {
    // The root of the set stands for the whole group; -1 means that no group has been opened for
    // it yet.
    auto& g = groupOf[static_cast<std::size_t>(sets.find(nodeOf[k]))];
    if (g < 0) {
      g = static_cast<int>(groups.size());
      groups.emplace_back();
    }
    groups[static_cast<std::size_t>(g)].push_back(shown[k]);
  }

  std::vector<ConversationThread> threads;
  threads.reserve(groups.size());
  for (auto& g : groups) {
    const auto newer = [&](std::uint32_t a, std::uint32_t b) { return messages[a].receivedAt > messages[b].receivedAt; };
    // The list order is usually newest first already.
    if (!std::is_sorted(g.begin(), g.end(), newer)) std::stable_sort(g.begin(), g.end(), newer);
    ConversationThread t;
    // The oldest member names the conversation, so replies keep the key their root gave it.
    std::uint32_t oldest = g.front();
    for (auto i : g)
      if (messages[i].receivedAt < messages[oldest].receivedAt) oldest = i;
    // The expanded set is looked up by this same key, so a new reply does not fold an open
    // conversation as long as the oldest message stays.
    t.threadId = conversationKey(messages[oldest]);
    t.isExpanded = expanded.contains(t.threadId);
    t.messages = std::move(g);
    threads.push_back(std::move(t));
  }
  const auto newerThread = [&](const ConversationThread& a, const ConversationThread& b) {
    // Each group is sorted by now, so its front is its newest message.
    return messages[a.messages.front()].receivedAt > messages[b.messages.front()].receivedAt;
  };
  if (!std::is_sorted(threads.begin(), threads.end(), newerThread))
    std::stable_sort(threads.begin(), threads.end(), newerThread);
  return threads;
}

// If a filter, sort or grouping step starts to read another field, that field has to be compared
// here too, or a changed message would seem to keep its place.
bool keepsItsListPlace(const Message& before, const Message& after) {
  return before.id == after.id && before.receivedAt == after.receivedAt && before.category == after.category &&
         isRead(before) == isRead(after) && before.isImportant == after.isImportant &&
         before.followUpAt == after.followUpAt && before.threadId == after.threadId &&
         before.internetMessageId == after.internetMessageId && before.inReplyTo == after.inReplyTo &&
         before.references == after.references;
}

ListLayout computeListLayout(const std::vector<Message>& messages, const ListTransformSettings& settings,
                             bool groupByConversation, const std::unordered_set<std::string>& expanded) {
  ListLayout layout;
  auto shown = applyMessageListTransforms(messages, settings);
  if (!groupByConversation) {
    layout.rows.reserve(shown.size());
    // A flat row has no thread, hence -1, and stands for a single message.
    for (auto i : shown) layout.rows.push_back(ListRow{i, -1, 1, true});
    return layout;
  }
  layout.threads = buildConversations(messages, shown, expanded);
  layout.rows.reserve(layout.threads.size());
  for (std::size_t t = 0; t < layout.threads.size(); ++t) {
    const auto& th = layout.threads[t];
    const auto size = static_cast<std::uint32_t>(th.messages.size());
    // A collapsed conversation shows only its newest message. With three messages it gives one row
    // of size 3; expanded, it gives three rows of size 3, and only the first has the last field
    // true.
    const std::size_t count = th.isExpanded ? th.messages.size() : 1;
    for (std::size_t k = 0; k < count; ++k)
      layout.rows.push_back(ListRow{th.messages[k], static_cast<std::int32_t>(t), size, k == 0});
  }
  return layout;
}

}  // namespace tovrin_app
