#pragma once
// The mail window's view state over the application model: the message list (the mail list
// controller and its list model, fed from the model's selected folder), the sidebar rows, the
// folder choice, clicks on rows, marking read the message the user leaves, the commands of the
// toolbar and the menus, the folder-name prompts and the warnings before bulk and destructive
// commands. One per QML engine, reached from QML as the MailView singleton. GUI thread only;
// store work goes through the mail actions on the core pool.
//
// Prompt: none -> new / rename (open) -> submitting (one at a time) -> none when it finished.
// Warning: none -> pending (asks) -> none on cancel, or when confirmed before its command runs.
// Clean-up: counting (pool) -> asking (a warning) -> counting again (pool) -> deleting; another
// folder chosen meanwhile drops it.

#include <QtQml/qqmlregistration.h>

#include <QColor>
#include <QDateTime>
#include <QFuture>
#include <QAbstractItemModel>
#include <QObject>
#include <QSortFilterProxyModel>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_set>

#include "tovrin_app_mail/mail_actions.hpp"
#include "tovrin_app_mail/mail_list_controller.hpp"
#include "tovrin_app_mail/mail_lists.hpp"
#include "tovrin_app_ui_mail/mail_view_logic.hpp"
#include "tovrin_app_ui_mail/mailbox_sidebar_model.hpp"
#include "tovrin_app_ui_mail/out_of_office_sheet.hpp"
#include "tovrin_app/providers.hpp"

class QQmlEngine;
class QJSEngine;

namespace tovrin_app {

class AppModel;

// The folder and account commands whose work belongs to sync and account management. An unset
// command is not offered (its menu entry is left out, as for an account without a provider).
struct MailFolderCommands {
  std::function<bool(const AccountID&)> hasMailProvider;
  std::function<QFuture<void>(const AccountID&, const QString& name, const std::optional<MailboxID>& parent)> createMailbox;
  std::function<QFuture<void>(const AccountID&, const Mailbox&, const QString& newName)> renameMailbox;
  std::function<QFuture<void>(const AccountID&, const MailboxID&)> emptyMailbox;
  std::function<QFuture<void>(const AccountID&)> emptyOutbox;
  std::function<QFuture<void>(const AccountID&, const MailboxID&)> refreshMailbox;
  std::function<QFuture<void>(MailboxRole)> refreshUnified;
  // A unified folder's bulk actions over the role's folder in every taking-part account, then
  // the role's list read again; marking read runs the given step per folder (the view's own
  // mark-all-read, which reports its failures).
  std::function<QFuture<void>(MailboxRole)> emptyUnified;
  std::function<QFuture<void>(MailboxRole, std::function<QFuture<void>(const AccountID&, const MailboxID&)>)> markUnifiedRead;
  std::function<void(const AccountID&)> syncAccount;
  // The user selected a message row: the sync planner hears the user is active and is configured
  // again with the selection; unset: nothing.
  std::function<void()> messageSelected;
  // Reorders the accounts and stores the order (offsets into the account list; the destination
  // is the place before which the moved accounts go, counted before the move).
  std::function<void(const std::vector<int>& fromOffsets, int toOffset)> moveAccounts;
  // Starts one pass of the mail-operation queue after a delete, move or flag change.
  std::function<void()> drainMailOpQueue;
  // Recounts folders from the store after a delete, move or read change touched them.
  std::function<void(const AccountID&, std::vector<MailboxID>)> refreshMailboxCounts;
  // Sends a message's importance, category and follow-up date to its server once; unset: they
  // stay local.
  std::function<QFuture<bool>(const Message&)> updateUserMetadataOnServer;
  // Plays the account's delete sound after a delete the user asked for; unset: silent.
  std::function<void(const AccountID&)> playDeleteSound;
  // Whether the account offers automatic replies (the out-of-office command service); unset or
  // false: "Set Out of Office…" is not offered. Whether its replies inside and outside the
  // organisation are set apart; unset: they are not.
  std::function<bool(const Account&)> supportsOutOfOffice;
  std::function<bool(const Account&)> supportsSeparateOutOfOfficeMessages;
  // The sheet's load and save, through account management (its display cache, reminder muting,
  // banners and log); unset: the sheet cannot load or save.
  std::function<QFuture<OutOfOfficeSettings>(const Account&)> fetchOutOfOffice;
  std::function<QFuture<void>(const Account&, const OutOfOfficeSettings&)> applyOutOfOffice;
  // What declining meeting invitations while away means on the account's server; unset: no text.
  std::function<QString(const Account&)> outOfOfficeDeclineHelpText;
  // The store search of what the list shows: asked for on each change of the search text or
  // scope (it runs after a pause in typing); its answer for the shown folder or unified folder
  // (nothing: none yet); and `changed` called in `context` whenever the answers change. Unset:
  // the list shows the folder's own messages.
  std::function<void(const QString& text, MailSearchFieldScope scope)> searchMail;
  // Return in the search field: the search runs at once, without the pause.
  std::function<void()> searchNow;
  std::function<std::optional<std::vector<Message>>()> searchResults;
  std::function<QMetaObject::Connection(QObject* context, std::function<void()> changed)> observeSearchResults;
  // The mail sync activity rows (a "state" role: "active", "completed" or "failed"); null: none.
  QAbstractItemModel* syncActivityRows = nullptr;
  // A folder's queued change that waits on the server: the line its row shows and the reason in
  // full (both "" while none waits), and `changed` called in `context` whenever that changes for
  // any folder. Unset: no folder says one waits.
  std::function<std::pair<QString, QString>(const MailboxID&)> changeWaitOf;
  std::function<QMetaObject::Connection(QObject* context, std::function<void()> changed)> observeChangeWaits;
  // Whether mail sync runs on the battery profile, and `changed` called in `context` whenever the
  // profile changes; unset: never on battery.
  std::function<bool()> onBatteryProfile;
  std::function<QMetaObject::Connection(QObject* context, std::function<void()> changed)> observePowerProfile;
};

// One section of the sync activity panel: the running rows or the ended ones, in the rows' own
// order; a row whose state changes moves between the two.
class SyncActivitySection final : public QSortFilterProxyModel {
 public:
  explicit SyncActivitySection(bool running) : running_(running) {}
  void setRows(QAbstractItemModel* rows);

 protected:
  bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

 private:
  bool running_;
};

class MailView : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON
  Q_PROPERTY(tovrin_app::MailListController* list READ list CONSTANT)
  Q_PROPERTY(tovrin_app::MailListProxyModel* messages READ messages CONSTANT)
  Q_PROPERTY(tovrin_app::MailboxSidebarModel* sidebar READ sidebar CONSTANT)
  // The colour categories in menu order, each {name, label}: the menus that set or filter by one.
  Q_PROPERTY(QVariantList categoryChoices READ categoryChoices CONSTANT)
  // The filters hiding rows, as the line over the list says them ("" when none), and the swatch
  // of the category filtered by (invalid when every category shows).
  Q_PROPERTY(QString listFilterText READ listFilterText NOTIFY listFilterChanged)
  Q_PROPERTY(QColor categoryFilterColour READ categoryFilterColour NOTIFY listFilterChanged)
  Q_PROPERTY(QString listTitle READ listTitle NOTIFY folderSelectionChanged)
  Q_PROPERTY(QString selectedUnifiedRole READ selectedUnifiedRole NOTIFY folderSelectionChanged)
  Q_PROPERTY(QString selectedMailboxKey READ selectedMailboxKey NOTIFY folderSelectionChanged)
  // False while neither a folder nor a unified folder is chosen (after an account change).
  Q_PROPERTY(bool showsFolder READ showsFolder NOTIFY folderSelectionChanged)
  Q_PROPERTY(bool showsRecipients READ showsRecipients NOTIFY folderSelectionChanged)
  // Over an Outbox's list: that its messages wait and go out by themselves ("" elsewhere).
  Q_PROPERTY(QString outboxNotice READ outboxNotice NOTIFY folderSelectionChanged)
  Q_PROPERTY(int selectionRevision READ selectionRevision NOTIFY selectionRevisionChanged)
  Q_PROPERTY(bool hasSelection READ hasSelection NOTIFY selectionRevisionChanged)
  Q_PROPERTY(bool canMoveSelection READ canMoveSelection NOTIFY selectionRevisionChanged)
  Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY errorMessageChanged)
  // The folder-name prompt: "", "new" or "rename".
  Q_PROPERTY(QString promptKind READ promptKind NOTIFY promptChanged)
  Q_PROPERTY(QString promptId READ promptId NOTIFY promptChanged)
  Q_PROPERTY(QString mailboxNameDraft READ mailboxNameDraft WRITE setMailboxNameDraft NOTIFY promptChanged)
  Q_PROPERTY(bool promptSubmitDisabled READ promptSubmitDisabled NOTIFY promptChanged)
  // The pending warning: its texts, whether it has a "don't show again" toggle.
  Q_PROPERTY(bool warningPending READ warningPending NOTIFY warningChanged)
  Q_PROPERTY(QString warningTitle READ warningTitle NOTIFY warningChanged)
  Q_PROPERTY(QString warningMessage READ warningMessage NOTIFY warningChanged)
  Q_PROPERTY(QString warningConfirmLabel READ warningConfirmLabel NOTIFY warningChanged)
  Q_PROPERTY(bool warningDestructive READ warningDestructive NOTIFY warningChanged)
  Q_PROPERTY(bool warningHasDontShowAgain READ warningHasDontShowAgain NOTIFY warningChanged)
  Q_PROPERTY(QString warningDontShowAgainLabel READ warningDontShowAgainLabel NOTIFY warningChanged)
  // The out-of-office sheet while it is open.
  Q_PROPERTY(tovrin_app::OutOfOfficeSheet* outOfOffice READ outOfOffice NOTIFY outOfOfficeChanged)
  // The sync activity panel's rows (roles accountName, title, subtitle, detail, elapsed, progress,
  // state), the running ones and the ended ones apart, and how many of each there are.
  Q_PROPERTY(QAbstractItemModel* runningSyncActivityRows READ runningSyncActivityRows CONSTANT)
  Q_PROPERTY(QAbstractItemModel* endedSyncActivityRows READ endedSyncActivityRows CONSTANT)
  Q_PROPERTY(int runningSyncActivities READ runningSyncActivities NOTIFY syncActivityChanged)
  Q_PROPERTY(int endedSyncActivities READ endedSyncActivities NOTIFY syncActivityChanged)
  // Mail sync runs on the battery profile (the chrome's "Battery saver" badge).
  Q_PROPERTY(bool batterySaver READ batterySaver NOTIFY powerProfileChanged)
  // The follow-up date sheet while it is open (the key empty when closed): the date it starts
  // from (the message's own, else an hour from now) and whether the message has one to remove.
  Q_PROPERTY(QString followUpMessageKey READ followUpMessageKey NOTIFY followUpChanged)
  Q_PROPERTY(QDateTime followUpStart READ followUpStart NOTIFY followUpChanged)
  Q_PROPERTY(bool followUpHasDate READ followUpHasDate NOTIFY followUpChanged)

 public:
  ~MailView() override;
  // The singleton takes the model of the shell's application context (the engine makes it
  // through this factory only: the constructor is private).
  static MailView* create(QQmlEngine* qmlEngine, QJSEngine* jsEngine);

  void setModel(AppModel* model);
  AppModel* model() const { return model_; }
  void setFolderCommands(MailFolderCommands commands);
  // Opens a composer ("reply", "replyAll" or "forward") for a row's message, or acts on a queued
  // message of the outbox ("editOutbox", "cancelSend"); without one the row menu offers none of
  // these entries.
  void setComposeForMessage(std::function<void(const QString& kind, const Message& message)> open) {
    composeForMessage_ = std::move(open);
  }
  // Opens a composer for a new message from the account; without one the account menu has no
  // "New Message from This Account".
  void setNewMessageFromAccount(std::function<void(const AccountID&)> open) { newMessageFrom_ = std::move(open); }

  MailListController* list() { return &list_; }
  MailListProxyModel* messages() { return list_.messages(); }
  MailboxSidebarModel* sidebar() { return &sidebar_; }
  MailActions* actions() { return actions_.get(); }

  QString listTitle() const;
  bool showsFolder() const;
  QString selectedUnifiedRole() const;
  QString selectedMailboxKey() const;
  bool showsRecipients() const;
  QString outboxNotice() const;
  static constexpr const char* kOutboxNoticeText =
      "These messages are waiting to be sent. They go out by themselves once the server can be reached.";
  int selectionRevision() const { return selectionRevision_; }
  bool hasSelection() const { return list_.hasToolbarSelection(); }
  bool canMoveSelection() const;
  QString errorMessage() const;

  // Folder choice (clears the message selection).
  Q_INVOKABLE void selectUnified(const QString& role);
  Q_INVOKABLE void selectMailbox(const QString& mailboxKey);
  // A click on a new-mail notification: the folder chosen, then its message selected once the
  // list shows it (no key: the folder alone). Another folder chosen meanwhile drops the wait.
  void openMessage(const QString& mailboxKey, const QString& messageKey);

  // Rows.
  Q_INVOKABLE void clickRow(const QString& messageKey, int modifiers);
  Q_INVOKABLE void setRowChecked(const QString& messageKey, bool checked);
  Q_INVOKABLE bool isMultiSelected(const QString& messageKey) const;
  Q_INVOKABLE int rowOf(const QString& messageKey) const;
  // "sidebar", "messageList" or "messagePreview": the pane that has the keyboard.
  Q_INVOKABLE void focusPane(const QString& pane);
  Q_INVOKABLE QString accountColor(const QString& accountId) const;
  // An account dragged in the sidebar and dropped on another account's row: it goes below that
  // account when it came from above, else above it.
  Q_INVOKABLE void dropAccount(const QString& accountId, const QString& ontoAccountId);
  // A row's received time, in milliseconds since 1970 (a number, not a date: rows scroll by).
  Q_INVOKABLE QString receivedText(double msSinceEpoch) { return dates_.text(static_cast<qint64>(msSinceEpoch)); }
  Q_INVOKABLE double searchFieldWidth(double bandWidth) const { return tovrin_app::searchFieldWidth(bandWidth); }
  // Return in the search field.
  Q_INVOKABLE void submitSearch() {
    if (commands_.searchNow) commands_.searchNow();
  }

  // Commands on the selection (Delete asks first when it deletes for good).
  Q_INVOKABLE void deleteSelection();
  Q_INVOKABLE void toggleReadSelection();
  Q_INVOKABLE void moveSelection(const QString& mailboxKey);
  // The folders the selection can move to: {key, name, enabled}, in folder order.
  Q_INVOKABLE QVariantList moveTargets() const;
  // Whether the Move menu has an account to move within (the primary message's, else the
  // selected account's); without one it says "No account".
  Q_INVOKABLE bool hasMoveTargetAccount() const { return moveTargetAccount().has_value(); }
  // The row menu's folders: those of the row's account; the one folder holding it disabled.
  Q_INVOKABLE QVariantList rowMoveTargets(const QString& messageKey) const;
  Q_INVOKABLE void moveRow(const QString& messageKey, const QString& mailboxKey);

  // Folder clean-up of the selected folder: counts the older messages its conversations make
  // redundant and asks; confirmed, counts again with the thresholds then in force and deletes
  // those. Nothing for a unified folder.
  Q_INVOKABLE void prepareCleanUp();

  // Importance, colour category ("" for none) and follow-up of one message: the row's, or with
  // an empty key the selection's primary message (the toolbar's Flag menu).
  Q_INVOKABLE QString importantLabel(const QString& messageKey = {}) const;
  Q_INVOKABLE void toggleImportant(const QString& messageKey = {});
  // Whether the message's server keeps importance; elsewhere only Flag is offered.
  Q_INVOKABLE bool offersImportant(const QString& messageKey = {}) const;
  // Flag/Unflag (IMAP \Flagged): the row's message, or with an empty key the whole selection,
  // which follows the primary message's state.
  Q_INVOKABLE QString flagLabel(const QString& messageKey = {}) const;
  Q_INVOKABLE void toggleFlag(const QString& messageKey = {});
  Q_INVOKABLE void setCategory(const QString& messageKey, const QString& category);
  static QVariantList categoryChoices();
  QString listFilterText() const;
  QColor categoryFilterColour() const;
  // Every category, read and unread: the filters' way back.
  Q_INVOKABLE void showAllMessages();
  Q_INVOKABLE void openFollowUp(const QString& messageKey = {});
  QString followUpMessageKey() const { return followUp_ ? keyOf(followUp_->id) : QString(); }
  QDateTime followUpStart() const;
  bool followUpHasDate() const { return followUp_ && followUp_->initial.has_value(); }
  // Sets the follow-up date (an invalid date removes it) and closes the sheet.
  Q_INVOKABLE void setFollowUp(const QDateTime& at);
  Q_INVOKABLE void removeFollowUp() { setFollowUp({}); }
  Q_INVOKABLE void cancelFollowUp();

  // Menus: entry ids ("-" a divider) and their labels.
  Q_INVOKABLE QStringList mailboxMenu(const QString& mailboxKey) const;
  Q_INVOKABLE QStringList unifiedMenu(const QString& role) const;
  Q_INVOKABLE QStringList accountMenu(const QString& accountId) const;
  Q_INVOKABLE QStringList rowMenu(const QString& messageKey) const;
  Q_INVOKABLE QString menuLabel(const QString& entry, const QString& messageKey = {}) const;
  Q_INVOKABLE void runMailboxMenu(const QString& entry, const QString& mailboxKey);
  Q_INVOKABLE void runUnifiedMenu(const QString& entry, const QString& role);
  Q_INVOKABLE void runAccountMenu(const QString& entry, const QString& accountId);
  Q_INVOKABLE void runRowMenu(const QString& entry, const QString& messageKey);

  // Folder-name prompts.
  QString promptKind() const { return prompt_ ? prompt_->kind : QString(); }
  QString promptId() const { return prompt_ ? prompt_->id : QString(); }
  QString mailboxNameDraft() const { return draft_; }
  void setMailboxNameDraft(const QString& text);
  bool promptSubmitDisabled() const;
  Q_INVOKABLE void openNewFolderPrompt(const QString& accountId, const QString& parentMailboxKey);
  Q_INVOKABLE void openRenamePrompt(const QString& mailboxKey);
  Q_INVOKABLE void submitPrompt();
  Q_INVOKABLE void cancelPrompt();

  // Warnings.
  bool warningPending() const { return warning_.has_value(); }
  QString warningTitle() const { return warning_ ? warning_->text.title : QString(); }
  QString warningMessage() const { return warning_ ? warning_->text.message : QString(); }
  QString warningConfirmLabel() const { return warning_ ? warning_->text.confirmLabel : QString(); }
  bool warningDestructive() const { return warning_ && warning_->text.destructive; }
  bool warningHasDontShowAgain() const { return warning_ && !warning_->text.dontShowAgainKey.isEmpty(); }
  QString warningDontShowAgainLabel() const { return warning_ ? warning_->text.dontShowAgainLabel : QString(); }
  Q_INVOKABLE void confirmWarning(bool dontShowAgain);
  Q_INVOKABLE void cancelWarning();

  OutOfOfficeSheet* outOfOffice() const { return outOfOffice_; }
  Q_INVOKABLE void openOutOfOffice(const QString& accountId);

 signals:
  void syncActivityChanged();
  void powerProfileChanged();
  void folderSelectionChanged();
  void listFilterChanged();
  void selectionRevisionChanged();
  void errorMessageChanged();
  void promptChanged();
  void warningChanged();
  void outOfOfficeChanged();
  void followUpChanged();

 public:
  QAbstractItemModel* runningSyncActivityRows() { return &runningActivities_; }
  QAbstractItemModel* endedSyncActivityRows() { return &endedActivities_; }
  int runningSyncActivities() const { return activityCounts_.first; }
  int endedSyncActivities() const { return activityCounts_.second; }
  bool batterySaver() const { return commands_.onBatteryProfile && commands_.onBatteryProfile(); }

 private:
  std::optional<AccountID> moveTargetAccount() const;
  // Emits only when a count changed: progress updates of a row change neither.
  void countSyncActivities();
  SyncActivitySection runningActivities_{true};
  SyncActivitySection endedActivities_{false};
  std::pair<int, int> activityCounts_{0, 0};
  MailListDateFormatter dates_;
  // Shows the list again; set once the list is bound.
  std::function<void()> reshowList_;
  QMetaObject::Connection searchWatch_;
  QMetaObject::Connection powerWatch_;
  std::optional<std::pair<QString, MailSearchFieldScope>> searchAsked_;
  void searchChanged();
  explicit MailView(QObject* parent = nullptr);
  struct Prompt {
    QString kind;
    QString id;
    AccountID accountId;
    std::optional<MailboxID> mailboxId;  // the parent (new) or the folder (rename)
    bool submitting = false;
  };
  struct Warning {
    BulkWarningText text;
    std::function<void()> run;
  };
  struct FollowUp {
    MessageID id;
    std::optional<Instant> initial;
  };
  static QString keyOf(const MessageID& id) { return QString::fromStdString(id.storageKey()); }
  // The row's message, or the primary message for an empty key.
  std::optional<MessageID> targetOf(const QString& messageKey) const;
  void setUp();
  const MailListProxyModel* shownMessages() const { return const_cast<MailListController&>(list_).messages(); }
  void afterSelectionChanged();
  // Asks first unless its own "don't show again" was chosen.
  void warnThen(BulkWarningKind kind, const QString& name, std::function<void()> run);
  void report(const QString& message);
  std::optional<Mailbox> mailboxByKey(const QString& key) const;
  std::optional<Account> accountById(const QString& id) const;
  const Message* messageByKey(const QString& key) const;
  bool hasProvider(const AccountID& id) const;
  // The ids of these that a delete takes for good, from the copies shown or held in memory.
  std::unordered_set<MessageID> deletedForGood(const std::vector<MessageID>& ids) const;
  // The message the selection left becomes read, unless the user made it unread on purpose.
  void markLeftRead(const MessageID& id);
  void deleteMessages(std::vector<MessageID> ids, bool fromSelection);
  void markAllRead(const std::vector<MailboxID>& mailboxes);
  QFuture<std::vector<MessageID>> cleanUpCandidates(const MailboxID& folder) const;
  void performCleanUp(const MailboxID& folder);
  QVariantList foldersFor(const AccountID& accountId, const std::function<bool(const Mailbox&)>& disabled) const;

  AppModel* model_ = nullptr;
  MailListController list_;
  QMetaObject::Connection openWaiting_;
  MailboxSidebarModel sidebar_;
  std::unique_ptr<AppModelMailLists> lists_;
  std::unique_ptr<MailActions> actions_;
  MailFolderCommands commands_;
  int deletesRunning_ = 0;  // deletes asked for whose store change has not come back
  std::optional<MessageID> leaving_;
  int selectionRevision_ = 0;
  QString ownError_;
  QString draft_;
  std::optional<Prompt> prompt_;
  std::optional<Warning> warning_;
  std::optional<FollowUp> followUp_;
  bool bound_ = false;
  OutOfOfficeSheet* outOfOffice_ = nullptr;
  std::function<void(const QString&, const Message&)> composeForMessage_;
  std::function<void(const AccountID&)> newMessageFrom_;
};

}  // namespace tovrin_app
