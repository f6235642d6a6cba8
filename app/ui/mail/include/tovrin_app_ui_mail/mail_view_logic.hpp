#pragma once
// The mail window's view rules as plain values: the folder forest of an account, the search
// field's width, row texts, the entries of the folder, unified-folder, account and row menus,
// the prompt and warning identities and texts, and what a click on a row does to the selection.
// Pure: no Qt objects beyond strings and dates, no store.

#include <QDateTime>
#include <QLocale>
#include <QTimeZone>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

#include "tovrin_app/account.hpp"
#include "tovrin_app/mailbox.hpp"
#include "tovrin_app_mail/list_selection.hpp"
#include "tovrin_app_mail/mailbox_counts.hpp"

namespace tovrin_app {

// One folder and its subfolders in display order; no subfolders: children is empty and
// hasChildren false (a leaf shows no disclosure control).
struct MailboxFolderOutline {
  Mailbox mailbox;
  std::vector<MailboxFolderOutline> children;
  bool hasChildren() const { return !children.empty(); }
};

using MailboxOrder = std::function<bool(const Mailbox&, const Mailbox&)>;
// Roots are folders without a parent or whose parent is not listed; folders caught in a parent
// loop are not shown. Children and roots are sorted stably with `sort`. Linear in the folders
// apart from the sorts.
std::vector<MailboxFolderOutline> mailboxFolderOutlines(const std::vector<Mailbox>& mailboxes,
                                                        const MailboxOrder& sort);

// The search field's width for the band's width; 0: too narrow, the magnifier button instead.
double searchFieldWidth(double bandWidth);

// The received date of the list: the abbreviated date and the short time in the user's locale,
// at the application clock's zone.
QString mailListReceivedDateTime(const QDateTime& at);

// The same text for rows as they scroll by: the system's time zone and the formats are read
// once, not per row (each local-time conversion has the C library read the zone file again).
class MailListDateFormatter {
 public:
  QString text(qint64 msSinceEpoch);
  // The time zone or the locale changed.
  void reset() { ready_ = false; }

 private:
  bool ready_ = false;
  QTimeZone zone_;
  QLocale locale_;
  QString timeFormat_;
  QString dateFormat_;
};

// Sent, drafts and outbox folders show the first recipient instead of the sender.
bool isRecipientFolderRole(MailboxRole role);
QString senderOrRecipientLabel(bool showsRecipients, const QString& sender, const QString& firstRecipient);

// The line over the message list while filters hide rows: the category's label ("" for every
// category) and the unread-only switch; "" when nothing is filtered.
QString listFilterText(const QString& categoryLabel, bool unreadOnly);

// Menus: entry ids in order, "-" for a divider; entries whose condition fails are left out.
struct FolderMenuContext {
  MailboxRole role = MailboxRole::custom;
  bool hasMailProvider = false;
  bool isUserMutable = false;
  bool canCreateSubfolder = false;  // inbox, archive and custom folders outside "CATEGORY_" labels
};
QStringList mailboxMenuEntries(const FolderMenuContext& c);
bool canCreateSubfolderUnder(const Mailbox& mailbox);
QStringList unifiedFolderMenuEntries(MailboxRole role, bool someIncludedAccountHasProvider);
struct AccountMenuContext {
  bool hasMailProvider = false;
  bool supportsOutOfOffice = false;
  bool isDefault = false;
};
QStringList accountMenuEntries(const AccountMenuContext& c);
struct RowMenuContext {
  bool inLocalOutbox = false;
  bool multiSelectionOnAnchor = false;  // two or more selected, the anchor among them
  bool selectionSpansAccounts = false;  // of that multi-selection
  bool anchorIsRead = false;
  bool anchorIsImportant = false;
  bool anchorIsFlagged = false;
  bool keepsImportance = false;  // the anchor's server keeps importance
};
QStringList rowMenuEntries(const RowMenuContext& c);
// The visible label of a menu entry id.
QString menuEntryLabel(const QString& entry, bool isRead = false, bool isImportant = false, bool isFlagged = false);
// Whether an account kind's server keeps a message's importance (elsewhere the flag is the mark).
bool keepsImportanceOnServer(ProviderType kind);

// Prompt identities.
QString newMailboxPromptId(const AccountID& accountId, const std::optional<MailboxID>& parent);
QString renameMailboxPromptId(const MailboxID& mailboxId);

// Warnings before destructive and bulk commands. Each kind keeps its own "don't show again"
// setting; the destructive ones have none and always ask.
enum class BulkWarningKind { unifiedMarkAllRead, unifiedEmptyFolder, unifiedEmptyOutbox, accountEmptyTrashAndSpam,
                             accountEmptyDrafts, emptyFolder, emptyOutbox, deleteForGood, cleanUpFolder };
struct BulkWarningText {
  QString title;
  QString message;
  QString confirmLabel;
  bool destructive = true;
  // The settings key of its "don't show again" toggle; empty: no toggle, it always asks.
  QString dontShowAgainKey;
  // The toggle's text: the unified folders' warnings and the account's word it differently.
  QString dontShowAgainLabel = {};
};
// `name` is the folder's or account's name; for cleanUpFolder the number of messages.
BulkWarningText bulkWarningText(BulkWarningKind kind, const QString& name);

// A click on a row: Shift extends a range from the single selection, Ctrl toggles the row in
// the multi-selection, a plain click selects the row alone. Nothing when a Shift click's row is
// not listed.
ListSelection selectionAfterRowClick(const std::vector<MessageID>& order, const ListSelection& current,
                                     const MessageID& clicked, bool shift, bool ctrl);

// The sync activity row's elapsed text: "42s", "2m 5s".
QString elapsedDescription(qint64 seconds);

}  // namespace tovrin_app
