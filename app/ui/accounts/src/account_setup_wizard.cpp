/*
 * Walks the user through adding a mail account, with two strings, step_ and kind_, deciding which
 * page is shown and which fields count. The setters here store input and emit changed(), advance()
 * and goBack() move between pages, and canAdvance() and canConnect() hold back incomplete input.
 * From the review page, connectAccount() hands the fields to the accounts service, then applies
 * name and colour, moves to the success page and starts the first sync. finish() applies name and
 * colour once more, since they can still be edited after connecting, and then asks to be
 * dismissed.
 */
#include "tovrin_app_ui_accounts/account_setup_wizard.hpp"

#include <QGuiApplication>
#include <QPalette>
#include <QPromise>
#include <QVariantMap>
#include <algorithm>
#include <memory>

#include "tovrin_app_accounts/accounts_service.hpp"
#include "tovrin_app_model/app_model.hpp"
#include "tovrin_app_platform/appearance.hpp"
#include "tovrin_app_platform/future_support.hpp"
#include "tovrin_app_platform/oauth_clients.hpp"
#include "tovrin_app_ui_accounts/account_views.hpp"

namespace tovrin_app {

namespace {

const QString kEmDash = QStringLiteral("\u2014");

// One row per account kind, in the order kindChoices() offers them. The strings are UTF-8 and some
// hold non-ASCII characters, so they are read with fromUtf8. A new id also needs its own branches
// elsewhere: connectAccount() treats whatever is not IMAP, Exchange or Gmail as a Microsoft
// sign-in, and configuredSteps() gives it no server page.
struct KindInfo {
  const char* id;
  const char* title;
  const char* icon;
  const char* subtitle;
};

// "On‑premises" carries a non-breaking hyphen; the dash is an em dash.
const KindInfo kKinds[] = {
    {"exchange", "Exchange", "network-server",
     "On\u2011premises Exchange: email, password, and autodiscover (or your server hostname)."},
    {"outlookPersonal", "Outlook.com", "avatar-default",
     "Personal Microsoft mailboxes \u2014 Outlook.com, Hotmail, and Live."},
    {"microsoft365Work", "O365", "network-workgroup", "Work or school Microsoft 365 mailboxes."},
    {"gmail", "Gmail", "internet-mail", "Sign in with Google; mail syncs and sends via the Gmail API."},
    {"imap", "IMAP", "mail-send-receive", "Generic IMAP with username and password to your mail host."},
};

// Returns a pointer into the static table, or null for an unknown id; the match is exact and
// case-sensitive. setKind() relies on the null to refuse bad ids.
const KindInfo* kindInfo(const QString& kind) {
  for (const auto& k : kKinds)
    if (kind == QLatin1String(k.id)) return &k;
  return nullptr;
}

// Text of spaces only counts as empty, so "  " in a host field is treated as no host.
bool filled(const QString& text) { return !text.trimmed().isEmpty(); }

QColor accentColour() { return QGuiApplication::palette().color(QPalette::Active, QPalette::Highlight); }

QFuture<void> ready() { return QtFuture::makeReadyFuture(); }

// The result points into the vector passed in, so use it at once and do not keep it across a
// change to the account list. Null means the id is not there.
const Account* findAccount(const std::vector<Account>& accounts, const AccountID& id) {
  for (const auto& a : accounts)
    if (a.id == id) return &a;
  return nullptr;
}

}  // namespace

AccountSetupWizard::AccountSetupWizard(QObject* parent) : QObject(parent), accountColor_(accentColour()) {
  watchErrors();
}

// The error text is read from the service's log, so a new service can mean a different message at
// once; hence the signal even though nothing was logged.
void AccountSetupWizard::setAccountsService(AccountsService* service) {
  service_ = service;
  watchErrors();
  emit errorMessageChanged();
}

// An explicitly set service wins; otherwise the shared one from AccountViews is used. Either can
// be absent, so callers test the result for null.
AccountsService* AccountSetupWizard::service() const {
  return service_ ? service_.data() : AccountViews::accountsService();
}

// The old connection is dropped first. Without that, switching services would leave the wizard
// reacting to the former one's log, and calling this twice for the same service would emit
// errorMessageChanged twice per error.
void AccountSetupWizard::watchErrors() {
  QObject::disconnect(errorWatch_);
  if (AccountsService* s = service())
    errorWatch_ = QObject::connect(s->model().logging(), &AppLogging::lastErrorMessageChanged, this,
                                   &AccountSetupWizard::errorMessageChanged);
}

// Stores the text as given, spaces included, so code that reads a field has to trim it or test it
// with filled() where that matters. An equal value emits nothing, which keeps two-way bindings
// from looping.
void AccountSetupWizard::set(QString& field, const QString& value) {
  if (field == value) return;
  field = value;
  emit changed();
}

// An unknown id is ignored and the current kind stays, so a kind set here has a row in kKinds.
void AccountSetupWizard::setKind(const QString& kind) {
  if (!kindInfo(kind) || kind == kind_) return;
  kind_ = kind;
  emit changed();
}

void AccountSetupWizard::setAccountColor(const QColor& v) {
  if (v == accountColor_) return;
  accountColor_ = v;
  emit changed();
}

// Clamped before the comparison: 0 becomes 1 and 70000 becomes 65535, and no signal follows if the
// clamped value is already stored.
void AccountSetupWizard::setImapPort(int port) {
  port = std::clamp(port, 1, 65535);
  if (port == imapPort_) return;
  imapPort_ = port;
  emit changed();
}

void AccountSetupWizard::setImapUseTLS(bool v) {
  if (v == imapUseTLS_) return;
  imapUseTLS_ = v;
  // Consent to a clear-text password is given for one choice, not kept across a change.
  cleartextAccepted_ = false;
  emit changed();
}

// Only the change between blank and filled matters for consent. Typing "s" into an empty field
// withdraws it, while going on from "s" to "sm" leaves it alone, so the user is not asked again at
// each letter.
void AccountSetupWizard::setSmtpHost(const QString& v) {
  if (v == smtpHost_) return;
  // Naming an outgoing server can add a clear-text password to the consent given.
  if (filled(v) != filled(smtpHost_)) cleartextAccepted_ = false;
  smtpHost_ = v;
  emit changed();
}

void AccountSetupWizard::setSmtpPort(int port) {
  port = std::clamp(port, 1, 65535);
  if (port == smtpPort_) return;
  smtpPort_ = port;
  emit changed();
}

// Withdraws consent like the IMAP switch does, because needsCleartextConsent() depends on both.
void AccountSetupWizard::setSmtpUseTLS(bool v) {
  if (v == smtpUseTLS_) return;
  smtpUseTLS_ = v;
  cleartextAccepted_ = false;
  emit changed();
}

void AccountSetupWizard::setCleartextAccepted(bool v) {
  if (v == cleartextAccepted_) return;
  cleartextAccepted_ = v;
  emit changed();
}

void AccountSetupWizard::setExchangeUseAutodiscover(bool v) {
  if (v == exchangeUseAutodiscover_) return;
  exchangeUseAutodiscover_ = v;
  emit changed();
}

// Used for numbering the pages only; the moves themselves are coded in advance() and goBack(). A
// page added here must be added there too, or the progress label and the real path drift apart.
QStringList AccountSetupWizard::configuredSteps() const {
  if (kind_ == QLatin1String("exchange"))
    return {"welcome", "chooseType", "identity", "exchangeServer", "review", "success"};
  if (kind_ == QLatin1String("imap")) return {"welcome", "chooseType", "identity", "imapServer", "review", "success"};
  return {"welcome", "chooseType", "identity", "review", "success"};
}

int AccountSetupWizard::stepCount() const { return std::max<int>(1, configuredSteps().size()); }

// indexOf gives -1 when step_ is not on the current kind's path, for example "imapServer" after
// the kind became "gmail"; the lower bound turns that into the first page.
int AccountSetupWizard::stepOrderIndex() const { return std::max<int>(0, configuredSteps().indexOf(step_)); }

// The index starts at 0, so 1 is added. "review" has index 3 for Gmail and gives "Step 4 of 5";
// for IMAP the extra server page makes it index 4 and "Step 5 of 6".
QString AccountSetupWizard::progressLabel() const {
  return QStringLiteral("Step %1 of %2").arg(std::min(stepOrderIndex() + 1, stepCount())).arg(stepCount());
}

QString AccountSetupWizard::stepTitle(const QString& step) const {
  static const std::pair<const char*, const char*> titles[] = {
      {"welcome", "Welcome"}, {"chooseType", "Type"}, {"identity", "Account"}, {"imapServer", "Server"},
      {"exchangeServer", "Exchange"}, {"review", "Review"}, {"success", "Done"}};
  for (const auto& [name, title] : titles)
    if (step == QLatin1String(name)) return QString::fromUtf8(title);
  return {};
}

bool AccountSetupWizard::identityCollectsEmail() const {
  return kind_ == QLatin1String("imap") || kind_ == QLatin1String("exchange");
}

// True when IMAP itself runs without TLS, or when an outgoing server is named and runs without it.
// With IMAP TLS on and SMTP TLS off, a blank SMTP host needs no consent, because connectAccount()
// then sends no SMTP settings at all.
bool AccountSetupWizard::needsCleartextConsent() const {
  return kind_ == QLatin1String("imap") && (!imapUseTLS_ || (filled(smtpHost_) && !smtpUseTLS_));
}

// Each page checks only its own fields, and pages without a rule always pass. For Exchange a
// password is needed in both modes, and a server host only when autodiscover is off.
bool AccountSetupWizard::canAdvance() const {
  if (step_ == QLatin1String("identity")) return !identityCollectsEmail() || filled(email_);
  if (step_ == QLatin1String("imapServer")) return filled(imapHost_) && !imapUsername_.isEmpty();
  if (step_ == QLatin1String("exchangeServer"))
    return filled(exchangePassword_) && (exchangeUseAutodiscover_ || filled(exchangeServerHost_));
  return true;
}

// canAdvance() has no rule for "review", so what decides here is being on that page, the
// clear-text consent and a usable client id. connectAccount() checks this again itself and does
// not rely on the caller.
bool AccountSetupWizard::canConnect() const {
  // A password sent without TLS needs the user's explicit consent.
  return step_ == QLatin1String("review") && canAdvance() && (!needsCleartextConsent() || cleartextAccepted_) &&
         clientIdMissing().isEmpty();
}

QString AccountSetupWizard::graphPaneTitle() const {
  if (kind_ == QLatin1String("microsoft365Work")) return QStringLiteral("Microsoft 365");
  if (kind_ == QLatin1String("outlookPersonal")) return QStringLiteral("Outlook.com");
  return QStringLiteral("Microsoft");
}

QString AccountSetupWizard::kindSubtitle() const {
  const KindInfo* k = kindInfo(kind_);
  return k ? QString::fromUtf8(k->subtitle) : QString();
}

QVariantList AccountSetupWizard::kindChoices() const {
  QVariantList list;
  for (const auto& k : kKinds)
    list.append(QVariantMap{{"id", QString::fromUtf8(k.id)},
                            {"title", QString::fromUtf8(k.title)},
                            {"icon", QString::fromUtf8(k.icon)},
                            {"subtitle", QString::fromUtf8(k.subtitle)}});
  return list;
}

// Loaded anew on each call, so a client id changed in the preferences takes effect without
// restarting the wizard. With no service the defaults are used.
SignInSettings AccountSetupWizard::signInSettings() const {
  AccountsService* s = service();
  return s ? SignInSettings::load(s->model().preferences()) : SignInSettings::defaults();
}

// A typed id wins over the stored one. Both are trimmed, so a field holding only spaces falls back
// to the stored id instead of being sent as an id.
QString AccountSetupWizard::effectiveGraphClientId() const {
  const QString typed = graphClientId_.trimmed();
  return typed.isEmpty() ? QString::fromStdString(signInSettings().microsoftClientId).trimmed() : typed;
}

QString AccountSetupWizard::effectiveGoogleClientId() const {
  const QString typed = googleClientId_.trimmed();
  return typed.isEmpty() ? QString::fromStdString(signInSettings().googleClientId).trimmed() : typed;
}

// Said before the browser opens: a sign-in without a client id can only fail at the provider.
QString AccountSetupWizard::clientIdMissing() const {
  // The returned text is both message and flag: canConnect() treats an empty string as nothing
  // missing, so a kind that needs no client id must return an empty one.
  if (kind_ == QLatin1String("gmail")) {
    if (!effectiveGoogleClientId().isEmpty()) return {};
    return "This copy of Tovrin Mail has no Google sign-in client set up. Open Advanced options on the Account "
           "step and type the client ID of your own Google Cloud Desktop app client.";
  }
  if (kind_ == QLatin1String("outlookPersonal") || kind_ == QLatin1String("microsoft365Work")) {
    if (!effectiveGraphClientId().isEmpty()) return {};
    return "This copy of Tovrin Mail has no Microsoft sign-in client set up. Open Advanced options on the Account "
           "step and type the Azure application (client) ID of your own Entra app registration.";
  }
  return {};
}

// Shows what connectAccount() is going to use, including its fallbacks, so a changed default must
// be changed in both places. Passwords get no row and should not be given one.
QVariantList AccountSetupWizard::reviewRows() const {
  QVariantList rows;
  const auto row = [&rows](const QString& label, const QString& value) {
    rows.append(QVariantMap{{"label", label}, {"value", value}});
  };
  const auto orDash = [](const QString& s) { return s.isEmpty() ? kEmDash : s; };
  const KindInfo* k = kindInfo(kind_);
  row("Type", k ? QString::fromUtf8(k->title) : QString());
  row("Account name", orDash(displayName_.trimmed()));
  if (identityCollectsEmail()) row("Email", orDash(email_));
  if (kind_ == QLatin1String("gmail")) {
    row("Sign-in", "Google (browser)");
    if (filled(googleClientId_)) row("OAuth client", googleClientId_.trimmed());
    row("Mail", "Gmail API (sync & send)");
  } else if (kind_ == QLatin1String("outlookPersonal") || kind_ == QLatin1String("microsoft365Work")) {
    row("Sign-in", graphPaneTitle() + " (browser)");
    if (filled(graphClientId_)) row("Client ID", graphClientId_.trimmed());
  } else if (kind_ == QLatin1String("imap")) {
    row("IMAP server", imapHost_ + ":" + QString::number(imapPort_) + " TLS=" + (imapUseTLS_ ? "on" : "off"));
    row("Username", orDash(imapUsername_));
    if (filled(smtpHost_)) {
      row("SMTP server",
          smtpHost_.trimmed() + ":" + QString::number(smtpPort_) + " TLS=" + (smtpUseTLS_ ? "on" : "off"));
      // Same rule as in connectAccount(): a blank SMTP user name means the IMAP one is used.
      row("SMTP user name", filled(smtpUsername_) ? smtpUsername_.trimmed() : imapUsername_);
    } else {
      row("SMTP server", "Not set: sending needs it (Settings \u2192 Accounts)");
    }
  } else if (kind_ == QLatin1String("exchange")) {
    row("Sign-in", "Username & password");
    row("Discovery", exchangeUseAutodiscover_ ? "Email-domain autodiscover" : "Server hostname");
    // The address is spelled out so the user sees which sign-in name a blank user name field leads
    // to.
    const QString sameAsEmail = "Same as email (" + email_ + ")";
    const QString user = exchangeUsername_.trimmed();
    if (exchangeUseAutodiscover_) {
      row("Sign-in name", user.isEmpty() ? sameAsEmail : user);
      row("Autodiscover host override", orDash(exchangeAutodiscoverOverride_.trimmed()));
    } else {
      row("Exchange server", orDash(exchangeServerHost_.trimmed()));
      row("Username", user.isEmpty() ? sameAsEmail : user);
    }
  }
  return rows;
}

QString AccountSetupWizard::successFollowUp() const {
  if (kind_ == QLatin1String("exchange"))
    return "Account setup is complete. Mail, send, and folder sync use Exchange Web Services when autodiscover "
           "provides an EWS URL. Adjust connection details under Settings \u2192 Accounts if needed.";
  if (kind_ == QLatin1String("gmail")) return "Account setup is complete. Mail syncs and sends via the Gmail API.";
  if (kind_ == QLatin1String("imap"))
    return filled(smtpHost_) ? "Account setup is complete. Use Settings \u2192 Accounts to change connection options."
                             : "Account setup is complete. Set the outgoing (SMTP) server under Settings \u2192 "
                               "Accounts to send mail.";
  return "Account setup is complete. Use Settings \u2192 Accounts if you need to change connection options.";
}

// Empty until a connect has succeeded, and again after resetWizard().
QString AccountSetupWizard::connectedAccountId() const {
  return connectedAccountId_ ? QString::fromStdString(connectedAccountId_->uuidString()) : QString();
}

// Looked up in the live account list instead of being remembered, so it follows a later change and
// turns empty if the account is removed.
QString AccountSetupWizard::connectedEmail() const {
  AccountsService* s = service();
  if (!s || !connectedAccountId_) return {};
  const Account* a = findAccount(s->model().accounts()->accounts(), *connectedAccountId_);
  return a ? QString::fromStdString(a->emailAddress) : QString();
}

// What an administrator registers for an own client: the loopback redirect of the desktop sign-in.
QString AccountSetupWizard::microsoftClientIdHelp() const {
  const QString lead = QString::fromStdString(signInSettings().microsoftClientId).trimmed().isEmpty()
                          ? QStringLiteral("Enter the Azure application (client) ID of your own Entra app registration. ")
                          : QStringLiteral("Leave empty to use the built-in Tovrin Mail sign-in. Enter your own Azure "
                                           "application (client) ID only if you maintain your own Entra app "
                                           "registration. ");
  return lead + "Register redirect URI " +
         TovrinBundledOAuthClients::microsoftPkceRedirectUri() + " (Mobile and desktop applications) in Entra.";
}

QString AccountSetupWizard::googleClientIdHelp() const {
  const QString lead = QString::fromStdString(signInSettings().googleClientId).trimmed().isEmpty()
                          ? QStringLiteral("Enter your own client ID. ")
                          : QStringLiteral("Leave empty to use the built-in client. ");
  return lead + "Custom IDs must be Google Cloud Desktop app OAuth clients for " +
         TovrinBundledOAuthClients::applicationIdentifier() +
         " (not Web). Web clients fail with \u201Cclient_secret is missing.\u201D";
}

// Only messages of general origin are asked for; other errors in the same log are not shown by the
// wizard.
QString AccountSetupWizard::errorMessage() const {
  AccountsService* s = service();
  return s ? s->model().logging()->lastErrorMessageFor(ErrorOrigin::general) : QString();
}

// Prefilling comes before the signal, so listeners see the success page and its account name in
// one update. The step name itself is not checked.
void AccountSetupWizard::setStep(const QString& step) {
  if (step == step_) return;
  step_ = step;
  if (step_ == QLatin1String("success")) prefillFromConnectedAccount();
  emit changed();
}

// There is no branch for "review": leaving it forwards takes a successful connectAccount(), which
// sets "success" itself.
void AccountSetupWizard::advance() {
  if (!canAdvance()) return;
  if (step_ == QLatin1String("welcome")) {
    setStep("chooseType");
  } else if (step_ == QLatin1String("chooseType")) {
    setStep("identity");
  } else if (step_ == QLatin1String("identity")) {
    if (kind_ == QLatin1String("imap")) {
      // The user name defaults to the address's part before its first "@".
      if (imapUsername_.isEmpty()) {
        const QStringList pieces = email_.split(QLatin1Char('@'), Qt::SkipEmptyParts);
        if (!pieces.isEmpty()) imapUsername_ = pieces.first();
      }
      setStep("imapServer");
    } else if (kind_ == QLatin1String("exchange")) {
      setStep("exchangeServer");
    } else {
      setStep("review");
    }
  } else if (step_ == QLatin1String("imapServer") || step_ == QLatin1String("exchangeServer")) {
    setStep("review");
  }
}

// The mirror of advance(), with typed values kept. "welcome" and "success" have no branch, so a
// connected account cannot be taken back to the review page and added again from here.
void AccountSetupWizard::goBack() {
  if (step_ == QLatin1String("chooseType")) {
    setStep("welcome");
  } else if (step_ == QLatin1String("identity")) {
    setStep("chooseType");
  } else if (step_ == QLatin1String("imapServer") || step_ == QLatin1String("exchangeServer")) {
    setStep("identity");
  } else if (step_ == QLatin1String("review")) {
    setStep(kind_ == QLatin1String("exchange") ? "exchangeServer"
            : kind_ == QLatin1String("imap")   ? "imapServer"
                                               : "identity");
  }
}

// Writes the fields directly instead of through the setters, so listeners get one signal and never
// see a half-cleared form. Both password fields are wiped here.
void AccountSetupWizard::resetWizard() {
  step_ = QStringLiteral("welcome");
  kind_ = QStringLiteral("exchange");
  displayName_.clear();
  email_.clear();
  accountColor_ = accentColour();
  imapHost_.clear();
  imapPort_ = 993;
  imapUseTLS_ = true;
  cleartextAccepted_ = false;
  imapUsername_.clear();
  imapPassword_.clear();
  smtpHost_.clear();
  smtpPort_ = 587;
  smtpUseTLS_ = true;
  smtpUsername_.clear();
  graphClientId_.clear();
  googleClientId_.clear();
  exchangeUsername_.clear();
  exchangePassword_.clear();
  exchangeAutodiscoverOverride_.clear();
  exchangeServerHost_.clear();
  // Forgets the account but does not remove it. If the id stayed, a later
  // applyAccountCustomization() could rename the previous account with the next one's input.
  connectedAccountId_.reset();
  emit changed();
}

// Fills the name only when the user typed none. It runs after the customisation in
// connectAccount(), so a blank name never counts as a rename, and finish() then sees an equal name
// and skips the update.
void AccountSetupWizard::prefillFromConnectedAccount() {
  AccountsService* s = service();
  if (!s || !connectedAccountId_ || filled(displayName_)) return;
  if (const Account* a = findAccount(s->model().accounts()->accounts(), *connectedAccountId_))
    displayName_ = QString::fromStdString(a->displayName);
}

// The returned future tells only that the attempt is over, not that it worked: it also finishes
// when no account was added or the call was cancelled. Success shows in the step and in
// connectedAccountId(). If there is no service, a connect is already running or canConnect() is
// false, it returns at once and changes nothing.
QFuture<void> AccountSetupWizard::connectAccount() {
  AccountsService* s = service();
  if (!s || connectBusy_ || !canConnect()) return ready();
  connectBusy_ = true;
  emit changed();
  // Clears the last message so that an error shown afterwards does not stem from an earlier
  // attempt.
  s->model().logging()->setLastErrorMessage(std::nullopt);

  QFuture<std::optional<AccountID>> call;
  if (kind_ == QLatin1String("imap")) {
    ImapConnectionConfig imap;
    imap.hostname = imapHost_.trimmed().toStdString();
    imap.port = imapPort_;
    imap.useTLS = imapUseTLS_;
    imap.username = imapUsername_.toStdString();
    imap.password = imapPassword_.toStdString();
    imap.authenticationMethod = MailAuthenticationMethod::password;
    std::optional<SmtpConnectionConfig> smtp;
    // Without a host the optional stays empty, which tells the service that no outgoing server was
    // given, whatever port or user name the form still holds.
    if (filled(smtpHost_)) {
      smtp.emplace();
      smtp->hostname = smtpHost_.trimmed().toStdString();
      smtp->port = smtpPort_;
      smtp->useTLS = smtpUseTLS_;
      smtp->username = (filled(smtpUsername_) ? smtpUsername_.trimmed() : imapUsername_).toStdString();
      // The wizard asks one password: sending uses the IMAP one, as the account's settings do.
      smtp->password = imap.password;
      smtp->authenticationMethod = MailAuthenticationMethod::password;
    }
    // The server is checked before anything is stored, so a wrong password leaves no account.
    call = s->addImapAccount(displayName_.isEmpty() ? QStringLiteral("Email") : displayName_,
                             email_.isEmpty() ? imapUsername_ : email_, imap, smtp, true);
  } else if (kind_ == QLatin1String("exchange")) {
    const QString user = exchangeUsername_.trimmed();
    const QString hostOverride = exchangeAutodiscoverOverride_.trimmed();
    // Host and autodiscover exclude each other: with autodiscover on, a server name typed earlier
    // is left out. A blank user name falls back to the trimmed address.
    call = s->addExchangeLocalAccount(displayName_.isEmpty() ? QStringLiteral("Exchange") : displayName_, email_,
                                      user.isEmpty() ? email_.trimmed() : user, exchangePassword_,
                                      hostOverride.isEmpty() ? std::nullopt : std::optional(hostOverride),
                                      exchangeUseAutodiscover_ ? std::nullopt : std::optional(exchangeServerHost_),
                                      false);
  } else if (kind_ == QLatin1String("gmail")) {
    const QString name = displayName_.trimmed();
    call = s->signInGmail(effectiveGoogleClientId(), std::nullopt, name.isEmpty() ? std::nullopt : std::optional(name),
                          storedHexString(accountColor_), false);
  } else {
    // Covers both Microsoft kinds; they differ only in the tenant, "consumers" for personal
    // mailboxes and "organizations" for work or school ones.
    call = s->signInMicrosoftGraph(
        effectiveGraphClientId(),
        kind_ == QLatin1String("outlookPersonal") ? QStringLiteral("consumers") : QStringLiteral("organizations"),
        std::nullopt, false);
  }

  // QPromise can only be moved, and several callbacks may have to finish it, so they share it
  // through a pointer. Each way out must call finish(), or whoever waits on the returned future
  // waits forever.
  auto done = std::make_shared<QPromise<void>>();
  done->start();
  // The work outlives the wizard: closed while the server answers, the account still gets the
  // name and colour typed so far and its first sync. The service is the context, not the wizard.
  QPointer<AccountSetupWizard> self(this);
  QPointer<AccountsService> guard(s);
  // Copied now because the fields are gone if the wizard closes. While the wizard lives,
  // applyAccountCustomization() reads the current fields instead, so edits made during the connect
  // still count.
  const QString typedName = displayName_.trimmed();
  const std::optional<QString> typedHex = storedHexString(accountColor_);
  futures::then(s, call, [self, guard, done, typedName, typedHex](std::optional<AccountID> added) {
    if (self) {
      // Cleared before the result is looked at, so an attempt that added no account leaves the
      // review page ready for another try.
      self->connectBusy_ = false;
      emit self->changed();
    }
    // Only the id this call answered counts: a banner raised elsewhere neither fails the
    // step nor does a missing id make another account the target.
    if (!added || !guard) {
      done->finish();
      return;
    }
    const AccountID id = *added;
    QFuture<void> customised;
    if (self) {
      // Must be set before applyAccountCustomization(), which does nothing without an id, and
      // before the success step, whose prefill looks the account up by it.
      self->connectedAccountId_ = added;
      emit self->changed();
      customised = self->applyAccountCustomization();
    } else {
      customised = customiseAccount(*guard, id, typedName, typedHex);
    }
    // Both pointers are tested again, since wizard or service may have gone while the
    // customisation ran. The first sync starts only after it, when the name and colour have been
    // dealt with.
    futures::then(guard.data(), customised, [self, guard, done, id](QFuture<void>) {
      if (self) self->setStep(QStringLiteral("success"));
      if (guard) guard->bootstrapAccountAfterWizard(id);
      done->finish();
    });
  }).onCanceled([done] { done->finish(); });
  return done->future();
}

// Only the browser sign-ins are cancelled. For IMAP and Exchange this does nothing, and a connect
// already running goes on to its end.
void AccountSetupWizard::cancel() {
  AccountsService* s = service();
  if (s && connectBusy_ && (kind_ != QLatin1String("imap") && kind_ != QLatin1String("exchange"))) s->cancelSignIn();
}

// Called right after the connect and again from finish(); a repeat with unchanged input sends no
// second rename.
QFuture<void> AccountSetupWizard::applyAccountCustomization() {
  AccountsService* s = service();
  if (!s || !connectedAccountId_) return ready();
  return customiseAccount(*s, *connectedAccountId_, displayName_.trimmed(), storedHexString(accountColor_));
}

// Takes all it needs as arguments because it also runs when the wizard no longer exists. An empty
// name keeps the account's own name.
QFuture<void> AccountSetupWizard::customiseAccount(AccountsService& service, const AccountID& id, const QString& name,
                                                   const std::optional<QString>& hex) {
  QFuture<void> renamed = ready();
  if (!name.isEmpty()) {
    const Account* a = findAccount(service.model().accounts()->accounts(), id);
    // Skips the update when the name already matches. The address is passed back as it is, because
    // the call sets both together.
    if (a && QString::fromStdString(a->displayName) != name)
      renamed = service.updateAccountBasics(id, name, QString::fromStdString(a->emailAddress));
  }
  QPointer<AccountsService> guard(&service);
  // The colour is set only after the rename is done. The callback returns a future itself, so
  // unwrap() flattens the two, and the caller waits for the colour as well and not just for its
  // start. No colour value means the account's colour is left alone.
  return futures::then(&service, renamed,
                       [guard, id, hex] {
                         if (guard && hex) return guard->setAccountDefaultColor(id, hex);
                         return ready();
                       })
      .unwrap();
}

// The request to close is sent after name and colour are through. With no connected account the
// customisation is ready at once, so the wizard can still be dismissed.
QFuture<void> AccountSetupWizard::finish() {
  return futures::then(this, applyAccountCustomization(), [this] { emit dismissRequested(); });
}

}  // namespace tovrin_app
