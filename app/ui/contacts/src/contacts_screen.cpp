// The contacts screen's presentation state; contacts, sync and directories are the sources'.
#include "tovrin_app_ui_contacts/contacts_screen.hpp"

#include <QGuiApplication>
#include <QPalette>
#include <algorithm>

#include "tovrin_app/provider_error.hpp"
#include "tovrin_app_accounts/accounts_service.hpp"
#include "tovrin_app_platform/dialog_files.hpp"
#include "tovrin_app_platform/future_support.hpp"
#include "tovrin_app_services/address_book.hpp"
#include "tovrin_app_shell/account_filter.hpp"
#include "tovrin_app_sync/sync_coordinator.hpp"
#include "tovrin_app/user_text.hpp"

namespace tovrin_app {

namespace {

// Turns contacts pulled through the source callbacks into two row models, one for held contacts
// and one for directory hits. setSources has to run before the QML engine calls create, which
// copies gSources into the new screen, so a later setSources does not reach it. Account changes,
// store reloads and syncs all end in reloadRows, which rebuilds the held rows from accounts and
// filter. Directory text goes from setDirectoryQuery through debounce and its timer to runSearch,
// where generation_ decides whether an answer may still be written. Export reports through the
// model's shared last error, which errorMessage reads back.
ContactsScreenSources gSources;

QColor accentColor() { return QGuiApplication::palette().color(QPalette::Highlight); }

// Text that is not a UUID, the empty string included, becomes nullopt, which callers treat as no
// account.
std::optional<AccountID> accountIdOf(const QString& text) {
  if (auto uuid = Uuid::parse(text.toStdString())) return AccountID(*uuid);
  return std::nullopt;
}

QString idText(const AccountID& id) { return QString::fromStdString(id.uuidString()); }

}  // namespace

// ---------------------------------------------------------------- rows

int ContactRows::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : static_cast<int>(rows_.size()); }

// An index outside the rows gets an empty QVariant before rows_ is touched. The selected state is
// looked up by storage key in selected_, not stored in the row, so it holds across a change of
// rows.
QVariant ContactRows::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() < 0 || index.row() >= rowCount()) return {};
  const Row& row = rows_[static_cast<std::size_t>(index.row())];
  const Contact& c = row.contact;
  switch (role) {
    case KeyRole:
      return QString::fromStdString(c.id.storageKey());
    case DisplayNameRole:
      return QString::fromStdString(c.displayName);
    case OrganizationRole:
      return c.organization ? QString::fromStdString(*c.organization) : QString();
    case EmailsRole: {
      QStringList emails;
      for (const auto& e : c.emails) emails << QString::fromStdString(e);
      return emails.join(QStringLiteral(", "));
    }
    case AccountIdRole:
      return idText(c.accountId);
    case AccountTitleRole:
      return row.accountTitle;
    case AccountColorRole:
      return row.accountColor;
    case SelectedRole:
      return selected_.count(c.id.storageKey()) != 0;
    default:
      return {};
  }
}

QHash<int, QByteArray> ContactRows::roleNames() const {
  static const QHash<int, QByteArray> names{
      {KeyRole, "contactKey"},       {DisplayNameRole, "displayName"},   {OrganizationRole, "organization"},
      {EmailsRole, "emails"},        {AccountIdRole, "accountId"},       {AccountTitleRole, "accountTitle"},
      {AccountColorRole, "accountColor"}, {SelectedRole, "selected"}};
  return names;
}

// The reset makes views drop their old indexes, so no row number from before may be reused.
// selected_ is left as it was.
void ContactRows::setRows(std::vector<Row> rows) {
  beginResetModel();
  rows_ = std::move(rows);
  endResetModel();
}

void ContactRows::setSelected(const std::set<std::string>& keys) {
  selected_ = keys;
  // Any row may have gained or lost its mark, so the whole range is announced, limited to the one
  // role. With no rows there is no valid first or last index to send.
  if (!rows_.empty()) emit dataChanged(index(0), index(rowCount() - 1), {SelectedRole});
}

// ---------------------------------------------------------------- screen

void ContactsScreen::setSources(ContactsScreenSources sources) { gSources = std::move(sources); }

// The callbacks outlive this call. They hold the coordinator through a QPointer, so after its
// destruction contacts answers an empty list, but they hold accounts by plain reference, so
// accounts must live as long as the returned sources are used.
ContactsScreenSources ContactsScreen::sourcesFrom(SyncCoordinator& sync, AccountsService& accounts) {
  ContactsScreenSources s;
  s.model = &accounts.model();
  QPointer<SyncCoordinator> coordinator(&sync);
  s.contacts = [coordinator](const AccountID& id) {
    return coordinator ? coordinator->contacts(id) : std::vector<Contact>{};
  };
  s.reloadFromStore = [coordinator] { return coordinator ? coordinator->reloadContactsFromStore() : QFuture<void>(); };
  s.refresh = [coordinator] { return coordinator ? coordinator->runContactSyncAll() : QFuture<void>(); };
  s.hasDirectoryProvider = [&accounts](const AccountID& id) {
    return accounts.providerRegistry().directoryProvider(id) != nullptr;
  };
  s.searchDirectory = [&accounts](const AccountID& id, const QString& query) {
    return accounts.searchDirectory(id, query);
  };
  return s;
}

ContactsScreen* ContactsScreen::create(QQmlEngine*, QJSEngine*) { return new ContactsScreen(gSources); }

ContactsScreen::ContactsScreen(ContactsScreenSources sources, QObject* parent)
    : QObject(parent), sources_(std::move(sources)) {
  debounce_.setSingleShot(true);
  debounce_.setInterval(kDebounceMs);
  // generation_ is read when the timer fires, not when it is started, so the search carries the
  // number of the newest text.
  connect(&debounce_, &QTimer::timeout, this, [this] { runSearch(generation_, pendingQuery_); });
  if (AppModel* model = sources_.model) {
    connect(model->accounts(), &AccountState::accountsChanged, this, [this] {
      emit accountsChanged();
      // The directory menu's title, colour and fallback account are computed from the account
      // list, so they have to be read again too.
      emit directoryChanged();
      reloadRows();
    });
    connect(model->logging(), &AppLogging::lastErrorMessageChanged, this, &ContactsScreen::errorChanged);
  }
  // Fills the rows from what is already held, before appeared asks for a reload.
  reloadRows();
}

// The pointer leads into the model's own account list. Use it at once and copy what must last, as
// the export does with the label.
const Account* ContactsScreen::account(const AccountID& id) const {
  if (!sources_.model) return nullptr;
  for (const auto& a : sources_.model->accounts()->accounts())
    if (a.id == id) return &a;
  return nullptr;
}

// A null account is allowed and gives an empty title and the accent colour. Title and colour are
// worked out once and repeated in each row.
std::vector<ContactRows::Row> ContactsScreen::rowsOf(const std::vector<Contact>& contacts, const Account* account) const {
  std::vector<ContactRows::Row> out;
  const QString title = account ? accountPickerTitle(*account) : QString();
  const QColor color = account ? accountBorderColor(*account, accentColor()) : accentColor();
  for (const auto& c : contacts) out.push_back({c, title, color});
  return out;
}

// Rows are appended account by account, so each account's contacts stay together and form one
// section. Without a model or a contacts callback the list becomes empty, and contactsChanged is
// still sent.
void ContactsScreen::reloadRows() {
  std::vector<ContactRows::Row> rows;
  if (sources_.model && sources_.contacts)
    for (const auto& a : sources_.model->accounts()->accounts()) {
      if (!AccountFilterSelection::includes(a.id, filter_)) continue;
      auto part = rowsOf(sources_.contacts(a.id), &a);
      rows.insert(rows.end(), std::make_move_iterator(part.begin()), std::make_move_iterator(part.end()));
    }
  rows_.setRows(std::move(rows));
  // Selection is kept by key apart from the rows, so a contact hidden by the filter stays selected
  // and is marked again when it returns.
  rows_.setSelected(selected_);
  emit contactsChanged();
}

QStringList ContactsScreen::filterAccountIds() const {
  QStringList out;
  for (const auto& id : filter_) out << idText(id);
  return out;
}

// Unparsable ids are dropped, and the set removes duplicates and order, so passing the same
// accounts in another order returns early without a reload. The getter gives them back in set
// order.
void ContactsScreen::setFilterAccountIds(const QStringList& ids) {
  std::set<AccountID> set;
  for (const auto& text : ids)
    if (auto id = accountIdOf(text)) set.insert(*id);
  if (set == filter_) return;
  filter_ = std::move(set);
  reloadRows();
}

QStringList ContactsScreen::selectedContactKeys() const {
  QStringList out;
  for (const auto& key : selected_) out << QString::fromStdString(key);
  return out;
}

void ContactsScreen::selectRow(const QString& key, int modifiers) {
  const std::string k = key.toStdString();
  // With Control the key is toggled: from {a, b}, b leaves {a}. Without it the key replaces the
  // selection: from {a, b}, b gives {b}.
  if (modifiers & Qt::ControlModifier) {
    // erase returns 0 when the key was not there, which is the case for adding it.
    if (!selected_.erase(k)) selected_.insert(k);
  } else {
    selected_ = {k};
  }
  rows_.setSelected(selected_);
  emit selectionChanged();
}

bool ContactsScreen::anyDirectoryProvider() const {
  if (!sources_.model || !sources_.hasDirectoryProvider) return false;
  const auto& accounts = sources_.model->accounts()->accounts();
  return std::any_of(accounts.begin(), accounts.end(),
                     [this](const Account& a) { return sources_.hasDirectoryProvider(a.id); });
}

void ContactsScreen::setSelectedTab(const QString& tab) {
  // Anything other than "Directory" counts as "Contacts", so tab_ holds one of these two values.
  const QString value = tab == QLatin1String("Directory") ? tab : QStringLiteral("Contacts");
  if (tab_ == value) return;
  tab_ = value;
  emit tabChanged();
}

bool ContactsScreen::hasError() const { return !errorMessage().isEmpty(); }

QString ContactsScreen::errorMessage() const {
  // The model's last error, whichever screen set it.
  return sources_.model ? sources_.model->logging()->lastErrorMessageText() : QString();
}

QVariantList ContactsScreen::directoryAccounts() const {
  QVariantList out;
  if (!sources_.model || !sources_.hasDirectoryProvider) return out;
  for (const auto& a : sources_.model->accounts()->accounts())
    if (sources_.hasDirectoryProvider(a.id))
      out << QVariantMap{{QStringLiteral("id"), idText(a.id)},
                         {QStringLiteral("title"), accountPickerTitle(a)},
                         {QStringLiteral("color"), accountBorderColor(a, accentColor())}};
  return out;
}

// An explicit choice wins; otherwise the first account with a directory provider is used, or an
// empty string when there is none. The fallback is computed on each call and so follows account
// changes.
QString ContactsScreen::effectiveDirectoryAccountId() const {
  if (directoryAccount_) return idText(*directoryAccount_);
  const QVariantList accounts = directoryAccounts();
  return accounts.isEmpty() ? QString() : accounts.front().toMap().value(QStringLiteral("id")).toString();
}

QString ContactsScreen::directoryMenuTitle() const {
  const QString id = effectiveDirectoryAccountId();
  for (const auto& entry : directoryAccounts())
    if (entry.toMap().value(QStringLiteral("id")).toString() == id)
      return entry.toMap().value(QStringLiteral("title")).toString();
  // Reached when no listed account has the effective id, for instance when there is no directory
  // account at all.
  return QStringLiteral("Account");
}

QColor ContactsScreen::directoryMenuColor() const {
  const QString id = effectiveDirectoryAccountId();
  for (const auto& entry : directoryAccounts())
    if (entry.toMap().value(QStringLiteral("id")).toString() == id)
      return entry.toMap().value(QStringLiteral("color")).value<QColor>();
  return {};
}

QString ContactsScreen::accountTitle(const QString& accountId) const {
  const auto id = accountIdOf(accountId);
  const Account* a = id ? account(*id) : nullptr;
  return a ? accountPickerTitle(*a) : QString();
}

QColor ContactsScreen::accountColor(const QString& accountId) const {
  const auto id = accountIdOf(accountId);
  const Account* a = id ? account(*id) : nullptr;
  return a ? accountBorderColor(*a, accentColor()) : accentColor();
}

// Rows are tested first, so earlier hits stay on screen while a newer search runs. An unfinished
// search without rows still shows the prompt, which keeps "noResults" from appearing before the
// answer.
QString ContactsScreen::directoryState() const {
  if (results_.rowCount() > 0) return QStringLiteral("results");
  if (query_.isEmpty() || searching_) return QStringLiteral("prompt");
  return QStringLiteral("noResults");
}

void ContactsScreen::appeared() {
  if (!didInitDirectoryAccount_ && sources_.model) {
    directoryAccount_ = sources_.model->accounts()->defaultAccountId();
    // directoryAccount_ is still empty here, so effectiveDirectoryAccountId falls through to the
    // first account with a directory.
    if (!directoryAccount_) directoryAccount_ = accountIdOf(effectiveDirectoryAccountId());
    // Set even if no account was found, so a later showing does not override what the user picked
    // in between.
    didInitDirectoryAccount_ = true;
    emit directoryChanged();
  }
  QPointer<ContactsScreen> self(this);
  // A ready future stands in for a missing reload callback, so the same continuation still
  // re-reads the rows and starts the sync.
  QFuture<void> reload = sources_.reloadFromStore ? sources_.reloadFromStore() : QtFuture::makeReadyFuture();
  futures::then(this, reload, [self](QFuture<void>) {
    if (!self) return;
    self->reloadRows();
    self->refresh();
  });
}

void ContactsScreen::refresh() {
  if (!sources_.refresh) return;
  QPointer<ContactsScreen> self(this);
  futures::then(this, sources_.refresh(), [self](QFuture<void>) {
    if (self) self->reloadRows();
  });
}

// Every early return leaves a message in the shared error, except a missing model, where there is
// nowhere to put one. The checks and the copying of contacts, label and path come first, so the
// merge works on its own values and touches neither this screen nor the account list.
void ContactsScreen::exportSelectedAccountContacts(const QUrl& file) {
  AppModel* model = sources_.model;
  if (!model) return;
  AppLogging& logging = *model->logging();
  // Clears the contacts message of an earlier attempt, so what shows afterwards belongs to this
  // export.
  logging.clearLastErrorMessage(ErrorOrigin::contacts);
  const auto id = model->accounts()->selectedAccountId();
  if (!id) {
    logging.setLastErrorMessage(QStringLiteral("Select an account first."), ErrorOrigin::contacts);
    return;
  }
  std::vector<Contact> contacts = sources_.contacts ? sources_.contacts(*id) : std::vector<Contact>{};
  if (contacts.empty()) {
    logging.setLastErrorMessage(QStringLiteral("No contacts to export. Refresh contacts first."), ErrorOrigin::contacts);
    return;
  }
  const Account* a = account(*id);
  const std::string label = a ? a->displayName : std::string("Account");
  const QString path = localPathOfDialogAnswer(file);
  if (path.isEmpty()) {
    logging.setLastErrorMessage(QStringLiteral("Contacts export failed: not a file on this computer: ") + file.toString(), ErrorOrigin::contacts);
    return;
  }
  // The merge finishes later, so the log is watched through a QPointer and the result is dropped
  // if the log is gone.
  QPointer<AppLogging> log(&logging);
  auto exported = model->runOnCore([contacts = std::move(contacts), label, path] {
    return ContactsExport::mergeIntoVCardFile(contacts, label, path);
  });
  futures::then(this, exported, [log](QFuture<ContactsExport::Result> done) {
    if (!log) return;
    ContactsExport::Result result;
    try {
      // result() rethrows an exception stored in the future; it is turned into the same error text
      // field that the merge itself can fill, so one check below covers both.
      result = done.result();
    } catch (const std::exception&) {
      result.error = userText(std::current_exception());
    }
    if (!result.error.isEmpty())
      log->setLastErrorMessage(QStringLiteral("Contacts export failed: ") + result.error, ErrorOrigin::contacts);
    else if (result.added == 0)
      log->setLastErrorMessage(QStringLiteral("No new contacts added (they may already exist for the same email)."), ErrorOrigin::contacts);
  });
}

// An id that does not parse clears the choice, which brings back the first account with a
// directory.
void ContactsScreen::chooseDirectoryAccount(const QString& accountId) {
  directoryAccount_ = accountIdOf(accountId);
  results_.setRows({});
  setDirectoryQuery(QString());
  // Needed besides setDirectoryQuery, which stays silent when the query was already empty although
  // menu title and colour have changed.
  emit directoryChanged();
}

void ContactsScreen::clearDirectorySearch() {
  setDirectoryQuery(QString());
  results_.setRows({});
  emit directoryChanged();
}

void ContactsScreen::setDirectoryQuery(const QString& text) {
  // Compares the raw text, so adding a space to "ann" counts as a change and starts a new wait,
  // though the trimmed query is the same.
  if (query_ == text) return;
  query_ = text;
  // Runs before the signal, so listeners that read directoryState see rows and search flag already
  // settled for the new text.
  debounce(text);
  emit directoryChanged();
}

// Waits for a pause in typing: "an" followed by "ann" within 250 ms searches only for "ann". If
// the search for "an" was already running as generation 1, "ann" makes it 2 and the older answer
// fails the comparison in runSearch.
void ContactsScreen::debounce(const QString& text) {
  ++generation_;  // any earlier search may no longer write its answer
  debounce_.stop();
  const QString trimmed = text.trimmed();
  // Fewer than two characters after trimming, such as " a ", empties the rows and starts no timer.
  if (trimmed.size() < 2) {
    results_.setRows({});
    searching_ = false;
    return;
  }
  pendingQuery_ = trimmed;
  debounce_.start();
}

void ContactsScreen::runSearch(quint64 generation, const QString& query) {
  if (generation != generation_) return;
  searching_ = true;
  // Sent before the request so the screen can show that a search is running; the next signal
  // follows once the answer is in.
  emit directoryChanged();
  const auto id = accountIdOf(effectiveDirectoryAccountId());
  // With no usable account or no search callback the search ends here with empty rows, so
  // directoryState reads "noResults".
  if (!id || !sources_.searchDirectory) {
    results_.setRows({});
    searching_ = false;
    emit directoryChanged();
    return;
  }
  futures::then(this, sources_.searchDirectory(*id, query), [this, generation](QFuture<std::vector<Contact>> done) {
    // Only the answer to the newest text may replace the rows; generation is the number this
    // search started with.
    if (generation == generation_) {
      std::vector<Contact> found;
      try {
        found = done.result();
      } catch (...) {
        found.clear();  // a failed search shows as no results and says nothing
      }
      // The results take the chosen account's colour, the accent when none was chosen.
      auto rows = rowsOf(found, directoryAccount_ ? account(*directoryAccount_) : nullptr);
      results_.setRows(std::move(rows));
    }
    searching_ = false;
    emit directoryChanged();
  });
}

}  // namespace tovrin_app
