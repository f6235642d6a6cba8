/*
 * Works out which messages a list command acts on, where the selection goes next and what a key
 * press means. The functions keep no state: they read the displayed order and a ListSelection, and
 * the two that change the selection return whether it changed. Key routing only names an action
 * and leaves carrying it out to the caller.
 */
#include "tovrin_app_mail/list_selection.hpp"

#include <algorithm>

namespace tovrin_app {

std::unordered_set<MessageID> bulkTargets(const ListSelection& s) {
  auto out = s.multi;
  if (s.selected) out.insert(*s.selected);
  return out;
}

// A single selection wins. Otherwise the smallest storage key is taken, since the set has no
// dependable order and the answer must not vary between calls.
std::optional<MessageID> primaryMessageId(const ListSelection& s) {
  if (s.selected) return s.selected;
  std::optional<MessageID> best;
  std::string bestKey;
  for (const auto& id : s.multi) {
    auto key = id.storageKey();
    if (!best || key < bestKey) {
      best = id;
      bestKey = std::move(key);
    }
  }
  return best;
}

bool stepSelection(const std::vector<MessageID>& order, ListSelection& s, int rowDelta) {
  if (order.empty()) return false;
  const auto before = s;
  // Cleared before the anchor is looked up, so only s.selected can be the anchor. With a multiple
  // selection alone, a step goes to the first or last row.
  s.multi.clear();
  const auto anchor = primaryMessageId(s);
  std::optional<std::size_t> at;
  if (anchor) {
    auto it = std::find(order.begin(), order.end(), *anchor);
    if (it != order.end()) at = static_cast<std::size_t>(it - order.begin());
  }
  if (at) {
    const auto last = static_cast<long long>(order.size()) - 1;
    // Signed arithmetic lets row 0 with a step of -1 give -1, which is clamped to 0.
    const auto target = std::clamp(static_cast<long long>(*at) + rowDelta, 0LL, last);
    s.selected = order[static_cast<std::size_t>(target)];
  } else {
    s.selected = rowDelta < 0 ? order.back() : order.front();
  }
  return s != before;
}

bool selectFirstIfNeeded(const std::vector<MessageID>& order, ListSelection& s) {
  // A multiple selection without a single one is left as it is.
  if (!s.selected && !s.multi.empty()) return false;
  if (order.empty()) {
    if (!s.selected) return false;
    s.selected.reset();
    s.multi.clear();
    return true;
  }
  if (s.selected && std::find(order.begin(), order.end(), *s.selected) != order.end()) return false;
  s.selected = order.front();
  s.multi.clear();
  return true;
}

// Looks below the last deleted row first, then upwards from the first deleted one. For A, B, C, D
// with B and D deleted, nothing follows D, so the result is A; C, lying between the two, is not
// considered.
std::optional<MessageID> nextMessageIdAfterDeletes(const std::unordered_set<MessageID>& deleted,
                                                   const std::vector<MessageID>& order) {
  if (order.empty() || deleted.empty()) return std::nullopt;
  std::optional<std::size_t> first;
  std::size_t last = 0;
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (!deleted.contains(order[i])) continue;
    if (!first) first = i;
    last = i;
  }
  if (!first) return std::nullopt;
  for (std::size_t i = last + 1; i < order.size(); ++i)
    if (!deleted.contains(order[i])) return order[i];
  for (std::size_t i = *first; i-- > 0;)
    if (!deleted.contains(order[i])) return order[i];
  return std::nullopt;
}

MailKeyboardPane cycleMailKeyboardPane(MailKeyboardPane pane, bool backward) {
  const int n = 3;
  // A step back is two steps forward modulo 3, which avoids a negative remainder: pane 0 goes to
  // 2.
  const int step = backward ? n - 1 : 1;
  return static_cast<MailKeyboardPane>((static_cast<int>(pane) + step) % n);
}

MailKeyAction routeMailKey(int key, Qt::KeyboardModifiers modifiers, const MailKeyContext& c) {
  if (!c.eventInKeyWindow || !c.mailSection || c.inlineComposerOpen) return MailKeyAction::notHandled;
  if (modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return MailKeyAction::notHandled;
  const bool shift = modifiers & Qt::ShiftModifier;
  // Qt reports Shift+Tab as Backtab.
  if (key == Qt::Key_Tab || key == Qt::Key_Backtab) {
    if (c.editingText) return MailKeyAction::notHandled;
    return (shift || key == Qt::Key_Backtab) ? MailKeyAction::cyclePaneBackward : MailKeyAction::cyclePaneForward;
  }
  // Tab works from any pane, but the keys below belong to the message list.
  if (c.pane != MailKeyboardPane::messageList || c.editingText) return MailKeyAction::notHandled;
  switch (key) {
    case Qt::Key_Backspace:
    case Qt::Key_Delete:
      return c.hasToolbarSelection ? MailKeyAction::deleteSelection : MailKeyAction::notHandled;
    case Qt::Key_Down:
      return MailKeyAction::stepDown;
    case Qt::Key_Up:
      return MailKeyAction::stepUp;
    default:
      return MailKeyAction::notHandled;
  }
}

}  // namespace tovrin_app
