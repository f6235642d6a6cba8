#pragma once
// Narrowing a screen to some accounts: a selection in which the empty set means every account,
// the checkbox rules that edit it (the set never ends up naming every offered account: that is
// the empty set again), the menu label and the account's title and colour. The selection belongs
// to the calling screen; AccountFilter edits a copy and announces each change.

#include <QtQml/qqmlregistration.h>

#include <QColor>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <optional>
#include <set>
#include <vector>

#include "tovrin_app/account.hpp"
#include "tovrin_app/account_title.hpp"
#include "tovrin_app_model/app_model.hpp"

namespace tovrin_app {

namespace AccountFilterSelection {
using Selection = std::set<AccountID>;
// True for the empty selection (all accounts) or one that contains the id.
bool includes(const AccountID& id, const Selection& selection);
// The all-accounts entry: on exactly when nothing is singled out; turning it on clears the
// selection, turning it off changes nothing.
bool allAccountsChecked(const Selection& selection);
void setAllAccountsChecked(Selection& selection, bool on);
// One account's entry; `all` holds the ids of every offered account.
bool accountChecked(const Selection& selection, const AccountID& id);
void setAccountChecked(Selection& selection, const AccountID& id, bool on, const Selection& all);
}  // namespace AccountFilterSelection

// The account's stored colour, else the accent colour.
QColor accountBorderColor(const Account& account, const QColor& accent);
// "All accounts" (or the given title) for the empty selection; the one account's title when it
// names a known account; else "<n> accounts".
QString accountFilterPickerTitle(const AccountFilterSelection::Selection& selection,
                                 const std::vector<Account>& knownAccounts, const QString& allAccountsTitle);
// The offered account that is the selection's only member.
std::optional<Account> soleSelectedAccount(const AccountFilterSelection::Selection& selection,
                                           const std::vector<Account>& offered);

// The view-model of one filter menu over the model's accounts.
class AccountFilter : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(tovrin_app::AppModel* model READ model WRITE setModel NOTIFY modelChanged)
  // Upper-case account id texts; empty means all accounts.
  Q_PROPERTY(QStringList selectedAccountIds READ selectedAccountIds WRITE setSelectedAccountIds NOTIFY selectionChanged)
  Q_PROPERTY(QString allAccountsTitle READ allAccountsTitle WRITE setAllAccountsTitle NOTIFY selectionChanged)
  // One entry per offered account: {id, title, color}.
  Q_PROPERTY(QVariantList accounts READ accounts NOTIFY accountsChanged)
  Q_PROPERTY(bool allAccountsChecked READ allAccountsChecked NOTIFY selectionChanged)
  Q_PROPERTY(QString labelText READ labelText NOTIFY selectionChanged)
  // The sole selected account's colour; invalid when the label is drawn without colour.
  Q_PROPERTY(QColor labelColor READ labelColor NOTIFY selectionChanged)

 public:
  explicit AccountFilter(QObject* parent = nullptr);

  AppModel* model() const { return model_; }
  void setModel(AppModel* model);
  QStringList selectedAccountIds() const;
  void setSelectedAccountIds(const QStringList& ids);
  QString allAccountsTitle() const { return allAccountsTitle_; }
  void setAllAccountsTitle(const QString& title);
  QVariantList accounts() const;
  bool allAccountsChecked() const { return AccountFilterSelection::allAccountsChecked(selection_); }
  QString labelText() const;
  QColor labelColor() const;

  Q_INVOKABLE bool isChecked(const QString& accountId) const;
  Q_INVOKABLE void setAllAccountsChecked(bool on);
  Q_INVOKABLE void setChecked(const QString& accountId, bool on);

 signals:
  void modelChanged();
  void accountsChanged();
  void selectionChanged();
  // The user changed the selection through the menu.
  void selectionEdited(const QStringList& ids);

 private:
  const std::vector<Account>& offered() const;
  void edited(const AccountFilterSelection::Selection& before);

  AppModel* model_ = nullptr;
  AccountFilterSelection::Selection selection_;
  QString allAccountsTitle_ = QStringLiteral("All accounts");
};

}  // namespace tovrin_app
