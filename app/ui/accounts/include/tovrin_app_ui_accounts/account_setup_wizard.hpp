#pragma once
// The add-account wizard's state and step machine, behind AccountSetupWizardView.qml. Holds form
// state only; the account is added through AccountsService, and the wizard acts only on the id
// that call answers (never on the banner text, never on an account it did not add).
//
// Steps: welcome -> chooseType -> identity -> [imapServer | exchangeServer] -> review -> success.
// review -> success only through connectAccount() answering a new account id; a failure stays on
// review with every field kept. success -> welcome through resetWizard() ("Add another…").

#include <QtQml/qqmlregistration.h>

#include <QColor>
#include <QFuture>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <optional>

#include "tovrin_app/ids.hpp"
#include "tovrin_app_signin/settings.hpp"

namespace tovrin_app {

class AccountsService;

class AccountSetupWizard : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString step READ step NOTIFY changed)
  Q_PROPERTY(QString kind READ kind WRITE setKind NOTIFY changed)
  Q_PROPERTY(QString displayName READ displayName WRITE setDisplayName NOTIFY changed)
  Q_PROPERTY(QString email READ email WRITE setEmail NOTIFY changed)
  Q_PROPERTY(QColor accountColor READ accountColor WRITE setAccountColor NOTIFY changed)
  Q_PROPERTY(QString imapHost READ imapHost WRITE setImapHost NOTIFY changed)
  Q_PROPERTY(int imapPort READ imapPort WRITE setImapPort NOTIFY changed)
  Q_PROPERTY(bool imapUseTLS READ imapUseTLS WRITE setImapUseTLS NOTIFY changed)
  Q_PROPERTY(QString imapUsername READ imapUsername WRITE setImapUsername NOTIFY changed)
  Q_PROPERTY(QString imapPassword READ imapPassword WRITE setImapPassword NOTIFY changed)
  // Outgoing mail of an IMAP account: none while the host is blank (set later in the account's
  // settings); the user name defaults to the IMAP one, the password is the IMAP one.
  Q_PROPERTY(QString smtpHost READ smtpHost WRITE setSmtpHost NOTIFY changed)
  Q_PROPERTY(int smtpPort READ smtpPort WRITE setSmtpPort NOTIFY changed)
  Q_PROPERTY(bool smtpUseTLS READ smtpUseTLS WRITE setSmtpUseTLS NOTIFY changed)
  Q_PROPERTY(QString smtpUsername READ smtpUsername WRITE setSmtpUsername NOTIFY changed)
  // The user's explicit consent to send the IMAP password without TLS.
  Q_PROPERTY(bool cleartextAccepted READ cleartextAccepted WRITE setCleartextAccepted NOTIFY changed)
  Q_PROPERTY(QString graphClientId READ graphClientId WRITE setGraphClientId NOTIFY changed)
  Q_PROPERTY(QString googleClientId READ googleClientId WRITE setGoogleClientId NOTIFY changed)
  Q_PROPERTY(QString exchangeUsername READ exchangeUsername WRITE setExchangeUsername NOTIFY changed)
  Q_PROPERTY(QString exchangePassword READ exchangePassword WRITE setExchangePassword NOTIFY changed)
  Q_PROPERTY(QString exchangeAutodiscoverOverride READ exchangeAutodiscoverOverride WRITE
                 setExchangeAutodiscoverOverride NOTIFY changed)
  Q_PROPERTY(QString exchangeServerHost READ exchangeServerHost WRITE setExchangeServerHost NOTIFY changed)
  Q_PROPERTY(bool exchangeUseAutodiscover READ exchangeUseAutodiscover WRITE setExchangeUseAutodiscover NOTIFY changed)

  Q_PROPERTY(QStringList configuredSteps READ configuredSteps NOTIFY changed)
  Q_PROPERTY(int stepCount READ stepCount NOTIFY changed)
  Q_PROPERTY(int stepOrderIndex READ stepOrderIndex NOTIFY changed)
  Q_PROPERTY(QString progressLabel READ progressLabel NOTIFY changed)
  Q_PROPERTY(bool canAdvance READ canAdvance NOTIFY changed)
  Q_PROPERTY(bool canConnect READ canConnect NOTIFY changed)
  Q_PROPERTY(bool connectBusy READ connectBusy NOTIFY changed)
  Q_PROPERTY(bool identityCollectsEmail READ identityCollectsEmail NOTIFY changed)
  Q_PROPERTY(bool needsCleartextConsent READ needsCleartextConsent NOTIFY changed)
  Q_PROPERTY(QString graphPaneTitle READ graphPaneTitle NOTIFY changed)
  Q_PROPERTY(QString kindSubtitle READ kindSubtitle NOTIFY changed)
  Q_PROPERTY(QVariantList kindChoices READ kindChoices CONSTANT)
  Q_PROPERTY(QVariantList reviewRows READ reviewRows NOTIFY changed)
  Q_PROPERTY(QString successFollowUp READ successFollowUp NOTIFY changed)
  Q_PROPERTY(QString connectedAccountId READ connectedAccountId NOTIFY changed)
  Q_PROPERTY(QString connectedEmail READ connectedEmail NOTIFY changed)
  Q_PROPERTY(QString microsoftClientIdHelp READ microsoftClientIdHelp NOTIFY changed)
  Q_PROPERTY(QString googleClientIdHelp READ googleClientIdHelp NOTIFY changed)
  // Why a browser kind cannot connect: no client id typed and none built in or set up; empty
  // when one is there. Connect stays off while it is not empty.
  Q_PROPERTY(QString clientIdMissing READ clientIdMissing NOTIFY changed)
  // The success step's meeting technologies for the added account: switching on signs in and
  // stores at once, switching off disconnects; the switches are disabled while connecting.
  Q_PROPERTY(bool meetingsAvailable READ meetingsAvailable NOTIFY changed)
  Q_PROPERTY(bool zoomEnabled READ zoomEnabled WRITE setZoomEnabled NOTIFY changed)
  Q_PROPERTY(QString zoomStatus READ zoomStatus NOTIFY changed)
  Q_PROPERTY(bool zoomConnecting READ zoomConnecting NOTIFY changed)
  Q_PROPERTY(bool teamsEnabled READ teamsEnabled WRITE setTeamsEnabled NOTIFY changed)
  Q_PROPERTY(QString teamsStatus READ teamsStatus NOTIFY changed)
  Q_PROPERTY(bool teamsConnecting READ teamsConnecting NOTIFY changed)
  // The banner's text (the last failure the model reported); empty for none.
  Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY errorMessageChanged)

 public:
  // Without a service the one set for the views (AccountViews) is used.
  explicit AccountSetupWizard(QObject* parent = nullptr);
  void setAccountsService(AccountsService* service);

  QString step() const { return step_; }
  QString kind() const { return kind_; }
  void setKind(const QString& kind);
  QString displayName() const { return displayName_; }
  void setDisplayName(const QString& v) { set(displayName_, v); }
  QString email() const { return email_; }
  void setEmail(const QString& v) { set(email_, v); }
  QColor accountColor() const { return accountColor_; }
  void setAccountColor(const QColor& v);
  QString imapHost() const { return imapHost_; }
  void setImapHost(const QString& v) { set(imapHost_, v); }
  int imapPort() const { return imapPort_; }
  void setImapPort(int port);
  bool imapUseTLS() const { return imapUseTLS_; }
  void setImapUseTLS(bool v);
  QString imapUsername() const { return imapUsername_; }
  void setImapUsername(const QString& v) { set(imapUsername_, v); }
  QString imapPassword() const { return imapPassword_; }
  void setImapPassword(const QString& v) { set(imapPassword_, v); }
  QString smtpHost() const { return smtpHost_; }
  void setSmtpHost(const QString& v);
  int smtpPort() const { return smtpPort_; }
  void setSmtpPort(int port);
  bool smtpUseTLS() const { return smtpUseTLS_; }
  void setSmtpUseTLS(bool v);
  QString smtpUsername() const { return smtpUsername_; }
  void setSmtpUsername(const QString& v) { set(smtpUsername_, v); }
  bool cleartextAccepted() const { return cleartextAccepted_; }
  void setCleartextAccepted(bool v);
  QString graphClientId() const { return graphClientId_; }
  void setGraphClientId(const QString& v) { set(graphClientId_, v); }
  QString googleClientId() const { return googleClientId_; }
  void setGoogleClientId(const QString& v) { set(googleClientId_, v); }
  QString exchangeUsername() const { return exchangeUsername_; }
  void setExchangeUsername(const QString& v) { set(exchangeUsername_, v); }
  QString exchangePassword() const { return exchangePassword_; }
  void setExchangePassword(const QString& v) { set(exchangePassword_, v); }
  QString exchangeAutodiscoverOverride() const { return exchangeAutodiscoverOverride_; }
  void setExchangeAutodiscoverOverride(const QString& v) { set(exchangeAutodiscoverOverride_, v); }
  QString exchangeServerHost() const { return exchangeServerHost_; }
  void setExchangeServerHost(const QString& v) { set(exchangeServerHost_, v); }
  bool exchangeUseAutodiscover() const { return exchangeUseAutodiscover_; }
  void setExchangeUseAutodiscover(bool v);

  QStringList configuredSteps() const;
  int stepCount() const;
  int stepOrderIndex() const;
  QString progressLabel() const;
  bool canAdvance() const;
  bool canConnect() const;
  bool connectBusy() const { return connectBusy_; }
  bool identityCollectsEmail() const;
  bool needsCleartextConsent() const;
  QString graphPaneTitle() const;
  QString kindSubtitle() const;
  QVariantList kindChoices() const;
  QVariantList reviewRows() const;
  QString successFollowUp() const;
  QString connectedAccountId() const;
  QString connectedEmail() const;
  QString errorMessage() const;
  QString microsoftClientIdHelp() const;
  QString googleClientIdHelp() const;
  QString clientIdMissing() const;
  bool meetingsAvailable() const;
  bool zoomEnabled() const { return zoomEnabled_; }
  QString zoomStatus() const { return zoomStatus_; }
  bool zoomConnecting() const { return zoomConnecting_; }
  bool teamsEnabled() const { return teamsEnabled_; }
  QString teamsStatus() const { return teamsStatus_; }
  bool teamsConnecting() const { return teamsConnecting_; }
  void setZoomEnabled(bool on);
  void setTeamsEnabled(bool on);

  // The title of each step, by its name ("Welcome", "Type", ...).
  Q_INVOKABLE QString stepTitle(const QString& step) const;
  Q_INVOKABLE void advance();
  Q_INVOKABLE void goBack();
  Q_INVOKABLE void resetWizard();
  // "Connect": adds the account; the future ends when the wizard has moved on or stayed.
  QFuture<void> connectAccount();
  Q_INVOKABLE void startConnect() { connectAccount(); }
  // "Cancel" while a browser sign-in waits: abandon it, so no account arrives after the wizard
  // has gone.
  Q_INVOKABLE void cancel();
  // "Done": saves the name and colour again, then asks to close.
  QFuture<void> finish();
  Q_INVOKABLE void startDone() { finish(); }
  // Saves the trimmed name (when it differs) and the colour of the account this wizard added.
  QFuture<void> applyAccountCustomization();
  // The same for a wizard that may be gone: the service is the only context.
  static QFuture<void> customiseAccount(AccountsService& service, const AccountID& id, const QString& name,
                                        const std::optional<QString>& hex);

  // The typed client ids, else the ones set up for this copy (settings file, environment, build);
  // empty when there is none.
  QString effectiveGraphClientId() const;
  QString effectiveGoogleClientId() const;

 signals:
  void changed();
  void errorMessageChanged();
  // The wizard is finished with: its sheet closes.
  void dismissRequested();

 private:
  AccountsService* service() const;
  SignInSettings signInSettings() const;
  void set(QString& field, const QString& value);
  void setStep(const QString& step);
  void prefillFromConnectedAccount();
  void watchErrors();
  void connectZoom();
  void connectTeams();

  QPointer<AccountsService> service_;
  QMetaObject::Connection errorWatch_;
  QString step_ = QStringLiteral("welcome");
  QString kind_ = QStringLiteral("exchange");
  QString displayName_;
  QString email_;
  QColor accountColor_;
  QString imapHost_;
  int imapPort_ = 993;
  bool imapUseTLS_ = true;
  QString imapUsername_;
  QString imapPassword_;
  QString smtpHost_;
  int smtpPort_ = 587;
  bool smtpUseTLS_ = true;
  QString smtpUsername_;
  bool cleartextAccepted_ = false;
  QString graphClientId_;
  QString googleClientId_;
  QString exchangeUsername_;
  QString exchangePassword_;
  QString exchangeAutodiscoverOverride_;
  QString exchangeServerHost_;
  bool exchangeUseAutodiscover_ = true;
  bool connectBusy_ = false;
  std::optional<AccountID> connectedAccountId_;
  // Kept by "Add another…": a sign-in under way ends on this wizard.
  bool zoomEnabled_ = false;
  QString zoomStatus_;
  bool zoomConnecting_ = false;
  bool teamsEnabled_ = false;
  QString teamsStatus_;
  bool teamsConnecting_ = false;
};

}  // namespace tovrin_app
