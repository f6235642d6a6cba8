/*
 * Holds the data of one message row and derives from it what the row shows: sender or recipient
 * text, date, thread count, selection flags and colours. Each setter stores a value, emits its
 * signal only on a real change, and then refreshes the derived values that depend on it. The
 * attached MailView supplies selection, folder kind, date format and account colour, so attaching
 * another one refreshes all of these. Most paths end in refreshColours(), which computes the whole
 * colour set at once.
 */
#include "tovrin_app_ui_mail/message_row_item.hpp"

#include "tovrin_app_mail/mail_list_controller.hpp"
#include "tovrin_app_ui_mail/mail_view.hpp"
#include "tovrin_app_ui_mail/mail_view_logic.hpp"

namespace tovrin_app {

namespace {

QColor tinted(const QColor& colour, double alpha) {
  QColor out = colour;
  out.setAlphaF(static_cast<float>(alpha));
  return out;
}

// Writes a value and tells whether it changed.
template <class T>
bool assign(T& field, const T& value) {
  // The setters rely on this early return: writing an equal value again emits nothing and triggers
  // no refresh.
  if (field == value) return false;
  field = value;
  return true;
}

}  // namespace

MessageRowItem::MessageRowItem(QQuickItem* parent) : QQuickItem(parent) {
  setObjectName(QStringLiteral("messageRow:"));
}

QColor MessageRowItem::categorySwatch(const QString& category) {
  static const std::pair<QLatin1StringView, QColor> swatches[] = {
      {QLatin1StringView("red"), QColor(0xe0, 0x44, 0x3e)},    {QLatin1StringView("orange"), QColor(0xf0, 0x8c, 0x2c)},
      {QLatin1StringView("yellow"), QColor(0xe8, 0xc2, 0x2e)}, {QLatin1StringView("green"), QColor(0x4c, 0xaf, 0x50)},
      {QLatin1StringView("blue"), QColor(0x3d, 0x7b, 0xe0)},   {QLatin1StringView("purple"), QColor(0x9c, 0x5c, 0xd4)}};
  for (const auto& [name, colour] : swatches)
    if (category == name) return colour;
  // Grey stands for a category name outside the table. The comparison is exact, so "Red" ends here
  // as well.
  return QColor(0x8e, 0x8e, 0x93);
}

void MessageRowItem::setMessageId(const QString& value) {
  if (!assign(messageId_, value)) return;
  emit messageIdChanged();
  // A row can be given another message while it lives, so whether it is selected has to be asked
  // again for the new id.
  refreshSelection();
}

void MessageRowItem::setSubject(const QString& value) {
  if (!assign(subject_, value)) return;
  // The name follows the subject, so a row with the subject "Hello" can be found as
  // "messageRow:Hello".
  setObjectName(QStringLiteral("messageRow:") + subject_);
  emit subjectChanged();
}

void MessageRowItem::setSenderName(const QString& value) {
  if (!assign(senderName_, value)) return;
  emit senderNameChanged();
  refreshSender();
}

void MessageRowItem::setSnippet(const QString& value) {
  // The excerpt reads as one run of text: the body's line breaks would end it after a
  // paragraph's first line and leave the second line of the row empty.
  if (!assign(snippet_, value.simplified())) return;
  emit snippetChanged();
}

void MessageRowItem::setReceivedAt(double value) {
  if (!assign(receivedAt_, value)) return;
  emit receivedAtChanged();
  refreshDate();
}

void MessageRowItem::setIsRead(bool value) {
  if (!assign(isRead_, value)) return;
  emit isReadChanged();
  refreshColours();
}

void MessageRowItem::setIsStarred(bool value) {
  if (assign(isStarred_, value)) emit isStarredChanged();
}

void MessageRowItem::setIsImportant(bool value) {
  if (assign(isImportant_, value)) emit isImportantChanged();
}

void MessageRowItem::setCategory(const QString& value) {
  if (!assign(category_, value)) return;
  emit categoryChanged();
  refreshColours();
}

void MessageRowItem::setFollowUpAt(const QVariant& value) {
  if (!assign(followUpAt_, value)) return;
  emit followUpAtChanged();
}

void MessageRowItem::setHasAttachments(bool value) {
  if (assign(hasAttachments_, value)) emit hasAttachmentsChanged();
}

void MessageRowItem::setThreadId(const QString& value) {
  if (assign(threadId_, value)) emit threadIdChanged();
}

void MessageRowItem::setThreadSize(int value) {
  if (!assign(threadSize_, value)) return;
  emit threadSizeChanged();
  refreshToggle();
}

void MessageRowItem::setIsThreadHead(bool value) {
  if (!assign(isThreadHead_, value)) return;
  emit isThreadHeadChanged();
  refreshToggle();
}

void MessageRowItem::setIsExpanded(bool value) {
  if (!assign(isExpanded_, value)) return;
  emit isExpandedChanged();
  refreshToggle();
}

void MessageRowItem::setAccountId(const QString& value) {
  if (!assign(accountId_, value)) return;
  emit accountIdChanged();
  refreshAccount();
}

void MessageRowItem::setFirstRecipient(const QString& value) {
  if (!assign(firstRecipient_, value)) return;
  emit firstRecipientChanged();
  refreshSender();
}

MailView* MessageRowItem::view() const { return view_; }

void MessageRowItem::setView(MailView* view) {
  if (view_ == view) return;
  // The old view's connections must go before view_ changes, or its signals would keep refreshing
  // a row that now belongs to another view.
  disconnect(selectionWatch_);
  disconnect(folderWatch_);
  view_ = view;
  if (view_) {
    selectionWatch_ = connect(view_, &MailView::selectionRevisionChanged, this, &MessageRowItem::refreshSelection);
    folderWatch_ = connect(view_, &MailView::folderSelectionChanged, this, &MessageRowItem::refreshSender);
  }
  emit viewChanged();
  // Each of these reads view_, so all run even when the view was set to null. The colours are
  // refreshed at the end, through refreshAccount().
  refreshSelection();
  refreshSender();
  refreshDate();
  refreshToggle();
  refreshAccount();
}

void MessageRowItem::setAccentColour(const QColor& value) {
  if (!assign(accent_, value)) return;
  emit paletteColoursChanged();
  refreshColours();
}

void MessageRowItem::setTextColour(const QColor& value) {
  if (!assign(text_, value)) return;
  emit paletteColoursChanged();
  refreshColours();
}

void MessageRowItem::setPlaceholderColour(const QColor& value) {
  if (!assign(placeholder_, value)) return;
  emit paletteColoursChanged();
  refreshColours();
}

void MessageRowItem::refreshSelection() {
  // Without a view or a message id the row is never selected. The check for an empty id keeps a
  // blank row from matching an empty selection text.
  const bool primary = view_ && !messageId_.isEmpty() && view_->list()->selectedMessageIdText() == messageId_;
  const bool multi = view_ && !messageId_.isEmpty() && view_->isMultiSelected(messageId_);
  // Both flags are stored before either signal goes out, so a handler of the first signal already
  // sees the new value of the second.
  const bool primaryMoved = assign(primary_, primary);
  const bool multiMoved = assign(multi_, multi);
  if (primaryMoved) emit primaryChanged();
  if (multiMoved) emit multiChanged();
  if (primaryMoved || multiMoved) refreshColours();
}

void MessageRowItem::refreshSender() {
  // In folders where the view shows recipients the label is built from the first recipient,
  // elsewhere from the sender. That is why changes of either name and of the folder lead here.
  const bool recipients = view_ && view_->showsRecipients();
  if (assign(senderText_, senderOrRecipientLabel(recipients, senderName_, firstRecipient_))) emit senderTextChanged();
}

void MessageRowItem::refreshDate() {
  // The view formats the date, so without one the last text stays. setView() calls this again once
  // a view is attached.
  if (!view_) return;
  if (assign(dateText_, view_->receivedText(receivedAt_))) emit dateTextChanged();
}

void MessageRowItem::refreshToggle() {
  // The count only: the row draws the open/closed state as an icon.
  if (assign(toggleText_, QString::number(threadSize_) + QStringLiteral(" messages"))) emit toggleTextChanged();
}

void MessageRowItem::refreshAccount() {
  // Parsed once per change of the text, not on every refresh of the colours.
  const QString hex = view_ ? view_->accountColor(accountId_) : QString();
  // An empty text is kept as "no colour of its own", and refreshColours() then uses the accent.
  if (hex != accountHex_) {
    accountHex_ = hex;
    accountParsed_ = hex.isEmpty() ? QColor() : QColor(hex);
  }
  refreshColours();
}

// Works out every colour from the current state, so callers need not know which ones their change
// affects. A selected, read row without a category gets card 0.18, border 0.85 and strip 0.5 of
// the account colour.
void MessageRowItem::refreshColours() {
  Colours next;
  next.account = accountHex_.isEmpty() ? accent_ : accountParsed_;
  const auto tint = [&next](double alpha) { return tinted(next.account, alpha); };
  // The order sets the priority: primary selection, then multi-selection, then unread. An unread
  // row that is multi-selected gets 0.1, not 0.14.
  next.card = primary_ ? tint(0.18) : multi_ ? tint(0.1) : !isRead_ ? tint(0.14) : QColor(Qt::transparent);
  next.border = primary_ ? tint(0.85) : isRead_ ? tint(0.22) : tint(0.65);
  // A category replaces the account colour in the strip only, and its swatch is not dimmed for
  // read messages.
  next.strip = category_.isEmpty() ? tint(isRead_ ? 0.5 : 1) : categorySwatch(category_);
  next.dot = isRead_ ? QColor(Qt::transparent) : next.account;
  next.line = isRead_ ? placeholder_ : text_;
  next.snippet = isRead_ ? placeholder_ : tinted(text_, 0.85);
  // The set is compared as a whole, so one change emits at most one signal however many colours
  // moved.
  if (assign(colours_, next)) emit coloursChanged();
}

}  // namespace tovrin_app
