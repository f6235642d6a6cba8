#pragma once
// The mailbox sidebar's rows: the seven unified folders, then each account's header and its
// folder tree, flattened to the rows that are open. The folder forest is rebuilt only when the
// accounts or folders change; when only counts changed the rows stay and report new counts.
// Opening and closing a group re-flattens the cached forest. A folder whose queued change waits
// on the server says so in its row for as long as it waits. GUI thread only; never touches
// the store.

#include <QAbstractListModel>
#include <QString>
#include <functional>
#include <map>
#include <set>
#include <vector>

#include "tovrin_app_ui_mail/mail_view_logic.hpp"

namespace tovrin_app {

class AppModel;

class MailboxSidebarModel : public QAbstractListModel {
  Q_OBJECT
  Q_PROPERTY(int count READ rowCount NOTIFY countChanged)

 public:
  enum Role {
    KindRole = Qt::UserRole + 1,  // "unified", "account" or "folder"
    TitleRole,
    RoleNameRole,  // the folder role's raw value
    CountTextRole,
    DepthRole,
    HasChildrenRole,
    ExpandedRole,
    AccountIdRole,
    MailboxKeyRole,  // the folder's storage key; empty for other rows
    EmailRole,
    IncludedInUnifiedRole,
    ChangeWaitRole,        // a folder's line while a queued change of it waits; else empty
    ChangeWaitReasonRole,  // that change's reason in full
  };
  Q_ENUM(Role)

  explicit MailboxSidebarModel(QObject* parent = nullptr);

  void setModel(AppModel* model);
  // Where a folder's waiting change is read ((line, reason), both empty while none waits), and how
  // its changes are heard of; unset: no folder waits.
  using ChangeWaitOf = std::function<std::pair<QString, QString>(const MailboxID&)>;
  using ObserveChangeWaits = std::function<QMetaObject::Connection(QObject*, std::function<void()>)>;
  void setChangeWaits(ChangeWaitOf changeWaitOf, const ObserveChangeWaits& observe);
  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

  // Opens or closes an account group (by account id) or a folder (by storage key).
  Q_INVOKABLE void toggleExpanded(int row);
  // How many times the forest was rebuilt (the benchmark and tests read it).
  int forestBuilds() const { return forestBuilds_; }

 signals:
  void countChanged();

 private:
  struct Row {
    QString kind;
    QString title;
    QString role;
    QString countText;
    int depth = 0;
    bool hasChildren = false;
    bool expanded = false;
    QString accountId;
    QString mailboxKey;
    QString email;
    bool included = false;
    QString changeWait;
    QString changeWaitReason;
    QString key() const { return kind + QLatin1Char('|') + accountId + QLatin1Char('|') + mailboxKey + role; }
  };
  void rebuildForest();
  void reflatten();
  std::vector<Row> flatten() const;

  AppModel* model_ = nullptr;
  ChangeWaitOf changeWaitOf_;
  QMetaObject::Connection changeWaitWatch_;
  std::map<AccountID, std::vector<MailboxFolderOutline>> forest_;
  std::set<QString> collapsedAccounts_;
  std::set<QString> expandedFolders_;
  std::vector<Row> rows_;
  int forestBuilds_ = 0;
};

}  // namespace tovrin_app
