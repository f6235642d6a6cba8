/*
 * Supplies the decisions and texts behind a mail view: the folder tree, list dates, menu entries,
 * warning texts and row selection. The functions work from their arguments, except that dates also
 * depend on AppClock's zone and the default locale. The menu builders return entry ids in display
 * order, and menuEntryLabel turns such an id into its visible text, so a new id has to be added in
 * both places. Only MailListDateFormatter keeps state between calls, in the zone, locale and
 * formats it caches on first use.
 */
#include "tovrin_app_ui_mail/mail_view_logic.hpp"

#include <QLocale>
#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "tovrin_app_platform/app_clock.hpp"
#include "tovrin_app_platform/date_texts.hpp"

namespace tovrin_app {

namespace {

QString text(const std::string& s) { return QString::fromStdString(s); }

// Ties under the given order keep the order the mailboxes had in the input. The order must be a
// strict one, returning false for equal items, or the sort is undefined.
void sortStable(std::vector<const Mailbox*>& list, const MailboxOrder& sort) {
  std::stable_sort(list.begin(), list.end(), [&sort](const Mailbox* a, const Mailbox* b) { return sort(*a, *b); });
}

}  // namespace

// Builds the tree in two passes: first all ids are collected, then each mailbox is filed under its
// parent or among the roots. A mailbox whose parent id is not in the input becomes a root, so it
// still shows. The pointers refer into the input vector, which must stay unchanged until the
// function returns.
std::vector<MailboxFolderOutline> mailboxFolderOutlines(const std::vector<Mailbox>& mailboxes,
                                                        const MailboxOrder& sort) {
  std::unordered_set<MailboxID> ids;
  // This needs its own pass because a child may come before its parent in the input, and the test
  // for a known parent below has to see every id.
  for (const auto& m : mailboxes) ids.insert(m.id);
  std::unordered_map<MailboxID, std::vector<const Mailbox*>> childrenOf;
  std::vector<const Mailbox*> roots;
  for (const auto& m : mailboxes) {
    if (m.parentMailboxId && ids.contains(*m.parentMailboxId))
      childrenOf[*m.parentMailboxId].push_back(&m);
    else
      roots.push_back(&m);
  }
  // Sorting comes before placing, so when an id is repeated among the roots, the one that sorts
  // first is kept.
  sortStable(roots, sort);
  // A repeated id is shown once, at its first place.
  std::unordered_set<MailboxID> placed;
  // A std::function is used because the lambda calls itself by name. Each id is entered in placed
  // before its node is expanded, so no id is expanded twice and the recursion ends whatever the
  // parent links look like. The walk goes depth first: a repeated id nested under the first root
  // wins over the same id as a later root.
  std::function<MailboxFolderOutline(const Mailbox&)> outline = [&](const Mailbox& folder) {
    MailboxFolderOutline node{folder, {}};
    const auto it = childrenOf.find(folder.id);
    if (it == childrenOf.end()) return node;
    // Sorts a copy, leaving the lists in childrenOf in input order.
    auto children = it->second;
    sortStable(children, sort);
    for (const Mailbox* child : children)
      if (placed.insert(child->id).second) node.children.push_back(outline(*child));
    return node;
  };
  std::vector<MailboxFolderOutline> out;
  for (const Mailbox* root : roots)
    if (placed.insert(root->id).second) out.push_back(outline(*root));
  return out;
}

// From 860 up, the field takes 18% of the band, held between 160 and 240: a band of 860 gives
// 154.8, raised to 160; 1000 gives 180; 1400 gives 252, cut to 240. Bands from 620 to just under
// 860 get a fixed 120, and narrower ones get 0, meaning no room for the field.
double searchFieldWidth(double bandWidth) {
  if (bandWidth >= 860) return std::min(240.0, std::max(160.0, bandWidth * 0.18));
  if (bandWidth >= 620) return 120;
  return 0;
}

namespace {

// Hours and minutes: the seconds some short formats carry only take room in the row.
QString rowTimeFormat(const QLocale& locale) {
  QString time = locale.timeFormat(QLocale::ShortFormat);
  // Turns "h:mm:ss AP" into "h:mm AP". Only seconds preceded by a colon are removed; a format with
  // another separator stays as it is.
  time.remove(QLatin1String(":ss"));
  return time;
}

}  // namespace

// An invalid time gives an empty string. The zone and locale are read on every call, so a change
// in either shows at once, unlike in MailListDateFormatter.
QString mailListReceivedDateTime(const QDateTime& at) {
  if (!at.isValid()) return {};
  const QDateTime local = at.toTimeZone(AppClock::zone());
  const QLocale locale;
  return abbreviatedDate(local.date(), locale) + QLatin1Char(' ') + locale.toString(local.time(), rowTimeFormat(locale));
}

QString MailListDateFormatter::text(qint64 msSinceEpoch) {
  // Working out the zone, locale and both formats once spares that work for each row. Nothing here
  // resets ready_, so an instance that has formatted one date keeps its settings even if the zone
  // or default locale changes later.
  if (!ready_) {
    zone_ = AppClock::zone();
    locale_ = QLocale();
    timeFormat_ = rowTimeFormat(locale_);
    dateFormat_ = abbreviatedDateFormat(locale_);
    ready_ = true;
  }
  // Without a valid zone the system's local time is used.
  const QDateTime local = zone_.isValid() ? QDateTime::fromMSecsSinceEpoch(msSinceEpoch, zone_)
                                          : QDateTime::fromMSecsSinceEpoch(msSinceEpoch, Qt::LocalTime);
  return locale_.toString(local.date(), dateFormat_) + QLatin1Char(' ') + locale_.toString(local.time(), timeFormat_);
}

bool isRecipientFolderRole(MailboxRole role) {
  return role == MailboxRole::sent || role == MailboxRole::drafts || role == MailboxRole::outbox;
}

QString senderOrRecipientLabel(bool showsRecipients, const QString& sender, const QString& firstRecipient) {
  if (!showsRecipients) return sender;
  return QStringLiteral("To: ") + (firstRecipient.isEmpty() ? QStringLiteral("...") : firstRecipient);
}

// An empty label means no category filter, and with unreadOnly also off the result is empty. With
// the label "Work" and unreadOnly on, it reads "Only unread messages in the Work category".
QString listFilterText(const QString& categoryLabel, bool unreadOnly) {
  if (categoryLabel.isEmpty()) return unreadOnly ? QStringLiteral("Only unread messages") : QString();
  const QString category = QStringLiteral("the ") + categoryLabel + QStringLiteral(" category");
  return unreadOnly ? QStringLiteral("Only unread messages in ") + category : QStringLiteral("Only ") + category;
}

bool canCreateSubfolderUnder(const Mailbox& mailbox) {
  // Tested before the role, so a mailbox with this id prefix is refused even when its role is
  // custom. Upper-casing first makes the match ignore case.
  if (QString::fromStdString(mailbox.providerMailboxId).toUpper().startsWith(QLatin1String("CATEGORY_"))) return false;
  return mailbox.role == MailboxRole::inbox || mailbox.role == MailboxRole::archive ||
         mailbox.role == MailboxRole::custom;
}

// The outbox returns early with a single entry, so none of the usual folder actions can reach it.
// Entries that change folders or empty them depend on hasMailProvider; copy, markAllRead and
// refresh do not.
QStringList mailboxMenuEntries(const FolderMenuContext& c) {
  if (c.role == MailboxRole::outbox) return {QStringLiteral("emptyOutbox")};
  QStringList out{QStringLiteral("copy"), QStringLiteral("markAllRead")};
  if (c.hasMailProvider && c.canCreateSubfolder) out << QStringLiteral("newFolder");
  if (c.hasMailProvider && c.isUserMutable) out << QStringLiteral("rename") << QStringLiteral("deleteFolder");
  out << QStringLiteral("-") << QStringLiteral("refresh");
  if (c.hasMailProvider && (c.role == MailboxRole::sent || c.role == MailboxRole::spam || c.role == MailboxRole::trash))
    out << QStringLiteral("emptyFolder");
  return out;
}

QStringList unifiedFolderMenuEntries(MailboxRole role, bool someIncludedAccountHasProvider) {
  if (role == MailboxRole::outbox) return {QStringLiteral("emptyOutbox")};
  QStringList out{QStringLiteral("markAllRead"), QStringLiteral("-"), QStringLiteral("refresh")};
  // Drafts counts as emptiable here but not in mailboxMenuEntries, so a change to one list does
  // not carry over to the other.
  const bool emptiable = role == MailboxRole::sent || role == MailboxRole::drafts || role == MailboxRole::trash ||
                         role == MailboxRole::spam;
  if (emptiable && someIncludedAccountHasProvider) out << QStringLiteral("emptyFolder");
  return out;
}

QStringList accountMenuEntries(const AccountMenuContext& c) {
  QStringList out{QStringLiteral("syncAccount"), QStringLiteral("markAllMailRead"), QStringLiteral("newMessage"),
                  QStringLiteral("accountSettings")};
  if (c.hasMailProvider) out << QStringLiteral("emptyTrashAndSpam") << QStringLiteral("emptyDrafts");
  if (c.supportsOutOfOffice) out << QStringLiteral("outOfOffice");
  // The same condition is tested a second time to keep newFolder after outOfOffice.
  if (c.hasMailProvider) out << QStringLiteral("newFolder");
  out << (c.isDefault ? QStringLiteral("isDefaultAccount") : QStringLiteral("setDefaultAccount"));
  return out;
}

// A multi-selection loses the entries for replying, forwarding, category and follow-up. For
// example, a multi-selection across accounts with keepsImportance set gets flag, important,
// readState and delete.
QStringList rowMenuEntries(const RowMenuContext& c) {
  if (c.inLocalOutbox) return {QStringLiteral("editOutbox"), QStringLiteral("cancelSend")};
  QStringList out;
  if (!c.multiSelectionOnAnchor)
    out << QStringLiteral("reply") << QStringLiteral("replyAll") << QStringLiteral("forward") << QStringLiteral("-");
  out << QStringLiteral("flag");
  if (c.keepsImportance) out << QStringLiteral("important");
  if (!c.multiSelectionOnAnchor) out << QStringLiteral("category") << QStringLiteral("followUp") << QStringLiteral("-");
  out << QStringLiteral("readState") << QStringLiteral("delete");
  // Spanning accounts hides moveTo only together with a multi-selection; otherwise
  // selectionSpansAccounts has no effect.
  if (!(c.multiSelectionOnAnchor && c.selectionSpansAccounts)) out << QStringLiteral("moveTo");
  return out;
}

bool keepsImportanceOnServer(ProviderType kind) { return kind == ProviderType::microsoftGraph; }

QString menuEntryLabel(const QString& entry, bool isRead, bool isImportant, bool isFlagged) {
  // Built once, on the first call. The three entries whose wording depends on message state are
  // left out and handled below.
  static const std::unordered_map<QString, QString> labels{
      {QStringLiteral("copy"), QStringLiteral("Copy")},
      {QStringLiteral("markAllRead"), QStringLiteral("Mark all as read")},
      {QStringLiteral("newFolder"), QStringLiteral("New Folder\u2026")},
      {QStringLiteral("rename"), QStringLiteral("Rename\u2026")},
      {QStringLiteral("deleteFolder"), QStringLiteral("Delete Folder")},
      {QStringLiteral("refresh"), QStringLiteral("Refresh")},
      {QStringLiteral("emptyFolder"), QStringLiteral("Empty Folder\u2026")},
      {QStringLiteral("emptyOutbox"), QStringLiteral("Empty Outbox\u2026")},
      {QStringLiteral("syncAccount"), QStringLiteral("Sync Account")},
      {QStringLiteral("markAllMailRead"), QStringLiteral("Mark All Mail as Read")},
      {QStringLiteral("newMessage"), QStringLiteral("New Message from This Account")},
      {QStringLiteral("accountSettings"), QStringLiteral("Account Settings\u2026")},
      {QStringLiteral("emptyTrashAndSpam"), QStringLiteral("Empty Trash and Spam\u2026")},
      {QStringLiteral("emptyDrafts"), QStringLiteral("Empty Drafts\u2026")},
      {QStringLiteral("outOfOffice"), QStringLiteral("Set Out of Office\u2026")},
      {QStringLiteral("isDefaultAccount"), QStringLiteral("Default Account")},
      {QStringLiteral("setDefaultAccount"), QStringLiteral("Set as Default Account")},
      {QStringLiteral("editOutbox"), QStringLiteral("Edit")},
      {QStringLiteral("cancelSend"), QStringLiteral("Cancel Send")},
      {QStringLiteral("reply"), QStringLiteral("Reply")},
      {QStringLiteral("replyAll"), QStringLiteral("Reply All")},
      {QStringLiteral("forward"), QStringLiteral("Forward")},
      {QStringLiteral("category"), QStringLiteral("Category")},
      {QStringLiteral("followUp"), QStringLiteral("Follow up\u2026")},
      {QStringLiteral("delete"), QStringLiteral("Delete")},
      {QStringLiteral("moveTo"), QStringLiteral("Move to\u2026")},
  };
  if (entry == QLatin1String("flag")) return isFlagged ? QStringLiteral("Unflag") : QStringLiteral("Flag");
  if (entry == QLatin1String("important"))
    return isImportant ? QStringLiteral("Clear important") : QStringLiteral("Mark important");
  if (entry == QLatin1String("readState")) return isRead ? QStringLiteral("Mark as unread") : QStringLiteral("Mark as read");
  const auto it = labels.find(entry);
  // An id without a label is returned unchanged, which is how the "-" entry passes through.
  return it == labels.end() ? entry : it->second;
}

// The id combines account and parent, so prompts for different parents get different ids. Without
// a parent it ends in "root".
QString newMailboxPromptId(const AccountID& accountId, const std::optional<MailboxID>& parent) {
  return QStringLiteral("new-") + text(accountId.uuidString()) + QLatin1Char('-') +
         (parent ? text(parent->storageKey()) : QStringLiteral("root"));
}

QString renameMailboxPromptId(const MailboxID& mailboxId) { return QStringLiteral("rename-") + text(mailboxId.storageKey()); }

// The meaning of name depends on the kind. Most kinds put it in quotes as a folder or account,
// cleanUpFolder places it bare before "older messages" and so expects a count as text, and
// unifiedEmptyOutbox and deleteForGood ignore it. The boolean is false only for marking as read,
// the one kind that deletes nothing. Kinds that end in an empty value carry neither a confirmation
// key nor a toggle text.
BulkWarningText bulkWarningText(BulkWarningKind kind, const QString& name) {
  const QString quoted = QStringLiteral("\u201C") + name + QStringLiteral("\u201D");
  // The unified folders' warnings word their toggle differently from the account's.
  const QString unifiedDontShow = QStringLiteral("Do not show this warning again");
  const QString accountDontShow = QStringLiteral("Don\u2019t show this warning again");
  switch (kind) {
    case BulkWarningKind::unifiedMarkAllRead:
      return {QStringLiteral("Unified ") + quoted,
              QStringLiteral("This will mark every message as read in the ") + quoted +
                  QStringLiteral(" folder for each account that is included in unified mail, not only the account you are viewing."),
              QStringLiteral("Mark All as Read"), false, QStringLiteral("TovrinMail.confirmUnifiedFolderBulkActions"),
              unifiedDontShow};
    case BulkWarningKind::unifiedEmptyFolder:
      return {QStringLiteral("Unified ") + quoted,
              QStringLiteral("This will permanently remove messages from the ") + quoted +
                  QStringLiteral(" folder on the server for each account that is included in unified mail (for example all Trash or all Sent folders)."),
              QStringLiteral("Empty All Accounts"), true, QStringLiteral("TovrinMail.confirmUnifiedFolderEmpty"),
              unifiedDontShow};
    case BulkWarningKind::unifiedEmptyOutbox:
      return {QStringLiteral("Empty Outbox"),
              QStringLiteral("This will delete every message waiting in the outbox of every account. This cannot be undone."),
              QStringLiteral("Empty"), true, {}};
    case BulkWarningKind::accountEmptyTrashAndSpam:
      return {QStringLiteral("Confirm"),
              QStringLiteral("This will permanently delete all messages in Trash and Spam for ") + quoted +
                  QStringLiteral(". This cannot be undone."),
              QStringLiteral("Empty"), true, QStringLiteral("TovrinMail.confirmAccountEmptyTrashAndSpam"), accountDontShow};
    case BulkWarningKind::accountEmptyDrafts:
      return {QStringLiteral("Confirm"),
              QStringLiteral("This will permanently delete all draft messages for ") + quoted +
                  QStringLiteral(". This cannot be undone."),
              QStringLiteral("Empty"), true, QStringLiteral("TovrinMail.confirmAccountEmptyDrafts"), accountDontShow};
    case BulkWarningKind::emptyFolder:
      return {QStringLiteral("Empty ") + quoted + QStringLiteral("?"),
              QStringLiteral("This will permanently delete every message in ") + quoted +
                  QStringLiteral(". This cannot be undone."),
              QStringLiteral("Empty"), true, {}};
    case BulkWarningKind::emptyOutbox:
      return {QStringLiteral("Empty Outbox?"),
              QStringLiteral("This will delete every message waiting in the outbox of ") + quoted +
                  QStringLiteral(". This cannot be undone."),
              QStringLiteral("Empty"), true, {}};
    case BulkWarningKind::deleteForGood:
      return {QStringLiteral("Delete permanently?"),
              QStringLiteral("The selected messages will be deleted for good. This cannot be undone."),
              QStringLiteral("Delete"), true, {}};
    case BulkWarningKind::cleanUpFolder:
      return {QStringLiteral("Clean up this folder?"),
              QStringLiteral("This will delete ") + name +
                  QStringLiteral(" older messages where the newest message appears to include the full thread. This is "
                                 "best-effort and can\u2019t be undone. Adjust matching strictness in Settings \u2192 "
                                 "Conversation cleanup."),
              QStringLiteral("Delete older messages"), true, {}};
  }
  // Reached only if kind matches none of the cases; the result then holds empty values.
  return {};
}

// Shift is tested first and wins when both keys are down. A plain click selects the row and clears
// the multi-selection.
ListSelection selectionAfterRowClick(const std::vector<MessageID>& order, const ListSelection& current,
                                     const MessageID& clicked, bool shift, bool ctrl) {
  ListSelection next = current;
  if (shift) {
    const auto target = std::find(order.begin(), order.end(), clicked);
    // A shift click on a row missing from the order changes nothing.
    if (target == order.end()) return current;
    // The last selected row is the anchor, or the clicked row if there is none. As the clicked row
    // then becomes selected, it anchors the next shift click: with rows A B C D and B selected,
    // shift-clicking D selects B to D, and shift-clicking A next selects A to D.
    const MessageID anchor = current.selected.value_or(clicked);
    const auto from = std::find(order.begin(), order.end(), anchor);
    // The anchor may have left the list since it was selected; the range then shrinks to the
    // clicked row.
    if (from == order.end()) return ListSelection{clicked, {clicked}};
    // Ordering the two ends lets the range run upwards as well as down. Both point at real rows,
    // so hi + 1 is at most the end of the list.
    auto lo = std::min(from, target), hi = std::max(from, target);
    next.multi = std::unordered_set<MessageID>(lo, hi + 1);
    next.selected = clicked;
    return next;
  }
  if (ctrl) {
    // Toggles the row: erase returns 0 when it was not in the set, and only then is it inserted.
    // The row becomes selected even when the click removed it from the set.
    if (!next.multi.erase(clicked)) next.multi.insert(clicked);
    next.selected = clicked;
    return next;
  }
  return ListSelection{clicked, {}};
}

// Negative input counts as 0. There is no hours step: 59 gives "59s", 125 gives "2m 5s" and 3600
// gives "60m 0s".
QString elapsedDescription(qint64 seconds) {
  seconds = std::max<qint64>(0, seconds);
  if (seconds < 60) return QString::number(seconds) + QLatin1Char('s');
  return QString::number(seconds / 60) + QStringLiteral("m ") + QString::number(seconds % 60) + QLatin1Char('s');
}

}  // namespace tovrin_app
