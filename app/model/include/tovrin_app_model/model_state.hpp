#pragma once
// The published state of the application model, one object per concern: the shell status, the
// accounts and their choices, the mail selection. Plain holders on the GUI thread: they never
// touch the store or the core; AppModel's operations write them.

#include <QObject>
#include <QString>
#include <QStringList>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tovrin_app/account.hpp"
#include "tovrin_app/ids.hpp"
#include "tovrin_app/mailbox.hpp"
#include "tovrin_app/out_of_office.hpp"
#include "tovrin_app_model/interface_requests.hpp"

namespace tovrin_app {

// The main sections; the raw values are the texts "Mail", "Calendar", ...
enum class AppSection { mail, calendar, reminders, contacts, settings };
QString rawValue(AppSection section);
std::optional<AppSection> appSectionFromRaw(const QString& raw);

// The shell's status: which section shows, whether start-up has finished and whether the
// database could be opened (and why not).
class ShellState : public QObject {
  Q_OBJECT
  Q_PROPERTY(
      QString selectedSection READ selectedSectionText WRITE setSelectedSectionText NOTIFY selectedSectionChanged)
  Q_PROPERTY(bool isBootstrapped READ isBootstrapped NOTIFY isBootstrappedChanged)
  Q_PROPERTY(bool bootstrapInProgress READ bootstrapInProgress NOTIFY bootstrapInProgressChanged)
  Q_PROPERTY(bool isMailStoreAvailable READ isMailStoreAvailable NOTIFY mailStoreAvailabilityChanged)
  Q_PROPERTY(QString mailStoreUnavailableReason READ mailStoreUnavailableReason NOTIFY mailStoreAvailabilityChanged)
  Q_PROPERTY(QString databaseStoragePath READ databaseStoragePath NOTIFY databaseStoragePathChanged)

 public:
  using QObject::QObject;

  AppSection selectedSection() const { return selectedSection_; }
  void setSelectedSection(AppSection section);
  QString selectedSectionText() const { return rawValue(selectedSection_); }
  // An unknown text leaves the section as it is.
  void setSelectedSectionText(const QString& raw);

  bool isBootstrapped() const { return isBootstrapped_; }
  void setBootstrapped(bool value);
  bool bootstrapInProgress() const { return bootstrapInProgress_; }
  void setBootstrapInProgress(bool value);

  bool isMailStoreAvailable() const { return isMailStoreAvailable_; }
  const std::optional<QString>& mailStoreUnavailableReasonValue() const { return unavailableReason_; }
  QString mailStoreUnavailableReason() const { return unavailableReason_.value_or(QString()); }
  void setMailStoreUnavailable(const QString& reason);

  QString databaseStoragePath() const { return databaseStoragePath_; }
  void setDatabaseStoragePath(const QString& path);

 signals:
  void selectedSectionChanged();
  void isBootstrappedChanged();
  void bootstrapInProgressChanged();
  void mailStoreAvailabilityChanged();
  void databaseStoragePathChanged();

 private:
  AppSection selectedSection_ = AppSection::mail;
  bool isBootstrapped_ = false;
  bool bootstrapInProgress_ = false;
  bool isMailStoreAvailable_ = true;
  std::optional<QString> unavailableReason_;
  QString databaseStoragePath_;
};

// The accounts, one per id in sort order, and the account choices. Ids reach QML as upper-case
// UUID texts; the empty text means none.
class AccountState : public QObject {
  Q_OBJECT
  Q_PROPERTY(int accountCount READ accountCount NOTIFY accountsChanged)
  Q_PROPERTY(QString defaultAccountId READ defaultAccountIdText NOTIFY defaultAccountIdChanged)
  Q_PROPERTY(QString selectedAccountId READ selectedAccountIdText NOTIFY selectedAccountIdChanged)
  Q_PROPERTY(
      QString calendarSelectedAccountId READ calendarSelectedAccountIdText NOTIFY calendarSelectedAccountIdChanged)
  Q_PROPERTY(QStringList unifiedMailboxExcludedAccountIds READ unifiedMailboxExcludedAccountIdTexts NOTIFY
                 unifiedMailboxExclusionsChanged)
  // Why the selected account's mail waits for its sign-in (a refused password, a keyring that
  // cannot be read); empty when nothing waits.
  Q_PROPERTY(QString selectedAccountSignInNote READ selectedAccountSignInNote NOTIFY signInNotesChanged)
  // Counts the changes of those notes: a binding that reads signInNoteOf() reads this too.
  Q_PROPERTY(int signInNotesRevision READ signInNotesRevision NOTIFY signInNotesChanged)

 public:
  using QObject::QObject;

  const std::vector<Account>& accounts() const { return accounts_; }
  void setAccounts(std::vector<Account> accounts);
  int accountCount() const { return static_cast<int>(accounts_.size()); }
  bool contains(const AccountID& id) const;

  const std::optional<AccountID>& defaultAccountId() const { return defaultAccountId_; }
  void setDefaultAccountId(const std::optional<AccountID>& id);
  const std::optional<AccountID>& selectedAccountId() const { return selectedAccountId_; }
  void setSelectedAccountId(const std::optional<AccountID>& id);
  const std::optional<AccountID>& calendarSelectedAccountId() const { return calendarSelectedAccountId_; }
  void setCalendarSelectedAccountId(const std::optional<AccountID>& id);

  QString defaultAccountIdText() const;
  QString selectedAccountIdText() const;
  QString calendarSelectedAccountIdText() const;

  // The choices kept in the settings (loaded and written by AppModel); each setter replaces the
  // whole value.
  const std::set<AccountID>& unifiedMailboxExcludedAccountIds() const { return excluded_; }
  void setUnifiedMailboxExcludedAccountIds(std::set<AccountID> ids);
  QStringList unifiedMailboxExcludedAccountIdTexts() const;
  // Shown in the unified folders although their schedule would hide them now (memory only).
  const std::set<AccountID>& accountDisplayShowDespiteScheduleAccountIds() const { return showDespite_; }
  void setAccountDisplayShowDespiteScheduleAccountIds(std::set<AccountID> ids);
  const std::map<AccountID, OutOfOfficeSettings>& outOfOfficeDisplayCacheByAccountId() const { return outOfOffice_; }
  void setOutOfOfficeDisplayCacheByAccountId(std::map<AccountID, OutOfOfficeSettings> cache);
  const std::set<AccountID>& calendarFilterAccountIds() const { return calendarFilter_; }
  void setCalendarFilterAccountIds(std::set<AccountID> ids);
  const std::set<std::string>& calendarHiddenVisibilityKeys() const { return hiddenCalendars_; }
  void setCalendarHiddenVisibilityKeys(std::set<std::string> keys);
  // Memory only; set by account management, read wherever the account's mail is shown.
  QString signInNote(const AccountID& id) const;
  void setSignInNote(const AccountID& id, const QString& note);
  QString selectedAccountSignInNote() const;
  Q_INVOKABLE QString signInNoteOf(const QString& accountId) const;
  int signInNotesRevision() const { return signInNotesRevision_; }

 signals:
  void accountsChanged();
  void defaultAccountIdChanged();
  void selectedAccountIdChanged();
  void calendarSelectedAccountIdChanged();
  void unifiedMailboxExclusionsChanged();
  void accountDisplayOverridesChanged();
  void outOfOfficeDisplayCacheChanged();
  // The accounts the calendar shows.
  void calendarFilterChanged();
  // The calendars shown or hidden within them.
  void calendarVisibilityChanged();
  void signInNotesChanged();

 private:
  std::map<AccountID, QString> signInNotes_;
  int signInNotesRevision_ = 0;
  std::vector<Account> accounts_;
  std::optional<AccountID> defaultAccountId_;
  std::optional<AccountID> selectedAccountId_;
  std::optional<AccountID> calendarSelectedAccountId_;
  std::set<AccountID> excluded_;
  std::set<AccountID> showDespite_;
  std::map<AccountID, OutOfOfficeSettings> outOfOffice_;
  std::set<AccountID> calendarFilter_;
  std::set<std::string> hiddenCalendars_;
};

// What the mail list shows: one mailbox, a unified folder of every account (never both), or
// nothing (after an account was added or removed, until a folder is chosen).
class MailSelection : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString selectedUnifiedMailboxRole READ selectedUnifiedMailboxRoleText NOTIFY selectionChanged)
  Q_PROPERTY(bool hasSelectedMailbox READ hasSelectedMailbox NOTIFY selectionChanged)

 public:
  using QObject::QObject;

  const std::optional<MailboxID>& selectedMailboxId() const { return selectedMailboxId_; }
  const std::optional<MailboxRole>& selectedUnifiedMailboxRole() const { return selectedUnifiedRole_; }
  bool hasSelectedMailbox() const { return selectedMailboxId_.has_value(); }
  QString selectedUnifiedMailboxRoleText() const;
  // Selecting one clears the other.
  void selectMailbox(const MailboxID& id);
  void selectUnifiedMailboxRole(MailboxRole role);
  // No mailbox selected; a unified folder shown stays shown.
  void clearSelectedMailbox();
  // The list's message selection (held by the mail window) is to be emptied.
  void clearMessageSelection() { emit messageSelectionCleared(); }

 signals:
  void selectionChanged();
  void messageSelectionCleared();

 private:
  std::optional<MailboxID> selectedMailboxId_;
  std::optional<MailboxRole> selectedUnifiedRole_;
};

// Requests between views that pass through the model. A delete-folder request is always stored
// here and the shell presents it as a confirmation; the answer clears it.
class InterfaceRequests : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool hasDeleteFolderConfirmation READ hasDeleteFolderConfirmation NOTIFY deleteFolderConfirmationChanged)
  Q_PROPERTY(QString deleteFolderConfirmationId READ deleteFolderConfirmationId NOTIFY deleteFolderConfirmationChanged)
  Q_PROPERTY(QString deleteFolderConfirmationTitle READ deleteFolderConfirmationTitle CONSTANT)
  Q_PROPERTY(QString deleteFolderConfirmationMessage READ deleteFolderConfirmationMessage NOTIFY
                 deleteFolderConfirmationChanged)
  Q_PROPERTY(QString calendarEventEditorId READ calendarEventEditorId NOTIFY calendarEventEditorChanged)

 public:
  using QObject::QObject;

  const ComposeDraftKind& composeDraftKind() const { return composeDraftKind_; }
  void setComposeDraftKind(ComposeDraftKind kind);

  const std::optional<DeleteFolderConfirmationRequest>& deleteFolderConfirmationRequest() const {
    return deleteFolder_;
  }
  // A newer request replaces one not yet answered.
  void presentDeleteFolderConfirmation(DeleteFolderConfirmationRequest request);
  bool hasDeleteFolderConfirmation() const { return deleteFolder_.has_value(); }
  QString deleteFolderConfirmationId() const;
  static QString deleteFolderConfirmationTitle() { return QStringLiteral("Delete folder?"); }
  QString deleteFolderConfirmationMessage() const;
  // "Delete" or "Cancel"; only the request with this id is answered (a stale answer does nothing).
  Q_INVOKABLE void answerDeleteFolderConfirmation(const QString& requestId, bool deleteFolder);

  const std::optional<CalendarEventEditorDraft>& calendarEventEditor() const { return calendarEventEditor_; }
  void setCalendarEventEditor(std::optional<CalendarEventEditorDraft> draft);
  QString calendarEventEditorId() const;
  Q_INVOKABLE void dismissCalendarEventEditor() { setCalendarEventEditor(std::nullopt); }

  // A request that the calendar section show this event; the calendar view acts on it and clears it.
  const std::optional<CalendarEvent>& calendarDeepLinkEvent() const { return calendarDeepLinkEvent_; }
  void setCalendarDeepLinkEvent(std::optional<CalendarEvent> event);

 signals:
  void composeDraftKindChanged();
  void deleteFolderConfirmationChanged();
  void calendarEventEditorChanged();
  void calendarDeepLinkEventChanged();
  // The user chose "Delete" for this folder.
  void deleteFolderConfirmed(const tovrin_app::Mailbox& mailbox);

 private:
  ComposeDraftKind composeDraftKind_ = ComposeDraftKind::newMessage();
  std::optional<DeleteFolderConfirmationRequest> deleteFolder_;
  std::optional<CalendarEventEditorDraft> calendarEventEditor_;
  std::optional<CalendarEvent> calendarDeepLinkEvent_;
};

}  // namespace tovrin_app
