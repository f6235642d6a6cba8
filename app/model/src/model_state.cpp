// The published state holders: setters announce a change only when the value changed.
#include "tovrin_app_model/model_state.hpp"

#include <array>
#include <utility>

#include "tovrin_app/raw_enum.hpp"

namespace tovrin_app {

namespace {

// Serves both directions, rawValue() and appSectionFromRaw(). The first match wins, so each
// section and each text should appear once.
constexpr std::array<std::pair<AppSection, const char*>, 5> kSections{{
    {AppSection::mail, "Mail"},
    {AppSection::calendar, "Calendar"},
    {AppSection::reminders, "Reminders"},
    {AppSection::contacts, "Contacts"},
    {AppSection::settings, "Settings"},
}};

QString idText(const std::optional<AccountID>& id) { return id ? QString::fromStdString(id->uuidString()) : QString(); }

}  // namespace

// A section that is not in the table gives an empty string.
QString rawValue(AppSection section) {
  for (const auto& [value, raw] : kSections)
    if (value == section) return QString::fromLatin1(raw);
  return {};
}

// The match is exact, including case: "Mail" is found, "mail" gives nullopt.
std::optional<AppSection> appSectionFromRaw(const QString& raw) {
  for (const auto& [value, text] : kSections)
    if (raw == QLatin1String(text)) return value;
  return std::nullopt;
}

// The value is stored before the signal, so slots read the new one, and a slot that sets the same
// value again stops at the comparison instead of looping.
void ShellState::setSelectedSection(AppSection section) {
  if (section == selectedSection_) return;
  selectedSection_ = section;
  emit selectedSectionChanged();
}

// Unknown text leaves the selection as it is and emits nothing.
void ShellState::setSelectedSectionText(const QString& raw) {
  if (const auto section = appSectionFromRaw(raw)) setSelectedSection(*section);
}

void ShellState::setBootstrapped(bool value) {
  if (value == isBootstrapped_) return;
  isBootstrapped_ = value;
  emit isBootstrappedChanged();
}

void ShellState::setBootstrapInProgress(bool value) {
  if (value == bootstrapInProgress_) return;
  bootstrapInProgress_ = value;
  emit bootstrapInProgressChanged();
}

// Makes no comparison, so every call emits, even with the same reason. Flag and reason are both in
// place before the single signal.
void ShellState::setMailStoreUnavailable(const QString& reason) {
  isMailStoreAvailable_ = false;
  unavailableReason_ = reason;
  emit mailStoreAvailabilityChanged();
}

void ShellState::setDatabaseStoragePath(const QString& path) {
  if (path == databaseStoragePath_) return;
  databaseStoragePath_ = path;
  emit databaseStoragePathChanged();
}

// Order counts in the comparison: the same accounts in another order are a change. The default and
// selected ids are left alone, even if their account is no longer in the list.
void AccountState::setAccounts(std::vector<Account> accounts) {
  if (accounts == accounts_) return;
  accounts_ = std::move(accounts);
  emit accountsChanged();
}

bool AccountState::contains(const AccountID& id) const {
  for (const auto& account : accounts_)
    if (account.id == id) return true;
  return false;
}

void AccountState::setDefaultAccountId(const std::optional<AccountID>& id) {
  if (id == defaultAccountId_) return;
  defaultAccountId_ = id;
  emit defaultAccountIdChanged();
}

void AccountState::setSelectedAccountId(const std::optional<AccountID>& id) {
  if (id == selectedAccountId_) return;
  selectedAccountId_ = id;
  emit selectedAccountIdChanged();
  // selectedAccountSignInNote() depends on the selection, so its text may change here too. Without
  // notes it is empty before and after, and the signal can be spared.
  if (!signInNotes_.empty()) emit signInNotesChanged();
}

void AccountState::setCalendarSelectedAccountId(const std::optional<AccountID>& id) {
  if (id == calendarSelectedAccountId_) return;
  calendarSelectedAccountId_ = id;
  emit calendarSelectedAccountIdChanged();
}

QString AccountState::defaultAccountIdText() const { return idText(defaultAccountId_); }
QString AccountState::selectedAccountIdText() const { return idText(selectedAccountId_); }

// No entry and an empty note look the same to callers; setSignInNote() builds on this.
QString AccountState::signInNote(const AccountID& id) const {
  const auto it = signInNotes_.find(id);
  return it == signInNotes_.end() ? QString() : it->second;
}

void AccountState::setSignInNote(const AccountID& id, const QString& note) {
  // Also covers clearing a note that does not exist, as both sides are then empty.
  if (signInNote(id) == note) return;
  // Empty notes are erased rather than stored, so signInNotes_.empty() means that no account has a
  // note, which setSelectedAccountId() relies on.
  if (note.isEmpty())
    signInNotes_.erase(id);
  else
    signInNotes_[id] = note;
  // Raised before the signal, so that slots already see the new number. A mere change of selection
  // emits the same signal without raising it.
  ++signInNotesRevision_;
  emit signInNotesChanged();
}

// Text that does not parse as a UUID gives the same empty answer as an account without a note.
QString AccountState::signInNoteOf(const QString& accountId) const {
  const auto uuid = Uuid::parse(accountId.toStdString());
  return uuid ? signInNote(AccountID(*uuid)) : QString();
}

QString AccountState::selectedAccountSignInNote() const {
  return selectedAccountId_ ? signInNote(*selectedAccountId_) : QString();
}
QString AccountState::calendarSelectedAccountIdText() const { return idText(calendarSelectedAccountId_); }

void AccountState::setUnifiedMailboxExcludedAccountIds(std::set<AccountID> ids) {
  if (ids == excluded_) return;
  excluded_ = std::move(ids);
  emit unifiedMailboxExclusionsChanged();
}

// The texts follow the sort order of the set, not the order in which accounts were excluded.
QStringList AccountState::unifiedMailboxExcludedAccountIdTexts() const {
  QStringList out;
  for (const auto& id : excluded_) out << QString::fromStdString(id.uuidString());
  return out;
}

void AccountState::setAccountDisplayShowDespiteScheduleAccountIds(std::set<AccountID> ids) {
  if (ids == showDespite_) return;
  showDespite_ = std::move(ids);
  emit accountDisplayOverridesChanged();
}

void AccountState::setOutOfOfficeDisplayCacheByAccountId(std::map<AccountID, OutOfOfficeSettings> cache) {
  if (cache == outOfOffice_) return;
  outOfOffice_ = std::move(cache);
  emit outOfOfficeDisplayCacheChanged();
}

// Replaces the whole set: an id left out of the argument is dropped, not kept from before.
void AccountState::setCalendarFilterAccountIds(std::set<AccountID> ids) {
  if (ids == calendarFilter_) return;
  calendarFilter_ = std::move(ids);
  emit calendarFilterChanged();
}

void AccountState::setCalendarHiddenVisibilityKeys(std::set<std::string> keys) {
  if (keys == hiddenCalendars_) return;
  hiddenCalendars_ = std::move(keys);
  emit calendarVisibilityChanged();
}

QString MailSelection::selectedUnifiedMailboxRoleText() const {
  if (!selectedUnifiedRole_) return {};
  const auto raw = rawValue(*selectedUnifiedRole_);
  return QString::fromUtf8(raw.data(), static_cast<qsizetype>(raw.size()));
}

// A mailbox and a unified role exclude each other, so each setter clears the other's value before
// the one signal. The early return therefore checks both.
void MailSelection::selectMailbox(const MailboxID& id) {
  if (selectedMailboxId_ == id && !selectedUnifiedRole_) return;
  selectedMailboxId_ = id;
  selectedUnifiedRole_.reset();
  emit selectionChanged();
}

void MailSelection::selectUnifiedMailboxRole(MailboxRole role) {
  if (selectedUnifiedRole_ == role && !selectedMailboxId_) return;
  selectedUnifiedRole_ = role;
  selectedMailboxId_.reset();
  emit selectionChanged();
}

// Leaves a unified role selected: if only a role is set, nothing changes and nothing is emitted.
void MailSelection::clearSelectedMailbox() {
  if (!selectedMailboxId_) return;
  selectedMailboxId_.reset();
  emit selectionChanged();
}

void InterfaceRequests::setComposeDraftKind(ComposeDraftKind kind) {
  if (kind == composeDraftKind_) return;
  composeDraftKind_ = std::move(kind);
  emit composeDraftKindChanged();
}

// Replaces a request still waiting for its answer, and emits on every call without comparing.
void InterfaceRequests::presentDeleteFolderConfirmation(DeleteFolderConfirmationRequest request) {
  deleteFolder_ = std::move(request);
  emit deleteFolderConfirmationChanged();
}

QString InterfaceRequests::deleteFolderConfirmationId() const {
  return deleteFolder_ ? QString::fromStdString(deleteFolder_->id()) : QString();
}

QString InterfaceRequests::deleteFolderConfirmationMessage() const {
  return deleteFolder_ ? QString::fromStdString(deleteFolder_->confirmationMessage) : QString();
}

// An answer counts only for the request now held, so a late one for a replaced request with
// another id is ignored. The null check is needed because without a request the id is empty and
// would equal an empty requestId.
void InterfaceRequests::answerDeleteFolderConfirmation(const QString& requestId, bool deleteFolder) {
  if (!deleteFolder_ || requestId != deleteFolderConfirmationId()) return;
  // Taken out first, because the reset below destroys the request it comes from.
  const Mailbox mailbox = deleteFolder_->mailboxForDelete();
  // Cleared before any signal, so a second answer to the same request, even from a slot, returns
  // early and the folder is confirmed once. A refusal only emits the change.
  deleteFolder_.reset();
  emit deleteFolderConfirmationChanged();
  if (deleteFolder) emit deleteFolderConfirmed(mailbox);
}

// A nullopt takes the draft away; with none held, it emits nothing.
void InterfaceRequests::setCalendarEventEditor(std::optional<CalendarEventEditorDraft> draft) {
  if (draft == calendarEventEditor_) return;
  calendarEventEditor_ = std::move(draft);
  emit calendarEventEditorChanged();
}

// Setting an equal event again is silent. To have the same event announced twice, nullopt must be
// set in between.
void InterfaceRequests::setCalendarDeepLinkEvent(std::optional<CalendarEvent> event) {
  if (event == calendarDeepLinkEvent_) return;
  calendarDeepLinkEvent_ = std::move(event);
  emit calendarDeepLinkEventChanged();
}

// Empty when no draft is held.
QString InterfaceRequests::calendarEventEditorId() const {
  return calendarEventEditor_ ? QString::fromStdString(calendarEventEditor_->id()) : QString();
}

}  // namespace tovrin_app
