/*
 * Keeps the account choice of a picker as a set of account ids and turns it into the ticks, label
 * and colour a view shows. The central rule is that an empty set means all accounts, so "nothing
 * chosen" cannot be expressed. The free functions hold the rules and know nothing of signals;
 * AccountFilter applies them to its own set, reads the account list from the model and announces
 * changes. User edits copy the set first, change it, then pass the copy to edited(), which decides
 * whether to signal.
 */
#include "tovrin_app_shell/account_filter.hpp"

#include <QGuiApplication>
#include <QPalette>
#include <QVariantMap>

#include "tovrin_app_model/app_model.hpp"
#include "tovrin_app_platform/appearance.hpp"

namespace tovrin_app {

namespace AccountFilterSelection {

bool includes(const AccountID& id, const Selection& selection) { return selection.empty() || selection.count(id) > 0; }

bool allAccountsChecked(const Selection& selection) { return selection.empty(); }

// Switching off does nothing, because an empty set already means all and there is no state for
// none.
void setAllAccountsChecked(Selection& selection, bool on) {
  if (on) selection.clear();
}

bool accountChecked(const Selection& selection, const AccountID& id) { return includes(id, selection); }

// The set is kept in its shortest form: ticking the last missing account empties it again. With
// accounts A, B and C and an empty set, unticking B gives {A, C}; ticking B then makes the set
// equal to all, so it is cleared.
void setAccountChecked(Selection& selection, const AccountID& id, bool on, const Selection& all) {
  if (on) {
    if (selection.empty()) return;  // already shown as on
    selection.insert(id);
    if (selection == all) selection.clear();
    return;
  }
  if (selection.empty()) {
    // The implied "all" has to be written out before one account can be taken from it. With a
    // single account this leaves the set empty, which means all, so that account stays ticked.
    selection = all;
    selection.erase(id);
    return;
  }
  selection.erase(id);  // an emptied set means all accounts again
}

}  // namespace AccountFilterSelection

QColor accountBorderColor(const Account& account, const QColor& accent) {
  // A missing colour and a text that does not parse as one both fall back to the accent.
  if (account.defaultColorHex)
    if (const auto color = colorFromHex(QString::fromStdString(*account.defaultColorHex))) return *color;
  return accent;
}

QString accountFilterPickerTitle(const AccountFilterSelection::Selection& selection,
                                 const std::vector<Account>& knownAccounts, const QString& allAccountsTitle) {
  if (selection.empty()) return allAccountsTitle;
  if (selection.size() == 1)
    for (const auto& account : knownAccounts)
      if (account.id == *selection.begin()) return accountPickerTitle(account);
  return QStringLiteral("%1 accounts").arg(selection.size());
}

std::optional<Account> soleSelectedAccount(const AccountFilterSelection::Selection& selection,
                                           const std::vector<Account>& offered) {
  if (selection.size() != 1) return std::nullopt;
  for (const auto& account : offered)
    if (account.id == *selection.begin()) return account;
  return std::nullopt;
}

namespace {

std::optional<AccountID> idFromText(const QString& text) {
  const auto uuid = Uuid::parse(text.toStdString());
  if (!uuid) return std::nullopt;
  return AccountID(*uuid);
}

QColor accentColor() { return QGuiApplication::palette().color(QPalette::Highlight); }

// offered() returns a reference, so the empty list for "no model" must outlive the call.
const std::vector<Account> kNoAccounts;

}  // namespace

AccountFilter::AccountFilter(QObject* parent) : QObject(parent) {}

void AccountFilter::setModel(AppModel* model) {
  if (model == model_) return;
  // Drops the old model's connection first, otherwise its account changes would still be announced
  // here.
  if (model_ != nullptr) disconnect(model_->accounts(), nullptr, this, nullptr);
  model_ = model;
  if (model_ != nullptr) {
    connect(model_->accounts(), &AccountState::accountsChanged, this, [this] {
      emit accountsChanged();
      emit selectionChanged();  // titles and colours of the label may have changed
    });
  }
  // The selection itself is kept across a model change; the signals make views read titles and
  // colours again.
  emit modelChanged();
  emit accountsChanged();
  emit selectionChanged();
}

const std::vector<Account>& AccountFilter::offered() const {
  return model_ != nullptr ? model_->accounts()->accounts() : kNoAccounts;
}

QStringList AccountFilter::selectedAccountIds() const {
  QStringList ids;
  for (const auto& id : selection_) ids << QString::fromStdString(id.uuidString());
  return ids;
}

// Texts that are not UUIDs are dropped and duplicates merge. A list with no readable id therefore
// selects all accounts. Only selectionChanged is emitted, not selectionEdited, so a value set from
// code is not reported as a user's edit.
void AccountFilter::setSelectedAccountIds(const QStringList& ids) {
  AccountFilterSelection::Selection selection;
  for (const QString& text : ids)
    if (const auto id = idFromText(text)) selection.insert(*id);
  if (selection == selection_) return;
  selection_ = std::move(selection);
  emit selectionChanged();
}

void AccountFilter::setAllAccountsTitle(const QString& title) {
  if (title == allAccountsTitle_) return;
  allAccountsTitle_ = title;
  emit selectionChanged();
}

QVariantList AccountFilter::accounts() const {
  QVariantList list;
  const QColor accent = accentColor();
  for (const auto& account : offered())
    list << QVariantMap{{QStringLiteral("id"), QString::fromStdString(account.id.uuidString())},
                        {QStringLiteral("title"), accountPickerTitle(account)},
                        {QStringLiteral("color"), accountBorderColor(account, accent)}};
  return list;
}

QString AccountFilter::labelText() const {
  if (const auto sole = soleSelectedAccount(selection_, offered())) return accountPickerTitle(*sole);
  return accountFilterPickerTitle(selection_, offered(), allAccountsTitle_);
}

// An invalid colour means the label stands for no single offered account.
QColor AccountFilter::labelColor() const {
  if (const auto sole = soleSelectedAccount(selection_, offered())) return accountBorderColor(*sole, accentColor());
  return {};
}

bool AccountFilter::isChecked(const QString& accountId) const {
  const auto id = idFromText(accountId);
  return id && AccountFilterSelection::accountChecked(selection_, *id);
}

// Compares with the set before the edit, so a tick that changed nothing stays silent. A real
// change emits selectionChanged first, then the user-edit signal with the new ids.
void AccountFilter::edited(const AccountFilterSelection::Selection& before) {
  if (selection_ == before) return;
  emit selectionChanged();
  emit selectionEdited(selectedAccountIds());
}

void AccountFilter::setAllAccountsChecked(bool on) {
  const auto before = selection_;
  AccountFilterSelection::setAllAccountsChecked(selection_, on);
  edited(before);
}

void AccountFilter::setChecked(const QString& accountId, bool on) {
  const auto id = idFromText(accountId);
  if (!id) return;
  // The full set is built from the accounts offered at this moment, since it decides when the
  // selection folds back to empty.
  AccountFilterSelection::Selection all;
  for (const auto& account : offered()) all.insert(account.id);
  const auto before = selection_;
  AccountFilterSelection::setAccountChecked(selection_, *id, on, all);
  edited(before);
}

}  // namespace tovrin_app
