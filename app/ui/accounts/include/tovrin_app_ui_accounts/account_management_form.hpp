#pragma once
// The account management window's working copies and their load and write-back, behind
// AccountManagementView.qml. Holds form state only; every change goes through AccountsService.
//
// States per selected account: loading (generation N, fields locked) -> loaded (fields editable,
// nothing changed) -> edited (the fields the user changed are remembered) -> written back (on
// close or when another account is selected; only the changed fields are written). A load that
// answers after a newer selection is dropped. Secrets never enter the form: the password field
// starts empty and an empty password keeps the stored one.

#include <QtQml/qqmlregistration.h>

#include <QColor>
#include <QFuture>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <functional>
#include <optional>
#include <set>

#include "tovrin_app/account.hpp"
#include "tovrin_app_platform/sound_settings.hpp"
#include "tovrin_app_platform/work_hours.hpp"

namespace tovrin_app {

class AccountsService;

class AccountManagementForm : public QObject {
  Q_OBJECT
  QML_ELEMENT
  // The account the window edits (upper-case UUID text); empty for none.
  Q_PROPERTY(QString selectedAccountId READ selectedAccountId WRITE setSelectedAccountId NOTIFY selectionChanged)
  Q_PROPERTY(bool accountFound READ accountFound NOTIFY changed)
  Q_PROPERTY(bool loaded READ loaded NOTIFY changed)
  Q_PROPERTY(QString title READ title NOTIFY changed)
  Q_PROPERTY(QString providerType READ providerType NOTIFY changed)
  Q_PROPERTY(QString connectionLabel READ connectionLabel NOTIFY changed)
  Q_PROPERTY(QString reauthenticateCaption READ reauthenticateCaption NOTIFY changed)
  // The provider refused the account's sign-in: Re-authenticate is what helps.
  Q_PROPERTY(bool signInNeeded READ signInNeeded NOTIFY changed)
  Q_PROPERTY(QString storedDisplayName READ storedDisplayName NOTIFY changed)
  Q_PROPERTY(QString storedEmail READ storedEmail NOTIFY changed)
  Q_PROPERTY(bool showsSmtpSection READ showsSmtpSection NOTIFY changed)
  Q_PROPERTY(bool showsEwsConnectionSection READ showsEwsConnectionSection NOTIFY changed)
  Q_PROPERTY(bool showsEwsBasicAuthSection READ showsEwsBasicAuthSection NOTIFY changed)

  Q_PROPERTY(QString displayName READ displayName WRITE setDisplayName NOTIFY changed)
  Q_PROPERTY(QString email READ email WRITE setEmail NOTIFY changed)
  Q_PROPERTY(QString delegatedOwner READ delegatedOwner WRITE setDelegatedOwner NOTIFY changed)
  // The name outgoing mail carries in From; blank: none.
  Q_PROPERTY(QString senderName READ senderName WRITE setSenderName NOTIFY changed)
  Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY changed)
  Q_PROPERTY(QString smtpHost READ smtpHost WRITE setSmtpHost NOTIFY changed)
  Q_PROPERTY(int smtpPort READ smtpPort WRITE setSmtpPort NOTIFY changed)
  Q_PROPERTY(bool smtpUseTLS READ smtpUseTLS WRITE setSmtpUseTLS NOTIFY changed)
  Q_PROPERTY(QString smtpUsername READ smtpUsername WRITE setSmtpUsername NOTIFY changed)
  // Never loaded: empty keeps the stored password.
  Q_PROPERTY(QString smtpPassword READ smtpPassword WRITE setSmtpPassword NOTIFY changed)
  Q_PROPERTY(bool smtpCleartextAccepted READ smtpCleartextAccepted WRITE setSmtpCleartextAccepted NOTIFY changed)
  // Why the window stays open: outgoing-server edits with TLS off wait for that consent. Empty
  // until a close or a switch of account was refused for it.
  Q_PROPERTY(QString smtpSaveRefusal READ smtpSaveRefusal NOTIFY changed)
  Q_PROPERTY(QString ewsMailServerUrl READ ewsMailServerUrl WRITE setEwsMailServerUrl NOTIFY changed)
  Q_PROPERTY(QString ewsAutodiscoverHostOverride READ ewsAutodiscoverHostOverride WRITE
                 setEwsAutodiscoverHostOverride NOTIFY changed)
  Q_PROPERTY(QString ewsUsername READ ewsUsername WRITE setEwsUsername NOTIFY changed)
  // Never loaded: empty keeps the stored password.
  Q_PROPERTY(QString ewsPassword READ ewsPassword WRITE setEwsPassword NOTIFY changed)
  Q_PROPERTY(bool ewsAutodiscoverBusy READ ewsAutodiscoverBusy NOTIFY changed)
  Q_PROPERTY(int mailSyncWindow READ mailSyncWindow WRITE setMailSyncWindow NOTIFY changed)
  Q_PROPERTY(QStringList mailSyncWindowLabels READ mailSyncWindowLabels CONSTANT)
  Q_PROPERTY(bool useCustomSounds READ useCustomSounds WRITE setUseCustomSounds NOTIFY changed)
  Q_PROPERTY(QStringList changedFields READ changedFields NOTIFY changed)
  // Window opened without an account: the Account section offers a picker ("—" and every account).
  Q_PROPERTY(bool pickerMode READ pickerMode WRITE setPickerMode NOTIFY changed)
  Q_PROPERTY(QVariantList accountChoices READ accountChoices NOTIFY changed)
  // Acts at once: the model's default account for From and account pickers.
  Q_PROPERTY(bool isDefaultAccount READ isDefaultAccount WRITE setDefaultAccount NOTIFY changed)
  // The display schedule acts at once too: each change is normalised, shown and stored.
  Q_PROPERTY(bool supportsOutOfOffice READ supportsOutOfOffice NOTIFY changed)
  Q_PROPERTY(int workHoursStart READ workHoursStart WRITE setWorkHoursStart NOTIFY changed)
  Q_PROPERTY(int workHoursEnd READ workHoursEnd WRITE setWorkHoursEnd NOTIFY changed)
  Q_PROPERTY(bool hideOutsideWorkHours READ hideOutsideWorkHours WRITE setHideOutsideWorkHours NOTIFY changed)
  Q_PROPERTY(bool hideDuringOutOfOffice READ hideDuringOutOfOffice WRITE setHideDuringOutOfOffice NOTIFY changed)
  // {day (1 = Sunday), label} from the locale's first day of the week.
  Q_PROPERTY(QVariantList weekdays READ weekdays CONSTANT)
  // The calendar notice about this account (plain text); "Dismiss" removes it at once.
  Q_PROPERTY(QString integrationMessage READ integrationMessage NOTIFY changed)
  // Meeting technologies act at once: switching on signs in and stores, switching off disconnects.
  Q_PROPERTY(bool meetingsAvailable READ meetingsAvailable NOTIFY changed)
  Q_PROPERTY(bool zoomEnabled READ zoomEnabled WRITE setZoomEnabled NOTIFY changed)
  Q_PROPERTY(QString zoomStatus READ zoomStatus NOTIFY changed)
  Q_PROPERTY(bool zoomConnecting READ zoomConnecting NOTIFY changed)
  Q_PROPERTY(bool teamsEnabled READ teamsEnabled WRITE setTeamsEnabled NOTIFY changed)
  Q_PROPERTY(QString teamsStatus READ teamsStatus NOTIFY changed)
  Q_PROPERTY(bool teamsConnecting READ teamsConnecting NOTIFY changed)
  // Acts at once (not part of the write-back): the live account's tracing switch.
  Q_PROPERTY(bool debugVerboseConnection READ debugVerboseConnection WRITE setDebugVerboseConnection NOTIFY changed)

 public:
  explicit AccountManagementForm(QObject* parent = nullptr);
  void setAccountsService(AccountsService* service);

  QString selectedAccountId() const;
  void setSelectedAccountId(const QString& id);
  void select(const std::optional<AccountID>& id);
  bool accountFound() const { return selectedAccount() != nullptr; }
  bool loaded() const { return loaded_; }
  QString title() const;
  QString providerType() const;
  QString connectionLabel() const;
  QString reauthenticateCaption() const;
  bool signInNeeded() const;
  QString storedDisplayName() const;
  QString storedEmail() const;
  bool showsSmtpSection() const { return providerType() == QLatin1String("imapSmtp"); }
  bool showsEwsConnectionSection() const { return providerType() == QLatin1String("exchangeEws"); }
  bool showsEwsBasicAuthSection() const;

  QString displayName() const { return displayName_; }
  void setDisplayName(const QString& v) { edit("name", displayName_, v); }
  QString email() const { return email_; }
  void setEmail(const QString& v) { edit("email", email_, v); }
  QString delegatedOwner() const { return delegatedOwner_; }
  void setDelegatedOwner(const QString& v) { edit("owner", delegatedOwner_, v); }
  QString senderName() const { return senderName_; }
  void setSenderName(const QString& v) { edit("senderName", senderName_, v); }
  QColor color() const { return color_; }
  void setColor(const QColor& v) { edit("color", color_, v); }
  QString smtpHost() const { return smtpHost_; }
  void setSmtpHost(const QString& v) { edit("smtp", smtpHost_, v); }
  int smtpPort() const { return smtpPort_; }
  void setSmtpPort(int v);
  bool smtpUseTLS() const { return smtpUseTLS_; }
  void setSmtpUseTLS(bool v);
  QString smtpUsername() const { return smtpUsername_; }
  void setSmtpUsername(const QString& v) { edit("smtp", smtpUsername_, v); }
  QString smtpPassword() const { return smtpPassword_; }
  void setSmtpPassword(const QString& v) { edit("smtp", smtpPassword_, v); }
  bool smtpCleartextAccepted() const { return smtpCleartextAccepted_; }
  static constexpr const char* kSmtpCleartextRefusal =
      "The outgoing server settings are not saved yet: TLS is off. Tick \u201CSend my password without "
      "encryption\u201D or turn TLS back on.";
  QString smtpSaveRefusal() const;
  // Outgoing-server edits with TLS off and no consent: they cannot be written, and leaving would lose them.
  bool waitsForCleartextConsent() const;
  void setSmtpCleartextAccepted(bool v);
  QString ewsMailServerUrl() const { return ewsMailServerUrl_; }
  void setEwsMailServerUrl(const QString& v) { edit("ews", ewsMailServerUrl_, v); }
  QString ewsAutodiscoverHostOverride() const { return ewsAutodiscoverHostOverride_; }
  void setEwsAutodiscoverHostOverride(const QString& v) { edit("ews", ewsAutodiscoverHostOverride_, v); }
  QString ewsUsername() const { return ewsUsername_; }
  void setEwsUsername(const QString& v) { edit("ews", ewsUsername_, v); }
  QString ewsPassword() const { return ewsPassword_; }
  void setEwsPassword(const QString& v) { edit("ews", ewsPassword_, v); }
  bool ewsAutodiscoverBusy() const { return ewsAutodiscoverBusy_; }
  int mailSyncWindow() const { return mailSyncWindow_; }
  void setMailSyncWindow(int v);
  QStringList mailSyncWindowLabels() const;
  bool useCustomSounds() const { return sounds_.useCustomSounds; }
  void setUseCustomSounds(bool v);
  QStringList changedFields() const;
  bool pickerMode() const { return pickerMode_; }
  void setPickerMode(bool on);
  QVariantList accountChoices() const;
  bool isDefaultAccount() const;
  void setDefaultAccount(bool on);
  bool supportsOutOfOffice() const;
  int workHoursStart() const;
  int workHoursEnd() const;
  void setWorkHoursStart(int hour);
  void setWorkHoursEnd(int hour);
  bool hideOutsideWorkHours() const { return workHours_.hideOutsideWorkHours(); }
  void setHideOutsideWorkHours(bool on);
  bool hideDuringOutOfOffice() const { return workHours_.hideDuringOutOfOffice(); }
  void setHideDuringOutOfOffice(bool on);
  QVariantList weekdays() const;
  Q_INVOKABLE bool workDayChecked(int day) const;
  Q_INVOKABLE void setWorkDay(int day, bool on);
  // The hour in the locale's short time format (24 reads as midnight).
  Q_INVOKABLE QString hourLabel(int hour) const;
  // The sound a slot plays now: the account's own when custom sounds are on, else the global one.
  Q_INVOKABLE bool previewDisabled(int slot) const;
  Q_INVOKABLE void previewSound(int slot) const;
  bool debugVerboseConnection() const;
  void setDebugVerboseConnection(bool on);
  QString integrationMessage() const;
  Q_INVOKABLE void dismissIntegrationMessage();
  bool meetingsAvailable() const;
  bool zoomEnabled() const { return zoomEnabled_; }
  QString zoomStatus() const { return zoomStatus_; }
  bool zoomConnecting() const { return zoomConnecting_; }
  bool teamsEnabled() const { return teamsEnabled_; }
  QString teamsStatus() const { return teamsStatus_; }
  bool teamsConnecting() const { return teamsConnecting_; }
  // The user's switching (the load sets the switches without connecting anything).
  void setZoomEnabled(bool on);
  void setTeamsEnabled(bool on);

  // The sound choices of the account's own sounds.
  Q_INVOKABLE QStringList soundSlots() const;
  Q_INVOKABLE QString soundSlotLabel(int slot) const;
  Q_INVOKABLE QStringList soundChoiceIds() const;
  Q_INVOKABLE QStringList soundChoiceLabels() const;
  Q_INVOKABLE QString soundId(int slot) const;
  Q_INVOKABLE void setSoundId(int slot, const QString& id);

  // The window came on screen / is closing: load the selection / write its changed fields. In
  // picker mode with nothing chosen, coming on screen chooses the first account.
  QFuture<void> reload();
  QFuture<void> close();
  Q_INVOKABLE void appear();
  // The window's "Close": false, with the reason in smtpSaveRefusal, while edits cannot be saved.
  Q_INVOKABLE bool closeWindow();
  // Actions that act at once.
  Q_INVOKABLE void signOut();
  // Microsoft and Google accounts sign in again in the browser; Exchange accounts store the
  // form and reconnect. IMAP/SMTP accounts have nothing to run (the view shows a hint).
  Q_INVOKABLE void reauthenticate();
  // "Refresh mail server from autodiscover": the form stored, autodiscover run again with what
  // is stored, the form read back. Returns at once; ewsAutodiscoverBusy covers the run.
  QFuture<void> refreshFromAutodiscover();
  Q_INVOKABLE void startRefreshFromAutodiscover() { refreshFromAutodiscover(); }
  // An Exchange account's re-authentication: the form stored, then the reconnect with the sign-in
  // as typed, then the form read back.
  QFuture<void> reconnectExchange();
  Q_INVOKABLE void deleteAccount();
  // Reloads the whole model from the local store.
  Q_INVOKABLE void reloadFromStorage();

  // Writes the changed fields of the given account (nothing when none changed or the account
  // is gone). Public for the window's own sequencing and for tests.
  QFuture<void> writeBack(const AccountID& accountId);

 signals:
  void changed();
  void selectionChanged();

 private:
  AccountsService* service() const;
  const Account* selectedAccount() const;
  // Until the account's copies have loaded there is nothing to edit: a write now would put
  // blanks over the real settings.
  template <class T>
  void edit(const char* field, T& slot, const T& value) {
    if (!loaded_ || slot == value) return;
    slot = value;
    dirty_.insert(QString::fromLatin1(field));
    emit changed();
  }
  void clearNameFields();
  void accountsChanged();
  // The Exchange part of a load (on the selected account) and of a write-back.
  QFuture<void> loadExchangeForm(quint64 generation, const Account& account);
  void commitWorkHours(int start, int end, std::vector<int> days, bool outside, bool outOfOffice);
  void loadMeetings(quint64 generation, const AccountID& id);
  void connectZoom(const AccountID& id);
  void connectTeams(const AccountID& id);
  // The values are taken now: the step may run after the window has gone.
  std::function<QFuture<void>()> exchangeWriteStep(const Account& snapshot) const;

  QPointer<AccountsService> service_;
  std::optional<AccountID> selected_;
  quint64 generation_ = 0;
  bool loaded_ = false;
  // The fields the user changed since the last load (groups: name, email, owner, color, smtp,
  // ews, syncWindow, sounds).
  std::set<QString> dirty_;

  QString displayName_;
  QString email_;
  QString delegatedOwner_;
  QString senderName_;
  QColor color_;
  QString smtpHost_;
  int smtpPort_ = 587;
  bool smtpUseTLS_ = true;
  QString smtpUsername_;
  QString smtpPassword_;
  bool smtpCleartextAccepted_ = false;
  bool smtpRefusalShown_ = false;
  QString ewsMailServerUrl_;
  QString ewsAutodiscoverHostOverride_;
  QString ewsUsername_;
  QString ewsPassword_;
  bool ewsAutodiscoverBusy_ = false;
  int mailSyncWindow_ = 0;
  AccountSoundOverrides sounds_;
  bool pickerMode_ = false;
  bool zoomEnabled_ = false;
  QString zoomStatus_;
  bool zoomConnecting_ = false;
  bool teamsEnabled_ = false;
  QString teamsStatus_;
  bool teamsConnecting_ = false;
  AccountWorkHoursSettings workHours_ = AccountWorkHoursSettings::defaults(8, 18);
};

}  // namespace tovrin_app
