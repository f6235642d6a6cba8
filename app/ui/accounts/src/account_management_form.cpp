/*
 * Backs the account settings window with editable copies of one selected account's fields, so
 * typing changes nothing stored until the selection changes or the window closes. Selecting an
 * account first writes back the previous one, then reload() fills the copies in asynchronous
 * stages and sets loaded_ at the last of them. dirty_ holds the names of the edited groups, and
 * writeBack() turns each into a step that calls AccountsService, run one after another.
 * generation_ rises with each selection and reload, so a late answer for an earlier account is
 * dropped. Edited SMTP settings without TLS hold up both a change of selection and closing until
 * the user has consented.
 */
#include "tovrin_app_ui_accounts/account_management_form.hpp"

#include <QGuiApplication>
#include <QPalette>
#include <QPromise>
#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include "tovrin_app_accounts/accounts_service.hpp"
#include "tovrin_app_accounts/sync_window.hpp"
#include "tovrin_app_calendar/calendar_model.hpp"
#include "tovrin_app_model/app_model.hpp"
#include "tovrin_app_platform/appearance.hpp"
#include "tovrin_app_platform/future_support.hpp"
#include "tovrin_app_ui_accounts/account_views.hpp"

namespace tovrin_app {

namespace {

// An already finished future, for the paths that have nothing to wait for.
QFuture<void> ready() { return QtFuture::makeReadyFuture(); }

// Stands in wherever an account has no usable colour of its own, and before the first load.
QColor accentColour() { return QGuiApplication::palette().color(QPalette::Active, QPalette::Highlight); }

// An account's stored colour; invalid when it has none or it does not read.
QColor colourFromHex(const std::optional<std::string>& hex) {
  return hex ? colorFromHex(QString::fromStdString(*hex)).value_or(QColor()) : QColor();
}

const char* providerText(ProviderType type) {
  switch (type) {
    case ProviderType::microsoftGraph:
      return "microsoftGraph";
    case ProviderType::gmail:
      return "gmail";
    case ProviderType::imapSmtp:
      return "imapSmtp";
    case ProviderType::exchangeEws:
      return "exchangeEws";
  }
  return "";
}

const std::vector<TovrinMailSoundSettings::Slot>& soundSlotList() { return TovrinMailSoundSettings::allSlots(); }

// The index comes from the view, so it is checked before the cast: -1 would otherwise turn into a
// huge unsigned position.
std::optional<TovrinMailSoundSettings::Slot> slotAt(int i) {
  if (i < 0 || i >= static_cast<int>(soundSlotList().size())) return std::nullopt;
  return soundSlotList()[static_cast<std::size_t>(i)];
}

using Step = std::function<QFuture<void>()>;

// Runs the steps one after another; the chain ends early when the service has gone.
void runSteps(std::shared_ptr<std::vector<Step>> steps, std::size_t i, std::shared_ptr<QPromise<void>> done,
              QPointer<AccountsService> guard) {
  // The promise is finished on both exits, so whoever waits on the chain is released even when
  // steps were skipped. With two steps the calls run with i = 0, 1 and 2, and the last one only
  // finishes.
  if (i >= steps->size() || !guard) {
    done->finish();
    return;
  }
  // The next step is not even started until this one's future has ended, which keeps two writes to
  // the same account from overlapping. The shared pointers keep the step list and the promise
  // alive between calls.
  futures::then(guard.data(), (*steps)[i](), [steps, i, done, guard] { runSteps(steps, i + 1, done, guard); });
}

}  // namespace

// Models are looked up once, here, so the calendar model has to be set on AccountViews before the
// form is created for its messages to refresh the form.
AccountManagementForm::AccountManagementForm(QObject* parent) : QObject(parent), color_(accentColour()) {
  if (CalendarModel* calendar = AccountViews::calendarModel())
    connect(calendar, &CalendarModel::accountIntegrationMessagesChanged, this, &AccountManagementForm::changed);
  if (AccountsService* s = service()) {
    connect(s->model().accounts(), &AccountState::accountsChanged, this, &AccountManagementForm::accountsChanged);
    connect(s->model().accounts(), &AccountState::defaultAccountIdChanged, this, &AccountManagementForm::changed);
    connect(s, &AccountsService::signInNeededChanged, this, &AccountManagementForm::changed);
  }
}

void AccountManagementForm::setAccountsService(AccountsService* service) {
  // The old service may be the AccountViews one the constructor connected to. Its connections are
  // dropped first, so the form never follows two services, and setting the same one again does not
  // double each signal.
  if (AccountsService* old = this->service()) {
    disconnect(old->model().accounts(), nullptr, this, nullptr);
    disconnect(old, &AccountsService::signInNeededChanged, this, nullptr);
  }
  service_ = service;
  if (service) {
    connect(service, &AccountsService::signInNeededChanged, this, &AccountManagementForm::changed);
    connect(service->model().accounts(), &AccountState::accountsChanged, this,
            &AccountManagementForm::accountsChanged);
    connect(service->model().accounts(), &AccountState::defaultAccountIdChanged, this,
            &AccountManagementForm::changed);
  }
  emit changed();
}

// A service set on this form wins; otherwise the shared one is looked up on each call, so it is
// also the fallback once the form's own service has been destroyed.
AccountsService* AccountManagementForm::service() const {
  return service_ ? service_.data() : AccountViews::accountsService();
}

// The pointer leads into the model's own list, so it is for immediate use only; code that waits
// for a future copies the account first. Null also when an id is selected that no account in the
// list has.
const Account* AccountManagementForm::selectedAccount() const {
  AccountsService* s = service();
  if (!s || !selected_) return nullptr;
  for (const auto& a : s->model().accounts()->accounts())
    if (a.id == *selected_) return &a;
  return nullptr;
}

QString AccountManagementForm::selectedAccountId() const {
  return selected_ ? QString::fromStdString(selected_->uuidString()) : QString();
}

// Text that does not parse as an id, the empty string included, means no selection. A refused
// change still emits selectionChanged, because the picker has already moved and must read the
// unchanged id again.
void AccountManagementForm::setSelectedAccountId(const QString& id) {
  const auto uuid = Uuid::parse(id.trimmed().toStdString());
  const std::optional<AccountID> wanted = uuid ? std::optional(AccountID(*uuid)) : std::nullopt;
  if (wanted != selected_ && waitsForCleartextConsent()) {
    // The picker goes back to the account whose edits wait.
    smtpRefusalShown_ = true;
    emit selectionChanged();
    emit changed();
    return;
  }
  select(wanted);
}

// Only edited SMTP settings wait. An account already stored without TLS can be left freely while
// its SMTP fields are untouched, but changing just its host asks for consent again, since reload()
// clears the earlier one.
bool AccountManagementForm::waitsForCleartextConsent() const {
  const Account* a = selectedAccount();
  return loaded_ && a && a->providerType == ProviderType::imapSmtp && dirty_.count(QStringLiteral("smtp")) &&
         !smtpUseTLS_ && !smtpCleartextAccepted_;
}

// Shown only after an attempt to leave or close was refused, and gone by itself once TLS is back
// on or consent is given, because both conditions are evaluated on each read.
QString AccountManagementForm::smtpSaveRefusal() const {
  return smtpRefusalShown_ && waitsForCleartextConsent() ? QString::fromUtf8(kSmtpCleartextRefusal) : QString();
}

// False tells the caller to keep the window open. True means the writes have been started, not
// that they have ended; the future from close() is not awaited here.
bool AccountManagementForm::closeWindow() {
  if (waitsForCleartextConsent()) {
    smtpRefusalShown_ = true;
    emit changed();
    return false;
  }
  close();
  return true;
}

void AccountManagementForm::select(const std::optional<AccountID>& id) {
  if (id == selected_) return;
  // writeBack() must be called while selected_, loaded_ and dirty_ still describe the account
  // being left: it checks all three and copies the field values before it returns.
  const std::optional<AccountID> previous = selected_;
  // The account being left keeps what the user changed; then the copies are refilled.
  QFuture<void> written = previous && loaded_ ? writeBack(*previous) : ready();
  selected_ = id;
  loaded_ = false;
  // Answers still on their way for the previous account are outdated from here on. Going quickly
  // from A to B to C, the second call finds loaded_ false and writes nothing for B, and both
  // delayed reloads then load C, with only the later one filling the form.
  ++generation_;
  dirty_.clear();
  emit selectionChanged();
  emit changed();
  futures::then(this, written, [this] { reload(); });
}

QString AccountManagementForm::title() const {
  const Account* a = selectedAccount();
  return a ? QString::fromStdString(a->displayName) : QStringLiteral("Manage accounts");
}

QString AccountManagementForm::providerType() const {
  const Account* a = selectedAccount();
  return a ? QString::fromLatin1(providerText(a->providerType)) : QString();
}

QString AccountManagementForm::connectionLabel() const {
  const Account* a = selectedAccount();
  if (!a) return {};
  switch (a->providerType) {
    case ProviderType::microsoftGraph:
      return "Outlook.com or O365 \u2014 mail, calendar, reminders (To Do), and contacts sync via Microsoft Graph.";
    case ProviderType::gmail:
      return "Gmail \u2014 mail syncs and sends via the Gmail API (OAuth); calendar uses Google Calendar.";
    case ProviderType::imapSmtp:
      return "IMAP account \u2014 incoming server is set in the account wizard; use SMTP below for outgoing mail.";
    case ProviderType::exchangeEws:
      return "Exchange (on\u2011prem) \u2014 mailbox sync uses Exchange Web Services when autodiscover provides an EWS "
             "URL.";
  }
  return {};
}

QString AccountManagementForm::reauthenticateCaption() const {
  const Account* a = selectedAccount();
  if (!a) return {};
  switch (a->providerType) {
    case ProviderType::microsoftGraph:
    case ProviderType::gmail:
      return "Re-authenticate opens your browser to refresh OAuth tokens and consent (for example new Gmail or "
             "Google Calendar scopes). Sign out first if you want to clear all stored tokens on this computer "
             "without signing in right away.";
    case ProviderType::imapSmtp:
      return "Sign out clears saved passwords from the keyring. To re-authenticate, enter your password in the "
             "provider sections below and close this window to save.";
    case ProviderType::exchangeEws:
      return "Re-authenticate saves your Exchange sign-in, refreshes server settings from autodiscover, and syncs "
             "mail again. Sign out clears stored passwords from the keyring.";
  }
  return {};
}

bool AccountManagementForm::signInNeeded() const {
  AccountsService* s = service();
  return s && selected_ && s->signInNeeded(*selected_);
}

// The name as the model has it, which stays the same while displayName_ is being edited.
QString AccountManagementForm::storedDisplayName() const {
  const Account* a = selectedAccount();
  return a ? QString::fromStdString(a->displayName) : QString();
}

QString AccountManagementForm::storedEmail() const {
  const Account* a = selectedAccount();
  return a ? QString::fromStdString(a->emailAddress) : QString();
}

// Out-of-range input is pulled to the nearest valid port: 0 becomes 1 and 70000 becomes 65535.
void AccountManagementForm::setSmtpPort(int v) { edit("smtp", smtpPort_, std::clamp(v, 1, 65535)); }

void AccountManagementForm::setSmtpUseTLS(bool v) {
  if (!loaded_ || v == smtpUseTLS_) return;
  // Consent covers only the choice it was given for: turning TLS off, accepting, then turning it
  // on and off again requires a new consent.
  smtpCleartextAccepted_ = false;
  edit("smtp", smtpUseTLS_, v);
}

// Consent is not an edited field of its own. It lets waiting SMTP edits through and is handed over
// with them by writeBack(), but ticking it alone writes nothing.
void AccountManagementForm::setSmtpCleartextAccepted(bool v) {
  if (v == smtpCleartextAccepted_) return;
  smtpCleartextAccepted_ = v;
  emit changed();
}

void AccountManagementForm::setMailSyncWindow(int v) {
  // Unknown raw values are ignored, which is what lets writeBack() cast mailSyncWindow_ to the
  // enum without checking again.
  if (!MailSyncWindow::fromRaw(v)) return;
  edit("syncWindow", mailSyncWindow_, v);
}

QStringList AccountManagementForm::mailSyncWindowLabels() const {
  QStringList labels;
  // The position in the list is the enum's number, 0 to 7, so the entries must not be sorted or
  // filtered.
  for (int i = 0; i <= 7; ++i) labels << MailSyncWindow::label(static_cast<ExchangeMailSyncFilterType>(i));
  return labels;
}

void AccountManagementForm::setUseCustomSounds(bool v) {
  // The overrides are changed in a copy and handed over whole, because sounds are tracked and
  // saved as a single group.
  AccountSoundOverrides next = sounds_;
  next.useCustomSounds = v;
  edit("sounds", sounds_, next);
}

QStringList AccountManagementForm::changedFields() const {
  QStringList out;
  // The names come out sorted, not in the order of editing, because they are kept in a set.
  for (const auto& f : dirty_) out << f;
  return out;
}

QStringList AccountManagementForm::soundSlots() const {
  QStringList out;
  for (auto s : soundSlotList()) out << TovrinMailSoundSettings::rawValue(s);
  return out;
}

QString AccountManagementForm::soundSlotLabel(int slot) const {
  // Indexed by the slot's enum value, not by its position in the slot list. A new slot needs its
  // label here at the matching place.
  static const char* labels[] = {"Meetings, tasks & follow-ups", "New mail in inbox", "Delete message", "Send message"};
  const auto s = slotAt(slot);
  return s ? QString::fromUtf8(labels[static_cast<int>(*s)]) : QString();
}

QStringList AccountManagementForm::soundChoiceIds() const {
  QStringList out;
  for (const auto& c : TovrinMailSoundSettings::allChoices()) out << c.id;
  return out;
}

QStringList AccountManagementForm::soundChoiceLabels() const {
  QStringList out;
  for (const auto& c : TovrinMailSoundSettings::allChoices()) out << c.label;
  return out;
}

// The slot number is the position in soundSlots(); one outside it gives an empty id here and is
// ignored by setSoundId().
QString AccountManagementForm::soundId(int slot) const {
  const auto s = slotAt(slot);
  return s ? sounds_.soundId(*s) : QString();
}

void AccountManagementForm::setSoundId(int slot, const QString& id) {
  const auto s = slotAt(slot);
  if (!s) return;
  AccountSoundOverrides next = sounds_;
  next.setSoundId(id, *s);
  edit("sounds", sounds_, next);
}

QFuture<void> AccountManagementForm::reload() {
  AccountsService* s = service();
  // Taking a new number makes this reload the only one whose later stages may still write into the
  // form.
  const quint64 generation = ++generation_;
  loaded_ = false;
  dirty_.clear();
  // Typed passwords and the consent belong to one visit to an account and must not carry over to
  // the next. The SMTP password is not filled in again below, so its field starts empty.
  smtpPassword_.clear();
  smtpCleartextAccepted_ = false;
  smtpRefusalShown_ = false;
  ewsPassword_.clear();
  // An id without an account still has its schedule (edits are stored under that id).
  if (s && selected_) workHours_ = s->displaySchedule().accountWorkHours(*selected_);
  if (selected_) loadMeetings(generation, *selected_);
  emit changed();
  const Account* a = selectedAccount();
  // loaded_ stays false on this path, so nothing shown for an id without an account can be written
  // back.
  if (!s || !a) return ready();
  // Copied because the stages below run later, when the model's list may have changed.
  const Account account = *a;
  displayName_ = QString::fromStdString(account.displayName);
  email_ = QString::fromStdString(account.emailAddress);
  delegatedOwner_ = QString::fromStdString(account.delegatedMailboxOwnerEmail.value_or(std::string()));
  senderName_ = QString::fromStdString(account.senderDisplayName.value_or(std::string()));
  const QColor stored = colourFromHex(account.defaultColorHex);
  color_ = stored.isValid() ? stored : accentColour();
  sounds_ = s->accountSoundOverrides(account.id);
  sounds_.normalizeSoundIds();

  // The stages below are defined in reverse order of running: SMTP form, Exchange form, then sync
  // window. Other account kinds start with an empty answer, so they pass through the same chain
  // and get the defaults, port 587 with TLS on.
  QFuture<std::optional<SmtpConnectionConfig>> smtp =
      account.providerType == ProviderType::imapSmtp
          ? s->loadSmtpFormForSettings(account.id)
          : QtFuture::makeReadyFuture(std::optional<SmtpConnectionConfig>());
  QPointer<AccountsService> guard(s);
  // Each step drops its answer when a newer selection or reload has taken over.
  auto showWindow = [this, generation](ExchangeMailSyncFilterType w) {
    if (generation != generation_) return;
    mailSyncWindow_ = MailSyncWindow::rawValue(w);
    // Set only by the last stage. Until then close() and writeBack() do nothing, so a half-filled
    // form cannot overwrite stored settings.
    loaded_ = true;
    emit changed();
  };
  auto loadWindow = [this, generation, guard, id = account.id, showWindow]() -> QFuture<void> {
    if (generation != generation_ || !guard) return ready();
    return futures::then(this, guard->loadMailSyncWindow(id), showWindow);
  };
  auto showSmtp = [this, generation, guard, account, loadWindow](std::optional<SmtpConnectionConfig> form) {
    if (generation != generation_ || !guard) return ready();
    smtpHost_ = form ? QString::fromStdString(form->hostname) : QString();
    smtpPort_ = form ? form->port : 587;
    smtpUseTLS_ = form ? form->useTLS : true;
    smtpUsername_ = form ? QString::fromStdString(form->username) : QString();
    return futures::then(this, loadExchangeForm(generation, account), loadWindow).unwrap();
  };
  // unwrap() flattens the nested future, so the caller's future ends after the last stage and not
  // as soon as the SMTP form has arrived.
  return futures::then(this, smtp, showSmtp).unwrap();
}

QFuture<void> AccountManagementForm::writeBack(const AccountID& accountId) {
  AccountsService* s = service();
  if (!s) return ready();
  const Account* found = nullptr;
  for (const auto& a : s->model().accounts()->accounts())
    if (a.id == accountId) found = &a;
  // The form's fields belong to selected_, so writing them under another id would mix two
  // accounts; such a call ends at once, as does one with nothing edited.
  if (!found || !loaded_ || dirty_.empty() || !selected_ || *selected_ != accountId) return ready();
  const Account snapshot = *found;
  const std::set<QString> dirty = dirty_;
  // Has to be asked before dirty_ is cleared, since the answer depends on the "smtp" entry in it.
  const bool smtpWaits = waitsForCleartextConsent();
  // Cleared before the steps run, so a second close does not write the same edits twice and
  // anything typed meanwhile counts as a new edit.
  dirty_.clear();
  // Kept for the consent still missing; everything else is written now.
  if (smtpWaits) dirty_.insert(QStringLiteral("smtp"));

  // Each step runs after the previous one; each reports its own failure in the banner.
  std::vector<Step> steps;
  QPointer<AccountsService> guard(s);
  if (dirty.count("name") || dirty.count("email")) {
    // A field left blank or with only spaces keeps the stored value, so an account cannot lose its
    // name or address here. Other text is passed on as typed.
    const QString name = displayName_.trimmed().isEmpty() ? QString::fromStdString(snapshot.displayName) : displayName_;
    const QString address = email_.trimmed().isEmpty() ? QString::fromStdString(snapshot.emailAddress) : email_;
    if (name.toStdString() != snapshot.displayName || address.toStdString() != snapshot.emailAddress)
      steps.push_back([guard, id = accountId, name, address] {
        return guard ? guard->updateAccountBasics(id, name, address) : ready();
      });
  }
  if (dirty.count("senderName")) {
    const QString sender = senderName_.trimmed();
    // Unlike the account name, an emptied sender name is a real change: it removes the stored one.
    const std::optional<std::string> name = sender.isEmpty() ? std::nullopt : std::optional(sender.toStdString());
    if (name != snapshot.senderDisplayName)
      steps.push_back([guard, id = accountId, name] { return guard ? guard->updateSenderDisplayName(id, name) : ready(); });
  }
  if (dirty.count("owner")) {
    // Three outcomes: a new owner is stored, an emptied field removes the stored owner, and a
    // value equal to the stored one adds no step.
    const QString owner = delegatedOwner_.trimmed();
    if (!owner.isEmpty() && snapshot.delegatedMailboxOwnerEmail != std::optional(owner.toStdString()))
      steps.push_back([guard, id = accountId, owner] {
        return guard ? guard->setAccountDelegatedMailboxOwnerEmail(id, owner) : ready();
      });
    else if (owner.isEmpty() && snapshot.delegatedMailboxOwnerEmail)
      steps.push_back([guard, id = accountId] {
        return guard ? guard->setAccountDelegatedMailboxOwnerEmail(id, std::nullopt) : ready();
      });
  }
  if (dirty.count("smtp") && snapshot.providerType == ProviderType::imapSmtp && !smtpWaits) {
    // Settings and consent are copied into the step, because it may run after earlier writes, when
    // the form's fields may already hold something else.
    SmtpConnectionConfig config;
    config.hostname = smtpHost_.trimmed().toStdString();
    config.port = smtpPort_;
    config.useTLS = smtpUseTLS_;
    config.username = smtpUsername_.toStdString();
    config.password = smtpPassword_.toStdString();
    config.authenticationMethod = MailAuthenticationMethod::password;
    const bool consent = smtpCleartextAccepted_;
    steps.push_back(
        [guard, id = accountId, config, consent] { return guard ? guard->saveSmtpSettings(id, config, consent) : ready(); });
  }
  if (dirty.count("ews") && snapshot.providerType == ProviderType::exchangeEws)
    steps.push_back(exchangeWriteStep(snapshot));
  if (dirty.count("syncWindow")) {
    const auto window = static_cast<ExchangeMailSyncFilterType>(mailSyncWindow_);
    steps.push_back([guard, id = accountId, window] { return guard ? guard->saveMailSyncWindow(id, window) : ready(); });
  }
  if (dirty.count("sounds")) {
    const AccountSoundOverrides sounds = sounds_;
    steps.push_back(
        [guard, id = accountId, sounds] { return guard ? guard->saveAccountSoundOverrides(id, sounds) : ready(); });
  }
  // A colour that has no storable hex form adds no step, and the stored colour stays.
  if (const auto stored = dirty.count("color") ? storedHexString(color_) : std::nullopt) {
    const QString hex = *stored;
    steps.push_back([guard, id = accountId, hex] { return guard ? guard->setAccountDefaultColor(id, hex) : ready(); });
  }

  auto done = std::make_shared<QPromise<void>>();
  // The promise must be started before runSteps(), which may finish it immediately: with no steps
  // the returned future has already ended.
  done->start();
  runSteps(std::make_shared<std::vector<Step>>(std::move(steps)), 0, done, guard);
  return done->future();
}

QFuture<void> AccountManagementForm::close() {
  // Closing before loading has completed writes nothing, because the fields are not yet known to
  // be this account's.
  if (!selected_ || !loaded_) return ready();
  return writeBack(*selected_);
}

bool AccountManagementForm::debugVerboseConnection() const {
  const Account* a = selectedAccount();
  return a && a->debugVerboseConnection;
}

// Goes straight to the service without waiting for the window to close, so it never appears among
// the changed fields.
void AccountManagementForm::setDebugVerboseConnection(bool on) {
  if (AccountsService* s = service(); s && selected_) s->setAccountDebugVerboseConnection(*selected_, on);
}

void AccountManagementForm::reloadFromStorage() {
  if (AccountsService* s = service()) s->model().reloadFromStorage();
}

void AccountManagementForm::signOut() {
  if (AccountsService* s = service(); s && selected_) s->signOutAccountLocally(*selected_);
}

void AccountManagementForm::reauthenticate() {
  AccountsService* s = service();
  const Account* a = selectedAccount();
  if (!s || !a) return;
  switch (a->providerType) {
    case ProviderType::microsoftGraph:
      s->reconnectMicrosoftGraphAccount(a->id);
      return;
    case ProviderType::gmail:
      s->reconnectGmailAccount(a->id);
      return;
    case ProviderType::exchangeEws:
      reconnectExchange();
      return;
    // There is no browser or server sign-in to start for this kind; the password typed into the
    // form is written when the account is left or the window closes.
    case ProviderType::imapSmtp:
      return;
  }
}

// Removes the text of an account that has gone. When no other account follows, reload() returns
// before filling these fields, and the old values would otherwise stay visible.
void AccountManagementForm::clearNameFields() {
  displayName_.clear();
  email_.clear();
  delegatedOwner_.clear();
  senderName_.clear();
}

void AccountManagementForm::deleteAccount() {
  AccountsService* s = service();
  if (!s || !selected_) return;
  const AccountID gone = *selected_;
  // The first other account in the list takes over: of A, B and C, deleting B selects A and
  // deleting A selects B. Deleting the only account leaves nothing selected.
  std::optional<AccountID> next;
  for (const auto& a : s->model().accounts()->accounts())
    if (a.id != gone) {
      next = a.id;
      break;
    }
  // Nothing of the deleted account is written back; the next account loads afresh.
  dirty_.clear();
  // With loaded_ false, select() skips its write-back. The selection moves before the deletion
  // starts, so accountsChanged() does not find the form on a vanished account.
  loaded_ = false;
  clearNameFields();
  select(next);
  s->deleteAccountCompletely(gone);
}

void AccountManagementForm::accountsChanged() {
  emit changed();
  AccountsService* s = service();
  // While the selected account still exists, a change of the list only refreshes the view and
  // unsaved edits stay. The rest handles an account removed from elsewhere: its edits are dropped
  // and the first remaining account is selected, or none when the list is empty.
  if (!s || !selected_ || selectedAccount()) return;
  const auto& list = s->model().accounts()->accounts();
  loaded_ = false;
  dirty_.clear();
  clearNameFields();
  select(list.empty() ? std::nullopt : std::optional(list.front().id));
}

}  // namespace tovrin_app
