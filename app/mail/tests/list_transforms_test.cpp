// The list transforms over plain messages: search text parsing, filters, sort orders,
// conversation threading and the rows of the list.
#include <gtest/gtest.h>

#include "test_messages.hpp"
#include "tovrin_app_mail/list_transforms.hpp"

using namespace mail_test;
using C = MessageColorCategory;

namespace {

// Turns an order, which holds indices into `list` and no messages, into ids that read well in a
// failure. The indices mean something only against the very list the transform was given.
std::vector<std::string> idsOf(const std::vector<Message>& list, const std::vector<std::uint32_t>& order) {
  std::vector<std::string> out;
  for (auto i : order) out.push_back(list[i].providerMessageId);
  return out;
}

// Gives the ids of the visible rows from top to bottom. A collapsed conversation adds one id and
// an expanded one adds an id per message.
std::vector<std::string> rowIds(const std::vector<Message>& list, const ListLayout& layout) {
  std::vector<std::string> out;
  for (const auto& r : layout.rows) out.push_back(list[r.message].providerMessageId);
  return out;
}

}  // namespace

// Each row is one search text with the whole parsed query it must give, so a row also proves that
// the other fields stay unset.
TEST(SearchQueryParse, Table) {
  struct Case {
    std::string text;
    std::string freeText;
    std::optional<std::string> from, to, subject;
    std::optional<C> category;
    bool empty;
  };
  // Repeated from or subject fields are joined by a space, while for cat the last known colour
  // wins: "cat:blue cat:red" is red, and the unknown name in "cat:red cat:nothing" leaves red in
  // place. Two spaces between free words become one, but a tab stays inside its word and quotes
  // are kept as typed.
  const std::vector<Case> cases = {
      {"", "", {}, {}, {}, {}, true},
      {"   ", "", {}, {}, {}, {}, true},
      {"from:alice subject:invoice", "", "alice", {}, "invoice", {}, false},
      {"subject:quarterly subject:report", "", {}, {}, "quarterly report", {}, false},
      {"cat:red", "", {}, {}, {}, C::red, true},
      {"cat:Red", "", {}, {}, {}, C::red, true},
      {"CAT:red", "", {}, {}, {}, C::red, true},
      {"cat:grey", "", {}, {}, {}, {}, true},
      {"cat:blue cat:red", "", {}, {}, {}, C::red, true},
      {"cat:red cat:nothing", "", {}, {}, {}, C::red, true},
      {"from:", "", "", {}, {}, {}, true},
      {"FROM:Alice from:Bob", "", "Alice Bob", {}, {}, {}, false},
      {"Hello  World to:x", "Hello World", {}, "x", {}, {}, false},
      {"one\ttwo", "one\ttwo", {}, {}, {}, {}, false},
      {"\"quoted words\"", "\"quoted words\"", {}, {}, {}, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto q = parseMailSearchQuery(c.text, MailSearchFieldScope::subject);
    EXPECT_EQ(q.freeText, c.freeText);
    // An absent field and an empty one differ here: "from:" must give an empty string, which is
    // not equal to an unset optional.
    EXPECT_EQ(q.from, c.from);
    EXPECT_EQ(q.to, c.to);
    EXPECT_EQ(q.subject, c.subject);
    EXPECT_EQ(q.category, c.category);
    // A colour alone still counts as empty, and so does a field without a value: "cat:red" sets
    // the category and yet expects true.
    EXPECT_EQ(q.isEmpty(), c.empty);
    EXPECT_EQ(q.fieldScope, MailSearchFieldScope::subject);
  }
}

// One list serves all rows. Three messages share the time 200 and two share the follow-up 5000, so
// the tie-breaking rules show in the results.
TEST(ListTransforms, FiltersAndSortOrders) {
  const auto list = make({
      {.id = "a", .at = 100, .category = C::gray, .read = true},
      {.id = "b", .at = 300, .category = C::blue, .followUp = 5000},
      {.id = "c", .at = 200, .important = true, .followUp = 9000},
      {.id = "d", .at = 400, .category = C::gray},
      {.id = "e", .at = 200, .category = C::green, .followUp = 5000},
      {.id = "f", .at = 200, .read = true},
  });
  struct Case {
    const char* name;
    ListTransformSettings settings;
    std::vector<std::string> expected;
  };
  // The category order seen here is blue, gray, green, then no category, newest first within each:
  // b, then d (400) before a (100), then e, then c and f. Follow-up puts the earliest date first:
  // b and e at 5000 with the newer b leading, c at 9000, then the undated d, f, a.
  const std::vector<Case> cases = {
      // Equal times keep the source order (c, e, f).
      {"newest", {}, {"d", "b", "c", "e", "f", "a"}},
      {"category", {.sortMode = MessageSortMode::categoryThenNewest}, {"b", "d", "a", "e", "c", "f"}},
      {"important", {.sortMode = MessageSortMode::importantThenNewest}, {"c", "d", "b", "e", "f", "a"}},
      {"follow-up", {.sortMode = MessageSortMode::followUpThenNewest}, {"b", "e", "c", "d", "f", "a"}},
      {"gray only", {.category = C::gray}, {"d", "a"}},
      {"unread only", {.unreadOnly = true}, {"d", "b", "c", "e"}},
      {"gray and unread", {.category = C::gray, .unreadOnly = true}, {"d"}},
      {"no match", {.category = C::purple}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(idsOf(list, applyMessageListTransforms(list, c.settings)), c.expected);
  }
}

// The rules in order: a thread id that is not empty, the first entry of References, In-Reply-To,
// the message's own Message-ID, and last its storage key. The prefix keeps keys of different kinds
// apart.
TEST(ConversationKey, FirstRuleThatApplies) {
  EXPECT_EQ(conversationKey(make(M{.id = "1", .thread = "T", .imid = "<a@x>"})), "thread:T");
  EXPECT_EQ(conversationKey(make(M{.id = "1", .thread = "", .imid = "<a@x>"})), "imid:<a@x>");
  // References wins over In-Reply-To, and its first entry is taken because that is the oldest
  // ancestor: <a@x>, not the direct parent <b@x>.
  EXPECT_EQ(conversationKey(make(M{.id = "1", .imid = "<c@x>", .inReplyTo = "<b@x>", .references = {"<a@x>", "<b@x>"}})),
            "imid:<a@x>");
  EXPECT_EQ(conversationKey(make(M{.id = "1", .imid = "<c@x>", .inReplyTo = "<b@x>"})), "imid:<b@x>");
  EXPECT_EQ(conversationKey(make(M{.id = "1"})), "msg:" + mid("1").storageKey());
}

// Replies meet through References and In-Reply-To, also when the message they answer is not
// shown (filtered out, in another folder, never fetched).
TEST(Conversations, ThreadingByReferencesWithMissingParents) {
  const auto list = make({
      {.id = "root", .at = 100, .imid = "<r@x>"},
      {.id = "reply1", .at = 200, .imid = "<1@x>", .inReplyTo = "<r@x>", .references = {"<r@x>"}},
      // Only In-Reply-To, pointing at reply1.
      {.id = "reply2", .at = 500, .imid = "<2@x>", .inReplyTo = "<1@x>"},
      // Two answers to a parent that is not here.
      {.id = "orphanA", .at = 300, .imid = "<oa@x>", .references = {"<gone@x>"}},
      {.id = "orphanB", .at = 400, .imid = "<ob@x>", .inReplyTo = "<gone@x>"},
      // Provider thread ids group by themselves, across accounts too.
      {.id = "t1", .at = 50, .thread = "T"},
      {.id = "t2", .at = 60, .thread = "T", .accountNo = 2},
      // Nothing to go by: alone.
      {.id = "lone", .at = 350},
      // Two copies of one message without thread ids.
      {.id = "copy1", .at = 10, .imid = "<same@x>"},
      {.id = "copy2", .at = 10, .imid = "<same@x>", .accountNo = 2},
  });
  // Every message takes part, in source order and not sorted by time, so the newest-first results
  // below come from buildConversations itself.
  std::vector<std::uint32_t> all(list.size());
  for (std::uint32_t i = 0; i < all.size(); ++i) all[i] = i;
  auto threads = buildConversations(list, all, {});
  std::vector<std::pair<std::string, std::vector<std::string>>> got;
  for (const auto& t : threads) got.emplace_back(t.threadId, idsOf(list, t.messages));
  // Conversations are ordered by their newest message: 500, 400, 350, 60, 10. reply2 names only
  // <1@x>, yet lands under <r@x> because reply1 links the two. The copies share the time 10 and
  // keep their source order.
  const std::vector<std::pair<std::string, std::vector<std::string>>> expected = {
      {"imid:<r@x>", {"reply2", "reply1", "root"}},
      {"imid:<gone@x>", {"orphanB", "orphanA"}},
      {"msg:" + mid("lone").storageKey(), {"lone"}},
      {"thread:T", {"t2", "t1"}},
      {"imid:<same@x>", {"copy1", "copy2"}},
  };
  EXPECT_EQ(got, expected);
}

TEST(Conversations, LayoutFollowsExpansionAndIgnoresSortMode) {
  const auto list = make({
      {.id = "a9", .at = 900, .category = C::red, .thread = "A"},
      {.id = "a11", .at = 1100, .thread = "A"},
      {.id = "b10", .at = 1000, .category = C::blue, .thread = "B"},
      {.id = "c1", .at = 100, .read = true, .thread = "C"},
  });
  // Sorting by category would put the blue b10 first. With threading on, a11 leads instead,
  // because conversation A has the newest message (1100 against 1000).
  ListTransformSettings byCategory{.sortMode = MessageSortMode::categoryThenNewest};
  auto collapsed = computeListLayout(list, byCategory, true, {});
  EXPECT_EQ(rowIds(list, collapsed), (std::vector<std::string>{"a11", "b10", "c1"}));
  // The size counts the hidden a9 too, although the collapsed conversation takes a single row.
  EXPECT_EQ(collapsed.rows[0].threadSize, 2u);

  // Expansion is given by conversation key, the same "thread:A" that conversationKey builds, and
  // not by a message id.
  auto expanded = computeListLayout(list, byCategory, true, {"thread:A"});
  EXPECT_EQ(rowIds(list, expanded), (std::vector<std::string>{"a11", "a9", "b10", "c1"}));
  EXPECT_TRUE(expanded.rows[0].isThreadHead);
  EXPECT_FALSE(expanded.rows[1].isThreadHead);
  EXPECT_TRUE(expanded.threads[0].isExpanded);

  // Filters still decide which messages take part.
  auto unread = computeListLayout(list, {.unreadOnly = true}, true, {});
  // c1 is read, so its whole conversation disappears; a9 is unread but stays hidden behind the
  // collapsed head a11.
  EXPECT_EQ(rowIds(list, unread), (std::vector<std::string>{"a11", "b10"}));
  auto plain = computeListLayout(list, byCategory, false, {"thread:A"});
  // Without threading the sort mode counts again: blue b10, red a9, then the uncategorised a11 and
  // c1 by time. The expanded key passed in has no effect.
  EXPECT_EQ(rowIds(list, plain), (std::vector<std::string>{"b10", "a9", "a11", "c1"}));
  EXPECT_TRUE(plain.threads.empty());
}
