#pragma once
// The contacts screen's state: the held contacts of the accounts the filter lets through (one
// section per account, in account order), the export of the selected mail account's contacts to
// a vCard file the user chose, and the Directory tab's debounced search of one account's
// organisation directory. Contacts, their sync and the directory belong to the sources handed in
// at start-up; this object keeps what the screen presents and lives as long as the QML engine.

#include <QtQml/qqmlregistration.h>

#include <QAbstractListModel>
#include <QColor>
#include <QFuture>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <QVariantList>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "tovrin_app/providers.hpp"
#include "tovrin_app/task_contact.hpp"
#include "tovrin_app_model/app_model.hpp"

class QQmlEngine;
class QJSEngine;

namespace tovrin_app {

class SyncCoordinator;
class AccountsService;

// Where the screen's contacts come from and go to. Every member may be empty (nothing to do).
struct ContactsScreenSources {
  AppModel* model = nullptr;
  // The contacts held for an account, as they are now.
  std::function<std::vector<Contact>(const AccountID&)> contacts;
  std::function<QFuture<void>()> reloadFromStore;
  std::function<QFuture<void>()> refresh;
  std::function<bool(const AccountID&)> hasDirectoryProvider;
  // Answers the people found; fails with the provider's error.
  std::function<QFuture<std::vector<Contact>>(const AccountID&, const QString&)> searchDirectory;
};

// Contact rows; each carries its account for the section header and the bar colour.
class ContactRows : public QAbstractListModel {
  Q_OBJECT
  QML_ANONYMOUS

 public:
  enum Role {
    KeyRole = Qt::UserRole + 1,
    DisplayNameRole,
    OrganizationRole,
    EmailsRole,
    AccountIdRole,
    AccountTitleRole,
    AccountColorRole,
    SelectedRole
  };
  struct Row {
    Contact contact;
    QString accountTitle;
    QColor accountColor;
  };
  using QAbstractListModel::QAbstractListModel;
  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;
  void setRows(std::vector<Row> rows);
  void setSelected(const std::set<std::string>& keys);
  const std::vector<Row>& rows() const { return rows_; }

 private:
  std::vector<Row> rows_;
  std::set<std::string> selected_;
};

class ContactsScreen : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON
  Q_PROPERTY(tovrin_app::ContactRows* contacts READ contacts CONSTANT)
  Q_PROPERTY(tovrin_app::ContactRows* directoryResults READ directoryResults CONSTANT)
  Q_PROPERTY(QStringList filterAccountIds READ filterAccountIds WRITE setFilterAccountIds NOTIFY contactsChanged)
  Q_PROPERTY(bool hasContactsShown READ hasContactsShown NOTIFY contactsChanged)
  Q_PROPERTY(QStringList selectedContactKeys READ selectedContactKeys NOTIFY selectionChanged)
  Q_PROPERTY(bool anyDirectoryProvider READ anyDirectoryProvider NOTIFY accountsChanged)
  // "Contacts" or "Directory".
  Q_PROPERTY(QString selectedTab READ selectedTab WRITE setSelectedTab NOTIFY tabChanged)
  Q_PROPERTY(bool hasError READ hasError NOTIFY errorChanged)
  Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY errorChanged)
  // {id, title, color} per account that can search a directory.
  Q_PROPERTY(QVariantList directoryAccounts READ directoryAccounts NOTIFY accountsChanged)
  Q_PROPERTY(QString directoryAccountId READ effectiveDirectoryAccountId NOTIFY directoryChanged)
  Q_PROPERTY(QString directoryMenuTitle READ directoryMenuTitle NOTIFY directoryChanged)
  Q_PROPERTY(QColor directoryMenuColor READ directoryMenuColor NOTIFY directoryChanged)
  Q_PROPERTY(QString directoryQuery READ directoryQuery WRITE setDirectoryQuery NOTIFY directoryChanged)
  Q_PROPERTY(bool isSearching READ isSearching NOTIFY directoryChanged)
  // "results", "prompt" or "noResults".
  Q_PROPERTY(QString directoryState READ directoryState NOTIFY directoryChanged)

 public:
  static constexpr int kDebounceMs = 250;

  static void setSources(ContactsScreenSources sources);
  // The sources of the running application: held contacts and their sync from the coordinator,
  // directories from the accounts' providers.
  static ContactsScreenSources sourcesFrom(SyncCoordinator& sync, AccountsService& accounts);
  static ContactsScreen* create(QQmlEngine* qmlEngine, QJSEngine* jsEngine);

  explicit ContactsScreen(ContactsScreenSources sources, QObject* parent = nullptr);

  ContactRows* contacts() { return &rows_; }
  ContactRows* directoryResults() { return &results_; }
  QStringList filterAccountIds() const;
  void setFilterAccountIds(const QStringList& ids);
  bool hasContactsShown() const { return rows_.rowCount() > 0; }
  QStringList selectedContactKeys() const;
  bool anyDirectoryProvider() const;
  QString selectedTab() const { return tab_; }
  void setSelectedTab(const QString& tab);
  bool hasError() const;
  QString errorMessage() const;
  QVariantList directoryAccounts() const;
  QString effectiveDirectoryAccountId() const;
  QString directoryMenuTitle() const;
  QColor directoryMenuColor() const;
  QString directoryQuery() const { return query_; }
  void setDirectoryQuery(const QString& text);
  bool isSearching() const { return searching_; }
  QString directoryState() const;

  // Each showing: the directory account is chosen once, then the stored contacts, then a sync.
  Q_INVOKABLE void appeared();
  Q_INVOKABLE void refresh();
  // Re-reads the held contacts into the rows.
  Q_INVOKABLE void reloadRows();
  Q_INVOKABLE void selectRow(const QString& key, int modifiers);
  // The selected mail account's contacts merged into the vCard file at `file`.
  Q_INVOKABLE void exportSelectedAccountContacts(const QUrl& file);
  Q_INVOKABLE void chooseDirectoryAccount(const QString& accountId);
  Q_INVOKABLE void clearDirectorySearch();
  Q_INVOKABLE QString accountTitle(const QString& accountId) const;
  Q_INVOKABLE QColor accountColor(const QString& accountId) const;

 signals:
  void accountsChanged();
  void contactsChanged();
  void selectionChanged();
  void tabChanged();
  void errorChanged();
  void directoryChanged();

 private:
  void debounce(const QString& text);
  void runSearch(quint64 generation, const QString& query);
  const Account* account(const AccountID& id) const;
  std::vector<ContactRows::Row> rowsOf(const std::vector<Contact>& contacts, const Account* account) const;

  ContactsScreenSources sources_;
  ContactRows rows_;
  ContactRows results_;
  std::set<AccountID> filter_;
  std::set<std::string> selected_;
  QString tab_ = QStringLiteral("Contacts");
  std::optional<AccountID> directoryAccount_;
  bool didInitDirectoryAccount_ = false;
  QString query_;
  bool searching_ = false;
  // Each text change starts a new generation; only the newest may write results.
  quint64 generation_ = 0;
  QTimer debounce_;
  QString pendingQuery_;
};

}  // namespace tovrin_app
