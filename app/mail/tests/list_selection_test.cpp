// Selection, list targets and key routing as tables over plain values.
#include <gtest/gtest.h>

#include "test_messages.hpp"
#include "tovrin_app_mail/list_selection.hpp"

using namespace mail_test;

namespace {

// Each letter stands for one message, so "ABC" is a list of three rows from top to bottom.
std::vector<MessageID> order(const std::string& letters) {
  std::vector<MessageID> out;
  for (char c : letters) out.push_back(mid(std::string(1, c)));
  return out;
}

// An empty string in a table means that nothing is selected.
std::optional<MessageID> one(const std::string& s) {
  if (s.empty()) return std::nullopt;
  return mid(s);
}

// The order of letters has no meaning here, as the result is an unordered set.
std::unordered_set<MessageID> setOf(const std::string& letters) {
  std::unordered_set<MessageID> out;
  for (char c : letters) out.insert(mid(std::string(1, c)));
  return out;
}

}  // namespace

TEST(ListSelection, StepTable) {
  // A positive delta moves down the list and a negative one up; the expected columns give both
  // parts of the selection after the step.
  struct Case {
    std::string list, selected, multi;
    int delta;
    std::string expected, expectedMulti;
  };
  // The clamped row starts at B, index 1; a delta of 10 would reach 11 and is held at the last
  // index, 4, which is E. A selected message that is no longer listed has no index, so the step
  // begins from an end, as it does with no selection.
  const std::vector<Case> cases = {
      {"ABCDE", "", "", 1, "A", ""},       // Down with nothing selected: first
      {"ABCDE", "", "", -1, "E", ""},      // Up with nothing selected: last
      {"ABCDE", "C", "", 1, "D", ""},
      {"ABCDE", "C", "", -1, "B", ""},
      {"ABCDE", "E", "", 1, "E", ""},      // Down on the last stays
      {"ABCDE", "A", "", -1, "A", ""},     // Up on the first stays
      {"ABCDE", "B", "", 10, "E", ""},     // clamped
      {"ABCDE", "B", "", -10, "A", ""},
      {"ABDE", "C", "", 1, "A", ""},       // filtered out: Down takes the first
      {"ABDE", "C", "", -1, "E", ""},      // ... and Up the last
      {"ABCDE", "", "BD", 1, "A", ""},     // multi-selection alone: cleared, first
      {"ABCDE", "", "BD", -1, "E", ""},
      {"ABCDE", "C", "AE", 1, "D", ""},    // multi-selection ends on a step
      {"", "C", "AB", 1, "C", "AB"},       // empty list: nothing changes
  };
  for (const auto& c : cases) {
    // Names the row in failure output, because the helper strings do not appear in the compared
    // values.
    SCOPED_TRACE(c.list + " sel=" + c.selected + " multi=" + c.multi + " delta=" + std::to_string(c.delta));
    ListSelection s{one(c.selected), setOf(c.multi)};
    stepSelection(order(c.list), s, c.delta);
    EXPECT_EQ(s.selected, one(c.expected));
    EXPECT_EQ(s.multi, setOf(c.expectedMulti));
  }
}

TEST(ListSelection, KeepValidTable) {
  struct Case {
    std::string list, selected, multi;
    std::string expected, expectedMulti;
    // The value the call should return, which tells whether it altered the selection.
    bool changed;
  };
  // A valid selection keeps its multi-selection, while a replaced one loses it. The
  // multi-selection is left alone without a single selection only as long as the list has rows.
  const std::vector<Case> cases = {
      {"ABC", "B", "A", "B", "A", false},  // still listed
      {"ABC", "X", "A", "A", "", true},    // left the list: first, multi cleared
      {"ABC", "", "", "A", "", true},
      {"ABC", "", "AB", "", "AB", false},  // a multi-selection alone is left
      {"", "X", "AB", "", "", true},       // empty list clears both
      {"", "", "", "", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.list + " sel=" + c.selected + " multi=" + c.multi);
    ListSelection s{one(c.selected), setOf(c.multi)};
    // This call edits s in place, so it has to come before the two checks of the result.
    EXPECT_EQ(selectFirstIfNeeded(order(c.list), s), c.changed);
    EXPECT_EQ(s.selected, one(c.expected));
    EXPECT_EQ(s.multi, setOf(c.expectedMulti));
  }
}

TEST(ListSelection, SelectionAfterDeleteTable) {
  struct Case {
    std::string list, deleted, expected;
  };
  // The message below the last deleted one is preferred. Deleting B and D from ABCDE gives E and
  // not C, which lies between them; deleting D and E leaves nothing below, so the choice falls
  // back to C above. Ids that are not in the list give no selection.
  const std::vector<Case> cases = {
      {"ABCDE", "C", "D"},  {"ABCDE", "E", "D"},  {"ABCDE", "BD", "E"},  // a gap never gets it
      {"ABCDE", "DE", "C"}, {"ABCDE", "ABCDE", ""}, {"ABCDE", "X", ""},  // not shown: none
      {"ABCDE", "", ""},    {"", "A", ""},        {"ABCDE", "AB", "C"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.list + " minus " + c.deleted);
    EXPECT_EQ(nextMessageIdAfterDeletes(setOf(c.deleted), order(c.list)), one(c.expected));
  }
}

TEST(ListSelection, TargetsAndPrimary) {
  // Both kinds of selection at once: bulk actions take their union, while the single selection is
  // the primary message.
  ListSelection both{mid("A"), setOf("BC")};
  EXPECT_EQ(bulkTargets(both), setOf("ABC"));
  EXPECT_EQ(primaryMessageId(both), mid("A"));
  ListSelection none;
  EXPECT_TRUE(bulkTargets(none).empty());
  EXPECT_FALSE(primaryMessageId(none));
  EXPECT_FALSE(hasToolbarSelection(none));
  // With a multi-selection alone, the primary is the smallest id, not the first one written. An
  // unordered set has no dependable first element, so a fixed rule is needed for a repeatable
  // answer.
  ListSelection multi{std::nullopt, {mid("zeta"), mid("alpha")}};
  EXPECT_EQ(primaryMessageId(multi), mid("alpha"));
  EXPECT_TRUE(hasToolbarSelection(multi));
}

TEST(MailKeys, PaneRing) {
  using P = MailKeyboardPane;
  // The ring runs sidebar, message list, preview and back to the sidebar; true as the second
  // argument walks it the other way. Both wrap-around steps are covered.
  EXPECT_EQ(cycleMailKeyboardPane(P::sidebar, false), P::messageList);
  EXPECT_EQ(cycleMailKeyboardPane(P::messagePreview, false), P::sidebar);
  EXPECT_EQ(cycleMailKeyboardPane(P::sidebar, true), P::messagePreview);
  EXPECT_EQ(cycleMailKeyboardPane(P::messageList, true), P::sidebar);
}

TEST(MailKeys, RoutingTable) {
  using A = MailKeyAction;
  using P = MailKeyboardPane;
  // Fields not named keep their defaults, so this is the ordinary case of a selection with no
  // blocking condition set.
  const MailKeyContext list{.hasToolbarSelection = true};
  struct Case {
    const char* name;
    int key;
    Qt::KeyboardModifiers mods;
    MailKeyContext context;
    A expected;
  };
  // Rows mostly change one condition from a handled case, so a failure points to that condition.
  // Shift and the keypad modifier still let a step through, while Control, Alt and Meta block the
  // key. Pane cycling works from the sidebar, where stepping does not, and typing in a text field
  // blocks both. Shift with Tab is given as Key_Backtab because Qt normally delivers it as that
  // key.
  const std::vector<Case> cases = {
      {"down", Qt::Key_Down, {}, list, A::stepDown},
      {"shift up", Qt::Key_Up, Qt::ShiftModifier, list, A::stepUp},
      {"backspace", Qt::Key_Backspace, {}, list, A::deleteSelection},
      {"delete", Qt::Key_Delete, {}, list, A::deleteSelection},
      {"delete, nothing selected", Qt::Key_Delete, {}, MailKeyContext{}, A::notHandled},
      {"tab", Qt::Key_Tab, {}, list, A::cyclePaneForward},
      {"shift tab", Qt::Key_Backtab, Qt::ShiftModifier, list, A::cyclePaneBackward},
      {"tab from the sidebar", Qt::Key_Tab, {}, MailKeyContext{.pane = P::sidebar}, A::cyclePaneForward},
      {"tab while typing", Qt::Key_Tab, {}, MailKeyContext{.editingText = true}, A::notHandled},
      {"down while typing", Qt::Key_Down, {}, MailKeyContext{.editingText = true}, A::notHandled},
      {"down in the sidebar", Qt::Key_Down, {}, MailKeyContext{.pane = P::sidebar}, A::notHandled},
      {"delete in the preview", Qt::Key_Delete, {},
       MailKeyContext{.pane = P::messagePreview, .hasToolbarSelection = true}, A::notHandled},
      {"ctrl delete", Qt::Key_Delete, Qt::ControlModifier, list, A::notHandled},
      {"alt down", Qt::Key_Down, Qt::AltModifier, list, A::notHandled},
      {"meta tab", Qt::Key_Tab, Qt::MetaModifier, list, A::notHandled},
      {"keypad down", Qt::Key_Down, Qt::KeypadModifier, list, A::stepDown},
      {"calendar", Qt::Key_Down, {}, MailKeyContext{.mailSection = false}, A::notHandled},
      {"inline composer", Qt::Key_Tab, {}, MailKeyContext{.inlineComposerOpen = true}, A::notHandled},
      {"other window", Qt::Key_Down, {}, MailKeyContext{.eventInKeyWindow = false}, A::notHandled},
      {"letter", Qt::Key_A, {}, list, A::notHandled},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The routing answer is checked on its own: the test supplies plain values and needs no window
    // or key event.
    EXPECT_EQ(routeMailKey(c.key, c.mods, c.context), c.expected);
  }
}
