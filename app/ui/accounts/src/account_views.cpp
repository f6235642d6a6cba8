/*
 * Holds the shared objects the account views work with and turns the account list into rows for
 * QML. The application hands in the service, calendar, meetings, redirect approval and Exchange
 * calls through static setters, and the forms and the wizard fetch them through the matching
 * getters. The service has to be set before create runs, because the view takes it once and builds
 * its list model from it. The list model follows the account state's signals, and the view's
 * actions parse the id text coming from QML and pass the work to the service.
 */
#include "tovrin_app_ui_accounts/account_views.hpp"

#include <QClipboard>
#include <QGuiApplication>
#include <QQmlEngine>

#include "tovrin_app_accounts/accounts_service.hpp"
#include "tovrin_app_model/app_model.hpp"

namespace tovrin_app {

namespace {
// Only the service is held in a QPointer, which turns null when the service is destroyed. The
// three below are plain pointers that are not owned here, so whoever sets them must keep them
// alive or set them back to null.
QPointer<AccountsService> gService;
OnlineMeetings* gMeetings = nullptr;
CalendarModel* gCalendar = nullptr;
ExchangeRedirectApproval* gRedirects = nullptr;
// A static inside the function is built on first use, so the setter and the getter work whatever
// the order in which other files' statics are initialised.
ExchangeSettingsCalls& exchangeCalls() {
  static ExchangeSettingsCalls calls;
  return calls;
}

// Keeps the order of the accounts, which lets reload notice a move as well as an added or removed
// account.
std::vector<AccountID> idsOf(const std::vector<Account>& accounts) {
  std::vector<AccountID> ids;
  ids.reserve(accounts.size());
  for (const auto& a : accounts) ids.push_back(a.id);
  return ids;
}
}  // namespace

// Remembers the count and the ids as they are now; reload compares against this snapshot to choose
// between a repaint and a reset.
AccountListModel::AccountListModel(AccountState& accounts, QObject* parent, AccountsService* service)
    : QAbstractListModel(parent),
      accounts_(accounts),
      service_(service),
      shown_(accounts.accountCount()),
      shownIds_(idsOf(accounts.accounts())) {
  connect(&accounts_, &AccountState::accountsChanged, this, &AccountListModel::reload);
  // A changed sign-in state leaves the ids alone, so reload answers it with a repaint of the rows.
  if (service) connect(service, &AccountsService::signInNeededChanged, this, &AccountListModel::reload);
}

// Gives the count from the last reset and not the live one, because a Qt model may change its row
// count only between the begin and end calls. A valid parent has no children, as the list is flat.
int AccountListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : shown_; }

QVariant AccountListModel::data(const QModelIndex& index, int role) const {
  const auto& list = accounts_.accounts();
  // The rows are read from the live list, which can already be shorter than shown_ before reload
  // has run. With shown_ at 3 and two accounts left, row 2 gives an empty value instead of reading
  // past the end.
  if (!index.isValid() || index.row() < 0 || index.row() >= static_cast<int>(list.size())) return {};
  const Account& a = list[static_cast<std::size_t>(index.row())];
  switch (static_cast<Role>(role)) {
    case Role::accountId:
      return QString::fromStdString(a.id.uuidString());
    case Role::displayName:
      return QString::fromStdString(a.displayName);
    case Role::emailAddress:
      return QString::fromStdString(a.emailAddress);
    case Role::signInNeeded:
      return service_ && service_->signInNeeded(a.id);
    case Role::signInNote:
      return service_ ? service_->credentialNote(a.id) : QString();
  }
  return {};
}

QHash<int, QByteArray> AccountListModel::roleNames() const {
  return {{int(Role::accountId), "accountId"},
          {int(Role::displayName), "displayName"},
          {int(Role::emailAddress), "emailAddress"},
          {int(Role::signInNeeded), "signInNeeded"},
          {int(Role::signInNote), "signInNote"}};
}

void AccountListModel::reload() {
  // The list is short: the same rows in the same order only repaint, any other change resets.
  const int now = accounts_.accountCount();
  // Renaming an account in the list A, B keeps the ids equal and repaints rows 0 to 1; moving it
  // to B, A resets. An empty list has to take the reset, since index(now - 1) would then ask for
  // row -1.
  if (now == shown_ && now > 0 && shownIds_ == idsOf(accounts_.accounts())) {
    emit dataChanged(index(0), index(now - 1));
    return;
  }
  // Both snapshot fields change between begin and end, so views that ask for rowCount after the
  // reset get the new number. countChanged follows every reset, also one where only the order
  // changed.
  beginResetModel();
  shown_ = now;
  shownIds_ = idsOf(accounts_.accounts());
  endResetModel();
  emit countChanged();
}

void AccountViews::setAccountsService(AccountsService* service) { gService = service; }
AccountsService* AccountViews::accountsService() { return gService; }
void AccountViews::setCalendarModel(CalendarModel* calendar) { gCalendar = calendar; }
void AccountViews::setRedirectApproval(ExchangeRedirectApproval* approval) { gRedirects = approval; }
ExchangeRedirectApproval* AccountViews::redirectApproval() const { return gRedirects; }
CalendarModel* AccountViews::calendarModel() { return gCalendar; }
void AccountViews::setOnlineMeetings(OnlineMeetings* meetings) { gMeetings = meetings; }
OnlineMeetings* AccountViews::onlineMeetings() { return gMeetings; }
// Replaces the whole set of calls at once. Single entries may be left empty, and the account form
// tests each one before calling it.
void AccountViews::setExchangeSettings(ExchangeSettingsCalls calls) { exchangeCalls() = std::move(calls); }
const ExchangeSettingsCalls& AccountViews::exchangeSettings() { return exchangeCalls(); }

// The service is read at this moment; one that is set later does not reach a view that already
// exists.
AccountViews* AccountViews::create(QQmlEngine*, QJSEngine*) {
  return new AccountViews(gService);
}

// Without a service (a view loaded on its own) the list is null and the actions do nothing.
AccountViews::AccountViews(AccountsService* service)
    : service_(service),
      list_(service ? new AccountListModel(*service->model().accounts(), this, service) : nullptr) {}

// Text that is not a valid id is ignored, as in the other actions that take one.
void AccountViews::deleteAccount(const QString& accountId) {
  const auto uuid = Uuid::parse(accountId.toStdString());
  if (!uuid || !service_) return;
  service_->deleteAccountCompletely(AccountID(*uuid));
}

void AccountViews::moveAccount(int from, int to) {
  if (!service_ || from == to) return;
  service_->moveAccounts({from}, to);
}

// Returns true when a reconnect was started, which happens for Gmail and Microsoft Graph accounts.
// An unknown id or another provider type gives false.
bool AccountViews::signInAgain(const QString& accountId) {
  const auto uuid = Uuid::parse(accountId.toStdString());
  if (!uuid || !service_) return false;
  const AccountID id(*uuid);
  for (const auto& a : service_->model().accounts()->accounts()) {
    if (a.id != id) continue;
    if (a.providerType == ProviderType::gmail) {
      service_->reconnectGmailAccount(id);
      return true;
    }
    if (a.providerType == ProviderType::microsoftGraph) {
      service_->reconnectMicrosoftGraphAccount(id);
      return true;
    }
  }
  return false;
}

// An address comes back only for an IMAP account, so an empty answer also tells that signing in
// again with a password does not apply.
QString AccountViews::passwordSignInAddress(const QString& accountId) const {
  const auto uuid = Uuid::parse(accountId.toStdString());
  if (!uuid || !service_) return {};
  for (const auto& a : service_->model().accounts()->accounts())
    if (a.id == AccountID(*uuid) && a.providerType == ProviderType::imapSmtp)
      return QString::fromStdString(a.emailAddress);
  return {};
}

void AccountViews::signInAgainWithPassword(const QString& accountId, const QString& password) {
  const auto uuid = Uuid::parse(accountId.toStdString());
  if (!uuid || !service_) return;
  service_->saveImapPassword(AccountID(*uuid), password);
}

void AccountViews::copyText(const QString& text) const {
  if (auto* clipboard = QGuiApplication::clipboard()) {
    clipboard->clear();
    clipboard->setText(text);
  }
}

}  // namespace tovrin_app
