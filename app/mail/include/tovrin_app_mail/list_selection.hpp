#pragma once
// The list selection as plain values: the single selection and the multi-selection, the
// targets of bulk and single-message commands, stepping by rows, keeping a valid selection,
// the selection after a delete, and the routing of key presses in the mail window.
// Pure: no Qt objects, no store.

#include <optional>
#include <unordered_set>
#include <vector>

#include <Qt>

#include "tovrin_app/ids.hpp"

namespace tovrin_app {

struct ListSelection {
  std::optional<MessageID> selected;
  std::unordered_set<MessageID> multi;
  friend bool operator==(const ListSelection&, const ListSelection&) = default;
};

// The multi-selection plus the single one.
std::unordered_set<MessageID> bulkTargets(const ListSelection& s);
// The single selection, else the multi-selected id whose storage key orders first.
std::optional<MessageID> primaryMessageId(const ListSelection& s);
inline bool hasToolbarSelection(const ListSelection& s) { return s.selected || !s.multi.empty(); }

// Moves by rowDelta within the order (clamped); with no listed selection, Down takes the first
// row and Up the last. Clears the multi-selection unless the order is empty. True on change.
bool stepSelection(const std::vector<MessageID>& order, ListSelection& s, int rowDelta);
// After the list changed: a selection no longer listed moves to the first row (the multi-
// selection cleared), an empty list clears both; a multi-selection alone is left. True when
// the single selection changed.
bool selectFirstIfNeeded(const std::vector<MessageID>& order, ListSelection& s);
// The row below the deleted block, else the row above it, else none.
std::optional<MessageID> nextMessageIdAfterDeletes(const std::unordered_set<MessageID>& deleted,
                                                   const std::vector<MessageID>& orderBefore);

enum class MailKeyboardPane { sidebar, messageList, messagePreview };
MailKeyboardPane cycleMailKeyboardPane(MailKeyboardPane pane, bool backward);

enum class MailKeyAction { notHandled, cyclePaneForward, cyclePaneBackward, deleteSelection, stepDown, stepUp };

struct MailKeyContext {
  bool eventInKeyWindow = true;  // the event belongs to the window that has the keyboard
  bool mailSection = true;
  bool inlineComposerOpen = false;
  MailKeyboardPane pane = MailKeyboardPane::messageList;
  bool editingText = false;  // the focused item takes typed text
  bool hasToolbarSelection = false;
};

// Ctrl, Alt and Meta leave every key to the menus and controls; Shift only turns Tab around.
MailKeyAction routeMailKey(int key, Qt::KeyboardModifiers modifiers, const MailKeyContext& context);

}  // namespace tovrin_app
